/*
 * Copies one element's per-node values out of a mesh's shared arrays into small rows indexed by
 * node. One entry point collects the u, v and normal z values of a function shader; the other
 * picks the normals record that matches the shader kind and passes it to a helper that copies x, y
 * and z.
 */
#include "api/enums.h"
#include "raster/raster_records.h"

namespace kavri {

namespace {

// Rows x, y, z of the element's node normals into out[0 .. 2]; false (and
// nothing written) when the mesh has none.
bool copyNormalRows(const ElementNormals& nb, int nodes, std::uint64_t element,
                    double (*out)[kMaxNodesPerElement]) noexcept {
    if (nb.has_normals != 1) return false;
    const std::uint64_t r = nb.normal_rows[element];
    // Strides count doubles, not bytes, because they are added to a double pointer.
    const double* row = nb.normals.data + r * nb.normals.strides[0];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < nodes; ++k) out[c][k] = row[c * nb.normals.strides[1] + std::uint64_t(k)];
    return true;
}

}  // namespace

void gatherFuncShaderInputs(const MeshPrep& p, int nodes, std::uint64_t element, FuncShaderInputs& out) noexcept {
    // Read without checking shader_kind, so the caller must pass a mesh that has a function
    // shader.
    const FuncShader& s = p.shader.func;
    out.has_normals = s.normals.has_normals == 1;
    const NdArray* rows = nullptr;
    std::uint64_t per = 0;
    switch (FuncCoordMode(s.coord_mode & 3u)) {
        case FuncCoordMode::uv: rows = &s.uv_coords.array, per = 2; break;
        // rows stays null here, so out.u and out.v are left unwritten.
        case FuncCoordMode::element_coords: break;
        case FuncCoordMode::world: rows = &s.world_coords.array, per = 3; break;
        case FuncCoordMode::world_deformed: rows = &s.world_deformed_coords.array, per = 3; break;
    }
    if (rows) {
        // With world coordinates, four nodes and element 2, the block starts at 24: u takes 24 to
        // 27, v takes 28 to 31, and z is skipped.
        const double* r = rows->data + element * per * std::uint64_t(nodes);
        for (int k = 0; k < nodes; ++k) {
            out.u[k] = r[k];
            out.v[k] = r[nodes + k];
        }
    }
    if (out.has_normals) {
        const ElementNormals& nb = s.normals;
        const double* row = nb.normals.data + nb.normal_rows[element] * nb.normals.strides[0];
        for (int k = 0; k < nodes; ++k) out.nz[k] = row[2 * nb.normals.strides[1] + std::uint64_t(k)];
    }
}

bool gatherElementNormals(const MeshPrep& p, int nodes, std::uint64_t element,
                          double (*out)[kMaxNodesPerElement]) noexcept {
    const std::uint8_t kind = p.shader_kind & 15u;
    const ElementNormals& nb = kind == std::uint8_t(ShaderKind::nodal_fields) ? p.shader.nodal.normals
                               : kind >= std::uint8_t(ShaderKind::func_mono) ? p.shader.func.normals
                                                                              : p.shader.textured.normals;
    return copyNormalRows(nb, nodes, element, out);
}

}  // namespace kavri
