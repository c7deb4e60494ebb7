// The default render path: the plate with a hole (plate_*: 37,502 and
// plate_fine_*: 234,275 three-node triangles, nodal field uy) through the
// reference camera (2464 x 2056 pixels, 2 x 2 sub-pixels), every option at
// its default (tile_local, report mode none), eight deformed frames per call
// rendered into the caller's buffer, on one thread and on every CPU.
//
// Each render benchmark also measures, in the same run and with the same
// threads, the floor of the tile-local path: clearing a tile's scratch,
// writing every sub-pixel sample once and resolving it into the frame
// buffer, tile by tile over the same frame. Counters: subpx_per_s (render),
// floor_subpx_per_s, x_floor (render time over floor time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/platform_thread.h"
#include "kavri.h"
#include "raster/tile_resolve.h"
#include "raster/tile_window.h"

namespace {

using namespace kavri;

constexpr std::uint32_t kW = 2464, kH = 2056, kN = 2;
constexpr std::uint64_t kFrames = 8;
constexpr std::uint64_t kFloorTile = 32;  // pixels: the default tile edge at 2 x 2 sub-pixels without a PSF

struct Scene {
    std::vector<double> coords, uy, disp;
    std::vector<std::uint64_t> conn;
    bool ok = false;
};

template <class T>
bool readRaw(const std::string& path, std::vector<T>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out->resize(static_cast<std::size_t>(bytes) / sizeof(T));
    const bool ok = std::fread(out->data(), sizeof(T), out->size(), f) == out->size();
    std::fclose(f);
    return ok && bytes > 0;
}

const Scene& scene(const std::string& name) {
    static Scene plate, fine;
    Scene& s = name == "plate" ? plate : fine;
    if (s.ok) return s;
    const std::string dir = KAVRI_SHARED_BENCH_DIR "/";
    if (!readRaw(dir + name + "_coords.bin", &s.coords) || !readRaw(dir + name + "_conn.bin", &s.conn) ||
        !readRaw(dir + name + "_uy.bin", &s.uy))
        return s;
    const std::size_t nodes = s.coords.size() / 3;
    // Frame f displaced by f/8 of the field along y: every frame differs.
    s.disp.assign(kFrames * nodes * 3, 0.0);
    for (std::uint64_t f = 0; f < kFrames; ++f)
        for (std::size_t i = 0; i < nodes; ++i) s.disp[(f * nodes + i) * 3 + 1] = s.uy[i] * double(f) / kFrames;
    s.ok = nodes > 0 && s.uy.size() == nodes && s.conn.size() % 3 == 0;
    return s;
}

std::uint32_t allCpus() { return std::max<std::uint32_t>(1, affinityCpuCount()); }

// The floor: per tile of the frame, clear the scratch, write every sample of
// the tile once (eight at a time, spans widened) and resolve it into the
// frame buffer by the n x n box average. Tiles are claimed one at a time.
double floorSeconds(std::uint32_t threads, std::vector<double>& frame) {
    const std::uint64_t b = kFloorTile * kN, P = ((b * b + 7) / 8) * 8 + 8;
    const std::uint64_t tx = (kW + kFloorTile - 1) / kFloorTile, ty = (kH + kFloorTile - 1) / kFloorTile;
    NdArray fb;
    (void)makeNdView(frame.data(), {1, kH, kW}, &fb);
    std::atomic<std::uint64_t> next{0};
    auto worker = [&] {
        std::vector<double> depth(P), v1(P), v2(P);
        std::vector<std::uint64_t> rmin(b), rmax(b);
        PsfKernel none;
        for (;;) {
            const std::uint64_t t = next.fetch_add(1, std::memory_order_relaxed);
            if (t >= tx * ty) break;
            const std::uint64_t x0 = (t % tx) * kFloorTile, y0 = (t / tx) * kFloorTile;
            const std::uint64_t x1 = std::min<std::uint64_t>(x0 + kFloorTile, kW);
            const std::uint64_t y1 = std::min<std::uint64_t>(y0 + kFloorTile, kH);
            const ResolveWindow win = makeResolveWindow(std::uint16_t(x0), std::uint16_t(y0), std::uint16_t(x1),
                                                        std::uint16_t(y1), std::int32_t(x0), std::int32_t(y0),
                                                        std::int32_t(x1), std::int32_t(y1), kN);
            // Without a point-spread function the second value set is never read.
            const PlaneSet p1{v1.data(), P, 1, P}, p2{v2.data(), P, 1, P}, unused{v2.data(), 0, 0, P};
            clearTileScratch(depth.data(), p1, unused, rmin.data(), rmax.data(), b, P, win.sample_height_sub, 0.0);
            const F64x8 val = F64x8::splat(0.5), d = F64x8::splat(1.0);
            for (std::uint64_t r = 0; r < win.sample_height_sub; ++r) {
                std::uint64_t c = 0;
                for (; c + 8 <= win.sample_width_sub; c += 8) {
                    d.store(depth.data() + r * b + c);
                    val.store(v1.data() + r * b + c);
                }
                if (c < win.sample_width_sub) {
                    const LaneMask m = lanesInRange(c, 0, win.sample_width_sub);
                    blendStore8(depth.data() + r * b + c, m, d);
                    blendStore8(v1.data() + r * b + c, m, val);
                }
                rmin[r] = 0;
                rmax[r] = win.sample_width_sub - 1;
            }
            resolveJobSamples(std::uint16_t(x0), std::uint16_t(y0), win, kN, b, 1, none, 0.0, p1, p2,
                              {rmin.data(), rmax.data()}, fb);
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (std::uint32_t k = 1; k < threads; ++k) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void renderPlate(benchmark::State& state, const std::string& name) {
    const std::uint32_t threads = state.range(0) == 0 ? allCpus() : std::uint32_t(state.range(0));
    const Scene& s = scene(name);
    if (!s.ok) {
        state.SkipWithError("scene files not found");
        return;
    }
    const std::uint64_t nodes = s.coords.size() / 3;
    KavriMesh mesh{};
    mesh.mesh_type = KAVRI_MESH_TRI3;
    mesh.coords = {s.coords.data(), nodes, 3};
    mesh.connectivity = {s.conn.data(), s.conn.size() / 3, 3};
    mesh.displacement = {s.disp.data(), kFrames, nodes, 3};
    mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    mesh.nodal_fields = {s.uy.data(), 1, nodes, 1};
    mesh.bits = -1;
    KavriCamera cam{};
    cam.pixels_x = kW;
    cam.pixels_y = kH;
    cam.pixel_size_x_m = cam.pixel_size_y_m = 3.45e-6;
    cam.pos_z_m = 0.64;
    cam.focal_length_m = 0.05;
    cam.sub_sample = kN;
    KavriRenderOptions opts{};
    opts.save_strategy = KAVRI_SAVE_MEMORY;
    opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
    opts.thread_count = static_cast<std::uint16_t>(threads);
    std::vector<double> out(kFrames * std::uint64_t(kW) * kH);
    KavriOutputBuffer buf{};
    buf.data = out.data();
    const std::uint64_t dims[5] = {1, kFrames, 1, kH, kW};
    std::copy(dims, dims + 5, buf.dims);

    // The floor over the same frame size with the same threads (best of 3).
    std::vector<double> floor_frame(std::uint64_t(kW) * kH);
    double floor_s = 1e30;
    for (int k = 0; k < 3; ++k) floor_s = std::min(floor_s, floorSeconds(threads, floor_frame));

    double render_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (kavriRaster(&mesh, 1, &cam, 1, &opts, nullptr, &buf) != 0) {
            char err[128];
            kavriGetLastError(err, sizeof err);
            state.SkipWithError(err);
            break;
        }
        render_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    const double subpx = double(kW) * kH * kN * kN;
    state.counters["threads"] = threads;
    state.counters["subpx_per_s"] =
        benchmark::Counter(subpx * kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["floor_subpx_per_s"] = subpx / floor_s;
    state.counters["floor_ms_per_frame"] = floor_s * 1e3;
    if (state.iterations() > 0) {
        const double frame_s = render_s / double(state.iterations()) / double(kFrames);
        state.counters["ms_per_frame"] = frame_s * 1e3;
        state.counters["x_floor"] = frame_s / floor_s;  // render time over floor time
    }
}

void BM_TileLocalPlate(benchmark::State& state) { renderPlate(state, "plate"); }
void BM_TileLocalPlateFine(benchmark::State& state) { renderPlate(state, "plate_fine"); }

// Arg 0 stands for every CPU of the process.
BENCHMARK(BM_TileLocalPlate)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TileLocalPlateFine)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
