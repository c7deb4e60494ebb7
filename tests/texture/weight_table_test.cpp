// The weight tables and their two lookups: first and last rows, mirror
// symmetry, row choice and blending, the clamp of fractions outside [0, 1],
// agreement with the kernels, and a first use from eight threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tex_test_util.h"
#include "texture/weight_table.h"

namespace kavri {
namespace {

using namespace textest;

const double* rowsOf(int filter) { return tex::filterWeightTables().rows[filter]; }

void nearest(int filter, double f, double* w) {
    kTapsOf[filter] == 4 ? tex::lookupNearest<4>(rowsOf(filter), f, w) : tex::lookupNearest<6>(rowsOf(filter), f, w);
}
void lerp(int filter, double f, double* w) {
    kTapsOf[filter] == 4 ? tex::lookupLerp<4>(rowsOf(filter), f, w) : tex::lookupLerp<6>(rowsOf(filter), f, w);
}

// First use, from eight threads at the same time: each sees complete
// tables. (Each test runs in its own process, so this is the first use.)
TEST(WeightTables, FirstUseFromEightThreads) {
    std::vector<double> seen(8 * 6, -1.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &seen] {
            const auto& tables = tex::filterWeightTables();
            for (int f = 0; f < 6; ++f) seen[t * 6 + f] = tables.rows[f][1023 * kTapsOf[f] + kTapsOf[f] / 2];
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t)
        for (int f = 0; f < 6; ++f) EXPECT_EQ(seen[t * 6 + f], seen[f]) << t << " " << f;
    // Row 1023 at the tap of offset 0 (index taps/2 - ... ) is the weight at distance -1... check one value.
    EXPECT_NEAR(seen[kCubicBspline], 2.0 / 3, 1e-15);
}

TEST(WeightTables, FirstAndLastRows) {
    struct Case {
        int filter;
        double row0[6], row1023[6];
    };
    const Case cases[] = {
        {kCatmullRom, {0, 1, 0, 0}, {0, 0, 1, 0}},
        {kMitchell, {1.0 / 18, 16.0 / 18, 1.0 / 18, 0}, {0, 1.0 / 18, 16.0 / 18, 1.0 / 18}},
        {kCubicBspline, {1.0 / 6, 2.0 / 3, 1.0 / 6, 0}, {0, 1.0 / 6, 2.0 / 3, 1.0 / 6}},
        {kQuinticBspline, {1.0 / 120, 26.0 / 120, 66.0 / 120, 26.0 / 120, 1.0 / 120, 0},
         {0, 1.0 / 120, 26.0 / 120, 66.0 / 120, 26.0 / 120, 1.0 / 120}},
        {kLanczos2, {0, 1, 0, 0}, {0, 0, 1, 0}},
        {kLanczos3, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        const int n = kTapsOf[c.filter];
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(rowsOf(c.filter)[k], c.row0[k], 1e-15) << memberLabel(c.filter, 1) << " " << k;
            EXPECT_NEAR(rowsOf(c.filter)[1023 * n + k], c.row1023[k], 1e-15) << memberLabel(c.filter, 1) << " " << k;
        }
    }
    // Exact ones: Catmull-Rom everywhere, Lanczos at distance 0, and the zero
    // at the radius.
    EXPECT_EQ(rowsOf(kCatmullRom)[1], 1.0);
    EXPECT_EQ(rowsOf(kCatmullRom)[0], 0.0);
    EXPECT_EQ(rowsOf(kLanczos2)[1], 1.0);
    EXPECT_EQ(rowsOf(kLanczos3)[2], 1.0);
    EXPECT_EQ(rowsOf(kLanczos2)[3], 0.0);
    EXPECT_EQ(rowsOf(kLanczos3)[5], 0.0);
}

TEST(WeightTables, RowsAreMirrorImages) {
    for (int filter = 0; filter < 6; ++filter) {
        const int n = kTapsOf[filter];
        for (int r = 0; r < 1024; ++r)
            for (int k = 0; k < n; ++k)
                ASSERT_NEAR(rowsOf(filter)[r * n + k], rowsOf(filter)[(1023 - r) * n + (n - 1 - k)], 1e-14)
                    << memberLabel(filter, 1) << " row " << r;
    }
}

TEST(WeightTables, LookupsPickAndBlendRows) {
    for (int filter = 0; filter < 6; ++filter) {
        SCOPED_TRACE(memberLabel(filter, 1));
        const int n = kTapsOf[filter];
        const double* rows = rowsOf(filter);
        double w[6];
        struct Pick {
            double f;
            int row;
        };
        const Pick picks[] = {{0.0, 0}, {1.0, 1023}, {0.5, 511}, {std::nextafter(1.0, 0.0), 1022},
                              {300.0 / 1023, 300}, {-0.0, 0}};
        for (const auto& p : picks) {
            nearest(filter, p.f, w);
            for (int k = 0; k < n; ++k) EXPECT_EQ(w[k], rows[p.row * n + k]) << "f=" << p.f;
        }
        // Whole rows come back from the blend too; 0.5 is the mean of 511 and 512.
        for (int r : {0, 1, 511, 700, 1022, 1023}) {
            lerp(filter, r / 1023.0, w);
            for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], rows[r * n + k], 1e-15) << "row " << r;
        }
        lerp(filter, 0.5, w);
        for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], 0.5 * (rows[511 * n + k] + rows[512 * n + k]), 1e-16);
        lerp(filter, 1.0, w);
        for (int k = 0; k < n; ++k) EXPECT_EQ(w[k], rows[1023 * n + k]);
    }
}

