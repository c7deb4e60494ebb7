// Report mode full_stats next to report mode none in the same run: the plate
// of ../shared/bench through the reference camera, one thread, no output
// directory, both buffer families, nodal-field and bilinear-textured
// shading (a 1024 x 1024 8-bit speckle mapped by x, y). Every statistics
// plane is switched on, and once all switches are off (the nine planes
// every full-statistics frame carries). Reports sub-pixels per second and, beside them, the
// time to write and box-resolve the same number of sub-pixels, and the
// page faults and kernel time of one render. The planes are recorded only
// for a frame that writes its statistics files; the `recorded` cases run
// the geometry and raster stages of such a frame without the files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_plate.h"
#include "bench_rig.h"
#include "geometry/frame_geometry.h"
#include "kavri.h"
#include "raster/raster_frame.h"

namespace {

constexpr std::uint64_t kTex = 1024;

struct Scene {
    std::vector<double> coords, uy, uvs;
    std::vector<std::uint64_t> conn;
    std::vector<std::uint8_t> speckle;
    bool ok = false;
    Scene() {
        ok = kavri_bench::readPlate("plate", &coords, &conn, &uy) && !coords.empty();
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (std::size_t i = 0; i + 2 < coords.size(); i += 3)
            for (int k = 0; k < 2; ++k) {
                lo[k] = coords[i + k] < lo[k] ? coords[i + k] : lo[k];
                hi[k] = coords[i + k] > hi[k] ? coords[i + k] : hi[k];
            }
        for (std::size_t i = 0; i + 2 < coords.size(); i += 3)
            for (int k = 0; k < 2; ++k) uvs.push_back((coords[i + k] - lo[k]) / (hi[k] - lo[k]));
        std::mt19937 rng(11);
        speckle.resize(kTex * kTex);
        for (auto& t : speckle) t = static_cast<std::uint8_t>(rng() & 0xff);
    }
    KavriMesh mesh(bool textured) const {
        KavriMesh m;
        std::memset(&m, 0, sizeof m);
        m.mesh_type = KAVRI_MESH_TRI3;
        m.coords = {coords.data(), coords.size() / 3, 3};
        m.connectivity = {conn.data(), conn.size() / 3, 3};
        m.bits = -1;
        if (textured) {
            m.shader_tag = KAVRI_SHADER_TEXTURE_MONO;
            m.uvs = {uvs.data(), uvs.size() / 2, 2};
            m.texture_storage = KAVRI_TEX_UINT8;
            m.texture_u8 = {speckle.data(), 1, kTex, kTex};
            m.tex_sample = KAVRI_TEX_BILINEAR;
        } else {
            m.shader_tag = KAVRI_SHADER_NODAL_FIELD;
            m.nodal_fields = {uy.data(), 1, uy.size(), 1};
        }
        m.normal_type = KAVRI_NORMAL_NODAL;
        return m;
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

// One thread, the image to memory; with `switches` every statistics plane.
KavriRenderOptions options(std::uint32_t report, std::uint32_t buffer, bool switches) {
    KavriRenderOptions o;
    std::memset(&o, 0, sizeof o);
    o.save_strategy = KAVRI_SAVE_MEMORY;
    o.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
    o.report_mode = report;
    o.buffer_mode = buffer;
    if (switches) {
        o.diag_iters = o.diag_xi = o.diag_eta = o.diag_conv = o.diag_jac_det = o.diag_normals = 1;
        o.diag_tile_timing = o.diag_tile_density = o.diag_tile_occupancy = 1;
    }
    return o;
}

void countUsage(benchmark::State& state, const kavri_bench::ProcessUsage& u0) {
    const kavri_bench::ProcessUsage u1 = kavri_bench::processUsage();
    state.counters["faults_per_call"] =
        benchmark::Counter(double(u1.faults - u0.faults), benchmark::Counter::kAvgIterations);
    state.counters["sys_ms_per_call"] = benchmark::Counter(1e3 * (u1.sys_s - u0.sys_s), benchmark::Counter::kAvgIterations);
}

void render(benchmark::State& state, std::uint32_t report, std::uint32_t buffer, bool textured, bool switches = true) {
    const Scene& sc = scene();
    if (!sc.ok) {
        state.SkipWithError("plate scene not found");
        return;
    }
    const KavriMesh mesh = sc.mesh(textured);
    const KavriCamera cam = kavri_bench::referenceCamera();
    const KavriRenderOptions o = options(report, buffer, switches);
    std::vector<double> image(std::size_t(cam.pixels_x) * cam.pixels_y);
    const KavriOutputBuffer out{image.data(), {1, 1, 1, cam.pixels_y, cam.pixels_x}};
    const kavri_bench::ProcessUsage u0 = kavri_bench::processUsage();
    for (auto _ : state) {
        if (kavriRaster(&mesh, 1, &cam, 1, &o, nullptr, &out) != 0) {
            state.SkipWithError("render failed");
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    countUsage(state, u0);
    const std::uint64_t n = cam.sub_sample;
    const double subpx = double(n * n) * cam.pixels_x * cam.pixels_y;
    state.counters["subpx_per_s"] = benchmark::Counter(subpx * double(state.iterations()), benchmark::Counter::kIsRate);

    // The floor: write the same sub-pixels and box-resolve them.
    std::vector<double> sub(static_cast<std::size_t>(subpx));
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < sub.size(); ++i) sub[i] = static_cast<double>(i & 255);
    const std::size_t w = n * cam.pixels_x;
    for (std::uint32_t y = 0; y < cam.pixels_y; ++y)
        for (std::uint32_t x = 0; x < cam.pixels_x; ++x) {
            const double* r0 = sub.data() + (n * y) * w + n * x;
            image[std::size_t(y) * cam.pixels_x + x] = ((r0[0] + r0[1]) + (r0[w] + r0[w + 1])) * 0.25;
        }
    benchmark::DoNotOptimize(image.data());
    const double floor_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["write_resolve_subpx_per_s"] = subpx / floor_s;
}

// Geometry and raster stage of one frame that records its planes, as a
// render call that writes the statistics files makes them (the files left
// out): planes made, written and given back, one thread, nodal-field
// shading, every switch on; mode none beside it.
void recorded(benchmark::State& state, std::uint32_t report, std::uint32_t buffer) {
    using namespace kavri;
    const Scene& sc = scene();
    if (!sc.ok) {
        state.SkipWithError("plate scene not found");
        return;
    }
    kavri_bench::ImportedFrame f(sc.mesh(false), kavri_bench::referenceCamera(), options(report, buffer, true), 1);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::vector<double> image(std::size_t(f.cam.pixels_x) * f.cam.pixels_y);
    NdArray storage;
    (void)makeNdView(image.data(), {1, f.cam.pixels_y, f.cam.pixels_x}, &storage);
    const kavri_bench::ProcessUsage u0 = kavri_bench::processUsage();
    for (auto _ : state) {
        Arena frame_arena(gpa());
        FrameGeometryInputs in;
        in.camera = &f.cam;
        in.config = &f.cfg;
        in.meshes = &f.mesh;
        in.mesh_count = 1;
        FrameGeometry geo;
        FrameStats stats;
        FrameSummary summary;
        const WorkerPool wp{&f.pool, 1};
        Err e = prepareFrameGeometry(frame_arena, wp, in, geo, stats, summary);
        NdArray fb;
        if (e == Err::Ok) e = rasterFrame(wp, f.rasterInputs(frame_arena, geo, storage), &fb, stats, summary);
        freeFrameStatsBuffers(f.cfg.report_mode, stats);
        if (e != Err::Ok) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    countUsage(state, u0);
}

constexpr std::uint32_t kNone = KAVRI_REPORT_NONE, kFull = KAVRI_REPORT_FULL_STATS;
constexpr std::uint32_t kTile = KAVRI_BUFFER_TILE_LOCAL, kWide = KAVRI_BUFFER_GLOBAL_SUBPX_FULL;

BENCHMARK_CAPTURE(render, TileLocal/Nodal/None, kNone, kTile, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, TileLocal/Nodal/Full, kFull, kTile, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, FrameWide/Nodal/None, kNone, kWide, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, FrameWide/Nodal/Full, kFull, kWide, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, FrameWide/Nodal/FullSwitchesOff, kFull, kWide, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(render, TileLocal/Bilinear/None, kNone, kTile, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, TileLocal/Bilinear/Full, kFull, kTile, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, FrameWide/Bilinear/None, kNone, kWide, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render, FrameWide/Bilinear/Full, kFull, kWide, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(recorded, TileLocal/None, kNone, kTile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(recorded, TileLocal/Full, kFull, kTile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(recorded, FrameWide/None, kNone, kWide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(recorded, FrameWide/Full, kFull, kWide)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
