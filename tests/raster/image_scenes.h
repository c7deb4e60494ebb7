// Small whole-image scenes for tests through kavriRaster: squares of two
// triangles at a node field, cameras looking straight down at them or
// turned, options with the buffer mode and background, and a render into
// one frame of the caller's buffer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kavri.h"

namespace kavri_scenes {

// A square [x0, x0 + side] x [y0, y0 + side] of two triangles in plane z at
// one nodal field.
struct Square {
    std::vector<double> coords;
    std::vector<std::uint64_t> conn{0, 1, 2, 0, 2, 3};
    std::vector<double> field;
    KavriMesh mesh;
    Square(double x0, double y0, double side, double z, std::vector<double> node_values,
           std::uint32_t type = KAVRI_MESH_TRI3)
        : coords{x0, y0, z, x0 + side, y0, z, x0 + side, y0 + side, z, x0, y0 + side, z},
          field(std::move(node_values)) {
        std::memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = type;
        mesh.coords = {coords.data(), 4, 3};
        mesh.connectivity = {conn.data(), 2, 3};
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        mesh.nodal_fields = {field.data(), 1, 4, 1};
        mesh.bits = -1;
    }
    Square(const Square&) = delete;
};

// A camera at (0.5, 0.5, 2) looking down at the plane z = 0 with
// px_per_m_at_2m pixels per metre there: with focal length f and pixel size
// p a world point (X, Y, 0) lands on pixel
// (W/2 + (X - 0.5) f / (p 2), H/2 - (Y - 0.5) f / (p 2)).
inline KavriCamera headOn(std::uint32_t W, std::uint32_t H, std::uint32_t n, double px_per_m_at_2m) {
    KavriCamera c;
    std::memset(&c, 0, sizeof c);
    c.pixels_x = W;
    c.pixels_y = H;
    c.pixel_size_x_m = c.pixel_size_y_m = 1e-3;
    c.focal_length_m = px_per_m_at_2m * 2e-3;
    c.pos_x_m = 0.5;
    c.pos_y_m = 0.5;
    c.pos_z_m = 2.0;
    c.roi_cent_x_m = 0.5;
    c.roi_cent_y_m = 0.5;
    c.sub_sample = n;
    return c;
}

// The same camera turned about its y and x axes, so node depths differ.
inline KavriCamera tilted(std::uint32_t n) {
    KavriCamera cam = headOn(40, 32, n, 40);
    cam.rot_beta_y = 0.2;
    cam.rot_gamma_x = -0.15;
    return cam;
}

inline KavriRenderOptions options(std::uint32_t buffer_mode, double background) {
    KavriRenderOptions o;
    std::memset(&o, 0, sizeof o);
    o.save_strategy = KAVRI_SAVE_MEMORY;
    o.validate_input_mode = 2;
    o.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
    o.distort_edge_spacing = 1.0;
    o.buffer_mode = buffer_mode;
    o.background_value = background;
    return o;
}

inline std::string lastError() {
    char e[256];
    kavriGetLastError(e, sizeof e);
    return e;
}

// Renders the meshes through one camera into one frame; "" or the error.
inline std::string render(const std::vector<const KavriMesh*>& meshes, const KavriCamera& cam,
                          const KavriRenderOptions& o, std::vector<double>* out, std::uint64_t fields = 1) {
    std::vector<KavriMesh> m;
    for (const KavriMesh* p : meshes) m.push_back(*p);
    out->assign(fields * cam.pixels_x * cam.pixels_y, std::nan(""));
    KavriOutputBuffer ob{out->data(), {1, 1, fields, cam.pixels_y, cam.pixels_x}};
    if (kavriRaster(m.data(), m.size(), &cam, 1, &o, nullptr, &ob) != 0) return lastError();
    return "";
}

}  // namespace kavri_scenes
