// Whole images through kavriRaster in the frame-wide buffer modes: values
// against sub-pixel sums computed here from the scene's own geometry, the
// depth rule, the two three-node walks against each other, stripes against
// the whole frame, point-spread functions, a lens that fails only in the
// halo, and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image_scenes.h"
#include "kavri.h"

namespace {

using namespace kavri_scenes;

TEST(RasterImage, LinearFieldOnASquareHeadOn) {
    // f(X, Y) = 1 + 2 X + 3 Y at the nodes; the camera sees the square at
    // 10 pixels per metre with its corners on whole pixels, so no sub-pixel
    // centre lies on an edge.
    auto f = [](double X, double Y) { return 1 + 2 * X + 3 * Y; };
    struct Case {
        std::uint32_t type, buffer_mode, n, stripe;
    } cases[] = {
        {KAVRI_MESH_TRI3, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 1, 0},
        {KAVRI_MESH_TRI3, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 2, 0},
        {KAVRI_MESH_TRI3, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 3, 0},
        {KAVRI_MESH_TRI3, KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 2, 6},
        {KAVRI_MESH_TRI3_OPT, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 2, 0},
        {KAVRI_MESH_TRI3_OPT, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 3, 0},  // the floating-point walk
        {KAVRI_MESH_TRI3_OPT, KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 4, 8},
        {KAVRI_MESH_TRI3, KAVRI_BUFFER_TILE_LOCAL, 2, 0},
    };
    const std::uint32_t W = 16, H = 14;
    const double s = 10, bg = -7;
    for (const Case& c : cases) {
        Square sq(0, 0, 1, 0, {f(0, 0), f(1, 0), f(1, 1), f(0, 1)}, c.type);
        const KavriCamera cam = headOn(W, H, c.n, s);
        KavriRenderOptions o = options(c.buffer_mode, bg);
        o.global_subpx_tile_size_min = std::uint16_t(4 * c.n);
        o.global_subpx_stripe_size_min = std::uint16_t(c.stripe);
        std::vector<double> img;
        ASSERT_EQ(render({&sq.mesh}, cam, o, &img), "") << c.type << " " << c.n;
        const double n = c.n;
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                double sum = 0;
                for (std::uint32_t j = 0; j < c.n; ++j)
                    for (std::uint32_t i = 0; i < c.n; ++i) {
                        const double X = 0.5 + (x + (i + 0.5) / n - W / 2.0) / s;
                        const double Y = 0.5 - (y + (j + 0.5) / n - H / 2.0) / s;
                        const bool inside = X > 0 && X < 1 && Y > 0 && Y < 1;
                        sum += inside ? f(X, Y) : bg;
                    }
                EXPECT_NEAR(img[y * W + x], sum / (n * n), 1e-12)
                    << "type " << c.type << " mode " << c.buffer_mode << " n " << c.n << " at " << x << "," << y;
            }
    }
}

TEST(RasterImage, EveryShadingKindOnTheSquare) {
    // The head-on square of the first test (10 pixels per metre, corners on
    // whole pixels) shaded by a constant texture, a linear function of the
    // world position and a three-channel constant; pixel (7, 6) lies inside,
    // pixel (0, 0) outside.
    const std::uint32_t W = 16, H = 14;
    const KavriCamera cam = headOn(W, H, 2, 10);
    auto worldX = [&](double px) { return 0.5 + (px - W / 2.0) / 10; };
    auto worldY = [&](double py) { return 0.5 - (py - H / 2.0) / 10; };
    std::vector<double> uvs{0, 0, 1, 0, 1, 1, 0, 1}, texels(16, 0.625);
    struct Case {
        const char* name;
        std::uint64_t fields;
        void (*setup)(KavriMesh&, std::vector<double>&, std::vector<double>&);
        std::vector<double> inside;  // per plane at pixel (7, 6)
    } cases[] = {
        {"texture",
         1,
         [](KavriMesh& m, std::vector<double>& uv, std::vector<double>& tx) {
             m.shader_tag = KAVRI_SHADER_TEXTURE_MONO;
             m.nodal_fields = {};
             m.uvs = {uv.data(), 4, 2};
             m.texture_storage = KAVRI_TEX_FLOAT64;
             m.texture_f64 = {tx.data(), 1, 4, 4};
         },
         {0.625}},
        {"linear function",
         1,
         [](KavriMesh& m, std::vector<double>&, std::vector<double>&) {
             m.shader_tag = KAVRI_SHADER_FUNCTION_MONO;
             m.nodal_fields = {};
             m.func_shader_builtin = KAVRI_FUNC_LINEAR;
             m.func_coord_mode = KAVRI_COORD_WORLD;
             const double common[6] = {1, 1, 0, 0, 1, 0};  // scale_u, scale_v, offsets, gain 1, bias 0
             std::memcpy(m.func_shader_params, common, sizeof common);
             m.linear_params[0] = 0.5;
             m.linear_params[1] = 2.0;
             m.linear_params[2] = -3.0;
         },
         {}},
        {"three-channel constant",
         3,
         [](KavriMesh& m, std::vector<double>&, std::vector<double>&) {
             m.shader_tag = KAVRI_SHADER_FUNCTION_RGB;
             m.nodal_fields = {};
             m.func_shader_builtin = KAVRI_FUNC_CONSTANT;
             m.func_coord_mode = KAVRI_COORD_WORLD;
             const double common[6] = {1, 1, 0, 0, 1, 0};
             std::memcpy(m.func_shader_params, common, sizeof common);
             const double rgb[4] = {9, 0.25, 0.5, 0.75};
             std::memcpy(m.constant_params, rgb, sizeof rgb);
         },
         {0.25, 0.5, 0.75}},
    };
    for (Case& c : cases) {
        Square sq(0, 0, 1, 0, {0, 0, 0, 0});
        c.setup(sq.mesh, uvs, texels);
        std::vector<double> img;
        KavriRenderOptions o = options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, -2);
        if (c.fields == 3) o.image_mode = KAVRI_IMAGE_RGB;
        ASSERT_EQ(render({&sq.mesh}, cam, o, &img, c.fields), "") << c.name;
        if (c.inside.empty()) c.inside = {0.5 + 2.0 * worldX(7.5) - 3.0 * worldY(6.5)};
        for (std::uint64_t f = 0; f < c.fields; ++f) {
            EXPECT_NEAR(img[(f * H + 6) * W + 7], c.inside[f], 1e-12) << c.name << " plane " << f;
            EXPECT_EQ(img[f * H * W], -2.0) << c.name << " plane " << f;
        }
    }
}

