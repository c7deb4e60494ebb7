// Operating-system threads with an explicit stack and guard size, the CPU
// count the process may use, and the monotonic clock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/error.h"

namespace kavri {

inline constexpr std::size_t kThreadStackBytes = std::size_t{16} << 20;
inline constexpr std::size_t kThreadGuardBytes = 4096;

struct PlatformThread {
    pthread_t handle{};
    bool started = false;
};

// Starts entry(arg) on a new thread with a 16 MiB stack and a 4 KiB guard.
// SystemResources when the attributes cannot be set up or the system lacks
// the resources (EAGAIN), Unexpected for any other refusal.
Err startThread(void (*entry)(void*), void* arg, PlatformThread* out) noexcept;
// Joins a started thread and clears the handle; does nothing otherwise.
void joinThread(PlatformThread& t) noexcept;

// Number of CPUs in the calling thread's affinity mask (up to 1024); 0 when
// the query fails.
std::uint32_t affinityCpuCount() noexcept;

// Monotonic clock in nanoseconds; 0 when the system clock cannot be read.
std::int64_t monoNowNs() noexcept;

// Processor hint for spin-wait loops.
inline void spinPause() noexcept { __builtin_ia32_pause(); }

}  // namespace kavri
