// A camera whose focal length / pixel size overflows to infinity: the
// checking modes refuse it by name, and with checks off the render still
// sends only a bounded number of points per element through the lens.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/lens_box.h"
#include "kavri.h"
#include "scene.h"

namespace {

using kavri_test::lastError;

// Six triangles in a 3 x 1 strip of squares below the camera, five
// displacement frames, seen by a 63 x 1 camera whose pixels are 5e-324 m
// high, through a polynomial lens that shifts every point along y (so the
// frame's bounds along y are infinite and the element boxes reach the
// lens-box sampling).
struct StripScene {
    std::vector<double> coords;
    std::vector<std::uint64_t> conn;
    std::vector<double> disp;
    std::vector<double> field;
    double poly[6] = {0, 0.01, 0, 0, 0, 0};  // (x, y) + (0, 0.01)
    KavriMesh mesh{};
    KavriCamera cam{};
    KavriRenderOptions opts{};

    static constexpr std::uint64_t kElements = 6, kFrames = 5;

    StripScene() {
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 4; ++col) {
                coords.insert(coords.end(), {0.485 + 0.01 * col, 0.495 + 0.01 * row, 0.0});
                field.push_back(col + row);
            }
        for (std::uint64_t c = 0; c < 3; ++c) conn.insert(conn.end(), {c, c + 1, c + 5, c, c + 5, c + 4});
        disp.assign(kFrames * 8 * 3, 0.0);
        for (std::uint64_t f = 0; f < kFrames; ++f) disp[f * 24 + 1] = 1e-3 * double(f);
        mesh.mesh_type = KAVRI_MESH_TRI3;
        mesh.coords = {coords.data(), 8, 3};
        mesh.connectivity = {conn.data(), kElements, 3};
        mesh.displacement = {disp.data(), kFrames, 8, 3};
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        mesh.nodal_fields = {field.data(), 1, 8, 1};
        mesh.bits = -1;

        // The test scene's camera: 5 um pixels, 10 mm lens, 2 m above (0.5, 0.5).
        const kavri_test::Scene base;
        cam = base.cam;
        cam.pixels_x = 63;
        cam.pixels_y = 1;
        cam.pixel_size_y_m = 5e-324;
        cam.distortion_model = KAVRI_DISTORT_POLYNOMIAL;
        cam.poly_degree = 1;
        cam.poly_mode = KAVRI_POLY_DISPLACEMENT;
        cam.poly_coeffs = poly;
        cam.poly_coeff_count = 6;

        opts = base.opts;
        opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
        opts.thread_count = 2;
    }
};

// Counts the lens-box samples of the calls made while it lives.
struct SampleCount {
    std::atomic<std::uint64_t> n{0};
    SampleCount() { kavri::countLensBoxSamples(&n); }
    ~SampleCount() { kavri::countLensBoxSamples(nullptr); }
};

TEST(InfinitePixelScale, CheckingModesRefuseTheCamera) {
    for (std::uint32_t mode : {KAVRI_VALIDATE_STRUCTURE, KAVRI_VALIDATE_STRUCTURE_AND_DATA}) {
        for (bool tiny_x : {false, true}) {
            StripScene s;
            s.opts.validate_input_mode = mode;
            if (tiny_x) std::swap(s.cam.pixel_size_x_m, s.cam.pixel_size_y_m);
            SampleCount count;
            EXPECT_EQ(kavriRaster(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr, nullptr), 1);
            EXPECT_EQ(lastError(), "InvalidCameraPixelSize") << mode << tiny_x;
            EXPECT_EQ(count.n.load(), 0u);
        }
    }
}

TEST(InfinitePixelScale, WithoutChecksEachElementCostsABoundedNumberOfLensPoints) {
    // Sides of no finite length used to be sampled at the cap of 2^20 points:
    // 2 x 2^20 lens points per element and frame.
    constexpr std::uint64_t kPerBox = 4 * 64;  // four sides of a box inside a 63 x 1 frame
    for (std::uint32_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL}) {
        StripScene s;
        s.opts.validate_input_mode = KAVRI_VALIDATE_OFF;
        s.opts.buffer_mode = buffer;
        SampleCount count;
        const int rc = kavriRaster(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr, nullptr);
        EXPECT_EQ(rc, 0) << lastError();
        EXPECT_GT(count.n.load(), 0u);
        EXPECT_LE(count.n.load(), StripScene::kElements * StripScene::kFrames * kPerBox) << buffer;
    }
}

}  // namespace
