// The frame-wide sub-pixel buffer of the global_subpx buffer modes (the
// whole frame, or one stripe of it, plus the point-spread halo on every
// side) and its resolve into output pixels: n x n box average, the full
// two-dimensional point-spread kernel, or the separable kernel in two
// passes.
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "core/parallel.h"
#include "camera/render_camera.h"

namespace kavri {

// The sample of field f at image sub-pixel (X, Y) lives at
// data[f * plane_size + (Y - origin_y) * row_stride + (X - origin_x)].
struct GlobalSubpxBuffer {
    std::uint64_t width = 0;          // sub-pixel columns of the image, no halo
    std::uint64_t height = 0;         // sub-pixel rows held, no halo
    std::uint64_t row_stride = 0;     // width + 2 halo_x
    std::uint64_t padded_height = 0;  // height + 2 halo_y
    std::uint8_t field_count = 0;
    double* data = nullptr;
    std::uint64_t count = 0;          // doubles in data
    std::uint64_t plane_count = 0;    // = field_count
    std::uint64_t plane_size = 0;     // row_stride * padded_height
    std::int32_t origin_x = 0;        // image sub-pixel column of buffer column 0
    std::int32_t origin_y = 0;        // image sub-pixel row of buffer row 0
};

// Allocates the buffer (64-byte aligned) and sets every sample to `fill`.
// Overflow when a size overflows 64 bits; OutOfMemory for 2^61 samples or
// more or a failed allocation. Sizes that do not fit the signed 32-bit
// origins are refused with Overflow.
Err allocGlobalSubpxBuffer(double fill, Allocator& a, std::uint8_t field_count, std::uint64_t width,
                           std::uint32_t height, std::uint64_t halo_x, std::uint64_t halo_y,
                           GlobalSubpxBuffer* out) noexcept;
void freeGlobalSubpxBuffer(Allocator& a, GlobalSubpxBuffer& b) noexcept;

// The layout of such a buffer (every field but data), with the same checks;
// allocates nothing.
Err planGlobalSubpxBuffer(std::uint8_t field_count, std::uint64_t width, std::uint32_t height, std::uint64_t halo_x,
                          std::uint64_t halo_y, GlobalSubpxBuffer* out) noexcept;

// A frame-wide buffer kept by a render group from frame to frame: its memory
// is reused while it is large enough, so a steady stream of frames neither
// allocates nor faults in fresh pages. Owned by one render group at a time.
struct FrameWideCache {
    double* data = nullptr;
    std::uint64_t capacity = 0;  // doubles
};
void releaseFrameWideCache(FrameWideCache& c) noexcept;

// The buffer of the given layout on the cache's memory (grown when too
// small) or, without a cache, on new memory from gpa(); every sample set to
// `fill` by the pool's workers. Free it with releaseSubpxBufferFrom.
Err acquireGlobalSubpxBuffer(WorkerPool pool, FrameWideCache* cache, double fill, std::uint8_t field_count,
                             std::uint64_t width, std::uint32_t height, std::uint64_t halo_x, std::uint64_t halo_y,
                             GlobalSubpxBuffer* out) noexcept;
void releaseSubpxBufferFrom(FrameWideCache* cache, GlobalSubpxBuffer& b) noexcept;

// Sets every sample of the buffer (halos included) to `fill`, split over the
// pool's workers.
Err fillGlobalSubpxBuffer(WorkerPool pool, GlobalSubpxBuffer& b, double fill) noexcept;

// Resolves the buffer into output rows [row0, row1) of `frame` ([fields,
// pixels_y, pixels_x], x contiguous) by the camera's point-spread kernel,
// rows split statically over at most `workers` parts. *parts receives the
// number of parts. Samples outside the buffer read `background`.
Err resolveGlobalSubpxBuffer(double background, Allocator& a, TaskPool* io, const GlobalSubpxBuffer& b,
                             const RenderCamera& cam, const NdArray& frame, std::uint64_t row0, std::uint64_t row1,
                             std::uint16_t workers, std::uint64_t* parts) noexcept;

}  // namespace kavri
