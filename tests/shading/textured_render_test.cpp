// Textured meshes rendered through kavriRaster: a head-on square of two
// three-node triangles carrying a linear-ramp texture images the ramp at
// every pixel centre; three-channel textures fill three fields; the buffer
// modes and thread counts agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kavri.h"
#include "scene.h"

namespace {

using kavri_test::lastError;
using kavri_test::Scene;

constexpr std::uint64_t kCols = 1001;  // texel k holds k: u maps to 1000 u

// The unit square seen head-on from z = 2 through a 10 mm lens with 5 um
// pixels: one pixel spans 1 mm of the square, and the 32 x 24 image lies
// around (0.5, 0.5), well inside the square and the texture.
struct RampScene : Scene {
    std::vector<double> ramp;
    std::vector<std::uint8_t> ramp_u8;
    std::vector<double> image;

    explicit RampScene(int channels = 1) {
        for (int c = 0; c < channels; ++c)
            for (int r = 0; r < 2; ++r)
                for (std::uint64_t k = 0; k < kCols; ++k) ramp.push_back(static_cast<double>(k) * (c + 1));
        useTextureMonoF64();
        mesh.shader_tag = channels == 3 ? KAVRI_SHADER_TEXTURE_RGB : KAVRI_SHADER_TEXTURE_MONO;
        mesh.texture_f64 = {ramp.data(), static_cast<std::uint64_t>(channels), 2, kCols};
        mesh.displacement = {};
        mesh.tex_sample = KAVRI_TEX_BILINEAR;
        mesh.tex_sample_mode = KAVRI_TEX_EXACT;
        opts.save_strategy = KAVRI_SAVE_MEMORY;
    }

    int render(std::uint64_t fields) {
        image.assign(fields * cam.pixels_y * cam.pixels_x, -1.0);
        KavriOutputBuffer out;
        out.data = image.data();
        const std::uint64_t dims[5] = {1, 1, fields, cam.pixels_y, cam.pixels_x};
        for (int k = 0; k < 5; ++k) out.dims[k] = dims[k];
        return kavriRaster(&mesh, 1, &cam, 1, &opts, nullptr, &out);
    }
    double at(std::uint64_t field, std::uint64_t y, std::uint64_t x) const {
        return image[(field * cam.pixels_y + y) * cam.pixels_x + x];
    }
};

// The ramp at the centre of pixel (x, y): the camera's axis meets the square
// at (0.5, 0.5), the image centre; one pixel is 1 mm of the square, so a
// pixel centre lies (x + 0.5 - 16) mm from the axis along the image rows
// (the direction of +X in the square, up to the sign of the convention).
double rampAtPixel(double x, double sign) { return 1000.0 * (0.5 + sign * (x + 0.5 - 16.0) * 1e-3); }

TEST(TexturedRender, HeadOnRampIsImagedAtEveryPixelCentre) {
    const std::uint32_t filters[] = {KAVRI_TEX_BILINEAR, KAVRI_TEX_CATMULL_ROM, KAVRI_TEX_MITCHELL,
                                     KAVRI_TEX_CUBIC_BSPLINE, KAVRI_TEX_QUINTIC_BSPLINE};
    for (std::uint32_t buffer : {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL})
        for (std::uint32_t filter : filters) {
            RampScene s;
            s.mesh.tex_sample = filter;
            s.opts.buffer_mode = buffer;
            ASSERT_EQ(s.render(1), 0) << lastError();
            const double sign = s.at(0, 0, 1) > s.at(0, 0, 0) ? 1.0 : -1.0;
            for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
                for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x)
                    ASSERT_NEAR(s.at(0, y, x), rampAtPixel(static_cast<double>(x), sign), 1e-9)
                        << "filter " << filter << " buffer " << buffer << " pixel " << x << ", " << y;
        }
}

