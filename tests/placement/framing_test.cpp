// Framing a coordinate set: the pose must put the points in the picture
// (checked with an independent pinhole model), the target and rotation
// must not be confused, and the fit modes must pick the right axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kavri.h"
#include "placement_test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::Mat3;
using kavri_test::Pinhole;
using kavri_test::rotZYX;

using kavri_test::kUnitCube;

// A long lens, so that the depth of the cube hardly changes its projected
// size (the framing itself is orthographic).
struct Sensor {
    KavriPixels pixels;
    double pitch_x, pitch_y, focal;
};
constexpr Sensor kTele{{200, 120}, 1e-5, 1.2e-5, 1.0};

struct Projected {
    double min_x, max_x, min_y, max_y;
    bool all_in_front;
};

Projected projectCorners(const std::vector<double>& pts, const double pos[3], KavriVec3 rot, const Sensor& s) {
    const Pinhole cam{rotZYX(rot.x, rot.y, rot.z),
                      {pos[0], pos[1], pos[2]},
                      s.focal / s.pitch_x,
                      s.focal / s.pitch_y,
                      s.pixels.x * 0.5,
                      s.pixels.y * 0.5};
    constexpr double inf = std::numeric_limits<double>::infinity();
    Projected r{inf, -inf, inf, -inf, true};
    for (std::size_t i = 0; i < pts.size(); i += 3) {
        double px, py;
        if (!cam.project(&pts[i], &px, &py)) {
            r.all_in_front = false;
            continue;
        }
        r.min_x = std::min(r.min_x, px), r.max_x = std::max(r.max_x, px);
        r.min_y = std::min(r.min_y, py), r.max_y = std::max(r.max_y, py);
    }
    return r;
}

const KavriVec3 kRotations[] = {{0, 0, 0}, {0.3, -0.5, 0.8}, {2.0, 1.0, -0.4}, {-1.2, 0.2, 3.0}, {0.0, 1.5, 0.0}};

class CubeInImage : public ::testing::TestWithParam<KavriVec3> {};

TEST_P(CubeInImage, ContainKeepsEveryCornerInsideAndTouchesAnEdge) {
    const KavriVec3 rot = GetParam();
    const KavriArray2D a{kUnitCube.data(), 8, 3};
    const double margin = 1.02;  // room for the perspective the framing ignores
    double pos[3];
    ASSERT_EQ(kavriPosFrameCoords(&a, kTele.pixels, KAVRI_FIT_CONTAIN, pos, kTele.pitch_x, kTele.pitch_y,
                                  kTele.focal, margin, rot),
              0);
    const Projected p = projectCorners(kUnitCube, pos, rot, kTele);
    ASSERT_TRUE(p.all_in_front);
    const double w = kTele.pixels.x, h = kTele.pixels.y;
    EXPECT_GE(p.min_x, 0.0);
    EXPECT_LE(p.max_x, w);
    EXPECT_GE(p.min_y, 0.0);
    EXPECT_LE(p.max_y, h);
    // Tight on the limiting axis: the span is 1 / margin of the frame there.
    const double fill = std::max((p.max_x - p.min_x) / w, (p.max_y - p.min_y) / h);
    EXPECT_NEAR(fill, 1.0 / margin, 0.005);
    // Looking at the box centre: the picture is centred.
    EXPECT_NEAR((p.min_x + p.max_x) * 0.5, w * 0.5, 0.01 * w);
    EXPECT_NEAR((p.min_y + p.max_y) * 0.5, h * 0.5, 0.01 * h);
}

TEST_P(CubeInImage, CoverFillsOneAxisAndCutsOrFillsTheOther) {
    const KavriVec3 rot = GetParam();
    const KavriArray2D a{kUnitCube.data(), 8, 3};
    double pos[3];
    ASSERT_EQ(kavriPosFrameCoords(&a, kTele.pixels, KAVRI_FIT_COVER, pos, kTele.pitch_x, kTele.pitch_y, kTele.focal,
                                  1.0, rot),
              0);
    const Projected p = projectCorners(kUnitCube, pos, rot, kTele);
    ASSERT_TRUE(p.all_in_front);
    const double fx = (p.max_x - p.min_x) / kTele.pixels.x, fy = (p.max_y - p.min_y) / kTele.pixels.y;
    EXPECT_NEAR(std::min(fx, fy), 1.0, 0.005);
    EXPECT_GE(std::max(fx, fy), 0.995);
}

INSTANTIATE_TEST_SUITE_P(Rotations, CubeInImage, ::testing::ValuesIn(kRotations));