TEST(RasterImage, NearerSurfaceWinsAndTiesGoToTheLaterMesh) {
    // Two constant squares overlapping in the image centre; the second one
    // either nearer to the camera or at the same depth, drawn second or first.
    struct Case {
        double z_b;
        bool b_first;
        double centre;
    } cases[] = {
        {0.5, false, 2.0}, {0.5, true, 2.0},  // nearer wins in either order
        {0.0, false, 2.0}, {0.0, true, 1.0},  // equal depth: the later mesh
        {-0.5, false, 1.0},                   // farther loses
    };
    for (const Case& c : cases) {
        Square a(0.0, 0.0, 1.0, 0.0, {1, 1, 1, 1});
        Square b(0.25, 0.25, 0.5, c.z_b, {2, 2, 2, 2});
        const KavriCamera cam = headOn(20, 20, 2, 20);
        std::vector<double> img;
        std::vector<const KavriMesh*> order = c.b_first ? std::vector<const KavriMesh*>{&b.mesh, &a.mesh}
                                                        : std::vector<const KavriMesh*>{&a.mesh, &b.mesh};
        ASSERT_EQ(render(order, cam, options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0), &img), "");
        EXPECT_EQ(img[10 * 20 + 10], c.centre) << c.z_b << " " << c.b_first;
        EXPECT_EQ(img[10 * 20 + 2], 1.0);  // only the big square there
    }
}

// The exact walk places the nodes on a grid of 1/65536 pixel, so its values
// differ from the general walk's by the field's change over that distance.
TEST(RasterImage, ExactTrianglesMatchTheGeneralWalk) {
    for (std::uint32_t n : {1u, 2u, 3u, 4u}) {
        std::vector<double> a, b;
        Square s1(0, 0, 1, 0, {0.0, 5.0, 2.0, -3.0}, KAVRI_MESH_TRI3);
        Square s2(0, 0, 1, 0, {0.0, 5.0, 2.0, -3.0}, KAVRI_MESH_TRI3_OPT);
        const KavriCamera cam = tilted(n);
        KavriRenderOptions o = options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0);
        o.global_subpx_tile_size_min = std::uint16_t(12 * n);
        ASSERT_EQ(render({&s1.mesh}, cam, o, &a), "");
        ASSERT_EQ(render({&s2.mesh}, cam, o, &b), "");
        int drawn = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i], b[i], 1e-5) << n << " pixel " << i;
            drawn += a[i] != 0;
        }
        EXPECT_GT(drawn, 200) << n;
    }
}

TEST(RasterImage, ExactTrianglesUnderALensTakeTheGeneralWalk) {
    // Validation refuses exact triangles with a lens; with validation off
    // they are drawn at the undistorted sample positions like tri3.
    KavriCamera cam = tilted(2);
    cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
    cam.k1 = -0.2;
    cam.k2 = 0.05;
    Square general(0, 0, 1, 0, {0.0, 5.0, 2.0, -3.0}, KAVRI_MESH_TRI3);
    Square exact(0, 0, 1, 0, {0.0, 5.0, 2.0, -3.0}, KAVRI_MESH_TRI3_OPT);
    KavriRenderOptions o = options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0);
    std::vector<double> a, b;
    EXPECT_EQ(render({&exact.mesh}, cam, o, &b), "DistortNotSuppedWithTri3Opt");
    o.validate_input_mode = 0;
    ASSERT_EQ(render({&general.mesh}, cam, o, &a), "");
    ASSERT_EQ(render({&exact.mesh}, cam, o, &b), "");
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

