/*
 * Resets a worker's scratch before a job by filling one linear prefix of each plane, so the cost
 * follows the window's rows.
 */
#include "raster/tile_window.h"

#include "core/batch.h"

namespace kavri {

void clearTileScratch(double* depth, const PlaneSet& values, const PlaneSet& values2, std::uint64_t* row_min_col,
                      std::uint64_t* row_max_col, std::uint64_t row_width, std::uint64_t plane_len,
                      std::uint64_t window_rows, double background) noexcept {
    // With 10 rows of width 40 this is 408 entries, cut to plane_len when the window fills the
    // plane.
    std::uint64_t len = window_rows * row_width + 8;
    if (len > plane_len) len = plane_len;
    // spansFromDepth later takes any depth above minus infinity as a covered sample.
    fillDoubles(depth, len, -__builtin_inf());
    for (std::uint64_t f = 0; f < values.plane_count; ++f) fillDoubles(values.data + f * values.plane_stride, len, background);
    for (std::uint64_t f = 0; f < values2.plane_count; ++f)
        fillDoubles(values2.data + f * values2.plane_stride, len, background);
    // Runs over row_width rows, not window_rows, so both span arrays need that many entries.
    for (std::uint64_t r = 0; r < row_width; ++r) {
        row_min_col[r] = row_width;
        row_max_col[r] = 0;
    }
}

}  // namespace kavri
