// Samples per second of every filtered texture sampler on a 2048 x 2048
// speckle texture, at seeded positions along scan lines (one in eight at a
// border), next to an inline bilinear
// filter of the same positions and, for the Lanczos filters, the sine calls
// of their exact weights alone. After the runs a table prints each member's
// time per sample as a ratio to its reference:
//   table members      : bilinear of the same storage and channels (4 taps <= 6x, 6 taps <= 12x)
//   exact mono members : bilinear (polynomial kernels <= 8x), Lanczos: their sines (<= 1.5x)
//   three-channel      : the single-channel member of the same filter, mode and storage (<= 2.5x)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/numconv.h"
#include "texture/samplers.h"

namespace kavri {
namespace {

constexpr std::int64_t kSize = 2048;
constexpr int kSamples = 16384;

struct Lcg {
    std::uint64_t s;
    std::uint64_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return s >> 11;
    }
    double unit() { return double(next()) * (1.0 / 9007199254740992.0); }
};

struct Positions {
    std::vector<std::int64_t> ix, iy;
    std::vector<double> fx, fy;
};

// Eight scan lines of 2048 samples, 0.37 texel apart along x with a slight
// slope, as a camera row of sub-pixels sees a texture: seven inside, the
// last along the top edge and across the right edge (partly outside).
const Positions& positions() {
    static const Positions p = [] {
        Positions r;
        Lcg g{12345};
        const int perLine = kSamples / 8;
        for (int line = 0; line < 8; ++line) {
            const bool border = line == 7;
            const double x0 = border ? kSize - 500.0 : 40.0 + 200.0 * g.unit();
            const double y0 = border ? -1.5 : 100.0 + 1700.0 * g.unit();
            for (int i = 0; i < perLine; ++i) {
                const double x = x0 + 0.37 * i, y = y0 + 0.0021 * i;
                const double fl = std::floor(x), fly = std::floor(y);
                r.ix.push_back(f64ToI64(fl));
                r.iy.push_back(f64ToI64(fly));
                r.fx.push_back(x - fl);
                r.fy.push_back(y - fly);
            }
        }
        return r;
    }();
    return p;
}

// One three-plane speckle texture per storage; the one-channel members read
// plane 0.
template <class T>
const std::vector<T>& speckle() {
    static const std::vector<T> t = [] {
        std::vector<T> v(std::size_t(3 * kSize * kSize));
        Lcg g{777};
        const double top = std::is_same_v<T, double> ? 1.0 : (std::is_same_v<T, std::uint16_t> ? 65535.0 : 255.0);
        for (auto& e : v) e = static_cast<T>(std::floor(g.unit() * top));
        return v;
    }();
    return t;
}

template <class T>
TextureView<T> view() {
    return {speckle<T>().data(), kSize, kSize, kSize * kSize, kSize};
}

template <class T>
void BM_MonoLane(benchmark::State& st, MonoLaneSampler<T> fn) {
    const auto& p = positions();
    const auto v = view<T>();
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            double out;
            fn(&out, v, p.ix[i], p.iy[i], p.fx[i], p.fy[i]);
            sum += out;
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}

template <class T>
void BM_MonoBatch(benchmark::State& st, MonoBatchSampler<T> fn) {
    const auto& p = positions();
    const auto v = view<T>();
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < kSamples; i += 8) {
            alignas(32) double out[8];
            fn(out, v, &p.ix[i], &p.iy[i], F64x8::load(&p.fx[i]), F64x8::load(&p.fy[i]));
            sum += out[0] + out[7];
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}

template <class T>
void BM_Rgb(benchmark::State& st, RgbSampler<T> fn) {
    const auto& p = positions();
    const auto v = view<T>();
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            double out[3];
            fn(out, v, p.ix[i], p.iy[i], p.fx[i], p.fy[i]);
            sum += out[0] + out[2];
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}

inline std::int64_t clampIndex(std::int64_t i, std::int64_t n) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); }