TEST(RasterImage, StripesEqualTheWholeFrameBitForBit) {
    struct Case {
        std::uint32_t n, stripe, psf_type, separable;
    } cases[] = {
        {2, 2, KAVRI_PSF_PIXEL_BOX, 0},  {2, 10, KAVRI_PSF_GAUSSIAN, 1}, {3, 9, KAVRI_PSF_GAUSSIAN, 0},
        {1, 7, KAVRI_PSF_GAUSSIAN, 1},   {2, 64, KAVRI_PSF_GAUSSIAN, 1},  // one stripe larger than the frame
    };
    for (const Case& c : cases) {
        Square sq(0, 0, 1, 0, {0.0, 5.0, 2.0, -3.0});
        KavriCamera cam = tilted(c.n);
        cam.psf_type = c.psf_type;
        cam.psf_sigma_x = cam.psf_sigma_y = 0.8;
        cam.psf_radius = 2.0;
        cam.psf_separable = c.separable;
        KavriRenderOptions full = options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0.25);
        KavriRenderOptions striped = options(KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 0.25);
        striped.global_subpx_stripe_size_min = std::uint16_t(c.stripe);
        full.global_subpx_tile_size_min = striped.global_subpx_tile_size_min = std::uint16_t(6 * c.n);
        std::vector<double> a, b;
        ASSERT_EQ(render({&sq.mesh}, cam, full, &a), "");
        ASSERT_EQ(render({&sq.mesh}, cam, striped, &b), "");
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << c.n << " " << c.stripe;
    }
}

TEST(RasterImage, GaussianKernelKeepsAnIsolatedFeaturesTotal) {
    // A small bright square in the middle of a zero background: blurring
    // moves value between pixels but keeps the image's total.
    for (std::uint32_t separable : {0u, 1u}) {
        for (std::uint32_t n : {1u, 2u}) {
            Square sq(0.3, 0.3, 0.4, 0, {4.0, 4.0, 4.0, 4.0});
            KavriCamera cam = headOn(30, 30, n, 20);
            std::vector<double> sharp, blurred;
            ASSERT_EQ(render({&sq.mesh}, cam, options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0), &sharp), "");
            cam.psf_type = KAVRI_PSF_GAUSSIAN;
            cam.psf_sigma_x = cam.psf_sigma_y = 1.2;
            cam.psf_radius = 3.5;
            cam.psf_separable = separable;
            ASSERT_EQ(render({&sq.mesh}, cam, options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0), &blurred), "");
            double ts = 0, tb = 0;
            for (double v : sharp) ts += v;
            for (double v : blurred) tb += v;
            EXPECT_GT(ts, 100.0);
            EXPECT_NEAR(tb, ts, 1e-9 * ts) << separable << " " << n;
            EXPECT_NE(sharp, blurred);
        }
    }
}

TEST(RasterImage, LensThatFailsOnlyInTheHalo) {
    // k1 = k4 = -1 is the identity except on the unit circle of normalised
    // coordinates, where the rational term is 0 / 0. With a 17.5 pixel focal
    // length, W = 32 and H = 25, the centre of pixel (33, 12) of a two-pixel
    // right halo normalises to exactly (1, 0); no centre inside the image
    // does, and a one-pixel halo ends before it.
    struct Case {
        double psf_radius;
        std::uint32_t map;
        const char* want;
    } cases[] = {
        {2.0, 0, ""},
        {2.0, 1, "NonFiniteDistort"},
        {1.0, 1, ""},
    };
    for (const Case& c : cases) {
        Square sq(0, 0, 1, 0, {1.0, 1.0, 1.0, 1.0});
        KavriCamera cam = headOn(32, 25, 1, 10);
        cam.pixel_size_x_m = cam.pixel_size_y_m = 1.0;
        cam.focal_length_m = 17.5;
        cam.pos_z_m = 1;
        cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY_EXT;
        cam.k1 = cam.k4 = -1;
        cam.psf_type = KAVRI_PSF_GAUSSIAN;
        cam.psf_sigma_x = cam.psf_sigma_y = 0.7;
        cam.psf_radius = c.psf_radius;
        cam.sub_pixel_center_map = c.map;
        std::vector<double> img;
        const std::string err = render({&sq.mesh}, cam, options(KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0), &img);
        EXPECT_EQ(err, c.want) << c.psf_radius << " " << c.map;
        if (err.empty()) {
            double total = 0;
            for (double v : img) total += v;
            EXPECT_NEAR(total, 17.5 * 17.5, 20.0) << c.psf_radius << " " << c.map;
        }
    }
}

