// Steady-state frames of the frame-wide buffer mode (global_subpx_full) on
// the plate scene of the shared benchmark folder: the reference camera
// (2464 x 2056 pixels, 2 x 2 sub-pixels), the plate's three-node triangles
// shaded by a nodal field, geometry and raster stage of one frame per
// iteration on every CPU of the process, undistorted and through a
// Brown-Conrady lens. Each render benchmark reports sub-pixels per second
// next to the write-and-resolve floor of the same frame measured in the same
// run: every sample of the frame-wide buffer written once and box-resolved
// into the frame, on the same workers. BM_PairedBrownConradyOverPinhole
// takes the lens frame over the undistorted one in alternating pairs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/import_camera.h"
#include "bench_pairs.h"
#include "bench_plate.h"
#include "bench_rig.h"
#include "bench_timing.h"
#include "api/mesh_record.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/parallel.h"
#include "core/platform_thread.h"
#include "core/task_pool.h"
#include "geometry/frame_geometry.h"
#include "raster/raster_frame.h"
#include "raster/subpx_buffer.h"


namespace {

using namespace kavri;

// The scene: plate coordinates and connectivity, a smooth nodal field (the
// vertical displacement of a plate in tension, concentrated at the hole).
struct Plate {
    std::vector<double> coords, field;
    std::vector<std::uint64_t> conn;
    KavriMesh mesh;
    bool ok = false;
    explicit Plate(const std::string& name) {
        ok = kavri_bench::readPlate(name, &coords, &conn, nullptr);
        if (!ok) return;
        const std::size_t nodes = coords.size() / 3;
        field.resize(nodes);
        for (std::size_t i = 0; i < nodes; ++i) {
            const double x = coords[3 * i], y = coords[3 * i + 1];
            const double r2 = x * x + y * y;
            field[i] = 1e-3 * y * (1 + 1e-4 / (r2 + 1e-5));
        }
        std::memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = KAVRI_MESH_TRI3;
        mesh.coords = {coords.data(), nodes, 3};
        mesh.connectivity = {conn.data(), conn.size() / 3, 3};
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        mesh.nodal_fields = {field.data(), 1, nodes, 1};
        mesh.bits = -1;
    }
};

KavriCamera referenceCamera(bool lens) {
    KavriCamera c = kavri_bench::referenceCamera();
    if (lens) {
        c.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
        c.k1 = -0.12;
        c.k2 = 0.05;
        c.k3 = -0.01;
        c.p1 = 2e-4;
        c.p2 = -1e-4;
    }
    return c;
}

KavriRenderOptions rigOptions() {
    KavriRenderOptions o;
    std::memset(&o, 0, sizeof o);
    o.buffer_mode = KAVRI_BUFFER_GLOBAL_SUBPX_FULL;
    o.distort_edge_spacing = 1.0;  // element boxes through the lens: a sample per pixel of edge
    return o;
}

// Everything a frame needs, built once.
struct Rig : kavri_bench::ImportedFrame {
    std::vector<double> frame;
    NdArray storage;
    FrameWideCache cache;

    Rig(const Plate& p, bool lens, std::uint16_t threads)
        : ImportedFrame(p.mesh, referenceCamera(lens), rigOptions(), threads) {
        if (!error.empty()) return;
        frame.assign(std::size_t(cam.pixels_x) * cam.pixels_y, 0.0);
        (void)makeNdView(frame.data(), {1, cam.pixels_y, cam.pixels_x}, &storage);
    }
    ~Rig() {
        pool.shutdown();
        releaseFrameWideCache(cache);
    }

    // Phase times of the last frame, nanoseconds.
    double geometry_ns = 0, fill_ns = 0, tiles_ns = 0, resolve_ns = 0;

    // Geometry and raster stage of one frame.
    Err renderFrame(Arena& frame_arena) {
        FrameGeometryInputs in;
        in.camera = &cam;
        in.config = &cfg;
        in.meshes = &mesh;
        in.mesh_count = 1;
        in.frame_index = 0;
        FrameGeometry geo;
        FrameStats stats;
        FrameSummary summary;
        const WorkerPool wp{&pool, workers};
        KAVRI_TRY(prepareFrameGeometry(frame_arena, wp, in, geo, stats, summary));
        const FrameRasterInputs rin = rasterInputs(frame_arena, geo, storage, &cache);
        NdArray fb;
        const Err e = rasterFrame(wp, rin, &fb, stats, summary);
        geometry_ns += summary.geometry_ns;
        fill_ns += summary.buffer_planning_ns + summary.setup_frame_buff_ns;
        tiles_ns += summary.tile_raster_ns;
        resolve_ns += summary.global_resolve_ns;
        return e;
    }

    std::uint64_t subpixels() const {
        return std::uint64_t(cam.pixels_x) * cam.pixels_y * cam.sub_sample * cam.sub_sample;
    }

