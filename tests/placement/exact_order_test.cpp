// The placement results are documented to the last bit: every product and
// sum is a separately rounded double in a fixed order, the inverse of R is
// taken by cofactors (not as the transpose) and nothing is fused. These
// tests redo the arithmetic step by step with plain sin/cos and compare the
// bits, over inputs chosen so that a reordered sum, a transposed inverse or
// a fused multiply-add changes the last bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "kavri.h"
#include "placement_test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::records;
using kavri_test::TestMesh;

using kavri_test::kNaN;
using kavri_test::kInf;

using kavri_test::sameBits;

// NaN-ignoring minimum and maximum.
double lo(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }
// With one NaN the other argument wins; two NaNs give NaN. Equal values return a, which decides
// the sign when 0 and -0 meet.
double hi(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }

// Row-major: element (i, j) is R[3 * i + j]. Column 2 is the direction in which the camera is
// moved back from the scene.
struct Rot {
    double R[9];
};

// The product Rz(r.x) Ry(r.y) Rx(r.z): the x field turns about the z axis and the z field about
// the x axis. Zero angles give the identity, so the camera then moves along +z.
Rot rotation(KavriVec3 r) {
    const double sa = std::sin(r.x), ca = std::cos(r.x);
    const double sb = std::sin(r.y), cb = std::cos(r.y);
    const double sg = std::sin(r.z), cg = std::cos(r.z);
    return {{ca * cb, ca * sb * sg - sa * cg, ca * sb * cg + sa * sg,  //
             sa * cb, sa * sb * sg + ca * cg, sa * sb * cg - ca * sg,  //
             -sb, cb * sg, cb * cg}};
}

// Rows 0 and 1 of the cofactor inverse.
void inverseRows(const double* m, double r0[3], double r1[3]) {
    auto R = [m](int i, int j) { return m[3 * i + j]; };
    // The order of this sum is part of the expected result: the term of column 2 is added to the
    // difference of the other two. Mathematically the determinant is 1, but its rounded value may
    // differ in the last bits.
    const double det = R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0)) +
                       (R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                        R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)));
    // Multiplying by the rounded reciprocal is not the same as dividing each cofactor by det, so
    // the two forms must not be exchanged. Row 2 is left out because depth along the view plays no
    // part in the framing.
    const double k = 1 / det;
    r0[0] = (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) * k;
    r0[1] = -(R(0, 1) * R(2, 2) - R(0, 2) * R(2, 1)) * k;
    r0[2] = (R(0, 1) * R(1, 2) - R(0, 2) * R(1, 1)) * k;
    r1[0] = -(R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) * k;
    r1[1] = (R(0, 0) * R(2, 2) - R(0, 2) * R(2, 0)) * k;
    r1[2] = -(R(0, 0) * R(1, 2) - R(0, 2) * R(1, 0)) * k;
}

// pts holds x, y, z per point in one flat list. psx and psy are the pixel pitches, in the same
// unit as focal. target is read by the target variants alone.
struct Framing {
    std::vector<double> pts;
    KavriPixels pixels;
    double psx, psy, focal, fov_scale;
    KavriVec3 rot, target;
};

// On paper this is (count * pitch) / (2 * focal), for example 64 x 1e-5 / 8e-3 = 0.08. The trip
// through atan and tan stays because its rounding is part of the result.
double tanHalfFov(double count, double pitch, double focal) {
    const double fov = 2 * std::atan((count * pitch) / (2 * focal));
    return std::tan(0.5 * fov);
}

// Mode 0 takes the larger distance, so both extents fit the view; mode 1 takes the smaller. Mode 2
// follows the horizontal extent and mode 3, the default branch here, the vertical one.
double choose(std::uint32_t fit, double dx, double dy) {
    switch (fit) {
        case 0: return hi(dx, dy);
        case 1: return lo(dx, dy);
        case 2: return dx;
        default: return dy;
    }
}

// Centre of the bounding box, taken axis by axis. NaN drops out for its own axis only: the point
// (NaN, 3.1, -2.3) of the cloud still sets the largest y, giving (-7.77 + 3.1) / 2 = -2.335.
void boxCentreRef(const std::vector<double>& p, double c[3]) {
    for (int k = 0; k < 3; ++k) {
        double a = kInf, b = -kInf;
        for (std::size_t i = 0; i < p.size(); i += 3) a = lo(a, p[i + k]), b = hi(b, p[i + k]);
        c[k] = (a + b) * 0.5;
    }
}

