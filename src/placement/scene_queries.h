#pragma once

#include <cstddef>
#include <cstdint>

#include "api/enums.h"
#include "api/mesh_record.h"
#include "camera/camera_record.h"
#include "core/error.h"

namespace kavri {

struct OutputDims {
    std::uint64_t n_cameras = 0, n_frames = 0, n_fields = 0, pixels_y = 0, pixels_x = 0;
};

// The output shape rule of a render: frames from the meshes, fields from
// the shader kinds and the image mode, pixels from the largest camera.
Err computeOutputDims(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                      ImageMode image_mode, OutputDims* out) noexcept;

// Metres per pixel at the depth of a world point.
double pixelResolution(const CameraRecord& c, double px, double py, double pz) noexcept;

}  // namespace kavri
