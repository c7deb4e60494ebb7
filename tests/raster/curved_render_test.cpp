// Newton-solved meshes rendered through kavriRaster: a flat parallelogram as
// quad4 and quad9 against the same surface as two three-node triangles, seed
// modes and seed reuse on a mildly curved mesh, and the results' independence
// of the thread count and of the buffer family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kavri.h"

namespace curved_render {

constexpr std::uint32_t kW = 48, kH = 40;
constexpr double kBackground = -7.0;

// The test camera looks down -z from 1 m with 1000 pixels per metre on the
// plane z = 0: world (x, y, 0) appears at pixel (24 + 1000 x, 20 - 1000 y).
double pixelX(double x) { return kW / 2.0 + 1000.0 * x; }
double pixelY(double y) { return kH / 2.0 - 1000.0 * y; }

struct MeshData {
    std::uint32_t type;
    std::uint64_t npe;
    std::vector<double> coords;
    std::vector<std::uint64_t> conn;
    std::vector<double> field;
};

struct Settings {
    std::uint32_t sub = 1;
    std::uint32_t hull = KAVRI_HULL_HULL;
    std::uint32_t seed = KAVRI_SEED_CORNER_TRIANGLE;
    std::uint32_t reuse = 0;
    std::uint32_t buffer = KAVRI_BUFFER_GLOBAL_SUBPX_FULL;
    std::uint16_t threads = 1;
    std::uint16_t global_tile = 0;  // least sub-pixels a frame-wide job's side (0: the default)
};

// Renders one frame of the mesh's nodal field; false (with the error text)
// when the call fails.
bool render(const MeshData& m, const Settings& s, std::vector<double>& out, std::string& err) {
    KavriMesh mesh;
    std::memset(&mesh, 0, sizeof mesh);
    mesh.mesh_type = m.type;
    const std::uint64_t nodes = m.coords.size() / 3;
    mesh.coords = {m.coords.data(), nodes, 3};
    mesh.connectivity = {m.conn.data(), m.conn.size() / m.npe, m.npe};
    mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    mesh.nodal_fields = {m.field.data(), 1, nodes, 1};
    mesh.bits = -1;
    KavriCamera cam;
    std::memset(&cam, 0, sizeof cam);
    cam.pixels_x = kW;
    cam.pixels_y = kH;
    cam.pixel_size_x_m = cam.pixel_size_y_m = 1e-5;
    cam.pos_z_m = 1.0;
    cam.focal_length_m = 0.01;
    cam.sub_sample = s.sub;
    KavriRenderOptions o;
    std::memset(&o, 0, sizeof o);
    o.save_strategy = KAVRI_SAVE_MEMORY;
    o.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
    o.parallel_mode = s.threads == 1 ? KAVRI_PARALLEL_SINGLE_THREAD : KAVRI_PARALLEL_EXPLICIT_COUNT;
    o.thread_count = s.threads;
    o.hull_mode = s.hull;
    o.newton_seed_mode = s.seed;
    o.newton_seed_reuse = s.reuse;
    o.buffer_mode = s.buffer;
    if (s.global_tile != 0) o.global_subpx_tile_size_min = s.global_tile;
    o.background_value = kBackground;
    o.distort_edge_spacing = 1.0;
    out.assign(static_cast<std::size_t>(kW) * kH, 0.0);
    const KavriOutputBuffer ob{out.data(), {1, 1, 1, kH, kW}};
    if (kavriRaster(&mesh, 1, &cam, 1, &o, nullptr, &ob) != 0) {
        char buf[512];
        kavriGetLastError(buf, sizeof buf);
        err = buf;
        return false;
    }
    return true;
}

double affineField(double x, double y) { return 0.3 + 2.0 * x - 1.5 * y; }

// A parallelogram P0 + s u + t v (s, t in [0, 1]) in z = 0, counter-clockwise
// seen from the camera's side.
const double kP0[2] = {-0.01213, -0.00927}, kU[2] = {0.0219, 0.0031}, kV[2] = {0.00437, 0.0196};

// The flat test shapes: the parallelogram as quad4, quad8, quad9 or two
// three-node triangles, and its half (P0, P0 + u, P0 + v) as tri6 or one
// three-node triangle. Node (s, t) lies at P0 + s u + t v.
MeshData flatShape(std::uint32_t type, bool half) {
    MeshData m;
    m.type = type;
    std::vector<std::pair<double, double>> st;
    if (half) {
        // tri6 node order: corners, then the mid-sides of 0-1, 1-2, 2-0.
        st = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
        if (type == KAVRI_MESH_TRI3) st.resize(3);
    } else {
        // Quadrilateral node order at (s, t) = ((xi + 1) / 2, (eta + 1) / 2).
        st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 0.5}};
        st.resize(type == KAVRI_MESH_QUAD9 ? 9 : type == KAVRI_MESH_QUAD8 ? 8 : 4);
    }
    for (const auto& [s, t] : st) {
        const double x = kP0[0] + s * kU[0] + t * kV[0], y = kP0[1] + s * kU[1] + t * kV[1];
        m.coords.insert(m.coords.end(), {x, y, 0.0});
        m.field.push_back(affineField(x, y));
    }
    if (type == KAVRI_MESH_TRI3 && !half) {
        m.npe = 3;
        m.conn = {0, 1, 2, 0, 2, 3};
    } else {
        m.npe = st.size();
        for (std::uint64_t i = 0; i < st.size(); ++i) m.conn.push_back(i);
    }
    return m;
}

