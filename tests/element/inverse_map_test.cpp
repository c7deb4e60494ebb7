// Batched Newton inverse mapping and the one-point seed check, for the four
// curved/straight element types: recovery of known natural coordinates,
// domain flags, the singular and iteration-limit outcomes, and a lane-by-lane
// comparison with a plain one-ray Newton loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "element/inverse_map.h"

namespace kavri {
namespace {

using InvertFn = void (*)(InverseMapResult&, const double*, const double*, const double*, const double*,
                          const double*, const double*, const double*) noexcept;
using CheckFn = void (*)(SolutionCheck&, const double*, const double*, const double*, double, double, double,
                         double) noexcept;

struct Tri6Case {
    using E = Tri6Traits;
    static constexpr InvertFn invert = &invertTri6x8;
    static constexpr CheckFn check = &checkTri6Solution;
};
struct Quad4Case {
    using E = Quad4Traits;
    static constexpr InvertFn invert = &invertQuad4x8;
    static constexpr CheckFn check = &checkQuad4Solution;
};
struct Quad8Case {
    using E = Quad8Traits;
    static constexpr InvertFn invert = &invertQuad8x8;
    static constexpr CheckFn check = &checkQuad8Solution;
};
struct Quad9Case {
    using E = Quad9Traits;
    static constexpr InvertFn invert = &invertQuad9x8;
    static constexpr CheckFn check = &checkQuad9Solution;
};

// Node values X = fx xc, Y = -fy yc, Z = depth.
struct Nodes {
    double X[kMaxElementNodes], Y[kMaxElementNodes], Z[kMaxElementNodes];
};

template <class E>
constexpr bool isTriangle() {
    return E::kNodes == 3 || E::kNodes == 6;
}

// Offsets of the mid-side and centre nodes of a curved element (fixed
// numbers rather than library calls, so the geometry is the same everywhere).
const double kCurveX[kMaxElementNodes] = {0, 0, 0, 2.8, -15.1, -19.2, -5.6, 13.1, 19.8};
const double kCurveY[kMaxElementNodes] = {0, 0, 0, -14.85, -9.8, 4.25, 14.4, 11.3, -2.2};
const double kCurveZ[kMaxElementNodes] = {0, 0, 0, -0.08, 0.3, -0.16, -0.16, 0.3, -0.09};

// A planar element, tilted in depth, about 100 pixels across; with curved
// set, the mid-side (and centre) nodes are moved off the plane and sideways.
template <class E>
Nodes makeElement(bool curved) {
    Nodes n{};
    const int firstHigherOrder = isTriangle<E>() ? 3 : 4;
    for (int i = 0; i < E::kNodes; ++i) {
        const double xn = E::kXi[i], en = E::kEta[i];
        n.Z[i] = 6.0 + 0.5 * xn + 0.3 * en;
        n.X[i] = (400.0 * (0.8 * xn + 0.1 * en) + 50.0);
        n.Y[i] = (300.0 * (0.7 * en - 0.2 * xn) - 20.0);
        if (curved && i >= firstHigherOrder) {
            n.X[i] += kCurveX[i];
            n.Y[i] += kCurveY[i];
            n.Z[i] += kCurveZ[i];
        }
    }
    return n;
}

struct Ray {
    double a, b;
};

// The ray through the element's surface point at (xi, eta).
template <class E>
Ray rayThrough(const Nodes& n, double xi, double eta) {
    double sh[kMaxElementNodes];
    E::shape(xi, eta, sh);
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < E::kNodes; ++i) {
        x += sh[i] * n.X[i];
        y += sh[i] * n.Y[i];
        z += sh[i] * n.Z[i];
    }
    return {x / z, y / z};
}

struct Batch {
    double a[8], b[8], xi0[8], eta0[8];
};

struct Target {
    double xi, eta;
};

template <class E>
Batch batchThrough(const Nodes& n, const Target* t) {
    Batch bt{};
    for (int k = 0; k < 8; ++k) {
        const Ray r = rayThrough<E>(n, t[k].xi, t[k].eta);
        bt.a[k] = r.a;
        bt.b[k] = r.b;
    }
    return bt;
}

const Target kQuadInside[8] = {{-0.9, -0.8}, {0.95, 0.9}, {0.3, -0.2}, {-0.5, 0.6},
                               {0.0, 0.0},   {0.99, -0.99}, {-0.25, -0.75}, {0.7, 0.1}};
const Target kTriInside[8] = {{0.1, 0.1}, {0.8, 0.1}, {0.05, 0.9}, {1.0 / 3.0, 1.0 / 3.0},
                              {0.45, 0.5}, {0.02, 0.01}, {0.6, 0.2}, {0.2, 0.7}};
// Even lanes inside, odd lanes outside (each half has both).
const Target kQuadMixed[8] = {{0.2, 0.3}, {1.15, 0.0}, {-0.6, 0.9}, {0.1, -1.12},
                              {0.9, 0.9}, {-1.1, -1.05}, {0.0, -0.4}, {0.5, 1.2}};
const Target kTriMixed[8] = {{0.2, 0.3}, {0.7, 0.45}, {0.1, 0.1}, {-0.1, 0.4},
                             {0.5, 0.4}, {0.4, -0.08}, {0.3, 0.6}, {0.65, 0.5}};

template <class C>
class InverseMapTest : public ::testing::Test {};
using SolverCases = ::testing::Types<Tri6Case, Quad4Case, Quad8Case, Quad9Case>;
TYPED_TEST_SUITE(InverseMapTest, SolverCases);

TYPED_TEST(InverseMapTest, RecoversKnownPointsUndistortedAndCurved) {
    using E = typename TypeParam::E;
    for (bool curved : {false, true}) {
        SCOPED_TRACE(curved ? "curved" : "undistorted");
        const Nodes n = makeElement<E>(curved);
        const Target* t = isTriangle<E>() ? kTriInside : kQuadInside;
        const Batch bt = batchThrough<E>(n, t);  // seeds at the origin
        InverseMapResult r;
        TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
        EXPECT_EQ(r.conv, 0xff);
        EXPECT_EQ(r.pre_dom_conv, 0xff);
        EXPECT_EQ(r.hit_iter_lim, 0);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(testing::Message() << "lane " << k);
            EXPECT_NEAR(r.xi[k], t[k].xi, 1e-9);
            EXPECT_NEAR(r.eta[k], t[k].eta, 1e-9);
            EXPECT_GE(r.iters[k], 1);
            EXPECT_LE(r.iters[k], kNewtonMaxIters);
            // The reported residuals belong to the reported point.
            SolutionCheck c;
            TypeParam::check(c, n.X, n.Y, n.Z, bt.a[k], bt.b[k], r.xi[k], r.eta[k]);
            EXPECT_NEAR(c.resid_sq, r.resid_x[k] * r.resid_x[k] + r.resid_y[k] * r.resid_y[k], 1e-20);
            EXPECT_EQ(c.ok, 1);
        }
    }
}

