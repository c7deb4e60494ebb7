// The default render path: the plate with a hole (plate_*: 37,502 and
// plate_fine_*: 234,275 three-node triangles, nodal field uy) through the
// reference camera (2464 x 2056 pixels, 2 x 2 sub-pixels), every option at
// its default (tile_local, report mode none), eight deformed frames per call
// rendered into the caller's buffer, on one thread and on every CPU.
//
// BM_TileLocalStage* run the same frames through the stages alone, with the
// frame arena kept from frame to frame: geometry and raster stage of one
// frame per iteration (the steady state of a render group), and the raster
// stage's tile-local pass on its own (raster_ms, raster_x_floor).
//
// BM_FrameStatsPlate makes the same call in report mode frame_stats next to
// report mode none, tile_local and global_subpx_full, on every CPU, the
// reports going to /dev/null (stats_x_none: frame_stats time over none time).
//
// Each benchmark also measures, in the same run and with the same threads,
// the floor of the tile-local path: clearing a tile's scratch, writing every
// sub-pixel sample once and resolving it into the frame buffer, tile by tile
// over the same frame, best pass of several rounds taken before and after
// the timed loop. Counters: subpx_per_s (render), floor_subpx_per_s,
// x_floor (render time over floor time).
//
// BM_PairedPlateFineOverPlate makes the eight-frame calls of plate_fine and
// plate in alternating pairs, on one thread and on every CPU (fine_x_plate:
// plate_fine's median time over plate's).
//
// BM_PlatePsf, without a floor, renders one frame of the plate through a
// gaussian point-spread function on one thread, in both buffer modes, for
// the instruction counts of the point-spread resolves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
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
#include "raster/raster_body.h"
#include "raster/raster_frame.h"
#include "kavri.h"
#include "raster/tile_resolve.h"
#include "raster/tile_window.h"

namespace {

using namespace kavri;

constexpr std::uint32_t kW = kavri_bench::kRefPixelsX, kH = kavri_bench::kRefPixelsY, kN = kavri_bench::kRefSubSample;
constexpr std::uint64_t kFrames = 8;
constexpr std::uint64_t kFloorTile = 32;  // pixels: the default tile edge at 2 x 2 sub-pixels without a PSF

struct Scene {
    std::vector<double> coords, uy, disp;
    std::vector<std::uint64_t> conn;
    bool ok = false;
};

const Scene& scene(const std::string& name) {
    static Scene plate, fine;
    Scene& s = name == "plate" ? plate : fine;
    if (s.ok) return s;
    if (!kavri_bench::readPlate(name, &s.coords, &s.conn, &s.uy)) return s;
    const std::size_t nodes = s.coords.size() / 3;
    // Frame f displaced by f/8 of the field along y: every frame differs.
    s.disp.assign(kFrames * nodes * 3, 0.0);
    for (std::uint64_t f = 0; f < kFrames; ++f)
        for (std::size_t i = 0; i < nodes; ++i) s.disp[(f * nodes + i) * 3 + 1] = s.uy[i] * double(f) / kFrames;
    s.ok = nodes > 0 && s.uy.size() == nodes && !s.conn.empty() && s.conn.size() % 3 == 0;
    return s;
}

std::uint32_t allCpus() { return std::max<std::uint32_t>(1, affinityCpuCount()); }

// The floor: per tile of the frame, clear the scratch, write every sample of
// the tile once (eight at a time, spans covering the tile) and resolve it
// into the frame buffer by the n x n box average. The tiles go one at a
// time to the workers of a task pool through the library's dynamic loop, as
// the tile-local pass hands out its jobs; only the loop is timed.
struct FloorScratch {
    std::vector<double> depth, v1, v2;
    std::vector<std::uint64_t> rmin, rmax;
};

struct FloorPass {
    std::uint64_t b = 0, P = 0, tx = 0, ty = 0;
    NdArray fb;
    std::vector<FloorScratch> scratch;  // one per worker