// A point cloud with no symmetry, so that every component of the result
// depends on both the target and the rotation.
const std::vector<double> kCloud = {0.1, 0.2, 0.3,  1.4, -0.5, 0.6, -0.7, 0.8, 1.9,
                                    0.2, -1.1, 0.4, 2.0, 1.5,  -0.3, 0.6, 0.0, 0.0};

TEST(FrameTarget, UsesTheTargetAsTargetAndTheAnglesAsRotation) {
    const KavriVec3 target{0.4, -0.2, 0.9};
    const KavriVec3 rot{0.3, -0.5, 0.8};
    const KavriArray2D a{kCloud.data(), kCloud.size() / 3, 3};
    const Sensor s{{160, 90}, 4e-6, 5e-6, 8e-3};

    for (std::uint32_t fit : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(fit);
        double pos[3];
        ASSERT_EQ(kavriPosFrameCoordsTarg(&a, s.pixels, fit, pos, s.pitch_x, s.pitch_y, s.focal, 1.1, target, rot),
                  0);

        // The same framing worked out here with the transpose as inverse.
        const Mat3 R = rotZYX(rot.x, rot.y, rot.z);
        double hx = 0, hy = 0;
        for (std::size_t i = 0; i < kCloud.size(); i += 3) {
            const double d[3] = {kCloud[i] - target.x, kCloud[i + 1] - target.y, kCloud[i + 2] - target.z};
            hx = std::max(hx, std::fabs(R(0, 0) * d[0] + R(1, 0) * d[1] + R(2, 0) * d[2]));
            hy = std::max(hy, std::fabs(R(0, 1) * d[0] + R(1, 1) * d[1] + R(2, 1) * d[2]));
        }
        // tan(fov / 2) = sensor / (2 f); the frame spans twice the largest offset.
        const double dx = 2 * 1.1 * hx * s.focal / (s.pixels.x * s.pitch_x);
        const double dy = 2 * 1.1 * hy * s.focal / (s.pixels.y * s.pitch_y);
        const double dist[4] = {std::max(dx, dy), std::min(dx, dy), dx, dy};
        const double want[3] = {target.x + dist[fit] * R(0, 2), target.y + dist[fit] * R(1, 2),
                                target.z + dist[fit] * R(2, 2)};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pos[k], want[k], 1e-12 * (1 + std::fabs(want[k])));
    }
}

TEST(FrameTarget, PointSymmetricSetMatchesBoxFraming) {
    // Mirror the cloud through the target: the box centre is the target.
    const double t[3] = {0.5, -1.0, 2.0};
    std::vector<double> pts = kCloud;
    for (std::size_t i = 0; i < kCloud.size(); i += 3)
        for (int k = 0; k < 3; ++k) pts.push_back(2 * t[k] - kCloud[i + k]);
    const KavriArray2D a{pts.data(), pts.size() / 3, 3};
    const KavriVec3 rot{-0.6, 0.4, 1.3};
    for (std::uint32_t fit : {0u, 1u, 2u, 3u}) {
        double box[3], targ[3];
        ASSERT_EQ(kavriPosFrameCoords(&a, {64, 48}, fit, box, 1e-5, 1e-5, 2e-3, 1.0, rot), 0);
        ASSERT_EQ(kavriPosFrameCoordsTarg(&a, {64, 48}, fit, targ, 1e-5, 1e-5, 2e-3, 1.0, {t[0], t[1], t[2]}, rot),
                  0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(box[k], targ[k], 1e-12) << fit;
    }
}

TEST(FrameCoords, FillFromRotIsContainBitForBit) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> sets[] = {kUnitCube, kCloud, {kNaN, 1, 2, 3, kNaN, 0, 1, 1, 1}, {}};
    const KavriVec3 rots[] = {{0, 0, 0}, {0.3, -0.5, 0.8}, {kNaN, 0, 0}};
    const double scales[] = {1.0, 1.25, 0.0, -1.0};
    for (const auto& pts : sets)
        for (const KavriVec3& rot : rots)
            for (double fs : scales) {
                const KavriArray2D a{pts.empty() ? nullptr : pts.data(), pts.size() / 3, 3};
                double p0[3], p1[3];
                ASSERT_EQ(kavriPosFrameCoords(&a, {320, 200}, KAVRI_FIT_CONTAIN, p0, 3e-6, 3e-6, 5e-3, fs, rot), 0);
                ASSERT_EQ(kavriPosFillFrameFromRot(&a, {320, 200}, p1, 3e-6, 3e-6, 5e-3, fs, rot), 0);
                EXPECT_EQ(std::memcmp(p0, p1, sizeof p0), 0);
            }
}

