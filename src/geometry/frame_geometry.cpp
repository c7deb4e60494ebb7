/*
 * Prepares one frame for rasterising and estimates the arena bytes that this takes.
 * prepareFrameGeometry fixes the tile edge, sets up the statistics record, sends the meshes one
 * after another through prepareMeshGeometry, and hands the collected element boxes to one of two
 * planners for the raster plan. The arrays it allocates itself come from the frame arena, while
 * statistics planes have their own allocators and must be given back through
 * freeFrameStatsBuffers. One table, kPlanes, drives both the creation and the release of those
 * planes. The estimate uses the same tile edge and worker count functions as the preparation, so a
 * change to either reaches both.
 */
#include "geometry/frame_geometry.h"

#include <bit>
#include <cmath>

#include "core/batch.h"
#include "geometry/field_scale.h"
#include "geometry/mesh_geometry.h"
#include "geometry/tile_plan.h"

namespace kavri {

namespace {

// How createPlanes sizes a plane: per sub-pixel, per pixel, three sub-pixel layers, or a flat
// array with one value per tile.
enum class PlaneShape : std::uint8_t { subpx, pixel, normals, tile };

// One row of kPlanes. A row's index is also the index into FrameStats::planes, so rows may not be
// reordered on their own.
struct PlaneLayout {
    bool RenderConfig::* option;  // nullptr: always created
    PlaneShape shape;
    double initial;
};

// Defined ahead of kPlanes, which copies it: namespace-scope objects of one source file that need
// run-time initialisation get it in order of definition.
const double kNaN = std::nan("");

// The full-statistics planes in record order.
const PlaneLayout kPlanes[kStatsPlaneCount] = {
    {&RenderConfig::diag_iters, PlaneShape::subpx, 0},      {&RenderConfig::diag_xi, PlaneShape::subpx, kNaN},
    {&RenderConfig::diag_eta, PlaneShape::subpx, kNaN},     {&RenderConfig::diag_conv, PlaneShape::subpx, 0},
    {nullptr, PlaneShape::subpx, 5.0},                      {nullptr, PlaneShape::subpx, 0},
    {nullptr, PlaneShape::subpx, 0},                        {&RenderConfig::diag_jac_det, PlaneShape::subpx, kNaN},
    {nullptr, PlaneShape::subpx, kNaN},                     {nullptr, PlaneShape::subpx, kNaN},
    {nullptr, PlaneShape::subpx, kNaN},                     {nullptr, PlaneShape::subpx, kNaN},
    {nullptr, PlaneShape::subpx, kNaN},                     {nullptr, PlaneShape::subpx, kNaN},
    {&RenderConfig::diag_occupancy, PlaneShape::pixel, 0},  {&RenderConfig::diag_inv_z, PlaneShape::subpx, 0},
    {&RenderConfig::diag_normals, PlaneShape::normals, 0},  {&RenderConfig::diag_earlyout, PlaneShape::subpx, 0},
    {&RenderConfig::diag_tile_timing, PlaneShape::tile, 0}, {&RenderConfig::diag_tile_density, PlaneShape::tile, 0},
    {&RenderConfig::diag_tile_occupancy, PlaneShape::tile, 0},
};

// Rounds up, so a partial tile at the edge counts: 1000 pixels in tiles of 64 give 1063 / 64 = 16.
// b must not be zero unless a is.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) noexcept { return a == 0 ? 0 : (a + b - 1) / b; }

// Blocks that start as zero bytes and are never reused ones.
class ZeroedBlocks final : public Allocator {
public:
    void* allocate(std::size_t bytes, std::size_t) noexcept override { return allocateZeroedBlock(bytes); }
    void release(void* p, std::size_t bytes, std::size_t) noexcept override { releaseZeroedBlock(p, bytes); }
};

// A single stateless object serves creation and release; being a function-local static, it is
// constructed on first use, once even with several threads.
ZeroedBlocks& zeroedBlocks() noexcept {
    static ZeroedBlocks z;
    return z;
}

// Planes starting at +0.0 are zeroed blocks and take no fill: a frame writes
// about half of each plane, and the rest stays on the kernel's zero pages
// until a writer reads it. The others are filled blocks of gpa(), which a
// render call hands from frame to frame.
bool startsZero(const PlaneLayout& layout) noexcept { return std::bit_cast<std::uint64_t>(layout.initial) == 0; }

// Creation and release both choose the allocator here from the same table row, so a block returns
// to where it came from even after a row's initial value is changed.
Allocator& planeAllocator(const PlaneLayout& layout) noexcept {
    return startsZero(layout) ? static_cast<Allocator&>(zeroedBlocks()) : gpa();
}

// Stops at the first failure. Planes made up to then are already recorded in stats, where
// freeFrameStatsBuffers finds them.
Err createPlanes(const RenderConfig& cfg, const RenderCamera& cam, std::uint16_t tile_edge, FrameStats& stats) noexcept {
    const std::uint64_t n = cam.sub_sample, H = cam.pixels_y, W = cam.pixels_x;
    for (int i = 0; i < kStatsPlaneCount; ++i) {
        const PlaneLayout& layout = kPlanes[i];
        if (layout.option && !(cfg.*layout.option)) continue;
        Allocator& a = planeAllocator(layout);
        NdArray map;
        switch (layout.shape) {
            case PlaneShape::subpx: KAVRI_TRY(createNdArray(a, {H * n, W * n}, &map)); break;
            case PlaneShape::pixel: KAVRI_TRY(createNdArray(a, {H, W}, &map)); break;
            case PlaneShape::normals: KAVRI_TRY(createNdArray(a, {3, H * n, W * n}, &map)); break;
            case PlaneShape::tile:
                // ceilDiv would divide by this edge, and frameTileEdge can return zero.
                if (tile_edge == 0) return Err::DivisionByZero;
                KAVRI_TRY(createNdArray(a, {ceilDiv(W, tile_edge) * ceilDiv(H, tile_edge)}, &map));
                break;
        }
        if (!startsZero(layout)) fillDoubles(map.data, map.count, layout.initial);
        // Recorded only once the block exists and is filled, so enabled also means that the record
        // owns a block to release.
        stats.planes[i].map = map;
        stats.planes[i].enabled = true;
    }
    return Err::Ok;
}

}  // namespace

std::uint16_t frameTileEdge(const RenderConfig& cfg, const RenderCamera& cam) noexcept {
    // The division truncates: a global edge of 64 sub-pixels at sub_sample 3 gives 21 pixels, and
    // an edge smaller than sub_sample gives 0, which prepareFrameGeometry turns into an error.
    // sub_sample must not be zero here.
    if (cfg.buffer_mode != BufferMode::tile_local)
        return static_cast<std::uint16_t>(cfg.globalSubpxTileEdge() / cam.sub_sample);
    // Taken as it is, without the minimum, the maximum or the area limit below.
    if (cfg.tile_size_override.present) return cfg.tile_size_override.value;
    const std::uint64_t lo = cfg.tile_size_min > 1 ? cfg.tile_size_min : 1;
    const std::uint64_t n = cam.sub_sample > 1 ? cam.sub_sample : 1;
    const std::uint64_t h = cam.psf_kernel.halo_px;
    std::uint64_t side = cam.pixels_x < cam.pixels_y ? cam.pixels_x : cam.pixels_y;
    if (side < 1) side = 1;
    std::uint64_t t = side;
    if (t > 65535) t = 65535;
    const std::uint64_t hi = cfg.tile_size_max > 1 ? cfg.tile_size_max : 1;
    if (t > hi) t = hi;
    if (t > lo) {
        // Halves the edge until the tile with its halo on both sides, squared in sub-pixels, is
        // below the limit. With h = 2, n = 2 and lo = 8, t = 64 gives 136 * 136 = 18496, then t =
        // 32 gives 72 * 72 = 5184 and the loop ends at 32.
        while (((t + 2 * h) * n) * ((t + 2 * h) * n) >= 5448) {
            const std::uint64_t half = t / 2;
            t = half > lo ? half : lo;
            // Ends at lo even if the area is still too large; with a wide halo t would otherwise
            // stay at lo and the loop would never finish.
            if (half <= lo) break;
        }
    }
    return static_cast<std::uint16_t>(t);
}

std::uint64_t geometryWorkers(std::uint64_t workers, const RenderMesh* meshes, std::uint64_t mesh_count) noexcept {
    std::uint64_t elements = 0;
    for (std::uint64_t m = 0; m < mesh_count; ++m) elements += meshes[m].view.elementCount();
    // Rounds up by the remainder: 5000 elements at 2048 each make 2 and a rest, so 3 workers, even
    // if the group has 8.
    const std::uint64_t most = elements / kGeometryElementsPerWorker + (elements % kGeometryElementsPerWorker != 0);
    // Never returns zero, also for a frame without elements or a group without workers.
    if (workers == 0 || most <= 1) return 1;
    return most < workers ? most : workers;
}

FrameGeometryBytes frameGeometryBytes(const RenderConfig& cfg, const RenderCamera& cam, const RenderMesh* meshes,
                                      std::uint64_t mesh_count, std::uint64_t workers) noexcept {
    // Per element: its index, boxes, node values, shading records and its
    // tile references, 168 bytes for an element of three nodes with one
    // nodal field (and 16 more for each further node), less the 72 bytes of
    // node values that three-node triangles read from their node rows, and
    // the 24 of a field row where the node rows carry their one field; per
    // node: its projected and shaded values. The likely figure is what a
    // frame of the plate takes, to within a page.
    constexpr std::uint64_t kPerElement = 120, kPerElementNode = 16, kPerNode = 48, kTri3NodeValues = 72,
                            kTri3FieldRow = 24;
    constexpr std::uint64_t kBase = std::uint64_t{64} << 10;
    // Summed in 128 bits so that large counts cannot wrap before the cap below.
    unsigned __int128 total = kBase;
    std::uint64_t elements = 0;
    for (std::uint64_t m = 0; m < mesh_count; ++m) {
        const MeshView& v = meshes[m].view;
        elements += v.elementCount();
        const bool tri3 = v.mesh_type == MeshType::tri3 || v.mesh_type == MeshType::tri3_opt;
        const bool one_field = v.shader_kind == ShaderKind::nodal_fields && v.nodal_fields.ndim == 3 &&
                               v.nodal_fields.shape[2] == 1;
        // A three-node triangle with one field comes to 120 + 48 - 72 - 24 = 72 bytes, with more
        // fields to 96. The unsigned subtraction cannot wrap, since kPerElement alone exceeds the
        // largest deduction of 96.
        const std::uint64_t per_element = kPerElement + kPerElementNode * v.connectivity.cols -
                                          (tri3 ? kTri3NodeValues + (one_field ? kTri3FieldRow : 0) : 0);
        total += static_cast<unsigned __int128>(v.elementCount()) * per_element +
                 static_cast<unsigned __int128>(v.nodeCount()) * kPerNode;
    }
    const std::uint64_t T = frameTileEdge(cfg, cam);
    // A zero edge counts as no tiles here, because the estimate has no way to report an error.
    const std::uint64_t tiles = T == 0 ? 0 : ceilDiv(cam.pixels_x, T) * ceilDiv(cam.pixels_y, T);
    // The binning's counters (one per tile and block) and jobs.
    const std::uint64_t per_tile =
        4 * binningBlocks(elements, geometryWorkers(workers, meshes, mesh_count)).n + 16 + sizeof(RasterJob);
    total += static_cast<unsigned __int128>(tiles) * per_tile;
    // Capping before the narrowing also leaves room for the extra half in the bound.
    constexpr std::uint64_t kMost = std::uint64_t{1} << 47;
    const std::uint64_t likely = total > kMost ? kMost : static_cast<std::uint64_t>(total);
    return {likely, likely + likely / 2};
}

// Pass the mode the frame was prepared with: under another mode the record is still marked empty,
// but its planes are not given back.
void freeFrameStatsBuffers(ReportMode mode, FrameStats& stats) noexcept {
    if (mode == ReportMode::full_stats && stats.stats_kind == StatsKind::full) {
        for (int i = 0; i < kStatsPlaneCount; ++i) {
            StatsPlane& p = stats.planes[i];
            if (p.enabled) freeNdArrayData(planeAllocator(kPlanes[i]), p.map);
            p.enabled = false;
        }
    }
    stats.stats_kind = StatsKind::none;
}

// After an error the caller still has to release the planes already made. The arrays in out belong
// to frame_arena and last no longer than its memory.
Err prepareFrameGeometry(Allocator& frame_arena, WorkerPool pool, const FrameGeometryInputs& in, FrameGeometry& out,
                         FrameStats& stats, FrameSummary& summary) noexcept {
    const std::int64_t t0 = monoNowNs();
    const RenderConfig& cfg = *in.config;
    const RenderCamera& cam = *in.camera;
    out = FrameGeometry{};
    out.tile_edge = frameTileEdge(cfg, cam);
    // Overwrites the record without releasing anything, so planes of an earlier frame must be
    // given back before this call.
    stats = FrameStats{};
    switch (cfg.report_mode) {
        case ReportMode::none: break;
        case ReportMode::frame_stats: stats.stats_kind = StatsKind::frame; break;
        case ReportMode::full_stats:
            // Marked first, so that planes made before a failure are released.
            stats.stats_kind = StatsKind::full;
            if (in.stats_planes) KAVRI_TRY(createPlanes(cfg, cam, out.tile_edge, stats));
            break;
    }
    const std::uint64_t M = in.mesh_count;
    // These arrays run parallel to in.meshes: slot m of each belongs to mesh m.
    KAVRI_TRY(allocZeroed(frame_arena, M, &out.mesh_preps));
    KAVRI_TRY(allocZeroed(frame_arena, M, &out.mesh_prep_extras));
    KAVRI_TRY(allocZeroed(frame_arena, M, &out.element_boxes));
    KAVRI_TRY(allocZeroed(frame_arena, M, &out.element_fboxes));
    KAVRI_TRY(allocZeroed(frame_arena, M, &out.visible_counts));
    out.mesh_count = M;
    summary.prep_frame_ns = static_cast<double>(monoNowNs() - t0);
    // pool is a copy, so the caller's count stays as it was; the reduced count holds for the
    // meshes and for the planning below.
    pool.worker_count = geometryWorkers(pool.worker_count, in.meshes, in.mesh_count);
    GeometryTimers timers;
    for (std::uint64_t m = 0; m < M; ++m) {
        const RenderMesh& rm = in.meshes[m];
        MeshGeometryArgs args;
        args.camera = &cam;
        args.hull_mode = cfg.hull_mode;
        args.distort_edge_spacing = cfg.distort_edge_spacing;
        args.mesh = &rm;
        args.frame_index = in.frame_index;
        if (rm.view.shader_kind == ShaderKind::nodal_fields) {
            // An all-frames mesh takes its ready-made record if there is one for its index;
            // otherwise it goes on to the branches below like a single-frame mesh.
            if (rm.view.scale_over == ScaleOver::all_frames && m < in.field_scale_count)
                args.field_scale = in.field_scales[m];
            else if (fieldScaleScansValues(rm.view))
                args.scan_field_scale = true;
            else
                args.field_scale = computeFieldScale(rm.view, FieldScaleScope{false, in.frame_index}, pool);
        }
        MeshGeometry g;
        KAVRI_TRY(prepareMeshGeometry(frame_arena, pool, args, timers, &g));
        out.mesh_preps[m] = g.prep;
        out.mesh_prep_extras[m] = g.extra;
        out.element_boxes[m] = g.element_boxes;
        out.element_fboxes[m] = g.element_fboxes;
        out.visible_counts[m] = g.visible_count;
        out.element_totals.elements += g.element_count;
        out.element_totals.visible += g.visible_count;
        out.total_nodes += rm.view.nodeCount();
    }
    summary.coord_ops_ns = static_cast<double>(timers.coord_ops);
    summary.cull_ops_ns = static_cast<double>(timers.cull_ops);
    summary.prep_hulls_shaders_ns = static_cast<double>(timers.prep_hulls_shaders);
    summary.remap_inds_ns = static_cast<double>(timers.remap_inds);
    // Counted from t0, so it includes the time already reported as prep_frame_ns.
    summary.geometry_ns = static_cast<double>(monoNowNs() - t0);
    // Ends the frame before either planner receives a zero edge; the geometry timings are already
    // stored by then.
    if (out.tile_edge == 0) return Err::DivisionByZero;
    const std::int64_t t1 = monoNowNs();
    const FrameBoxes boxes{out.visible_counts, out.element_boxes, out.element_fboxes, M};
    // Pixel coordinates of the plan are 16-bit.
    if (cam.pixels_x > 65535 || cam.pixels_y > 65535) return Err::InvalidCameraPixels;
    // The check above guarantees that these casts drop no bits.
    const auto W = static_cast<std::uint16_t>(cam.pixels_x), H = static_cast<std::uint16_t>(cam.pixels_y);
    const std::uint16_t halo = cam.psf_kernel.halo_px;
    if (cfg.buffer_mode == BufferMode::tile_local) {
        KAVRI_TRY(binElementsToTiles(frame_arena, pool, out.tile_edge, W, H, halo, boxes, &out.raster_plan,
                                     in.arena_backing));
    } else if (H > 0) {
        KAVRI_TRY(buildTileJobs(frame_arena, out.tile_edge, cam.sub_sample, W, 0, H, halo, boxes, &out.raster_plan, pool,
                                in.arena_backing));
    }
    // Also set when the global path skipped its planner for a height of zero; the plan is then
    // still the default one from the reset of out.
    out.has_raster_plan = true;
    summary.elem_tile_overlap_ns = static_cast<double>(monoNowNs() - t1);
    return Err::Ok;
}

}  // namespace kavri