    void tile(std::uint64_t worker, std::uint64_t t) noexcept {
        FloorScratch& w = scratch[worker];
        const std::uint64_t x0 = (t % tx) * kFloorTile, y0 = (t / tx) * kFloorTile;
        const std::uint64_t x1 = std::min<std::uint64_t>(x0 + kFloorTile, kW);
        const std::uint64_t y1 = std::min<std::uint64_t>(y0 + kFloorTile, kH);
        const ResolveWindow win =
            makeResolveWindow(std::uint16_t(x0), std::uint16_t(y0), std::uint16_t(x1), std::uint16_t(y1),
                              std::int32_t(x0), std::int32_t(y0), std::int32_t(x1), std::int32_t(y1), kN);
        // Without a point-spread function the second value set is never read.
        const PlaneSet p1{w.v1.data(), P, 1, P}, p2{w.v2.data(), P, 1, P}, unused{w.v2.data(), 0, 0, P};
        clearTileScratch(w.depth.data(), p1, unused, w.rmin.data(), w.rmax.data(), b, P, win.sample_height_sub, 0.0);
        const F64x8 val = F64x8::splat(0.5), d = F64x8::splat(1.0);
        for (std::uint64_t r = 0; r < win.sample_height_sub; ++r) {
            std::uint64_t c = 0;
            for (; c + 8 <= win.sample_width_sub; c += 8) {
                d.store(w.depth.data() + r * b + c);
                val.store(w.v1.data() + r * b + c);
            }
            if (c < win.sample_width_sub) {
                const LaneMask m = liveLanes(c, win.sample_width_sub);
                StoreBlended::store(w.depth.data() + r * b + c, d, m);
                StoreBlended::store(w.v1.data() + r * b + c, val, m);
            }
            w.rmin[r] = 0;
            w.rmax[r] = win.sample_width_sub - 1;
        }
        resolveJobSamples(std::uint16_t(x0), std::uint16_t(y0), win, kN, b, 1, PsfKernel{}, 0.0, p1, p2,
                          {w.rmin.data(), w.rmax.data()}, fb);
    }
};

// Best of `reps` floor passes on `threads` workers, in seconds.
double floorSeconds(std::uint32_t threads, std::vector<double>& frame, int reps) {
    FloorPass f;
    f.b = kFloorTile * kN;
    f.P = ((f.b * f.b + 7) / 8) * 8 + 8;
    f.tx = (kW + kFloorTile - 1) / kFloorTile;
    f.ty = (kH + kFloorTile - 1) / kFloorTile;
    (void)makeNdView(frame.data(), {1, kH, kW}, &f.fb);
    f.scratch.resize(threads);
    for (FloorScratch& w : f.scratch) {
        w.depth.assign(f.P, 0.0);
        w.v1.assign(f.P, 0.0);
        w.v2.assign(f.P, 0.0);
        w.rmin.assign(f.b, 0);
        w.rmax.assign(f.b, 0);
    }
    TaskPool pool;
    if (pool.start(std::uint16_t(threads - 1)) != Err::Ok) return 0;
    const double best = kavri_bench::bestSeconds(reps, [&](int) {
        (void)parallelForDynamic(WorkerPool{&pool, threads}, f.tx * f.ty, 1,
                                 [&](std::uint64_t worker, std::uint64_t a, std::uint64_t e) -> Err {
                                     for (std::uint64_t t = a; t < e; ++t) f.tile(worker, t);
                                     return Err::Ok;
                                 });
    });
    pool.shutdown();
    return best;
}

KavriMesh plateMesh(const Scene& s, std::uint64_t frames) {
    const std::uint64_t nodes = s.coords.size() / 3;
    KavriMesh mesh{};
    mesh.mesh_type = KAVRI_MESH_TRI3;
    mesh.coords = {s.coords.data(), nodes, 3};
    mesh.connectivity = {s.conn.data(), s.conn.size() / 3, 3};
    mesh.displacement = {s.disp.data(), frames, nodes, 3};
    mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    mesh.nodal_fields = {s.uy.data(), 1, nodes, 1};
    mesh.bits = -1;
    return mesh;
}

// The floor of a thread count: the best pass of every round measured for it
// in this process so far. A round is five passes on a fresh pool; the first
// call of a thread count runs three rounds, every later call one more. The
// benchmarks call it before and after their timed loop, so a moment when
// the machine is busy elsewhere (which only ever slows a pass) cannot set
// the floor: what is measured is the same pass, only taken more often.
double floorFor(std::uint32_t threads) {
    static std::vector<double> floor_frame(std::uint64_t(kW) * kH);
    static std::vector<std::pair<std::uint32_t, double>> floors;
    for (auto& f : floors)
        if (f.first == threads) {
            f.second = std::min(f.second, floorSeconds(threads, floor_frame, 5));
            return f.second;
        }
    double floor_s = floorSeconds(threads, floor_frame, 5);
    for (int round = 1; round < 3; ++round) floor_s = std::min(floor_s, floorSeconds(threads, floor_frame, 5));
    floors.push_back({threads, floor_s});
    return floor_s;
}

// Eight frames per call through kavriRaster into the caller's buffer, with
// every option at its default but the thread count.
struct PlateCall {
    KavriMesh mesh;
    KavriCamera cam = kavri_bench::referenceCamera();
    KavriRenderOptions opts{};
    KavriOutputBuffer buf{};

