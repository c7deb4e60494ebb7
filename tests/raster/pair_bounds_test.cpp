// The pair bounds of the paired three-node walk: the set-up that takes the
// three edges side by side gives, bit for bit, what an edge-by-edge set-up
// gives (each edge's crossing terms, rows and refusals), over random
// triangles and the edge cases of its limits; and the pairs' columns from
// the three edges' terms are those of two slots a side (each side's edges
// in edge order, an edge twice where a side has one, a line at infinity
// where it has none), pair by pair in scalar arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "raster/tri3_walk.h"

namespace kavri {
namespace pair_bounds_test {

// The bounds one edge at a time, in slot order: two slots a side.
struct SlotBounds {
    double P[4] = {}, S[4] = {}, Y[4] = {};
    std::uint8_t lower_row = 0;

    bool init(const tri3::EdgeFns& f, double D, const tri3::RegularPositions& pos, double n) noexcept {
        const double lim = 0x1p24, inf = __builtin_inf();
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(f.X[k]) <= lim && std::fabs(f.Y[k]) <= lim)) return false;
        if (!(std::fabs(f.invD) <= 0x1p1000) || f.invD == 0.0) return false;
        int lower = 0, upper = 2;
        for (int k = 0; k < 3; ++k) {
            if (f.ey[k] == 0.0) continue;
            const double inv_ey = 1.0 / f.ey[k];
            const double r = f.ex[k] * inv_ey, m = (tri3::kInsideEpsilon * D) * inv_ey;
            if (!(std::fabs(r) <= 0x1p40 && std::fabs(m) <= 1.0)) return false;
            const double Pk = n * (f.X[k] - m) - 0.5 - pos.col_base, Sk = n * r;
            if ((f.ey[k] > 0) != (f.invD > 0)) {
                if (upper == 4) return false;
                P[upper] = Pk + tri3::RowBounds::kMargin, S[upper] = Sk, Y[upper] = f.Y[k];
                if (Sk >= 0) lower_row |= std::uint8_t(1u << upper);
                ++upper;
            } else {
                if (lower == 2) return false;
                P[lower] = Pk - tri3::RowBounds::kMargin, S[lower] = Sk, Y[lower] = f.Y[k];
                if (Sk < 0) lower_row |= std::uint8_t(1u << lower);
                ++lower;
            }
        }
        if (lower == 0) P[0] = -inf, S[0] = 0.0, Y[0] = 0.0, lower = 1;
        if (upper == 2) P[2] = inf, S[2] = 0.0, Y[2] = 0.0, upper = 3;
        if (lower == 1) P[1] = P[0], S[1] = S[0], Y[1] = Y[0], lower_row |= std::uint8_t((lower_row & 1u) << 1);
        if (upper == 3) P[3] = P[2], S[3] = S[2], Y[3] = Y[2], lower_row |= std::uint8_t((lower_row & 4u) << 1);
        return true;
    }
};

// The bounds one edge at a time, edge by edge: the form the lanes must
// reproduce.
struct EdgeByEdgeBounds {
    double PL[3] = {}, PU[3] = {}, S[3] = {}, Y[3] = {};
    bool lower_row[3] = {};

    bool init(const tri3::EdgeFns& f, double D, const tri3::RegularPositions& pos, double n) noexcept {
        const double lim = 0x1p24, inf = __builtin_inf();
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(f.X[k]) <= lim && std::fabs(f.Y[k]) <= lim)) return false;
        if (!(std::fabs(f.invD) <= 0x1p1000) || f.invD == 0.0) return false;
        int lower = 0, upper = 0;
        for (int k = 0; k < 3; ++k) {
            PL[k] = -inf, PU[k] = inf, S[k] = 0.0, Y[k] = 0.0, lower_row[k] = false;
            if (f.ey[k] == 0.0) continue;
            const double inv_ey = 1.0 / f.ey[k];
            const double r = f.ex[k] * inv_ey, m = (tri3::kInsideEpsilon * D) * inv_ey;
            if (!(std::fabs(r) <= 0x1p40 && std::fabs(m) <= 1.0)) return false;
            const double Pk = n * (f.X[k] - m) - 0.5 - pos.col_base, Sk = n * r;
            S[k] = Sk, Y[k] = f.Y[k];
            if ((f.ey[k] > 0) != (f.invD > 0)) {
                PU[k] = Pk + tri3::RowBounds::kMargin, lower_row[k] = Sk >= 0, ++upper;
            } else {
                PL[k] = Pk - tri3::RowBounds::kMargin, lower_row[k] = Sk < 0, ++lower;
            }
        }
        return lower < 3 && upper < 3;
    }
};

