// Two renders timed in alternating pairs, for ratios of one render over
// another (a subject over its reference) that a drift of the machine's load
// between two separate benchmarks would otherwise land in: each iteration
// renders both once, the one that goes first alternating, and the ratio is
// taken of the medians over the iterations and of every pair on its own.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kavri_bench {

// Iterations (pairs) of a paired benchmark: each render goes first in half.
constexpr benchmark::IterationCount kPairs = 16;

// Seconds of each render of a paired run, in the order they ran; ok is false
// when a render failed (the render has put the reason in the state).
struct PairTimes {
    std::vector<double> ref_s, subject_s;
    bool ok = true;
};

// Every iteration renders the reference and the subject once each, the
// reference first in even iterations and the subject first in odd ones, each
// render timed alone on the steady clock. One pair runs untimed first, so
// that neither render meets its buffers and pages for the first time inside
// the timed loop. A render is a callable returning false when it failed.
template <class Ref, class Subject>
PairTimes timePairs(benchmark::State& state, Ref&& ref, Subject&& subject) {
    PairTimes t;
    if (!ref() || !subject()) {
        t.ok = false;
        return t;
    }
    const auto timed = [](auto& render, std::vector<double>& into) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = render();
        into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        return ok;
    };
    bool ref_first = true;
    for (auto _ : state) {
        const bool ok = ref_first ? timed(ref, t.ref_s) && timed(subject, t.subject_s)
                                  : timed(subject, t.subject_s) && timed(ref, t.ref_s);
        if (!ok) {
            t.ok = false;
            break;
        }
        ref_first = !ref_first;
    }
    return t;
}

inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    const std::size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(h), v.end());
    if (v.size() % 2 == 1) return v[h];
    return 0.5 * (v[h] + *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(h)));
}

// What a paired figure is: the name of its ratio's counter, the work one
// render of each does (the ratio is of times per unit of work: covered
// sub-pixels, say; 1 where both do the same), the frames one render makes
// (the medians are reported per frame) and the sub-pixels of one frame.
struct PairFigure {
    std::string ratio;
    double ref_work = 1, subject_work = 1;
    double frames = 1;
    double subpx_per_frame = 0;
};

// The counters of a paired run: <ratio>, the subject's median time over the
// reference's median time (per unit of work); pair_median, the median of
// the same ratio taken pair by pair; ref_ms and subject_ms, the medians per
// frame; subpx_per_s, the subject's sub-pixels per second at its median,
// next to write_resolve_subpx_per_s, the floor's rate over the same
// sub-pixels (floor_s: the floor of one frame, measured in the same run).
inline void reportPairs(benchmark::State& state, const PairFigure& f, const PairTimes& t, double floor_s) {
    if (t.ref_s.empty() || t.ref_s.size() != t.subject_s.size()) return;
    const double work = f.ref_work / f.subject_work;
    std::vector<double> per_pair(t.ref_s.size());
    for (std::size_t i = 0; i < per_pair.size(); ++i) per_pair[i] = t.subject_s[i] / t.ref_s[i] * work;
    const double ref_s = medianOf(t.ref_s) / f.frames, subject_s = medianOf(t.subject_s) / f.frames;
    state.counters[f.ratio] = subject_s / ref_s * work;
    state.counters["pair_median"] = medianOf(per_pair);
    state.counters["ref_ms"] = ref_s * 1e3;
    state.counters["subject_ms"] = subject_s * 1e3;
    state.counters["subpx_per_s"] = f.subpx_per_frame / subject_s;
    if (floor_s > 0) state.counters["write_resolve_subpx_per_s"] = f.subpx_per_frame / floor_s;
}

}  // namespace kavri_bench
