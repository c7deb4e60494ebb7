// The node pass gives every node the position of the step-by-step node
// operations (deform, then project), bit for bit, whether it takes the node
// alone or with its neighbours, on any number of workers; rows of four
// (three-node triangles) carry the node's value of a mesh's one field in
// the frame, or 0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/task_pool.h"
#include "geometry/geometry_test_util.h"
#include "geometry/node_ops.h"

namespace kavri_geo_test {
namespace {

// Node positions of `count` nodes of a jittered grid, displaced by a field
// of the given strides (node stride s1, component stride s2) or not at all;
// one nodal field of field_frames frames (every field_stride-th value of
// its array), or two fields where field_frames is 0.
struct NodePassCase {
    std::uint64_t count;
    bool displaced;
    std::uint64_t s1, s2;
    bool tri3;
    std::uint64_t field_frames;
    std::uint64_t field_stride = 2;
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
        {1, false, 3, 1, true, 1},    {3, true, 3, 1, true, 2},   {4, true, 3, 1, true, 0},
        {5, false, 3, 1, true, 2},    {13, true, 3, 1, true, 1},  {600, true, 3, 1, true, 2},
        {601, true, 4, 1, true, 0},   {999, true, 6, 2, true, 2}, {1030, false, 3, 1, true, 1},
        {37, true, 3, 1, false, 2},
        // One field value after the other, with displacement rows of three
        // or strided, over node counts around the passes' runs of four.
        {7, true, 3, 1, true, 1, 1},  {8, false, 3, 1, true, 2, 1}, {1029, true, 3, 1, true, 2, 1},
        {602, true, 5, 1, true, 1, 1},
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
        // The field: frame 1 of the pass is the last frame, or past it.
        std::vector<double> fields(2 * c.count * 2);
        for (std::size_t k = 0; k < fields.size(); ++k) fields[k] = double(k) * 0.25 - 7;
        const std::uint64_t frames = c.field_frames > 0 ? c.field_frames : 2;
        ASSERT_EQ(makeNdView<const double>(fields.data(), {frames, c.count, c.field_frames > 0 ? 1u : 2u},
                                           &v.nodal_fields),
                  Err::Ok);
        if (c.field_frames > 0) v.nodal_fields.strides[0] = 2 * c.count, v.nodal_fields.strides[1] = c.field_stride;
        auto fieldOf = [&](std::uint64_t i) {
            return fields[(frames - 1) * v.nodal_fields.strides[0] + i * v.nodal_fields.strides[1]];
        };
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
            const std::uint64_t S = pass.positions.stride;
            ASSERT_EQ(S, c.tri3 ? 4u : 3u);
            ASSERT_EQ(pass.field_in_positions, c.tri3 && c.field_frames > 0);
            for (std::uint64_t i = 0; i < c.count; ++i) {
                const double* p = pass.positions.data + i * S;
                ASSERT_EQ(std::memcmp(p, steps.positions.data + i * S, 3 * sizeof(double)), 0)
                    << "node " << i << " workers " << w;
                if (S == 4) {
                    ASSERT_EQ(p[3], pass.field_in_positions ? fieldOf(i) : 0.0) << "node " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kavri_geo_test