// The walk's edges of a triangle with nodes (x[k], y[k]).
tri3::EdgeFns edgesOf(const double (&x)[3], const double (&y)[3], double* D) {
    *D = (x[2] - x[0]) * (y[1] - y[0]) - (x[1] - x[0]) * (y[2] - y[0]);
    return tri3::EdgeFns{{x[1], x[2], x[0]},
                         {y[1], y[2], y[0]},
                         {y[2] - y[1], y[0] - y[2], y[1] - y[0]},
                         {x[2] - x[1], x[0] - x[2], x[1] - x[0]},
                         1.0 / *D};
}

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Both set-ups of one triangle agree: the same answer and, where they take
// it, the same terms bit for bit; and the slot form agrees on the answer.
void expectSameBounds(const tri3::EdgeFns& f, double D, double n, double col_base, const char* what) {
    SCOPED_TRACE(what);
    const tri3::RegularPositions pos{col_base, 3.0, 1.0 / n, 0.5 / n};
    tri3::PairBounds lanes;
    EdgeByEdgeBounds ref;
    SlotBounds slots;
    const bool ok = lanes.init(f, D, pos, n, 4, 20);
    ASSERT_EQ(ok, ref.init(f, D, pos, n));
    ASSERT_EQ(ok, slots.init(f, D, pos, n));
    if (!ok) return;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lanes.lower_rows[k], ref.lower_row[k] ? -1 : 0) << "edge " << k;
        EXPECT_EQ(bitsOf(lanes.PL[k]), bitsOf(ref.PL[k])) << "edge " << k;
        EXPECT_EQ(bitsOf(lanes.PU[k]), bitsOf(ref.PU[k])) << "edge " << k;
        EXPECT_EQ(bitsOf(lanes.S[k]), bitsOf(ref.S[k])) << "edge " << k;
        EXPECT_EQ(bitsOf(lanes.Y[k]), bitsOf(ref.Y[k])) << "edge " << k;
    }
    EXPECT_EQ(lanes.lo_min, 4.0);
    EXPECT_EQ(lanes.hi_max, 19.0);
}

TEST(PairBounds, LanesMatchEdgeByEdgeOnRandomTriangles) {
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> at(-40.0, 40.0), step(-6.0, 6.0);
    for (int t = 0; t < 20000; ++t) {
        const double cx = at(rng), cy = at(rng);
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) x[k] = cx + step(rng), y[k] = cy + step(rng);
        // Some triangles with a level edge (an edge without bound).
        if (t % 7 == 0) y[1] = y[0];
        if (t % 11 == 0) y[2] = y[1];
        // And some with an upright edge (a crossing that neither rises nor falls).
        if (t % 13 == 0) x[2] = x[0];
        double D;
        const tri3::EdgeFns f = edgesOf(x, y, &D);
        expectSameBounds(f, D, t % 3 == 0 ? 3.0 : 2.0, double(t % 5) - 2.0, "random");
    }
}

// Triangles at the edges of the bounds' limits and answers.
struct LimitCase {
    const char* what;
    double x[3], y[3];
};
std::vector<LimitCase> limitCases() {
    const double nan = __builtin_nan(""), inf = __builtin_inf();
    return {
        {"counter-clockwise", {1, 5, 2}, {1, 2, 6}},
        {"clockwise", {1, 2, 5}, {1, 6, 2}},
        {"flat top", {1, 7, 3}, {1, 1, 5}},
        {"flat bottom", {1, 7, 3}, {5, 5, 1}},
        {"all on one row", {1, 7, 3}, {2, 2, 2}},
        {"degenerate on a line", {1, 2, 3}, {1, 2, 3}},
        {"node at 2^24", {0x1p24, 1, 2}, {1, 3, 2}},
        {"node past 2^24", {0x1p24 + 2, 1, 2}, {1, 3, 2}},
        {"y past 2^24", {1, 3, 2}, {1, -0x1p24 - 2, 2}},
        {"nearly horizontal edge", {0, 1e9, 3}, {0, 1e-6, 4}},
        {"sliver (large margin)", {0, 1e-7, 2e-7}, {0, 3, 1e-7}},
        {"NaN node", {nan, 1, 2}, {1, 3, 2}},
        {"NaN y", {1, 3, 2}, {1, 2, nan}},
        {"infinite node", {inf, 1, 2}, {1, 3, 2}},
        {"negative zero edge", {1, 7, 3}, {-0.0, 0.0, 5}},
    };
}

