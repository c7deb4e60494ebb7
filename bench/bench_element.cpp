// Rays per second of the batched element inverse mappings, next to the
// eight-lane inverse of the extended lens model (the other per-sample Newton
// solve of a curved-element render with a distorted camera).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "camera/lens.h"
#include "element/inverse_map.h"

namespace kavri {
namespace {

constexpr std::size_t kRays = 1u << 20;  // about a million, whole batches of eight

// Small deterministic generator (no dependence on the standard library's
// distributions, so every run solves the same rays).
struct Lcg {
    std::uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) * (1.0 / 9007199254740992.0);
    }
};

struct Element {
    double X[kMaxElementNodes], Y[kMaxElementNodes], Z[kMaxElementNodes];
};

// A curved element about 100 pixels across, tilted in depth, with moved
// mid-side nodes.
template <class E>
Element curvedElement() {
    Element el{};
    const int firstHigherOrder = E::kNodes == 6 ? 3 : 4;
    for (int i = 0; i < E::kNodes; ++i) {
        const double xn = E::kXi[i], en = E::kEta[i];
        el.Z[i] = 6.0 + 0.5 * xn + 0.3 * en;
        el.X[i] = 400.0 * (0.8 * xn + 0.1 * en) + 50.0;
        el.Y[i] = 300.0 * (0.7 * en - 0.2 * xn) - 20.0;
        if (i >= firstHigherOrder) {
            el.X[i] += 20.0 * std::sin(double(i));
            el.Y[i] += 15.0 * std::cos(double(i));
            el.Z[i] += 0.3 * std::sin(2.0 * i);
        }
    }
    return el;
}

struct Rays {
    std::vector<double> a, b;
};

// Rays through random points of the element (a few per cent just outside).
template <class E>
Rays raysThrough(const Element& el) {
    Rays r;
    r.a.resize(kRays);
    r.b.resize(kRays);
    Lcg g{12345};
    for (std::size_t k = 0; k < kRays; ++k) {
        double xi = g.next(), eta = g.next();
        if (E::kNodes == 6) {
            if (xi + eta > 1.0) xi = 1.0 - xi, eta = 1.0 - eta;
        } else {
            xi = 2.1 * xi - 1.05, eta = 2.1 * eta - 1.05;
        }
        double sh[kMaxElementNodes];
        E::shape(xi, eta, sh);
        double x = 0, y = 0, z = 0;
        for (int i = 0; i < E::kNodes; ++i) {
            x += sh[i] * el.X[i];
            y += sh[i] * el.Y[i];
            z += sh[i] * el.Z[i];
        }
        r.a[k] = x / z;
        r.b[k] = y / z;
    }
    return r;
}

template <class E, void (*Invert)(InverseMapResult&, const double*, const double*, const double*, const double*,
                                  const double*, const double*, const double*) noexcept>
void benchInvert(benchmark::State& state) {
    const Element el = curvedElement<E>();
    const Rays rays = raysThrough<E>(el);
    const double seeds[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::uint64_t converged = 0, loops = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kRays; k += 8) {
            InverseMapResult res;
            Invert(res, el.X, el.Y, el.Z, &rays.a[k], &rays.b[k], seeds, seeds);
            converged += std::uint64_t(__builtin_popcount(res.pre_dom_conv));
            int most = 0;
            for (int lane = 0; lane < 8; ++lane) most = res.iters[lane] > most ? res.iters[lane] : most;
            loops += std::uint64_t(most);
            benchmark::DoNotOptimize(res);
        }
    }
    state.counters["rays_per_second"] =
        benchmark::Counter(double(state.iterations()) * double(kRays), benchmark::Counter::kIsRate);
    state.counters["converged_share"] = double(converged) / (double(state.iterations()) * double(kRays));
    // Iterations the batch loop ran (the slowest lane of each batch).
    state.counters["loops_per_batch"] = double(loops) / (double(state.iterations()) * double(kRays / 8));
}

BENCHMARK_TEMPLATE(benchInvert, Quad9Traits, invertQuad9x8)->Name("invertQuad9x8")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(benchInvert, Tri6Traits, invertTri6x8)->Name("invertTri6x8")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(benchInvert, Quad8Traits, invertQuad8x8)->Name("invertQuad8x8")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(benchInvert, Quad4Traits, invertQuad4x8)->Name("invertQuad4x8")->Unit(benchmark::kMillisecond);

// The lens inverse on the same number of rays: normalised points of a
// typical field of view pushed through a brown_conrady_ext lens.
void benchLensExtInverse(benchmark::State& state) {
    Distortion dist;
    dist.model = DistortionModel::brown_conrady_ext;
    dist.ext = BrownConradyExt{-0.12, 0.03, -0.002, 0.01, -0.004, 0.001, 1e-4, -2e-4, 1e-4, 0.0, -1e-4, 0.0,
                               0.0, 0.0};
    LensModel lens;
    if (buildLensModel(dist, &lens) != Err::Ok) {
        state.SkipWithError("lens set-up failed");
        return;
    }
    std::vector<double> u(kRays), v(kRays);
    Lcg g{999};
    for (std::size_t k = 0; k < kRays; ++k) {
        const NormPoint p = distortNormalizedPoint(lens, 0.8 * g.next() - 0.4, 0.6 * g.next() - 0.3);
        u[k] = p.x;
        v[k] = p.y;
    }
    std::uint64_t failed = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kRays; k += 8) {
            UndistortBatch r = invertExtendedX8(lens.ext, F64x8::load(&u[k]), F64x8::load(&v[k]), LaneMask{0xff});
            failed += r.err != Err::Ok;
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["rays_per_second"] =
        benchmark::Counter(double(state.iterations()) * double(kRays), benchmark::Counter::kIsRate);
    state.counters["failed_batches"] = double(failed);
}
BENCHMARK(benchLensExtInverse)->Name("invertExtendedX8 (lens)")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavri

BENCHMARK_MAIN();
