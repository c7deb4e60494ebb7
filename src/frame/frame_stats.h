// The statistics and timings that travel with a frame from its geometry to
// its report: the frame summary, the statistics head and planes, and the
// element totals.
#pragma once

#include <cstdint>

#include "core/ndarray.h"

namespace kavri {

struct FrameWideBufferStats {
    std::uint64_t core_width_subpx = 0, core_height_subpx = 0, edge_halo_subpx = 0, tile_core_subpx = 0,
                  scratch_edge_subpx = 0, tile_grid_count = 0, job_count = 0, ref_count_total = 0,
                  max_job_refs = 0, stripe_core_rows = 0, band_count = 0, final_band_rows = 0,
                  buffer_width_subpx = 0, buffer_height_subpx = 0, stored_samples = 0;
    std::uint8_t buffer_mode = 0;
};

struct FrameSummary {
    double setup_frame_buff_ns = 0, prep_frame_ns = 0, geometry_ns = 0, coord_ops_ns = 0, cull_ops_ns = 0,
           prep_hulls_shaders_ns = 0, remap_inds_ns = 0, elem_tile_overlap_ns = 0, raster_loop_ns = 0,
           cam_invert_ns = 0, elem_loop_ns = 0, scratch_resolve_ns = 0, buffer_planning_ns = 0, tile_raster_ns = 0,
           global_resolve_ns = 0;
    FrameWideBufferStats frame_wide_stats;
    bool frame_wide = false;
    double save_frame_ns = 0, active_frame_ns = 0, frame_latency_ns = 0;
    std::uint16_t raster_workers_requested = 0, raster_workers_used = 0, resolve_workers_requested = 0,
                  resolve_workers_used = 0;
};

// The counters and job times of a frame (the head of its FrameStats) and of
// every raster worker of a statistics pass. The jobs add to their worker's
// record; after a successful pass the workers' records are merged into the
// frame's; the report step copies the frame's summary and totals into it.
struct FrameStatsHead {
    FrameSummary summary;
    std::uint64_t total_nodes = 0;
    std::uint64_t total_elems = 0;
    std::uint64_t vis_elems = 0;
    std::uint64_t solver_calls = 0;  // lanes put to an element's sample test
    std::uint64_t solver_iters = 0;  // Newton iterations of those lanes
    std::uint64_t solver_failed = 0;  // Newton lanes not converged inside the element
    std::uint64_t tess_checks = 0;   // lanes put to the hull pre-test
    std::uint64_t tess_passes = 0;   // lanes that passed it
    std::uint64_t shaded_subpx = 0;  // depth-test passes, once per element
    std::uint64_t depth_tests = 0;
    std::uint64_t depth_tests_failed = 0;
    std::uint64_t max_elems_in_tile = 0;  // the largest reference count of a job
    double cam_invert_ns = 0;       // the jobs' sample-grid builds
    double elem_loop_ns = 0;        // the jobs' element loops, grid builds excluded
    double scratch_resolve_ns = 0;  // the jobs' own resolves
};

struct StatsPlane {
    NdArray map;
    bool enabled = false;
};

inline constexpr int kStatsPlaneCount = 21;
enum class StatsKind : std::uint8_t { none = 0, frame = 1, full = 2 };

// The full-statistics planes in record order: per sub-pixel [H*n, W*n]
// unless noted.
enum class StatsPlaneId : std::uint8_t {
    iters,
    xi,
    eta,
    conv,
    solver_status,
    pre_dom_conv,
    hit_iter_lim,
    jac_det,
    resid_mag,
    resid_x,
    resid_y,
    interp_w,
    norm_resid_mag,
    dom_violation,
    occupancy,  // per pixel [H, W]
    inv_z,
    normals,  // [3, H*n, W*n]
    earlyout,
    tile_timing,  // per tile [ceil(H/t) * ceil(W/t)], tile rows first
    tile_density,
    tile_occupancy,
};

struct FrameStats {
    FrameStatsHead head;
    StatsPlane planes[kStatsPlaneCount];
    StatsKind stats_kind = StatsKind::none;

    StatsPlane& plane(StatsPlaneId id) noexcept { return planes[static_cast<int>(id)]; }
    const StatsPlane& plane(StatsPlaneId id) const noexcept { return planes[static_cast<int>(id)]; }
};

struct ElementTotals {
    std::uint64_t elements = 0, visible = 0;
};

}  // namespace kavri
