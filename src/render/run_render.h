// The render orchestrator: shared preparation (output directory, render
// cameras, render meshes, all-frames field scales), the render passes with
// one thread per render group, and the render summary.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/mesh_record.h"
#include "api/render_config.h"
#include "camera/camera_record.h"
#include "render/frame_job.h"
#include "render/render_groups.h"

namespace kavri {

struct RunRenderArgs {
    const RenderGroup* groups = nullptr;
    std::uint16_t group_count = 0;
    const CameraRecord* cameras = nullptr;
    std::uint64_t camera_count = 0;
    const MeshView* meshes = nullptr;
    std::uint64_t mesh_count = 0;
    const RenderConfig* config = nullptr;
    std::string_view out_dir;  // empty: no directory
    const NdArray* output = nullptr;
    std::uint64_t max_frames = 1;
    std::uint8_t max_mesh_fields = 1;
    std::int64_t start_ns = 0;
    const ImageOutputOps* image_ops = nullptr;  // null: the library's image output
    ReportIo report_io;  // the per-frame reports, the render summary and the clock of the timed stages
    // Groups whose workers may still be starting (null: all started): their
    // starts are waited for, and a refused start returned, before the output
    // directory is made and before each frame's raster stage, the first
    // stage that writes anything the caller sees.
    RenderGroupSet* starting = nullptr;
};

Err runRender(const RunRenderArgs& args) noexcept;

// The group loops of the two render modes (one pass each).
Err runRenderGroupPerFrame(const RenderGroup& group, SharedRenderState& shared) noexcept;
Err runRenderGroupQueue(const RenderGroup& group, SharedRenderState& shared) noexcept;

// The render meshes of a call, from `arena`: private node coordinates and,
// for texture meshes and function-shader meshes with texture coordinates,
// the per-element texture coordinates [elements, 2, nodes per element].
// Large copies are split over the pool's workers.
Err buildRenderMeshes(Arena& arena, const MeshView* meshes, std::uint64_t n, RenderMesh** out,
                      WorkerPool pool = {}) noexcept;

// The render cameras of a call and their release.
Err buildRenderCameras(const CameraRecord* cams, std::uint64_t n, WorkerPool pool, RenderCamera** out) noexcept;
void freeRenderCameras(RenderCamera* cams, std::uint64_t n) noexcept;

}  // namespace kavri
