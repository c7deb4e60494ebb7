// Geometry of one frame of the plate scenes (tri3 plate with a hole, 37.5 k
// and 234 k elements) through the reference camera (2464 x 2056 pixels,
// 2 x 2 sub-pixels: 20.3 M sub-pixel samples), without and with a
// Brown-Conrady lens, at one worker and at every CPU, in the tile-local
// mode (binning) and the frame-wide mode (tile jobs of the whole frame).
// Next to it, in the same run, the floor of that frame: writing its 20.3 M
// sub-pixel samples and resolving them 2 x 2 into pixels on the same
// workers. Counters: geometry and plan time, the floor, their ratios, and
// sub-pixels per second of geometry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_plate.h"
#include "bench_timing.h"
#include "camera/render_camera.h"
#include "core/parallel.h"
#include "core/platform_thread.h"
#include "core/task_pool.h"
#include "geometry/frame_geometry.h"

namespace {

using namespace kavri;

struct Scene {
    std::vector<double> coords, uy;
    std::vector<std::uint64_t> conn;
    RenderMesh mesh;
    bool ok = false;
};

Scene* loadScene(const char* name) {
    auto* s = new Scene;
    if (!kavri_bench::readPlate(name, &s->coords, &s->conn, &s->uy)) return s;
    const std::uint64_t n = s->coords.size() / 3, e = s->conn.size() / 3;
    MeshView& v = s->mesh.view;
    v.mesh_type = MeshType::tri3;
    v.coords = {s->coords.data(), s->coords.size(), n, 3};
    v.connectivity = {s->conn.data(), s->conn.size(), e, 3};
    v.shader_kind = ShaderKind::nodal_fields;
    v.mapping.scale_strategy = ScaleStrategy::min_max;
    s->ok = makeNdView<const double>(s->uy.data(), {1, n, 1}, &v.nodal_fields) == Err::Ok;
    return s;
}

Scene* plate() {
    static Scene* s = loadScene("plate");
    return s;
}
Scene* plateFine() {
    static Scene* s = loadScene("plate_fine");
    return s;
}

RenderCamera* referenceCamera(bool lens) {
    static RenderCamera* cams[2] = {nullptr, nullptr};
    RenderCamera*& c = cams[lens ? 1 : 0];
    if (c) return c;
    CameraRecord r;
    r.pixels_x = 2464;
    r.pixels_y = 2056;
    r.pixel_size_x_m = r.pixel_size_y_m = 3.45e-6;
    r.focal_length_m = 0.05;
    r.pos_z_m = 0.64;
    r.sub_sample = 2;
    if (lens) {
        r.distortion.model = DistortionModel::brown_conrady;
        r.distortion.bc = BrownConrady{-0.12, 0.05, 0, 0.0004, -0.0003};
    }
    c = new RenderCamera;
    if (buildRenderCamera(r, c) != Err::Ok) {
        delete c;
        c = nullptr;
    }
    return c;
}

// Writes every sub-pixel sample of the frame once and resolves the frame
// 2 x 2 into pixels, rows split over the workers: the least a renderer of
// this frame does.
double floorNs(WorkerPool pool, std::uint32_t W, std::uint32_t H, std::vector<double>& subpx,
               std::vector<double>& pixels) {
    const std::uint64_t SW = 2ull * W;
    return 1e9 * kavri_bench::bestSeconds(3, [&](int) {
        (void)parallelForStatic(pool, H, [&](std::uint64_t, std::uint64_t a, std::uint64_t b) {
            for (std::uint64_t y = a; y < b; ++y) {
                double* r0 = subpx.data() + (2 * y) * SW;
                double* r1 = r0 + SW;
                for (std::uint64_t x = 0; x < SW; ++x) {
                    r0[x] = static_cast<double>(x) * 0.5;
                    r1[x] = static_cast<double>(y) * 0.25;
                }
                double* out = pixels.data() + y * W;
                for (std::uint64_t x = 0; x < W; ++x)
                    out[x] = ((r0[2 * x] + r0[2 * x + 1]) + (r1[2 * x] + r1[2 * x + 1])) * 0.25;
            }
        });
    });
}

void geometryFrame(benchmark::State& state, Scene* (*scene)(), bool lens, BufferMode mode) {
    Scene* s = scene();
    RenderCamera* cam = referenceCamera(lens);
    if (!s->ok || !cam) {
        state.SkipWithError("scene or camera");
        return;
    }
    const bool all = state.range(0) != 0;
    const std::uint32_t cpus = affinityCpuCount();
    const std::uint16_t workers = all ? static_cast<std::uint16_t>(cpus) : 1;
    TaskPool pool;
    if (pool.start(static_cast<std::uint16_t>(workers - 1)) != Err::Ok) {
        state.SkipWithError("pool");
        return;
    }
    const WorkerPool wp{&pool, workers};
    RenderConfig cfg;
    cfg.buffer_mode = mode;
    cfg.distort_edge_spacing = 1.0;
    FrameGeometryInputs in;
    in.camera = cam;
    in.config = &cfg;
    in.meshes = &s->mesh;
    in.mesh_count = 1;
    double geometry_ns = 0, plan_ns = 0, coord_ns = 0, cull_ns = 0, shade_ns = 0;
    std::uint64_t visible = 0, refs = 0;
    // As in a render group: each frame's arena draws on the group's batch
    // arena, which keeps its blocks from frame to frame.
    Arena batch;
    {
        // One frame first, so that the timed frames find the batch arena's
        // pages in place as every frame after a group's first does.
        Arena arena(static_cast<Allocator&>(batch));
        FrameGeometry geo;
        FrameStats stats;
        FrameSummary summary;
        (void)prepareFrameGeometry(arena, wp, in, geo, stats, summary);
    }
    for (auto _ : state) {
        batch.reset();
        Arena arena(static_cast<Allocator&>(batch));
        FrameGeometry geo;
        FrameStats stats;
        FrameSummary summary;
        if (prepareFrameGeometry(arena, wp, in, geo, stats, summary) != Err::Ok) state.SkipWithError("geometry");
        geometry_ns += summary.geometry_ns + summary.elem_tile_overlap_ns;
        plan_ns += summary.elem_tile_overlap_ns;
        coord_ns += summary.coord_ops_ns;
        cull_ns += summary.cull_ops_ns;
        shade_ns += summary.prep_hulls_shaders_ns;
        visible = geo.element_totals.visible;
        refs = geo.raster_plan.ref_count;
        benchmark::DoNotOptimize(geo.raster_plan.refs);
    }
    const double iters = static_cast<double>(state.iterations());
    const std::uint32_t W = cam->pixels_x, H = cam->pixels_y;
    static std::vector<double> subpx(4ull * W * H), pixels(static_cast<std::uint64_t>(W) * H);
    const double floor = floorNs(wp, W, H, subpx, pixels);
    const double g = geometry_ns / iters, p = plan_ns / iters;
    state.counters["workers"] = workers;
    state.counters["geometry_ms"] = g * 1e-6;
    state.counters["plan_ms"] = p * 1e-6;
    state.counters["floor_ms"] = floor * 1e-6;
    state.counters["coord_ms"] = coord_ns / iters * 1e-6;
    state.counters["cull_ms"] = cull_ns / iters * 1e-6;
    state.counters["shader_ms"] = shade_ns / iters * 1e-6;
    state.counters["geometry_over_floor"] = g / floor;
    state.counters["plan_over_floor"] = p / floor;
    state.counters["floor_subpx_per_s"] = 4.0 * W * H / (floor * 1e-9);
    state.counters["geometry_subpx_per_s"] = 4.0 * W * H / (g * 1e-9);
    state.counters["visible"] = static_cast<double>(visible);
    state.counters["refs"] = static_cast<double>(refs);
}

void BM_PlateTileLocal(benchmark::State& s) { geometryFrame(s, plate, false, BufferMode::tile_local); }
void BM_PlateFrameWide(benchmark::State& s) { geometryFrame(s, plate, false, BufferMode::global_subpx_full); }
void BM_PlateLensTileLocal(benchmark::State& s) { geometryFrame(s, plate, true, BufferMode::tile_local); }
void BM_PlateLensFrameWide(benchmark::State& s) { geometryFrame(s, plate, true, BufferMode::global_subpx_full); }
void BM_PlateFineTileLocal(benchmark::State& s) { geometryFrame(s, plateFine, false, BufferMode::tile_local); }
void BM_PlateFineFrameWide(benchmark::State& s) { geometryFrame(s, plateFine, false, BufferMode::global_subpx_full); }
void BM_PlateFineLensTileLocal(benchmark::State& s) { geometryFrame(s, plateFine, true, BufferMode::tile_local); }

// Argument 0: one worker; 1: every CPU of the process.
#define KAVRI_GEOMETRY_BENCH(fn) BENCHMARK(fn)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)
KAVRI_GEOMETRY_BENCH(BM_PlateTileLocal);
KAVRI_GEOMETRY_BENCH(BM_PlateFrameWide);
KAVRI_GEOMETRY_BENCH(BM_PlateLensTileLocal);
KAVRI_GEOMETRY_BENCH(BM_PlateLensFrameWide);
KAVRI_GEOMETRY_BENCH(BM_PlateFineTileLocal);
KAVRI_GEOMETRY_BENCH(BM_PlateFineFrameWide);
KAVRI_GEOMETRY_BENCH(BM_PlateFineLensTileLocal);

}  // namespace

BENCHMARK_MAIN();