TYPED_TEST(InverseMapTest, PointsOutsideAreConvergedButNotInside) {
    using E = typename TypeParam::E;
    for (bool curved : {false, true}) {
        SCOPED_TRACE(curved ? "curved" : "undistorted");
        const Nodes n = makeElement<E>(curved);
        const Target* t = isTriangle<E>() ? kTriMixed : kQuadMixed;
        const Batch bt = batchThrough<E>(n, t);
        InverseMapResult r;
        TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
        EXPECT_EQ(r.pre_dom_conv, 0xff);
        EXPECT_EQ(r.conv, 0x55);
        EXPECT_EQ(r.hit_iter_lim, 0);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(r.xi[k], t[k].xi, 1e-9) << "lane " << k;
            EXPECT_NEAR(r.eta[k], t[k].eta, 1e-9) << "lane " << k;
        }
    }
}

// Just inside and just outside the 1e-7 tolerance of the domain edge.
TYPED_TEST(InverseMapTest, DomainToleranceAtTheEdge) {
    using E = typename TypeParam::E;
    const Nodes n = makeElement<E>(false);
    Target t[8];
    std::uint8_t expectConv = 0;
    for (int k = 0; k < 8; ++k) {
        const bool in = (k % 2) == 0;
        const double d = in ? 5e-8 : 2e-7;
        if (isTriangle<E>()) {
            t[k] = k < 4 ? Target{-d, 0.5} : Target{0.5 + d, 0.5};
        } else {
            t[k] = k < 4 ? Target{1.0 + d, 0.25} : Target{-0.5, -1.0 - d};
        }
        if (in) expectConv |= std::uint8_t(1u << k);
    }
    Batch bt = batchThrough<E>(n, t);
    for (int k = 0; k < 8; ++k) {
        // Seed near the answer so the only question is the domain test.
        bt.xi0[k] = t[k].xi * 0.999;
        bt.eta0[k] = t[k].eta * 0.999;
    }
    InverseMapResult r;
    TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    EXPECT_EQ(r.pre_dom_conv, 0xff);
    EXPECT_EQ(r.conv, expectConv);
}

// All nodes at one point off the rays: constant residuals, zero Jacobian,
// every lane stops at the first iteration with no bit set.
TYPED_TEST(InverseMapTest, CoincidentNodesAreSingular) {
    using E = typename TypeParam::E;
    Nodes n{};
    for (int i = 0; i < E::kNodes; ++i) {
        n.X[i] = 100.0;
        n.Y[i] = 50.0;
        n.Z[i] = 5.0;
    }
    Batch bt{};
    for (int k = 0; k < 8; ++k) {
        bt.a[k] = -3.0 + k;
        bt.b[k] = 2.0 - 0.5 * k;
        bt.xi0[k] = 0.1 * k;
        bt.eta0[k] = 0.05 * k;
    }
    InverseMapResult r;
    TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    EXPECT_EQ(r.conv, 0);
    EXPECT_EQ(r.pre_dom_conv, 0);
    EXPECT_EQ(r.hit_iter_lim, 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r.iters[k], 1) << "lane " << k;
        EXPECT_EQ(r.xi[k], bt.xi0[k]);
        EXPECT_EQ(r.eta[k], bt.eta0[k]);
        EXPECT_NEAR(r.resid_x[k], bt.a[k] * 5.0 - 100.0, 1e-11);
    }
}

// Residuals exactly zero at depth exactly zero (every node at the camera
// centre) is not convergence: the lanes stop as singular instead.
TYPED_TEST(InverseMapTest, ZeroDepthNeverConverges) {
    const Nodes n{};
    Batch bt{};
    for (int k = 0; k < 8; ++k) {
        bt.a[k] = 0.5 * k;
        bt.xi0[k] = 0.05 * k;
    }
    InverseMapResult r;
    TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    EXPECT_EQ(r.pre_dom_conv, 0);
    EXPECT_EQ(r.conv, 0);
    EXPECT_EQ(r.hit_iter_lim, 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r.iters[k], 1);
        EXPECT_EQ(r.resid_x[k], 0.0);
    }
}

// Depth exactly zero: the residuals reach zero but the depth-relative test
// can never pass; likewise non-finite nodes or rays. Every lane uses up the
// ten updates.
TYPED_TEST(InverseMapTest, IterationLimitStatus) {
    using E = typename TypeParam::E;
    struct LimitCase {
        const char* what;
        bool zeroDepth;
        double nodeNan;
        double rayNan;
    };
    const LimitCase cases[] = {{"zero depth", true, 0.0, 0.0},
                               {"NaN node", false, NAN, 0.0},
                               {"NaN ray", false, 0.0, NAN}};
    for (const LimitCase& lc : cases) {
        SCOPED_TRACE(lc.what);
        Nodes n = makeElement<E>(false);
        if (lc.zeroDepth) {
            for (int i = 0; i < E::kNodes; ++i) n.Z[i] = 0.0;
        }
        n.X[1] += lc.nodeNan;
        const Target* t = isTriangle<E>() ? kTriInside : kQuadInside;
        Batch bt = batchThrough<E>(makeElement<E>(false), t);
        for (int k = 0; k < 8; ++k) bt.a[k] += lc.rayNan;
        InverseMapResult r;
        TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
        EXPECT_EQ(r.conv, 0);
        EXPECT_EQ(r.pre_dom_conv, 0);
        EXPECT_EQ(r.hit_iter_lim, 0xff);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(r.iters[k], kNewtonMaxIters) << "lane " << k;
    }
}

