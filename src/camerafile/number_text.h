// Number texts of the key-value camera files: fixed decimals built from the
// shortest round-trip digits, shortest scientific notation, and strict
// locale-free parsing of floats and unsigned integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kavri {

// Positional decimal with exactly `decimals` digits after the point. The
// digits are the shortest ones that read back to `v`, rounded half up at the
// last kept decimal (only the first dropped digit decides) and padded with
// zeros. "-" follows the sign bit, so -0.0 gives "-0.000...". Non-finite
// values are written "inf", "-inf", "nan" or "-nan".
void appendFixedFromShortest(std::string& out, double v, int decimals);

// The file's fixed format: 12 decimals.
inline void appendFixed12(std::string& out, double v) { appendFixedFromShortest(out, v, 12); }

// Shortest round-trip digits in scientific notation without "+" or leading
// exponent zeros: 1e0, 5e-1, -2e1, 1.25e1. Non-finite as above.
void appendScientificShortest(std::string& out, double v);

// A float text: optional sign, decimal digits with optional fraction and
// exponent, or inf/infinity/nan. Anything else (the empty text included) is
// InvalidCharacter. Magnitudes beyond the double range become infinity,
// tiny ones round to zero or a subnormal.
Err parseFloatText(std::string_view text, double* out) noexcept;

// An unsigned decimal integer with an optional leading "+": a text that is
// not one is InvalidCharacter, a value above `max` is Overflow.
Err parseUnsignedText(std::string_view text, std::uint64_t max, std::uint64_t* out) noexcept;

template <class T>
Err parseUnsigned(std::string_view text, T* out) noexcept {
    std::uint64_t v = 0;
    KAVRI_TRY(parseUnsignedText(text, static_cast<std::uint64_t>(static_cast<T>(~T{0})), &v));
    *out = static_cast<T>(v);
    return Err::Ok;
}

}  // namespace kavri
