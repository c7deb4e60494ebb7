/*
 * Builds a file name piece by piece in a fixed buffer, and views a plane's existing storage as a
 * three-dimensional array once its layout is proven gap-free. Both report a misfit as an error
 * code.
 */
#include "output/stats_files.h"

#include <charconv>
#include <cstring>

#include "core/numconv.h"

namespace kavri {

Err composeStatsFileName(std::string_view prefix, std::uint64_t camera, std::uint64_t frame, std::string_view suffix,
                         StatsFileName* out) noexcept {
    char* p = out->text;
    char* const end = out->text + sizeof out->text;
    // A piece that does not fit turns p null, which makes every later piece a no-op, so one test
    // at the end covers all five.
    const auto text = [&](std::string_view s) {
        if (!p || static_cast<std::size_t>(end - p) < s.size()) {
            p = nullptr;
            return;
        }
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    const auto number = [&](std::uint64_t v) {
        if (!p) return;
        const auto r = std::to_chars(p, end, v);
        p = r.ec == std::errc{} ? r.ptr : nullptr;
    };
    text(prefix);
    number(camera);
    text("_frame");
    number(frame);
    text(suffix);
    if (!p) return Err::NoSpaceLeft;
    // No terminating zero is written; readers must go by length.
    out->length = static_cast<std::size_t>(p - out->text);
    return Err::Ok;
}

Err statsPlaneImage(const StatsPlane& plane, std::uint64_t channels, std::uint64_t rows, std::uint64_t cols,
                    NdArray* out) noexcept {
    const NdArray& m = plane.map;
    std::uint64_t expected = 1;
    for (std::uint64_t e : {channels, rows, cols})
        if (mulOverflow(expected, e, &expected)) return Err::Unexpected;
    // Row-major without gaps: the strides are the products of the later extents.
    std::uint64_t stride = 1;
    // Shape [4, 5] needs strides 5 and 1 and leaves stride at 20, the element count. An axis of
    // extent 1 may carry any stride, since its index is always 0.
    for (int d = m.ndim - 1; d >= 0; --d) {
        if (m.strides[d] != stride && m.shape[d] > 1) return Err::Unexpected;
        stride *= m.shape[d];
    }
    if (m.ndim == 0 || m.count != expected || stride != expected || m.shape[m.ndim - 1] != cols) return Err::Unexpected;
    if (expected > 0 && !m.data) return Err::Unexpected;
    return makeNdView(m.data, {channels, rows, cols}, out);
}

}  // namespace kavri
