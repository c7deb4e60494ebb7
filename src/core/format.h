// Number formatting for reports and files, on std::to_chars only (no locale,
// no printf): the shortest decimal that reads back to the same double, fixed
// decimals, integers, and padding to a width.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri {

// Appends to a std::string.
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
