// Job-range loops: the bodies of the dynamic parallel loop over a frame's
// raster jobs. One loop for every member: per job it lets the buffer policy
// place the job (Buf::begin), takes the statistics hooks of the report mode
// (Stats::of), runs rasterJob<Buf, Stats> and, in the frame-wide family,
// counts the finished job. The first failing job ends the range.
#pragma once

#include <cstdint>

#include "core/parallel.h"
#include "raster/raster_context.h"
#include "raster/raster_job.h"
#include "raster/tile_local_buf.h"

namespace kavri {

// The frame-wide family: point the worker's value planes at the pass's
// GlobalSubpxBuffer and place the job in it.
inline FrameWideBuf FrameWideBuf::begin(RasterContext& ctx, RasterWorker& w, const RasterJob& job) noexcept {
    const GlobalSubpxBuffer& b = *ctx.subpx_buffer;
    w.scratch.values = PlaneSet{b.data, b.count, b.plane_count, b.plane_size};
    w.place = BufferPlacement{b.row_stride, b.origin_x, b.origin_y, job.sample_sub[0], job.sample_sub[1]};
    return FrameWideBuf{w.place};
}

inline NoStats NoStats::of(RasterContext&, RasterWorker&) noexcept { return {}; }

template <class Buf, class Stats>
Err runJobRange(void* context, std::uint64_t worker, std::uint64_t first, std::uint64_t end) noexcept {
    RasterContext& ctx = *static_cast<RasterContext*>(context);
    RasterWorker& w = ctx.workers[worker];
    for (std::uint64_t j = first; j < end; ++j) {
        const RasterJob job = ctx.jobs[j];
        Buf buf = Buf::begin(ctx, w, job);
        Stats stats = Stats::of(ctx, w);
        KAVRI_TRY((rasterJob<Buf, Stats>(ctx.params, job, ctx.refs, ctx.mesh_preps, ctx.mesh_prep_extras,
                                         ctx.mesh_count, w.scratch, buf, stats)));
        if constexpr (Buf::counts_jobs) ++w.jobs_done;
    }
    return Err::Ok;
}

inline constexpr DynamicBody runJobsGlobalSubpxNoStats = runJobRange<FrameWideBuf, NoStats>;
inline constexpr DynamicBody runJobsTileLocalNoStats = runJobRange<TileLocalBuf, NoStats>;

}  // namespace kavri
