// The resolve step of a tile-local raster job: the job has shaded its
// window (the core tile plus a halo on every side) into its worker's scratch
// and now writes the core's output pixels into the frame buffer, by copy
// (one sample per pixel), by the n x n box average, or through the camera's
// point-spread function first. Only the part of each core row that the
// covered spans reach is resolved; the rest keeps the frame buffer's fill
// or, where the caller asks (CoreFill), takes the background value.
//
// Scratch layout: row r, column c of the window at r * row_width + c of
// every plane; value plane f starts at f * plane_stride.
#pragma once

#include <cstdint>

#include "camera/psf.h"
#include "core/ndarray.h"
#include "frame/plane_set.h"

namespace kavri {

// The geometry of one tile-local job, in pixels and in scratch sub-pixels.
// The sample rectangle is the job's window (core widened by the halo).
struct ResolveWindow {
    std::uint64_t core_width = 0;         // pixels
    std::uint64_t core_height = 0;        // pixels
    std::uint64_t sample_width = 0;       // window pixels
    std::uint64_t sample_height = 0;      // window pixels
    std::uint64_t sample_width_sub = 0;   // scratch columns in use
    std::uint64_t sample_height_sub = 0;  // scratch rows in use
    std::uint64_t core_offset_x_sub = 0;  // scratch column of the core's first sub-pixel
    std::uint64_t core_offset_y_sub = 0;  // scratch row of the core's first sub-pixel
};

// The window of a job with core [cx0, cx1) x [cy0, cy1) and window
// [x0, x1) x [y0, y1) at sub-pixel factor n. Core differences are 16-bit,
// window differences and core offsets 32-bit, the products 64-bit.
ResolveWindow makeResolveWindow(std::uint16_t cx0, std::uint16_t cy0, std::uint16_t cx1, std::uint16_t cy1,
                                std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                std::uint32_t n) noexcept;

// The covered spans the resolve reads: per scratch row the smallest and the
// largest covered column, inclusive (a row with min > max has none).
struct CoveredSpans {
    const std::uint64_t* row_min_col = nullptr;
    const std::uint64_t* row_max_col = nullptr;
};

// What a resolve does with the core pixels no covered span reaches: leave
// them as they are (the frame buffer was filled before), or, with
// `uncovered`, set them to `background`, so that the job writes its whole
// core.
struct CoreFill {
    bool uncovered = false;
    double background = 0;
};

// Copies the covered run of every core row (n = 1). dx, dy widen the spans:
// 0 when called for a job, the kernel radii after a point-spread filter.
void resolveCopy(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win, std::uint64_t row_width,
                 std::uint8_t field_count, const PlaneSet& values, CoveredSpans spans, std::uint64_t dx,
                 std::uint64_t dy, NdArray& frame, CoreFill fill = {}) noexcept;

// Averages n x n blocks of the covered run of every core pixel row (n >= 2):
// the block sum times 1 / (n * n). n = 2, 4, 8 sum each block column first
// (rows in order), then the column sums left to right; any other n sums row
// by row, eight columns at a time into a partial sum, the rest one by one.
void resolveBoxDownsample(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win, std::uint32_t n,
                          std::uint64_t row_width, std::uint8_t field_count, const PlaneSet& values,
                          CoveredSpans spans, std::uint64_t dx, std::uint64_t dy, NdArray& frame,
                          CoreFill fill = {}) noexcept;

// Filters the core's sub-pixels with the point-spread kernel around the
// covered samples (taps outside the window read the background value), then
// resolves the filtered samples by copy (n = 1) or box average with the
// spans widened by the kernel radii. Overwrites values2, and under the
// separable kernel the core rows of values. A kernel of kind none resolves
// values directly.
void resolvePsf(std::uint16_t core_x0, std::uint16_t core_y0, std::uint32_t n, std::uint64_t row_width,
                std::uint8_t field_count, const PsfKernel& psf, const ResolveWindow& win, double background,
                const PlaneSet& values, const PlaneSet& values2, CoveredSpans spans, NdArray& frame,
                CoreFill fill = {}) noexcept;

// The end of a tile-local job: resolvePsf when the camera has a kernel,
// else the box average for n >= 2, else the copy (both with no widening).
void resolveJobSamples(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win, std::uint32_t n,
                       std::uint64_t row_width, std::uint8_t field_count, const PsfKernel& psf, double background,
                       const PlaneSet& values, const PlaneSet& values2, CoveredSpans spans, NdArray& frame,
                       CoreFill fill = {}) noexcept;

// Asks the cache for the frame lines of the core of a job that writes its
// whole core (every field), for writing: called when the job starts, the
// lines arrive while it draws, and the resolve's row stores do not wait for
// memory (a store that misses holds up every later one).
void prefetchJobCore(const NdArray& frame, std::uint8_t field_count, std::uint16_t core_x0, std::uint16_t core_y0,
                     const ResolveWindow& win) noexcept;

}  // namespace kavri
