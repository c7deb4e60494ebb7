// Eight-lane against scalar Newton inverse of the extended lens model over
// the same million normalised points.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "camera/lens.h"
#include "camera/tilt.h"

namespace {

using namespace kavri;

// 2^20 is 1024 x 1024, which the fixture's grid relies on, and a multiple of 8, so the eight-lane
// loop stops exactly at the last point and never loads past the arrays.
constexpr std::size_t kPoints = 1u << 20;

struct Fixture {
    TiltedBrownConradyExt lens;
    std::vector<double> u, v;

    Fixture() : u(kPoints), v(kPoints) {
        const BrownConradyExt c{-0.21, 0.06, -0.004, 0.05, -0.01, 0.002, 8e-4, -6e-4,
                                1e-3,  -2e-4, 5e-4,  3e-4, 0.01, -0.015};
        // Has to run before the copy into m.ext: the lens that distorts the grid is then the same
        // one the benchmarks invert.
        buildTiltProjection(c, &lens);
        LensModel m;
        m.model = DistortionModel::brown_conrady_ext;
        m.ext = lens;
        // Distorted images of a 1024 x 1024 grid over [-0.6, 0.6]^2.
        for (std::size_t k = 0; k < kPoints; ++k) {
            // k = 1023 gives x = 0.6; k = 1024 wraps to x = -0.6 and moves y up by 1.2 / 1023.
            const double x = -0.6 + 1.2 * double(k % 1024) / 1023.0;
            const double y = -0.6 + 1.2 * double(k / 1024) / 1023.0;
            const NormPoint d = distortNormalizedPoint(m, x, y);
            u[k] = d.x;
            v[k] = d.y;
        }
    }
};

const Fixture& fixture() {
    // Built on the first call and shared, so set-up stays outside the timed loops and both
    // benchmarks solve the same points.
    static const Fixture f;
    return f;
}

void BM_InvertExtendedScalar(benchmark::State& state) {
    const Fixture& f = fixture();
    std::uint64_t failures = 0;
    for (auto _ : state) {
        double acc = 0.0;
        for (std::size_t k = 0; k < kPoints; ++k) {
            // The scalar path removes the tilt in its own call first; the eight-lane call takes u
            // and v directly.
            UndistortResult t = applyInverseTilt(f.lens, f.u[k], f.v[k]);
            UndistortResult r = invertExtended(f.lens, t.x, t.y);
            failures += r.err != Err::Ok;
            acc += r.x;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["failures"] = double(failures);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPoints));
}

void BM_InvertExtendedX8(benchmark::State& state) {
    const Fixture& f = fixture();
    std::uint64_t failures = 0;
    for (auto _ : state) {
        F64x8 acc = F64x8::splat(0.0);
        for (std::size_t k = 0; k < kPoints; k += 8) {
            UndistortBatch b =
                invertExtendedX8(f.lens, F64x8::load(&f.u[k]), F64x8::load(&f.v[k]), LaneMask{0xff});
            // Adds one per batch of eight, whereas the scalar benchmark adds one per point.
            failures += b.err != Err::Ok;
            acc += b.x;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["failures"] = double(failures);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPoints));
}

BENCHMARK(BM_InvertExtendedScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvertExtendedX8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