// A seed that already satisfies the test is returned unchanged after one
// evaluation.
TYPED_TEST(InverseMapTest, ConvergedSeedKeptAfterOneEvaluation) {
    using E = typename TypeParam::E;
    const Nodes n = makeElement<E>(true);
    const Target* t = isTriangle<E>() ? kTriInside : kQuadInside;
    Batch bt = batchThrough<E>(n, t);
    // The exact solution of each lane's own ray (from a first solve).
    InverseMapResult first;
    TypeParam::invert(first, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    for (int k = 0; k < 8; k += 2) {
        bt.xi0[k] = first.xi[k];
        bt.eta0[k] = first.eta[k];
    }
    InverseMapResult r;
    TypeParam::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    EXPECT_EQ(r.conv, 0xff);
    for (int k = 0; k < 8; k += 2) {
        EXPECT_EQ(r.iters[k], 1) << "lane " << k;
        EXPECT_EQ(r.xi[k], bt.xi0[k]);
        EXPECT_EQ(r.eta[k], bt.eta0[k]);
    }
}

// One ray at a time, the algorithm written out plainly.
struct RefResult {
    double fx, fy, xi, eta;
    int iters;
    bool conv, pre, lim;
};

template <class E>
RefResult referenceSolve(const Nodes& n, double a, double b, double xi, double eta) {
    constexpr int nn = E::kNodes;
    double cx[nn], cy[nn];
    for (int i = 0; i < nn; ++i) {
        cx[i] = std::fma(a, n.Z[i], -n.X[i]);
        cy[i] = std::fma(b, n.Z[i], -n.Y[i]);
    }
    RefResult r{};
    bool singular = false;
    for (int m = 1; m <= 10; ++m) {
        r.iters = m;
        double sh[nn], dx[nn], de[nn];
        E::shape(xi, eta, sh);
        double fx = 0, fy = 0, w = 0;
        for (int i = 0; i < nn; ++i) {
            fx = std::fma(sh[i], cx[i], fx);
            fy = std::fma(sh[i], cy[i], fy);
            w = std::fma(sh[i], n.Z[i], w);
        }
        r.fx = fx;
        r.fy = fy;
        if (std::fabs(fx) <= 3e-11 * std::fabs(w) && std::fabs(fy) <= 3e-11 * std::fabs(w) && w != 0.0) {
            r.pre = true;
            break;
        }
        E::derivs(xi, eta, dx, de);
        // The Jacobian sums are not fused: each product is rounded.
        double A = 0, B = 0, C = 0, D = 0;
        for (int i = 0; i < nn; ++i) {
            A = A + dx[i] * cx[i];
            B = B + de[i] * cx[i];
            C = C + dx[i] * cy[i];
            D = D + de[i] * cy[i];
        }
        const double det = A * D - B * C;
        if (std::fabs(det) <= 1e-12) {
            singular = true;
            break;
        }
        const double rr = 1.0 / det;
        const double nxi = xi - (D * fx - B * fy) * rr;
        const double neta = eta - (A * fy - C * fx) * rr;
        xi = nxi;
        eta = neta;
    }
    r.xi = xi;
    r.eta = eta;
    r.conv = r.pre && E::inside(xi, eta);
    r.lim = !r.pre && !singular;
    return r;
}

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Every lane's results and the batch's masks of r against those of general.
// With anyNaN a NaN matches any NaN: its sign and payload are not fixed by
// the arithmetic (a seed known when compiling may be folded).
void expectSameResults(const InverseMapResult& general, const InverseMapResult& r, bool anyNaN) {
    const auto same = [anyNaN](double x, double y) {
        return sameBits(x, y) || (anyNaN && std::isnan(x) && std::isnan(y));
    };
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(testing::Message() << "lane " << k);
        EXPECT_TRUE(same(general.xi[k], r.xi[k])) << general.xi[k] << " vs " << r.xi[k];
        EXPECT_TRUE(same(general.eta[k], r.eta[k])) << general.eta[k] << " vs " << r.eta[k];
        EXPECT_TRUE(same(general.resid_x[k], r.resid_x[k])) << general.resid_x[k] << " vs " << r.resid_x[k];
        EXPECT_TRUE(same(general.resid_y[k], r.resid_y[k])) << general.resid_y[k] << " vs " << r.resid_y[k];
        EXPECT_EQ(general.iters[k], r.iters[k]);
    }
    EXPECT_EQ(general.conv, r.conv);
    EXPECT_EQ(general.pre_dom_conv, r.pre_dom_conv);
    EXPECT_EQ(general.hit_iter_lim, r.hit_iter_lim);
}

// Every lane of r against the one-ray solve from the lane's seed in bt; with
// anyNaN, a NaN matches any NaN (its sign and payload are not fixed by the
// arithmetic).
template <class E>
void expectLanesMatchReference(const InverseMapResult& r, const Nodes& n, const Batch& bt, bool anyNaN = false) {
    auto same = [&](double x, double y) { return sameBits(x, y) || (anyNaN && std::isnan(x) && std::isnan(y)); };
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(testing::Message() << "lane " << k);
        const RefResult ref = referenceSolve<E>(n, bt.a[k], bt.b[k], bt.xi0[k], bt.eta0[k]);
        EXPECT_TRUE(same(r.xi[k], ref.xi)) << r.xi[k] << " vs " << ref.xi;
        EXPECT_TRUE(same(r.eta[k], ref.eta)) << r.eta[k] << " vs " << ref.eta;
        EXPECT_TRUE(same(r.resid_x[k], ref.fx)) << r.resid_x[k] << " vs " << ref.fx;
        EXPECT_TRUE(same(r.resid_y[k], ref.fy)) << r.resid_y[k] << " vs " << ref.fy;
        EXPECT_EQ(r.iters[k], ref.iters);
        EXPECT_EQ((r.conv >> k) & 1, ref.conv ? 1 : 0);
        EXPECT_EQ((r.pre_dom_conv >> k) & 1, ref.pre ? 1 : 0);
        EXPECT_EQ((r.hit_iter_lim >> k) & 1, ref.lim ? 1 : 0);
    }
}

template <class C>
void expectMatchesReference(const Nodes& n, const Batch& bt) {
    InverseMapResult r;
    C::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    expectLanesMatchReference<typename C::E>(r, n, bt);
}

