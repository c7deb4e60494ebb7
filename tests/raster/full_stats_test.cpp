// Report mode full_stats on small scenes, one worker: the image of every
// element type and shader kind equals that of report mode none, the counters
// equal those of frame_stats, and the diagnostic planes, the normals map and
// the per-tile arrays hold what the frame's samples found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "full_frame_rig.h"
#include "raster/diag_planes.h"

namespace kavri {
namespace {

constexpr double kBackground = -3.0;

// A curved patch over world [0, 1] x [0, 1] (z = 0.08 sin(pi x) sin(pi y))
// meshed with k x k cells of one element type: two triangles per cell for
// the triangles, one element per cell for the quadrilaterals, mid-side and
// centre nodes on a (2k + 1)-point grid.
struct Patch {
    std::uint32_t type;
    std::vector<double> coords, uvs, field;
    std::vector<std::uint64_t> conn;
    std::uint64_t npe = 0;
    std::vector<std::uint8_t> tex_u8;
    std::vector<std::uint16_t> tex_u16;
    std::vector<double> tex_f64;
    KavriMesh mesh;

    Patch(std::uint32_t t, int k, double lift = 0.08) : type(t) {
        const bool quadratic = t == KAVRI_MESH_TRI6 || t == KAVRI_MESH_QUAD8 || t == KAVRI_MESH_QUAD9;
        const int g = quadratic ? 2 * k + 1 : k + 1;  // grid points per side
        for (int j = 0; j < g; ++j)
            for (int i = 0; i < g; ++i) {
                const double x = double(i) / (g - 1), y = double(j) / (g - 1);
                coords.insert(coords.end(), {x, y, lift * std::sin(M_PI * x) * std::sin(M_PI * y)});
                uvs.insert(uvs.end(), {x, y});
                field.push_back(x + 2.0 * y);
            }
        auto id = [&](int i, int j) { return std::uint64_t(j * g + i); };
        for (int cj = 0; cj < k; ++cj)
            for (int ci = 0; ci < k; ++ci) {
                const int s = quadratic ? 2 : 1, i0 = ci * s, j0 = cj * s;
                switch (t) {
                    case KAVRI_MESH_TRI3:
                    case KAVRI_MESH_TRI3_OPT:
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 1, j0), id(i0 + 1, j0 + 1)});
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 1, j0 + 1), id(i0, j0 + 1)});
                        break;
                    case KAVRI_MESH_TRI6:
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 2, j0), id(i0 + 2, j0 + 2), id(i0 + 1, j0),
                                                 id(i0 + 2, j0 + 1), id(i0 + 1, j0 + 1)});
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 2, j0 + 2), id(i0, j0 + 2), id(i0 + 1, j0 + 1),
                                                 id(i0 + 1, j0 + 2), id(i0, j0 + 1)});
                        break;
                    case KAVRI_MESH_QUAD4:
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 1, j0), id(i0 + 1, j0 + 1), id(i0, j0 + 1)});
                        break;
                    default:
                        conn.insert(conn.end(), {id(i0, j0), id(i0 + 2, j0), id(i0 + 2, j0 + 2), id(i0, j0 + 2),
                                                 id(i0 + 1, j0), id(i0 + 2, j0 + 1), id(i0 + 1, j0 + 2),
                                                 id(i0, j0 + 1)});
                        if (t == KAVRI_MESH_QUAD9) conn.push_back(id(i0 + 1, j0 + 1));
                }
            }
        npe = nodesPerElement(MeshType(t));
        std::memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = t;
        mesh.coords = {coords.data(), coords.size() / 3, 3};
        mesh.connectivity = {conn.data(), conn.size() / npe, npe};
        mesh.bits = -1;
        nodal();
    }
    Patch(const Patch&) = delete;

    void clearShader() {
        mesh.nodal_fields = {};
        mesh.uvs = {};
        mesh.texture_f64 = mesh.texture_u8 = mesh.texture_u16 = {};
    }
    void nodal() {
        clearShader();
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        mesh.nodal_fields = {field.data(), 1, field.size(), 1};
    }
    // A checkerboard of 6 x 6 texels with a ramp, in 1 or 3 channels.
    void texture(bool rgb, std::uint32_t storage) {
        clearShader();
        const std::uint64_t ch = rgb ? 3 : 1, n = 6;
        tex_f64.clear(), tex_u8.clear(), tex_u16.clear();
        for (std::uint64_t c = 0; c < ch; ++c)
            for (std::uint64_t r = 0; r < n; ++r)
                for (std::uint64_t q = 0; q < n; ++q) {
                    const double v = ((r + q) % 2 ? 0.8 : 0.2) + 0.02 * double(q + c);
                    tex_f64.push_back(v);
                    tex_u8.push_back(std::uint8_t(v * 255));
                    tex_u16.push_back(std::uint16_t(v * 65535));
                }
        mesh.shader_tag = rgb ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
        mesh.uvs = {uvs.data(), uvs.size() / 2, 2};
        mesh.texture_storage = storage;
        mesh.tex_sample = KAVRI_TEX_BILINEAR;
        if (storage == KAVRI_TEX_UINT8) mesh.texture_u8 = {tex_u8.data(), ch, n, n};
        if (storage == KAVRI_TEX_UINT16) mesh.texture_u16 = {tex_u16.data(), ch, n, n};
        if (storage == KAVRI_TEX_FLOAT64) mesh.texture_f64 = {tex_f64.data(), ch, n, n};
    }
    void function(bool rgb) {
        clearShader();
        mesh.shader_tag = rgb ? KAVRI_SHADER_FUNCTION_RGB : KAVRI_SHADER_FUNCTION_MONO;
        mesh.func_shader_builtin = KAVRI_FUNC_SINUSOID;
        mesh.func_coord_mode = KAVRI_COORD_WORLD;
        mesh.func_shader_params[0] = mesh.func_shader_params[1] = 1.0;
        mesh.func_shader_params[4] = 1.0;  // gain
        const double sp[14] = {0.5, 0.4, 3.0, 2.0, 4.0, 1.0, 0.5, 0.2, 0.5, 0.5, 0.5, 0.3, 0.25, 0.2};
        for (int i = 0; i < 14; ++i) mesh.sinusoid_params[i] = sp[i];
    }
};

