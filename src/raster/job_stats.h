// The statistics policies of the job rasterizer (the Stats of
// rasterJob<Buf, Stats>), one per report mode:
//
//   NoStats                    report mode none: every hook empty;
//   JobStats<StatsKind::frame> report mode frame_stats: counters and job times
//                              into the record of the worker that runs the
//                              job, merged into the frame's after the pass.
//
// JobStats<K> reaches its record through one pointer, chosen by `of`: the
// worker's own record for StatsKind::frame, or a record every job shares
// (the frame's head) for a kind that counts straight into the frame.
//
// The hooks, in the order a job calls them:
//   beginJob()                          before the scratch is cleared;
//   afterClear()                        the job's start stamp;
//   beginGrid(), endGrid()              around the job's one sample-grid build;
//   element(ref)                        before each element's body;
//   tri3Batch(pos, live, inside, w, W)  every batch the three-node walks
//                                       visit, once its lanes are tested for
//                                       inside and before the depth test: the
//                                       batch's frame position, its live and
//                                       inside lanes, the weights and the
//                                       reciprocal depth W the walk formed
//                                       (W and the weights are meaningful only
//                                       when some lane is inside);
//   tri3Untested(batches)               once per element, the one-row
//                                       batches of its box that a three-node
//                                       walk did not hand to tri3Batch (left
//                                       out as holding no candidate, or walked
//                                       as other groups: counted as visited;
//                                       the full kind hands over every one);
//   depthTests(cand, pass)              every depth test: the lanes tested
//                                       and those that passed (and are shaded);
//   newtonPretest(tested, passed)       once per element with a hull polygon;
//   solver(count, iterations, failed)   every solved Newton batch: its filled
//                                       lanes, their iterations and the filled
//                                       lanes not converged inside the element;
//   newtonBatch<E>(batch, result, solved, site)
//                                       the same batch, its seeds, result and
//                                       site (node rows, image centre, frame
//                                       origin), for element traits E;
//   shadedLanes(w, pass, pos)           every group of lanes that passed the
//                                       depth test, with the walk's weights,
//                                       before they are shaded;
//   endLoop()                           after the last element, before the
//                                       job's own resolve;
//   endJob(job)                         after the job finished without error.
//
// A policy with `counts` false is told nothing the walks would have to
// compute for it: the pre-test population counts and the iteration sums are
// formed only for a counting policy.
#pragma once

#include <cstdint>

#include "core/batch.h"
#include "core/clock.h"
#include "element/inverse_map.h"
#include "frame/frame_stats.h"
#include "frame/raster_plan.h"
#include "raster/lane_weights.h"
#include "raster/raster_context.h"

namespace kavri {

struct NoStats {
    static constexpr StatsKind kind = StatsKind::none;
    static constexpr bool counts = false;
    static NoStats of(RasterContext&, RasterWorker&) noexcept { return {}; }
    void beginJob() noexcept {}
    void afterClear() noexcept {}
    void beginGrid() noexcept {}
    void endGrid() noexcept {}
    void element(const ElementRef&) noexcept {}
    void tri3Batch(const BatchPos&, LaneMask, LaneMask, const Tri3Weights&, F64x8) noexcept {}
    void tri3Untested(std::uint64_t) noexcept {}
    void depthTests(LaneMask, LaneMask) noexcept {}
    void newtonPretest(std::uint64_t, std::uint64_t) noexcept {}
    void solver(std::uint64_t, std::uint64_t, std::uint64_t) noexcept {}
    template <class E>
    void newtonBatch(const NewtonBatch&, const InverseMapResult&, LaneMask, const NewtonBatchSite&) noexcept {}
    template <class Weights>
    void shadedLanes(const Weights&, LaneMask, const BatchPos&) noexcept {}
    void endLoop() noexcept {}
    void endJob(const RasterJob&) noexcept {}
};

template <StatsKind K>
struct JobStats {
    static_assert(K != StatsKind::none, "report mode none draws through NoStats");
    static constexpr StatsKind kind = K;
    static constexpr bool counts = true;

