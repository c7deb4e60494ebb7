// Orbit and stereo poses: the camera must look at the target from where the
// inputs put it, whatever the sign of the distance or the elevation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "kavri.h"
#include "placement/orbit.h"
#include "placement_test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::Pinhole;
using kavri_test::rotZYX;

// The angles are in radians, as they go straight into std::cos and std::sin. The distance may be
// negative but not zero, because the test divides the offset by its absolute value.
struct OrbitCase {
    KavriVec3 target;
    double azimuth, elevation, distance;
};

const OrbitCase kOrbits[] = {
    {{0, 0, 0}, 0.0, 0.0, 1.0},     {{1, 2, 3}, 0.7, 0.3, 2.5},    {{-4, 0.5, 2}, -2.0, -0.9, 10.0},
    {{0, 0, 0}, 3.0, 1.2, 0.3},     {{5, 5, 5}, 1.0, 2.0, 4.0},    // past the pole
    {{0, 1, 0}, 0.4, -0.2, -3.0},  // negative distance: opposite side
    {{2, -1, 0}, -3.1, -1.5, 7.0},
};

// The inner call reaches the KavriVec3 overload through argument-dependent lookup; this overload
// hides it from ordinary lookup.
void PrintTo(const OrbitCase& c, std::ostream* os) {
    PrintTo(c.target, os);
    *os << " az " << c.azimuth << " el " << c.elevation << " dist " << c.distance;
}

class OrbitLooksAtTarget : public ::testing::TestWithParam<OrbitCase> {};

TEST_P(OrbitLooksAtTarget, PoseFacesTargetFromTheRequestedPoint) {
    const OrbitCase& c = GetParam();
    double pos[3], rot[3];
    ASSERT_EQ(kavriPosOrbitCam(pos, rot, c.azimuth, c.elevation, c.distance, c.target), 0) << lastError();

    const double t[3] = {c.target.x, c.target.y, c.target.z};
    const double ce = std::cos(c.elevation);
    // Past the pole the cosine of the elevation turns negative and carries the camera over to the
    // far side. For azimuth 1, elevation 2 and distance 4 the offset is about (-0.90, -1.40,
    // 3.64).
    const double want[3] = {t[0] + c.distance * ce * std::cos(c.azimuth),
                            t[1] + c.distance * ce * std::sin(c.azimuth), t[2] + c.distance * std::sin(c.elevation)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pos[k], want[k], 1e-12);

    EXPECT_EQ(rot[2], 0.0);
    // The tilt stays within [0, pi], so going past the pole or using a negative distance has to
    // show up in rot[0] as a half turn, not as a negative tilt.
    EXPECT_GE(rot[1], 0.0);
    EXPECT_LE(rot[1], std::numbers::pi);

    // The camera's +z axis is the unit offset from target to camera, and its
    // y axis lies in the world x-y plane (no roll).
    const kavri_test::Mat3 R = rotZYX(rot[0], rot[1], rot[2]);
    // The absolute value matters: with distance -3 the offset already points the opposite way, and
    // dividing by -3 would turn the expected axis round again.
    const double n = std::fabs(c.distance);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(R(k, 2), (pos[k] - t[k]) / n, 1e-12) << "axis component " << k;
    EXPECT_NEAR(R(2, 1), 0.0, 1e-15);

    // The target projects onto the principal point.
    const Pinhole cam{R, {pos[0], pos[1], pos[2]}, 1000, 1000, 320, 240};
    double px, py;
    // The camera looks along -z while its +z axis points away from the target, so the target lies
    // in front at a depth of |distance|. The test stops here on failure because project leaves px
    // and py unset when it returns false.
    ASSERT_TRUE(cam.project(t, &px, &py));
    EXPECT_NEAR(px, 320, 1e-9);
    EXPECT_NEAR(py, 240, 1e-9);

    // The internal pose's matrix is R of its own angles.
    const kavri::OrbitPose o = kavri::orbitPose(t, c.azimuth, c.elevation, c.distance);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(o.rot_matrix[k], R.m[k], 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Poses, OrbitLooksAtTarget, ::testing::ValuesIn(kOrbits));

TEST(Orbit, StraightAboveKeepsTheAzimuthAndATinyTilt) {
    double pos[3], rot[3];
    // In doubles cos(pi/2) is about 6.1e-17, not 0, so an offset of roughly 1.8e-16 remains to
    // give the azimuth. It survives only because the target is at the origin, where adding it
    // loses nothing.
    ASSERT_EQ(kavriPosOrbitCam(pos, rot, -2.2, std::numbers::pi / 2, 3.0, {0, 0, 0}), 0);
    EXPECT_NEAR(rot[0], -2.2, 1e-12);
    // The leftover horizontal offset of cos(pi/2) sets the tilt: positive,
    // at the size of that rounding error.
    EXPECT_GT(rot[1], 0.0);
    EXPECT_LT(rot[1], 1e-15);
}

TEST(Orbit, VanishingOffsetGivesIdentity) {
    // The offset is lost against a large target coordinate: no direction.
    double pos[3], rot[3];
    // Doubles near 1e6 are about 1e-10 apart, so adding 1e-20 leaves the position exactly equal to
    // the target.
    ASSERT_EQ(kavriPosOrbitCam(pos, rot, 0.3, 0.2, 1e-20, {1e6, 1e6, 1e6}), 0);
    EXPECT_EQ(pos[0], 1e6);
    EXPECT_EQ(rot[0], 0.0);
    EXPECT_EQ(rot[1], 0.0);
    const double t[3] = {0, 0, 0};
    // A distance of 0 reaches the same result without any rounding. The memcmp below also rejects
    // a -0.0 among the zeros of the matrix.
    const kavri::OrbitPose o = kavri::orbitPose(t, 0.3, 0.2, 0.0);
    const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(o.rot_matrix, eye, sizeof eye), 0);
}

