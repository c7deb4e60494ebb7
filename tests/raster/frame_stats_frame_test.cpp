// The frame raster stage in report mode frame_stats on whole frames: the
// merged counters are the same for one and eight workers in every buffer
// mode, and stripes add up to a frame whose counters cover it once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/import_camera.h"
#include "api/import_scene.h"
#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/task_pool.h"
#include "frame_counters.h"
#include "frame_stage_inputs.h"
#include "render/run_render.h"
#include "shape_scenes.h"

namespace kavri {
namespace {

using namespace kavri_test;

struct FrameCounters {
    Err raster = Err::Ok;
    FrameStatsHead head;
    std::vector<double> image;
};

// One frame of the mesh through the geometry and raster stages on
// `threads` workers.
FrameCounters rasterOnce(const KavriMesh& km, const KavriCamera& kc, const KavriRenderOptions& o,
                         std::uint16_t threads) {
    FrameCounters out;
    Frames frames(km, kc, o, threads);
    FrameStats stats;
    FrameSummary summary;
    out.raster = frames.frame(nullptr, stats, summary, out.image);
    out.head = stats.head;
    // The two job times reach the summary.
    EXPECT_EQ(summary.cam_invert_ns, stats.head.cam_invert_ns);
    EXPECT_EQ(summary.elem_loop_ns, stats.head.elem_loop_ns);
    if (frames.config().buffer_mode == BufferMode::tile_local) {
        EXPECT_EQ(summary.scratch_resolve_ns, stats.head.scratch_resolve_ns);
    }
    return out;
}

KavriRenderOptions statsOptions(std::uint32_t buffer) { return smallTileOptions(buffer, KAVRI_REPORT_FRAME_STATS); }

TEST(FrameStatsFrame, CountersDoNotDependOnTheWorkerCount) {
    for (std::uint32_t buffer :
         {KAVRI_BUFFER_TILE_LOCAL, KAVRI_BUFFER_GLOBAL_SUBPX_FULL, KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE})
        for (std::uint32_t type : kAllTypes) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + " type " + std::to_string(type));
            ShapeMesh m(type, Kind::nodal);
            const KavriCamera cam = shapeCamera(2);
            const FrameCounters one = rasterOnce(m.mesh, cam, statsOptions(buffer), 1);
            const FrameCounters eight = rasterOnce(m.mesh, cam, statsOptions(buffer), 8);
            ASSERT_EQ(one.raster, Err::Ok);
            ASSERT_EQ(eight.raster, Err::Ok);
            const FrameStatsHead &a = one.head, &b = eight.head;
            EXPECT_GT(a.shaded_subpx, 0u);
            EXPECT_GT(a.solver_calls, 0u);
            test::expectSameCounters(a, b);
            EXPECT_EQ(a.depth_tests + a.depth_tests_failed, 0u);
            const bool newton = type != KAVRI_MESH_TRI3 && type != KAVRI_MESH_TRI3_OPT;
            if (newton) {
                // Every lane that passed the hull pre-test was solved once.
                EXPECT_EQ(a.solver_calls, a.tess_passes);
                EXPECT_GT(a.solver_iters, 0u);
            } else {
                EXPECT_EQ(a.solver_calls % 8, 0u);
                EXPECT_EQ(a.solver_iters + a.solver_failed + a.tess_checks + a.tess_passes, 0u);
            }
            ASSERT_EQ(one.image.size(), eight.image.size());
            EXPECT_EQ(std::memcmp(one.image.data(), eight.image.data(), one.image.size() * sizeof(double)), 0);
        }
}

TEST(FrameStatsFrame, FrameWideShadedCountIsTheCoveredSamples) {
    // One surface drawn once in the frame-wide modes (no halo, no overlap):
    // every sample that reached the frame-wide buffer counts once, whether
    // the frame is one band or several stripes.
    for (std::uint32_t type : {KAVRI_MESH_TRI3_OPT, KAVRI_MESH_QUAD4}) {
        ShapeMesh m(type, Kind::nodal);
        const KavriCamera cam = shapeCamera(1);  // one sample per pixel: the image shows the samples
        const FrameCounters full = rasterOnce(m.mesh, cam, statsOptions(KAVRI_BUFFER_GLOBAL_SUBPX_FULL), 3);
        const FrameCounters stripes = rasterOnce(m.mesh, cam, statsOptions(KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE), 3);
        ASSERT_EQ(full.raster, Err::Ok);
        ASSERT_EQ(stripes.raster, Err::Ok);
        std::uint64_t drawn = 0;
        for (double v : full.image) drawn += v != -7;
        EXPECT_EQ(full.head.shaded_subpx, drawn) << type;
        EXPECT_EQ(stripes.head.shaded_subpx, drawn) << type;
    }
}

TEST(FrameStatsFrame, FailedPassMergesNothing) {
    // A lens whose inverse fails at one sample of the right halo (k1 = k4 =
    // -1: 0 / 0 on the unit circle, reached by pixel (33, 12) with a 17.5
    // pixel focal length): with the centre map the job there fails, and so
    // does the frame's one pass, whose other jobs counted; without the map
    // the frame is drawn and counted.
    for (std::uint32_t map : {0u, 1u}) {
        SCOPED_TRACE(map);
        ShapeMesh m(KAVRI_MESH_TRI3, Kind::nodal);
        KavriCamera cam = shapeCamera(1);
        cam.pixels_x = 32;
        cam.pixels_y = 25;
        cam.pixel_size_x_m = cam.pixel_size_y_m = 1.0;
        cam.focal_length_m = 17.5;
        cam.pos_z_m = 1;
        for (std::size_t i = 0; i < m.coords.size(); i += 3) m.coords[i] *= 20, m.coords[i + 1] *= 20;
        cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY_EXT;
        cam.k1 = cam.k4 = -1;
        cam.psf_type = KAVRI_PSF_GAUSSIAN;
        cam.psf_sigma_x = cam.psf_sigma_y = 0.7;
        cam.psf_radius = 2.0;
        cam.sub_pixel_center_map = map;
        const FrameCounters f = rasterOnce(m.mesh, cam, statsOptions(KAVRI_BUFFER_GLOBAL_SUBPX_FULL), 2);
        if (map == 1) {
            EXPECT_EQ(f.raster, Err::NonFiniteDistort);
            EXPECT_EQ(f.head.solver_calls + f.head.shaded_subpx + f.head.max_elems_in_tile, 0u);
            EXPECT_EQ(f.head.cam_invert_ns + f.head.elem_loop_ns + f.head.scratch_resolve_ns, 0.0);
        } else {
            ASSERT_EQ(f.raster, Err::Ok);
            EXPECT_GT(f.head.solver_calls, 0u);
            EXPECT_GT(f.head.shaded_subpx, 0u);
        }
    }
}

}  // namespace
}  // namespace kavri