// Lanes finish at different iterations and in different classes; each lane
// must come out exactly as if solved alone, including the zero-filled lanes
// beyond a batch's count.
TYPED_TEST(InverseMapTest, EveryLaneMatchesOneRaySolve) {
    using E = typename TypeParam::E;
    const Nodes curved = makeElement<E>(true);
    const Target* t = isTriangle<E>() ? kTriMixed : kQuadMixed;
    Batch bt = batchThrough<E>(curved, t);
    for (int k = 0; k < 8; ++k) {
        bt.xi0[k] = (k % 3) * 0.2 - 0.1;
        bt.eta0[k] = (k % 2) * 0.3;
    }
    bt.a[3] = 1e6;  // far off the element
    bt.a[6] = bt.b[6] = bt.xi0[6] = bt.eta0[6] = 0.0;
    bt.a[7] = bt.b[7] = bt.xi0[7] = bt.eta0[7] = 0.0;
    expectMatchesReference<TypeParam>(curved, bt);

    // No root at all: X = 100 xi^2 + 10 on rays through the origin; the
    // lanes wander until the limit (or hit a zero Jacobian).
    Nodes noRoot{};
    for (int i = 0; i < E::kNodes; ++i) {
        noRoot.X[i] = 100.0 * E::kXi[i] * E::kXi[i] + 10.0;
        noRoot.Y[i] = 100.0 * E::kEta[i];
        noRoot.Z[i] = 1.0;
    }
    Batch wander{};
    const double seeds[8] = {0.3, 0.7, -0.45, 1.1, 2.0, -3.0, 0.123, 0.9};
    for (int k = 0; k < 8; ++k) {
        wander.xi0[k] = seeds[k];
        wander.eta0[k] = 0.25;
    }
    expectMatchesReference<TypeParam>(noRoot, wander);

    // The two halves stop far apart: four lanes start on their solutions and
    // stop at the first evaluation while the other four start far off the
    // element and keep going, in either half.
    const Target* in = isTriangle<E>() ? kTriInside : kQuadInside;
    for (int quick = 0; quick < 2; ++quick) {
        SCOPED_TRACE(testing::Message() << "quick half " << quick);
        Batch split = batchThrough<E>(curved, in);
        for (int k = 0; k < 8; ++k) {
            split.xi0[k] = in[k].xi, split.eta0[k] = in[k].eta;
            if (k / 4 != quick) split.a[k] = 1e3 * (k + 1), split.xi0[k] = E::kCentreXi, split.eta0[k] = E::kCentreEta;
        }
        expectMatchesReference<TypeParam>(curved, split);
    }
}