    // The floor: write every sample of the frame-wide buffer (halo
    // included) once and box-resolve it into the frame.
    double floorSeconds(int reps) {
        GlobalSubpxBuffer buf;
        const std::uint64_t n = cam.sub_sample, hn = std::uint64_t(cam.psf_kernel.halo_px) * n;
        const WorkerPool wp{&pool, workers};
        // The frames' own buffer memory, warm.
        if (acquireGlobalSubpxBuffer(wp, &cache, 0.0, 1, cam.pixels_x * n, std::uint32_t(cam.pixels_y * n), hn, hn,
                                     &buf) != Err::Ok)
            return 0;
        const double best = kavri_bench::bestSeconds(reps, [&](int r) {
            (void)fillGlobalSubpxBuffer(wp, buf, 0.5 + r);
            std::uint64_t parts = 0;
            (void)resolveGlobalSubpxBuffer(0.0, gpa(), &pool, buf, cam, storage, 0, cam.pixels_y, workers, &parts);
        });
        releaseSubpxBufferFrom(&cache, buf);
        return best;
    }
};

// The scene `scene` ("plate" or "plate_fine"), read once; null (the reason
// in the state) when its files cannot be read.
const Plate* plateScene(benchmark::State& state, const char* scene) {
    static Plate* plates[2] = {};
    const int which = std::strcmp(scene, "plate") == 0 ? 0 : 1;
    if (!plates[which]) plates[which] = new Plate(scene);
    if (plates[which]->ok) return plates[which];
    state.SkipWithError("scene files not found in " KAVRI_SHARED_BENCH_DIR);
    return nullptr;
}

// A rig with its frame arena, one frame rendered (the arena's blocks and the
// page mappings settle) and its phase times cleared.
struct SettledRig {
    Rig rig;
    Arena frame_arena{gpa(), std::size_t{1} << 22};
    bool ok = false;

    SettledRig(benchmark::State& state, const Plate& p, bool lens, std::uint16_t threads) : rig(p, lens, threads) {
        if (!rig.error.empty()) {
            state.SkipWithError(rig.error.c_str());
            return;
        }
        if (rig.renderFrame(frame_arena) != Err::Ok) {
            state.SkipWithError("render failed");
            return;
        }
        frame_arena.reset();
        rig.geometry_ns = rig.fill_ns = rig.tiles_ns = rig.resolve_ns = 0;
        ok = true;
    }
    // One frame; false (the reason in the state) when it fails.
    bool frame(benchmark::State& state) {
        const bool done = rig.renderFrame(frame_arena) == Err::Ok;
        if (!done) state.SkipWithError("render failed");
        frame_arena.reset();
        benchmark::DoNotOptimize(rig.frame.data());
        return done;
    }
};

void renderPlate(benchmark::State& state, const char* scene, bool lens) {
    const std::uint16_t threads = std::uint16_t(state.range(0));
    const Plate* p = plateScene(state, scene);
    if (!p) return;
    SettledRig s(state, *p, lens, threads);
    if (!s.ok) return;
    Rig& rig = s.rig;
    for (auto _ : state) (void)s.frame(state);
    const double floor_s = rig.floorSeconds(5);
    const double subpx = double(rig.subpixels());
    state.counters["subpx_per_s"] = benchmark::Counter(subpx, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["floor_subpx_per_s"] = floor_s > 0 ? subpx / floor_s : 0;
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["threads"] = threads;
    const double it = double(state.iterations()) * 1e6;
    state.counters["geometry_ms"] = rig.geometry_ns / it;
    state.counters["fill_ms"] = rig.fill_ns / it;
    state.counters["jobs_ms"] = rig.tiles_ns / it;
    state.counters["resolve_ms"] = rig.resolve_ns / it;
}

// The plate through the Brown-Conrady lens (the subject) over the plate
// undistorted (the reference), the frames of BM_PlateNodalFull and
// BM_PlateNodalFullBrownConrady in alternating pairs, the argument the
// thread count: counter brown_conrady_x_pinhole beside the pairs' counters
// (bench_pairs.h), and the floor of the lens rig's frame after the pairs.
void BM_PairedBrownConradyOverPinhole(benchmark::State& state) {
    const std::uint16_t threads = std::uint16_t(state.range(0));
    const Plate* p = plateScene(state, "plate");
    if (!p) return;
    SettledRig pinhole(state, *p, false, threads);
    if (!pinhole.ok) return;
    SettledRig lens(state, *p, true, threads);
    if (!lens.ok) return;
    const kavri_bench::PairTimes t =
        kavri_bench::timePairs(state, [&] { return pinhole.frame(state); }, [&] { return lens.frame(state); });
    if (!t.ok) return;
    const double floor_s = lens.rig.floorSeconds(5);
    kavri_bench::reportPairs(state, {"brown_conrady_x_pinhole", 1, 1, 1, double(lens.rig.subpixels())}, t, floor_s);
    state.counters["threads"] = threads;
}

void BM_PlateNodalFull(benchmark::State& state) { renderPlate(state, "plate", false); }
void BM_PlateNodalFullBrownConrady(benchmark::State& state) { renderPlate(state, "plate", true); }
void BM_PlateFineNodalFull(benchmark::State& state) { renderPlate(state, "plate_fine", false); }

void threadArgs(benchmark::internal::Benchmark* b) {
    const std::uint32_t cpus = affinityCpuCount();
    b->Arg(1);
    if (cpus > 1) b->Arg(std::int64_t(cpus));
}

BENCHMARK(BM_PlateNodalFull)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlateNodalFullBrownConrady)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlateFineNodalFull)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedBrownConradyOverPinhole)
    ->Apply(threadArgs)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavri_bench::kPairs);

}  // namespace

BENCHMARK_MAIN();
