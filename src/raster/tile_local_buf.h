// The tile-local buffer family of the job rasterizer: a job shades its
// window (its core tile widened by the camera's halo on every side) into the
// worker's own scratch, with blended eight-lane stores at the window index
// row * row_width + column, and at its end resolves the core into the frame
// buffer by copy, n x n box average or point-spread function, and sets the
// core pixels nothing covers to the background: the job writes its whole
// core, so only tiles without a job need a fill of their own. Nothing the
// job writes before the resolve leaves the worker's scratch, and the resolve
// writes only the job's core pixels.
#pragma once

#include <cstdint>

#include "core/ndarray.h"
#include "raster/raster_body.h"
#include "raster/raster_context.h"
#include "raster/tile_resolve.h"
#include "raster/tile_window.h"

namespace kavri {

struct TileLocalBuf {
    static constexpr bool store_by_lane = false;
    static constexpr bool filter_walks = true;  // per-filter textured walks in mode none
    static constexpr bool counts_jobs = false;
    // The value planes are the worker's scratch planes, indexed as its depth
    // plane (every worker's scratch has the pass's row width, row_width).
    static constexpr bool scratch_indexed = true;
    using Store = StoreBlended;

    NdArray* frame = nullptr;      // [fields, pixels_y, pixels_x], x contiguous
    std::uint8_t field_count = 0;  // planes to resolve: the frame buffer's fields
    std::uint64_t row_width = 0;   // the scratch row width
    double background = 0;
    bool has_psf = false;  // values2 is read only by the point-spread resolve
    std::uint16_t core_x0 = 0, core_y0 = 0;
    ResolveWindow win;

    // The buffer of one job: its window geometry from the job's core and
    // sample rectangles (the window is the core widened by the halo).
    static TileLocalBuf begin(RasterContext& ctx, RasterWorker&, const RasterJob& job) noexcept {
        const RenderCamera& cam = *ctx.params.camera;
        TileLocalBuf b;
        b.frame = ctx.frame_buffer;
        b.field_count = ctx.field_count;
        b.row_width = ctx.scratch_row_width;
        b.background = ctx.params.config.background_value;
        b.has_psf = (std::uint8_t(cam.psf_kernel.kind) & 3u) != 0;
        b.core_x0 = job.core_x0;
        b.core_y0 = job.core_y0;
        b.win = makeResolveWindow(job.core_x0, job.core_y0, job.core_x1, job.core_y1, job.sample_px[0],
                                  job.sample_px[1], job.sample_px[2], job.sample_px[3], cam.sub_sample);
        return b;
    }

    // Depth to minus infinity, the value planes to the background over the
    // window's rows (the second set only when the point-spread resolve will
    // read it), every covered span empty (those past the square too). The frame lines of the core are
    // asked for here, to be in the cache when the resolve writes them.
    void clear(RasterScratch& s) noexcept {
        prefetchJobCore(*frame, field_count, core_x0, core_y0, win);
        const PlaneSet none{s.values2.data, 0, 0, s.values2.plane_stride};
        clearTileScratch(s.depth, s.values, has_psf ? s.values2 : none, s.row_min_col, s.row_max_col, s.row_width,
                         s.plane_len, win.sample_height_sub, background);
        clearPadSpans(s);
    }

    std::uint64_t outIndex(std::uint64_t row, std::uint64_t col) const noexcept { return row * row_width + col; }

    // Resolves the window's core into the frame buffer.
    Err finish(const RasterFrameParams& params, const RasterJob& job, RasterScratch& s) noexcept {
        resolveJobSamples(job.core_x0, job.core_y0, win, params.camera->sub_sample, s.row_width, field_count,
                          params.camera->psf_kernel, background, s.values, s.values2,
                          {s.row_min_col, s.row_max_col}, *frame, CoreFill{true, background});
        return Err::Ok;
    }
};

}  // namespace kavri