// Lanes that stop at different steps in both halves: once the lanes still
// going fit in one half the solver carries on with them there, and every
// lane, stopped early or late, must still come out as if solved alone. A
// table of batches with targets in and around the element and seeds from
// on the solution to far off it, in random lane order, with each lane's own
// seed and with one seed shared by all lanes.
TYPED_TEST(InverseMapTest, LanesStoppingApartMatchOneRaySolves) {
    using E = typename TypeParam::E;
    const Nodes curved = makeElement<E>(true);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto unit = [&] {  // [0, 1), the same sequence everywhere
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    const double lo = isTriangle<E>() ? -0.2 : -1.2, span = isTriangle<E>() ? 1.4 : 2.4;
    // How far each lane's seed lies from its target: on it, near, across
    // the element, far off (with an unreachable ray now and then).
    const double offsets[] = {0.0, 1e-9, 1e-4, 0.02, 0.2, 0.6, 3.0};
    for (int batch = 0; batch < 64; ++batch) {
        SCOPED_TRACE(testing::Message() << "batch " << batch);
        Target t[8];
        for (Target& x : t) x = {lo + span * unit(), lo + span * unit()};
        Batch bt = batchThrough<E>(curved, t);
        for (int k = 0; k < 8; ++k) {
            const double off = offsets[static_cast<int>(unit() * 7.0)];
            bt.xi0[k] = t[k].xi + off * (unit() - 0.5);
            bt.eta0[k] = t[k].eta + off * (unit() - 0.5);
        }
        if (batch % 8 == 3) bt.a[batch % 5] = 1e6;
        expectMatchesReference<TypeParam>(curved, bt);

        const double sxi = bt.xi0[batch % 8], seta = bt.eta0[batch % 8];
        for (int k = 0; k < 8; ++k) bt.xi0[k] = sxi, bt.eta0[k] = seta;
        InverseMapResult shared;
        invertSharedSeedX8<E>(shared, elem::NodeRows<E>::of(curved.X, curved.Y, curved.Z), F64x8::load(bt.a),
                              F64x8::load(bt.b), sxi, seta);
        SCOPED_TRACE("one seed shared by all lanes");
        expectLanesMatchReference<E>(shared, curved, bt);
    }
}

// Lanes that stop in every way next to lanes of the same half that go on:
// converged at the seed, singular at an update (a zero, tiny or NaN
// determinant: such a lane takes no update whatever the reciprocal of its
// determinant is), NaN or infinite seeds, seeds so far off that the
// arithmetic overflows, and a depth sum that is exactly zero at the seed
// (with residuals exactly zero too: still no convergence).
// Each lane, with its own seed and with that seed shared by all eight, must
// come out as the one-ray solve gives it (any NaN matching any NaN).
TYPED_TEST(InverseMapTest, StoppedLanesBesideGoingOnesMatchOneRaySolves) {
    using E = typename TypeParam::E;
    const Nodes curved = makeElement<E>(true);
    // X = 100 xi^2 + 10: no root on rays near the axis, and a Jacobian that
    // vanishes (or nearly) along xi = 0.
    const Nodes atCentre{};  // residuals and depth zero everywhere
    Nodes noRoot{}, throughZero = curved;
    for (int i = 0; i < E::kNodes; ++i) {
        noRoot.X[i] = 100.0 * E::kXi[i] * E::kXi[i] + 10.0;
        noRoot.Y[i] = 100.0 * E::kEta[i];
        noRoot.Z[i] = 1.0;
        // Depth zero along the line through the natural centre, eta = centre.
        throughZero.Z[i] = E::kEta[i] - E::kCentreEta;
    }
    const Target* in = isTriangle<E>() ? kTriInside : kQuadInside;
    const Batch onCurved = batchThrough<E>(curved, in);
    Batch nearAxis{};
    for (int k = 0; k < 8; ++k) nearAxis.a[k] = 0.01 * k, nearAxis.b[k] = -0.02 * k;
    const double inf = INFINITY;
    // Per lane: the seed, by kind.
    struct SeedRow {
        const char* what;
        double xi[8], eta[8];
    };
    const double cx = E::kCentreXi, ce = E::kCentreEta;
    const SeedRow rows[] = {
        {"solutions, centre, zero and NaN seeds in each half",
         {in[0].xi, cx, 0.0, NAN, in[4].xi, 0.0, cx, -0.0},
         {in[0].eta, ce, 0.3, 0.2, in[4].eta, NAN, ce, 0.1}},
        {"infinite and overflowing seeds beside ordinary ones",
         {inf, 0.2, -1e300, cx, 0.1, -inf, 1e200, 0.3},
         {0.1, 0.2, 0.0, ce, inf, 0.1, 1e200, -0.2}},
        {"tiny and huge steps",
         {1e-300, 5e-17, -5e-17, 0.5, 1e-8, 3.0, -0.7, 1e150},
         {0.0, 0.0, 0.25, -0.5, 1e-8, -3.0, 0.6, 1e-150}},
    };
    struct NodeCase {
        const char* what;
        const Nodes* nodes;
        const Batch* rays;
    };
    const NodeCase nodeCases[] = {{"curved", &curved, &onCurved},
                                  {"no root", &noRoot, &nearAxis},
                                  {"depth through zero", &throughZero, &onCurved},
                                  {"every node at the camera centre", &atCentre, &onCurved}};
    for (const NodeCase& nc : nodeCases) {
        const elem::NodeRows<E> nodeRows = elem::NodeRows<E>::of(nc.nodes->X, nc.nodes->Y, nc.nodes->Z);
        for (const SeedRow& row : rows) {
            SCOPED_TRACE(testing::Message() << nc.what << ", " << row.what);
            Batch bt = *nc.rays;
            for (int k = 0; k < 8; ++k) bt.xi0[k] = row.xi[k], bt.eta0[k] = row.eta[k];
            InverseMapResult own;
            invertElementX8<E>(own, nc.nodes->X, nc.nodes->Y, nc.nodes->Z, bt.a, bt.b, bt.xi0, bt.eta0);
            expectLanesMatchReference<E>(own, *nc.nodes, bt, true);
            for (int s = 0; s < 8; ++s) {
                SCOPED_TRACE(testing::Message() << "lane " << s << "'s seed shared");
                Batch shared = bt;
                for (int k = 0; k < 8; ++k) shared.xi0[k] = row.xi[s], shared.eta0[k] = row.eta[s];
                InverseMapResult r;
                solveSharedSeedX8<E>(r, nodeRows, F64x8::load(shared.a), F64x8::load(shared.b), row.xi[s],
                                     row.eta[s]);
                expectLanesMatchReference<E>(r, *nc.nodes, shared, true);
            }
        }
    }
}

// A batch whose lanes all start at one seed may form the first evaluation's
// shape values and derivatives once (out of line, and in the form a caller
// inlines): every field of the result must be the one the general solve
// gives with that seed in every lane, for lanes that converge at the seed,
// wander to the limit, stop as singular or carry NaN. Rays of one sample row
// (the same b in every lane) may share what depends on b alone: the same
// again for each case's rays moved onto the row of its lane 0, 2 or 7 (for
// the mixed rays lane 7's row is NaN).
TYPED_TEST(InverseMapTest, SharedSeedSolveMatchesTheGeneralSolve) {
    using E = typename TypeParam::E;
    const Nodes curved = makeElement<E>(true);
    Nodes noRoot{}, coincident{};
    for (int i = 0; i < E::kNodes; ++i) {
        noRoot.X[i] = 100.0 * E::kXi[i] * E::kXi[i] + 10.0;
        noRoot.Y[i] = 100.0 * E::kEta[i];
        noRoot.Z[i] = 1.0;
        coincident.X[i] = 100.0, coincident.Y[i] = 50.0, coincident.Z[i] = 5.0;
    }
    const Target* mixed = isTriangle<E>() ? kTriMixed : kQuadMixed;
    const Target* inside = isTriangle<E>() ? kTriInside : kQuadInside;
    Batch rays = batchThrough<E>(curved, mixed);
    rays.a[3] = 1e6;                  // far off the element
    rays.a[6] = rays.b[6] = 0.0;      // a zero-filled lane
    rays.b[7] = NAN;                  // a NaN ray
    const Batch insideRays = batchThrough<E>(curved, inside);
    // One half's rays all lane 0's: with the seed on its solution that half
    // stops at the first evaluation while the other half goes on.
    Batch loAtSeed = insideRays, hiAtSeed = insideRays;
    for (int k = 0; k < 4; ++k) {
        loAtSeed.a[k] = insideRays.a[0], loAtSeed.b[k] = insideRays.b[0];
        hiAtSeed.a[k + 4] = insideRays.a[0], hiAtSeed.b[k + 4] = insideRays.b[0];
    }
    Batch wander{};
    for (int k = 0; k < 8; ++k) wander.a[k] = 0.1 * k, wander.b[k] = -0.2 * k;
    struct SeedCase {
        const char* what;
        const Nodes* nodes;
        const Batch* rays;
        double xi, eta;
        unsigned atSeed = 0;  // lanes that must stop at the first evaluation
    };
    const SeedCase cases[] = {
        {"mixed rays, natural centre", &curved, &rays, E::kCentreXi, E::kCentreEta},
        {"seed on lane 0's solution", &curved, &insideRays, inside[0].xi, inside[0].eta, 0x01},
        {"low half solved at the seed", &curved, &loAtSeed, inside[0].xi, inside[0].eta, 0x0f},
        {"high half solved at the seed", &curved, &hiAtSeed, inside[0].xi, inside[0].eta, 0xf1},
        {"seed at a corner", &curved, &rays, E::kXi[1], E::kEta[1]},
        {"no root", &noRoot, &wander, 0.3, 0.25},
        {"singular", &coincident, &wander, 0.1, 0.05},
        {"NaN seed", &curved, &insideRays, NAN, 0.2},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Batch bt = *c.rays;
        for (int k = 0; k < 8; ++k) bt.xi0[k] = c.xi, bt.eta0[k] = c.eta;
        InverseMapResult general, shared, inlined;
        invertElementX8<E>(general, c.nodes->X, c.nodes->Y, c.nodes->Z, bt.a, bt.b, bt.xi0, bt.eta0);
        // The lanes at the seed stop at once; where some do, the others take
        // more evaluations (so a half goes on).
        for (int k = 0; k < 8; ++k) {
            if ((c.atSeed >> k) & 1u) {
                EXPECT_EQ(general.iters[k], 1) << "lane " << k;
            } else if (c.atSeed != 0) {
                EXPECT_GT(general.iters[k], 1) << "lane " << k;
            }
        }
        const elem::NodeRows<E> rows = elem::NodeRows<E>::of(c.nodes->X, c.nodes->Y, c.nodes->Z);
        invertSharedSeedX8<E>(shared, rows, F64x8::load(bt.a), F64x8::load(bt.b), c.xi, c.eta);
        // The form the rasterizer inlines into its batch loop.
        solveSharedSeedX8<E>(inlined, rows, F64x8::load(bt.a), F64x8::load(bt.b), c.xi, c.eta);
        for (const InverseMapResult* r : {&shared, &inlined}) {
            SCOPED_TRACE(r == &shared ? "out of line" : "inlined");
            expectSameResults(general, *r, true);
        }
        // Elements with scaled shapes: the solve from the scaled node rows,
        // where they are exact, gives the same results.
        if constexpr (elem::kScaledShapesOf<E>) {
            ASSERT_TRUE(rows.scaled.exact);
            InverseMapResult scaled;
            solveSharedSeedX8<E, true, false, true>(scaled, rows, F64x8::load(bt.a), F64x8::load(bt.b), c.xi, c.eta);
            SCOPED_TRACE("scaled");
            expectSameResults(general, scaled, true);
        }
        for (int from : {0, 2, 7}) {
            SCOPED_TRACE(testing::Message() << "one row, b of lane " << from);
            Batch row = bt;
            for (int k = 0; k < 8; ++k) row.b[k] = bt.b[from];
            InverseMapResult rowGeneral, oneRow, oneRowOutOfLine;
            invertElementX8<E>(rowGeneral, c.nodes->X, c.nodes->Y, c.nodes->Z, row.a, row.b, row.xi0, row.eta0);
            solveSharedSeedX8<E, true, true>(oneRow, rows, F64x8::load(row.a), F64x8::load(row.b), c.xi, c.eta);
            invertSharedSeedX8<E, true, true>(oneRowOutOfLine, rows, F64x8::load(row.a), F64x8::load(row.b), c.xi,
                                              c.eta);
            for (const InverseMapResult* r : {&oneRow, &oneRowOutOfLine}) {
                SCOPED_TRACE(r == &oneRow ? "one row, inlined" : "one row, out of line");
                expectSameResults(rowGeneral, *r, true);
            }
            if constexpr (elem::kScaledShapesOf<E>) {
                InverseMapResult scaled;
                solveSharedSeedX8<E, true, true, true>(scaled, rows, F64x8::load(row.a), F64x8::load(row.b), c.xi,
                                                       c.eta);
                SCOPED_TRACE("one row, scaled");
                expectSameResults(rowGeneral, scaled, true);
            }
        }
    }
}

// The scaled node rows are taken only where every node coordinate is zero
// or of a magnitude within [2^-300, 2^300]; within those bounds (nodes
// scaled down, to near the lower one, or up to near the upper one) the
// scaled solve gives the general solve's results, for every element type
// with scaled shapes.
template <class E>
void expectScaledRowsExactOnlyWithinTheBounds() {
    const Nodes plate = makeElement<E>(false);
    struct RowCase {
        const char* what;
        int node;
        double X;
        bool exact;
    };
    const RowCase cases[] = {
        {"plate nodes", 0, plate.X[0], true},     {"a zero coordinate", 1, 0.0, true},
        {"at 2^-300", 2, 0x1p-300, true},         {"below 2^-300", 2, 0x1p-301, false},
        {"a subnormal", 3, 1e-310, false},        {"at 2^300", 0, -0x1p300, true},
        {"above 2^300", 0, 0x1p301, false},       {"infinite", 1, INFINITY, false},
        {"NaN", 3, NAN, false},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        Nodes n = plate;
        n.X[c.node] = c.X;
        EXPECT_EQ(elem::NodeRows<E>::of(n.X, n.Y, n.Z).scaled.exact, c.exact);
    }
    // The element scaled: the rays stay, every ray term is the scale times
    // what it was. At 2^-20 and 2^200 the lanes inside converge; at 2^-280
    // every Jacobian is far below the singular bound, so the lanes stop
    // there. The shared-seed solve in both of its forms.
    const double xi0 = isTriangle<E>() ? 0.2 : 0.1, eta0 = isTriangle<E>() ? 0.3 : -0.2;
    for (const double scale : {0x1p-20, 0x1p-280, 0x1p200}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        Nodes small = plate;
        for (int i = 0; i < E::kNodes; ++i) small.X[i] *= scale, small.Y[i] *= scale, small.Z[i] *= scale;
        const elem::NodeRows<E> rows = elem::NodeRows<E>::of(small.X, small.Y, small.Z);
        ASSERT_TRUE(rows.scaled.exact);
        Batch bt = batchThrough<E>(plate, isTriangle<E>() ? kTriMixed : kQuadMixed);
        for (int k = 0; k < 8; ++k) bt.xi0[k] = xi0, bt.eta0[k] = eta0;
        InverseMapResult general, scaled, outOfLine;
        invertElementX8<E>(general, small.X, small.Y, small.Z, bt.a, bt.b, bt.xi0, bt.eta0);
        solveSharedSeedX8<E, true, false, true>(scaled, rows, F64x8::load(bt.a), F64x8::load(bt.b), xi0, eta0);
        invertSharedSeedX8<E, true, false, true>(outOfLine, rows, F64x8::load(bt.a), F64x8::load(bt.b), xi0, eta0);
        expectSameResults(general, scaled, false);
        expectSameResults(general, outOfLine, false);
        if (scale > 0x1p-100) {
            EXPECT_NE(general.conv, 0);
        }
    }
}

TEST(InverseMapScaledRows, ExactOnlyWithinTheBounds) {
    struct TypeCase {
        const char* what;
        void (*check)();
    };
    const TypeCase cases[] = {{"quad4", &expectScaledRowsExactOnlyWithinTheBounds<Quad4Traits>},
                              {"tri6", &expectScaledRowsExactOnlyWithinTheBounds<Tri6Traits>}};
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.check();
    }
}

