// The full-statistics policy of the job rasterizer, JobStats<StatsKind::full>:
// the counters and job times of frame statistics written straight into the
// frame's one statistics head (a full-statistics pass runs one worker, so
// every store is a plain write and nothing is merged), each job's entries of
// the per-tile arrays, and the diagnostic planes of every sample:
//
//   tri3Batch      the four triangle planes of every live lane of a batch,
//                  before its depth test;
//   newtonBatch    the fourteen solver planes of every filled lane of a
//                  solved batch, before any depth test;
//   shadedLanes    the normals of the lanes that passed the depth test,
//                  whatever the shader kind;
//   element        gathers the element's node normals when they will be
//                  stored.
#pragma once

#include <cassert>
#include <cstdint>

#include "raster/diag_planes.h"
#include "raster/job_stats.h"

namespace kavri {

template <>
struct JobStats<StatsKind::full> : JobStats<StatsKind::frame> {
    using Counting = JobStats<StatsKind::frame>;
    static constexpr StatsKind kind = StatsKind::full;

    StatsPlane* planes = nullptr;
    const MeshPrep* preps = nullptr;
    std::uint64_t tile_edge = 1;
    std::uint64_t tiles_x = 0;
    std::uint64_t entry = 0;  // the job's first stamp
    bool samples = true;      // some per-sample plane is on
    ElementNormalRows normals;

    static JobStats of(RasterContext& ctx, RasterWorker&) noexcept {
        // One worker: the planes and the head take plain stores.
        assert(ctx.worker_count == 1);
        JobStats s;
        s.head = &ctx.stats->head;
        s.clock = ctx.clock;
        s.planes = ctx.stats->planes;
        s.samples = false;
        for (const StatsPlane& p : ctx.stats->planes) s.samples |= p.enabled;
        s.preps = ctx.mesh_preps;
        s.tile_edge = ctx.params.tile_edge == 0 ? 1 : ctx.params.tile_edge;
        s.tiles_x = (std::uint64_t(ctx.params.camera->pixels_x) + s.tile_edge - 1) / s.tile_edge;
        return s;
    }

    void beginJob() noexcept { entry = clock.now(); }

    void element(const ElementRef& ref) noexcept {
        normals.store = false;
        if (!planes[planeIndex(StatsPlaneId::normals)].enabled) return;
        const MeshPrep& p = preps[ref.mesh_index];
        normals.store = gatherElementNormals(p, nodesPerElement(MeshType(p.mesh_type)), ref.element_index, normals.n);
    }

    void tri3Batch(const BatchPos& pos, LaneMask live, LaneMask inside, const Tri3Weights& w, F64x8 W) noexcept {
        Counting::tri3Batch(pos, live, inside, w, W);
        if (samples) storeTri3Lanes(planes, pos, live, inside, w, W, w.jac_det);
    }

    template <class E>
    void newtonBatch(const NewtonBatch& b, const InverseMapResult& r, LaneMask,
                     const NewtonBatchSite& site) noexcept {
        if (!samples) return;
        storeSolverDiagnostics<E>(planes, b, r, site.X, site.Y, site.Z, site.cx, site.cy, site.col_base,
                                  site.row_base);
    }

    template <class Weights>
    void shadedLanes(const Weights& w, LaneMask pass, const BatchPos& pos) noexcept {
        storeNormalsSample(planes[planeIndex(StatsPlaneId::normals)], normals, w, pass, pos);
    }

    // The frame counters and times, then the job's tile entries: its whole
    // time from the first stamp, its shaded samples and its references.
    void endJob(const RasterJob& job) noexcept {
        Counting::endJob(job);
        const std::uint64_t end = clock.now();
        const std::uint64_t i = (job.core_y0 / tile_edge) * tiles_x + job.core_x0 / tile_edge;
        StatsPlane& timing = planes[planeIndex(StatsPlaneId::tile_timing)];
        StatsPlane& occupancy = planes[planeIndex(StatsPlaneId::tile_occupancy)];
        StatsPlane& density = planes[planeIndex(StatsPlaneId::tile_density)];
        if (timing.enabled && i < timing.map.count) timing.map.data[i] = double(elapsedNs(entry, end));
        if (occupancy.enabled && i < occupancy.map.count) occupancy.map.data[i] = double(shaded);
        if (density.enabled && i < density.map.count) density.map.data[i] = double(job.ref_count);
    }
};

}  // namespace kavri
