// Render cameras: the pose block, the sub-pixel factor, the lens checks that
// run whatever the validation mode, the undistorted frame bounds, and the
// release of everything a failed camera had built.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camera/sample_grid.h"
#include "core/task_pool.h"
#include "render/run_render.h"

namespace kavri {
namespace {

CameraRecord baseCamera() {
    CameraRecord c;
    c.pixels_x = 1000;
    c.pixels_y = 500;
    c.pixel_size_x_m = c.pixel_size_y_m = 1e-5;  // a 10 mm wide sensor
    c.focal_length_m = 0.05;
    c.pos_x_m = 3;
    c.pos_y_m = 4;
    c.pos_z_m = 0;
    c.roi_cent_x_m = 0;
    c.roi_cent_y_m = 0;
    c.roi_cent_z_m = 0;
    c.sub_sample = 0;
    c.sub_pixel_center_map = true;
    return c;
}

TEST(RenderCamera, PoseBlockAndDefaults) {
    CameraRecord c = baseCamera();
    const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about z
    for (int i = 0; i < 9; ++i) c.rot_matrix[i] = R[i];
    RenderCamera rc;
    ASSERT_EQ(buildRenderCamera(c, &rc), Err::Ok);
    EXPECT_EQ(rc.sub_sample, 2u);
    EXPECT_DOUBLE_EQ(rc.roi_plane_dist_m, 5.0);
    EXPECT_DOUBLE_EQ(rc.sensor_size_x_m, 0.01);
    EXPECT_DOUBLE_EQ(rc.roi_plane_size_x_m, 1.0);  // 5 m / 50 mm x 10 mm
    EXPECT_DOUBLE_EQ(rc.roi_plane_size_y_m, 0.5);
    EXPECT_FALSE(rc.frame_bounds.present);
    EXPECT_EQ(rc.subpx_center_table.count, 0u);
    // world_to_camera inverts camera_to_world.
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += rc.world_to_camera[r * 4 + k] * rc.camera_to_world[k * 4 + col];
            EXPECT_NEAR(s, r == col ? 1.0 : 0.0, 1e-12);
        }
    EXPECT_EQ(rc.camera_to_world[3], 3.0);
    EXPECT_EQ(rc.camera_to_world[7], 4.0);
    freeRenderCamera(rc);
}

TEST(RenderCamera, NoTableWithoutLensModelEvenWhenRequested) {
    // A large camera without a lens: nothing would read the table.
    CameraRecord c = baseCamera();
    c.pixels_x = 60000;
    c.pixels_y = 60000;
    c.sub_sample = 8;
    c.sub_pixel_center_map = false;
    RenderCamera rc;
    ASSERT_EQ(buildRenderCamera(c, &rc), Err::Ok);
    EXPECT_EQ(rc.subpx_center_table.count, 0u);
    EXPECT_FALSE(rc.frame_bounds.present);
    freeRenderCamera(rc);
}

TEST(RenderCamera, CentreTableIsTheGridBuildersOnAnyWorkerCount) {
    CameraRecord c = baseCamera();
    c.pixels_x = 37;
    c.pixels_y = 23;
    c.sub_sample = 3;
    c.sub_pixel_center_map = false;
    c.distortion.model = DistortionModel::brown_conrady;
    c.distortion.bc = BrownConrady{-0.2, 0.05, 0.01, 1e-3, -2e-3};
    RenderCamera one, four;
    ASSERT_EQ(buildRenderCamera(c, &one), Err::Ok);
    TaskPool pool;
    ASSERT_EQ(pool.start(3), Err::Ok);
    ASSERT_EQ(buildRenderCamera(c, &four, WorkerPool{&pool, 4}), Err::Ok);
    ASSERT_EQ(one.subpx_center_table.count, 37u * 23u * 9u * 2u);
    ASSERT_EQ(four.subpx_center_table.count, one.subpx_center_table.count);
    EXPECT_EQ(std::memcmp(one.subpx_center_table.data, four.subpx_center_table.data,
                          one.subpx_center_table.count * sizeof(double)),
              0);
    // Pixel row 11 from the sample-grid builder itself.
    const std::uint64_t cols = 37 * 3;
    std::vector<double> g(2 * 3 * cols);
    ASSERT_EQ(buildSubpxSampleGrid(one, 0, 37, 11, 12, cols, g.data(), g.size()), Err::Ok);
    for (std::uint64_t r = 0; r < 3; ++r)
        for (std::uint64_t i = 0; i < cols; ++i) {
            ASSERT_EQ(one.subpx_center_table.at(33 + r, i, 0), g[r * cols + i]);
            ASSERT_EQ(one.subpx_center_table.at(33 + r, i, 1), g[3 * cols + r * cols + i]);
        }
    freeRenderCamera(one);
    freeRenderCamera(four);
}

TEST(RenderCamera, LensBoundsWidenTheImageByOnePixel) {
    CameraRecord c = baseCamera();
    c.pixels_x = 40;
    c.pixels_y = 20;
    c.sub_sample = 1;
    c.distortion.model = DistortionModel::brown_conrady;
    c.distortion.bc = BrownConrady{0, 0, 0, 0, 0};  // an identity lens
    for (bool table : {false, true}) {
        c.sub_pixel_center_map = !table;
        RenderCamera rc;
        ASSERT_EQ(buildRenderCamera(c, &rc), Err::Ok);
        ASSERT_TRUE(rc.frame_bounds.present);
        if (table) {
            // Sub-pixel centres only: from 0.5 to W - 0.5.
            EXPECT_EQ(rc.subpx_center_table.count, 40u * 20u * 2u);
            EXPECT_NEAR(rc.frame_bounds.x_min, -0.5, 1e-9);
            EXPECT_NEAR(rc.frame_bounds.x_max, 40.5, 1e-9);
            EXPECT_NEAR(rc.frame_bounds.y_max, 20.5, 1e-9);
        } else {
            // The image edges alone.
            EXPECT_NEAR(rc.frame_bounds.x_min, -1.0, 1e-9);
            EXPECT_NEAR(rc.frame_bounds.x_max, 41.0, 1e-9);
            EXPECT_NEAR(rc.frame_bounds.y_min, -1.0, 1e-9);
            EXPECT_NEAR(rc.frame_bounds.y_max, 21.0, 1e-9);
        }
        freeRenderCamera(rc);
    }
}

TEST(RenderCamera, RoiPlaneFootprintOfATenMetreCamera) {
    // 10 m from the region-of-interest centre, a 50 mm lens and a 10 mm wide
    // sensor: the sensor covers 2 m of the plane through the centre.
    CameraRecord c = baseCamera();
    c.pos_x_m = 6;
    c.pos_y_m = 0;
    c.pos_z_m = 8;
    RenderCamera rc;
    ASSERT_EQ(buildRenderCamera(c, &rc), Err::Ok);
    EXPECT_EQ(rc.roi_plane_dist_m, 10.0);
    EXPECT_DOUBLE_EQ(rc.roi_plane_size_x_m, 2.0);
    EXPECT_DOUBLE_EQ(rc.roi_plane_size_y_m, 1.0);
    freeRenderCamera(rc);
}

TEST(RenderCamera, BoundsJoinTheTableAndTheHaloEdges) {
    // An identity lens on a 40 x 20 image; a kernel radius of r pixels
    // widens the edge rectangle to [-r, W + r] x [-r, H + r], and the bounds
    // are the union with the sub-pixel centres, widened by one pixel.
    struct Case {
        const char* name;
        bool centre_map;
        double radius;  // 0: no kernel
        double x_min, x_max, y_min, y_max;
    } cases[] = {
        {"table only", false, 0, -0.5, 40.5, -0.5, 20.5},
        {"table and halo 2", false, 2, -3, 43, -3, 23},
        {"edges of the image", true, 0, -1, 41, -1, 21},
        {"edges with halo 2", true, 2, -3, 43, -3, 23},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CameraRecord c = baseCamera();
        c.pixels_x = 40;
        c.pixels_y = 20;
        c.sub_sample = 1;
        c.sub_pixel_center_map = k.centre_map;
        c.distortion.model = DistortionModel::brown_conrady;
        c.distortion.bc = BrownConrady{0, 0, 0, 0, 0};
        if (k.radius > 0) {
            c.psf.type = PsfType::gaussian;
            c.psf.gaussian = GaussianPsf{1.0, k.radius, true};
        }
        RenderCamera rc;
        ASSERT_EQ(buildRenderCamera(c, &rc), Err::Ok);
        EXPECT_EQ(rc.psf_kernel.halo_px, k.radius);
        ASSERT_TRUE(rc.frame_bounds.present);
        EXPECT_NEAR(rc.frame_bounds.x_min, k.x_min, 1e-9);
        EXPECT_NEAR(rc.frame_bounds.x_max, k.x_max, 1e-9);
        EXPECT_NEAR(rc.frame_bounds.y_min, k.y_min, 1e-9);
        EXPECT_NEAR(rc.frame_bounds.y_max, k.y_max, 1e-9);
        freeRenderCamera(rc);
    }
}

TEST(RenderCamera, TableIsAllocatedBeforeTheKernel) {
    // A lens camera far too large for its sub-pixel table and with a kernel
    // that cannot be built either: the table comes first, so the camera
    // fails for memory; without the lens there is no table and the kernel's
    // fault is reported.
    for (bool lens : {true, false}) {
        SCOPED_TRACE(lens);
        CameraRecord c = baseCamera();
        c.pixels_x = c.pixels_y = 1u << 31;
        c.sub_sample = 4;
        c.sub_pixel_center_map = false;
        if (lens) c.distortion.model = DistortionModel::brown_conrady;
        c.psf.type = PsfType::gaussian;
        c.psf.gaussian = GaussianPsf{1.0, NAN, true};
        RenderCamera rc;
        EXPECT_EQ(buildRenderCamera(c, &rc), lens ? Err::OutOfMemory : Err::InvalidCameraPsf);
    }
}

TEST(RenderCamera, PolynomialMapCheckedAndEarlierCamerasReleased) {
    std::vector<double> coeffs(90, 0.0);
    struct Case {
        std::uint8_t degree;
        std::uint64_t count;
        bool nan;
        Err want;
    } cases[] = {
        {8, 90, false, Err::InvalidPolyDegree},
        {2, 11, false, Err::InvalidPolyCoeffCount},
        {2, 12, true, Err::NonFinitePolyCoeff},
    };
    for (const Case& k : cases) {
        std::fill(coeffs.begin(), coeffs.end(), 0.0);
        if (k.nan) coeffs[5] = NAN;
        CameraRecord good = baseCamera();
        good.psf.type = PsfType::gaussian;
        good.psf.gaussian = GaussianPsf{1.0, 2.0, true};
        CameraRecord bad = good;
        bad.distortion.model = DistortionModel::polynomial;
        bad.distortion.poly = PolyMap{coeffs.data(), k.count, k.degree, PolyMode::coordinate};
        const CameraRecord cams[] = {good, good, bad};
        RenderCamera* rc = nullptr;
        // Under the leak checker this also shows that the kernels of the two
        // cameras built before the failing one are released.
        EXPECT_EQ(buildRenderCameras(cams, 3, WorkerPool{}, &rc), k.want);
        EXPECT_EQ(rc, nullptr);
    }
}

}  // namespace
}  // namespace kavri
