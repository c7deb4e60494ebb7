/*
 * Turns doubles and integers into text and back through std::to_chars and std::from_chars. The
 * number appenders format into a stack buffer and then extend the caller's string, so text already
 * there stays. appendFixed hands values its buffer cannot hold to appendShortest, which relies on
 * formatShortest.
 */
#include "core/format.h"

#include <cmath>
#include <cstring>

namespace kavri {

std::size_t formatShortest(char* p, double v) noexcept {
    if (!std::isfinite(v)) {
        std::size_t n = 0;
        if (std::signbit(v)) p[n++] = '-';
        std::memcpy(p + n, std::isnan(v) ? "nan" : "inf", 3);
        return n + 3;
    }
    // Fixed notation without a precision is the shortest round-trip form.
    return static_cast<std::size_t>(std::to_chars(p, p + kMaxShortestChars, v, std::chars_format::fixed).ptr - p);
}

void appendShortest(std::string& out, double v) {
    // formatShortest would keep the sign bit and write "-nan", so NaN is caught here.
    if (std::isnan(v)) {
        out.append("nan");
        return;
    }
    char buf[kMaxShortestChars];
    out.append(buf, formatShortest(buf, v));
}

void appendFixed(std::string& out, double v, int decimals) {
    if (std::isnan(v)) {
        out.append("nan");
        return;
    }
    // A sign, 309 digits and a point take 311 bytes, so even the largest double fits with up to
    // 201 decimals.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc{}) {  // astronomically large values: fall back to shortest
        appendShortest(out, v);
        return;
    }
    out.append(buf, r.ptr);
}

void appendUint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendPadded(std::string& out, std::string_view text, std::size_t width, char fill, bool left) {
    // The sizes are unsigned: without the test, a text of 5 in a width of 3 would ask for a huge
    // pad instead of 0.
    std::size_t pad = text.size() < width ? width - text.size() : 0;
    if (!left) out.append(pad, fill);
    out.append(text);
    if (left) out.append(pad, fill);
}

bool parseDouble(std::string_view text, double* out) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;  // from_chars refuses a leading '+'
    if (b == e || *b == '+') return false;
    auto r = std::from_chars(b, e, *out);
    // "12x" stops at the x and gives false, though *out already holds 12.
    return r.ec == std::errc{} && r.ptr == e;
}

bool parseUint64(std::string_view text, std::uint64_t* out) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    if (b == e) return false;
    auto r = std::from_chars(b, e, *out);
    return r.ec == std::errc{} && r.ptr == e;
}

}  // namespace kavri
