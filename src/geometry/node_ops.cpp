#include "geometry/node_ops.h"

#include <cstring>

#include "geometry/blocks.h"

namespace kavri {

namespace {

Err allocMatrix(Allocator& a, std::uint64_t n, NodeMatrix* out) noexcept {
    std::uint64_t count;
    if (mulOverflow(n, 3, &count)) return Err::OutOfMemory;
    KAVRI_TRY(allocArray(a, count, &out->data));
    out->rows = n;
    return Err::Ok;
}

}  // namespace

Err allocNodeArrays(Allocator& a, const MeshView& mesh, NodeArrays* out) noexcept {
    *out = NodeArrays{};
    const std::uint64_t n = mesh.nodeCount();
    KAVRI_TRY(allocMatrix(a, n, &out->positions));
    if (isFuncKind(mesh.shader_kind) && mesh.func_coord_mode == FuncCoordMode::world_deformed) {
        KAVRI_TRY(allocMatrix(a, n, &out->world_deformed));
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

void deformCoords(const MeshView& mesh, std::uint64_t frame, NodeMatrix& pos, std::uint64_t first,
                  std::uint64_t end) noexcept {
    const double* ref = mesh.coords.data;
    double* p = pos.data;
    std::memcpy(p + first * 3, ref + first * 3, (end - first) * 3 * sizeof(double));
    if (!mesh.has_displacement) return;
    const NdArrayT<const double>& d = mesh.displacement;
    const std::uint64_t f = frame < d.shape[0] - 1 ? frame : d.shape[0] - 1;
    const double* base = d.data + f * d.strides[0];
    const std::uint64_t s1 = d.strides[1], s2 = d.strides[2];
    for (std::uint64_t i = first; i < end; ++i)
        for (std::uint64_t k = 0; k < 3; ++k) p[i * 3 + k] += base[i * s1 + k * s2];
}

namespace {

struct CameraPoint {
    double xc, yc, zc;
};

inline CameraPoint toCamera(const NodeCamera& c, const double* p) noexcept {
    const double x = p[0], y = p[1], z = p[2];
    return CameraPoint{((c.r[0][0] * x + c.r[0][1] * y) + c.r[0][2] * z) + c.r[0][3],
                       ((c.r[1][0] * x + c.r[1][1] * y) + c.r[1][2] * z) + c.r[1][3],
                       ((c.r[2][0] * x + c.r[2][1] * y) + c.r[2][2] * z) + c.r[2][3]};
}

}  // namespace

void transformNodesToCamera(const NodeCamera& c, NodeMatrix& pos, std::uint64_t first, std::uint64_t end) noexcept {
    for (std::uint64_t i = first; i < end; ++i) {
        double* p = pos.data + i * 3;
        const CameraPoint q = toCamera(c, p);
        p[0] = c.fx * q.xc;
        p[1] = -c.fy * q.yc;
        p[2] = -q.zc;
    }
}

void projectNodesToPixels(const NodeCamera& c, NodeMatrix& pos, std::uint64_t first, std::uint64_t end) noexcept {
    for (std::uint64_t i = first; i < end; ++i) {
        double* p = pos.data + i * 3;
        const CameraPoint q = toCamera(c, p);
        const double a = c.dist * q.xc / q.zc;
        const double b = c.dist * q.yc / q.zc;
        p[0] = (1.0 - 2.0 * a / c.size_x) * 0.5 * c.width;
        p[1] = (1.0 + 2.0 * b / c.size_y) * 0.5 * c.height;
        p[2] = -q.zc;
    }
}

Err runNodeOps(WorkerPool pool, const RenderCamera& cam, const MeshView& mesh, std::uint64_t frame,
               NodeArrays& nodes) noexcept {
    const std::uint64_t n = mesh.nodeCount();
    if (n == 0) return Err::Ok;
    NodeMatrix& pos = nodes.positions;
    const NodeCamera c = NodeCamera::of(cam);
    const bool pixels = mesh.mesh_type == MeshType::tri3 || mesh.mesh_type == MeshType::tri3_opt;
    // One pass per node range: every row is deformed, copied where the mesh
    // keeps its deformed world positions, then moved to camera or pixel
    // values; rows do not depend on each other, so this equals three passes.
    return forEachRange(pool, n, [&](std::uint64_t a, std::uint64_t b) {
        deformCoords(mesh, frame, pos, a, b);
        if (nodes.has_world_deformed)
            std::memcpy(nodes.world_deformed.data + a * 3, pos.data + a * 3, (b - a) * 3 * sizeof(double));
        if (pixels) projectNodesToPixels(c, pos, a, b);
        else transformNodesToCamera(c, pos, a, b);
    });
}

}  // namespace kavri