// Projects the points on the two image axes, turns the extents into a distance and steps back by
// it from the box centre along column 2 of R. No points at all leave the extents at zero.
void frameRef(const Framing& f, std::uint32_t fit, double out[3]) {
    const Rot rot = rotation(f.rot);
    double r0[3], r1[3];
    inverseRows(rot.R, r0, r1);
    double umin = 0, umax = 0, vmin = 0, vmax = 0;
    for (std::size_t i = 0; i < f.pts.size(); i += 3) {
        const double x = f.pts[i], y = f.pts[i + 1], z = f.pts[i + 2];
        // A NaN in any coordinate makes both u and v NaN, so such a point has no say in the
        // extents, although boxCentreRef still uses its finite coordinates.
        const double u = (x * r0[0] + y * r0[1]) + z * r0[2];
        const double v = (x * r1[0] + y * r1[1]) + z * r1[2];
        // The first point replaces the zeros; otherwise the extents would wrongly include the
        // origin. If it projects to NaN, lo and hi swap in the next number.
        if (i == 0) {
            umin = umax = u, vmin = vmax = v;
        } else {
            umin = lo(umin, u), umax = hi(umax, u), vmin = lo(vmin, v), vmax = hi(vmax, v);
        }
    }
    // Identical points have a zero extent, hence d = 0 and the camera lands on the box centre. The
    // fourth framing does this at (1.5, -2.5, 3.5).
    const double dx = (f.fov_scale * (umax - umin)) / (2 * tanHalfFov(f.pixels.x, f.psx, f.focal));
    const double dy = (f.fov_scale * (vmax - vmin)) / (2 * tanHalfFov(f.pixels.y, f.psy, f.focal));
    const double d = choose(fit, dx, dy);
    double c[3];
    boxCentreRef(f.pts, c);
    for (int k = 0; k < 3; ++k) out[k] = c[k] + d * rot.R[3 * k + 2];
}

// Frames around a given target instead of the box centre. It keeps the largest absolute offset on
// each image axis, so the view is symmetric about the target even when the points lie to one side.
void frameTargetRef(const Framing& f, std::uint32_t fit, double out[3]) {
    const Rot rot = rotation(f.rot);
    double r0[3], r1[3];
    inverseRows(rot.R, r0, r1);
    const double t[3] = {f.target.x, f.target.y, f.target.z};
    double hx = 0, hy = 0;
    for (std::size_t i = 0; i < f.pts.size(); i += 3) {
        // The target is subtracted before the projection; projecting first and subtracting
        // afterwards would round differently.
        const double x = f.pts[i] - t[0], y = f.pts[i + 1] - t[1], z = f.pts[i + 2] - t[2];
        const double ax = std::fabs((x * r0[0] + y * r0[1]) + z * r0[2]);
        const double ay = std::fabs((x * r1[0] + y * r1[1]) + z * r1[2]);
        hx = i == 0 ? ax : hi(hx, ax);
        hy = i == 0 ? ay : hi(hy, ay);
    }
    // The half extent is doubled through the scale, 2 x 1.25 = 2.5 in the second framing, before
    // it meets hx. Doubling is exact, so the rounding comes from the product and the division.
    const double dx = ((2 * f.fov_scale) * hx) / (2 * tanHalfFov(f.pixels.x, f.psx, f.focal));
    const double dy = ((2 * f.fov_scale) * hy) / (2 * tanHalfFov(f.pixels.y, f.psy, f.focal));
    const double d = choose(fit, dx, dy);
    for (int k = 0; k < 3; ++k) out[k] = t[k] + d * rot.R[3 * k + 2];
}

// Irregular values, so that the rounding of every step shows in the bits.
const std::vector<double> kOrderCloud = {0.137, 0.271, 0.389,  1.413, -0.557, 0.631,  -0.719, 0.823, 1.907,
                                    0.211, -1.103, 0.457, 2.011, 1.531,  -0.337, 0.613,  0.0,   0.0,
                                    kNaN,  3.1,    -2.3,  0.3,   kNaN,   0.3,    1e-3,   -7.77, 12.5};

