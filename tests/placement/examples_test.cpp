// The documented example poses of every placement and framing call, as one
// table: inputs, the values the call must hand out, and the tolerance
// (0 = bit for bit).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kavri.h"
#include "placement_test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::records;
using kavri_test::TestMesh;

constexpr double kPi = std::numbers::pi;
// A level camera has this as its second rotation angle: the OrbitLevel row expects {0, pi / 2, 0},
// while looking straight down from the pole gives a second angle of 0.
constexpr double kHalfPi = std::numbers::pi / 2;
using kavri_test::kNaN;
using kavri_test::kInf;

// 100 x 100 pixels of 10 um behind a 1 mm lens: tan(fov / 2) = 0.5, so an
// extent e is framed at distance e.
constexpr KavriPixels kSquare{100, 100};
// 100 pixels of this pitch make a sensor 1e-3 wide. Half of that over kFocal is 0.5, and half an
// extent e over 0.5 is e again, so the expected distances can be read straight off the points.
constexpr double kPitch = 1e-5;
constexpr double kFocal = 1e-3;

using kavri_test::kUnitCube;

// One row of the table. The call sits in a function so that it runs inside the test body, where
// its own expectations are reported under the right name. A NaN in expected accepts any NaN,
// whatever the tolerance.
struct Example {
    std::string name;
    std::function<std::vector<double>()> run;  // the outputs, in order
    std::vector<double> expected;
    double tol;
};

// Returns position then rotation, six values. The status is checked with EXPECT because gtest's
// ASSERT macros need a void function; the same holds for the other helpers that return a vector.
std::vector<double> orbit(KavriVec3 target, double az, double el, double dist) {
    double pos[3], rot[3];
    EXPECT_EQ(kavriPosOrbitCam(pos, rot, az, el, dist, target), 0) << lastError();
    return {pos[0], pos[1], pos[2], rot[0], rot[1], rot[2]};
}

// Returns position and rotation of the first camera, then of the second, twelve values. In the
// StereoPair row a separation of 0.2 at distance 1 puts the cameras at azimuths -0.1 and +0.1,
// that is separation / (2 * distance) to each side.
std::vector<double> stereo(KavriVec3 target, double dist, double sep, double az) {
    double p0[3], r0[3], p1[3], r1[3];
    EXPECT_EQ(kavriPosStereoPair(p0, r0, p1, r1, dist, sep, az, target), 0) << lastError();
    return {p0[0], p0[1], p0[2], r0[0], r0[1], r0[2], p1[0], p1[1], p1[2], r1[0], r1[1], r1[2]};
}

// Takes the points as a flat x, y, z list, so the length must be a multiple of 3. With no rotation
// the camera sits on +z of the box centre: the unit cube has extent 1 and centre z 0.5, hence z =
// 1.5.
std::vector<double> frame(const std::vector<double>& pts, std::uint32_t fit, KavriVec3 rot = {0, 0, 0}) {
    const KavriArray2D a{pts.data(), pts.size() / 3, 3};
    double pos[3];
    EXPECT_EQ(kavriPosFrameCoords(&a, kSquare, fit, pos, kPitch, kPitch, kFocal, 1.0, rot), 0) << lastError();
    return {pos[0], pos[1], pos[2]};
}

// The distance follows from the largest offset from the target, counted on both sides. For points
// at x = 0 and x = 2, a target at 1 spans 2 and gives distance 2; a target at 0 spans 4 and gives
// distance 4.
std::vector<double> frameTarget(const std::vector<double>& pts, KavriVec3 target) {
    const KavriArray2D a{pts.data(), pts.size() / 3, 3};
    double pos[3];
    EXPECT_EQ(kavriPosFrameCoordsTarg(&a, kSquare, KAVRI_FIT_CONTAIN, pos, kPitch, kPitch, kFocal, 1.0, target,
                                      {0, 0, 0}),
              0)
        << lastError();
    return {pos[0], pos[1], pos[2]};
}

std::vector<double> centre(const std::vector<double>& pts) {
    // An empty vector's data() may or may not be null, so null is passed explicitly to pin down
    // that case.
    const KavriArray2D a{pts.empty() ? nullptr : pts.data(), pts.size() / 3, 3};
    double c[3];
    EXPECT_EQ(kavriRoiCentFromCoords(&a, c), 0) << lastError();
    return {c[0], c[1], c[2]};
}

