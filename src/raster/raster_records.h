// What the job rasterizer reads of the frame's records: the per-frame
// parameters, the raster plan's records and the geometry stage's per-mesh
// records (through a few accessors, so the bodies do not depend on their
// layout).
#pragma once

#include <cstdint>

#include "api/render_config.h"
#include "frame/textured_shader.h"
#include "shading/shade_batch.h"
#include "raster/raster_plan.h"
#include "render/render_camera.h"

namespace kavri {

struct MeshPrep;       // the geometry stage's per-mesh record
struct MeshPrepExtra;  // its hull record

inline constexpr int kMeshTypeCount = 7;    // values 0 .. 6 (3 unused)
inline constexpr int kShaderKindCount = 9;  // values 0 .. 8

// The per-frame parameters every raster job receives by value.
struct RasterFrameParams {
    const RenderCamera* camera = nullptr;
    RenderConfig config;
    std::uint64_t frame_index = 0;
    std::uint16_t tile_edge = 0;
};

// Function-shader inputs of one element: the coordinate rows u and v (not
// read in coord mode element_coords) and the z row of the nodal normals
// (read only when has_normals is set).
struct FuncShaderInputs {
    double u[kMaxElementNodes];
    double v[kMaxElementNodes];
    double nz[kMaxElementNodes];
    bool has_normals;
};

std::uint8_t meshTypeOf(const MeshPrep& p) noexcept;
std::uint8_t shaderKindOf(const MeshPrep& p) noexcept;

// The X, Y and Z rows of an element's node block (one value per node each).
struct ElementNodes {
    const double* x;
    const double* y;
    const double* z;
};
ElementNodes elementNodes(const MeshPrep& p, std::uint64_t element) noexcept;

// output = offset + scale * value.
struct ValueMap {
    double scale = 1, offset = 0;
};
ValueMap nodalValueMapOf(const MeshPrep& p) noexcept;

const TexturedShader& texturedShaderOf(const MeshPrep& p) noexcept;

// Fills an element's ElementAttrs for a nodal-field or textured mesh: nodal
// fields of the frame min(frame, last frame) in slots 0 .. F-1, or u and v in
// slots 0 and 1; the normals in slots 11 .. 13 when present; zero elsewhere.
void gatherElementAttrs(const MeshPrep& p, std::uint64_t element, std::uint64_t frame, ElementAttrs& out) noexcept;

// The coordinate rows of a function-shader element by its coordinate mode,
// and the z row of its normals.
void gatherFuncShaderInputs(const MeshPrep& p, std::uint64_t element, FuncShaderInputs& out) noexcept;

}  // namespace kavri