    FrameStatsHead* head;  // where the counters go
    Clock clock;
    // Job-local: the stamps, the grid time and the shaded total, added to
    // the record once, at the end of a job that succeeds.
    std::uint64_t t0 = 0, grid_start = 0, grid_ns = 0, t1 = 0, t2 = 0, shaded = 0;

    static JobStats of(RasterContext& ctx, RasterWorker& w) noexcept {
        if constexpr (K == StatsKind::frame)
            return JobStats{&w.worker_stats, ctx.clock};
        else
            return JobStats{&ctx.stats->head, ctx.clock};
    }

    void beginJob() noexcept {}
    void afterClear() noexcept { t0 = clock.now(); }
    void beginGrid() noexcept { grid_start = clock.now(); }
    void endGrid() noexcept { grid_ns = elapsedNs(grid_start, clock.now()); }
    void element(const ElementRef&) noexcept {}
    void tri3Batch(const BatchPos&, LaneMask, LaneMask, const Tri3Weights&, F64x8) noexcept {
        head->solver_calls += 8;
    }
    void tri3Untested(std::uint64_t batches) noexcept { head->solver_calls += 8 * batches; }
    void depthTests(LaneMask, LaneMask pass) noexcept { shaded += static_cast<std::uint64_t>(pass.count()); }
    void newtonPretest(std::uint64_t tested, std::uint64_t passed) noexcept {
        head->tess_checks += tested;
        head->tess_passes += passed;
    }
    void solver(std::uint64_t count, std::uint64_t iterations, std::uint64_t failed) noexcept {
        head->solver_calls += count;
        head->solver_iters += iterations;
        if (failed != 0) head->solver_failed += failed;
    }
    template <class E>
    void newtonBatch(const NewtonBatch&, const InverseMapResult&, LaneMask, const NewtonBatchSite&) noexcept {}
    template <class Weights>
    void shadedLanes(const Weights&, LaneMask, const BatchPos&) noexcept {}
    // The end of the element loop, then at once the start of the resolve.
    void endLoop() noexcept {
        t1 = clock.now();
        t2 = clock.now();
    }
    void endJob(const RasterJob& job) noexcept {
        const std::uint64_t t3 = clock.now();
        FrameStatsHead& h = *head;
        h.shaded_subpx += shaded;
        if (job.ref_count > h.max_elems_in_tile) h.max_elems_in_tile = job.ref_count;
        const std::uint64_t loop = elapsedNs(t0, t1);
        h.cam_invert_ns += static_cast<double>(grid_ns);
        h.elem_loop_ns += static_cast<double>(loop > grid_ns ? loop - grid_ns : 0);
        h.scratch_resolve_ns += static_cast<double>(elapsedNs(t2, t3));
    }
};

// Adds one worker's record into the frame's: the counters summed,
// max_elems_in_tile the larger, the times summed; the summary and the
// frame's element totals are not the workers' to set.
inline void mergeWorkerStats(FrameStatsHead& frame, const FrameStatsHead& w) noexcept {
    frame.total_nodes += w.total_nodes;
    frame.solver_calls += w.solver_calls;
    frame.solver_iters += w.solver_iters;
    frame.solver_failed += w.solver_failed;
    frame.tess_checks += w.tess_checks;
    frame.tess_passes += w.tess_passes;
    frame.shaded_subpx += w.shaded_subpx;
    frame.depth_tests += w.depth_tests;
    frame.depth_tests_failed += w.depth_tests_failed;
    if (w.max_elems_in_tile > frame.max_elems_in_tile) frame.max_elems_in_tile = w.max_elems_in_tile;
    frame.cam_invert_ns += w.cam_invert_ns;
    frame.elem_loop_ns += w.elem_loop_ns;
    frame.scratch_resolve_ns += w.scratch_resolve_ns;
}

}  // namespace kavri
