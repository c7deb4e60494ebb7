// Samples per second of every filtered texture sampler on a 2048 x 2048
// speckle texture, at seeded positions along scan lines (one in eight at a
// border). Each member's benchmark times, in the same iterations, a pass of
// the member and a pass of its reference over the same positions (thread CPU
// time, so that both see the same machine load), and reports the ratio:
//   table members      : inline bilinear, same storage, one channel (4 taps <= 6x, 6 taps <= 12x)
//   exact mono members : inline bilinear (polynomial kernels <= 8x); Lanczos: the sine calls of
//                        their exact weights alone (<= 1.5x)
//   three-channel      : the single-channel member of the same filter, mode and storage (<= 2.5x)
// Counters: Msamples_per_s and ns (per sample) of the member, the same of the
// reference (ref_), and their ratio; the benchmark's own time covers both
// passes. A table of all ratios follows the runs (medians with
// --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// One pass over all positions of each kind of routine; each returns a sum
// the optimiser cannot drop.
template <class T>
double passMonoLane(MonoLaneSampler<T> fn) {
    const auto& p = positions();
    const auto v = view<T>();
    double sum = 0;
    for (int i = 0; i < kSamples; ++i) {
        double out;
        fn(&out, v, p.ix[i], p.iy[i], p.fx[i], p.fy[i]);
        sum += out;
    }
    return sum;
}

template <class T>
double passMonoBatch(MonoBatchSampler<T> fn) {
    const auto& p = positions();
    const auto v = view<T>();
    double sum = 0;
    for (int i = 0; i < kSamples; i += 8) {
        alignas(32) double out[8];
        fn(out, v, &p.ix[i], &p.iy[i], F64x8::load(&p.fx[i]), F64x8::load(&p.fy[i]));
        sum += out[0] + out[7];
    }
    return sum;
}

template <class T>
double passRgb(RgbSampler<T> fn) {
    const auto& p = positions();
    const auto v = view<T>();
    double sum = 0;
    for (int i = 0; i < kSamples; ++i) {
        double out[3];
        fn(out, v, p.ix[i], p.iy[i], p.fx[i], p.fy[i]);
        sum += out[0] + out[2];
    }
    return sum;
}

inline std::int64_t clampIndex(std::int64_t i, std::int64_t n) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); }

// The inline bilinear filter of the shading kernels' `bilinear`.
template <class T, int Planes>
double passBilinear() {
    const auto& p = positions();
    const auto v = view<T>();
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
    return sum;
}

// The sine calls an exact Lanczos member makes for the same positions.
template <int A>
double passLanczosSines() {
    const auto& p = positions();
    constexpr int taps = 2 * A, o0 = 1 - A;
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
    return sum;
}

double threadCpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// A member pass and a reference pass per iteration, timed apart.
template <class Member, class Reference>
void pairedBenchmark(benchmark::State& st, Member member, Reference reference) {
    member();
    reference();  // warm both (and build the texture) outside the timing
    double memberNs = 0, referenceNs = 0;
    bool memberFirst = true;  // alternate, so that neither pass always finds the caches warmed by the other
    for (auto _ : st) {
        const double t0 = threadCpuNs();
        benchmark::DoNotOptimize(memberFirst ? member() : reference());
        const double t1 = threadCpuNs();
        benchmark::DoNotOptimize(memberFirst ? reference() : member());
        const double t2 = threadCpuNs();
        memberNs += memberFirst ? t1 - t0 : t2 - t1;
        referenceNs += memberFirst ? t2 - t1 : t1 - t0;
        memberFirst = !memberFirst;
    }
    const double n = double(st.iterations()) * kSamples;
    st.counters["ns"] = memberNs / n;
    st.counters["ref_ns"] = referenceNs / n;
    st.counters["ratio"] = memberNs / referenceNs;
    st.counters["Msamples_per_s"] = 1e3 * n / memberNs;
    st.counters["ref_Msamples_per_s"] = 1e3 * n / referenceNs;
}

struct Target {
    std::string name, reference;
    double limit;
};
std::vector<Target>& targets() {
    static std::vector<Target> t;
    return t;
}

template <class Member, class Reference>
void add(const std::string& name, const std::string& refName, double limit, Member m, Reference r) {
    targets().push_back({name, refName, limit});
    benchmark::RegisterBenchmark(name.c_str(), [m, r](benchmark::State& st) { pairedBenchmark(st, m, r); });
}

template <class T>
void registerStorage() {
    const std::string s(kStorageWord<T>);
    add("bilinearRgb" + s, "bilinearMono" + s, 99, passBilinear<T, 3>, passBilinear<T, 1>);
    for (int f = 0; f < kFilteredKernelCount; ++f)
        for (int m = 0; m < kWeightModeCount; ++m) {
            const auto e = kMonoSamplers<T>[f][m];
            const auto rgb = kRgbSamplers<T>[f][m];
            const std::string mono(samplerName<T>(f, m, false).view());
            const bool six = kFilterWords[f].back() == '3' || kFilterWords[f] == "QuinticBspline";
            const bool lanczos = kFilterWords[f].substr(0, 7) == "Lanczos";
            if (e.lane) {
                add(mono, "bilinearMono" + s, six ? 12 : 6, [e] { return passMonoLane<T>(e.lane); }, passBilinear<T, 1>);
                add(std::string(samplerName<T>(f, m, true).view()), mono, 2.5, [rgb] { return passRgb<T>(rgb); },
                    [e] { return passMonoLane<T>(e.lane); });
            } else {
                if (lanczos)
                    add(mono, six ? "lanczos3Sines" : "lanczos2Sines", 1.5, [e] { return passMonoBatch<T>(e.batch); },
                        six ? passLanczosSines<3> : passLanczosSines<2>);
                else
                    add(mono, "bilinearMono" + s, 8, [e] { return passMonoBatch<T>(e.batch); }, passBilinear<T, 1>);
                add(std::string(samplerName<T>(f, m, true).view()), mono, 2.5, [rgb] { return passRgb<T>(rgb); },
                    [e] { return passMonoBatch<T>(e.batch); });
            }
        }
}

// Collects the counters (the medians when repeated) and prints the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Numbers {
        double ns = 0, ref = 0, ratio = 0;
    };
    std::map<std::string, Numbers> seen;
    std::map<std::string, bool> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type == Run::RT_Iteration && !medians.count(name)) || median) {
                seen[name] = {r.counters.at("ns").value, r.counters.at("ref_ns").value, r.counters.at("ratio").value};
                if (median) medians[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatios(const std::map<std::string, RatioReporter::Numbers>& seen) {
    std::printf("\n%-42s %9s %-38s %9s %6s %6s\n", "member", "ns/sample", "reference", "ns/sample", "ratio",
                "target");
    int over = 0, rows = 0;
    for (const auto& t : targets()) {
        if (!seen.count(t.name)) continue;
        const auto& n = seen.at(t.name);
        ++rows;
        over += n.ratio > t.limit;
        std::printf("%-42s %9.2f %-38s %9.2f %6.2f %6.1f%s\n", t.name.c_str(), n.ns, t.reference.c_str(), n.ref,
                    n.ratio, t.limit, n.ratio > t.limit ? "  OVER" : "");
    }
    std::printf("%d of %d ratios over their targets\n", over, rows);
}

}  // namespace
}  // namespace kavri

int main(int argc, char** argv) {
    using namespace kavri;
    registerStorage<std::uint8_t>();
    registerStorage<std::uint16_t>();
    registerStorage<double>();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.seen);
    benchmark::Shutdown();
    return 0;
}