TEST(PairBounds, LanesMatchEdgeByEdgeAtTheLimits) {
    for (const LimitCase& c : limitCases()) {
        double D;
        const tri3::EdgeFns f = edgesOf(c.x, c.y, &D);
        expectSameBounds(f, D, 2.0, 0.0, c.what);
    }
    // Hand-made edge sets a triangle never gives: three edges on one side,
    // a zero or huge determinant.
    double D;
    double x[3] = {1, 5, 2}, y[3] = {1, 2, 6};
    tri3::EdgeFns f = edgesOf(x, y, &D);
    tri3::EdgeFns three_lower = f;
    for (int k = 0; k < 3; ++k) three_lower.ey[k] = f.invD > 0 ? 1.0 + k : -1.0 - k;
    expectSameBounds(three_lower, D, 2.0, 0.0, "three lower edges");
    tri3::EdgeFns three_upper = f;
    for (int k = 0; k < 3; ++k) three_upper.ey[k] = f.invD > 0 ? -1.0 - k : 1.0 + k;
    expectSameBounds(three_upper, D, 2.0, 0.0, "three upper edges");
    tri3::EdgeFns zero_inv = f;
    zero_inv.invD = 0.0;
    expectSameBounds(zero_inv, D, 2.0, 0.0, "zero inverse determinant");
    tri3::EdgeFns huge_inv = f;
    huge_inv.invD = 0x1p1001;
    expectSameBounds(huge_inv, D, 2.0, 0.0, "huge inverse determinant");
    tri3::EdgeFns steep = f;
    steep.ex[1] = 0x1p41 * steep.ey[1];
    expectSameBounds(steep, D, 2.0, 0.0, "edge slope past 2^40");
}

// Calls fn(f, det, sides) with one triangle's edges changed to every way
// the three edges can fall on the two sides (each edge lower, upper or
// level; sides numbers the set, 0-26), each edge's crossing rising or
// falling, under either sign of the determinant.
template <class Fn>
void forEverySideOfEveryEdge(Fn&& fn) {
    double D;
    const double x[3] = {1, 5, 2}, y[3] = {1, 2, 6};
    const tri3::EdgeFns base = edgesOf(x, y, &D);
    for (int sign = 0; sign < 2; ++sign)
        for (int sides = 0; sides < 27; ++sides)
            for (int slopes = 0; slopes < 8; ++slopes) {
                tri3::EdgeFns f = base;
                const double det = sign ? -D : D;
                f.invD = 1.0 / det;
                for (int k = 0, rest = sides; k < 3; ++k, rest /= 3) {
                    const double ey[3] = {-1.5 - k, 0.0, 1.5 + k};
                    f.ey[k] = ey[rest % 3];
                    f.ex[k] = (slopes >> k) & 1 ? 3.0 + k : -2.0 - k;
                }
                fn(f, det, sides);
            }
}

// Every way the three edges can fall on the two sides (each edge lower,
// upper or level, under either sign of the determinant) with each edge's
// crossing rising or falling: the terms of each side's edges, the
// infinities of the side an edge does not bound and the refusal of a side
// of three.
TEST(PairBounds, LanesMatchEdgeByEdgeForEverySideOfEveryEdge) {
    int taken = 0;
    forEverySideOfEveryEdge([&](const tri3::EdgeFns& f, double det, int) {
        expectSameBounds(f, det, 2.0, 1.0, "sides");
        tri3::PairBounds b;
        taken += b.init(f, det, tri3::RegularPositions{1.0, 3.0, 0.5, 0.25}, 2.0, 4, 20);
    });
    // All but the sets with three edges on one side.
    EXPECT_EQ(taken, 2 * (27 - 2) * 8);
}

