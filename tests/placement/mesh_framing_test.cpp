// Framing meshes must be framing the coordinate array of all their nodes:
// the same bits, however the nodes are spread over meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kavri.h"
#include "placement_test_util.h"

namespace {

using kavri_test::lastError;
using kavri_test::records;
using kavri_test::TestMesh;

using kavri_test::kNaN;

// Eleven nodes, one with a NaN coordinate, one far from the rest.
const std::vector<double> kNodes = {0.1,  0.2, 0.3,  1.4, -0.5, 0.6, -0.7, 0.8, 1.9, 0.2, -1.1,
                                    0.4,  2.0, 1.5,  -0.3, 0.6, 0.0, 0.0,  kNaN, 3.0, -2.0, 0.3,
                                    0.3,  0.3, 0.9,  0.1, -0.4, 1.0, 1.0,  1.0, 40.0, -7.0, 2.0};

// Node counts per mesh; zeros are meshes without nodes.
const std::vector<std::vector<std::size_t>> kSplits = {
    {11}, {0, 11}, {11, 0}, {3, 0, 8}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 5, 0, 0, 6, 0}, {4, 3, 4},
};

// Cuts the flat node list into consecutive meshes and keeps the node order. The counts must not
// add up to more than the nodes there are; every entry of kSplits adds up to 11, so no node is
// lost.
std::vector<TestMesh> split(const std::vector<double>& nodes, const std::vector<std::size_t>& counts) {
    std::vector<TestMesh> ms;
    std::size_t at = 0;
    for (std::size_t n : counts) {
        // at counts nodes, not doubles, hence the factor 3. For {3, 0, 8} the meshes take doubles
        // 0 to 9, nothing, and 9 to 33 (end excluded).
        ms.emplace_back(std::vector<double>(nodes.begin() + 3 * at, nodes.begin() + 3 * (at + n)));
        at += n;
    }
    return ms;
}

// The arguments of one framing call; px and py are passed as the pixel pitches. target is used by
// the target framing alone.
struct Camera {
    KavriPixels pixels;
    double px, py, focal, fov_scale;
    KavriVec3 rot, target;
};

// The last row has no pixel width, a negative pitch, no focal length and NaN inputs. The calls
// must still return 0, and both routes must arrive at the same bits even there.
const Camera kSetups[] = {
    {{100, 100}, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0}, {0, 0, 0}},
    {{640, 480}, 3.45e-6, 3.45e-6, 8e-3, 1.25, {0.3, -0.5, 0.8}, {0.5, 0.5, 0.5}},
    {{1920, 1080}, 5e-6, 6e-6, 2.5e-2, 0.8, {-2.0, 1.4, 3.1}, {-1, 2, 0.25}},
    {{0, 7}, -1e-5, 1e-5, 0.0, kNaN, {kNaN, 0.1, 0.2}, {kNaN, 0, 1}},  // degenerate numbers
};

using kavri_test::sameBits;