// The last framing puts two equal points on the target itself, so both variants get distance zero.
const Framing kFramings[] = {
    {kOrderCloud, {1920, 1080}, 5.1e-6, 4.9e-6, 2.53e-2, 1.1, {0.3, -0.5, 0.8}, {0.41, -0.23, 0.97}},
    {kOrderCloud, {640, 480}, 3.45e-6, 3.45e-6, 8.1e-3, 1.25, {-2.0, 1.4, 3.1}, {-1.3, 2.2, 0.25}},
    {kOrderCloud, {101, 77}, 1.3e-5, 1.7e-5, 1.1e-3, 0.83, {1.234, 0.777, -2.5}, {0, 0, 0}},
    {{1.5, -2.5, 3.5, 1.5, -2.5, 3.5}, {64, 48}, 1e-5, 1e-5, 4e-3, 1.0, {0.1, 0.2, 0.3}, {1.5, -2.5, 3.5}},
};

void PrintTo(const Framing& f, std::ostream* os) {
    *os << f.pts.size() / 3 << " points, " << f.pixels.x << 'x' << f.pixels.y << ", rot ";
    PrintTo(f.rot, os);
}

class ExactFraming : public ::testing::TestWithParam<Framing> {};

// Compares the array and mesh exports with the same reference, so splitting the nodes over meshes
// must not change a bit.
TEST_P(ExactFraming, EveryExportMatchesTheDocumentedArithmetic) {
    const Framing& f = GetParam();
    const KavriArray2D a{f.pts.data(), f.pts.size() / 3, 3};
    // The same nodes spread over three meshes, one of them empty.
    const std::size_t n = f.pts.size() / 3, cut = n / 2;
    // Nine points give meshes of 4, 0 and 5 nodes. The order of the nodes is kept.
    std::vector<TestMesh> ms;
    ms.emplace_back(std::vector<double>(f.pts.begin(), f.pts.begin() + 3 * cut));
    ms.emplace_back(std::vector<double>{});
    ms.emplace_back(std::vector<double>(f.pts.begin() + 3 * cut, f.pts.end()));
    const std::vector<KavriMesh> recs = records(ms);

    // The four valid fit modes; choose maps 3 to its default branch.
    for (std::uint32_t fit = 0; fit < 4; ++fit) {
        SCOPED_TRACE(::testing::Message() << "fit " << fit);
        double want[3], got[3];
        frameRef(f, fit, want);
        ASSERT_EQ(kavriPosFrameCoords(&a, f.pixels, fit, got, f.psx, f.psy, f.focal, f.fov_scale, f.rot), 0)
            << lastError();
        EXPECT_TRUE(sameBits(got, want)) << got[0] << ' ' << got[1] << ' ' << got[2] << " want " << want[0] << ' '
                                         << want[1] << ' ' << want[2];
        ASSERT_EQ(kavriPosFrameMeshes(recs.data(), recs.size(), f.pixels, fit, got, f.psx, f.psy, f.focal,
                                      f.fov_scale, f.rot),
                  0)
            << lastError();
        EXPECT_TRUE(sameBits(got, want));

        frameTargetRef(f, fit, want);
        ASSERT_EQ(
            kavriPosFrameCoordsTarg(&a, f.pixels, fit, got, f.psx, f.psy, f.focal, f.fov_scale, f.target, f.rot), 0);
        EXPECT_TRUE(sameBits(got, want)) << got[0] << ' ' << got[1] << ' ' << got[2] << " want " << want[0] << ' '
                                         << want[1] << ' ' << want[2];
        ASSERT_EQ(kavriPosFrameMeshesTarg(recs.data(), recs.size(), f.pixels, fit, got, f.psx, f.psy, f.focal,
                                          f.fov_scale, f.target, f.rot),
                  0);
        EXPECT_TRUE(sameBits(got, want));
    }
    // The centre depends on neither the fit mode nor the camera, so one check after the loop is
    // enough.
    double want[3], got[3];
    boxCentreRef(f.pts, want);
    ASSERT_EQ(kavriRoiCentFromCoords(&a, got), 0);
    EXPECT_TRUE(sameBits(got, want));
}

INSTANTIATE_TEST_SUITE_P(Sets, ExactFraming, ::testing::ValuesIn(kFramings));

struct OrbitIn {
    KavriVec3 target;
    double az, el, dist;
};

