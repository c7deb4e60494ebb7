// Textured shading kernels: lanes shaded per second for every path (filter x
// weight mode), one and three channels, on a 2048 x 2048 8-bit speckle, for
// the four-node (affine) and three-node (perspective) members, in both store
// modes. The bilinear path of the same member is the reference in the same
// run (ratio counter "x_bilinear").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "shading/textured_kernels.h"

namespace kavri {
namespace {

// 4096 batches of eight lanes make 32768 lanes a round, laid out as 64 sample rows of 64 batches.
constexpr std::int64_t kTexSide = 2048;
constexpr int kBatches = 4096;

struct Scene {
    std::vector<std::uint8_t> texels;
    std::vector<ShapeValueBlock> quad_shapes, tri_shapes;
    ElementAttrs quad_attrs{}, tri_attrs{};
    InverseDepthBlock inv{};
    std::vector<F64x8> lane_depth;
    std::vector<LaneMask> masks;
    std::vector<double> planes;

    Scene() {
        std::mt19937 rng(2024);
        // Three planes, one after another; a one-channel shader reads just the first.
        texels.resize(3 * kTexSide * kTexSide);
        for (auto& t : texels) t = static_cast<std::uint8_t>(rng() & 0xff);
        // Batches of eight consecutive sub-pixels in raster order, 64 batches
        // to a sample row, about two sub-pixels per texel: coherent reads as
        // in a render.
        const double du = 0.5 / static_cast<double>(kTexSide - 1);
        quad_shapes.resize(kBatches);
        tri_shapes.resize(kBatches);
        lane_depth.resize(kBatches);
        masks.resize(kBatches);
        for (int b = 0; b < kBatches; ++b) {
            // Batch 65 is the second of sample row 1: u0 = 0.1 + 8 du, v0 = 0.1 + du. The largest
            // u is 0.1 + 511 du, about 0.225, and the largest v about 0.115, so samples stay well
            // inside the texture and w0 below stays positive.
            const double u0 = 0.1 + (b % 64) * 8 * du, v0 = 0.1 + (b / 64) * du;
            ShapeValueBlock& q = quad_shapes[b];
            ShapeValueBlock& t = tri_shapes[b];
            q = {};
            t = {};
            F64x8 depth;
            for (int l = 0; l < 8; ++l) {
                const double u = u0 + l * du;
                // Not real four-node weights: the first two entries carry u and v themselves, and
                // the unit entries of quad_attrs pass them through unchanged.
                q.v[0][l] = u;
                q.v[1][l] = v0;
                // Triangle nodes at uv (0, 0), (1, 0), (0, 1), depths 1, 1.5, 2.
                const double w1 = u, w2 = v0, w0 = 1 - w1 - w2;
                t.v[0][l] = w0;
                t.v[1][l] = w1;
                t.v[2][l] = w2;
                // Inverse depth is what varies linearly over the triangle. At u = v = 0.1 it is
                // 0.8 + 0.1 / 1.5 + 0.05 = 0.917, so the depth is 1.091. The node depths must
                // agree with those in inv.
                depth.set(l, 1 / (w0 / 1.0 + w1 / 1.5 + w2 / 2.0));
            }
            lane_depth[b] = depth;
            // About one batch in eight gets a random mask, the others all eight lanes. The | 1
            // keeps the lowest bit set, so no mask is empty: 0x50 becomes 0x51.
            masks[b] = LaneMask{static_cast<std::uint8_t>((rng() % 8 == 0) ? (rng() & 0xff) | 1 : 0xff)};
        }
        quad_attrs.slot[0][0] = 1;
        quad_attrs.slot[1][1] = 1;
        tri_attrs.slot[0][1] = 1;
        tri_attrs.slot[1][2] = 1;
        for (int l = 0; l < 8; ++l) {
            inv.v[0][l] = 1.0;
            inv.v[1][l] = 1 / 1.5;
            inv.v[2][l] = 0.5;
        }
        // Three planes of 32768 lanes plus 8 spare each; shadeAll passes the same plane length to
        // PlaneSet, so the two must change together.
        planes.assign(3 * (kBatches * 8 + 8), 0.0);
    }