// A NaN distance is not an error: the call returns 0 and the NaN shows in the results. It must not
// be taken for a vanishing offset, which would give zero angles.
TEST(Orbit, NaNDistancePropagates) {
    double pos[3], rot[3];
    ASSERT_EQ(kavriPosOrbitCam(pos, rot, 0.0, 0.0, std::numeric_limits<double>::quiet_NaN(), {0, 0, 0}), 0);
    EXPECT_TRUE(std::isnan(pos[0]));
    EXPECT_TRUE(std::isnan(rot[0]));
    EXPECT_TRUE(std::isnan(rot[1]));
}

// The separation is an angle in radians, split evenly on both sides of the centre azimuth. It is
// not a length between the cameras.
struct StereoCase {
    KavriVec3 target;
    double distance, separation, centre_azimuth;
};

const StereoCase kStereo[] = {
    {{0, 0, 0}, 1.0, 0.2, 0.0},
    {{1, -2, 3}, 4.0, 0.5, 2.0},
    {{0, 0, -1}, 0.5, -0.3, -1.0},  // negative separation swaps the sides
    {{3, 3, 3}, 2.0, 0.0, 0.7},
};

void PrintTo(const StereoCase& c, std::ostream* os) {
    PrintTo(c.target, os);
    *os << " dist " << c.distance << " sep " << c.separation << " az " << c.centre_azimuth;
}

class StereoPair : public ::testing::TestWithParam<StereoCase> {};

TEST_P(StereoPair, IsTwoLevelOrbitsSymmetricAboutTheCentreAzimuth) {
    const StereoCase& c = GetParam();
    double p0[3], r0[3], p1[3], r1[3];
    ASSERT_EQ(kavriPosStereoPair(p0, r0, p1, r1, c.distance, c.separation, c.centre_azimuth, c.target), 0);

    double q0[3], s0[3], q1[3], s1[3];
    // For centre 2.0 and separation 0.5 the cameras stand at azimuths 1.75 and 2.25. The
    // comparisons are bitwise, so a pair computed by another formula that agrees only within
    // rounding fails.
    const double half = c.separation * 0.5;
    ASSERT_EQ(kavriPosOrbitCam(q0, s0, c.centre_azimuth - half, 0.0, c.distance, c.target), 0);
    ASSERT_EQ(kavriPosOrbitCam(q1, s1, c.centre_azimuth + half, 0.0, c.distance, c.target), 0);
    EXPECT_EQ(std::memcmp(p0, q0, sizeof p0), 0);
    EXPECT_EQ(std::memcmp(r0, s0, sizeof r0), 0);
    EXPECT_EQ(std::memcmp(p1, q1, sizeof p1), 0);
    EXPECT_EQ(std::memcmp(r1, s1, sizeof r1), 0);

    EXPECT_EQ(p0[2], c.target.z);
    EXPECT_EQ(p1[2], c.target.z);
    // Seen from above, camera 1 is counter-clockwise of camera 0 for a
    // positive separation.
    const double cross = (p0[0] - c.target.x) * (p1[1] - c.target.y) - (p0[1] - c.target.y) * (p1[0] - c.target.x);
    // The cross product equals distance squared times sin(separation), about 7.67 for distance 4
    // and separation 0.5. Its sign therefore follows the separation only while that stays below pi
    // in size, which new cases must respect.
    if (c.separation > 0) {
        EXPECT_GT(cross, 0.0);
    } else if (c.separation < 0) {
        EXPECT_LT(cross, 0.0);
    } else {
        EXPECT_EQ(std::memcmp(p0, p1, sizeof p0), 0);
        EXPECT_EQ(std::memcmp(r0, r1, sizeof r0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, StereoPair, ::testing::ValuesIn(kStereo));

TEST(Coverage, IsTheReciprocalUnderBothNames) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x, want;
    } cases[] = {{0.5, 2}, {2, 0.5}, {0.0, inf}, {-0.0, -inf}, {inf, 0.0}, {-inf, -0.0}, {4.0, 0.25}};
    for (const auto& c : cases) {
        for (double got : {kavriCoverageToFovScale(c.x), kavriFovScaleToCoverage(c.x)}) {
            EXPECT_EQ(got, c.want) << c.x;
            // -0.0 and 0.0 compare equal, so the sign bit is what tells 1/-inf from 1/inf.
            EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.x;
        }
    }
    EXPECT_TRUE(std::isnan(kavriCoverageToFovScale(std::numeric_limits<double>::quiet_NaN())));
    // 1/0.8 rounds to 1.25, and 1/1.25 rounds back to the same double as 0.8. Exact equality is a
    // property of this value; other inputs may come back one rounding step away.
    EXPECT_EQ(kavriFovScaleToCoverage(kavriCoverageToFovScale(0.8)), 0.8);
}

TEST(Coverage, LeavesTheLastErrorAlone) {
    double rot[3];
    // An error is provoked first so that there is a text to lose. A conversion that cleared or
    // replaced the last error would be caught by the final check.
    ASSERT_EQ(kavriPosOrbitCam(nullptr, rot, 0, 0, 1, {0, 0, 0}), 1);
    ASSERT_EQ(lastError(), "NullPointer");
    (void)kavriCoverageToFovScale(0.5);
    (void)kavriFovScaleToCoverage(0.5);
    EXPECT_EQ(lastError(), "NullPointer");
}

}  // namespace