// The lanes past a partial batch's count are left out of the solve: every
// live lane must come out as in the solve of all eight, whichever lanes the
// mask leaves out (a half with no live lane, or lanes that would run to the
// limit or stop as singular), with its own seeds or one shared seed, and the
// lanes left out keep their seeds with no evaluations and no flags (their
// residuals mean nothing).
TYPED_TEST(InverseMapTest, LiveMaskLeavesOtherLanesOut) {
    using E = typename TypeParam::E;
    const Nodes curved = makeElement<E>(true);
    Nodes noRoot{};
    for (int i = 0; i < E::kNodes; ++i) {
        noRoot.X[i] = 100.0 * E::kXi[i] * E::kXi[i] + 10.0;
        noRoot.Y[i] = 100.0 * E::kEta[i];
        noRoot.Z[i] = 1.0;
    }
    Batch mixed = batchThrough<E>(curved, isTriangle<E>() ? kTriMixed : kQuadMixed);
    Batch wander{};
    for (int k = 0; k < 8; ++k) {
        mixed.xi0[k] = (k % 3) * 0.2 - 0.1, mixed.eta0[k] = (k % 2) * 0.3;
        wander.xi0[k] = 0.3 - 0.45 * k, wander.eta0[k] = 0.25;
    }
    mixed.a[3] = 1e6;  // far off the element
    struct MaskCase {
        const char* what;
        const Nodes* nodes;
        const Batch* rays;
        bool shared;  // every lane starts at lane 0's seed
    };
    const MaskCase cases[] = {{"mixed rays", &curved, &mixed, false},
                              {"mixed rays, shared seed", &curved, &mixed, true},
                              {"no root", &noRoot, &wander, false},
                              {"no root, shared seed", &noRoot, &wander, true}};
    const unsigned masks[] = {0x00, 0x01, 0x07, 0x0f, 0x1f, 0x7f, 0x80, 0xa5, 0xff};
    for (const MaskCase& c : cases) {
        Batch bt = *c.rays;
        if (c.shared)
            for (int k = 1; k < 8; ++k) bt.xi0[k] = bt.xi0[0], bt.eta0[k] = bt.eta0[0];
        const elem::NodeRows<E> rows = elem::NodeRows<E>::of(c.nodes->X, c.nodes->Y, c.nodes->Z);
        const F64x8 a = F64x8::load(bt.a), b = F64x8::load(bt.b);
        InverseMapResult all;
        invertBatchX8<E>(all, rows, a, b, F64x8::load(bt.xi0), F64x8::load(bt.eta0));
        for (unsigned m : masks) {
            SCOPED_TRACE(testing::Message() << c.what << ", mask " << m);
            const LaneMask live{static_cast<std::uint8_t>(m)};
            InverseMapResult r;
            if (c.shared)
                invertSharedSeedX8<E>(r, rows, a, b, bt.xi0[0], bt.eta0[0], live);
            else
                invertBatchX8<E>(r, rows, a, b, F64x8::load(bt.xi0), F64x8::load(bt.eta0), live);
            for (int k = 0; k < 8; ++k) {
                SCOPED_TRACE(testing::Message() << "lane " << k);
                const bool in = live.test(k);
                EXPECT_TRUE(sameBits(r.xi[k], in ? all.xi[k] : bt.xi0[k]));
                EXPECT_TRUE(sameBits(r.eta[k], in ? all.eta[k] : bt.eta0[k]));
                if (in) {
                    EXPECT_TRUE(sameBits(r.resid_x[k], all.resid_x[k]));
                    EXPECT_TRUE(sameBits(r.resid_y[k], all.resid_y[k]));
                }
                EXPECT_EQ(r.iters[k], in ? all.iters[k] : 0);
            }
            EXPECT_EQ(r.conv, all.conv & m);
            EXPECT_EQ(r.pre_dom_conv, all.pre_dom_conv & m);
            EXPECT_EQ(r.hit_iter_lim, all.hit_iter_lim & m);
        }
    }
}