    // The shader only points into texels and owns nothing, so it must not outlive the scene.
    TexturedShader shader(int channels, int filter, int mode) const {
        TexturedShader s;
        NdArrayT<const std::uint8_t>& a = s.texture.u8;
        a.data = texels.data();
        a.count = static_cast<std::uint64_t>(channels * kTexSide * kTexSide);
        a.ndim = 3;
        a.shape[0] = static_cast<std::uint64_t>(channels);
        a.shape[1] = a.shape[2] = kTexSide;
        a.strides[0] = kTexSide * kTexSide;
        a.strides[1] = kTexSide;
        a.strides[2] = 1;
        s.rows = s.cols = kTexSide;
        s.scale = 1.0 / 255;
        s.offset = 0;
        s.filter = static_cast<std::uint8_t>(filter);
        s.weight_mode = static_cast<std::uint8_t>(mode);
        return s;
    }
};

// Built on the first call. benchPath makes that call ahead of its timed loop, so the setup is not
// measured.
const Scene& scene() {
    static const Scene s;
    return s;
}

// Shades every batch once; returns the lanes shaded.
std::uint64_t shadeAll(MeshType type, int channels, const TexturedShader& sh, bool by_lane, std::vector<double>& out) {
    const Scene& s = scene();
    const TexturedKernel k = texturedKernelFor(type, channels == 1 ? ShaderKind::tex_mono_u8 : ShaderKind::tex_rgb_u8);
    PlaneSet ps{out.data(), out.size(), 3, kBatches * 8 + 8};
    ShadeBatch b;
    b.store_by_lane = by_lane ? 1 : 0;
    const bool tri = type == MeshType::tri3;
    for (int i = 0; i < kBatches; ++i) {
        // Eight slots per batch keep the outputs apart: batch 2 writes from 16, and the last batch
        // from 32760.
        b.out_index = static_cast<std::uint64_t>(i) * 8;
        k(b, tri ? s.tri_shapes[i] : s.quad_shapes[i], tri ? s.inv : kNoInverseDepth, tri ? s.tri_attrs : s.quad_attrs,
          sh, ps, s.masks[i], s.lane_depth[i]);
    }
    // A fixed 32768, counting lanes that a mask switches off as well; the masks are the same for
    // all paths, so the rates stay comparable.
    return kBatches * 8;
}

double secondsPerRound(MeshType type, int channels, const TexturedShader& sh, bool by_lane, std::vector<double>& out) {
    // A short fixed measurement of the bilinear reference in the same run.
    const int rounds = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) shadeAll(type, channels, sh, by_lane, out);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / rounds;
}

void benchPath(benchmark::State& state, MeshType type, int channels, int filter, int mode, bool by_lane) {
    const Scene& s = scene();
    // A private copy of the zeroed planes, as the scene is shared and const; copying also touches
    // the pages before timing starts.
    std::vector<double> out(s.planes);
    const TexturedShader sh = s.shader(channels, filter, mode);
    std::uint64_t lanes = 0;
    for (auto _ : state) {
        lanes += shadeAll(type, channels, sh, by_lane, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Filter 1 with mode 0 is the bilinear path, here with the same member, channels and store
    // mode. It runs after the timed loop, on an output buffer already in use.
    const double reference = secondsPerRound(type, channels, s.shader(channels, 1, 0), by_lane, out);
    state.counters["lanes_per_s"] = benchmark::Counter(static_cast<double>(lanes), benchmark::Counter::kIsRate);
    state.counters["bilinear_lanes_per_s"] = static_cast<double>(kBatches * 8) / reference;
    // Time per round of this path over the bilinear time per round.
    state.counters["x_bilinear"] = benchmark::Counter(static_cast<double>(state.iterations()) * reference,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Indexed by the number handed to the shader as its filter, so the order must match the kernels'
// numbering; benchPath relies on 1 being bilinear.
const char* const kFilterNames[8] = {"Nearest",      "Bilinear",       "CatmullRom", "Mitchell",
                                     "Lanczos3",     "CubicBspline",   "QuinticBspline", "Lanczos2"};
const char* const kModeNames[3] = {"Exact", "LutNearest", "LutLerp"};

// Filters 0 and 1 have one weight mode and the other six have three, so each member, channel count
// and store mode gets 2 + 18 = 20 paths, 160 in all.
int registerAll() {
    for (MeshType type : {MeshType::quad4, MeshType::tri3})
        for (int channels : {1, 3})
            for (bool by_lane : {false, true})
                for (int filter = 0; filter < 8; ++filter)
                    for (int mode = 0; mode < (filter < 2 ? 1 : 3); ++mode) {
                        // Gives names such as shadeTexQuad4MonoU8/CatmullRomLutLerp/by_lane; the
                        // first two filters carry no mode suffix.
                        std::string name = std::string("shadeTex") + (type == MeshType::tri3 ? "Tri3" : "Quad4") +
                                           (channels == 1 ? "MonoU8/" : "RgbU8/") + kFilterNames[filter] +
                                           (filter < 2 ? "" : kModeNames[mode]) + (by_lane ? "/by_lane" : "/blended");
                        // Captured by value, because the benchmark runs long after these loop
                        // variables are gone.
                        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
                            benchPath(st, type, channels, filter, mode, by_lane);
                        })->Unit(benchmark::kMicrosecond);
                    }
    return 0;
}
// Initialising this constant runs the registration before main starts, which is when the
// benchmarks have to be known; the value itself carries nothing.
const int kRegistered = registerAll();

}  // namespace
}  // namespace kavri

BENCHMARK_MAIN();