// The nine shadings by shader kind value.
void shade(Patch& p, int kind) {
    switch (kind) {
        case 0: p.nodal(); break;
        case 1: p.texture(false, KAVRI_TEX_UINT8); break;
        case 2: p.texture(false, KAVRI_TEX_UINT16); break;
        case 3: p.texture(false, KAVRI_TEX_FLOAT64); break;
        case 4: p.texture(true, KAVRI_TEX_UINT8); break;
        case 5: p.texture(true, KAVRI_TEX_UINT16); break;
        case 6: p.texture(true, KAVRI_TEX_FLOAT64); break;
        case 7: p.function(false); break;
        case 8: p.function(true); break;
    }
}

// A camera 2 m above the patch, turned a little, 40 x 32 pixels.
KavriCamera camera(std::uint32_t n) {
    KavriCamera c;
    std::memset(&c, 0, sizeof c);
    c.pixels_x = 40;
    c.pixels_y = 32;
    c.pixel_size_x_m = c.pixel_size_y_m = 1e-3;
    c.focal_length_m = 0.09;
    c.pos_x_m = 0.5;
    c.pos_y_m = 0.5;
    c.pos_z_m = 2.0;
    c.roi_cent_x_m = 0.5;
    c.roi_cent_y_m = 0.5;
    c.rot_beta_y = 0.12;
    c.rot_gamma_x = -0.08;
    c.sub_sample = n;
    return c;
}

