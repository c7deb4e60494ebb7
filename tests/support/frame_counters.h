// The counters of two frame-statistics heads, compared one by one (the
// times and the copied summary aside).
#pragma once

#include <gtest/gtest.h>

#include "frame/frame_stats.h"

namespace kavri::test {

inline void expectSameCounters(const FrameStatsHead& a, const FrameStatsHead& b) {
    EXPECT_EQ(a.solver_calls, b.solver_calls);
    EXPECT_EQ(a.solver_iters, b.solver_iters);
    EXPECT_EQ(a.solver_failed, b.solver_failed);
    EXPECT_EQ(a.tess_checks, b.tess_checks);
    EXPECT_EQ(a.tess_passes, b.tess_passes);
    EXPECT_EQ(a.shaded_subpx, b.shaded_subpx);
    EXPECT_EQ(a.max_elems_in_tile, b.max_elems_in_tile);
    EXPECT_EQ(a.depth_tests, b.depth_tests);
    EXPECT_EQ(a.depth_tests_failed, b.depth_tests_failed);
}

}  // namespace kavri::test
