// The node pass gives every node the position of the step-by-step node
// operations (deform, then project), bit for bit, whether it takes the node
// alone or with its neighbours, on any number of workers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/task_pool.h"
#include "geometry/geometry_test_util.h"
#include "geometry/node_ops.h"

namespace kavri_geo_test {
namespace {

// Node positions of `count` nodes of a jittered grid, displaced by a field
// of the given strides (node stride s1, component stride s2) or not at all.
struct NodePassCase {
    std::uint64_t count;
    bool displaced;
    std::uint64_t s1, s2;
    bool tri3;
};

TEST(NodePass, PositionsMatchTheStepByStepOperations) {
    CameraRecord rec = downCamera(64, 48, 2.0, false);
    rec.rot_alpha_z = 0.3;
    rec.rot_beta_y = 0.05;
    rec.pos_x_m = 0.01;
    OwnedCamera oc(rec);
    ASSERT_TRUE(oc.ok);
    TaskPool pool;
    ASSERT_EQ(pool.start(4), Err::Ok);
    const std::vector<NodePassCase> cases = {
        {1, false, 3, 1, true},  {3, true, 3, 1, true},    {4, true, 3, 1, true},    {5, false, 3, 1, true},
        {13, true, 3, 1, true},  {600, true, 3, 1, true},  {601, true, 4, 1, true},  {999, true, 6, 2, true},
        {1030, false, 3, 1, true}, {37, true, 3, 1, false},
    };
    for (const NodePassCase& c : cases) {
        SCOPED_TRACE(c.count);
        TestMesh m = gridMesh(c.tri3 ? MeshType::tri3 : MeshType::quad4, 40, 0.05, 11);
        m.coords.resize(c.count * 3);
        MeshView& v = m.rm.view;
        v.coords = {m.coords.data(), m.coords.size(), c.count, 3};
        std::vector<double> disp(2 * c.count * c.s1 + 8);
        for (std::size_t k = 0; k < disp.size(); ++k) disp[k] = 1e-3 * double(int(k * 7919 % 201) - 100) / 100.0;
        if (c.displaced) {
            NdArrayT<const double>& d = v.displacement;
            d = NdArrayT<const double>{};
            d.data = disp.data();
            d.ndim = 3;
            d.shape[0] = 2, d.shape[1] = c.count, d.shape[2] = 3;
            d.strides[0] = c.count * c.s1, d.strides[1] = c.s1, d.strides[2] = c.s2;
            d.count = 2 * c.count * 3;
            v.has_displacement = true;
        }
        // The steps one after the other, node by node.
        Arena a;
        NodeArrays steps;
        ASSERT_EQ(allocNodeArrays(a, v, &steps), Err::Ok);
        deformCoords(v, 1, steps.positions, 0, c.count);
        const NodeCamera nc = NodeCamera::of(oc.cam);
        if (c.tri3)
            projectNodesToPixels(nc, steps.positions, 0, c.count);
        else
            transformNodesToCamera(nc, steps.positions, 0, c.count);
        for (std::uint64_t w : {1, 3}) {
            NodeArrays pass;
            ASSERT_EQ(allocNodeArrays(a, v, &pass), Err::Ok);
            ASSERT_EQ(runNodeOps(WorkerPool{&pool, w}, oc.cam, v, 1, pass), Err::Ok);
            EXPECT_EQ(std::memcmp(pass.positions.data, steps.positions.data, c.count * 3 * sizeof(double)), 0)
                << "workers " << w;
        }
    }
}

}  // namespace
}  // namespace kavri_geo_test