// The inline bilinear filter the shading kernels use for `bilinear`.
template <class T, int Planes>
void BM_Bilinear(benchmark::State& st) {
    const auto& p = positions();
    const auto v = view<T>();
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            const std::int64_t x0 = clampIndex(p.ix[i], v.cols), x1 = clampIndex(p.ix[i] + 1, v.cols);
            const std::int64_t y0 = clampIndex(p.iy[i], v.rows), y1 = clampIndex(p.iy[i] + 1, v.rows);
            const double fx = p.fx[i], fy = p.fy[i];
            for (int c = 0; c < Planes; ++c) {
                const T* d = v.data + c * v.plane_stride;
                const double top = (1 - fx) * double(d[y0 * v.row_stride + x0]) + fx * double(d[y0 * v.row_stride + x1]);
                const double bot = (1 - fx) * double(d[y1 * v.row_stride + x0]) + fx * double(d[y1 * v.row_stride + x1]);
                sum += (1 - fy) * top + fy * bot;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}

// The sine calls an exact Lanczos member makes for the same positions.
template <int A>
void BM_LanczosSines(benchmark::State& st) {
    const auto& p = positions();
    constexpr int taps = 2 * A, o0 = 1 - A;
    for (auto _ : st) {
        double sum = 0;
        for (int i = 0; i < kSamples; ++i)
            for (double f : {p.fx[i], p.fy[i]})
                for (int k = 0; k < taps; ++k) {
                    const double d = std::fabs(f - (o0 + k));
                    if (d >= 1e-6 && d < A) {
                        const double q = 3.141592653589793 * d;
                        sum += std::sin(q) + std::sin(q / A);
                    }
                }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kSamples);
}

template <class T>
void registerStorage() {
    const std::string s(kStorageWord<T>);
    benchmark::RegisterBenchmark(("bilinearMono" + s).c_str(), BM_Bilinear<T, 1>);
    benchmark::RegisterBenchmark(("bilinearRgb" + s).c_str(), BM_Bilinear<T, 3>);
    for (int f = 0; f < kFilteredKernelCount; ++f)
        for (int m = 0; m < kWeightModeCount; ++m) {
            const auto& e = kMonoSamplers<T>[f][m];
            const std::string mono(samplerName<T>(f, m, false).view());
            if (e.lane) benchmark::RegisterBenchmark(mono.c_str(), BM_MonoLane<T>, e.lane);
            if (e.batch) benchmark::RegisterBenchmark(mono.c_str(), BM_MonoBatch<T>, e.batch);
            benchmark::RegisterBenchmark(std::string(samplerName<T>(f, m, true).view()).c_str(), BM_Rgb<T>,
                                         kRgbSamplers<T>[f][m]);
        }
}

// Collects nanoseconds per sample and prints the ratio table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                ns[r.benchmark_name()] = r.GetAdjustedRealTime() / kSamples;  // time unit ns
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatios(const std::map<std::string, double>& ns) {
    std::printf("\n%-44s %9s %-24s %7s %6s\n", "member", "ns/sample", "reference", "ratio", "target");
    int fails = 0, rows = 0;
    auto line = [&](const std::string& name, const std::string& ref, double target) {
        if (!ns.count(name) || !ns.count(ref)) return;
        const double r = ns.at(name) / ns.at(ref);
        ++rows;
        fails += r > target;
        std::printf("%-44s %9.2f %-24s %7.2f %6.1f%s\n", name.c_str(), ns.at(name), ref.c_str(), r, target,
                    r > target ? "  OVER" : "");
    };
    for (std::string s : {"U8", "U16", "F64"})
        for (int f = 0; f < 6; ++f)
            for (int m = 0; m < 3; ++m) {
                const std::string base = "sampleTex" + std::string(kFilterWords[f]) + std::string(kWeightModeWords[m]);
                const bool six = f == 2 || f == 4, lanczos = f == 2 || f == 5;
                const std::string mono = base + "Mono" + s, rgb = base + "Rgb" + s;
                if (m == 0)
                    line(mono, lanczos ? (f == 2 ? "lanczos3Sines" : "lanczos2Sines") : "bilinearMono" + s,
                         lanczos ? 1.5 : 8.0);
                else
                    line(mono, "bilinearMono" + s, six ? 12.0 : 6.0);
                line(rgb, mono, 2.5);
            }
    for (std::string s : {"U8", "U16", "F64"}) line("bilinearRgb" + s, "bilinearMono" + s, 99.0);
    std::printf("%d of %d ratios over their targets\n", fails, rows);
}

}  // namespace
}  // namespace kavri

int main(int argc, char** argv) {
    using namespace kavri;
    benchmark::RegisterBenchmark("lanczos2Sines", BM_LanczosSines<2>);
    benchmark::RegisterBenchmark("lanczos3Sines", BM_LanczosSines<3>);
    registerStorage<std::uint8_t>();
    registerStorage<std::uint16_t>();
    registerStorage<double>();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.ns);
    benchmark::Shutdown();
    return 0;
}
