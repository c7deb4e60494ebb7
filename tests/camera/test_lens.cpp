#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camera/lens.h"
#include "camera/tilt.h"

namespace kavri {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const BrownConrady kBc{-0.28, 0.07, -0.004, 1.2e-3, -8e-4};
const BrownConradyExt kExt{0.12, -0.03, 0.005, 0.08, -0.01, 0.002, 7e-4, -5e-4, 1e-3, -2e-4, 5e-4, 3e-4, 0.01, -0.02};
// Degree-2 map, 12 coefficients, x/y interleaved per term.
const double kPoly2[12] = {0.001, -0.002, 0.98, 0.01, -0.015, 1.01, 0.03, -0.02, 0.01, 0.005, -0.02, 0.04};
// A mild displacement map of degree 3 for the inverse tests.
const double kPoly3Disp[20] = {1e-4, -2e-4, 0.01, 0.002, -0.003, 0.015, 0.02, -0.01, 0.005,
                               0.004, -0.01, 0.02, 0.01, 0.0, -0.005, 0.003, 0.002, -0.004, 0.0, 0.006};

PolyMap polyMap(const double* c, std::uint64_t n, std::uint8_t deg, PolyMode mode) {
    return PolyMap{c, n, deg, mode};
}

LensModel makeLens(DistortionModel m, const PolyMap& poly = polyMap(kPoly2, 12, 2, PolyMode::coordinate),
                   const BrownConradyExt& ext = kExt) {
    Distortion d;
    d.model = m;
    d.bc = kBc;
    d.ext = ext;
    d.poly = poly;
    LensModel lens;
    EXPECT_EQ(buildLensModel(d, &lens), Err::Ok);
    return lens;
}

// Reference values from a plain textbook evaluation of each model.
struct ForwardCase {
    DistortionModel model;
    PolyMode mode;
    double x, y, xd, yd;
};

const ForwardCase kForward[] = {
    {DistortionModel::brown_conrady, PolyMode::coordinate, 0.1, -0.05, 0.09961309296875002, -0.04979654648437501},
    {DistortionModel::brown_conrady, PolyMode::coordinate, -0.3, 0.2, -0.2898242636, 0.19330284240000004},
    {DistortionModel::brown_conrady, PolyMode::coordinate, 0.25, 0.3, 0.239686437796875, 0.28795312535624995},
    {DistortionModel::brown_conrady_ext, PolyMode::coordinate, 0.1, -0.05, 0.10020929401803687, -0.05005890560377999},
    {DistortionModel::brown_conrady_ext, PolyMode::coordinate, -0.3, 0.2, -0.3004108913375944, 0.20038515676310184},
    {DistortionModel::brown_conrady_ext, PolyMode::coordinate, 0.25, 0.3, 0.2536006596173623, 0.30443076960762405},
    {DistortionModel::polynomial, PolyMode::coordinate, 0.1, -0.05, 0.09995000000000001, -0.051625},
    {DistortionModel::polynomial, PolyMode::displacement, -0.3, 0.2, -0.5947, 0.3965},
    {DistortionModel::polynomial, PolyMode::displacement, 0.25, 0.3, 0.492325, 0.606225},
    {DistortionModel::brown_conrady_polynomial, PolyMode::displacement, 0.1, -0.05, 0.1991793575231346,
     -0.10121899696812381},
    {DistortionModel::brown_conrady_polynomial, PolyMode::displacement, 0.25, 0.3, 0.472015182152024,
     0.5816954269651989},
    {DistortionModel::brown_conrady_ext_polynomial, PolyMode::coordinate, -0.3, 0.2, -0.2951061128098213,
     0.19688514436894078},
    {DistortionModel::brown_conrady_ext_polynomial, PolyMode::coordinate, 0.25, 0.3, 0.24581006028777683,
     0.3108179609679639},
};

TEST(LensForward, MatchesReferenceValues) {
    for (const ForwardCase& c : kForward) {
        LensModel lens = makeLens(c.model, polyMap(kPoly2, 12, 2, c.mode));
        NormPoint p = distortNormalizedPoint(lens, c.x, c.y);
        EXPECT_NEAR(p.x, c.xd, 4e-16) << int(c.model) << " at " << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.yd, 4e-16) << int(c.model) << " at " << c.x << "," << c.y;
        // The eight-lane form is the same arithmetic, lane by lane.
        F64x8 xs = F64x8::splat(c.x), ys = F64x8::splat(c.y);
        xs.set(3, 0.5 * c.x);
        NormPointX8 q = distortNormalizedPointX8(lens, xs, ys);
        EXPECT_EQ(q.x[0], p.x);
        EXPECT_EQ(q.y[7], p.y);
        NormPoint p3 = distortNormalizedPoint(lens, 0.5 * c.x, c.y);
        EXPECT_EQ(q.x[3], p3.x);
        EXPECT_EQ(q.y[3], p3.y);
    }
}

