// The render meshes of a call: private node coordinates, and per-element
// texture coordinates exactly for the meshes whose shaders read them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/task_pool.h"
#include "render/run_render.h"

namespace kavri {
namespace {

struct MeshCase {
    const char* name;
    ShaderKind kind;
    bool has_uvs;
    bool elem_uvs;  // per-element texture coordinates expected
};

TEST(RenderMeshes, PerElementTextureCoordinatesByShader) {
    // Two triangles over four nodes; node k has u = 10 k + 1 and v = 10 k + 2.
    std::vector<double> coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<std::uint64_t> conn = {0, 1, 2, 2, 3, 0};
    const std::vector<double> uvs = {1, 2, 11, 12, 21, 22, 31, 32};
    const MeshCase cases[] = {
        {"texture", ShaderKind::tex_rgb_u8, true, true},
        {"function shader with coordinates", ShaderKind::func_mono, true, true},
        {"function shader without coordinates", ShaderKind::func_rgb, false, false},
        {"nodal fields", ShaderKind::nodal_fields, true, false},
    };
    std::vector<MeshView> views;
    for (const MeshCase& c : cases) {
        MeshView v;
        v.coords = {coords.data(), coords.size(), 4, 3};
        v.connectivity = {conn.data(), conn.size(), 2, 3};
        v.shader_kind = c.kind;
        v.has_uvs = c.has_uvs;
        if (c.has_uvs) {
            EXPECT_EQ(makeNdView<const double>(uvs.data(), {4, 2}, &v.uvs), Err::Ok);
        }
        views.push_back(v);
    }
    Arena arena(gpa());
    RenderMesh* meshes = nullptr;
    ASSERT_EQ(buildRenderMeshes(arena, views.data(), views.size(), &meshes), Err::Ok);
    // The coordinates are the render's own copy.
    coords[3] = -7;
    for (std::size_t m = 0; m < views.size(); ++m) {
        SCOPED_TRACE(cases[m].name);
        const RenderMesh& r = meshes[m];
        EXPECT_NE(r.view.coords.data, coords.data());
        EXPECT_EQ(r.view.coords.at(1, 0), 1.0);
        EXPECT_EQ(r.view.coords.at(2, 1), 1.0);
        ASSERT_EQ(r.has_elem_uvs, cases[m].elem_uvs);
        if (!cases[m].elem_uvs) continue;
        ASSERT_EQ(r.elem_uvs.shape[0], 2u);
        ASSERT_EQ(r.elem_uvs.shape[1], 2u);
        ASSERT_EQ(r.elem_uvs.shape[2], 3u);
        for (std::uint64_t e = 0; e < 2; ++e)
            for (std::uint64_t j = 0; j < 3; ++j) {
                const double node = static_cast<double>(conn[e * 3 + j]);
                EXPECT_EQ(r.elem_uvs.at(e, 0, j), 10 * node + 1) << e << "," << j;
                EXPECT_EQ(r.elem_uvs.at(e, 1, j), 10 * node + 2) << e << "," << j;
            }
    }
}

struct ElementUVCase {
    const char* name;
    std::uint64_t elements, npe;
    std::uint64_t uv_stride;  // doubles from one node's u to the next node's (2: dense)
    std::uint64_t bad_every;  // every bad_every-th node index lies past the uv rows (0: none)
    std::uint64_t workers;
};

// The per-element texture coordinates are each element's node rows of the
// mesh's uvs, whatever the node order, the element count against the copy's
// look-ahead, the layout of the uvs and the split over workers; a node index
// past the uv rows gives zeros.
TEST(RenderMeshes, PerElementTextureCoordinatesOfScatteredNodes) {
    const ElementUVCase cases[] = {
        {"fewer elements than the look-ahead", 5, 3, 2, 0, 1},
        {"many elements", 300, 3, 2, 0, 1},
        {"node indices past the uv rows", 300, 3, 2, 7, 1},
        {"strided uv rows", 300, 6, 3, 5, 1},
        {"split over workers", 6000, 3, 2, 11, 3},
    };
    TaskPool pool;
    ASSERT_EQ(pool.start(3), Err::Ok);
    for (const ElementUVCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t nodes = 997;
        std::vector<double> coords(3 * nodes, 0.0), uvs(c.uv_stride * nodes, -1.0);
        for (std::uint64_t k = 0; k < nodes; ++k) {
            uvs[k * c.uv_stride] = 0.25 * double(k) + 1.0;
            uvs[k * c.uv_stride + 1] = -0.5 * double(k) - 3.0;
        }
        std::vector<std::uint64_t> conn(c.elements * c.npe);
        for (std::uint64_t i = 0; i < conn.size(); ++i) {
            conn[i] = (i * 7919 + 13) % nodes;
            if (c.bad_every != 0 && i % c.bad_every == 3) conn[i] = nodes + i;
        }
        MeshView v;
        v.coords = {coords.data(), coords.size(), nodes, 3};
        v.connectivity = {conn.data(), conn.size(), c.elements, c.npe};
        v.shader_kind = ShaderKind::tex_mono_u8;
        v.has_uvs = true;
        ASSERT_EQ(makeNdView<const double>(uvs.data(), {nodes, 2}, &v.uvs), Err::Ok);
        v.uvs.strides[0] = c.uv_stride;
        Arena arena(gpa());
        RenderMesh* meshes = nullptr;
        ASSERT_EQ(buildRenderMeshes(arena, &v, 1, &meshes, WorkerPool{&pool, c.workers}), Err::Ok);
        const NdArray& eu = meshes[0].elem_uvs;
        ASSERT_EQ(eu.shape[0], c.elements);
        ASSERT_EQ(eu.shape[2], c.npe);
        std::uint64_t wrong = 0;
        for (std::uint64_t e = 0; e < c.elements; ++e)
            for (std::uint64_t j = 0; j < c.npe; ++j) {
                const std::uint64_t node = conn[e * c.npe + j];
                for (std::uint64_t ch = 0; ch < 2; ++ch) {
                    const double want = node < nodes ? uvs[node * c.uv_stride + ch] : 0.0;
                    if (!(eu.at(e, ch, j) == want && std::signbit(eu.at(e, ch, j)) == std::signbit(want))) ++wrong;
                }
            }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace kavri
