// One flat parallelogram as a mesh of any element type, shaded by any
// shader kind, for tests through kavriRaster: node (s, t) lies at
// P0 + s u + t v in the plane z = 0, with texture coordinates (s, t); the
// camera looks straight down at it from z = 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kavri.h"

namespace kavri_test {

// The shader kinds a mesh can be given here.
enum class Kind { nodal, tex_mono_u8, tex_mono_u16, tex_mono_f64, tex_rgb_u8, tex_rgb_u16, tex_rgb_f64, func_mono, func_rgb };
// Repeats the enumerators of Kind by hand; a kind added to the enum but not here is skipped by
// loops over this array.
inline constexpr Kind kAllKinds[] = {Kind::nodal,      Kind::tex_mono_u8, Kind::tex_mono_u16,
                                     Kind::tex_mono_f64, Kind::tex_rgb_u8, Kind::tex_rgb_u16,
                                     Kind::tex_rgb_f64, Kind::func_mono,   Kind::func_rgb};
// ShapeMesh sends whatever is not one of the triangle types to its quadrilateral branch, where an
// unlisted type would get four nodes.
inline constexpr std::uint32_t kAllTypes[] = {KAVRI_MESH_TRI3,  KAVRI_MESH_TRI3_OPT, KAVRI_MESH_TRI6,
                                              KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8,    KAVRI_MESH_QUAD9};

// Also the channel count of the texture arrays: ShapeMesh passes it as their first dimension.
inline std::uint64_t fieldsOf(Kind k) {
    return k == Kind::tex_rgb_u8 || k == Kind::tex_rgb_u16 || k == Kind::tex_rgb_f64 || k == Kind::func_rgb ? 3 : 1;
}

// Owns the arrays that mesh points into, so the object must outlive each use of mesh, and the
// vectors must not grow once the constructor has taken their data pointers.
struct ShapeMesh {
    std::vector<double> coords, field, uvs, tex_f64;
    std::vector<std::uint64_t> conn;
    std::vector<std::uint8_t> tex_u8;
    std::vector<std::uint16_t> tex_u16;
    KavriMesh mesh;