    PlateCall(const Scene& s, std::uint32_t threads) : mesh(plateMesh(s, kFrames)) {
        opts.save_strategy = KAVRI_SAVE_MEMORY;
        opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
        opts.thread_count = static_cast<std::uint16_t>(threads);
        // The caller's buffer is made once per process (Google Benchmark
        // calls the benchmarks several times to size their runs).
        static std::vector<double> out(kFrames * std::uint64_t(kW) * kH);
        buf.data = out.data();
        const std::uint64_t dims[5] = {1, kFrames, 1, kH, kW};
        std::copy(dims, dims + 5, buf.dims);
    }
    // One call; false with the error in the state.
    bool run(benchmark::State& state, double* seconds) {
        const auto t0 = std::chrono::steady_clock::now();
        if (kavriRaster(&mesh, 1, &cam, 1, &opts, nullptr, &buf) != 0) {
            char err[128];
            kavriGetLastError(err, sizeof err);
            state.SkipWithError(err);
            return false;
        }
        *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(buf.data);
        return true;
    }
};

constexpr double kSubpxPerFrame = double(kW) * kH * kN * kN;

void renderPlate(benchmark::State& state, const std::string& name) {
    const std::uint32_t threads = state.range(0) == 0 ? allCpus() : std::uint32_t(state.range(0));
    const Scene& s = scene(name);
    if (!s.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    PlateCall call(s, threads);
    double floor_s = floorFor(threads);
    double render_s = 0;
    for (auto _ : state)
        if (!call.run(state, &render_s)) break;
    floor_s = floorFor(threads);
    state.counters["threads"] = threads;
    state.counters["subpx_per_s"] =
        benchmark::Counter(kSubpxPerFrame * kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["floor_subpx_per_s"] = kSubpxPerFrame / floor_s;
    state.counters["floor_ms_per_frame"] = floor_s * 1e3;
    if (state.iterations() > 0) {
        const double frame_s = render_s / double(state.iterations()) / double(kFrames);
        state.counters["ms_per_frame"] = frame_s * 1e3;
        state.counters["x_floor"] = frame_s / floor_s;  // render time over floor time
    }
}

using kavri_bench::ProcessUsage;
using kavri_bench::processUsage;

// One frame per call, as a host looping over load steps calls it: call k
// renders frame k mod 8 of the plate alone into a one-frame buffer, default
// options, on one thread and on every CPU. Beside the floor counters,
// speedup is the one-thread time over this run's time (the one-thread case
// runs first in the same process) and x_cores that speed-up over the
// thread count; faults_per_call and sys_ms_per_call count the page faults
// and the kernel time of a call (all threads).
void BM_TileLocalPlateOneFrame(benchmark::State& state) {
    const std::uint32_t threads = state.range(0) == 0 ? allCpus() : std::uint32_t(state.range(0));
    const Scene& s = scene("plate");
    if (!s.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    const std::uint64_t nodes = s.coords.size() / 3;
    PlateCall call(s, threads);
    call.mesh = plateMesh(s, 1);
    call.buf.dims[1] = 1;
    static double one_thread_s = 0;
    double floor_s = floorFor(threads);
    double render_s = 0;
    std::uint64_t k = 0;
    const ProcessUsage usage0 = processUsage();
    for (auto _ : state) {
        call.mesh.displacement.data = s.disp.data() + (k++ % kFrames) * nodes * 3;
        if (!call.run(state, &render_s)) break;
    }
    const ProcessUsage usage1 = processUsage();
    floor_s = floorFor(threads);
    state.counters["threads"] = threads;
    state.counters["faults_per_call"] =
        benchmark::Counter(double(usage1.faults - usage0.faults), benchmark::Counter::kAvgIterations);
    state.counters["sys_ms_per_call"] =
        benchmark::Counter(1e3 * (usage1.sys_s - usage0.sys_s), benchmark::Counter::kAvgIterations);
    state.counters["subpx_per_s"] = benchmark::Counter(kSubpxPerFrame, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["floor_subpx_per_s"] = kSubpxPerFrame / floor_s;
    state.counters["floor_ms_per_frame"] = floor_s * 1e3;
    if (state.iterations() > 0) {
        const double frame_s = render_s / double(state.iterations());
        if (threads == 1) one_thread_s = frame_s;
        state.counters["ms_per_frame"] = frame_s * 1e3;
        state.counters["x_floor"] = frame_s / floor_s;
        if (one_thread_s > 0) {
            state.counters["speedup"] = one_thread_s / frame_s;
            state.counters["x_cores"] = one_thread_s / frame_s / threads;
        }
    }
}

// Report mode frame_stats next to report mode none in the same run, on
// every CPU, buffer mode by the argument (0 tile_local, 1
// global_subpx_full): each iteration makes the eight-frame call once in
// each mode (in turns first), the per-frame reports and render summaries going to
// /dev/null. Counters: none_ms_per_frame, stats_ms_per_frame, stats_x_none
// (the target is at most 1.1), their sub-pixel rates and the tile-local
// floor of the same threads.
void statsNextToNone(benchmark::State& state, const std::string& name) {
    const std::uint32_t threads = allCpus();
    const Scene& s = scene(name);
    if (!s.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    PlateCall call(s, threads);
    call.opts.buffer_mode = std::uint32_t(state.range(0));
    double floor_s = floorFor(threads);
    const int devnull = open("/dev/null", O_WRONLY);
    const int saved = dup(1);
    if (devnull < 0 || saved < 0) {
        state.SkipWithError("/dev/null");
        return;
    }
    double seconds[2] = {0, 0};
    std::uint32_t first = 0;
    for (auto _ : state) {
        bool ok = true;
        // The mode that goes first alternates, so neither gains from the
        // other's warming of caches and pages.
        for (std::uint32_t mode : {first, 1 - first}) {
            call.opts.report_mode = mode;
            std::fflush(stdout);
            dup2(devnull, 1);
            ok = call.run(state, &seconds[mode]);
            dup2(saved, 1);
            if (!ok) break;
        }
        if (!ok) break;
        first = 1 - first;
    }
    close(devnull);
    close(saved);
    floor_s = floorFor(threads);
    state.counters["threads"] = threads;
    state.counters["floor_ms_per_frame"] = floor_s * 1e3;
    if (state.iterations() > 0) {
        const double frames = double(state.iterations()) * double(kFrames);
        const double none_s = seconds[0] / frames, stats_s = seconds[1] / frames;
        state.counters["none_ms_per_frame"] = none_s * 1e3;
        state.counters["stats_ms_per_frame"] = stats_s * 1e3;
        state.counters["none_subpx_per_s"] = kSubpxPerFrame / none_s;
        state.counters["stats_subpx_per_s"] = kSubpxPerFrame / stats_s;
        state.counters["stats_x_none"] = stats_s / none_s;
        state.counters["none_x_floor"] = none_s / floor_s;
    }
}

// Geometry and raster stage of the plate's frames through the reference
// camera with default options, built once.
struct StageRig : kavri_bench::ImportedFrame {
    NdArray storage;

    StageRig(const Scene& s, std::uint16_t threads, std::vector<double>& frame)
        : ImportedFrame(plateMesh(s, kFrames), kavri_bench::referenceCamera(), KavriRenderOptions{}, threads) {
        if (!error.empty()) return;
        (void)makeNdView(frame.data(), {1, kH, kW}, &storage);
    }

    Err geometry(Arena& arena, std::uint64_t frame_index, FrameGeometry& geo) {
        FrameGeometryInputs in;
        in.camera = &cam;
        in.config = &cfg;
        in.meshes = &mesh;
        in.mesh_count = 1;
        in.frame_index = frame_index;
        FrameStats stats;
        FrameSummary summary;
        return prepareFrameGeometry(arena, WorkerPool{&pool, workers}, in, geo, stats, summary);
    }
    // The raster stage of a prepared frame; *pass_ns: its tile-local pass.
    Err raster(Arena& arena, const FrameGeometry& geo, double* pass_ns) {
        const FrameRasterInputs rin = rasterInputs(arena, geo, storage);
        NdArray fb;
        FrameStats stats;
        FrameSummary summary;
        const Err e = rasterFrame(WorkerPool{&pool, workers}, rin, &fb, stats, summary);
        *pass_ns = summary.tile_raster_ns;
        return e;
    }
};

void stagePlate(benchmark::State& state, const std::string& name) {
    const std::uint32_t threads = state.range(0) == 0 ? allCpus() : std::uint32_t(state.range(0));
    const Scene& s = scene(name);
    if (!s.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    static std::vector<double> frame(std::uint64_t(kW) * kH);
    StageRig rig(s, std::uint16_t(threads), frame);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    double floor_s = floorFor(threads);
    Arena arena(gpa(), std::size_t{1} << 22);
    double pass_ns = 0, pass_total = 0;
    std::uint64_t f = 0, passes = 0;
    // One frame first: the arena's blocks and the page mappings settle.
    {
        FrameGeometry geo;
        if (rig.geometry(arena, 0, geo) != Err::Ok || rig.raster(arena, geo, &pass_ns) != Err::Ok) {
            state.SkipWithError("render failed");
            return;
        }
        arena.reset();
    }
    double frame_total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        FrameGeometry geo;
        if (rig.geometry(arena, f++ % kFrames, geo) != Err::Ok || rig.raster(arena, geo, &pass_ns) != Err::Ok) {
            state.SkipWithError("render failed");
            break;
        }
        pass_total += pass_ns;
        ++passes;
        arena.reset();
        frame_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(frame.data());
    }
    floor_s = floorFor(threads);
    const double subpx = double(kW) * kH * kN * kN;
    state.counters["threads"] = threads;
    state.counters["subpx_per_s"] = benchmark::Counter(subpx, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["floor_subpx_per_s"] = subpx / floor_s;
    state.counters["floor_ms_per_frame"] = floor_s * 1e3;
    if (passes > 0) {
        const double pass_s = pass_total * 1e-9 / double(passes);
        state.counters["x_floor"] = frame_total / double(passes) / floor_s;
        state.counters["raster_ms"] = pass_s * 1e3;
        state.counters["raster_x_floor"] = pass_s / floor_s;
    }
}

// The plate through the reference camera with a gaussian point-spread
// function (sigma 0.7 pixels, radius 1.5 pixels: three sub-pixel taps on
// each side), one frame per call on one thread, as the instruction counts of
// the point-spread resolves are taken. Arguments: the kernel (0 separable,
// 1 two-dimensional) and the buffer mode (0 tile_local, 1
// global_subpx_full).
void BM_PlatePsf(benchmark::State& state) {
    const Scene& s = scene("plate");
    if (!s.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    PlateCall call(s, 1);
    call.mesh = plateMesh(s, 1);
    call.buf.dims[1] = 1;
    call.cam.psf_type = KAVRI_PSF_GAUSSIAN;
    call.cam.psf_sigma_x = 0.7;
    call.cam.psf_radius = 1.5;
    call.cam.psf_separable = state.range(0) == 0 ? 1 : 0;
    call.opts.buffer_mode = std::uint32_t(state.range(1));
    double render_s = 0;
    for (auto _ : state)
        if (!call.run(state, &render_s)) break;
    if (state.iterations() > 0) state.counters["ms_per_frame"] = render_s / double(state.iterations()) * 1e3;
}

// plate_fine over plate per frame, the eight-frame calls of
// BM_TileLocalPlate(Fine) in alternating pairs, on one thread or (argument
// 0) every CPU: counter fine_x_plate beside the pairs' counters
// (bench_pairs.h), per frame, and the floor of the same threads.
void BM_PairedPlateFineOverPlate(benchmark::State& state) {
    const std::uint32_t threads = state.range(0) == 0 ? allCpus() : std::uint32_t(state.range(0));
    const Scene& plate = scene("plate");
    const Scene& fine = scene("plate_fine");
    if (!plate.ok || !fine.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    PlateCall ref(plate, threads), subject(fine, threads);
    double floor_s = floorFor(threads);
    double unused_s = 0;
    const kavri_bench::PairTimes t = kavri_bench::timePairs(
        state, [&] { return ref.run(state, &unused_s); }, [&] { return subject.run(state, &unused_s); });
    if (!t.ok) return;
    floor_s = floorFor(threads);
    kavri_bench::reportPairs(state, {"fine_x_plate", 1, 1, double(kFrames), kSubpxPerFrame}, t, floor_s);
    state.counters["threads"] = threads;
}

void BM_TileLocalStagePlate(benchmark::State& state) { stagePlate(state, "plate"); }
void BM_TileLocalStagePlateFine(benchmark::State& state) { stagePlate(state, "plate_fine"); }

void BM_TileLocalPlate(benchmark::State& state) { renderPlate(state, "plate"); }
void BM_FrameStatsPlate(benchmark::State& state) { statsNextToNone(state, "plate"); }
void BM_TileLocalPlateFine(benchmark::State& state) { renderPlate(state, "plate_fine"); }

// Arg 0 stands for every CPU of the process.
BENCHMARK(BM_TileLocalPlate)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TileLocalPlateOneFrame)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TileLocalPlateFine)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TileLocalStagePlate)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileLocalStagePlateFine)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatePsf)->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedPlateFineOverPlate)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavri_bench::kPairs);
BENCHMARK(BM_FrameStatsPlate)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
