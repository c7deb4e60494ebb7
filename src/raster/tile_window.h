// Addressing and stores of a tile-local raster job. A job shades its window
// (its core tile widened by the halo on every side) into the worker's own
// scratch: window row r, window column c is frame sub-pixel row y0 n + r and
// column x0 n + c for the window origin (x0, y0) in pixels, and lives at the
// window index r * row_width + c of every scratch plane. Eight-lane stores
// read the eight entries, replace the passing lanes and write all eight back
// (no other thread touches a worker's scratch).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/batch.h"
#include "raster/tile_resolve.h"

namespace kavri {

// An element's rectangle in window sub-pixels: rows [row_begin, row_end),
// columns [col_begin, col_end). The element box lies inside the job window,
// so the 32-bit differences are never negative.
struct WindowRect {
    std::uint64_t col_begin = 0, col_end = 0, row_begin = 0, row_end = 0;
    bool empty() const noexcept { return row_end <= row_begin || col_begin >= col_end; }
};

inline WindowRect elementWindowRect(std::int32_t ex0, std::int32_t ex1, std::int32_t ey0, std::int32_t ey1,
                                    std::int32_t jx0, std::int32_t jy0, std::uint32_t n) noexcept {
    const auto d = [](std::int32_t a, std::int32_t b) {
        return std::uint64_t(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    };
    return {d(ex0, jx0) * n, d(ex1, jx0) * n, d(ey0, jy0) * n, d(ey1, jy0) * n};
}

inline std::uint64_t windowIndex(std::uint64_t r, std::uint64_t c, std::uint64_t row_width) noexcept {
    return r * row_width + c;
}

// Lanes of the batch starting at window column c0 that lie in [cb, ce).
inline LaneMask lanesInRange(std::uint64_t c0, std::uint64_t cb, std::uint64_t ce) noexcept {
    unsigned m = 0;
    for (unsigned k = 0; k < 8; ++k) m |= unsigned(c0 + k >= cb && c0 + k < ce) << k;
    return {static_cast<std::uint8_t>(m)};
}

// Read eight entries at p, replace the lanes of m by v, write all eight back.
inline void blendStore8(double* p, LaneMask m, F64x8 v) noexcept {
    select(m, v, F64x8::load(p)).store(p);
}

// Widens the covered span of window row r by the passing lanes of the batch
// at window column c0, in lane order.
inline void widenCoveredSpan(std::uint64_t* row_min_col, std::uint64_t* row_max_col, std::uint64_t r,
                             std::uint64_t c0, LaneMask m) noexcept {
    if (!m.any()) return;
    // Lanes ascend with the column: the lowest and the highest set lane give
    // the same result as taking min and max lane by lane.
    const std::uint64_t lo = c0 + static_cast<unsigned>(__builtin_ctz(m.bits));
    const std::uint64_t hi = c0 + 31u - static_cast<unsigned>(__builtin_clz(m.bits));
    if (lo < row_min_col[r]) row_min_col[r] = lo;
    if (hi > row_max_col[r]) row_max_col[r] = hi;
}

// Frame sub-pixel column (row) of a batch's lane 0 as the diagnostic kernels
// read it: computed in 32 bits, 0 when negative (the halo left of or above
// the image).
inline std::uint64_t frameSubpxClamped(std::int32_t v) noexcept { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// The scratch entries a tile-local job reads and writes, per job: depth to
// minus infinity and both value-plane sets to the background over the
// window's rows (plus the eight entries a batch on the last row may touch),
// every covered span to empty (row_width, 0). Entries past the window rows
// are never read by the job.
void clearTileScratch(double* depth, const PlaneSet& values, const PlaneSet& values2, std::uint64_t* row_min_col,
                      std::uint64_t* row_max_col, std::uint64_t row_width, std::uint64_t plane_len,
                      std::uint64_t window_rows, double background) noexcept;

}  // namespace kavri