// Position, then angles, as the placement call documents them.
void orbitRef(const OrbitIn& o, double pos[3], double rot[3]) {
    const double t[3] = {o.target.x, o.target.y, o.target.z};
    const double se = std::sin(o.el), ce = std::cos(o.el), sa = std::sin(o.az), ca = std::cos(o.az);
    // dist * ce is rounded before the second factor, and the target is added last.
    pos[0] = (o.dist * ce) * ca + t[0];
    pos[1] = (o.dist * ce) * sa + t[1];
    pos[2] = o.dist * se + t[2];
    // The direction comes from the rounded position, not from the sines and cosines. With the
    // target at (1e6, -1e6, 3) and a distance of 1e-20 the offset is lost in the additions, n2 is
    // 0 and the angles are zero.
    const double dx = pos[0] - t[0], dy = pos[1] - t[1], dz = pos[2] - t[2];
    const double n2 = (dx * dx + dy * dy) + dz * dz;
    if (n2 == 0) {
        rot[0] = rot[1] = rot[2] = 0;
        return;
    }
    const double s = 1 / std::sqrt(n2);
    const double ux = dx * s, uy = dy * s, uz = dz * s;
    // The first angle is the heading in the xy plane, the second the tilt from +z between 0 and
    // pi: a level camera gets pi / 2. A negative distance needs no extra case, as the offset
    // already points to the opposite side.
    rot[0] = std::atan2(uy, ux);
    rot[1] = std::atan2(std::sqrt(ux * ux + uy * uy), uz);
    rot[2] = 0;
}

TEST(ExactOrbit, PositionAndAnglesMatchTheDocumentedArithmetic) {
    const OrbitIn cases[] = {
        {{0.31, -1.7, 2.9}, 0.713, 0.291, 2.537},   {{-4.1, 0.57, 2.03}, -2.01, -0.93, 10.3},
        {{5.5, 5.25, 5.125}, 1.09, 2.07, 4.11},     {{0, 1.1, 0}, 0.47, -0.21, -3.33},
        {{2.2, -1.3, 0.7}, -3.1, -1.5, 7.07},       {{1e6, -1e6, 3}, 0.3, 0.2, 1e-20},
        {{0.1, 0.2, 0.3}, 2.4, 1.5707963267948966, 1.7},
    };
    std::vector<OrbitIn> all(std::begin(cases), std::end(cases));
    // A deterministic sweep adds poses whose rounding differs at every step.
    std::uint64_t seed = 0x2545F4914F6CDD1Dull;
    // Xorshift steps on a 64-bit state, which must not be zero or it would stay there. The top 53
    // bits become a double in [0, 1), then a value from -span up to span.
    auto next = [&seed](double span) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return (static_cast<double>(seed >> 11) * 0x1.0p-53 * 2.0 - 1.0) * span;
    };
    // Braced lists are evaluated left to right, so the six draws per pose come in the same order
    // on each compiler. The 400 poses join the 7 fixed ones.
    for (int i = 0; i < 400; ++i) all.push_back({{next(5), next(5), next(5)}, next(4), next(2), next(9)});
    for (const OrbitIn& c : all) {
        SCOPED_TRACE(::testing::Message() << "az " << c.az << " el " << c.el << " dist " << c.dist);
        double want_pos[3], want_rot[3], pos[3], rot[3];
        orbitRef(c, want_pos, want_rot);
        ASSERT_EQ(kavriPosOrbitCam(pos, rot, c.az, c.el, c.dist, c.target), 0);
        EXPECT_TRUE(sameBits(pos, want_pos));
        EXPECT_TRUE(sameBits(rot, want_rot));
    }
}

TEST(ExactOrbit, StereoExampleIsBitExact) {
    // Camera 0 at (cos 0.1, -sin 0.1, 0), camera 1 at (cos 0.1, sin 0.1, 0),
    // both level and looking at the origin.
    double p0[3], r0[3], p1[3], r1[3];
    // The pair angle of 0.2 is split evenly, so each camera sits 0.1 to its side of azimuth 0.
    ASSERT_EQ(kavriPosStereoPair(p0, r0, p1, r1, 1.0, 0.2, 0.0, {0, 0, 0}), 0);
    const double c = std::cos(0.1), s = std::sin(0.1);
    const double want0[3] = {c, -s, 0}, want1[3] = {c, s, 0};
    EXPECT_TRUE(sameBits(p0, want0));
    EXPECT_TRUE(sameBits(p1, want1));
    // The angle has passed through sine, cosine and atan2, so it may miss 0.1 by a rounding error.
    // The two cameras mirror each other, which is why their headings are then required to be exact
    // opposites.
    EXPECT_NEAR(r0[0], -0.1, 1e-15);
    EXPECT_NEAR(r1[0], 0.1, 1e-15);
    EXPECT_EQ(r0[0], -r1[0]);
    EXPECT_EQ(r0[1], std::numbers::pi / 2);
    EXPECT_EQ(r1[1], std::numbers::pi / 2);
    EXPECT_EQ(r0[2], 0.0);
    EXPECT_EQ(r1[2], 0.0);
}

}  // namespace
