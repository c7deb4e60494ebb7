// Fixed-point set-up of three-node triangles: accepted sub-sample counts,
// rounding of the vertices, refusals, and the edge values over a window
// compared sample by sample with the edge functions evaluated directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "element/tri3_fixed.h"

namespace kavri {
namespace {

void expectRefused(const Tri3EdgeSetup& s, double ret) {
    EXPECT_EQ(ret, 0.0);
    EXPECT_EQ(s.ok, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.edge[k], 0);
        EXPECT_EQ(s.step_x[k], 0);
        EXPECT_EQ(s.step_y[k], 0);
    }
    EXPECT_EQ(s.area2, 0);
    EXPECT_EQ(s.inv_area2, 0.0);
    EXPECT_EQ(s.inside_tol, 0);
    EXPECT_EQ(s.subsample_step, 0);
}

// A record full of garbage, so refusals must clear every field.
Tri3EdgeSetup dirty() {
    Tri3EdgeSetup s;
    for (int k = 0; k < 3; ++k) s.edge[k] = s.step_x[k] = s.step_y[k] = 77;
    s.area2 = s.inside_tol = s.subsample_step = 77;
    s.inv_area2 = 7.0;
    s.ok = 1;
    return s;
}

const double kVx[3] = {1.25, 9.5, 3.0};
const double kVy[3] = {2.0, 4.75, 11.125};

TEST(Tri3Fixed, SubsampleCounts) {
    for (std::uint64_t n = 1; n <= 32768; n *= 2) {
        Tri3EdgeSetup s = dirty();
        const double ret = setupTri3FixedEdges(s, kVx, kVy, n, 0, 0, 7, 7);
        EXPECT_EQ(s.ok, 1) << "n " << n;
        EXPECT_EQ(s.subsample_step, 65536 / std::int64_t(n)) << "n " << n;
        EXPECT_EQ(ret, s.inv_area2);
    }
    const std::uint64_t refused[] = {0, 3, 5, 6, 12, 65536, 1u << 20, std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t n : refused) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        Tri3EdgeSetup s = dirty();
        expectRefused(s, setupTri3FixedEdges(s, kVx, kVy, n, 0, 0, 7, 7));
    }
}

TEST(Tri3Fixed, VertexRounding) {
    struct Case {
        double px;
        bool ok;
        std::int64_t units;
    };
    const double u = 1.0 / 65536.0;
    const Case cases[] = {
        {0.5 * u, true, 1},
        {-0.5 * u, true, -1},
        {0.49999999999999994 * u, true, 0},
        {-0.49999999999999994 * u, true, 0},
        {1.5 * u, true, 2},
        {2.4999 * u, true, 2},
        {-2.5 * u, true, -3},
        {1.0, true, 65536},
        {-1234.75, true, -1234 * 65536 - 49152},
        {0.0, true, 0},
        {70368744177663.0, true, 70368744177663 * 65536},  // 2^46 - 1 pixels
        {140737488355328.0, false, 0},                     // 2^47 pixels = 2^63 units
        {-140737488355328.0, false, 0},
        {NAN, false, 0},
        {INFINITY, false, 0},
        {-INFINITY, false, 0},
        {1e300, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.px);
        std::int64_t got = 12345;
        EXPECT_EQ(toFixedUnits(c.px, &got), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.units);
        }
    }
    // The same rounding inside the set-up: the steps are r times vertex
    // differences, so a vertex moved by half a unit moves them by r.
    const double vx[3] = {0.5 * u, 10.0, 0.0};
    const double vy[3] = {0.0, 0.0, 10.0};
    Tri3EdgeSetup s = dirty();
    setupTri3FixedEdges(s, vx, vy, 1, 0, 0, 0, 0);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(std::abs(s.step_y[1]), 65536);  // r |X2 - X0| with X0 = 1 unit
}

