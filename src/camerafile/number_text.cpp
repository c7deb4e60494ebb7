#include "camerafile/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kavri {
namespace {

// Writes inf/nan with the sign bit; returns false for finite values.
bool appendNonFinite(std::string& out, double v) {
    if (std::isfinite(v)) return false;
    if (std::signbit(v)) out.push_back('-');
    out.append(std::isnan(v) ? "nan" : "inf");
    return true;
}

// Shortest round-trip digits of |v| (v finite, non-zero): the digit string
// and the decimal exponent of its first digit (v = 0.d1d2... * 10^(exp10+1)).
struct Digits {
    char d[32];
    int n = 0;
    int exp10 = 0;
};

Digits shortestDigits(double mag) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
    Digits g;
    const char* p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') g.d[g.n++] = *p;
    // p at 'e': sign and exponent digits follow.
    ++p;
    bool neg = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    g.exp10 = neg ? -e : e;
    return g;
}

}  // namespace

void appendFixedFromShortest(std::string& out, double v, int decimals) {
    if (appendNonFinite(out, v)) return;
    if (std::signbit(v)) out.push_back('-');
    const double mag = std::fabs(v);
    if (mag == 0.0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(decimals), '0');
        return;
    }
    const Digits g = shortestDigits(mag);
    const int before = g.exp10 + 1;  // digits before the point in the plain form
    const int int_digits = before > 0 ? before : 1;
    // Digit with place value 10^j, taken from the shortest digits.
    auto digitAt = [&](int j) -> char {
        const int k = before - 1 - j;
        return (k >= 0 && k < g.n) ? g.d[k] : '0';
    };
    std::string s;  // integer digits followed by the kept decimals
    s.reserve(static_cast<std::size_t>(int_digits + decimals + 1));
    for (int j = int_digits - 1; j >= -decimals; --j) s.push_back(digitAt(j));
    if (digitAt(-decimals - 1) >= '5') {
        std::size_t i = s.size();
        while (i > 0) {
            --i;
            if (s[i] != '9') {
                ++s[i];
                break;
            }
            s[i] = '0';
            if (i == 0) s.insert(s.begin(), '1');
        }
    }
    const std::size_t split = s.size() - static_cast<std::size_t>(decimals);
    out.append(s, 0, split);
    out.push_back('.');
    out.append(s, split, std::string::npos);
}

void appendScientificShortest(std::string& out, double v) {
    if (appendNonFinite(out, v)) return;
    if (std::signbit(v)) out.push_back('-');
    const double mag = std::fabs(v);
    if (mag == 0.0) {
        out.append("0e0");
        return;
    }
    const Digits g = shortestDigits(mag);
    out.push_back(g.d[0]);
    if (g.n > 1) {
        out.push_back('.');
        out.append(g.d + 1, static_cast<std::size_t>(g.n - 1));
    }
    out.push_back('e');
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, g.exp10);
    out.append(buf, r.ptr);
}

Err parseFloatText(std::string_view text, double* out) noexcept {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') {
        ++b;
        // A second sign after the "+" is not a number.
        if (b != e && (*b == '+' || *b == '-')) return Err::InvalidCharacter;
    }
    if (b == e) return Err::InvalidCharacter;
    double v = 0.0;
    auto r = std::from_chars(b, e, v);
    if (r.ptr != e) return Err::InvalidCharacter;
    if (r.ec == std::errc::result_out_of_range) {
        // The text is a number but beyond the double range: let the wider
        // type decide the magnitude, then round it into a double (infinity
        // or zero / a subnormal, as IEEE rounding gives).
        long double w = 0.0L;
        auto r2 = std::from_chars(b, e, w);
        if (r2.ptr != e) return Err::InvalidCharacter;
        if (r2.ec == std::errc::result_out_of_range) {
            // Beyond even the wide range: decide by the exponent's sign.
            const char* x = b;
            while (x != e && *x != 'e' && *x != 'E') ++x;
            const bool tiny = x != e && x + 1 != e && x[1] == '-';
            const bool neg = *b == '-';
            v = tiny ? 0.0 : HUGE_VAL;
            if (neg) v = -v;
        } else {
            v = static_cast<double>(w);
        }
    } else if (r.ec != std::errc{}) {
        return Err::InvalidCharacter;
    }
    *out = v;
    return Err::Ok;
}

Err parseUnsignedText(std::string_view text, std::uint64_t max, std::uint64_t* out) noexcept {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '+') i = 1;
    if (i == text.size()) return Err::InvalidCharacter;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return Err::InvalidCharacter;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        if (v > (max - d) / 10) return Err::Overflow;
        v = v * 10 + d;
    }
    *out = v;
    return Err::Ok;
}

}  // namespace kavri
