// Textured renders through kavriRaster: the plate of ../shared/bench (tri3)
// and a 100 mm x 50 mm shallow cylinder of 0.5 mm nine-node elements, the
// reference camera, default options, a 2048 x 2048 8-bit speckle mapped by
// (x, y); sub-pixels per second for bilinear and cubic B-spline (exact) next
// to the nodal-field render of the same scene and the time to write and
// box-resolve the same number of sub-pixels, all in the same run, on every
// core of the machine (default options) and on one thread. The paired
// benchmarks take the one-thread tri3 ratios bilinear and cubic over nodal
// from the two renders in alternating pairs (bench_pairs.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "kavri.h"

namespace {

template <class T>
std::vector<T> readRaw(const std::string& path) {
    std::vector<T> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    v.resize(static_cast<std::size_t>(bytes) / sizeof(T));
    if (std::fread(v.data(), sizeof(T), v.size(), f) != v.size()) v.clear();
    std::fclose(f);
    return v;
}

constexpr std::uint64_t kTex = 2048;

struct Plate {
    std::uint32_t type = KAVRI_MESH_TRI3;
    std::uint64_t npe = 3;
    std::vector<double> coords, uy, uvs;
    std::vector<std::uint64_t> conn;
    std::vector<std::uint8_t> speckle;
    KavriCamera cam{};
    bool ok = false;

    // quad9: the same 100 mm x 50 mm outline (no hole) as 200 x 100 nine-node
    // elements of 0.5 mm on a shallow cylinder (z = 1 mm at the edges), with
    // the field uy replaced by a smooth function of (x, y).
    explicit Plate(bool quad9 = false) {
        if (quad9) {
            type = KAVRI_MESH_QUAD9;
            npe = 9;
            const int ex = 200, ey = 100, nx = 2 * ex + 1, ny = 2 * ey + 1;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const double x = -0.05 + 0.1 * i / (nx - 1), y = -0.025 + 0.05 * j / (ny - 1);
                    coords.insert(coords.end(), {x, y, 0.4 * x * x});
                    uy.push_back(1e-4 * std::sin(60 * x) * std::cos(40 * y));
                }
            auto id = [&](int i, int j) { return static_cast<std::uint64_t>(j * nx + i); };
            for (int b = 0; b < ey; ++b)
                for (int a = 0; a < ex; ++a) {
                    const int i = 2 * a, j = 2 * b;
                    conn.insert(conn.end(), {id(i, j), id(i + 2, j), id(i + 2, j + 2), id(i, j + 2), id(i + 1, j),
                                             id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1), id(i + 1, j + 1)});
                }
        } else {
            const std::string dir = KAVRI_SHARED_BENCH_DIR;
            coords = readRaw<double>(dir + "/plate_coords.bin");
            conn = readRaw<std::uint64_t>(dir + "/plate_conn.bin");
            uy = readRaw<double>(dir + "/plate_uy.bin");
        }
        const std::size_t nodes = coords.size() / 3;
        ok = nodes > 0 && uy.size() == nodes && conn.size() % npe == 0;
        for (std::size_t i = 0; i < nodes; ++i) {
            uvs.push_back((coords[3 * i] + 0.05) / 0.1);
            uvs.push_back((coords[3 * i + 1] + 0.025) / 0.05);
        }
        std::mt19937 rng(5);
        speckle.resize(kTex * kTex);
        for (auto& t : speckle) t = static_cast<std::uint8_t>(rng() & 0xff);
        std::memset(&cam, 0, sizeof cam);
        cam.pixels_x = 2464;
        cam.pixels_y = 2056;
        cam.pixel_size_x_m = cam.pixel_size_y_m = 3.45e-6;
        cam.pos_z_m = 0.64;
        cam.focal_length_m = 0.05;
        cam.sub_sample = 2;
    }

    KavriMesh mesh(int shading, std::uint32_t filter) const {
        KavriMesh m;
        std::memset(&m, 0, sizeof m);
        m.mesh_type = type;
        m.coords = {coords.data(), coords.size() / 3, 3};
        m.connectivity = {conn.data(), conn.size() / npe, npe};
        m.bits = -1;
        if (shading == 0) {
            m.shader_tag = KAVRI_SHADER_NODAL_FIELD;
            m.nodal_fields = {uy.data(), 1, uy.size(), 1};
        } else {
            m.shader_tag = KAVRI_SHADER_TEXTURE_MONO;
            m.uvs = {uvs.data(), uvs.size() / 2, 2};
            m.texture_storage = KAVRI_TEX_UINT8;
            m.texture_u8 = {speckle.data(), 1, kTex, kTex};
            m.tex_sample = filter;
            m.tex_sample_mode = KAVRI_TEX_EXACT;
        }
        return m;
    }
};

const Plate& plate(bool quad9) {
    static const Plate tri(false), quad(true);
    return quad9 ? quad : tri;
}

// One kavriRaster call of a plate scene into a one-frame buffer: default
// options (every core), or one thread.
struct TexturedCall {
    const Plate& p;
    KavriMesh mesh;
    KavriRenderOptions opts;
    std::vector<double> image;
    KavriOutputBuffer out;