// The array call serves as the reference for each mesh call, over every split, camera and fit
// mode. Comparing bits rather than values lets NaN results match and catches differences in
// rounding.
TEST(MeshFraming, AgreesBitForBitWithTheCoordinateArray) {
    // The nodes stand here in the same order in which split deals them out.
    const KavriArray2D all{kNodes.data(), kNodes.size() / 3, 3};
    for (const auto& counts : kSplits) {
        const std::vector<TestMesh> ms = split(kNodes, counts);
        const std::vector<KavriMesh> recs = records(ms);
        const KavriMesh* m = recs.data();
        const std::size_t n = recs.size();
        for (const Camera& s : kSetups) {
            for (std::uint32_t fit = 0; fit < 4; ++fit) {
                SCOPED_TRACE(::testing::Message() << "meshes " << n << " fit " << fit << " pixels " << s.pixels.x);
                double a[3], b[3];
                ASSERT_EQ(kavriPosFrameCoords(&all, s.pixels, fit, a, s.px, s.py, s.focal, s.fov_scale, s.rot), 0);
                ASSERT_EQ(kavriPosFrameMeshes(m, n, s.pixels, fit, b, s.px, s.py, s.focal, s.fov_scale, s.rot), 0)
                    << lastError();
                EXPECT_TRUE(sameBits(a, b));

                ASSERT_EQ(kavriPosFrameCoordsTarg(&all, s.pixels, fit, a, s.px, s.py, s.focal, s.fov_scale, s.target,
                                                  s.rot),
                          0);
                ASSERT_EQ(kavriPosFrameMeshesTarg(m, n, s.pixels, fit, b, s.px, s.py, s.focal, s.fov_scale, s.target,
                                                  s.rot),
                          0);
                EXPECT_TRUE(sameBits(a, b));
            }
            // The fill call has no fit argument, so it is compared once per camera, outside the
            // fit loop, against fit mode 0 (contain).
            double a[3], b[3];
            ASSERT_EQ(kavriPosFrameMeshes(m, n, s.pixels, 0, a, s.px, s.py, s.focal, s.fov_scale, s.rot), 0);
            ASSERT_EQ(kavriPosFillFrameFromRotOverMeshes(m, n, s.pixels, b, s.px, s.py, s.focal, s.fov_scale, s.rot),
                      0);
            EXPECT_TRUE(sameBits(a, b));
        }
        // The centre depends on no camera, so once per split is enough.
        double a[3], b[3];
        ASSERT_EQ(kavriRoiCentFromCoords(&all, a), 0);
        ASSERT_EQ(kavriRoiCentOverMeshes(m, n, b), 0);
        EXPECT_TRUE(sameBits(a, b));
    }
}