TEST(LensForward, DegenerateAndIdentityModels) {
    LensModel none;
    NormPoint p = distortNormalizedPoint(none, 0.123456789, -1e-300);
    EXPECT_EQ(p.x, 0.123456789);
    EXPECT_EQ(p.y, -1e-300);

    // All-zero coefficients: BC and EXT are the identity.
    LensModel zero;
    zero.model = DistortionModel::brown_conrady;
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).x, 0.3);
    zero.model = DistortionModel::brown_conrady_ext;
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).y, -0.7);

    double c[12] = {};
    zero.model = DistortionModel::polynomial;
    zero.poly = polyMap(c, 12, 2, PolyMode::displacement);
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).x, 0.3);
    zero.poly.poly_mode = PolyMode::coordinate;
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).x, 0.0);
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).y, 0.0);

    // Degree 1 coordinate map [0, 0, 1, 0, 0, 1]: term 1 is x, term 2 is y.
    const double id1[6] = {0, 0, 1, 0, 0, 1};
    zero.poly = polyMap(id1, 6, 1, PolyMode::coordinate);
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).x, 0.3);
    EXPECT_EQ(distortNormalizedPoint(zero, 0.3, -0.7).y, -0.7);

    // Degree 2 displacement with only the x coefficient of x^2 set.
    c[6] = 0.25;
    zero.poly = polyMap(c, 12, 2, PolyMode::displacement);
    p = distortNormalizedPoint(zero, 0.4, -0.7);
    EXPECT_EQ(p.x, 0.4 + 0.25 * (0.4 * 0.4));
    EXPECT_EQ(p.y, -0.7);
}

TEST(LensForward, ZeroDenominatorsGiveNonFiniteWithoutFailing) {
    LensModel lens;
    lens.model = DistortionModel::brown_conrady_ext;
    lens.ext.coeffs.k1 = -1;
    lens.ext.coeffs.k4 = -1;  // D = 0 at r2 = 1
    NormPoint p = distortNormalizedPoint(lens, 1.0, 0.0);
    EXPECT_FALSE(std::isfinite(p.x));

    // Tilt denominator inside (-1e-12, 1e-12): (NaN, NaN), propagated through
    // a following polynomial map.
    BrownConradyExt e{};
    e.tau_y = 0.3;
    TiltedBrownConradyExt t;
    ASSERT_EQ(buildTiltProjection(e, &t), Err::Ok);
    // w = t20 xd + t21 yd + t22 vanishes at xd = -t22 / t20, yd = 0.
    const double xd = -t.tilt_matrix[8] / t.tilt_matrix[6];
    lens = LensModel{};
    lens.model = DistortionModel::brown_conrady_ext;
    lens.ext = t;
    // With zero coefficients EXT is the identity, so xd is the tilt input.
    p = distortNormalizedPoint(lens, xd, 0.0);
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y));
    const double id1[6] = {0, 0, 1, 0, 0, 1};
    lens.model = DistortionModel::brown_conrady_ext_polynomial;
    lens.poly = polyMap(id1, 6, 1, PolyMode::coordinate);
    p = distortNormalizedPoint(lens, xd, 0.0);
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y));
    NormPointX8 q = distortNormalizedPointX8(lens, F64x8::splat(xd), F64x8::splat(0.0));
    EXPECT_TRUE(std::isnan(q.x[5]));
}