// The candidate columns of eight pairs, lane by lane: each slot's crossing
// at the row of the pair its bit picks, the tightest of each side, clamped
// to the box and rounded outward, one pair at a time in scalar arithmetic
// (the minimum and maximum taken as the vector ones take them), from the
// slot form: the three edges' terms with their infinities give the same
// columns as two slots a side. Over random triangles and every way the
// edges fall on the sides.
TEST(PairBounds, PairColumnsMatchEachPairsOwnRows) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> at(-40.0, 40.0), step(-6.0, 6.0);
    const auto most = [](double a, double b) { return a > b ? a : b; };
    const auto least = [](double a, double b) { return a < b ? a : b; };
    int checked = 0;
    std::uint8_t rows_seen = 0;
    const auto check = [&](const tri3::EdgeFns& f, double D, double n, const tri3::RegularPositions& pos,
                           std::uint64_t row, int t) {
        tri3::PairBounds b;
        SlotBounds ref;
        if (!b.init(f, D, pos, n, 4, 20)) return;
        ASSERT_TRUE(ref.init(f, D, pos, n));
        rows_seen |= ref.lower_row;
        const F64x8 yu = pos.rowsY(row, tri3::kPairUpperRows), yl = pos.rowsY(row, tri3::kPairLowerRows);
        F64x8 lo, hi;
        b.pairs(yu, yl, lo, hi);
        alignas(32) double yus[8], yls[8], los[8], his[8];
        yu.store(yus);
        yl.store(yls);
        lo.store(los);
        hi.store(his);
        for (int i = 0; i < 8; ++i) {
            double c[4];
            for (int j = 0; j < 4; ++j) {
                const double at_row = (ref.lower_row >> j) & 1u ? yls[i] : yus[i];
                c[j] = ref.P[j] + ref.S[j] * (at_row - ref.Y[j]);
            }
            const double l = least(most(most(c[0], c[1]), b.lo_min), b.lo_max);
            const double u = least(most(least(c[2], c[3]), b.hi_min), b.hi_max);
            EXPECT_EQ(bitsOf(los[i]), bitsOf(0.0 - std::floor(0.0 - l))) << "triangle " << t << " pair " << i;
            EXPECT_EQ(bitsOf(his[i]), bitsOf(std::floor(u) + 1.0)) << "triangle " << t << " pair " << i;
        }
        // The integer form: the same columns as whole numbers.
        V4i lo_i[2], hi_i[2];
        b.pairInts(yu, yl, lo_i, hi_i);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(lo_i[i / 4][i % 4], smallIntOf(los[i])) << "triangle " << t << " pair " << i;
            EXPECT_EQ(hi_i[i / 4][i % 4], smallIntOf(his[i])) << "triangle " << t << " pair " << i;
        }
        ++checked;
    };
    for (int t = 0; t < 5000; ++t) {
        const double cx = at(rng), cy = at(rng);
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) x[k] = cx + step(rng), y[k] = cy + step(rng);
        if (t % 7 == 0) y[1] = y[0];
        double D;
        const tri3::EdgeFns f = edgesOf(x, y, &D);
        const double n = t % 3 == 0 ? 3.0 : 2.0;
        check(f, D, n, tri3::RegularPositions{double(t % 5) - 2.0, cy * n - 8.0, 1.0 / n, 0.5 / n},
              std::uint64_t(t % 4) * 2, t);
    }
    EXPECT_GT(checked, 4000);
    EXPECT_EQ(rows_seen, 15u);  // every slot took the lower row somewhere
    // Every side of every edge, the crossings rising and falling, both signs.
    forEverySideOfEveryEdge([&](const tri3::EdgeFns& f, double det, int sides) {
        check(f, det, 2.0, tri3::RegularPositions{1.0, 3.0, 0.5, 0.25}, 2, sides);
    });
}

