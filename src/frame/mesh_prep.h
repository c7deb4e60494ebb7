// What the job rasterizers read of a mesh for one frame: the transformed
// node values of every visible element, the shader record, the dispatch tags
// and the optional pixel hulls.
#pragma once

#include <cstdint>

#include "core/ndarray.h"
#include "frame/shader_records.h"

namespace kavri {

// elem_coords [visible, 3, npe]: per visible element the x, y and z rows of
// its nodes. tri3 and tri3_opt: pixel x, pixel y and depth. tri6 and the
// quads: fx xc, -fy yc and -zc (no perspective divide), so a point lies at
// pixel (W / 2 + X / Z, H / 2 + Y / Z).
// Three-node triangles may instead leave elem_coords empty and give their
// node rows: node_rows [nodes, 4] (pixel x, pixel y, depth and a fourth
// value the walks do not read), 32-byte aligned, and elem_nodes
// [visible, 3], the node indices of each visible element, so that a frame
// keeps one row per node rather than a copy of it per element. Where
// field_in_node_rows is set, the fourth value of each node row is the node's
// value of the mesh's one nodal field, which the shading reads in place of
// shader.nodal.values (then left empty).
struct MeshPrep {
    NdArray elem_coords;
    const double* node_rows = nullptr;
    const std::uint64_t* elem_nodes = nullptr;
    std::uint8_t field_in_node_rows = 0;
    ShaderRecord shader;
    std::uint8_t shader_kind = 0;  // ShaderKind, tags `shader`
    std::uint8_t mesh_type = 0;    // MeshType
};

// element_hulls [visible, 2, hull points]: x row, y row of each visible
// element's undistorted pixel hull. Present only for tri6 and quad meshes
// whose hull mode is not node_box.
struct MeshPrepExtra {
    NdArray element_hulls;
    std::uint8_t present = 0;
};

}  // namespace kavri