// The unit cube split over three meshes, one of them without nodes.
std::vector<TestMesh> cubeMeshes() {
    // The split is 3 corners, none, then 5 corners (9, 0 and 15 doubles). No single mesh spans the
    // whole cube, so the cube's pose only comes out if the box is taken over all of them.
    std::vector<TestMesh> ms;
    ms.emplace_back(std::vector<double>(kUnitCube.begin(), kUnitCube.begin() + 9));
    ms.emplace_back(std::vector<double>{});
    ms.emplace_back(std::vector<double>(kUnitCube.begin() + 9, kUnitCube.end()));
    return ms;
}

// These must be defined before kExamples, which copies them during static initialisation in order
// of definition. 0.1 is the half angle of the StereoPair row.
const double c01 = std::cos(0.1), s01 = std::sin(0.1);

// Row names become gtest parameter names, so they must be unique and hold only letters, digits and
// underscores.
const Example kExamples[] = {
    {"OrbitLevel", [] { return orbit({1, 2, 3}, 0, 0, 2); }, {3, 2, 3, 0, 1.5707963267948966, 0}, 0},
    {"OrbitZeroDistance", [] { return orbit({1, 2, 3}, 0.7, 0.3, 0); }, {1, 2, 3, 0, 0, 0}, 0},
    {"OrbitAbovePole", [] { return orbit({0, 0, 0}, 0.6, kHalfPi, 2); }, {0, 0, 2, 0.6, 0, 0}, 1e-12},
    {"OrbitNegativeDistance", [] { return orbit({0, 0, 0}, 0, 0, -2); }, {-2, 0, 0, kPi, kHalfPi, 0}, 0},
    {"StereoPair",
     [] { return stereo({0, 0, 0}, 1, 0.2, 0); },
     {c01, -s01, 0, -0.1, kHalfPi, 0, c01, s01, 0, 0.1, kHalfPi, 0},
     1e-15},
    {"StereoPairNoSeparation",
     [] { return stereo({1, -1, 2}, 3, 0, 0.5); },
     [] {
         // Without separation both cameras share the orbit position at azimuth 0.5, so the same
         // six values appear twice. The height stays at the target's 2.
         const double x = 1 + 3 * std::cos(0.5), y = -1 + 3 * std::sin(0.5);
         return std::vector<double>{x, y, 2, 0.5, kHalfPi, 0, x, y, 2, 0.5, kHalfPi, 0};
     }(),
     1e-14},
    {"CoverageHalf", [] { return std::vector<double>{kavriCoverageToFovScale(0.5)}; }, {2}, 0},
    {"FovScaleTwo", [] { return std::vector<double>{kavriFovScaleToCoverage(2)}; }, {0.5}, 0},
    {"CoverageZero", [] { return std::vector<double>{kavriCoverageToFovScale(0)}; }, {kInf}, 0},
    {"CoverageEightyPercent", [] { return std::vector<double>{kavriCoverageToFovScale(0.8)}; }, {1.25}, 1e-15},
    {"ContainUnitCube", [] { return frame(kUnitCube, KAVRI_FIT_CONTAIN); }, {0.5, 0.5, 1.5}, 1e-12},
    {"FillFromRotUnitCube",
     [] {
         // This call takes no fit mode and must give the pose of the ContainUnitCube row.
         const KavriArray2D a{kUnitCube.data(), 8, 3};
         double pos[3];
         EXPECT_EQ(kavriPosFillFrameFromRot(&a, kSquare, pos, kPitch, kPitch, kFocal, 1.0, {0, 0, 0}), 0);
         return std::vector<double>{pos[0], pos[1], pos[2]};
     },
     {0.5, 0.5, 1.5},
     1e-12},
    // Extents 2 (camera x) by 1 (camera y) in a square image.
    {"ContainWide", [] { return frame({0, 0, 0, 2, 1, 0}, KAVRI_FIT_CONTAIN); }, {1, 0.5, 2}, 1e-12},
    {"CoverWide", [] { return frame({0, 0, 0, 2, 1, 0}, KAVRI_FIT_COVER); }, {1, 0.5, 1}, 1e-12},
    {"FitWidthWide", [] { return frame({0, 0, 0, 2, 1, 0}, KAVRI_FIT_WIDTH); }, {1, 0.5, 2}, 1e-12},
    {"FitHeightWide", [] { return frame({0, 0, 0, 2, 1, 0}, KAVRI_FIT_HEIGHT); }, {1, 0.5, 1}, 1e-12},
    {"OnePointIsThePosition", [] { return frame({3, -4, 5}, KAVRI_FIT_CONTAIN, {0.4, -1.1, 2.0}); }, {3, -4, 5}, 0},
    // The NaN x drops the point from both projections but its y still
    // widens the box.
    {"NaNCoordinateSkipped",
     [] { return frame({0, 0, 0, 1, 1, 1, kNaN, 5, 0}, KAVRI_FIT_CONTAIN); },
     {0.5, 2.5, 1.5},
     1e-12},
    {"EmptySetFrame", [] { return frame({}, KAVRI_FIT_CONTAIN); }, {kNaN, kNaN, kNaN}, 0},
    {"TargetAtCentre", [] { return frameTarget({0, 0, 0, 2, 0, 0}, {1, 0, 0}); }, {1, 0, 2}, 1e-12},
    {"TargetAtLineEnd", [] { return frameTarget({0, 0, 0, 2, 0, 0}, {0, 0, 0}); }, {0, 0, 4}, 1e-12},
    {"TargetEmptySet", [] { return frameTarget({}, {7, -8, 9}); }, {7, -8, 9}, 0},
    {"RoiCentre", [] { return centre({0, 0, 0, 2, 4, -6}); }, {1, 2, -3}, 0},
    {"RoiCentreEmpty", [] { return centre({}); }, {kNaN, kNaN, kNaN}, 0},
    {"ContainUnitCubeMeshes",
     [] {
         const std::vector<TestMesh> ms = cubeMeshes();
         const std::vector<KavriMesh> recs = records(ms);
         double pos[3];
         EXPECT_EQ(kavriPosFrameMeshes(recs.data(), recs.size(), kSquare, KAVRI_FIT_CONTAIN, pos, kPitch, kPitch,
                                       kFocal, 1.0, {0, 0, 0}),
                   0)
             << lastError();
         return std::vector<double>{pos[0], pos[1], pos[2]};
     },
     {0.5, 0.5, 1.5},
     1e-12},
    {"RoiCentreMeshes",
     [] {
         // The tolerance can be 0 here because (0 + 1) / 2 is exact in binary.
         const std::vector<TestMesh> ms = cubeMeshes();
         const std::vector<KavriMesh> recs = records(ms);
         double c[3];
         EXPECT_EQ(kavriRoiCentOverMeshes(recs.data(), recs.size(), c), 0) << lastError();
         return std::vector<double>{c[0], c[1], c[2]};
     },
     {0.5, 0.5, 0.5},
     0},
    {"NoMeshesFrame",
     [] {
         // No meshes is a valid request: the status is 0 and the pose is NaN, as for an empty
         // coordinate set.
         double pos[3];
         EXPECT_EQ(kavriPosFillFrameFromRotOverMeshes(nullptr, 0, kSquare, pos, kPitch, kPitch, kFocal, 1.0,
                                                      {0, 0, 0}),
                   0);
         return std::vector<double>{pos[0], pos[1], pos[2]};
     },
     {kNaN, kNaN, kNaN},
     0},
    {"NoMeshesTarget",
     [] {
         // A real pointer with a count of 0, in contrast to the null array above. With nothing to
         // frame, the camera stays at the target whatever the rotation.
         const KavriMesh dummy{};
         double pos[3];
         EXPECT_EQ(kavriPosFrameMeshesTarg(&dummy, 0, kSquare, KAVRI_FIT_COVER, pos, kPitch, kPitch, kFocal, 1.0,
                                           {7, -8, 9}, {0.3, 0.2, 0.1}),
                   0);
         return std::vector<double>{pos[0], pos[1], pos[2]};
     },
     {7, -8, 9},
     0},
    {"NoMeshesCentre",
     [] {
         double c[3];
         EXPECT_EQ(kavriRoiCentOverMeshes(nullptr, 0, c), 0);
         return std::vector<double>{c[0], c[1], c[2]};
     },
     {kNaN, kNaN, kNaN},
     0},
};

// gtest finds this by argument-dependent lookup and prints the row's name; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class PlacementExample : public ::testing::TestWithParam<Example> {};

TEST_P(PlacementExample, GivesTheDocumentedValues) {
    const Example& ex = GetParam();
    const std::vector<double> got = ex.run();
    // This has to stop the test, since the loop indexes expected by the length of got.
    ASSERT_EQ(got.size(), ex.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("output " + std::to_string(i));
        const double want = ex.expected[i];
        // NaN compares unequal to everything, itself included, so it must be handled before either
        // comparison below.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got[i])) << got[i];
        } else if (ex.tol == 0) {
            // Infinity also needs this branch, as in the CoverageZero row: equal infinities
            // compare equal, but their difference is NaN.
            EXPECT_EQ(got[i], want);
        } else {
            EXPECT_NEAR(got[i], want, ex.tol);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, PlacementExample, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& i) { return i.param.name; });

}  // namespace