TEST(LensForward, ExtendedJacobianMatchesCentralDifferences) {
    const BrownConradyExt cases[] = {
        kExt,
        {-0.4, 0.2, -0.05, 0.3, 0.1, -0.02, 2e-3, -1e-3, 4e-3, -1e-3, 2e-3, 5e-4, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0.01, 0.02, -0.03, 0.04, 0, 0},  // prism terms only
    };
    const double pts[][2] = {{0.1, -0.05}, {-0.3, 0.2}, {0.45, 0.35}, {0.0, 0.6}};
    const double h = 1e-6;
    for (const BrownConradyExt& c : cases)
        for (const auto& p : pts) {
            DistortJacobian j = distortExtendedWithJacobian(c, p[0], p[1]);
            DistortJacobian xp = distortExtendedWithJacobian(c, p[0] + h, p[1]);
            DistortJacobian xm = distortExtendedWithJacobian(c, p[0] - h, p[1]);
            DistortJacobian yp = distortExtendedWithJacobian(c, p[0], p[1] + h);
            DistortJacobian ym = distortExtendedWithJacobian(c, p[0], p[1] - h);
            EXPECT_NEAR(j.dxd_dx, (xp.xd - xm.xd) / (2 * h), 1e-8);
            EXPECT_NEAR(j.dyd_dx, (xp.yd - xm.yd) / (2 * h), 1e-8);
            EXPECT_NEAR(j.dxd_dy, (yp.xd - ym.xd) / (2 * h), 1e-8);
            EXPECT_NEAR(j.dyd_dy, (yp.yd - ym.yd) / (2 * h), 1e-8);
        }
}

// ---------------------------------------------------------------------------
// Inverses

struct InverseLens {
    const char* name;
    LensModel lens;
};

std::vector<InverseLens> inverseLenses() {
    const PolyMap disp = polyMap(kPoly3Disp, 20, 3, PolyMode::displacement);
    BrownConradyExt untilted = kExt;
    untilted.tau_x = untilted.tau_y = 0;
    return {
        {"brown_conrady", makeLens(DistortionModel::brown_conrady)},
        {"ext_untilted", makeLens(DistortionModel::brown_conrady_ext, disp, untilted)},
        {"ext_tilted", makeLens(DistortionModel::brown_conrady_ext)},
        {"polynomial_disp", makeLens(DistortionModel::polynomial, disp)},
        {"polynomial_coord", makeLens(DistortionModel::polynomial)},
        {"bc_poly", makeLens(DistortionModel::brown_conrady_polynomial, disp)},
        {"ext_poly", makeLens(DistortionModel::brown_conrady_ext_polynomial, disp)},
    };
}


TEST(LensInverse, RecoversForwardPointsScalarAndEightLane) {
    // Unit camera: fx = fy = 1, centre (0, 0), so pixels are normalised points.
    for (const InverseLens& L : inverseLenses()) {
        LensCamera cam{&L.lens, 1.0, 1.0, 1.0, 0, 0, 1};
        double xs[8], ys[8];
        F64x8 u, v;
        for (int k = 0; k < 8; ++k) {
            xs[k] = -0.4 + 0.11 * k;
            ys[k] = 0.35 - 0.09 * k;
            NormPoint d = distortNormalizedPoint(L.lens, xs[k], ys[k]);
            u.set(k, d.x);
            v.set(k, d.y);
            UndistortResult r = undistortPixel(cam, d.x, d.y);
            ASSERT_EQ(r.err, Err::Ok) << L.name << " lane " << k;
            EXPECT_NEAR(r.x, xs[k], 2e-9) << L.name;
            EXPECT_NEAR(r.y, ys[k], 2e-9) << L.name;
        }
        UndistortBatch b = undistortLensX8(L.lens, u, v, LaneMask{0xff});
        ASSERT_EQ(b.err, Err::Ok) << L.name;
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(b.x[k], xs[k], 2e-9) << L.name;
            EXPECT_NEAR(b.y[k], ys[k], 2e-9) << L.name;
        }
    }
}

TEST(LensInverse, ConvergedPointMeetsTheResidualTolerance) {
    BrownConrady c{0.1, 0, 0, 0, 0};
    UndistortResult r = invertBrownConrady(c, 0.5, 0.0);
    ASSERT_EQ(r.err, Err::Ok);
    EXPECT_EQ(r.y, 0.0);
    EXPECT_LT(std::fabs(r.x * (1 + 0.1 * r.x * r.x) - 0.5), 1e-10);
    EXPECT_NE(r.x, 0.5);

    // An identity lens converges on the first evaluation and returns the
    // target unchanged.
    BrownConrady zero{};
    r = invertBrownConrady(zero, 0.3, -0.2);
    EXPECT_EQ(r.err, Err::Ok);
    EXPECT_EQ(r.x, 0.3);
    EXPECT_EQ(r.y, -0.2);
    UndistortBatch b = invertBrownConradyX8(zero, F64x8::splat(0.3), F64x8::splat(-0.2), LaneMask{0xff});
    EXPECT_EQ(b.err, Err::Ok);
    EXPECT_EQ(b.x[6], 0.3);
}

