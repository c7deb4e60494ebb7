#include "geometry/node_ops.h"

#include "core/batch.h"
#include "geometry/blocks.h"
#include "geometry/field_scale.h"
#include "geometry/node_records.h"

namespace kavri {

namespace {

Err allocMatrix(Allocator& a, std::uint64_t n, std::uint64_t stride, NodeMatrix* out) noexcept {
    std::uint64_t count;
    if (mulOverflow(n, stride, &count) || count >= (std::uint64_t{1} << 59)) return Err::OutOfMemory;
    out->rows = n;
    out->stride = stride;
    if (count == 0) return Err::Ok;
    out->data = static_cast<double*>(a.allocate(static_cast<std::size_t>(count * sizeof(double)), 32));
    return out->data ? Err::Ok : Err::OutOfMemory;
}

}  // namespace

Err allocNodeArrays(Allocator& a, const MeshView& mesh, NodeArrays* out) noexcept {
    *out = NodeArrays{};
    const std::uint64_t n = mesh.nodeCount();
    const bool tri3 = mesh.mesh_type == MeshType::tri3 || mesh.mesh_type == MeshType::tri3_opt;
    KAVRI_TRY(allocMatrix(a, n, tri3 ? 4 : 3, &out->positions));
    out->field_in_positions = tri3 && mesh.shader_kind == ShaderKind::nodal_fields && mesh.nodal_fields.ndim == 3 &&
                              mesh.nodal_fields.shape[0] > 0 && mesh.nodal_fields.shape[2] == 1;
    if (isFuncKind(mesh.shader_kind) && mesh.func_coord_mode == FuncCoordMode::world_deformed) {
        KAVRI_TRY(allocMatrix(a, n, 3, &out->world_deformed));
        out->has_world_deformed = true;
    }
    return Err::Ok;
}

NodeCamera NodeCamera::of(const RenderCamera& cam) noexcept {
    NodeCamera c;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) c.r[r][k] = cam.world_to_camera[r * 4 + k];
    c.width = static_cast<double>(cam.pixels_x);
    c.height = static_cast<double>(cam.pixels_y);
    c.dist = cam.roi_plane_dist_m;
    c.size_x = cam.roi_plane_size_x_m;
    c.size_y = cam.roi_plane_size_y_m;
    c.fx = c.dist * c.width / c.size_x;
    c.fy = c.dist * c.height / c.size_y;
    return c;
}

namespace {

// The reference coordinates of a mesh plus the displacement of one frame
// (clamped to the last displacement frame), node by node.
struct Deformer {
    const double* ref = nullptr;
    const double* disp = nullptr;  // null: no displacement
    std::uint64_t s1 = 0, s2 = 0;
    bool disp_rows = false;  // rows of three values, one after the other