TEST(TexturedRender, ObliquePlaneIsTexturedPerspectiveCorrectly) {
    // The square tilted about its centre line X = 0.5: z = 0.5 (X - 0.5). The
    // ray of pixel column x leaves the camera at (0.5, 0.5, 2) with direction
    // (a, b, -1), a = +-(x + 0.5 - 16) 5e-4; it meets the plane at
    // X = 0.5 + 2 a / (1 + 0.5 a), whatever b. One sample per pixel.
    for (std::uint32_t filter : {KAVRI_TEX_BILINEAR, KAVRI_TEX_CUBIC_BSPLINE}) {
        RampScene s;
        s.cam.sub_sample = 1;
        for (int node = 0; node < 4; ++node) s.coords[3 * node + 2] = 0.5 * (s.coords[3 * node] - 0.5);
        s.mesh.tex_sample = filter;
        ASSERT_EQ(s.render(1), 0) << lastError();
        const double sign = s.at(0, 0, 1) > s.at(0, 0, 0) ? 1.0 : -1.0;
        for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
            for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x) {
                const double a = sign * (static_cast<double>(x) + 0.5 - 16.0) * 5e-4;
                const double X = 0.5 + 2 * a / (1 + 0.5 * a);
                ASSERT_NEAR(s.at(0, y, x), 1000.0 * X, 1e-9) << "filter " << filter << " pixel " << x << ", " << y;
            }
    }
}

TEST(TexturedRender, ThreeChannelTexturesFillThreeFields) {
    RampScene s(3);
    s.opts.image_mode = KAVRI_IMAGE_RGB;
    ASSERT_EQ(s.render(3), 0) << lastError();
    for (std::uint64_t y = 0; y < s.cam.pixels_y; ++y)
        for (std::uint64_t x = 0; x < s.cam.pixels_x; ++x)
            for (std::uint64_t c = 1; c < 3; ++c)
                EXPECT_NEAR(s.at(c, y, x), (c + 1) * s.at(0, y, x), 1e-9);
}

TEST(TexturedRender, BufferModesAndThreadCountsGiveTheSameImage) {
    // A speckle texture, so that every pixel differs.
    std::vector<double> speckle(2 * kCols);
    std::uint32_t state = 12345;
    for (double& t : speckle) {
        state = state * 1664525u + 1013904223u;
        t = static_cast<double>(state >> 24);
    }
    struct Config {
        std::uint32_t buffer;
        std::uint16_t threads;
    };
    const Config configs[] = {{KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 1}, {KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 8},
                              {KAVRI_BUFFER_TILE_LOCAL, 1},        {KAVRI_BUFFER_TILE_LOCAL, 8},
                              {KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE, 8}};
    for (std::uint32_t type : {KAVRI_MESH_TRI3})
        for (std::uint32_t filter : {KAVRI_TEX_NEAREST, KAVRI_TEX_BILINEAR, KAVRI_TEX_LANCZOS3}) {
            std::vector<double> reference;
            for (const Config cfg : configs) {
                RampScene s;
                s.mesh.mesh_type = type;
                s.cam.sub_sample = 1;  // one sub-pixel per pixel: both resolves are plain copies
                s.mesh.texture_f64 = {speckle.data(), 1, 2, kCols};
                s.mesh.tex_sample = filter;
                s.opts.buffer_mode = cfg.buffer;
                s.opts.parallel_mode = KAVRI_PARALLEL_EXPLICIT_COUNT;
                s.opts.thread_count = cfg.threads;
                ASSERT_EQ(s.render(1), 0) << lastError();
                if (reference.empty()) {
                    reference = s.image;
                    continue;
                }
                ASSERT_EQ(s.image.size(), reference.size());
                EXPECT_EQ(std::memcmp(s.image.data(), reference.data(), reference.size() * sizeof(double)), 0)
                    << "type " << type << " filter " << filter << " buffer " << cfg.buffer << " threads "
                    << cfg.threads;
            }
        }
}

}  // namespace