TEST(LensInverse, CameraChainsMatchTheirStages) {
    // brown_conrady_polynomial with a zero displacement map is plain
    // brown_conrady, and undistortPixel normalises with the camera.
    const double zero[12] = {};
    LensModel both = makeLens(DistortionModel::brown_conrady_polynomial, polyMap(zero, 12, 2, PolyMode::displacement));
    LensModel bc = makeLens(DistortionModel::brown_conrady);
    LensCamera a{&both, 0.05, 1e-5, 2e-5, 640, 480, 2};
    LensCamera b{&bc, 0.05, 1e-5, 2e-5, 640, 480, 2};
    for (double px : {0.5, 100.25, 639.75})
        for (double py : {0.5, 240.0, 479.5}) {
            UndistortResult ra = undistortPixel(a, px, py), rb = undistortPixel(b, px, py);
            ASSERT_EQ(ra.err, Err::Ok);
            EXPECT_EQ(ra.x, rb.x);
            EXPECT_EQ(ra.y, rb.y);
            const double fx = 0.05 / 1e-5, fy = 0.05 / 2e-5;
            UndistortResult n = invertBrownConrady(kBc, (px - 320.0) / fx, (py - 240.0) / fy);
            EXPECT_EQ(rb.x, fx * n.x + 320.0);
            EXPECT_EQ(rb.y, fy * n.y + 240.0);
        }
    // Model none: the position normalised and mapped back.
    LensModel none;
    LensCamera c{&none, 0.05, 3e-6, 3e-6, 101, 77, 1};
    UndistortResult r = undistortPixel(c, 10.1, 20.7);
    EXPECT_EQ(r.err, Err::Ok);
    EXPECT_NEAR(r.x, 10.1, 1e-12);
    EXPECT_NEAR(r.y, 20.7, 1e-12);
}

// A coordinate polynomial (a x, b y) of degree 1.
PolyMap linearMap(double* c, double a, double b) {
    const double v[6] = {0, 0, a, 0, 0, b};
    std::memcpy(c, v, sizeof v);
    return polyMap(c, 6, 1, PolyMode::coordinate);
}

TEST(LensInverse, ErrorsScalarAndEightLane) {
    double lin[6];
    // x^3 in x, y in y: slow Newton from far away, singular near the origin.
    double cubic[20] = {};
    cubic[12] = 1;  // x coefficient of x^3 (term 6)
    cubic[5] = 1;   // y coefficient of y (term 2)
    double cubic2[20] = {};
    cubic2[12] = 1;
    cubic2[19] = 1;  // y coefficient of y^3 (term 9)
    const PolyMap slow = polyMap(cubic, 20, 3, PolyMode::coordinate);
    const PolyMap flat = polyMap(cubic2, 20, 3, PolyMode::coordinate);

    struct Case {
        const char* name;
        PolyMap map;
        double u, v;
        Err scalar, x8;
    } cases[] = {
        {"nan target", linearMap(lin, 2, 2), kNaN, 0.1, Err::NonFiniteDistort, Err::NonFiniteDistort},
        {"no convergence", slow, 1e6, 0.0, Err::DistortInvFailed, Err::DistortInvFailed},
        {"singular", flat, 1e-4, 1e-4, Err::SingularJac, Err::SingularJac},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invertPolyMap(c.map, c.u, c.v).err, c.scalar) << c.name;
        F64x8 u = F64x8::splat(0.1), v = F64x8::splat(0.1);
        u.set(4, c.u);
        v.set(4, c.v);
        // Only lane 4 is bad: the whole batch fails with its error.
        EXPECT_EQ(invertPolyMapX8(c.map, u, v, LaneMask{0xff}).err, c.x8) << c.name;
        EXPECT_EQ(invertPolyMapX8(c.map, u, v, LaneMask{0x10}).err, c.x8) << c.name;
        // The same lane inactive never fails the batch.
        EXPECT_EQ(invertPolyMapX8(c.map, u, v, LaneMask{0xef}).err, Err::Ok) << c.name;
    }
    EXPECT_EQ(invertBrownConrady(kBc, 0.1, kInf).err, Err::NonFiniteDistort);
    EXPECT_EQ(invertBrownConradyX8(kBc, F64x8::splat(kInf), F64x8::splat(0), LaneMask{1}).err, Err::NonFiniteDistort);

    // The rational denominator vanishes at the target: non-finite residual.
    TiltedBrownConradyExt e{};
    e.coeffs.k1 = -1;
    e.coeffs.k4 = -1;
    EXPECT_EQ(invertExtended(e, 1.0, 0.0).err, Err::NonFiniteDistort);
    EXPECT_EQ(invertExtendedX8(e, F64x8::splat(1.0), F64x8::splat(0.0), LaneMask{0x80}).err, Err::NonFiniteDistort);
}