    Deformer(const MeshView& mesh, std::uint64_t frame) noexcept : ref(mesh.coords.data) {
        if (!mesh.has_displacement) return;
        const NdArrayT<const double>& d = mesh.displacement;
        const std::uint64_t f = frame < d.shape[0] - 1 ? frame : d.shape[0] - 1;
        disp = d.data + f * d.strides[0];
        s1 = d.strides[1];
        s2 = d.strides[2];
        disp_rows = s1 == 3 && s2 == 1;
    }
    void node(std::uint64_t i, double* p) const noexcept {
        for (std::uint64_t k = 0; k < 3; ++k) p[k] = ref[i * 3 + k];
        if (disp)
            for (std::uint64_t k = 0; k < 3; ++k) p[k] += disp[i * s1 + k * s2];
    }
};

struct CameraPoint {
    double xc, yc, zc;
};

inline CameraPoint toCamera(const NodeCamera& c, const double* p) noexcept {
    const double x = p[0], y = p[1], z = p[2];
    return CameraPoint{((c.r[0][0] * x + c.r[0][1] * y) + c.r[0][2] * z) + c.r[0][3],
                       ((c.r[1][0] * x + c.r[1][1] * y) + c.r[1][2] * z) + c.r[1][3],
                       ((c.r[2][0] * x + c.r[2][1] * y) + c.r[2][2] * z) + c.r[2][3]};
}

// One node's camera-scaled values (fx xc, -fy yc, -zc) from its world
// position w; out may be w.
inline void cameraScaled(const NodeCamera& c, const double* w, double* out) noexcept {
    const CameraPoint q = toCamera(c, w);
    out[0] = c.fx * q.xc;
    out[1] = -c.fy * q.yc;
    out[2] = -q.zc;
}

// One node's pixel position and depth (pixel x, pixel y, -zc); out may be w.
inline void pixelPoint(const NodeCamera& c, const double* w, double* out) noexcept {
    const CameraPoint q = toCamera(c, w);
    const double a = c.dist * q.xc / q.zc;
    const double b = c.dist * q.yc / q.zc;
    out[0] = (1.0 - 2.0 * a / c.size_x) * 0.5 * c.width;
    out[1] = (1.0 + 2.0 * b / c.size_y) * 0.5 * c.height;
    out[2] = -q.zc;
}

// The field values of one frame of a mesh with one nodal field (clamped to
// the last frame), node by node; none for other meshes (0 each).
struct NodeFieldValues {
    const double* base = nullptr;
    std::uint64_t s1 = 0;

    NodeFieldValues(const MeshView& mesh, std::uint64_t frame, bool present) noexcept {
        if (!present) return;
        const NdArrayT<const double>& nf = mesh.nodal_fields;
        const std::uint64_t f = frame < nf.shape[0] - 1 ? frame : nf.shape[0] - 1;
        base = nf.data + f * nf.strides[0];
        s1 = nf.strides[1];
    }
    double at(std::uint64_t i) const noexcept { return base ? base[i * s1] : 0.0; }
    V4d four(std::uint64_t i) const noexcept {
        if (!base) return V4d{0, 0, 0, 0};
        const double* q = base + i * s1;
        if (s1 == 1) return *reinterpret_cast<const V4dU*>(q);
        return V4d{q[0], q[s1], q[2 * s1], q[3 * s1]};
    }
};

// Four nodes from i at once, without world copies: lane by lane the
// arithmetic of Deformer::node and pixelPoint (the same operations in the
// same order), the nodes' x, y and z each in one vector; rows of four take
// the nodes' field values as their fourth.
inline void pixelPoints4(const NodeCamera& c, const Deformer& d, const NodeFieldValues& fv, std::uint64_t i,
                         NodeMatrix& pos) noexcept {
    V4d x, y, z;
    columnsOf4x3(d.ref + i * 3, x, y, z);
    if (d.disp) {
        const double* q = d.disp + i * d.s1;
        if (d.disp_rows) {
            V4d dx, dy, dz;
            columnsOf4x3(q, dx, dy, dz);
            x += dx;
            y += dy;
            z += dz;
        } else {
            const std::uint64_t s1 = d.s1, s2 = d.s2;
            x += V4d{q[0], q[s1], q[2 * s1], q[3 * s1]};
            y += V4d{q[s2], q[s1 + s2], q[2 * s1 + s2], q[3 * s1 + s2]};
            z += V4d{q[2 * s2], q[s1 + 2 * s2], q[2 * s1 + 2 * s2], q[3 * s1 + 2 * s2]};
        }
    }
    const V4d xc = ((c.r[0][0] * x + c.r[0][1] * y) + c.r[0][2] * z) + c.r[0][3];
    const V4d yc = ((c.r[1][0] * x + c.r[1][1] * y) + c.r[1][2] * z) + c.r[1][3];
    const V4d zc = ((c.r[2][0] * x + c.r[2][1] * y) + c.r[2][2] * z) + c.r[2][3];
    const V4d a = c.dist * xc / zc;
    const V4d b = c.dist * yc / zc;
    const V4d px = (1.0 - 2.0 * a / c.size_x) * 0.5 * c.width;
    const V4d py = (1.0 + 2.0 * b / c.size_y) * 0.5 * c.height;
    const V4d pz = -zc;
    if (pos.stride == 4) {
        V4d rows[4];
        transpose4(px, py, pz, fv.four(i), rows);
        V4d* o = reinterpret_cast<V4d*>(pos.data + i * 4);
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) o[l] = rows[l];
        return;
    }
    double* o = pos.data + i * 3;
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) o[3 * l] = px[l], o[3 * l + 1] = py[l], o[3 * l + 2] = pz[l];
}

}  // namespace

