// Input validation and the render plan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/mesh_record.h"
#include "api/render_config.h"
#include "camera/camera_record.h"
#include "core/error.h"
#include "core/ndarray.h"

namespace kavri {

struct RenderPlan {
    std::uint64_t max_frames = 1;
    std::uint64_t out_dims[5] = {};
    std::uint8_t max_mesh_fields = 0;
    std::uint8_t output_fields = 0;
};

// The largest frame count (at least 1) and the largest field count (0 for
// no meshes) over the meshes of a call.
struct MeshExtent {
    std::uint64_t frames = 1;
    std::uint8_t fields = 0;
};
MeshExtent meshExtent(const MeshView* meshes, std::size_t n) noexcept;

// The largest image width and height over a set of cameras (records with
// pixels_x and pixels_y); 0 x 0 for none.
struct ImageExtent {
    std::uint32_t pixels_x = 0, pixels_y = 0;
};
template <class Camera>
ImageExtent largestImage(const Camera* cams, std::size_t n) noexcept {
    ImageExtent e;
    for (std::size_t i = 0; i < n; ++i) {
        if (cams[i].pixels_x > e.pixels_x) e.pixels_x = cams[i].pixels_x;
        if (cams[i].pixels_y > e.pixels_y) e.pixels_y = cams[i].pixels_y;
    }
    return e;
}

// Output fields by image mode for the largest mesh field count m;
// UnsuppedImageModeFieldCount when m does not suit the mode.
Err outputFieldsForImageMode(ImageMode mode, std::uint8_t m, std::uint8_t* out) noexcept;

// The structural checks (mode structure and structure_and_data).
Err validateRenderInputs(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                         const RenderConfig& cfg, const NdArray* output, RenderPlan* plan) noexcept;

// Mode off: the plan and the output-buffer rule only.
Err planRenderOff(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                  const RenderConfig& cfg, const NdArray* output, RenderPlan* plan) noexcept;

// The memory-safety checks that run in every mode (after the above). The
// connectivity range pass is left out when the data scan has already read
// every index (indices_scanned).
Err checkRenderSafety(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                      const RenderConfig& cfg, bool indices_scanned) noexcept;

Err validateFuncShaderParams(FuncShaderBuiltin builtin, const FuncParams& p) noexcept;

// Reads every element of the mesh arrays (mode structure_and_data).
Err scanMeshData(const MeshView* meshes, std::size_t n_meshes) noexcept;

// Runs the validation of the configured mode; the single entry used by the
// render call.
Err validateByMode(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                   const RenderConfig& cfg, const NdArray* output, RenderPlan* plan) noexcept;

}  // namespace kavri