// At the limit, (xi, eta) are the values after the tenth update while the
// residuals are those of the tenth evaluation, i.e. of the point before it.
TEST(InverseMapLimit, ResidualsLagTheLastUpdate) {
    Nodes n{};
    for (int i = 0; i < Quad9Traits::kNodes; ++i) {
        n.X[i] = 100.0 * Quad9Traits::kXi[i] * Quad9Traits::kXi[i] + 10.0;
        n.Y[i] = 100.0 * Quad9Traits::kEta[i];
        n.Z[i] = 1.0;
    }
    Batch bt{};
    const double seeds[8] = {0.3, 0.7, -0.45, 1.1, 2.0, -3.0, 0.123, 0.9};
    for (int k = 0; k < 8; ++k) bt.xi0[k] = seeds[k];
    InverseMapResult r;
    invertQuad9x8(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
    EXPECT_EQ(r.hit_iter_lim, 0xff);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r.iters[k], 10);
        // Fx = -(100 xi^2 + 10): it belongs to the previous iterate x_p, from
        // which Newton's step gives the reported xi = x_p - (x_p^2 + 0.1) / (2 x_p).
        const double prev2 = (-r.resid_x[k] - 10.0) / 100.0;  // x_p^2
        const double xp = std::sqrt(prev2);
        const double fromPlus = xp - (prev2 + 0.1) / (2 * xp), fromMinus = -xp + (prev2 + 0.1) / (2 * xp);
        const double got = r.xi[k];
        EXPECT_TRUE(std::fabs(got - fromPlus) < 1e-6 * (1 + std::fabs(got)) ||
                    std::fabs(got - fromMinus) < 1e-6 * (1 + std::fabs(got)))
            << "lane " << k << " xi " << got << " previous |xi| " << xp;
        EXPECT_NE(r.resid_x[k], -(100.0 * got * got + 10.0));
    }
}

// The seed check at known solutions, off the ray, outside, and for
// non-finite candidates.
TYPED_TEST(InverseMapTest, CheckAcceptsSolutionsAndRejectsOthers) {
    using E = typename TypeParam::E;
    const Nodes n = makeElement<E>(true);
    const Target* t = isTriangle<E>() ? kTriInside : kQuadInside;
    for (int k = 0; k < 8; ++k) {
        const Ray ray = rayThrough<E>(n, t[k].xi, t[k].eta);
        SolutionCheck c;
        TypeParam::check(c, n.X, n.Y, n.Z, ray.a, ray.b, t[k].xi, t[k].eta);
        EXPECT_EQ(c.ok, 1) << "lane " << k;
        EXPECT_EQ(c.dom_violation, 0.0);
        EXPECT_LT(c.resid_sq, 1e-16);
        EXPECT_GT(c.jdet, 1.0);
        // One pixel off the ray: the residual is about the depth, squared.
        TypeParam::check(c, n.X, n.Y, n.Z, ray.a + 1.0, ray.b, t[k].xi, t[k].eta);
        EXPECT_EQ(c.ok, 0);
        EXPECT_GT(c.resid_sq, 1.0);
    }
    const Ray ray = rayThrough<E>(n, 0.2, 0.2);
    struct Bad {
        double xi, eta;
    };
    const Bad bad[] = {{INFINITY, 0.2}, {0.2, -INFINITY}, {NAN, 0.2}, {0.2, NAN}};
    for (const Bad& b : bad) {
        SolutionCheck c{1.0, 1.0, 1.0, 1};
        TypeParam::check(c, n.X, n.Y, n.Z, ray.a, ray.b, b.xi, b.eta);
        EXPECT_EQ(c.dom_violation, INFINITY);
        EXPECT_EQ(c.resid_sq, INFINITY);
        EXPECT_EQ(c.jdet, 0.0);
        EXPECT_EQ(c.ok, 0);
    }
    // Outside the domain by more than 1e-5 on the surface continuation.
    const double outXi = isTriangle<E>() ? -0.01 : 1.01;
    const Ray outRay = rayThrough<E>(n, outXi, 0.2);
    SolutionCheck c;
    TypeParam::check(c, n.X, n.Y, n.Z, outRay.a, outRay.b, outXi, 0.2);
    EXPECT_EQ(c.ok, 0);
    EXPECT_NEAR(c.dom_violation, 0.01, 1e-12);
    EXPECT_LT(c.resid_sq, 1e-16);
}

