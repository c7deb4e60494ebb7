// The scenes of the frame-wide image tests rendered in buffer mode
// tile_local, cut into small tiles whose halos cross tile borders: the
// images equal the frame-wide ones bit for bit with one sample per pixel and
// no point-spread function, and to rounding otherwise (other summation
// orders); a lens failure in the halo fails both modes alike. Also the
// frame of a job without element references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/raster_plan.h"
#include "image_scenes.h"
#include "raster/job_range.h"
#include "raster/raster_job.h"
#include "raster/tile_local_buf.h"

namespace {

using namespace kavri_scenes;

// Renders scenes in two buffer modes and compares the images pixel by pixel. A builder fills an
// empty scene with squares, a camera and a background; renderScene turns that into options and a
// mesh list and returns the renderer's error text, with the pixels in a vector. The frame-wide
// image serves as the reference for tile-local images at several tile sizes. Further tests aim at
// overlapping meshes in very narrow tiles and at a lens that fails in the halo. The last one
// bypasses the renderer and runs a single hand-built job on scratch memory filled with stale
// values.
struct SceneSetup {
    std::string name;
    // Held by pointer, so a square keeps its address while the vector grows. renderScene passes on
    // raw pointers to the meshes, so the scene must outlive that call.
    std::vector<std::unique_ptr<Square>> squares;
    KavriCamera cam;
    double background = 0;
    // Decides, together with the sample count, whether two images may be compared bit for bit.
    bool psf() const { return cam.psf_type != KAVRI_PSF_PIXEL_BOX; }
};

void gaussian(KavriCamera& cam, double sigma, double radius, std::uint32_t separable) {
    // Only the point-spread fields are set, so call this after the camera has been assigned; a
    // later assignment would overwrite them.
    cam.psf_type = KAVRI_PSF_GAUSSIAN;
    cam.psf_sigma_x = cam.psf_sigma_y = sigma;
    cam.psf_radius = radius;
    cam.psf_separable = separable;
}

// Every scene of the frame-wide image tests, by name.
std::vector<std::function<void(SceneSetup&)>> scenes() {
    // Holds builders instead of finished scenes, because a scene owns its squares through
    // unique_ptr and cannot be copied. The loops add 16 + 6 + 6 + 4 + 1 = 33 of them.
    std::vector<std::function<void(SceneSetup&)>> s;
    for (std::uint32_t type : {KAVRI_MESH_TRI3, KAVRI_MESH_TRI3_OPT})
        for (std::uint32_t n : {1u, 2u, 3u, 4u}) {
            // Captures by value, since the builder runs after the loops have ended and their
            // variables are gone.
            s.push_back([=](SceneSetup& c) {
                // At the corners the field is 1, 3, 6 and 4, so inside the square it stays between
                // 1 and 6.
                auto f = [](double X, double Y) { return 1 + 2 * X + 3 * Y; };
                c.name = "linear field, type " + std::to_string(type) + ", n " + std::to_string(n);
                c.squares.push_back(
                    std::make_unique<Square>(0, 0, 1, 0, std::vector<double>{f(0, 0), f(1, 0), f(1, 1), f(0, 1)}, type));
                c.cam = headOn(16, 14, n, 10);
                // Lies outside the field's range, so a drawn pixel cannot be mistaken for
                // background.
                c.background = -7;
            });
            s.push_back([=](SceneSetup& c) {
                c.name = "tilted square, type " + std::to_string(type) + ", n " + std::to_string(n);
                c.squares.push_back(std::make_unique<Square>(0, 0, 1, 0, std::vector<double>{0.0, 5.0, 2.0, -3.0}, type));
                c.cam = tilted(n);
            });
        }
    // The second square lies at a z on either side of the first one's, or at the same z, where
    // depth alone cannot decide and the order of the meshes may matter.
    for (double zb : {0.5, 0.0, -0.5})
        for (bool b_first : {false, true})
            s.push_back([=](SceneSetup& c) {
                c.name = "depth rule, z " + std::to_string(zb) + (b_first ? ", b first" : ", a first");
                // Each square has one constant value, so a pixel's value tells which of them won.
                auto a = std::make_unique<Square>(0.0, 0.0, 1.0, 0.0, std::vector<double>{1, 1, 1, 1});
                auto b = std::make_unique<Square>(0.25, 0.25, 0.5, zb, std::vector<double>{2, 2, 2, 2});
                // Swaps the pointers, so the smaller square comes first in the scene and thus in
                // the mesh list.
                if (b_first) std::swap(a, b);
                c.squares.push_back(std::move(a));
                c.squares.push_back(std::move(b));
                c.cam = headOn(20, 20, 2, 20);
            });
    for (std::uint32_t n : {1u, 2u, 3u})
        for (std::uint32_t sep : {0u, 1u})
            s.push_back([=](SceneSetup& c) {
                c.name = "tilted square under a gaussian, n " + std::to_string(n) + " separable " + std::to_string(sep);
                c.squares.push_back(std::make_unique<Square>(0, 0, 1, 0, std::vector<double>{0.0, 5.0, 2.0, -3.0}));
                c.cam = tilted(n);
                // Comes after the camera is assigned, which would otherwise wipe these settings.
                gaussian(c.cam, 0.8, 2.0, sep);
                c.background = 0.25;
            });
    for (std::uint32_t n : {1u, 2u})
        for (std::uint32_t sep : {0u, 1u})
            s.push_back([=](SceneSetup& c) {
                c.name = "isolated feature blurred, n " + std::to_string(n) + " separable " + std::to_string(sep);
                c.squares.push_back(std::make_unique<Square>(0.3, 0.3, 0.4, 0, std::vector<double>{4.0, 4.0, 4.0, 4.0}));
                c.cam = headOn(30, 30, n, 20);
                gaussian(c.cam, 1.2, 3.5, sep);
            });
    s.push_back([](SceneSetup& c) {
        c.name = "two meshes, exact triangles in front, separable gaussian";
        c.squares.push_back(std::make_unique<Square>(0, 0, 1, 0, std::vector<double>{0.0, 5.0, 2.0, -3.0}));
        // This square uses the other element type and another z, so both types meet in one frame
        // and overlap.
        c.squares.push_back(
            std::make_unique<Square>(0.2, 0.1, 0.5, 0.1, std::vector<double>{1.0, -1.0, 0.5, 2.0}, KAVRI_MESH_TRI3_OPT));
        c.cam = headOn(96, 80, 2, 70);
        gaussian(c.cam, 0.8, 2.0, 1);
        c.background = 0.1;
    });
    return s;
}

std::string renderScene(const SceneSetup& c, std::uint32_t mode, std::uint16_t tile, std::vector<double>* img) {
    KavriRenderOptions o = options(mode, c.background);
    o.tile_size_override = tile;
    // Follows the sample count: 12 with one sample per pixel side, 48 with four.
    o.global_subpx_tile_size_min = std::uint16_t(12 * c.cam.sub_sample);
    // The list keeps the order of the squares, which the depth scenes rely on to test both orders.
    std::vector<const KavriMesh*> meshes;
    for (const auto& sq : c.squares) meshes.push_back(&sq->mesh);
    return render(meshes, c.cam, o, img);
}

TEST(TileLocalImage, EveryFrameWideSceneRendersTheSameImage) {
    for (const auto& make : scenes()) {
        // A new scene for each builder, because builders append squares and would otherwise pile
        // up on the previous scene.
        SceneSetup c;
        make(c);
        std::vector<double> wide;
        ASSERT_EQ(renderScene(c, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0, &wide), "") << c.name;
        // Two blank images would agree as well, so the reference must first show more than 20
        // pixels that differ from the background.
        std::size_t drawn = 0;
        for (double v : wide) drawn += v != c.background;
        EXPECT_GT(drawn, 20u) << c.name;
        // Tiles of 3 and 5 pixels: most elements and every halo cross tile
        // borders; 0 takes the default edge.
        for (std::uint16_t tile : {std::uint16_t(3), std::uint16_t(5), std::uint16_t(0)}) {
            std::vector<double> local;
            ASSERT_EQ(renderScene(c, KAVRI_BUFFER_TILE_LOCAL, tile, &local), "") << c.name;
            ASSERT_EQ(local.size(), wide.size());
            // With one sample per pixel and no kernel nothing is summed, so there is no order of
            // additions that could change the rounding.
            const bool exact = c.cam.sub_sample == 1 && !c.psf();
            // The tolerance is absolute near zero and grows with the value: a pixel of -7 may
            // differ by 8e-12. The exact branch compares bytes, so it even tells -0 from 0.
            for (std::size_t i = 0; i < wide.size(); ++i) {
                if (exact)
                    ASSERT_EQ(std::memcmp(&local[i], &wide[i], sizeof(double)), 0)
                        << c.name << ", tile " << tile << ", pixel " << i << ": " << local[i] << " vs " << wide[i];
                else
                    ASSERT_NEAR(local[i], wide[i], 1e-12 * (1 + std::fabs(wide[i])))
                        << c.name << ", tile " << tile << ", pixel " << i;
            }
        }
    }
}

// Tiles so narrow that a job's rows of samples hold two or three columns:
// where two meshes overlap, the nearer one's depth must survive the farther
// one's samples in the same job, as in the frame-wide buffer.
TEST(TileLocalImage, OverlappingMeshesInNarrowTilesKeepTheNearerSurface) {
    for (std::uint32_t n : {1u, 2u, 3u})
        for (double zb : {0.5, -0.5})
            for (bool b_first : {false, true}) {
                SceneSetup c;
                auto a = std::make_unique<Square>(0.0, 0.0, 1.0, 0.0, std::vector<double>{1, 1, 1, 1});
                auto b = std::make_unique<Square>(0.25, 0.25, 0.5, zb, std::vector<double>{2, 2, 2, 2});
                if (b_first) std::swap(a, b);
                c.squares.push_back(std::move(a));
                c.squares.push_back(std::move(b));
                c.cam = headOn(20, 20, n, 20);
                std::vector<double> wide;
                ASSERT_EQ(renderScene(c, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0, &wide), "");
                for (std::uint16_t tile : {std::uint16_t(1), std::uint16_t(2), std::uint16_t(3)}) {
                    // Keeps a tile's core at three samples or fewer per side: tiles 1, 2 and 3 for
                    // n = 1, but only tile 1 for n = 2 and n = 3.
                    if (tile * n > 3) continue;
                    std::vector<double> local;
                    ASSERT_EQ(renderScene(c, KAVRI_BUFFER_TILE_LOCAL, tile, &local), "");
                    ASSERT_EQ(local.size(), wide.size());
                    for (std::size_t i = 0; i < wide.size(); ++i)
                        ASSERT_NEAR(local[i], wide[i], 1e-12 * (1 + std::fabs(wide[i])))
                            << "n " << n << ", z " << zb << (b_first ? ", b first" : ", a first") << ", tile " << tile
                            << ", pixel " << i;
                }
            }
}

TEST(TileLocalImage, LensFailingInTheHaloFailsBothModesAlike) {
    // The same lens as in the frame-wide test: its inverse fails only at the
    // centre of pixel (33, 12), in a two-pixel right halo.
    struct Case {
        // The radius decides whether the halo gets as far as column 33: the image ends at column
        // 31, so a halo of two pixels covers 32 and 33, and one of a single pixel stops at 32.
        // Only the wide halo combined with map 1 is expected to fail.
        double psf_radius;
        std::uint32_t map;
        const char* want;
    } cases[] = {{2.0, 0, ""}, {2.0, 1, "NonFiniteDistort"}, {1.0, 1, ""}};
    for (const Case& k : cases) {
        SceneSetup c;
        c.squares.push_back(std::make_unique<Square>(0, 0, 1, 0, std::vector<double>{1.0, 1.0, 1.0, 1.0}));
        c.cam = headOn(32, 25, 1, 10);
        c.cam.pixel_size_x_m = c.cam.pixel_size_y_m = 1.0;
        // Measured from the middle of the 32 x 25 image, the centre of pixel (33, 12) lies 33.5 -
        // 16 = 17.5 pixels across and 0 down, which this focal length and a pixel size of 1 turn
        // into exactly 1 and 0.
        c.cam.focal_length_m = 17.5;
        c.cam.pos_z_m = 1;
        c.cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY_EXT;
        c.cam.k1 = c.cam.k4 = -1;
        gaussian(c.cam, 0.7, k.psf_radius, 0);
        c.cam.sub_pixel_center_map = k.map;
        std::vector<double> wide, local;
        EXPECT_EQ(renderScene(c, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, 0, &wide), k.want);
        for (std::uint16_t tile : {std::uint16_t(4), std::uint16_t(0)}) {
            const std::string err = renderScene(c, KAVRI_BUFFER_TILE_LOCAL, tile, &local);
            EXPECT_EQ(err, k.want) << k.psf_radius << " " << k.map << " tile " << tile;
            // Pixels are compared only where a render was expected to succeed and did; after an
            // error there is no image to judge.
            if (err.empty() && std::string(k.want).empty()) {
                for (std::size_t i = 0; i < wide.size(); ++i) ASSERT_NEAR(local[i], wide[i], 1e-12) << i;
            }
        }
    }
}

// A job whose tile no element reaches still clears its scratch and runs the
// resolve, which finds no covered row: the job sets its core to the
// background in every field and leaves every other pixel as it was, with or
// without a point-spread function, whatever the scratch held before.
TEST(TileLocalJob, JobWithoutReferencesWritesOnlyBackgroundToItsCore) {
    using namespace kavri;
    // Powers of two that add up to exactly 1, so a constant 0.25 stays 0.25 under this kernel
    // without rounding, as the exact compare at the end needs.
    double w3[9] = {0.0625, 0.125, 0.0625, 0.125, 0.25, 0.125, 0.0625, 0.125, 0.0625};
    for (int psf = 0; psf < 2; ++psf) {
        RenderCamera cam;
        cam.sub_sample = 2;
        cam.pixels_x = 12;
        cam.pixels_y = 10;
        if (psf) {
            cam.psf_kernel.kind = PsfKernelKind::full_2d;
            cam.psf_kernel.radius_x = cam.psf_kernel.radius_y = 1;
            cam.psf_kernel.halo_px = 1;
            // The same halo in sub-pixels, halo_px * sub_sample = 1 * 2; the two are set by hand
            // here and must agree.
            cam.psf_kernel.halo_subpx = 2;
            cam.psf_kernel.weights_2d = {w3, 9};
        }
        // b is the side of the tile with its halo, in samples: 4 * 2 = 8 without a kernel and (4 +
        // 2) * 2 = 12 with one.
        const std::uint64_t halo = cam.psf_kernel.halo_px, tile = 4, b = (tile + 2 * halo) * 2;
        // Two fields of 10 rows and 12 columns. The -5 is neither the background nor a stale
        // scratch value, so an untouched pixel can be told from a written one.
        std::vector<double> frame(2 * 10 * 12, -5.0);
        NdArray fb;
        ASSERT_EQ(makeNdView(frame.data(), {2, 10, 12}, &fb), Err::Ok);
        Arena arena;
        RasterWorker w;
        ASSERT_EQ(allocRasterScratch(arena, 2, b, &w.scratch), Err::Ok);
        // Whatever an earlier job left: covered rows, shaded values.
        for (std::uint64_t i = 0; i < w.scratch.plane_len; ++i) {
            w.scratch.depth[i] = 1.0;
            // The second field's plane starts plane_len values after the first.
            w.scratch.values.data[i] = w.scratch.values.data[w.scratch.plane_len + i] = 9.0;
        }
        for (std::uint64_t r = 0; r < b; ++r) {
            // Marks the whole row as covered. If the job did not reset these spans, the resolve
            // could take the stale 9.0 values for shaded samples.
            w.scratch.row_min_col[r] = 0;
            w.scratch.row_max_col[r] = b - 1;
        }
        RasterContext ctx;
        RenderConfig cfg;
        cfg.background_value = 0.25;
        ctx.params = RasterFrameParams{&cam, cfg, 0, std::uint16_t(tile)};
        ctx.frame_buffer = &fb;
        ctx.field_count = 2;
        ctx.scratch_row_width = b;
        ctx.workers = &w;
        ctx.worker_count = 1;
        RasterJob job;
        job.ref_count = 0;
        // The core covers pixels 4 to 7 on both axes, its upper bounds being exclusive, as the
        // check on the frame below shows.
        job.core_x0 = 4;
        job.core_y0 = 4;
        job.core_x1 = 8;
        job.core_y1 = 8;
        const std::int32_t h = std::int32_t(halo);
        // The sampled area is the core widened by the halo, in whole pixels: 3 to 9 with the
        // kernel, 4 to 8 without.
        job.sample_px[0] = 4 - h;
        job.sample_px[1] = 4 - h;
        job.sample_px[2] = 8 + h;
        job.sample_px[3] = 8 + h;
        ctx.jobs = &job;
        ASSERT_EQ(runJobsTileLocalNoStats(&ctx, 0, 0, 1), Err::Ok);
        for (std::uint64_t f = 0; f < 2; ++f)
            for (std::uint64_t y = 0; y < 10; ++y)
                for (std::uint64_t x = 0; x < 12; ++x) {
                    // Halo pixels such as x = 3 are sampled under the kernel but lie outside the
                    // core, so they must still hold -5.
                    const bool core = x >= 4 && x < 8 && y >= 4 && y < 8;
                    ASSERT_EQ(frame[(f * 10 + y) * 12 + x], core ? 0.25 : -5.0) << psf << " " << x << "," << y;
                }
        // A first column beyond the last one means an empty span, so this shows that the job reset
        // the rows that were marked as covered above.
        for (std::uint64_t r = 0; r < b; ++r) EXPECT_GT(w.scratch.row_min_col[r], w.scratch.row_max_col[r]);
    }
}

}  // namespace
