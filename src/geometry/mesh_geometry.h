// The geometry of one mesh for one frame job: node operations, culling and
// compaction, gathered node values, hulls, shader record and normals, the
// element boxes in the order of the visible list.
#pragma once

#include <cstdint>

#include "api/enums.h"
#include "camera/render_camera.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/parallel.h"
#include "frame/element_box.h"
#include "frame/mesh_prep.h"
#include "frame/render_mesh.h"
#include "frame/shader_records.h"
#include "geometry/node_ops.h"

namespace kavri {

// Nanosecond sums of the four phases, added to by every mesh of a frame.
struct GeometryTimers {
    std::uint64_t coord_ops = 0, cull_ops = 0, prep_hulls_shaders = 0, remap_inds = 0;
};

struct MeshGeometry {
    MeshPrep prep;
    const ElementBox* element_boxes = nullptr;         // [visible_count], in visible order
    const ElementFloatBox* element_fboxes = nullptr;  // cameras with a lens model only
    std::uint64_t visible_count = 0;
    std::uint64_t element_count = 0;
    MeshPrepExtra extra;
    NodeArrays node_arrays;
};

struct MeshGeometryArgs {
    const RenderCamera* camera = nullptr;
    HullMode hull_mode = HullMode::node_box;
    double distort_edge_spacing = 1;
    const RenderMesh* mesh = nullptr;
    std::uint64_t frame_index = 0;
    FieldScale field_scale;
    // Nodal-field meshes whose field scale comes from this frame's values:
    // the node pass makes it (in place of field_scale).
    bool scan_field_scale = false;
};

// Everything from `a` (the frame arena) except short-lived scratch, which
// comes from the general-purpose allocator and is given back. The result is
// the same for any worker count. Errors: OutOfMemory,
// MissingUVsForFuncShader, MissingWorldDeformedCoords, a task wait error.
Err prepareMeshGeometry(Allocator& a, WorkerPool pool, const MeshGeometryArgs& args, GeometryTimers& timers,
                        MeshGeometry* out) noexcept;

// The value mapping (scale, offset) of a strategy from a data range
// (low, range) and the mesh's bounds, then its bit depth.
struct ValueMap {
    double scale = 1, offset = 0;
};
ValueMap nodalValueMap(const ValueMapping& m, const FieldScale& fs) noexcept;
ValueMap textureValueMap(const MeshView& mesh) noexcept;
ValueMap funcValueMap(const ValueMapping& m) noexcept;

}  // namespace kavri
