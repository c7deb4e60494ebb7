// The frame level of the geometry stage: per frame job, the tile edge, the
// frame's statistics records, every mesh's geometry, the element totals and
// the raster plan.
#pragma once

#include <cstdint>

#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/parallel.h"
#include "frame/frame_geometry.h"
#include "frame/frame_stats.h"

namespace kavri {

// Prepares the frame of `in` on the workers of `pool`: fills `out` (arrays
// from `frame_arena`), the statistics record (planes from the
// general-purpose allocator) and the geometry timings of `summary`.
Err prepareFrameGeometry(Allocator& frame_arena, WorkerPool pool, const FrameGeometryInputs& in, FrameGeometry& out,
                         FrameStats& stats, FrameSummary& summary) noexcept;

// The workers a frame's geometry runs on, of the `workers` of its group: one
// for every kGeometryElementsPerWorker elements (rounded up), at most all of
// them, so that each has a few blocks of every loop of the stage to take
// and a small mesh does not wake workers for loops of a block or two. Its
// results do not depend on the count.
inline constexpr std::uint64_t kGeometryElementsPerWorker = 2048;
std::uint64_t geometryWorkers(std::uint64_t workers, const RenderMesh* meshes, std::uint64_t mesh_count) noexcept;

// Tile edge in pixels of a frame's raster jobs.
std::uint16_t frameTileEdge(const RenderConfig& cfg, const RenderCamera& cam) noexcept;

// The bytes prepareFrameGeometry takes from its arena for one frame of
// these meshes through this camera on `workers` workers, estimated from the
// element, node and tile counts for sizing the arena once: `likely` is
// about what a frame of three-node triangles takes (more nodes per element
// take a little more each), `bound` half as much again, so that frames
// taking more than the likely bytes still fit. Reserve the bound and touch
// the likely bytes first: memory that is never touched costs nothing, and
// every fresh page touched costs the clearing of it.
struct FrameGeometryBytes {
    std::uint64_t likely = 0;
    std::uint64_t bound = 0;
};
FrameGeometryBytes frameGeometryBytes(const RenderConfig& cfg, const RenderCamera& cam, const RenderMesh* meshes,
                                      std::uint64_t mesh_count, std::uint64_t workers) noexcept;

// Gives back the statistics planes of a full-statistics record (they come
// from the general-purpose allocator) and marks the record empty, so a
// second call gives back nothing.
void freeFrameStatsBuffers(ReportMode mode, FrameStats& stats) noexcept;

}  // namespace kavri