TEST(MeshFraming, UnreferencedFarNodeCounts) {
    // Only the first three nodes belong to an element; the far fourth one
    // must still widen the framing and move the centre.
    const TestMesh near({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The extra node stretches x and y from 0..1 to 0..10, so the centre moves from 0.5 to 5.
    const TestMesh far({0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 10, 0});
    double cn[3], cf[3], pn[3], pf[3];
    ASSERT_EQ(kavriRoiCentOverMeshes(&near.rec, 1, cn), 0);
    ASSERT_EQ(kavriRoiCentOverMeshes(&far.rec, 1, cf), 0);
    EXPECT_EQ(cn[0], 0.5);
    EXPECT_EQ(cf[0], 5.0);
    ASSERT_EQ(kavriPosFrameMeshes(&near.rec, 1, {100, 100}, 0, pn, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0}), 0);
    ASSERT_EQ(kavriPosFrameMeshes(&far.rec, 1, {100, 100}, 0, pf, 1e-5, 1e-5, 1e-3, 1.0, {0, 0, 0}), 0);
    // With this camera the distance equals the extent and the nodes lie at z = 0, so z is the
    // extent itself: 1 without the far node, 10 with it.
    EXPECT_NEAR(pn[2], 1.0, 1e-12);
    EXPECT_NEAR(pf[2], 10.0, 1e-12);
}

TEST(MeshFraming, OnlyTheReferenceCoordinatesMatter) {
    // Displacements are render input, not part of the framed geometry.
    TestMesh plain({0, 0, 0, 1, 0, 0, 0, 1, 0});
    TestMesh moved({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::vector<double> disp = {5, 5, 5, 6, 6, 6, 7, 7, 7};
    // The record points into disp, which must outlive the calls. If the offsets were added, x
    // would run from 5 to 7 and its centre would move from 0.5 to 6, so the comparison would fail.
    moved.rec.displacement = {disp.data(), 1, 3, 3};
    double a[3], b[3];
    ASSERT_EQ(kavriPosFrameMeshes(&plain.rec, 1, {80, 60}, 1, a, 1e-5, 1e-5, 1e-3, 1.0, {0.2, 0.1, 0}), 0);
    ASSERT_EQ(kavriPosFrameMeshes(&moved.rec, 1, {80, 60}, 1, b, 1e-5, 1e-5, 1e-3, 1.0, {0.2, 0.1, 0}), 0)
        << lastError();
    EXPECT_TRUE(sameBits(a, b));
}

// Target framing uses the absolute offsets from the target. The target is the origin and the
// mirrored mesh adds the negated first node, whose offsets have the same size, so the largest one
// and thus the pose cannot change. A box centre would move.
TEST(MeshFraming, TargetFramingIsSymmetricAboutTheTarget) {
    const TestMesh one({0.3, -1.2, 0.7, 2.0, 0.5, -0.4});
    const TestMesh mirrored({0.3, -1.2, 0.7, 2.0, 0.5, -0.4, -0.3, 1.2, -0.7});
    double a[3], b[3];
    const KavriVec3 rot{0.5, 0.6, -0.7};
    ASSERT_EQ(kavriPosFrameMeshesTarg(&one.rec, 1, {64, 48}, 0, a, 1e-5, 1e-5, 4e-3, 1.0, {0, 0, 0}, rot), 0);
    ASSERT_EQ(kavriPosFrameMeshesTarg(&mirrored.rec, 1, {64, 48}, 0, b, 1e-5, 1e-5, 4e-3, 1.0, {0, 0, 0}, rot), 0);
    EXPECT_TRUE(sameBits(a, b));
}

// One node has no extent, so the distance is 0 and the camera lands exactly on the node, whatever
// the rotation. The target call agrees because its target is the node itself.
TEST(MeshFraming, SingleNodeFramesAtTheNode) {
    const TestMesh one({2.5, -1.0, 4.0});
    double p[3];
    ASSERT_EQ(kavriPosFrameMeshes(&one.rec, 1, {64, 48}, 0, p, 1e-5, 1e-5, 4e-3, 1.0, {0.1, 0.2, 0.3}), 0);
    EXPECT_EQ(p[0], 2.5);
    EXPECT_EQ(p[1], -1.0);
    EXPECT_EQ(p[2], 4.0);
    ASSERT_EQ(kavriPosFrameMeshesTarg(&one.rec, 1, {64, 48}, 3, p, 1e-5, 1e-5, 4e-3, 1.0, {2.5, -1.0, 4.0},
                                      {0.1, 0.2, 0.3}),
              0);
    EXPECT_EQ(p[0], 2.5);
    EXPECT_EQ(p[1], -1.0);
    EXPECT_EQ(p[2], 4.0);
}

TEST(MeshFraming, NonGeometricMeshDataLeavesEveryResultAlone) {
    // Connectivity order, shader parameters and displacements take no part:
    // only the reference node coordinates are framed.
    const std::vector<double> nodes = {0.3, -1.2, 0.7, 2.0, 0.5, -0.4, -0.9, 1.1, 0.2, 4.0, 4.0, 4.0};
    // The same three nodes in the opposite order; the edit below stores them as one element of
    // three nodes.
    const std::vector<std::uint64_t> reversed = {2, 1, 0};
    // Twelve values: three components for each of the four nodes.
    const std::vector<double> disp(12, 9.5);
    using Edit = void (*)(TestMesh&, const std::vector<std::uint64_t>&, const std::vector<double>&);
    // Lambdas without captures convert to plain function pointers, so all edits share one
    // signature and leave unnamed what they don't use. To cover another field, add an entry here;
    // the loop takes its count from the array.
    const Edit edits[] = {
        [](TestMesh& m, const std::vector<std::uint64_t>& c, const std::vector<double>&) {
            m.rec.connectivity = {c.data(), 1, 3};
        },
        [](TestMesh& m, const std::vector<std::uint64_t>&, const std::vector<double>& d) {
            m.rec.displacement = {d.data(), 1, 4, 3};
        },
        [](TestMesh& m, const std::vector<std::uint64_t>&, const std::vector<double>&) {
            m.rec.constant_params[0] = 123.0;
            m.rec.func_shader_params[4] = -7.0;
        },
    };
    const TestMesh plain(nodes);
    const KavriVec3 rot{0.4, -0.3, 1.2}, target{0.1, 0.2, 0.3};
    for (std::size_t e = 0; e < std::size(edits); ++e) {
        SCOPED_TRACE(e);
        // Built afresh for each edit, so that edits don't add up and a failure points to a single
        // field. The records refer to reversed and disp, which outlive the loop.
        TestMesh edited(nodes);
        edits[e](edited, reversed, disp);
        for (std::uint32_t fit = 0; fit < 4; ++fit) {
            double a[3], b[3];
            ASSERT_EQ(kavriPosFrameMeshes(&plain.rec, 1, {80, 60}, fit, a, 1e-5, 1e-5, 1e-3, 1.1, rot), 0);
            ASSERT_EQ(kavriPosFrameMeshes(&edited.rec, 1, {80, 60}, fit, b, 1e-5, 1e-5, 1e-3, 1.1, rot), 0)
                << lastError();
            EXPECT_TRUE(sameBits(a, b));
            ASSERT_EQ(kavriPosFrameMeshesTarg(&plain.rec, 1, {80, 60}, fit, a, 1e-5, 1e-5, 1e-3, 1.1, target, rot), 0);
            ASSERT_EQ(kavriPosFrameMeshesTarg(&edited.rec, 1, {80, 60}, fit, b, 1e-5, 1e-5, 1e-3, 1.1, target, rot),
                      0);
            EXPECT_TRUE(sameBits(a, b));
        }
        double a[3], b[3];
        ASSERT_EQ(kavriRoiCentOverMeshes(&plain.rec, 1, a), 0);
        ASSERT_EQ(kavriRoiCentOverMeshes(&edited.rec, 1, b), 0);
        EXPECT_TRUE(sameBits(a, b));
    }
}

TEST(MeshFraming, NoMeshesWithOrWithoutAnArray) {
    // A zero count never looks at the array: NaN for the box-centred calls,
    // the target itself for the target framing.
    const KavriMesh bad{};  // would fail the import if it were read
    const KavriVec3 target{7.25, -8.5, 9.0};
    // The cast gives both list entries the same type; a bare nullptr beside &bad would leave the
    // loop's list type undeducible.
    for (const KavriMesh* m : {static_cast<const KavriMesh*>(nullptr), &bad}) {
        // Starting from ordinary numbers shows that the NaN values were written by the call.
        double p[3] = {1, 1, 1};
        ASSERT_EQ(kavriPosFrameMeshes(m, 0, {64, 48}, 1, p, 1e-5, 1e-5, 4e-3, 1.0, {0.1, 0.2, 0.3}), 0);
        for (double v : p) EXPECT_TRUE(std::isnan(v));
        // Without this reset the NaN values of the previous call would satisfy the next check even
        // if nothing were written.
        p[0] = p[1] = p[2] = 1;
        ASSERT_EQ(kavriPosFillFrameFromRotOverMeshes(m, 0, {64, 48}, p, 1e-5, 1e-5, 4e-3, 1.0, {0.1, 0.2, 0.3}), 0);
        for (double v : p) EXPECT_TRUE(std::isnan(v));
        p[0] = p[1] = p[2] = 1;
        ASSERT_EQ(kavriRoiCentOverMeshes(m, 0, p), 0);
        for (double v : p) EXPECT_TRUE(std::isnan(v));
        // p still holds NaN from the centre call, so the comparisons below also prove that all
        // three components are written. They are exact: the target must come back unrounded.
        ASSERT_EQ(kavriPosFrameMeshesTarg(m, 0, {64, 48}, 2, p, 1e-5, 1e-5, 4e-3, 1.0, target, {0.1, 0.2, 0.3}), 0);
        EXPECT_EQ(p[0], target.x);
        EXPECT_EQ(p[1], target.y);
        EXPECT_EQ(p[2], target.z);
    }
}

}  // namespace
