// The inputs of the geometry and raster stages of one frame, for the tests
// that run the two stages themselves instead of a render call.
#pragma once

#include <cstdint>

#include "geometry/frame_geometry.h"
#include "raster/raster_frame.h"

namespace kavri {

inline FrameGeometryInputs geometryInputs(const RenderCamera& cam, const RenderConfig& cfg, const RenderMesh* meshes,
                                          std::uint64_t mesh_count) {
    FrameGeometryInputs in;
    in.camera = &cam;
    in.config = &cfg;
    in.meshes = meshes;
    in.mesh_count = mesh_count;
    return in;
}

inline FrameRasterInputs rasterInputs(const RenderCamera& cam, const RenderConfig& cfg, const FrameGeometry& geo,
                                      Allocator& frame_arena) {
    FrameRasterInputs rin;
    rin.camera = &cam;
    rin.config = &cfg;
    rin.geometry = &geo;
    rin.frame_arena = &frame_arena;
    return rin;
}

}  // namespace kavri
