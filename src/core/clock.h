// The clock the timed stages read: the monotonic clock by default, or a
// caller's reading function (tests script it). Readings are nanoseconds; a
// reading of 0 stands for a failed read, and a difference is never negative
// and never involves a failed read.
#pragma once

#include <cstdint>

namespace kavri {

// Monotonic clock in nanoseconds as an unsigned reading; 0 when the system
// clock cannot be read.
std::uint64_t monoClockNs(void* ctx) noexcept;

struct Clock {
    using ReadFn = std::uint64_t (*)(void* ctx) noexcept;
    ReadFn read = monoClockNs;
    void* ctx = nullptr;

    std::uint64_t now() const noexcept { return read(ctx); }
};

// t1 - t0 in nanoseconds; 0 when the clock went backwards or either reading
// failed.
inline std::uint64_t elapsedNs(std::uint64_t t0, std::uint64_t t1) noexcept {
    return t0 == 0 || t1 <= t0 ? 0 : t1 - t0;
}

}  // namespace kavri