TEST(Tri3Fixed, RefusedTriangles) {
    struct Case {
        const char* what;
        double vx[3], vy[3];
    };
    const double tiny = 1e-9;  // far below one unit
    const Case cases[] = {
        {"NaN x", {NAN, 9.5, 3.0}, {2.0, 4.75, 11.125}},
        {"infinite y", {1.25, 9.5, 3.0}, {2.0, INFINITY, 11.125}},
        {"huge x", {1.25, 2e14, 3.0}, {2.0, 4.75, 11.125}},
        {"collinear", {0.0, 1.0, 2.0}, {0.0, 1.5, 3.0}},
        {"coincident vertices", {4.0, 4.0, 7.0}, {1.0, 1.0, 3.0}},
        {"coincident after rounding", {4.0, 4.0 + tiny, 7.0}, {1.0, 1.0 - tiny, 3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tri3EdgeSetup s = dirty();
        expectRefused(s, setupTri3FixedEdges(s, c.vx, c.vy, 4, 0, 0, 15, 15));
    }
}

// The window must keep every edge value within 64 bits; the triangle's size
// alone does not decide.
TEST(Tri3Fixed, WindowRange) {
    struct Case {
        const char* what;
        std::int64_t firstCol, firstRow;
        std::uint64_t lastCol, lastRow;
        bool ok;
    };
    const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"ordinary", 0, 0, 1000, 1000, true},
        {"negative origin in the halo", -64, -32, 200, 100, true},
        {"huge column range", 0, 0, std::uint64_t(1) << 62, 8, false},
        {"huge row range", 0, 0, 8, std::uint64_t(1) << 50, false},
        {"largest offsets", 0, 0, std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max(), false},
        {"origin far left", i64min, 0, 8, 8, false},
        {"origin far down", 0, i64max, 8, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tri3EdgeSetup s = dirty();
        const double ret = setupTri3FixedEdges(s, kVx, kVy, 4, c.firstCol, c.firstRow, c.lastCol, c.lastRow);
        if (c.ok) {
            EXPECT_EQ(s.ok, 1);
            EXPECT_GT(ret, 0.0);
        } else {
            expectRefused(s, ret);
        }
    }
}

// Only the corner at both largest offsets overflows: the hypotenuse edge of
// a right triangle of one pixel steps by -2^32 per column and per row, so
// 0.7 * 2^31 columns or rows alone fit in 64 bits, both together do not.
TEST(Tri3Fixed, FarWindowCornerIsChecked) {
    const double vx[3] = {0.0, 1.0, 0.0};
    const double vy[3] = {0.0, 0.0, 1.0};
    const std::uint64_t m = 1503238553;  // about 0.7 * 2^31
    struct Case {
        std::uint64_t lastCol, lastRow;
        bool ok;
    };
    const Case cases[] = {{m, 0, true}, {0, m, true}, {m, m, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.lastCol << "," << c.lastRow);
        Tri3EdgeSetup s = dirty();
        const double ret = setupTri3FixedEdges(s, vx, vy, 1, 0, 0, c.lastCol, c.lastRow);
        if (c.ok) {
            EXPECT_EQ(s.ok, 1);
            EXPECT_EQ(s.step_x[0], -(std::int64_t(1) << 32));
            EXPECT_EQ(s.step_y[0], -(std::int64_t(1) << 32));
        } else {
            expectRefused(s, ret);
        }
    }
}

TEST(Tri3Fixed, InsideTolerance) {
    const double u = 1.0 / 65536.0;
    struct Case {
        const char* what;
        double vx[3], vy[3];
        std::int64_t area2, tol;
    };
    const Case cases[] = {
        // Legs of 30000 and 33333 units: doubled area 999990000.
        {"below 1e9", {0.0, 30000 * u, 0.0}, {0.0, 0.0, 33333 * u}, 999990000, 1},
        {"3e9 + 1", {0.0, 3000000001.0 * u, 0.0}, {0.0, 0.0, u}, 3000000001, 4},
        {"3e9 exactly", {0.0, 3000000000.0 * u, 0.0}, {0.0, 0.0, u}, 3000000000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tri3EdgeSetup s = dirty();
        const double ret = setupTri3FixedEdges(s, c.vx, c.vy, 1, 0, 0, 0, 0);
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.area2, c.area2);
        EXPECT_EQ(s.inside_tol, c.tol);
        EXPECT_EQ(s.inv_area2, 1.0 / double(c.area2));
        EXPECT_EQ(ret, s.inv_area2);
    }
}

// Direct evaluation of the three edge functions at a sample, in units,
// without the set-up's relative coordinates or stepping.
struct Direct {
    __int128 e[3];
};
Direct directEdges(const std::int64_t* X, const std::int64_t* Y, __int128 px, __int128 py) {
    auto cross = [&](int u, int v) {
        return (__int128(X[u]) - px) * (__int128(Y[v]) - py) - (__int128(Y[u]) - py) * (__int128(X[v]) - px);
    };
    Direct d{{cross(2, 1), cross(0, 2), cross(1, 0)}};
    if (d.e[0] + d.e[1] + d.e[2] < 0) {
        for (auto& e : d.e) e = -e;
    }
    return d;
}

// Over a whole window, for both windings, several sub-sample counts and
// window origins in the halo: the stepped edge values equal the direct ones,
// they sum to area2, and both windings classify the samples alike.
TEST(Tri3Fixed, SteppedEdgesMatchDirectEvaluation) {
    struct Tri {
        double vx[3], vy[3];
    };
    const Tri tris[] = {
        {{1.25, 9.5, 3.0}, {2.0, 4.75, 11.125}},
        {{-3.3, 6.71, 0.2}, {-1.9, 0.45, 7.77}},
        {{0.0, 5.0, 5.0}, {0.0, 0.0, 5.0}},  // edges along sample rows and diagonals
    };
    const std::uint64_t ns[] = {1, 2, 4, 8};
    for (const Tri& t : tris) {
        for (std::uint64_t n : ns) {
            const std::int64_t r = 65536 / std::int64_t(n);
            const std::int64_t firstCol = -5 * std::int64_t(n), firstRow = -3 * std::int64_t(n);
            const std::uint64_t lastCol = 16 * n + 7, lastRow = 15 * n;
            Tri3EdgeSetup ccw, cw;
            const double rev_x[3] = {t.vx[0], t.vx[2], t.vx[1]};
            const double rev_y[3] = {t.vy[0], t.vy[2], t.vy[1]};
            setupTri3FixedEdges(ccw, t.vx, t.vy, n, firstCol, firstRow, lastCol, lastRow);
            setupTri3FixedEdges(cw, rev_x, rev_y, n, firstCol, firstRow, lastCol, lastRow);
            ASSERT_EQ(ccw.ok, 1);
            ASSERT_EQ(cw.ok, 1);
            EXPECT_GT(ccw.area2, 0);
            EXPECT_EQ(ccw.area2, cw.area2);
            std::int64_t X[3], Y[3];
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(toFixedUnits(t.vx[k], &X[k]));
                ASSERT_TRUE(toFixedUnits(t.vy[k], &Y[k]));
            }
            int insideCount = 0, onEdge = 0;
            for (std::uint64_t j = 0; j <= lastRow; ++j) {
                for (std::uint64_t i = 0; i <= lastCol; ++i) {
                    const __int128 px = (__int128(firstCol) + i) * r + r / 2;
                    const __int128 py = (__int128(firstRow) + j) * r + r / 2;
                    const Direct d = directEdges(X, Y, px, py);
                    bool inCcw = true, inCw = true;
                    std::int64_t sum = 0;
                    for (int k = 0; k < 3; ++k) {
                        const std::int64_t e = ccw.edge[k] + std::int64_t(i) * ccw.step_x[k] +
                                               std::int64_t(j) * ccw.step_y[k];
                        const std::int64_t f = cw.edge[k] + std::int64_t(i) * cw.step_x[k] +
                                               std::int64_t(j) * cw.step_y[k];
                        ASSERT_EQ(e, std::int64_t(d.e[k])) << "sample " << i << "," << j << " edge " << k;
                        sum += e;
                        inCcw = inCcw && e >= -ccw.inside_tol;
                        inCw = inCw && f >= -cw.inside_tol;
                        onEdge += e == 0;
                    }
                    EXPECT_EQ(sum, ccw.area2);
                    EXPECT_EQ(inCcw, inCw) << "sample " << i << "," << j;
                    insideCount += inCcw;
                }
            }
            // Roughly the triangle's area in samples.
            const double areaSamples = double(ccw.area2) / (double(r) * double(r)) / 2.0;
            EXPECT_NEAR(insideCount, areaSamples, 4.0 * std::sqrt(areaSamples) + 8.0);
            if (t.vx[0] == 0.0 && n >= 2) {
                EXPECT_GT(onEdge, 0);  // samples exactly on the diagonal
            }
        }
    }
}