// Each bound of the check is inclusive. A flat six-node triangle with
// X = p xi + x0, Y = q eta and unit depth gives, at (0, 0) on the ray through
// the origin, Fx = -x0 and det = p q exactly.
TEST(SolutionCheckBounds, InclusiveAtEachBound) {
    struct BoundCase {
        const char* what;
        double p, x0, xi;
        int ok;
    };
    const double below1e10 = std::nextafter(1e-10, 0.0);
    const BoundCase cases[] = {
        {"jdet exactly 1e-10", 1e-10, 0.0, 0.0, 1},
        {"jdet just below 1e-10", below1e10, 0.0, 0.0, 0},
        {"resid_sq exactly 1e-4", 1.0, 0.01, 0.0, 1},
        {"resid_sq just above 1e-4", 1.0, std::nextafter(0.01, 1.0), 0.0, 0},
        {"dom_violation exactly 1e-5", 1.0, 0.0, -1e-5, 1},
        {"dom_violation just above 1e-5", 1.0, 0.0, std::nextafter(-1e-5, -1.0), 0},
    };
    for (const BoundCase& bc : cases) {
        SCOPED_TRACE(bc.what);
        Nodes n{};
        for (int i = 0; i < Tri6Traits::kNodes; ++i) {
            n.X[i] = bc.p * Tri6Traits::kXi[i] + bc.x0;
            n.Y[i] = Tri6Traits::kEta[i];
            n.Z[i] = 1.0;
        }
        const double a = bc.xi * bc.p;  // on the ray through (xi, 0) when x0 = 0
        SolutionCheck c;
        checkTri6Solution(c, n.X, n.Y, n.Z, a, 0.0, bc.xi, 0.0);
        EXPECT_EQ(c.ok, bc.ok) << "dom " << c.dom_violation << " jdet " << c.jdet << " resid " << c.resid_sq;
    }
}

// The seed check's determinant comes from unfused Jacobian sums (product
// and addition rounded separately) while its residuals are fused; over a
// spread of candidates on a curved element both must agree bit for bit with
// sums written out that way. The candidates include points where fusing the
// Jacobian would change the determinant, so a fused Jacobian cannot pass.
TYPED_TEST(InverseMapTest, CheckRoundsJacobianPlainAndResidualsFused) {
    using E = typename TypeParam::E;
    constexpr int nn = E::kNodes;
    const Nodes n = makeElement<E>(true);
    const Target* targets = isTriangle<E>() ? kTriMixed : kQuadMixed;
    int fusedWouldDiffer = 0;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(testing::Message() << "candidate " << k);
        const double xi = targets[k].xi * 0.97 + 0.011, eta = targets[k].eta * 1.03 - 0.007;
        const double a = 7.25 - 1.5 * k, b = -3.5 + 0.75 * k;
        double cx[nn], cy[nn], sh[nn], dx[nn], de[nn];
        for (int i = 0; i < nn; ++i) {
            cx[i] = std::fma(a, n.Z[i], -n.X[i]);
            cy[i] = std::fma(b, n.Z[i], -n.Y[i]);
        }
        E::shape(xi, eta, sh);
        E::derivs(xi, eta, dx, de);
        double fx = 0, fy = 0, A = 0, B = 0, C = 0, D = 0, fA = 0, fB = 0, fC = 0, fD = 0;
        for (int i = 0; i < nn; ++i) {
            fx = std::fma(sh[i], cx[i], fx);
            fy = std::fma(sh[i], cy[i], fy);
            A = A + dx[i] * cx[i];
            B = B + de[i] * cx[i];
            C = C + dx[i] * cy[i];
            D = D + de[i] * cy[i];
            fA = std::fma(dx[i], cx[i], fA);
            fB = std::fma(de[i], cx[i], fB);
            fC = std::fma(dx[i], cy[i], fC);
            fD = std::fma(de[i], cy[i], fD);
        }
        const double jdet = std::fabs(A * D - B * C);
        fusedWouldDiffer += !sameBits(jdet, std::fabs(fA * fD - fB * fC));
        SolutionCheck c;
        TypeParam::check(c, n.X, n.Y, n.Z, a, b, xi, eta);
        EXPECT_TRUE(sameBits(c.jdet, jdet)) << c.jdet << " vs " << jdet;
        EXPECT_TRUE(sameBits(c.resid_sq, fx * fx + fy * fy)) << c.resid_sq << " vs " << fx * fx + fy * fy;
    }
    EXPECT_GT(fusedWouldDiffer, 0) << "no candidate tells fused from unfused Jacobian sums";
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

// The results must not depend on the instruction set the library was built
// for (vector fused multiply-add or the scalar fallback): a digest of every
// bit of a few solves, recorded once, must come out the same in every build.
std::uint64_t digest(const InverseMapResult& r, std::uint64_t h) {
    auto mix = [&](const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    for (int k = 0; k < 8; ++k) {
        const double v[4] = {r.resid_x[k], r.resid_y[k], r.xi[k], r.eta[k]};
        mix(v, sizeof v);
    }
    mix(r.iters, sizeof r.iters);
    mix(&r.conv, 1);
    mix(&r.pre_dom_conv, 1);
    mix(&r.hit_iter_lim, 1);
    return h;
}

template <class C>
std::uint64_t digestOfSolves() {
    using E = typename C::E;
    std::uint64_t h = 14695981039346656037ull;
    for (bool curved : {false, true}) {
        const Nodes n = makeElement<E>(curved);
        for (const Target* t : {kQuadInside, kQuadMixed, kTriInside, kTriMixed}) {
            Batch bt = batchThrough<E>(n, t);
            for (int k = 0; k < 8; ++k) {
                bt.xi0[k] = 0.1 * (k % 3);
                bt.eta0[k] = -0.05 * (k % 2);
            }
            InverseMapResult r;
            C::invert(r, n.X, n.Y, n.Z, bt.a, bt.b, bt.xi0, bt.eta0);
            h = digest(r, h);
        }
    }
    return h;
}

TEST(InverseMapDeterminism, SameBitsOnEveryInstructionSet) {
    EXPECT_EQ(digestOfSolves<Tri6Case>(), 0x71c6c951e301dd2dull);
    EXPECT_EQ(digestOfSolves<Quad4Case>(), 0x42df646b7dd601d5ull);
    EXPECT_EQ(digestOfSolves<Quad8Case>(), 0x78c4555d6618b8bcull);
    EXPECT_EQ(digestOfSolves<Quad9Case>(), 0xfbb97504b668ec98ull);
}

}  // namespace
}  // namespace kavri
