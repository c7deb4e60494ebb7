// The render meshes of a call: private node coordinates, and per-element
// texture coordinates exactly for the meshes whose shaders read them.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace kavri
