// What the job rasterizer reads of the frame's records: the per-frame
// parameters, the raster plan and the geometry stage's per-mesh records
// (through a few accessors, so the bodies do not spell out their layout).
#pragma once

#include <cstdint>

#include "api/enums.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "frame/mesh_prep.h"
#include "frame/raster_plan.h"
#include "frame/shader_records.h"
#include "raster/raster_scratch.h"

namespace kavri {

inline constexpr int kMeshTypeCount = 7;    // values 0 .. 6 (3 unused)
inline constexpr int kShaderKindCount = 9;  // values 0 .. 8

// The per-frame parameters every raster job receives by value.
struct RasterFrameParams {
    const RenderCamera* camera = nullptr;
    RenderConfig config;
    std::uint64_t frame_index = 0;
    std::uint16_t tile_edge = 0;
};

// The job rectangle in pixels (with its halo).
inline SignedRect samplePx(const RasterJob& j) noexcept {
    return {j.sample_px[0], j.sample_px[1], j.sample_px[2], j.sample_px[3]};
}

inline std::uint8_t meshTypeOf(const MeshPrep& p) noexcept { return p.mesh_type; }
inline std::uint8_t shaderKindOf(const MeshPrep& p) noexcept { return p.shader_kind; }

// The X, Y and Z rows of an element's node block (one value per node each).
struct ElementNodes {
    const double* x;
    const double* y;
    const double* z;
};
inline ElementNodes elementNodes(const MeshPrep& p, std::uint64_t element) noexcept {
    const NdArray& c = p.elem_coords;
    const double* row = c.data + element * c.strides[0];
    return {row, row + c.strides[1], row + 2 * c.strides[1]};
}

// The node rows (x, y, depth and a fourth value) of a three-node triangle
// of a mesh that gives its node rows rather than elem_coords.
struct Tri3NodeRows {
    const double* r[3];
};
inline Tri3NodeRows tri3NodeRows(const MeshPrep& p, std::uint64_t element) noexcept {
    const std::uint64_t* c = p.elem_nodes + element * 3;
    return {{p.node_rows + c[0] * 4, p.node_rows + c[1] * 4, p.node_rows + c[2] * 4}};
}

// The node block of a three-node triangle from either form of its mesh's
// prep: elem_coords' own block, or the values of its node rows copied into
// `block` in the same order (x, y and z rows of three values, then one
// more, so that each row reads as four values as EdgeFns::ofRows reads it).
inline ElementNodes tri3Nodes(const MeshPrep& p, std::uint64_t element, double (&block)[10]) noexcept {
    if (!p.elem_nodes) return elementNodes(p, element);
    const Tri3NodeRows n = tri3NodeRows(p, element);
    for (int k = 0; k < 3; ++k) {
        block[k] = n.r[k][0];
        block[3 + k] = n.r[k][1];
        block[6 + k] = n.r[k][2];
    }
    block[9] = 0.0;
    return {block, block + 3, block + 6};
}

// Starts loading what the set-up of an element reads first: its node block
// and, for nodal fields and textures, its attribute rows, at the first and
// the last value the shading reads (a texture's 48-byte row of u and v
// crosses a cache line at every second element). A run's body takes one
// per mesh and touches the next element before walking the current one, so
// that the next element's scattered rows arrive while the walk runs (a body
// that sets up eight elements at once touches the node blocks and attribute
// rows eight on instead). The touches are always inline: a call of a
// function that only prefetches may be dropped as one without effects.
struct ElementPrefetch {
    const double* nodes = nullptr;
    std::uint64_t node_stride = 0, node_last = 0;
    // Meshes that give node rows: an element's node indices are read and
    // its three rows touched.
    const double* node_rows = nullptr;
    const std::uint64_t* elem_nodes = nullptr;
    const double* attrs = nullptr;  // null: nothing to prefetch
    std::uint64_t attr_stride = 0, attr_last = 0;

    static ElementPrefetch of(const MeshPrep& p) noexcept {
        const NdArray& c = p.elem_coords;
        ElementPrefetch f{c.data, c.strides[0], 3 * c.strides[1] - 1, p.node_rows, p.elem_nodes};
        const std::uint8_t kind = p.shader_kind & 15u;
        const NdArray* a = kind == std::uint8_t(ShaderKind::nodal_fields) ? &p.shader.nodal.values
                           : kind < std::uint8_t(ShaderKind::func_mono)   ? &p.shader.textured.elem_uvs
                                                                          : nullptr;
        if (a && a->shape[1] != 0 && a->shape[2] != 0) {
            // At most eight field rows are read (gatherElementAttrs).
            const std::uint64_t rows = a->shape[1] < 8 ? a->shape[1] : 8;
            f.attrs = a->data;
            f.attr_stride = a->strides[0];
            f.attr_last = (rows - 1) * a->strides[1] + a->shape[2] - 1;
        }
        return f;
    }
    [[gnu::always_inline]] void touchNodes(std::uint64_t element) const noexcept {
        if (elem_nodes) {
            const std::uint64_t* c = elem_nodes + element * 3;
            __builtin_prefetch(node_rows + c[0] * 4);
            __builtin_prefetch(node_rows + c[1] * 4);
            __builtin_prefetch(node_rows + c[2] * 4);
            return;
        }
        const double* n = nodes + element * node_stride;
        __builtin_prefetch(n);
        __builtin_prefetch(n + node_last);
    }
    // Meshes that give node rows: the element's node indices asked for, a
    // step before touchNodes reads them, so that its reads do not wait.
    [[gnu::always_inline]] void touchIndices(std::uint64_t element) const noexcept {
        if (elem_nodes) {
            const std::uint64_t* c = elem_nodes + element * 3;
            __builtin_prefetch(c);
            __builtin_prefetch(c + 2);
        }
    }
    [[gnu::always_inline]] void touchAttrs(std::uint64_t element) const noexcept {
        if (attrs) {
            const double* a = attrs + element * attr_stride;
            __builtin_prefetch(a);
            __builtin_prefetch(a + attr_last);
        }
    }
};

// Starts loading an element's hull rows (x row, then y row) for the walks
// that read them first thing (the Newton walk's pre-test); null where the
// mesh keeps no hulls.
struct HullPrefetch {
    const double* hulls = nullptr;
    std::uint64_t stride = 0, row = 0;