TEST(LensInverse, DeterminantAtThresholdSingularOnlyForScalar) {
    // det = 1e-12 * 1 exactly: singular for the scalar inverse (<=), a
    // regular step for the eight-lane one (<), which then converges.
    double lin[6];
    const PolyMap m = linearMap(lin, 1e-12, 1.0);
    EXPECT_EQ(invertPolyMap(m, 1.0, 0.0).err, Err::SingularJac);
    UndistortBatch b = invertPolyMapX8(m, F64x8::splat(1.0), F64x8::splat(0.0), LaneMask{0x01});
    ASSERT_EQ(b.err, Err::Ok);
    EXPECT_NEAR(b.x[0] * 1e-12, 1.0, 1e-10);
}

TEST(LensInverse, ResidualExactlyAtToleranceKeepsIterating) {
    // A displacement map that only adds a constant c to x: at the target
    // (0, 0) the first residual is exactly c. When c is the tolerance the
    // test (strictly below) fails, one Newton step moves x to -c exactly and
    // the second evaluation converges; just below the tolerance the target
    // itself is returned.
    struct Case {
        double c;
        double want_x;
    } cases[] = {
        {1e-10, -1e-10},
        {std::nextafter(1e-10, 0.0), 0.0},
    };
    for (const Case& k : cases) {
        const double coeffs[6] = {k.c, 0, 0, 0, 0, 0};
        const PolyMap m = polyMap(coeffs, 6, 1, PolyMode::displacement);
        UndistortResult r = invertPolyMap(m, 0.0, 0.0);
        ASSERT_EQ(r.err, Err::Ok) << k.c;
        EXPECT_EQ(r.x, k.want_x) << k.c;
        EXPECT_EQ(r.y, 0.0);
        UndistortBatch b = invertPolyMapX8(m, F64x8::splat(0.0), F64x8::splat(0.0), LaneMask{0x81});
        ASSERT_EQ(b.err, Err::Ok) << k.c;
        EXPECT_EQ(b.x[0], k.want_x) << k.c;
        EXPECT_EQ(b.x[7], k.want_x) << k.c;
        // The same threshold on the y residual.
        const double cy[6] = {0, k.c, 0, 0, 0, 0};
        const PolyMap my = polyMap(cy, 6, 1, PolyMode::displacement);
        EXPECT_EQ(invertPolyMap(my, 0.0, 0.0).y, k.want_x) << k.c;
        EXPECT_EQ(invertPolyMapX8(my, F64x8::splat(0.0), F64x8::splat(0.0), LaneMask{0x04}).y[2], k.want_x);
    }
}

TEST(LensInverse, SixteenEvaluationsAtMost) {
    // x -> (x - a)^2 (in y the identity) has a double root at a, so Newton
    // from 0 halves the error exactly on every step: the residual at the
    // k-th evaluation is (a 2^-(k-1))^2. With a = 2^-s it first drops below
    // 1e-10 (between 4^-17 and 4^-16) at evaluation 18 - s. Everything is a
    // power of two times a short integer, so no rounding blurs the count.
    struct Case {
        double a;
        int evaluations;  // needed to converge
    } cases[] = {
        {0.25, 16},
        {0.5, 17},
        {0.125, 15},
    };
    for (const Case& k : cases) {
        const double a = k.a;
        double c[12] = {};
        c[0] = a * a;   // x: constant
        c[2] = -2 * a;  // x: x
        c[5] = 1;       // y: y
        c[6] = 1;       // x: x^2
        const PolyMap m = polyMap(c, 12, 2, PolyMode::coordinate);
        const Err want = k.evaluations <= 16 ? Err::Ok : Err::DistortInvFailed;
        // The iterate after k - 1 halvings.
        const double x_final = a - std::ldexp(a, -(k.evaluations - 1));
        UndistortResult r = invertPolyMap(m, 0.0, 0.0);
        EXPECT_EQ(r.err, want) << a;
        if (want == Err::Ok) {
            EXPECT_EQ(r.x, x_final) << a;
        }
        F64x8 u = F64x8::splat(0.0);
        u.set(1, 0.03);  // an easy lane beside the slow one
        UndistortBatch b = invertPolyMapX8(m, u, F64x8::splat(0.0), LaneMask{0x03});
        EXPECT_EQ(b.err, want) << a;
        if (want == Err::Ok) {
            EXPECT_EQ(b.x[0], x_final) << a;
        }
    }
}

