// The frame level of the geometry stage: per claimed frame job, the tile
// edge, the frame's statistics records, the element totals and the raster
// plan. The per-mesh geometry (transforms, culling, binning) is not built
// yet: every frame's plan is empty, so frames hold the background only.
#pragma once

#include <cstdint>

#include "render/frame_job.h"

namespace kavri {

Err scheduleFrameGeometry(Allocator& batch, TaskPool* io, std::uint16_t worker_count, std::uint64_t total_elements,
                          FrameJob* jobs, std::uint64_t n) noexcept;

Err prepareFrameGeometry(Allocator& batch, TaskPool* io, FrameJob& job, std::uint16_t worker_count) noexcept;

// Tile edge in pixels of a frame's raster jobs.
std::uint16_t frameTileEdge(const RenderConfig& cfg, const RenderCamera& cam) noexcept;

// Gives back the statistics planes of a full-statistics record (they come
// from the general-purpose allocator) and marks the record empty, so a
// second call gives back nothing.
void freeFrameStatsBuffers(ReportMode mode, FrameStats& stats) noexcept;

}  // namespace kavri
