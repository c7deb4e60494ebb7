// A camera prepared once per render call: pose matrices, image size,
// sub-pixel factor, point-spread-function kernel, the undistorted sub-pixel
// centres and the image's box in undistorted pixel space.
#pragma once

#include <cstdint>

#include "camera/camera_record.h"
#include "camera/lens.h"
#include "camera/psf.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "core/parallel.h"

namespace kavri {

struct FrameBounds {
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    bool present = false;
};

struct RenderCamera {
    double pixel_size_x_m = 0, pixel_size_y_m = 0;
    double pos_x_m = 0, pos_y_m = 0, pos_z_m = 0;
    double rot_alpha_z = 0, rot_beta_y = 0, rot_gamma_x = 0;
    double rot_matrix[9] = {};
    double roi_cent_x_m = 0, roi_cent_y_m = 0, roi_cent_z_m = 0;
    double focal_length_m = 0;
    double sensor_size_x_m = 0, sensor_size_y_m = 0;
    double roi_plane_size_x_m = 0, roi_plane_size_y_m = 0;
    double roi_plane_dist_m = 0;
    double camera_to_world[16] = {};
    double world_to_camera[16] = {};
    LensModel lens;
    Psf psf;
    PsfKernel psf_kernel;
    // Undistorted sub-pixel centres [H n, W n, 2], no elements when not
    // built. Strides {2 W n, 1, W n}: a sub-pixel row holds its W n x
    // positions, then its W n y positions.
    NdArray subpx_center_table;
    FrameBounds frame_bounds;
    std::uint32_t pixels_x = 0, pixels_y = 0;
    std::uint32_t sub_sample = 2;
    bool coord_sys = false;
    bool sub_pixel_center_map = false;
};

// Builds the render camera of one camera record. On failure everything
// allocated for this camera is released again.
// The table of undistorted sub-pixel centres is filled on the pool's
// workers (the default: on the calling thread alone).
Err buildRenderCamera(const CameraRecord& cam, RenderCamera* out, WorkerPool pool = {}) noexcept;
void freeRenderCamera(RenderCamera& cam) noexcept;

}  // namespace kavri
