// A mesh as the render reads it.
#pragma once

#include "api/mesh_record.h"
#include "core/ndarray.h"

namespace kavri {

// The imported view with a private copy of the node coordinates and, for
// texture meshes and function-shader meshes with coordinates, per-element
// texture coordinates [elements, 2, npe].
struct RenderMesh {
    MeshView view;
    NdArray elem_uvs;
    bool has_elem_uvs = false;
};

}  // namespace kavri
