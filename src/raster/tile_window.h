// The scratch of a tile-local raster job. A job shades its window (its core
// tile widened by the halo on every side) into the worker's own scratch:
// window row r, window column c is frame sub-pixel row y0 n + r and column
// x0 n + c for the window origin (x0, y0) in pixels, and lives at the window
// index r * row_width + c of every scratch plane.
#pragma once

#include <cstdint>

#include "raster/tile_resolve.h"

namespace kavri {

// The scratch entries a tile-local job reads and writes, per job: depth to
// minus infinity and both value-plane sets to the background over the
// window's rows (plus the eight entries a batch on the last row may touch),
// every covered span to empty (row_width, 0). Entries past the window rows
// are never read by the job.
void clearTileScratch(double* depth, const PlaneSet& values, const PlaneSet& values2, std::uint64_t* row_min_col,
                      std::uint64_t* row_max_col, std::uint64_t row_width, std::uint64_t plane_len,
                      std::uint64_t window_rows, double background) noexcept;

}  // namespace kavri