// A sample centre on an edge has edge value 0 (inside); a triangle of one
// pixel (doubled area 2^32 units squared) has inside_tol ceil(4.29...) = 5.
TEST(Tri3Fixed, SampleOnEdge) {
    // One sample per pixel, centre (0.5, 0.5); the edge from (0, 0) to (1, 1)
    // passes through it.
    const double vx[3] = {0.0, 1.0, 1.0};
    const double vy[3] = {0.0, 1.0, 0.0};
    Tri3EdgeSetup s;
    setupTri3FixedEdges(s, vx, vy, 1, 0, 0, 0, 0);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.area2, std::int64_t(1) << 32);
    EXPECT_EQ(s.inside_tol, 5);
    EXPECT_EQ(s.edge[2], 0);  // edge opposite vertex 2
    EXPECT_GT(s.edge[0], 0);
    EXPECT_GT(s.edge[1], 0);
    // Moved right by one unit, the sample lies just outside that edge, by
    // the length of the edge's normal step: -65536 units squared.
    const double u = 1.0 / 65536.0;
    const double mx[3] = {vx[0] + u, vx[1] + u, vx[2] + u};
    Tri3EdgeSetup m;
    setupTri3FixedEdges(m, mx, vy, 1, 0, 0, 0, 0);
    ASSERT_EQ(m.ok, 1);
    EXPECT_EQ(m.edge[2], -65536);
}

}  // namespace
}  // namespace kavri
