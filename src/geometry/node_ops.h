// The per-mesh working record of a frame job and the node operations that
// fill it: deformed world positions, then camera-scaled values (tri6 and
// the quadrilaterals) or pixel positions with depth (three-node triangles).
#pragma once

#include <cstdint>

#include "api/enums.h"
#include "camera/render_camera.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "core/parallel.h"
#include "frame/element_box.h"
#include "frame/render_mesh.h"
#include "frame/shader_records.h"

namespace kavri {

// Node values [rows, stride], row-major, the first three of each row the
// node's values; no storage for 0 rows. Positions of three-node triangles
// are rows of four, 32-byte aligned (pixel x, pixel y, depth, then the
// node's field value of the frame or 0), so that a node is one aligned
// vector in one cache line.
struct NodeMatrix {
    double* data = nullptr;
    std::uint64_t rows = 0;
    std::uint64_t stride = 3;
};

struct NodeArrays {
    NodeMatrix positions;
    NodeMatrix world_deformed;  // function-shader meshes in world_deformed mode only
    bool has_world_deformed = false;
    // Rows of four whose fourth value is the node's value of the mesh's one
    // nodal field in the frame (three-node triangles with one field).
    bool field_in_positions = false;
    const std::uint64_t* visible_elements = nullptr;
    const ElementBox* element_boxes = nullptr;
    const ElementFloatBox* element_fboxes = nullptr;  // cameras with a lens model only
    std::uint64_t visible_count = 0;
    // Nodal-field meshes: the field rows [visible_count, fields, nodes per
    // element] of the visible elements.
    double* element_fields = nullptr;
    NdArray element_hulls;
    bool has_hulls = false;
};

// Positions (and, for function-shader meshes in world_deformed mode, the
// deformed world copy) for the mesh's nodes, rows of four for three-node
// triangles. OutOfMemory.
Err allocNodeArrays(Allocator& a, const MeshView& mesh, NodeArrays* out) noexcept;

// The camera constants of the node operations.
struct NodeCamera {
    double r[3][4];  // first three rows of the world-to-camera transform
    double fx, fy;   // focal lengths in pixels along x and y
    double dist, size_x, size_y, width, height;

    static NodeCamera of(const RenderCamera& cam) noexcept;
};

// Rows [first, end): reference coordinates plus the displacement of `frame`
// (clamped to the last displacement frame).
void deformCoords(const MeshView& mesh, std::uint64_t frame, NodeMatrix& pos, std::uint64_t first,
                  std::uint64_t end) noexcept;
// In place: (fx xc, -fy yc, -zc).
void transformNodesToCamera(const NodeCamera& c, NodeMatrix& pos, std::uint64_t first, std::uint64_t end) noexcept;
// In place: (pixel x, pixel y, -zc).
void projectNodesToPixels(const NodeCamera& c, NodeMatrix& pos, std::uint64_t first, std::uint64_t end) noexcept;

// Runs the three node steps of a mesh on the pool: deform, copy the deformed
// world positions where the mesh keeps them, then the camera operation of
// its element type; rows of four take the node's field value of the frame
// (field_in_positions) or 0 as their fourth. With `field_scale`, the same
// pass scans the field values of the frame for the mesh's field scale (see
// fieldScaleScansValues) and stores it there.
Err runNodeOps(WorkerPool pool, const RenderCamera& cam, const MeshView& mesh, std::uint64_t frame,
               NodeArrays& nodes, FieldScale* field_scale = nullptr) noexcept;

}  // namespace kavri