TEST(LensInverse, EightLaneMaskHandling) {
    // No active lane: the targets come back, even non-finite ones.
    F64x8 u = F64x8::splat(kNaN), v = F64x8::splat(0.25);
    UndistortBatch b = invertBrownConradyX8(kBc, u, v, LaneMask{0});
    EXPECT_EQ(b.err, Err::Ok);
    EXPECT_EQ(b.y[2], 0.25);
    // Inactive NaN lanes do not disturb the active ones.
    u.set(1, 0.2);
    b = invertBrownConradyX8(kBc, u, v, LaneMask{0x02});
    ASSERT_EQ(b.err, Err::Ok);
    UndistortResult s = invertBrownConrady(kBc, 0.2, 0.25);
    EXPECT_NEAR(b.x[1], s.x, 1e-12);
    EXPECT_NEAR(b.y[1], s.y, 1e-12);
}

TEST(LensInverse, VanishingInverseTiltFromBothPaths) {
    BrownConradyExt c{};
    c.tau_x = 0.2;
    c.tau_y = 0.4;
    LensModel lens;
    lens.model = DistortionModel::brown_conrady_ext;
    ASSERT_EQ(buildTiltProjection(c, &lens.ext), Err::Ok);
    const double* ti = lens.ext.tilt_matrix_inv;
    const double u = -ti[8] / ti[6];  // w = Ti20 u + Ti22 = 0 at v = 0
    EXPECT_EQ(applyInverseTilt(lens.ext, u, 0.0).err, Err::SingularTiltProjection);
    LensCamera cam{&lens, 1.0, 1.0, 1.0, 0, 0, 1};
    EXPECT_EQ(undistortPixel(cam, u, 0.0).err, Err::SingularTiltProjection);
    F64x8 us = F64x8::splat(0.1);
    us.set(6, u);
    EXPECT_EQ(invertExtendedX8(lens.ext, us, F64x8::splat(0.0), LaneMask{0x40}).err, Err::SingularTiltProjection);
    EXPECT_EQ(invertExtendedX8(lens.ext, us, F64x8::splat(0.0), LaneMask{0xbf}).err, Err::Ok);
}

TEST(LensModelBuild, RechecksThePolynomialMap) {
    double c[72] = {};
    struct Case {
        std::uint8_t degree;
        std::uint64_t count;
        int bad_index;
        Err want;
    } cases[] = {
        {0, 2, -1, Err::InvalidPolyDegree},
        {8, 90, -1, Err::InvalidPolyDegree},
        {2, 11, -1, Err::InvalidPolyCoeffCount},
        {2, 12, 7, Err::NonFinitePolyCoeff},
        {7, 72, 71, Err::NonFinitePolyCoeff},
        {7, 72, -1, Err::Ok},
    };
    for (const Case& k : cases) {
        for (double& v : c) v = 0.0;
        if (k.bad_index >= 0) c[k.bad_index] = kInf;
        Distortion d;
        d.model = DistortionModel::brown_conrady_ext_polynomial;
        d.poly = polyMap(c, k.count, k.degree, PolyMode::coordinate);
        LensModel lens;
        EXPECT_EQ(buildLensModel(d, &lens), k.want) << int(k.degree) << " " << k.count;
    }
    // The polynomial check comes before the tilt.
    Distortion d;
    d.model = DistortionModel::brown_conrady_ext_polynomial;
    d.poly = polyMap(c, 12, 9, PolyMode::coordinate);
    d.ext.tau_y = M_PI / 2;
    LensModel lens;
    EXPECT_EQ(buildLensModel(d, &lens), Err::InvalidPolyDegree);
    d.poly = polyMap(c, 12, 2, PolyMode::coordinate);
    EXPECT_EQ(buildLensModel(d, &lens), Err::SingularTiltProjection);
}

}  // namespace
}  // namespace kavri
