// The statistics planes of a frame without meshes, made by the geometry
// stage's own set-up (shapes, switches and starting values as a render
// makes them), for tests and benchmarks that fill them by hand.
#pragma once

#include "geometry/frame_geometry.h"

namespace kavri::test {

inline Err createFramePlanes(const RenderConfig& cfg, const RenderCamera& cam, FrameStats* stats) {
    FrameGeometryInputs in;
    in.config = &cfg;
    in.camera = &cam;
    Arena arena(gpa());
    FrameGeometry geo;
    FrameSummary summary;
    return prepareFrameGeometry(arena, WorkerPool{}, in, geo, *stats, summary);
}

}  // namespace kavri::test
