// The least time of a pass run several times: the floors the render
// benchmarks report next to their renders.
#pragma once

#include <algorithm>
#include <chrono>

namespace kavri_bench {

// The best of `reps` timed calls pass(r) (r the call's number), seconds.
template <class Pass>
double bestSeconds(int reps, Pass&& pass) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        pass(r);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace kavri_bench