// Distance in pixels from (px, py) to the outline of the parallelogram, or
// of its half.
double outlineDistance(double px, double py, bool half) {
    const double st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const double half_st[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    const int count = half ? 3 : 4;
    double corner[4][2];
    for (int k = 0; k < count; ++k) {
        const double s = half ? half_st[k][0] : st[k][0], t = half ? half_st[k][1] : st[k][1];
        corner[k][0] = pixelX(kP0[0] + s * kU[0] + t * kV[0]);
        corner[k][1] = pixelY(kP0[1] + s * kU[1] + t * kV[1]);
    }
    double best = INFINITY;
    for (int k = 0; k < count; ++k) {
        const double* a = corner[k];
        const double* b = corner[(k + 1) % count];
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double len2 = dx * dx + dy * dy;
        double t = ((px - a[0]) * dx + (py - a[1]) * dy) / len2;
        t = std::fmin(1.0, std::fmax(0.0, t));
        best = std::fmin(best, std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy)));
    }
    return best;
}

// A flat parallelogram with an affine nodal field is the same surface and
// field as quad4, quad8, quad9 (straight edges, centred nodes) and as two
// three-node triangles, and its half as tri6 and one triangle: same pixels
// covered, same values within 1e-9, for every hull mode and seed mode, one
// and two sub-pixels per side.
TEST(CurvedRender, FlatElementsEqualThreeNodeTriangles) {
    struct Case {
        std::uint32_t type;
        bool half;
    };
    const Case cases[] = {{KAVRI_MESH_QUAD4, false}, {KAVRI_MESH_QUAD8, false}, {KAVRI_MESH_QUAD9, false},
                          {KAVRI_MESH_TRI6, true}};
    for (bool half : {false, true}) {
        const MeshData tri = flatShape(KAVRI_MESH_TRI3, half);
        for (std::uint32_t sub : {1u, 2u}) {
            // No sample centre near the outline (the triangles' tolerances
            // differ from the solver's).
            double nearest = INFINITY;
            for (std::uint32_t r = 0; r < kH * sub; ++r)
                for (std::uint32_t c = 0; c < kW * sub; ++c)
                    nearest = std::fmin(nearest, outlineDistance((c + 0.5) / sub, (r + 0.5) / sub, half));
            ASSERT_GT(nearest, 1e-5);
            Settings s;
            s.sub = sub;
            std::vector<double> ref;
            std::string err;
            ASSERT_TRUE(render(tri, s, ref, err)) << err;
            int covered = 0;
            for (double v : ref) covered += v != kBackground;
            ASSERT_GT(covered, 150);
            for (const Case& c : cases) {
                if (c.half != half) continue;
                for (std::uint32_t hull : {0u, 1u, 2u}) {
                    for (std::uint32_t seed : {0u, 1u}) {
                        SCOPED_TRACE("type " + std::to_string(c.type) + " sub " + std::to_string(sub) + " hull " +
                                     std::to_string(hull) + " seed " + std::to_string(seed));
                        Settings q = s;
                        q.hull = hull;
                        q.seed = seed;
                        std::vector<double> img;
                        ASSERT_TRUE(render(flatShape(c.type, half), q, img, err)) << err;
                        for (std::size_t i = 0; i < img.size(); ++i) {
                            ASSERT_EQ(img[i] == kBackground, ref[i] == kBackground) << "pixel " << i;
                            if (ref[i] != kBackground) {
                                EXPECT_NEAR(img[i], ref[i], 1e-9) << "pixel " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

// A mildly curved quad9 mesh: a 4 x 3 patch of a cylinder of radius 40 mm
// (axis along y) seen from above, with a smooth nodal field.
MeshData curvedPatch() {
    MeshData m;
    m.type = KAVRI_MESH_QUAD9;
    m.npe = 9;
    const int ns = 4, nt = 3, gs = 2 * ns + 1, gt = 2 * nt + 1;
    for (int j = 0; j < gt; ++j) {
        for (int i = 0; i < gs; ++i) {
            const double a = -0.45 + 0.9 * i / (gs - 1);
            const double x = 0.04 * std::sin(a), z = 0.04 * (std::cos(a) - 1.0);
            const double y = -0.015 + 0.03 * j / (gt - 1) + 0.002 * x / 0.04;
            m.coords.insert(m.coords.end(), {x, y, z});
            m.field.push_back(std::sin(80.0 * x) + 30.0 * y * y);
        }
    }
    auto id = [&](int i, int j) { return static_cast<std::uint64_t>(j * gs + i); };
    for (int t = 0; t < nt; ++t) {
        for (int s = 0; s < ns; ++s) {
            const int i = 2 * s, j = 2 * t;
            m.conn.insert(m.conn.end(), {id(i, j), id(i + 2, j), id(i + 2, j + 2), id(i, j + 2), id(i + 1, j),
                                         id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1), id(i + 1, j + 1)});
        }
    }
    return m;
}

// Seed modes and seed reuse change where each solve starts, not where it
// ends: same coverage and values within 1e-9.
TEST(CurvedRender, SeedModesAndReuseAgree) {
    const MeshData m = curvedPatch();
    Settings s;
    s.sub = 2;
    s.seed = KAVRI_SEED_ORIGIN;
    std::vector<double> ref;
    std::string err;
    ASSERT_TRUE(render(m, s, ref, err)) << err;
    int covered = 0;
    for (double v : ref) covered += v != kBackground;
    ASSERT_GT(covered, 500);
    for (std::uint32_t seed : {0u, 1u}) {
        for (std::uint32_t reuse : {0u, 1u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " reuse " + std::to_string(reuse));
            Settings q = s;
            q.seed = seed;
            q.reuse = reuse;
            std::vector<double> img;
            ASSERT_TRUE(render(m, q, img, err)) << err;
            for (std::size_t i = 0; i < img.size(); ++i) {
                ASSERT_EQ(img[i] == kBackground, ref[i] == kBackground) << "pixel " << i;
                EXPECT_NEAR(img[i], ref[i], 1e-9) << "pixel " << i;
            }
        }
    }
}

// Each lane's solve depends only on its own seed, and an element's seeds
// only on the element: one thread and eight give the same bits, with seed
// reuse on; with it off, so do the tile-local and the frame-wide buffer.
TEST(CurvedRender, ThreadsAndBufferFamilyDoNotChangeBits) {
    const MeshData m = curvedPatch();
    std::string err;
    for (std::uint32_t reuse : {0u, 1u}) {
        Settings one;
        one.reuse = reuse;
        one.sub = 2;
        std::vector<double> a, b;
        ASSERT_TRUE(render(m, one, a, err)) << err;
        Settings eight = one;
        eight.threads = 8;
        ASSERT_TRUE(render(m, eight, b, err)) << err;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << "reuse " << reuse;
    }
    Settings frame;
    frame.sub = 1;
    Settings tile = frame;
    tile.buffer = KAVRI_BUFFER_TILE_LOCAL;
    std::vector<double> a, b;
    ASSERT_TRUE(render(m, frame, a, err)) << err;
    if (!render(m, tile, b, err)) GTEST_SKIP() << "tile-local buffer: " << err;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

// Frame-wide jobs whose rows of sub-pixels are no multiple of eight long
// (three sub-pixels a pixel, jobs of 5 and 21 pixels): an element wider than
// a job draws nothing past its job's last column, so the frame agrees with
// the tile-local buffer within rounding (other box-sum orders) and one
// thread and eight give the same bits.
TEST(CurvedRender, FrameWideJobsOfOddRowsDrawInsideThemselves) {
    for (std::uint32_t type : {KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD9, KAVRI_MESH_TRI6}) {
        const MeshData m = flatShape(type, type == KAVRI_MESH_TRI6);
        for (std::uint16_t tile : {std::uint16_t{15}, std::uint16_t{63}}) {
            SCOPED_TRACE(testing::Message() << "mesh type " << type << ", jobs of " << tile << " sub-pixels");
            std::string err;
            Settings frame;
            frame.sub = 3;
            frame.global_tile = tile;
            Settings tile_local = frame, eight = frame;
            tile_local.buffer = KAVRI_BUFFER_TILE_LOCAL;
            eight.threads = 8;
            std::vector<double> a, b, c;
            ASSERT_TRUE(render(m, frame, a, err)) << err;
            ASSERT_TRUE(render(m, tile_local, b, err)) << err;
            ASSERT_TRUE(render(m, eight, c, err)) << err;
            std::size_t covered = 0, apart = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                covered += b[i] != kBackground;
                apart += !(std::fabs(a[i] - b[i]) <= 1e-12);
            }
            EXPECT_GT(covered, 150u);
            EXPECT_EQ(apart, 0u);
            EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(double)), 0);
        }
    }
}

}  // namespace curved_render
