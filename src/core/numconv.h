// Conversions from double to integers that are defined for every input.
// A plain cast of NaN or an out-of-range double is undefined behaviour;
// every double-to-integer conversion in the library goes through here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kavri {

// NaN gives INT64_MIN; values beyond the range saturate (+inf -> INT64_MAX,
// -inf -> INT64_MIN). The fractional part is truncated toward zero.
inline std::int64_t f64ToI64(double v) noexcept {
    if (std::isnan(v)) return std::numeric_limits<std::int64_t>::min();
    // 2^63 is exactly representable; anything at or above it saturates.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The value of a double that holds a whole number of magnitude below 2^51
// (a value known to be whole and in that range, such as a clamped index),
// by adding 1.5 2^52 (kSmallIntBias), which puts the integer in the low
// bits, and subtracting the bits of that constant (biasedIntOf: for sums
// formed with the bias already in them, exact where the whole number is in
// that range).
inline constexpr double kSmallIntBias = 0x1.8p52;
inline std::int64_t biasedIntOf(double biased) noexcept {
    return __builtin_bit_cast(std::int64_t, biased) - __builtin_bit_cast(std::int64_t, kSmallIntBias);
}
inline std::int64_t smallIntOf(double v) noexcept { return biasedIntOf(v + kSmallIntBias); }

// Clamp an int64 into [lo, hi].
template <class T>
inline T clampI64(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept {
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// "Non-finite": a double whose exponent bits are all ones.
inline bool isNonFinite(double v) noexcept {
    std::uint64_t bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull;
}

// Checked a*b for sizes; false on overflow.
inline bool mulOverflow(std::uint64_t a, std::uint64_t b, std::uint64_t* out) noexcept {
    return __builtin_mul_overflow(a, b, out);
}

// The smaller of two sizes.
inline std::uint64_t minU64(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? a : b; }

}  // namespace kavri
