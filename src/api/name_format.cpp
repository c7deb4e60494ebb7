/*
 * Checks output name templates and expands them into file names. validateNameFormat and
 * expandNameFormat walk the text in the same way, copying or skipping plain characters and handing
 * each opening brace to parsePlaceholder, which returns the key, the fill width and the index to
 * resume from. Since they share that parser and the same forbidden characters, they agree on which
 * templates are well formed. Expansion adds the numbers and the length limit.
 */
#include "api/name_format.h"

#include <charconv>

namespace kavri {
namespace {

enum class Key : std::uint8_t { camera, frame, field };

// Filled in by parsePlaceholder and meaningful only when that returns true. A width of 0 means no
// zero fill.
struct Placeholder {
    Key key;
    std::uint64_t width;
    std::size_t end;  // index just after the closing brace
};

// Width digits: decimal digits with underscores anywhere between them (a
// run of several included, but never first or last), optionally preceded
// by '+', or by '-' when every digit is zero.
bool parseWidth(std::string_view s, std::uint64_t* out) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Runs after the sign is removed, so a lone "+" is refused as empty and "+_4" for its leading
    // underscore.
    if (s.empty() || s.front() == '_' || s.back() == '_') return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests whether v * 10 + d would overflow without computing it, so a long run of digits
        // fails instead of wrapping round to a small width.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (negative && v != 0) return false;
    *out = v;
    return true;
}

// Parses the placeholder whose '{' is at `open`.
bool parsePlaceholder(std::string_view t, std::size_t open, Placeholder* ph) {
    std::size_t close = t.find('}', open + 1);
    if (close == std::string_view::npos) return false;
    std::string_view inner = t.substr(open + 1, close - open - 1);
    // The search stops at the first closing brace, so "{cam{frame}" would otherwise be read as one
    // odd key.
    if (inner.find('{') != std::string_view::npos) return false;
    std::size_t colon = inner.find(':');
    // Without a colon the position is npos, and substr then returns the whole inner text as the
    // key.
    std::string_view key = inner.substr(0, colon);
    if (key == "camera") ph->key = Key::camera;
    else if (key == "frame") ph->key = Key::frame;
    else if (key == "field") ph->key = Key::field;
    else return false;
    ph->width = 0;
    // A colon with nothing after it is accepted, so "{frame:}" means the same as "{frame}".
    if (colon != std::string_view::npos && colon + 1 < inner.size()) {
        std::string_view spec = inner.substr(colon + 1);
        // The leading zero is mandatory and is not part of the width: "04d" loses the 0 and the
        // optional d, leaving "4". "0d" leaves nothing and is refused.
        if (spec[0] != '0') return false;
        spec.remove_prefix(1);
        if (!spec.empty() && spec.back() == 'd') spec.remove_suffix(1);
        if (spec.empty()) return false;
        std::uint64_t w;
        if (!parseWidth(spec, &w) || w > 32) return false;
        ph->width = w;
    }
    ph->end = close + 1;
    return true;
}

}  // namespace

// Checks the syntax only. A valid template can still fail in expandNameFormat with NoSpaceLeft if
// the result is too long.
Err validateNameFormat(std::string_view t) noexcept {
    if (t.empty()) return Err::InvalidOutputNameFormat;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        // Both separators are refused, so a template cannot name a directory. A closing brace seen
        // here has no partner, because a parsed placeholder is skipped whole.
        if (c == '/' || c == '\\' || c == '}') return Err::InvalidOutputNameFormat;
        if (c == '{') {
            Placeholder ph;
            if (!parsePlaceholder(t, i, &ph)) return Err::InvalidOutputNameFormat;
            i = ph.end;
            continue;
        }
        ++i;
    }
    return Err::Ok;
}

// Repeats the syntax checks, so it does not depend on an earlier validation. The result has no
// terminating zero, and *len is set only on success, though buf may already be partly written.
Err expandNameFormat(std::string_view t, std::uint64_t camera, std::uint64_t frame, std::uint64_t field, char* buf,
                     std::size_t* len) noexcept {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '/' || c == '\\' || c == '}') return Err::InvalidOutputNameFormat;
        if (c != '{') {
            if (n >= kMaxNameBytes) return Err::NoSpaceLeft;
            buf[n++] = c;
            ++i;
            continue;
        }
        Placeholder ph;
        if (!parsePlaceholder(t, i, &ph)) return Err::InvalidOutputNameFormat;
        std::uint64_t v = ph.key == Key::camera ? camera : (ph.key == Key::frame ? frame : field);
        // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
        // code needs no test.
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, v);
        std::size_t nd = static_cast<std::size_t>(r.ptr - digits);
        // The width is a minimum: 7 at width 4 gets three zeros and becomes 0007, while 12345 at
        // width 4 keeps all five digits.
        std::size_t pad = ph.width > nd ? static_cast<std::size_t>(ph.width) - nd : 0;
        // Tests padding and digits together before either is written, so a number is never cut in
        // the middle.
        if (n + pad + nd > kMaxNameBytes) return Err::NoSpaceLeft;
        for (std::size_t k = 0; k < pad; ++k) buf[n++] = '0';
        for (std::size_t k = 0; k < nd; ++k) buf[n++] = digits[k];
        i = ph.end;
    }
    // A placeholder writes at least one digit, so nothing written means the template was empty.
    if (n == 0) return Err::InvalidOutputNameFormat;
    *len = n;
    return Err::Ok;
}

}  // namespace kavri