TEST(WeightTables, FractionsOutsideTheTableAreClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double f;
        int row;
    };
    const Case cases[] = {{nan, 0}, {-nan, 0}, {-inf, 0}, {-1e300, 0}, {-0.5, 0},
                          {inf, 1023}, {1e300, 1023}, {1.5, 1023}, {18446744073709551616.0, 1023}};
    for (int filter = 0; filter < 6; ++filter) {
        const int n = kTapsOf[filter];
        for (const auto& c : cases) {
            double a[6], b[6];
            nearest(filter, c.f, a);
            lerp(filter, c.f, b);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(a[k], rowsOf(filter)[c.row * n + k]) << memberLabel(filter, 1) << " f=" << c.f;
                EXPECT_EQ(b[k], rowsOf(filter)[c.row * n + k]) << memberLabel(filter, 2) << " f=" << c.f;
            }
        }
    }
}

TEST(WeightTables, AgreeWithTheKernelsWithinTheirResolution) {
    for (int filter = 0; filter < 6; ++filter) {
        const int n = kTapsOf[filter];
        const int o0 = n == 4 ? -1 : -2;
        double worstNearest = 0, worstLerp = 0;
        for (int i = 0; i <= 10000; ++i) {
            const double f = i / 10000.0;
            double a[6], b[6];
            nearest(filter, f, a);
            lerp(filter, f, b);
            // The nearest row lies at most one row (1/1023) below f.
            const double fr = std::trunc(f * 1023) / 1023;
            for (int k = 0; k < n; ++k) {
                const double exact = double(refKernel(filter, f - (o0 + k)));
                worstLerp = std::max(worstLerp, std::fabs(b[k] - exact));
                worstNearest = std::max(worstNearest, std::fabs(a[k] - exact));
                EXPECT_NEAR(a[k], double(refKernel(filter, fr - (o0 + k))), 2e-15);
            }
        }
        // Slopes stay below 2 and curvatures below 6: errors of h * 2 and h^2 * 6 / 8.
        EXPECT_LT(worstNearest, 2.0 / 1023) << memberLabel(filter, 1);
        EXPECT_LT(worstLerp, 6.0 / 8 / 1023 / 1023) << memberLabel(filter, 2);
        EXPECT_GT(worstNearest, 0.0);
    }
}

}  // namespace
}  // namespace kavri
