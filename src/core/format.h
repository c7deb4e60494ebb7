// Number formatting for reports and files, on std::to_chars only (no locale,
// no printf): the shortest decimal that reads back to the same double, in
// positional notation (never an exponent), fixed decimals, integers, and
// padding to a width.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri {

// Characters formatShortest can write: 5e-324 takes "0." and 324 digits,
// -1.7976931348623157e308 a sign and 309 digits.
inline constexpr std::size_t kMaxShortestChars = 340;

// The shortest decimal that reads back as v, positional: 3.0 gives "3",
// 1e-12 "0.000000000001", 1e21 "1000000000000000000000". Non-finite values
// keep their sign bit: "nan", "-nan", "inf", "-inf" (the form of files read
// by tools). Writes at most kMaxShortestChars bytes at p; returns the count.
std::size_t formatShortest(char* p, double v) noexcept;

// Appends to a std::string. Report texts: a NaN reads "nan" whatever its
// sign bit, infinities "inf" and "-inf".
void appendShortest(std::string& out, double v);
void appendFixed(std::string& out, double v, int decimals);
void appendUint(std::string& out, std::uint64_t v);
void appendInt(std::string& out, std::int64_t v);
// Pads `text` to `width` with `fill`, right-aligned (left = false) or left-aligned.
void appendPadded(std::string& out, std::string_view text, std::size_t width, char fill = ' ', bool left = false);

// Parsing without locale: the whole text must be consumed.
bool parseDouble(std::string_view text, double* out);
bool parseUint64(std::string_view text, std::uint64_t* out);

}  // namespace kavri