    static HullPrefetch of(const MeshPrepExtra* extra) noexcept {
        if (extra == nullptr || !extra->present) return {};
        const NdArray& h = extra->element_hulls;
        return {h.data, h.strides[0], h.strides[1]};
    }
    [[gnu::always_inline]] void touch(std::uint64_t element) const noexcept {
        if (hulls) {
            const double* h = hulls + element * stride;
            __builtin_prefetch(h);
            __builtin_prefetch(h + row);
            __builtin_prefetch(h + 2 * row - 1);
        }
    }
};

// Function-shader inputs of one element: the coordinate rows u and v (not
// read in coord mode element_coords) and the z row of the nodal normals
// (read only when has_normals is set).
struct FuncShaderInputs {
    double u[kMaxNodesPerElement];
    double v[kMaxNodesPerElement];
    double nz[kMaxNodesPerElement];
    bool has_normals;
};

// The slots a nodal shading reads of a three-node element whose mesh's one
// field is its node rows' fourth value, value(k) for node k: slot 0 the
// field, slots 1 .. min(slots_read, 8) - 1 zeros. value is called only
// where a slot is read.
template <class Value>
[[gnu::always_inline]] inline void fourthValueSlots(Value value, std::uint64_t slots_read, ElementAttrs& out) noexcept {
    const std::uint64_t read = slots_read < 8 ? slots_read : 8;
    if (read == 0) return;
    for (int k = 0; k < 3; ++k) out.slot[0][k] = value(k);
    for (std::uint64_t f = 1; f < read; ++f)
        for (int k = 0; k < 3; ++k) out.slot[f][k] = 0.0;
}

// Fills the slots of an element's ElementAttrs that its shading reads, for a
// nodal-field or textured mesh with `nodes` nodes per element: nodal fields
// read slots 0 .. min(slots_read, 8) - 1, which receive fields 0 .. F - 1
// and zeros past the mesh's field count F; textures read u and v in slots 0
// and 1 (slots_read is not looked at). Only the first `nodes` values of a
// slot are written; no other slot is.
inline void gatherElementAttrs(const MeshPrep& p, int nodes, std::uint64_t element, std::uint64_t slots_read,
                               ElementAttrs& out) noexcept {
    if (p.shader_kind == std::uint8_t(ShaderKind::nodal_fields)) {
        if (p.field_in_node_rows) {  // one field, the node rows' fourth value
            if (slots_read == 0) return;
            const Tri3NodeRows n = tri3NodeRows(p, element);
            fourthValueSlots([&n](int k) { return n.r[k][3]; }, slots_read, out);
            return;
        }
        const NdArray& v = p.shader.nodal.values;
        // One field read into one slot (the common case): the node values
        // of the element's row as they lie.
        if (slots_read == 1 && v.shape[1] != 0) {
            const double* row = v.data + element * v.strides[0];
            for (int k = 0; k < nodes; ++k) out.slot[0][k] = row[k];
            return;
        }
        const std::uint64_t read = slots_read < 8 ? slots_read : 8;
        const std::uint64_t F = v.shape[1] < read ? v.shape[1] : read;
        const double* row = v.data + element * v.strides[0];
        for (std::uint64_t f = 0; f < F; ++f)
            for (int k = 0; k < nodes; ++k) out.slot[f][k] = row[f * v.strides[1] + std::uint64_t(k)];
        for (std::uint64_t f = F; f < read; ++f)
            for (int k = 0; k < nodes; ++k) out.slot[f][k] = 0.0;
        return;
    }
    const double* row = p.shader.textured.elem_uvs.data + element * 2 * std::uint64_t(nodes);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < nodes; ++k) out.slot[c][k] = row[c * nodes + k];
}

// The node normals of an element of any shader kind, rows x, y, z into
// out[0 .. 2] (the first `nodes` values of each); false, with nothing
// written, when the mesh has no normals.
bool gatherElementNormals(const MeshPrep& p, int nodes, std::uint64_t element,
                          double (*out)[kMaxNodesPerElement]) noexcept;

// The coordinate rows of a function-shader element by its coordinate mode,
// and the z row of its normals.
void gatherFuncShaderInputs(const MeshPrep& p, int nodes, std::uint64_t element, FuncShaderInputs& out) noexcept;

}  // namespace kavri
