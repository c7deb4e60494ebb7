// Job-range loops: the bodies of the dynamic parallel loop over a frame's
// raster jobs. One algorithm; a member differs only in the job rasterizer
// it calls, where that rasterizer's statistics come from, and whether the
// worker's view of the frame-wide buffer is placed per job and finished jobs
// are counted (the frame-wide family).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/parallel.h"
#include "raster/raster_context.h"

namespace kavri {

// Member policy: `static constexpr bool frame_wide` and
// `static Err rasterize(RasterContext&, RasterWorker&, const RasterJob&)`.
template <class Member>
Err runJobRange(void* context, std::uint64_t worker, std::uint64_t first, std::uint64_t end) noexcept {
    if (first == end) return Err::Ok;
    RasterContext& ctx = *static_cast<RasterContext*>(context);
    RasterWorker& w = ctx.workers[worker];
    for (std::uint64_t j = first; j < end; ++j) {
        const RasterJob job = ctx.jobs[j];
        if constexpr (Member::frame_wide) {
            const GlobalSubpxBuffer& b = *ctx.subpx_buffer;
            w.scratch.planes = b.planes;
            w.scratch.plane_count = b.plane_count;
            w.scratch.width = b.width;
            w.scratch.height = b.height;
            w.scratch.origin_x = job.sample_sub[0];
            w.scratch.origin_y = job.sample_sub[1];
        }
        KAVRI_TRY(Member::rasterize(ctx, w, job));
        if constexpr (Member::frame_wide) ++w.jobs_done;
    }
    return Err::Ok;
}

namespace job_range {

// Where a rasterizer's statistics come from.
struct NoStats {};
struct WorkerStats {
    static FrameStatsHead& of(RasterContext&, RasterWorker& w) noexcept { return w.worker_stats; }
};
struct FrameStatsAll {
    static FrameStats& of(RasterContext& c, RasterWorker&) noexcept { return *c.stats; }
};

template <class Stats>
struct GlobalSubpx {
    static constexpr bool frame_wide = true;
    static Err rasterize(RasterContext& c, RasterWorker& w, const RasterJob& job) noexcept {
        if constexpr (std::is_same_v<Stats, NoStats>) {
            return rasterJobGlobalSubpxNoStats(c.params, job, c.refs, c.mesh_preps, c.mesh_prep_extras,
                                               c.mesh_prep_extra_count, w.scratch, c.scratch_row_width);
        } else if constexpr (std::is_same_v<Stats, WorkerStats>) {
            return rasterJobGlobalSubpxFrameStats(c.io, c.params, Stats::of(c, w), job, c.refs, c.mesh_preps,
                                                  c.mesh_prep_extras, c.mesh_prep_extra_count, w.scratch,
                                                  c.scratch_row_width);
        } else {
            return rasterJobGlobalSubpxFullStats(c.io, c.params, Stats::of(c, w), job, c.refs, c.mesh_preps,
                                                 c.mesh_prep_extras, c.mesh_prep_extra_count, w.scratch,
                                                 c.scratch_row_width);
        }
    }
};

template <class Stats>
struct TileLocal {
    static constexpr bool frame_wide = false;
    static Err rasterize(RasterContext& c, RasterWorker& w, const RasterJob& job) noexcept {
        if constexpr (std::is_same_v<Stats, NoStats>) {
            return rasterJobTileLocalNoStats(c.params, job, c.refs, c.mesh_preps, c.mesh_prep_extras,
                                             c.mesh_prep_extra_count, c.frame_buffer, w.scratch, c.field_count,
                                             c.scratch_row_width);
        } else if constexpr (std::is_same_v<Stats, WorkerStats>) {
            return rasterJobTileLocalFrameStats(c.io, c.params, Stats::of(c, w), job, c.refs, c.mesh_preps,
                                                c.mesh_prep_extras, c.mesh_prep_extra_count, c.frame_buffer,
                                                w.scratch, c.field_count, c.scratch_row_width);
        } else {
            return rasterJobTileLocalFullStats(c.io, c.params, Stats::of(c, w), job, c.refs, c.mesh_preps,
                                               c.mesh_prep_extras, c.mesh_prep_extra_count, c.frame_buffer,
                                               w.scratch, c.field_count, c.scratch_row_width);
        }
    }
};

}  // namespace job_range

// The six members.
inline constexpr DynamicBody runJobsGlobalSubpxNoStats = runJobRange<job_range::GlobalSubpx<job_range::NoStats>>;
inline constexpr DynamicBody runJobsGlobalSubpxFrameStats =
    runJobRange<job_range::GlobalSubpx<job_range::WorkerStats>>;
inline constexpr DynamicBody runJobsGlobalSubpxFullStats =
    runJobRange<job_range::GlobalSubpx<job_range::FrameStatsAll>>;
inline constexpr DynamicBody runJobsTileLocalNoStats = runJobRange<job_range::TileLocal<job_range::NoStats>>;
inline constexpr DynamicBody runJobsTileLocalFrameStats = runJobRange<job_range::TileLocal<job_range::WorkerStats>>;
inline constexpr DynamicBody runJobsTileLocalFullStats = runJobRange<job_range::TileLocal<job_range::FrameStatsAll>>;

}  // namespace kavri