TEST(RasterImage, LensFramesAreTheSameWithOrWithoutTheCentreTable) {
    // The camera's table of undistorted sub-pixel centres (copied into each
    // job's positions, two runs a row) against positions built by every job
    // itself. A quad overlaps the
    // triangles, so jobs hold both walks; the point-spread halo gives jobs
    // that reach past the image; three sub-pixels a pixel give job rows
    // whose length is no multiple of eight, and jobs of more rows than the
    // copy asks for ahead of itself.
    Square tris(0.05, 0.1, 0.8, 0, {0.0, 5.0, 2.0, -3.0});
    std::vector<double> qcoords{0.3, 0.2, 0.01, 1.1, 0.25, 0.01, 1.05, 0.9, 0.01, 0.35, 0.95, 0.01};
    std::vector<std::uint64_t> qconn{0, 1, 2, 3};
    std::vector<double> qfield{1.0, -1.0, 0.5, 2.0};
    KavriMesh quad;
    std::memset(&quad, 0, sizeof quad);
    quad.mesh_type = KAVRI_MESH_QUAD4;
    quad.coords = {qcoords.data(), 4, 3};
    quad.connectivity = {qconn.data(), 1, 4};
    quad.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    quad.nodal_fields = {qfield.data(), 1, 4, 1};
    quad.bits = -1;
    struct Case {
        std::uint32_t mode;
        double psf_radius;
        std::uint32_t n = 2;
    } cases[] = {
        {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0},
        {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 2},
        {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 2},
        {KAVRI_BUFFER_TILE_LOCAL, 0},
        {KAVRI_BUFFER_TILE_LOCAL, 2},
        {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0, 3},
        {KAVRI_BUFFER_TILE_LOCAL, 0, 3},
        {KAVRI_BUFFER_TILE_LOCAL, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", radius " << c.psf_radius << ", n " << c.n);
        KavriCamera cam = headOn(52, 44, c.n, 40);
        cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
        cam.k1 = -0.35;
        cam.k2 = 0.08;
        cam.p1 = 2e-3;
        cam.p2 = -1e-3;
        if (c.psf_radius > 0) {
            cam.psf_type = KAVRI_PSF_GAUSSIAN;
            cam.psf_sigma_x = cam.psf_sigma_y = 0.7;
            cam.psf_radius = c.psf_radius;
        }
        KavriRenderOptions o = options(c.mode, -2);
        o.tile_size_min = 4;
        o.tile_size_max = 8;
        o.global_subpx_tile_size_min = c.n == 3 ? 15 : 8;  // 15: five pixels, rows of 15 and 6 sub-pixels
        o.global_subpx_stripe_size_min = 24;
        std::vector<double> table, built;
        cam.sub_pixel_center_map = 0;
        ASSERT_EQ(render({&tris.mesh, &quad}, cam, o, &table), "") << c.mode;
        cam.sub_pixel_center_map = 1;
        ASSERT_EQ(render({&tris.mesh, &quad}, cam, o, &built), "") << c.mode;
        ASSERT_EQ(table.size(), built.size());
        double covered = 0;
        for (double v : table) covered += v != -2;
        EXPECT_GT(covered, 200) << c.mode;
        EXPECT_EQ(std::memcmp(table.data(), built.data(), table.size() * sizeof(double)), 0)
            << c.mode << " " << c.psf_radius;
    }
}

TEST(RasterImage, OneAndEightThreadsGiveTheSameBits) {
    for (std::uint32_t mode : {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE}) {
        Square sq(0, 0, 1, 0, {0.0, 5.0, 2.0, -3.0});
        Square sq2(0.2, 0.1, 0.5, 0.1, {1.0, -1.0, 0.5, 2.0}, KAVRI_MESH_TRI3_OPT);
        KavriCamera cam = headOn(96, 80, 2, 70);
        cam.psf_type = KAVRI_PSF_GAUSSIAN;
        cam.psf_sigma_x = cam.psf_sigma_y = 0.8;
        cam.psf_radius = 2.0;
        cam.psf_separable = 1;
        KavriRenderOptions one = options(mode, 0.1);
        one.global_subpx_tile_size_min = 16;
        one.global_subpx_stripe_size_min = 24;
        KavriRenderOptions eight = one;
        eight.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
        eight.thread_count = 8;
        std::vector<double> a, b;
        ASSERT_EQ(render({&sq.mesh, &sq2.mesh}, cam, one, &a), "");
        ASSERT_EQ(render({&sq.mesh, &sq2.mesh}, cam, eight, &b), "");
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << mode;
    }
}

}  // namespace