void deformCoords(const MeshView& mesh, std::uint64_t frame, NodeMatrix& pos, std::uint64_t first,
                  std::uint64_t end) noexcept {
    const Deformer d(mesh, frame);
    for (std::uint64_t i = first; i < end; ++i) d.node(i, pos.data + i * pos.stride);
}

void transformNodesToCamera(const NodeCamera& c, NodeMatrix& pos, std::uint64_t first, std::uint64_t end) noexcept {
    for (std::uint64_t i = first; i < end; ++i) cameraScaled(c, pos.data + i * pos.stride, pos.data + i * pos.stride);
}

void projectNodesToPixels(const NodeCamera& c, NodeMatrix& pos, std::uint64_t first, std::uint64_t end) noexcept {
    for (std::uint64_t i = first; i < end; ++i) pixelPoint(c, pos.data + i * pos.stride, pos.data + i * pos.stride);
}

Err runNodeOps(WorkerPool pool, const RenderCamera& cam, const MeshView& mesh, std::uint64_t frame,
               NodeArrays& nodes, FieldScale* field_scale) noexcept {
    const std::uint64_t n = mesh.nodeCount();
    if (field_scale) *field_scale = fieldScaleOfRange(RunningRange{});
    if (n == 0) return Err::Ok;
    NodeMatrix& pos = nodes.positions;
    const NodeCamera c = NodeCamera::of(cam);
    const bool pixels = mesh.mesh_type == MeshType::tri3 || mesh.mesh_type == MeshType::tri3_opt;
    // One pass over the nodes: each node's deformed position is made in
    // registers, copied where the mesh keeps its deformed world positions,
    // and moved to camera or pixel values as it is stored (the same
    // operations as the three steps one after the other).
    const Deformer d(mesh, frame);
    const NodeFieldValues fv(mesh, frame, nodes.field_in_positions);
    double* const out = pos.data;
    const std::uint64_t stride = pos.stride;
    double* const world = nodes.has_world_deformed ? nodes.world_deformed.data : nullptr;
    // Each block's field range, folded in block order after the pass.
    const Blocks blocks = blocksOf(n);
    RunningRange ranges[kMaxBlocks];
    KAVRI_TRY(forEachBlock(pool, blocks, [&](std::uint64_t p, std::uint64_t a, std::uint64_t b) {
        std::uint64_t i = a;
        if (pixels && !world)
            for (; i + 4 <= b; i += 4) pixelPoints4(c, d, fv, i, pos);
        for (; i < b; ++i) {
            double w[3];
            d.node(i, w);
            if (world) world[i * 3] = w[0], world[i * 3 + 1] = w[1], world[i * 3 + 2] = w[2];
            double* const o = out + i * stride;
            if (pixels) pixelPoint(c, w, o);
            else cameraScaled(c, w, o);
            if (stride == 4) o[3] = fv.at(i);
        }
        if (field_scale) ranges[p] = frameFieldRange(mesh, frame, a, b);
    }));
    if (field_scale) {
        RunningRange run;
        for (std::uint64_t p = 0; p < blocks.n; ++p) foldFieldRange(run, ranges[p]);
        *field_scale = fieldScaleOfRange(run);
    }
    return Err::Ok;
}

}  // namespace kavri
