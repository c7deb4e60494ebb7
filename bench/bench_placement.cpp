// Framing cost per node: the coordinate-array and mesh forms over the same
// nodes (the mesh form adds the import of the records).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kavri.h"

namespace {

// Fixed-seed xorshift, so each call with the same n returns the same points and the three
// benchmarks frame identical nodes. The shift by 11 keeps 53 bits, the multiply by 2^-53 makes
// them a fraction in [0, 1), and the last step spreads that over [-1, 1). The seed must not be
// zero, as xorshift would stay there.
std::vector<double> cloud(std::size_t n) {
    std::vector<double> v(3 * n);
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (double& x : v) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        x = static_cast<double>(s >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    }
    return v;
}

constexpr KavriPixels kPx{1920, 1080};
constexpr KavriVec3 kRot{0.3, -0.5, 0.8};

void BM_FrameCoords(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    const std::vector<double> pts = cloud(n);
    const KavriArray2D a{pts.data(), n, 3};
    double pos[3];
    for (auto _ : st) {
        benchmark::DoNotOptimize(kavriPosFrameCoords(&a, kPx, KAVRI_FIT_CONTAIN, pos, 5e-6, 5e-6, 2.5e-2, 1.1, kRot));
        benchmark::DoNotOptimize(pos);
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(n));
}

// Same nodes and arguments as BM_FrameCoords, with an explicit {0, 0, 0} added before kRot, so the
// two timings differ by the call alone.
void BM_FrameCoordsTarg(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    const std::vector<double> pts = cloud(n);
    const KavriArray2D a{pts.data(), n, 3};
    double pos[3];
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            kavriPosFrameCoordsTarg(&a, kPx, KAVRI_FIT_CONTAIN, pos, 5e-6, 5e-6, 2.5e-2, 1.1, {0, 0, 0}, kRot));
        benchmark::DoNotOptimize(pos);
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(n));
}

void BM_FrameMeshes(benchmark::State& st) {
    const std::size_t n = static_cast<std::size_t>(st.range(0));
    const std::size_t meshes = 8;
    const std::vector<double> pts = cloud(n);
    std::vector<KavriMesh> recs(meshes);
    for (std::size_t m = 0; m < meshes; ++m) {
        std::memset(&recs[m], 0, sizeof(KavriMesh));
        // Both ends of a range round down the same way, so the ranges join without gap or overlap
        // and the counts add up to n. With n = 1000, mesh 1 starts at node 125 and holds 250 - 125
        // = 125 nodes. The records point into pts, which has to outlive them.
        recs[m].coords = {pts.data() + 3 * (m * n / meshes), (m + 1) * n / meshes - m * n / meshes, 3};
        recs[m].connectivity = {nullptr, 0, 3};
        recs[m].shader_tag = 3;
        recs[m].bits = -1;
    }
    double pos[3];
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            kavriPosFrameMeshes(recs.data(), meshes, kPx, KAVRI_FIT_CONTAIN, pos, 5e-6, 5e-6, 2.5e-2, 1.1, kRot));
        benchmark::DoNotOptimize(pos);
    }
    // Counted in nodes, not meshes, so the rate compares directly with the coordinate-array forms.
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(n));
}

}  // namespace

BENCHMARK(BM_FrameCoords)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_FrameCoordsTarg)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_FrameMeshes)->Arg(1000)->Arg(1000000);

BENCHMARK_MAIN();
