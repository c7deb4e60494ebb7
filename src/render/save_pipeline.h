// Rendering and saving of claimed frames: in place on the group's thread, or
// through a ring of frame slots handed to the group's saver thread.
#pragma once

#include <cstdint>

#include "render/frame_job.h"

namespace kavri {

// Sets up a group's state; with async_save also its slots, pipeline and
// saver thread. `arena` holds the slots and their buffers; the saver writes
// its frames' reports through `report_io`.
Err setupRenderGroup(TaskPool* io, Arena& arena, const RenderCamera* cameras, std::uint64_t camera_count,
                     std::uint8_t max_fields, const RenderConfig* config, bool async_save,
                     const ImageOutputOps* image_ops, const ReportIo* report_io, GroupRenderState* out) noexcept;

// Renders and saves the jobs in order; `group` is null without a pipeline.
Err renderFrameBatch(TaskPool* io, std::uint16_t worker_count, ReportMode report_mode, GroupRenderState* group,
                     const ImageOutputOps& image_ops, FrameJob* jobs, std::uint64_t n) noexcept;

// Lets the saver write every frame handed to it, joins it and releases the
// slots; returns the saver's first error (Ok without a pipeline).
Err stopSavePipeline(GroupRenderState& group) noexcept;

// Releases a job's statistics and frame arena (each only once).
void releaseFrameOwner(FrameJob& job) noexcept;

// Mean over the meshes of the nodes per element of their type.
double meanNodesPerElement(const RenderMesh* meshes, std::uint64_t n) noexcept;

}  // namespace kavri