    TexturedCall(const Plate& plate, int shading, std::uint32_t filter, bool one_thread)
        : p(plate), mesh(plate.mesh(shading, filter)), image(static_cast<std::size_t>(plate.cam.pixels_x) * plate.cam.pixels_y) {
        std::memset(&opts, 0, sizeof opts);
        opts.save_strategy = KAVRI_SAVE_MEMORY;
        if (one_thread) opts.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
        out.data = image.data();
        const std::uint64_t dims[5] = {1, 1, 1, p.cam.pixels_y, p.cam.pixels_x};
        for (int k = 0; k < 5; ++k) out.dims[k] = dims[k];
    }
    // False (the reason in the state) when the render fails.
    bool run(benchmark::State& state) {
        if (kavriRaster(&mesh, 1, &p.cam, 1, &opts, nullptr, &out) != 0) {
            state.SkipWithError("render failed");
            return false;
        }
        benchmark::DoNotOptimize(image.data());
        return true;
    }
    double subpixels() const { return 4.0 * p.cam.pixels_x * p.cam.pixels_y; }

    // The floor: write the same number of sub-pixels and box-resolve them
    // into this call's frame; seconds.
    double writeResolveSeconds() {
        std::vector<double> sub(static_cast<std::size_t>(subpixels()));
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < sub.size(); ++i) sub[i] = static_cast<double>(i & 255);
        const std::size_t w = 2 * p.cam.pixels_x;
        for (std::uint32_t y = 0; y < p.cam.pixels_y; ++y)
            for (std::uint32_t x = 0; x < p.cam.pixels_x; ++x) {
                const double* r0 = sub.data() + (2 * y) * w + 2 * x;
                image[y * p.cam.pixels_x + x] = ((r0[0] + r0[1]) + (r0[w] + r0[w + 1])) * 0.25;
            }
        benchmark::DoNotOptimize(image.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

void render(benchmark::State& state, bool quad9, int shading, std::uint32_t filter, bool one_thread) {
    const Plate& p = plate(quad9);
    if (!p.ok) {
        state.SkipWithError("plate scene not found");
        return;
    }
    TexturedCall call(p, shading, filter, one_thread);
    for (auto _ : state)
        if (!call.run(state)) return;
    const double subpx = call.subpixels();
    state.counters["subpx_per_s"] = benchmark::Counter(subpx * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["write_resolve_subpx_per_s"] = subpx / call.writeResolveSeconds();
}

// A texture render (the subject) and the nodal-field render of the same
// mesh (the reference) in alternating pairs, on one thread: counter
// <filter>_x_nodal beside the pairs' counters (bench_pairs.h).
void texturedOverNodal(benchmark::State& state, bool quad9, std::uint32_t filter, const char* ratio) {
    const Plate& p = plate(quad9);
    if (!p.ok) {
        state.SkipWithError("plate scene not found");
        return;
    }
    TexturedCall nodal(p, 0, 0u, true), textured(p, 1, filter, true);
    const kavri_bench::PairTimes t =
        kavri_bench::timePairs(state, [&] { return nodal.run(state); }, [&] { return textured.run(state); });
    if (!t.ok) return;
    const double floor_s = textured.writeResolveSeconds();
    kavri_bench::reportPairs(state, {ratio, 1, 1, 1, textured.subpixels()}, t, floor_s);
}

constexpr std::uint32_t kBilinear = KAVRI_TEX_BILINEAR, kCubicBspline = KAVRI_TEX_CUBIC_BSPLINE;

// Scenes in the order they run: each texture render follows the nodal-field
// render of its mesh, on all cores, then the same on one thread.
struct Case {
    const char* name;
    bool quad9;
    int shading;
    std::uint32_t filter;
};
constexpr Case kCases[] = {
    {"Tri3Plate/NodalField", false, 0, 0u},
    {"Tri3Plate/TextureBilinear", false, 1, kBilinear},
    {"Tri3Plate/TextureCubicBsplineExact", false, 1, kCubicBspline},
    {"Quad9Plate/NodalField", true, 0, 0u},
    {"Quad9Plate/TextureCubicBsplineExact", true, 1, kCubicBspline},
};

int registerAll() {
    for (bool one_thread : {false, true})
        for (const Case& c : kCases) {
            const std::string name = std::string("render/") + c.name + (one_thread ? "/threads:1" : "/threads:all");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [c, one_thread](benchmark::State& st) {
                                             render(st, c.quad9, c.shading, c.filter, one_thread);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    // The ratios of the one-thread renders above, taken in alternating pairs.
    struct Paired {
        const char* name;
        std::uint32_t filter;
        const char* ratio;
    };
    constexpr Paired kPaired[] = {
        {"paired/Tri3Plate/TextureBilinear_x_NodalField/threads:1", kBilinear, "bilinear_x_nodal"},
        {"paired/Tri3Plate/TextureCubicBsplineExact_x_NodalField/threads:1", kCubicBspline, "cubic_x_nodal"},
    };
    for (const Paired& c : kPaired)
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& st) { texturedOverNodal(st, false, c.filter, c.ratio); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(kavri_bench::kPairs);
    return 0;
}
const int kRegistered = registerAll();

}  // namespace

BENCHMARK_MAIN();
