// The per-worker records of a raster pass: the worker's sub-pixel scratch and
// the placement of the current job in the frame-wide buffer.
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "api/enums.h"
#include "core/error.h"
#include "element/inverse_map.h"
#include "frame/plane_set.h"

namespace kavri {

// A signed half-open rectangle: pixels or sub-pixels (which one is said where
// it is used). x0 and y0 are negative inside the left and top halo.
struct SignedRect {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// How far the positions of a job's sample grid lie from the regular
// sub-pixel centres: every position whose x and y are not NaN lies within
// [x_lo, x_hi] x [y_lo, y_hi] of its regular centre, the box widened past
// the rounding of the offsets. bounded is false where no such finite box
// exists (an infinite position) and for a grid without lens model.
struct GridOffsets {
    double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
    bool bounded = false;
};

// A worker's scratch for one job at a time: a square of row_width x
// row_width sub-pixels, element index row * row_width + column (the local
// index), with (0, 0) the job rectangle's top-left sub-pixel. Every
// per-sub-pixel plane holds plane_len entries: the sub-pixel count rounded
// up to a multiple of eight, plus eight, so an eight-lane group that starts
// inside the square can load and store past the end of its row and past the
// last row without leaving the plane.
// The rows the span planes hold past the square (emptied by the clear with
// the square's rows).
inline constexpr std::uint64_t kSpanRowPad = 16;

struct RasterScratch {
    std::uint64_t row_width = 0;
    std::uint64_t plane_len = 0;
    double* depth = nullptr;          // reciprocal depth 1/z of the nearest sample so far
    PlaneSet values;                  // value planes (the frame-wide buffer in that family)
    PlaneSet values2;                 // a second set of the same shape (tile-local resolve)
    NewtonBatch* newton_batches = nullptr;
    std::uint64_t newton_batch_count = 0;
    std::uint8_t* solve_flag = nullptr;
    double* solve_xi = nullptr;
    double* solve_eta = nullptr;
    // Covered span per row, inclusive: row_width + kSpanRowPad rows, the
    // ones past the square only ever merged with an empty span.
    std::uint64_t* row_min_col = nullptr;
    std::uint64_t* row_max_col = nullptr;
    bool pair_walked = false;  // the job ran the row-pair walk, whose spans spansFromDepth adds
    double* sample_grid = nullptr;  // x of sub-pixel i at i, y at plane_len + i
    GridOffsets grid_offsets;       // of the job's grid, set where it is built
    // Per-element terms of the general triangle walk: three rows of
    // row_width + 8 per-column terms.
    double* col_terms = nullptr;
    // The regular sub-pixel centres of the current job's local columns and
    // rows, made once per job (tri3::fillRegularCentres) for the walks that read
    // them instead of forming them per element: the x of column c at
    // centre_x[c] (row_width + kCentrePad columns), the y of row r at
    // centre_y[(r & 1) * centre_run + (r >> 1)] (the even rows, then the odd
    // ones, centre_run each), so that the rows of eight pairs are two loads.
    double* centre_x = nullptr;
    double* centre_y = nullptr;
    std::uint64_t centre_run = 0;
};

// The columns and rows past the square whose centres a job's tables hold:
// a walk's groups reach past a box's last column and row.
inline constexpr std::uint64_t kCentrePad = 24;

// Sets the covered spans of rows [first, end) to empty (row_width, 0).
inline void clearSpans(RasterScratch& s, std::uint64_t first, std::uint64_t end) noexcept {
    for (std::uint64_t r = first; r < end; ++r) {
        s.row_min_col[r] = s.row_width;
        s.row_max_col[r] = 0;
    }
}

// The spans of the kSpanRowPad rows past the square, as a job's clear
// empties those of the square's rows.
inline void clearPadSpans(RasterScratch& s) noexcept { clearSpans(s, s.row_width, s.row_width + kSpanRowPad); }

// Where the current job's samples lie in the frame-wide buffer: the buffer's
// row stride and the frame sub-pixel position of its first sample, and the
// frame sub-pixel position of the job's local (0, 0).
struct BufferPlacement {
    std::uint64_t buffer_row_stride = 0;
    std::int32_t buffer_origin_x = 0;
    std::int32_t buffer_origin_y = 0;
    std::int32_t job_origin_x = 0;
    std::int32_t job_origin_y = 0;
};

// The planes of a scratch in parts, in the order a raster pass lays them
// out (every worker's first part, then every worker's second, and so on):
// first the planes every job writes, then those only some passes use, so
// that a pass's memory is written, and cleared by the kernel, only as far
// as its jobs reach.
enum class ScratchPart : std::uint8_t {
    every_job = 0,    // depth, values, column terms, centre tables, covered spans
    psf_values = 1,   // values2: the point-spread resolve of a tile-local job
    sample_grid = 2,  // the job's sample grid: cameras with a lens model
    newton = 3,       // the solve flags, xi, eta and batches of the Newton-solved types
};
inline constexpr std::uint8_t kScratchPartCount = 4;

// Whether a mesh type is one of the Newton-solved ones (tri6, quad4, quad8,
// quad9), whose walks use the newton part.
inline bool newtonMeshType(std::uint8_t type) noexcept { return type >= std::uint8_t(MeshType::tri6); }

// The leading parts a pass's jobs write: every_job, and after it as far as
// the last part they use (a point-spread kernel, a lens model, meshes of
// the Newton-solved types).
std::uint8_t scratchPartsUsed(bool psf, bool lens, bool newton_meshes) noexcept;

// Allocates the planes of one part of a scratch of row width b for
// field_count value planes from `a` into *s (sub-pixel planes 64-byte
// aligned; row_width and plane_len set by every part). Contents are not
// initialised: each job clears what it uses. OutOfMemory when a size
// overflows or an allocation fails; planes already taken stay in `a`.
Err allocScratchPart(Allocator& a, std::uint8_t field_count, std::uint64_t b, ScratchPart part,
                     RasterScratch* s) noexcept;

// Every part of a scratch from `a`, in order.
Err allocRasterScratch(Allocator& a, std::uint8_t field_count, std::uint64_t b, RasterScratch* out) noexcept;

// The most bytes allocScratchPart / allocRasterScratch take from an arena
// for the same arguments (alignment padding included).
Err scratchPartBytes(std::uint8_t field_count, std::uint64_t b, ScratchPart part, std::uint64_t* bytes) noexcept;
Err rasterScratchBytes(std::uint8_t field_count, std::uint64_t b, std::uint64_t* bytes) noexcept;

}  // namespace kavri
