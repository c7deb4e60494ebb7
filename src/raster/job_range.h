// Job-range loops: the bodies of the dynamic parallel loop over a frame's
// raster jobs. One loop for every member: per job it lets the buffer policy
// place the job (Buf::begin), takes the statistics hooks of the report mode
// (Stats::of), runs rasterJob<Buf, Stats> and, in the frame-wide family,
// counts the finished job. The first failing job ends the range.
//
// The members a raster pass runs come from one constexpr table, indexed by
// buffer family and report mode: the job-range body, the check that every
// mesh of the frame has a body in that member, and the statistics kind that
// says whether the pass merges its workers' records.
#pragma once

#include <array>
#include <cstdint>

#include "api/enums.h"
#include "core/parallel.h"
#include "raster/full_stats.h"
#include "raster/job_stats.h"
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

template <class Buf, class Stats>
Err runJobRange(void* context, std::uint64_t worker, std::uint64_t first, std::uint64_t end) noexcept {
    RasterContext& ctx = *static_cast<RasterContext*>(context);
    RasterWorker& w = ctx.workers[worker];
    for (std::uint64_t j = first; j < end; ++j) {
        const RasterJob job = ctx.jobs[j];
        // The next job's positions in the camera's table (far-apart short
        // runs) are asked for now, so that they arrive while this job draws.
        if (j + 1 < end) askJobSampleGrid(*ctx.params.camera, samplePx(ctx.jobs[j + 1]));
        Buf buf = Buf::begin(ctx, w, job);
        Stats stats = Stats::of(ctx, w);
        KAVRI_TRY((rasterJob<Buf, Stats>(ctx.params, job, ctx.refs, ctx.mesh_preps, ctx.mesh_prep_extras,
                                         ctx.mesh_count, w.scratch, buf, stats)));
        if constexpr (Buf::counts_jobs) ++w.jobs_done;
    }
    return Err::Ok;
}

using FrameStatsPolicy = JobStats<StatsKind::frame>;
using FullStatsPolicy = JobStats<StatsKind::full>;

// The six members of the table below are compiled once each, in their own
// units (job_member_*.cpp), so that they build in parallel and no other unit
// compiles them again: KAVRI_JOB_MEMBER(extern, ...) declares a member,
// KAVRI_JOB_MEMBER(, ...) compiles it.
#define KAVRI_JOB_MEMBER(EXTERN, BUF, STATS)                                                                   \
    EXTERN template Err rasterJob<BUF, STATS>(const RasterFrameParams&, const RasterJob&, const ElementRef*,    \
                                              const MeshPrep*, const MeshPrepExtra*, std::uint64_t,             \
                                              RasterScratch&, BUF&, STATS&) noexcept;                           \
    EXTERN template Err runJobRange<BUF, STATS>(void*, std::uint64_t, std::uint64_t, std::uint64_t) noexcept;   \
    EXTERN template Err checkBody<BUF, STATS>(const MeshPrep&, bool) noexcept;

KAVRI_JOB_MEMBER(extern, FrameWideBuf, NoStats)
KAVRI_JOB_MEMBER(extern, TileLocalBuf, NoStats)
KAVRI_JOB_MEMBER(extern, FrameWideBuf, FrameStatsPolicy)
KAVRI_JOB_MEMBER(extern, TileLocalBuf, FrameStatsPolicy)
KAVRI_JOB_MEMBER(extern, FrameWideBuf, FullStatsPolicy)
KAVRI_JOB_MEMBER(extern, TileLocalBuf, FullStatsPolicy)

inline constexpr DynamicBody runJobsGlobalSubpxNoStats = runJobRange<FrameWideBuf, NoStats>;
inline constexpr DynamicBody runJobsTileLocalNoStats = runJobRange<TileLocalBuf, NoStats>;
inline constexpr DynamicBody runJobsGlobalSubpxFrameStats = runJobRange<FrameWideBuf, FrameStatsPolicy>;
inline constexpr DynamicBody runJobsTileLocalFrameStats = runJobRange<TileLocalBuf, FrameStatsPolicy>;
inline constexpr DynamicBody runJobsGlobalSubpxFullStats = runJobRange<FrameWideBuf, FullStatsPolicy>;
inline constexpr DynamicBody runJobsTileLocalFullStats = runJobRange<TileLocalBuf, FullStatsPolicy>;

// One member of the job-rasterizer family as a raster pass runs it.
struct RasterMember {
    DynamicBody run = nullptr;
    Err (*check)(const MeshPrep& prep, bool opt_as_tri3) noexcept = nullptr;
    StatsKind stats = StatsKind::none;  // frame: the pass merges its workers' records
};

template <class Buf, class Stats>
constexpr RasterMember rasterMember() noexcept {
    return {runJobRange<Buf, Stats>, checkBody<Buf, Stats>, Stats::kind};
}

enum class BufferFamily : std::uint8_t { frame_wide = 0, tile_local = 1 };

inline constexpr BufferFamily bufferFamilyOf(BufferMode m) noexcept {
    return m == BufferMode::tile_local ? BufferFamily::tile_local : BufferFamily::frame_wide;
}

// [buffer family][report mode]. The full-statistics members run on one
// worker and write the frame's record straight, with nothing to merge.
inline constexpr std::array<std::array<RasterMember, 3>, 2> kRasterMembers{{
    {rasterMember<FrameWideBuf, NoStats>(), rasterMember<FrameWideBuf, FrameStatsPolicy>(),
     rasterMember<FrameWideBuf, FullStatsPolicy>()},
    {rasterMember<TileLocalBuf, NoStats>(), rasterMember<TileLocalBuf, FrameStatsPolicy>(),
     rasterMember<TileLocalBuf, FullStatsPolicy>()},
}};

// The member of a (buffer mode, report mode) pair; a report mode outside
// the table gets the no-statistics member.
inline const RasterMember& rasterMemberFor(BufferMode buffer, ReportMode report) noexcept {
    const auto r = static_cast<std::uint8_t>(report);
    return kRasterMembers[static_cast<std::uint8_t>(bufferFamilyOf(buffer))][r < 3 ? r : 0];
}

}  // namespace kavri