// The set-up of eight elements at once (one element a lane) gives each
// element, bit for bit, what the walk's set-up of it alone gives: its edges
// (EdgeFns::ofRows), 1 / D, 1 / Z_k and Jacobian determinant, and the answer
// and terms of PairBounds::init; over random triangles (with level and
// upright edges, either orientation) and the triangles at the limits, each
// in every lane.
TEST(PairBounds, EightAtOnceMatchOneAtATime) {
    struct Tri {
        double x[3], y[3], z[3];
    };
    std::vector<Tri> tris;
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> at(-40.0, 40.0), step(-6.0, 6.0), depth(0.5, 3.0);
    for (int t = 0; t < 4000; ++t) {
        const double cx = at(rng), cy = at(rng);
        Tri tr;
        for (int k = 0; k < 3; ++k) tr.x[k] = cx + step(rng), tr.y[k] = cy + step(rng), tr.z[k] = depth(rng);
        if (t % 7 == 0) tr.y[1] = tr.y[0];
        if (t % 13 == 0) tr.x[2] = tr.x[0];
        tris.push_back(tr);
    }
    const std::vector<LimitCase> limits = limitCases();
    // Each limit triangle once in each lane, among random ones.
    for (std::size_t c = 0; c < limits.size(); ++c)
        for (std::size_t lane = 0; lane < 8; ++lane) {
            Tri& tr = tris[(c * 8 + lane) * 8 + lane];
            for (int k = 0; k < 3; ++k) tr.x[k] = limits[c].x[k], tr.y[k] = limits[c].y[k];
        }
    int paired = 0, refused = 0;
    for (std::size_t first = 0; first + 8 <= tris.size(); first += 8) {
        // Each element's x, y and z rows one after the other, as the mesh's
        // node blocks (a row read four values wide reads the next row's first).
        double blocks[8][10] = {};
        ElementNodes nodes[8];
        for (int i = 0; i < 8; ++i) {
            const Tri& tr = tris[first + std::size_t(i)];
            for (int k = 0; k < 3; ++k)
                blocks[i][k] = tr.x[k], blocks[i][3 + k] = tr.y[k], blocks[i][6 + k] = tr.z[k];
            nodes[i] = {blocks[i], blocks[i] + 3, blocks[i] + 6};
        }
        const double n = first % 24 == 0 ? 3.0 : 2.0, col_base = double(first % 5) - 2.0;
        tri3::EightSetups eight;
        tri3::setUpEight(nodes, n, col_base, eight);
        // The same elements from their node rows of four (x, y, z and a
        // fourth value, the nodal field a mesh's rows may carry), as a
        // three-node triangle mesh's geometry leaves them: the same set-ups,
        // byte for byte, and each node's fourth value in its lane of field.
        alignas(32) double rows4[8][3][4];
        Tri3NodeRows rows[8];
        for (int i = 0; i < 8; ++i) {
            const Tri& tr = tris[first + std::size_t(i)];
            for (int k = 0; k < 3; ++k) {
                rows4[i][k][0] = tr.x[k], rows4[i][k][1] = tr.y[k], rows4[i][k][2] = tr.z[k];
                rows4[i][k][3] = i == 5 && k == 1 ? std::numeric_limits<double>::quiet_NaN()
                                                  : double(first) + 10.0 * i + k + 0.25;
                rows[i].r[k] = rows4[i][k];
            }
        }
        tri3::EightSetups from_rows;
        std::memset(&from_rows, 0xA5, sizeof from_rows);
        tri3::setUpEight(rows, n, col_base, from_rows);
        static_assert(offsetof(tri3::EightSetups, field) + sizeof(tri3::EightSetups::field) == sizeof(tri3::EightSetups));
        ASSERT_EQ(std::memcmp(&from_rows, &eight, offsetof(tri3::EightSetups, field)), 0)
            << "elements " << first << " on";
        for (std::uint64_t i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(bitsOf(tri3::SetupLane::of(from_rows, i).field(k)), bitsOf(rows4[i][k][3]))
                    << "element " << first + i << " node " << k;
        for (std::uint64_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << "element " << first + i);
            const double* x = nodes[i].x;
            const double* y = nodes[i].y;
            const double D = (x[2] - x[0]) * (y[1] - y[0]) - (x[1] - x[0]) * (y[2] - y[0]);
            const double jac = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            const tri3::EdgeFns f = tri3::EdgeFns::ofRows(x, y, 1.0 / D);
            const tri3::SetupLane lane = tri3::SetupLane::of(eight, i);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(bitsOf(edgeX(lane, k)), bitsOf(f.X[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(edgeY(lane, k)), bitsOf(f.Y[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(edgeEy(lane, k)), bitsOf(f.ey[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(edgeEx(lane, k)), bitsOf(f.ex[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(lane.q(k)), bitsOf(1.0 / nodes[i].z[k])) << "node " << k;
            }
            EXPECT_EQ(bitsOf(lane.invD), bitsOf(f.invD));
            EXPECT_EQ(bitsOf(lane.jacDet()), bitsOf(jac));
            tri3::PairBounds alone;
            const bool ok = alone.init(f, D, tri3::RegularPositions{col_base, 3.0, 1.0 / n, 0.5 / n}, n, 4, 20);
            ASSERT_EQ(lane.paired(), ok);
            (ok ? paired : refused) += 1;
            if (!ok) continue;
            const tri3::LaneBounds b = lane.bounds(4, 20);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(bitsOf(pairPL(b, k)), bitsOf(alone.PL[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(pairPU(b, k)), bitsOf(alone.PU[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(pairS(b, k)), bitsOf(alone.S[k])) << "edge " << k;
                EXPECT_EQ(bitsOf(pairY(b, k)), bitsOf(alone.Y[k])) << "edge " << k;
                EXPECT_EQ(pairLowerRow(b, k), alone.lower_rows[k]) << "edge " << k;
            }
            EXPECT_EQ(b.lo_min, alone.lo_min);
            EXPECT_EQ(b.lo_max, alone.lo_max);
            EXPECT_EQ(b.hi_min, alone.hi_min);
            EXPECT_EQ(b.hi_max, alone.hi_max);
        }
    }
    EXPECT_GT(paired, 3500);
    EXPECT_GT(refused, 8 * 5);  // the limit cases refused in every lane
}

}  // namespace pair_bounds_test
}  // namespace kavri
