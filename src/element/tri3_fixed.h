// Exact set-up of three-node triangles in fixed point (65536 units per
// pixel): three integer edge functions over the window of sub-samples the
// rasterizer will visit, so that stepping is one 64-bit addition per edge and
// the inside test is exact and independent of the visiting order.
#pragma once

#include <cstdint>

namespace kavri {

// Fixed-point units per pixel.
inline constexpr std::int64_t kFixedUnitsPerPixel = 65536;

// Edge functions of one triangle over a sample window. Edge function k
// belongs to the edge opposite vertex k and equals area2 at vertex k, 0 on
// that edge; E_k * inv_area2 is the barycentric weight of vertex k. At column
// offset i and row offset j from the first sample,
// E_k = edge[k] + i step_x[k] + j step_y[k]. A sample is inside when all
// three values are at least -inside_tol.
struct Tri3EdgeSetup {
    std::int64_t edge[3];
    std::int64_t step_x[3];
    std::int64_t step_y[3];
    std::int64_t area2;           // twice the area in units squared, > 0 on success
    double inv_area2;             // 1 / area2
    std::int64_t inside_tol;      // ceil(area2 * 1e-9), at least 1
    std::int64_t subsample_step;  // 65536 / n
    std::uint8_t ok;              // 1 on success; on failure every field is 0
};

// Sets up the triangle with vertex pixel coordinates (vx[k], vy[k]) for the
// window of sub-samples (n per pixel along each axis) whose first sample is
// column first_col, row first_row, and whose largest offsets are last_col and
// last_row. Returns inv_area2 on success; on refusal (sub-sample count not a
// divisor of 32768, non-finite or huge coordinates, degenerate triangle, or
// any edge value of the window, step or area outside 64 bits) the record is
// zeroed and 0 is returned, and the caller takes its floating-point path.
double setupTri3FixedEdges(Tri3EdgeSetup& out, const double* vx, const double* vy, std::uint64_t n,
                           std::int64_t first_col, std::int64_t first_row, std::uint64_t last_col,
                           std::uint64_t last_row) noexcept;

// Pixel coordinate to fixed-point units, to the nearest with halves away from
// zero. False when the result is not finite or its magnitude is 2^63 or more.
bool toFixedUnits(double coord, std::int64_t* units) noexcept;

}  // namespace kavri