TEST(FrameCoords, FitModesPickTheirAxis) {
    // Extents 3 (camera x) and 1 (camera y) under a tilted camera: rotate a
    // flat rectangle into the camera's own axes.
    const KavriVec3 rot{0.7, -0.3, 0.2};
    const Mat3 R = rotZYX(rot.x, rot.y, rot.z);
    std::vector<double> pts;
    for (double u : {-1.5, 1.5})
        for (double v : {-0.5, 0.5})
            for (int k = 0; k < 3; ++k) pts.push_back(u * R(k, 0) + v * R(k, 1));
    const KavriArray2D a{pts.data(), 4, 3};
    // Square sensor, tan(fov / 2) = 0.5: distance = extent.
    double d[4];
    for (std::uint32_t fit = 0; fit < 4; ++fit) {
        double pos[3];
        ASSERT_EQ(kavriPosFrameCoords(&a, {100, 100}, fit, pos, 1e-5, 1e-5, 1e-3, 1.0, rot), 0);
        d[fit] = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
    }
    EXPECT_NEAR(d[KAVRI_FIT_CONTAIN], 3.0, 1e-12);
    EXPECT_NEAR(d[KAVRI_FIT_WIDTH], 3.0, 1e-12);
    EXPECT_NEAR(d[KAVRI_FIT_COVER], 1.0, 1e-12);
    EXPECT_NEAR(d[KAVRI_FIT_HEIGHT], 1.0, 1e-12);
}

TEST(FrameCoords, DistanceScalesWithMargin) {
    const KavriArray2D a{kCloud.data(), kCloud.size() / 3, 3};
    const KavriVec3 rot{0.1, 0.2, 0.3};
    double c[3], p1[3], p2[3];
    ASSERT_EQ(kavriRoiCentFromCoords(&a, c), 0);
    ASSERT_EQ(kavriPosFrameCoords(&a, {64, 64}, KAVRI_FIT_CONTAIN, p1, 1e-5, 1e-5, 1e-3, 1.0, rot), 0);
    ASSERT_EQ(kavriPosFrameCoords(&a, {64, 64}, KAVRI_FIT_CONTAIN, p2, 1e-5, 1e-5, 1e-3, 1.25, rot), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p2[k] - c[k], 1.25 * (p1[k] - c[k]), 1e-12);
}

TEST(FrameCoords, NaNCoordinatesAreIgnoredPerAxis) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // NaN first, in the middle and last: the result is that of the finite
    // points, and the box still takes the finite coordinates of NaN rows.
    const std::vector<double> clean = {0, 0, 0, 1, 2, 3};
    const std::vector<double> dirty = {kNaN, kNaN, kNaN, 0, 0, 0, kNaN, 1, kNaN, 1, 2, 3, kNaN, kNaN, kNaN};
    const KavriArray2D ac{clean.data(), 2, 3}, ad{dirty.data(), 5, 3};
    double pc[3], pd[3], cc[3], cd[3];
    ASSERT_EQ(kavriPosFrameCoords(&ac, {50, 50}, KAVRI_FIT_COVER, pc, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0}), 0);
    ASSERT_EQ(kavriPosFrameCoords(&ad, {50, 50}, KAVRI_FIT_COVER, pd, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0}), 0);
    ASSERT_EQ(kavriRoiCentFromCoords(&ac, cc), 0);
    ASSERT_EQ(kavriRoiCentFromCoords(&ad, cd), 0);
    EXPECT_EQ(std::memcmp(pc, pd, sizeof pc), 0);
    EXPECT_EQ(std::memcmp(cc, cd, sizeof cc), 0);
}

TEST(FrameCoords, DegenerateNumbersAreNoErrors) {
    const KavriArray2D a{kUnitCube.data(), 8, 3};
    double pos[3];
    // Zero focal length: the field of view is pi, the distance all but 0.
    ASSERT_EQ(kavriPosFrameCoords(&a, {10, 10}, KAVRI_FIT_CONTAIN, pos, 1e-5, 1e-5, 0.0, 1.0, {0, 0, 0}), 0);
    EXPECT_EQ(lastError(), "");
    EXPECT_NEAR(pos[2], 0.5, 1e-12);
    // Zero pixels: an infinite distance.
    ASSERT_EQ(kavriPosFrameCoords(&a, {0, 0}, KAVRI_FIT_CONTAIN, pos, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0}), 0);
    EXPECT_TRUE(std::isinf(pos[2]));
}

}  // namespace