    ShapeMesh(std::uint32_t type, Kind kind) {
        const double p0[2] = {-0.0121, -0.0093}, u[2] = {0.0219, 0.0031}, v[2] = {0.0044, 0.0196};
        std::vector<std::pair<double, double>> st;
        std::uint64_t npe;
        // Corners come first, then the midpoints of edges 0-1, 1-2 and 2-0. One element covers
        // only s + t <= 1, so this type fills half the area of the others.
        if (type == KAVRI_MESH_TRI6) {  // the half (P0, P0 + u, P0 + v)
            st = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
            npe = 6;
            conn = {0, 1, 2, 3, 4, 5};
        } else if (type == KAVRI_MESH_TRI3 || type == KAVRI_MESH_TRI3_OPT) {
            st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            npe = 3;
            // Both triangles run the same way round and share the diagonal 0-2.
            conn = {0, 1, 2, 0, 2, 3};
        } else {
            // Corners, then edge midpoints, then the centre: cutting the list to its first 4, 8 or
            // 9 entries leaves a complete node set, so this order must stay.
            st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 0.5}};
            npe = type == KAVRI_MESH_QUAD9 ? 9 : type == KAVRI_MESH_QUAD8 ? 8 : 4;
            st.resize(npe);
            for (std::uint64_t i = 0; i < npe; ++i) conn.push_back(i);
        }
        for (const auto& [s, t] : st) {
            const double x = p0[0] + s * u[0] + t * v[0], y = p0[1] + s * u[1] + t * v[1];
            coords.insert(coords.end(), {x, y, 0.0});
            // Linear in x and y, so linear and quadratic elements interpolate the same field up to
            // rounding. At P0 it is 0.3 - 0.242 + 0.1395 = 0.1975.
            field.push_back(0.3 + 20 * x - 15 * y);
            uvs.insert(uvs.end(), {s, t});
        }
        const std::uint64_t nodes = st.size();
        std::memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = type;
        mesh.coords = {coords.data(), nodes, 3};
        // Two elements for the three-node triangles (6 / 3), one for the other types.
        mesh.connectivity = {conn.data(), conn.size() / npe, npe};
        mesh.bits = -1;
        const std::uint64_t ch = fieldsOf(kind), side = 8;
        for (std::uint64_t i = 0; i < ch * side * side; ++i) {
            // Repeatable patterns without a random source: the doubles stay in 0 to 1 and start 0,
            // 0.37, 0.74, 0.10. All three storages are filled whatever the kind; the switch below
            // decides which one mesh sees.
            tex_f64.push_back(double((i * 37) % 101) / 100.0);
            tex_u8.push_back(std::uint8_t((i * 53) % 256));
            tex_u16.push_back(std::uint16_t((i * 4099) % 65536));
        }
        switch (kind) {
            case Kind::nodal:
                mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
                mesh.nodal_fields = {field.data(), 1, nodes, 1};
                break;
            case Kind::tex_mono_u8:
            case Kind::tex_mono_u16:
            case Kind::tex_mono_f64:
            case Kind::tex_rgb_u8:
            case Kind::tex_rgb_u16:
            // The braces keep rgb in its own scope; without them the later case labels would jump
            // past its initialisation, which does not compile.
            case Kind::tex_rgb_f64: {
                const bool rgb = ch == 3;
                mesh.shader_tag = rgb ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
                mesh.uvs = {uvs.data(), nodes, 2};
                mesh.tex_sample = KAVRI_TEX_BILINEAR;
                if (kind == Kind::tex_mono_u8 || kind == Kind::tex_rgb_u8) {
                    mesh.texture_storage = KAVRI_TEX_UINT8;
                    mesh.texture_u8 = {tex_u8.data(), ch, side, side};
                } else if (kind == Kind::tex_mono_u16 || kind == Kind::tex_rgb_u16) {
                    mesh.texture_storage = KAVRI_TEX_UINT16;
                    mesh.texture_u16 = {tex_u16.data(), ch, side, side};
                } else {
                    mesh.texture_storage = KAVRI_TEX_FLOAT64;
                    mesh.texture_f64 = {tex_f64.data(), ch, side, side};
                }
                break;
            }
            case Kind::func_mono:
            case Kind::func_rgb:
                mesh.shader_tag = kind == Kind::func_rgb ? KAVRI_SHADER_FUNCTION_RGB : KAVRI_SHADER_FUNCTION_MONO;
                mesh.func_shader_builtin = KAVRI_FUNC_LINEAR;
                mesh.func_coord_mode = KAVRI_COORD_UV;
                // The coordinate mode above is UV, so this kind needs the texture coordinates
                // although it has no texture.
                mesh.uvs = {uvs.data(), nodes, 2};
                mesh.func_shader_params[0] = mesh.func_shader_params[1] = 1.0;
                mesh.func_shader_params[4] = 1.0;
                for (int i = 0; i < 12; ++i) mesh.linear_params[i] = 0.1 * (i + 1);
                break;
        }
    }
    // A copy's mesh would still point into the source's vectors. Declaring this also suppresses
    // the implicit move.
    ShapeMesh(const ShapeMesh&) = delete;
};

// 48 x 40 pixels, 1000 pixels per metre on z = 0.
inline KavriCamera shapeCamera(std::uint32_t n) {
    KavriCamera cam;
    std::memset(&cam, 0, sizeof cam);
    cam.pixels_x = 48;
    cam.pixels_y = 40;
    // One pixel covers 1e-5 * 1.0 / 0.01 = 0.001 m at the plane. The view is thus 0.048 by 0.040
    // m, and the shape, about 26 by 23 pixels, leaves background on all sides.
    cam.pixel_size_x_m = cam.pixel_size_y_m = 1e-5;
    cam.pos_z_m = 1.0;
    cam.focal_length_m = 0.01;
    cam.sub_sample = n;
    return cam;
}

// Render options with tiles and stripes of 16 sub-pixels and tile-local
// tiles of 8, so that the shape spans several of each; background -7.
inline KavriRenderOptions smallTileOptions(std::uint32_t buffer, std::uint32_t report) {
    KavriRenderOptions o;
    std::memset(&o, 0, sizeof o);
    o.save_strategy = KAVRI_SAVE_MEMORY;
    o.report_mode = report;
    o.buffer_mode = buffer;
    o.hull_mode = KAVRI_HULL_HULL;
    o.tile_size_override = 8;
    o.global_subpx_tile_size_min = 16;
    // Equal minimum and maximum leave no range for the stripe size.
    o.global_subpx_stripe_size_min = 16;
    o.global_subpx_stripe_size_max = 16;
    // Far from the nodal field, which runs from about -0.01 to 0.59 over the corners, so an
    // uncovered pixel cannot pass for a shaded one.
    o.background_value = -7;
    o.distort_edge_spacing = 1.0;
    return o;
}

}  // namespace kavri_test