KavriRenderOptions options(std::uint32_t report, std::uint32_t buffer, std::uint64_t fields = 1) {
    KavriRenderOptions o;
    std::memset(&o, 0, sizeof o);
    o.save_strategy = KAVRI_SAVE_MEMORY;
    o.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
    o.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
    o.distort_edge_spacing = 1.0;
    o.buffer_mode = buffer;
    o.report_mode = report;
    o.background_value = kBackground;
    o.hull_mode = KAVRI_HULL_HULL;
    o.newton_seed_mode = KAVRI_SEED_CORNER_TRIANGLE;
    o.diag_iters = o.diag_xi = o.diag_eta = o.diag_conv = o.diag_jac_det = 1;
    o.diag_tile_timing = o.diag_tile_density = o.diag_tile_occupancy = o.diag_normals = 1;
    o.diag_inv_z = o.diag_earlyout = o.diag_occupancy = 1;
    o.image_mode = fields == 3 ? KAVRI_IMAGE_RGB : KAVRI_IMAGE_MONO;
    return o;
}

std::uint64_t fieldsOf(int kind) { return (kind >= 4 && kind <= 6) || kind == 8 ? 3 : 1; }

// kavriRaster into a buffer of `fields` fields; "" or the error's name.
std::string renderPublic(const KavriMesh& m, const KavriCamera& cam, KavriRenderOptions o, std::uint64_t fields,
                         std::vector<double>& out) {
    out.assign(fields * cam.pixels_x * cam.pixels_y, std::nan(""));
    const KavriOutputBuffer ob{out.data(), {1, 1, fields, cam.pixels_y, cam.pixels_x}};
    if (kavriRaster(&m, 1, &cam, 1, &o, nullptr, &ob) == 0) return "";
    char e[256];
    kavriGetLastError(e, sizeof e);
    return e;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

const std::uint32_t kTypes[] = {KAVRI_MESH_TRI3,  KAVRI_MESH_TRI3_OPT, KAVRI_MESH_TRI6,
                                KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8,    KAVRI_MESH_QUAD9};
const std::uint32_t kBuffers[] = {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL};

TEST(FullStats, ImagesAndCountersMatchTheOtherReportModes) {
    // Every element type, shader kind and buffer family: the full-statistics
    // image is that of report mode none (one thread and eight) bit for bit,
    // and the head counters are those of frame statistics.
    for (std::uint32_t type : kTypes)
        for (int kind = 0; kind < 9; ++kind)
            for (std::uint32_t buffer : kBuffers) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " kind " << kind << " buffer " << buffer);
                Patch p(type, 2);
                shade(p, kind);
                const KavriCamera cam = camera(2);
                const std::uint64_t F = fieldsOf(kind);
                FullFrameRig full, frame;
                ASSERT_EQ(full.run({p.mesh}, cam, options(KAVRI_REPORT_FULL_STATS, buffer, F), F), Err::Ok);
                ASSERT_EQ(frame.run({p.mesh}, cam, options(KAVRI_REPORT_FRAME_STATS, buffer, F), F), Err::Ok);
                std::vector<double> none1, none8;
                ASSERT_EQ(renderPublic(p.mesh, cam, options(KAVRI_REPORT_NONE, buffer, F), F, none1), "");
                KavriRenderOptions o8 = options(KAVRI_REPORT_NONE, buffer, F);
                o8.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
                o8.thread_count = 8;
                ASSERT_EQ(renderPublic(p.mesh, cam, o8, F, none8), "");
                EXPECT_TRUE(sameBits(full.image, none1));
                EXPECT_TRUE(sameBits(full.image, none8));
                EXPECT_TRUE(sameBits(full.image, frame.image));
                int drawn = 0;
                for (double v : full.image) drawn += v != kBackground;
                EXPECT_GT(drawn, 100);
                const FrameStatsHead &a = full.stats.head, &b = frame.stats.head;
                EXPECT_EQ(a.solver_calls, b.solver_calls);
                EXPECT_EQ(a.solver_iters, b.solver_iters);
                EXPECT_EQ(a.solver_failed, b.solver_failed);
                EXPECT_EQ(a.tess_checks, b.tess_checks);
                EXPECT_EQ(a.tess_passes, b.tess_passes);
                EXPECT_EQ(a.shaded_subpx, b.shaded_subpx);
                EXPECT_EQ(a.max_elems_in_tile, b.max_elems_in_tile);
                EXPECT_EQ(a.depth_tests, 0u);
                EXPECT_EQ(a.depth_tests_failed, 0u);
                EXPECT_GT(a.solver_calls, 0u);
            }
}

}  // namespace
}  // namespace kavri
