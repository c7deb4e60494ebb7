// The frame raster stage as the render driver calls it: choose the frame
// buffer, fill it with the background value and rasterize the frame's plan
// through the job-rasterizer member of its buffer and report modes; the
// statistics modes merge their workers' counters into the frame's head.
#pragma once

#include <cstdint>

#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/alloc.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "core/parallel.h"
#include "frame/frame_geometry.h"
#include "frame/frame_stats.h"
#include "raster/subpx_buffer.h"

namespace kavri {

// Where a frame is rendered: into a save slot's storage (a dense view of the
// camera's size at its start), straight into the caller's output buffer, or
// into a new array from the frame arena.
struct FrameRasterTarget {
    const NdArray* slot_storage = nullptr;
    const NdArray* output = nullptr;
    bool render_into_output = false;
    std::uint64_t camera_index = 0, frame_index = 0;
};

struct FrameRasterInputs {
    const RenderCamera* camera = nullptr;
    const RenderConfig* config = nullptr;
    const FrameGeometry* geometry = nullptr;
    Allocator* frame_arena = nullptr;
    std::uint8_t field_count = 1;
    FrameRasterTarget target;
    // The render group's frame-wide buffer, reused from frame to frame
    // (null: a buffer per frame).
    FrameWideCache* cache = nullptr;
    // The render group's arena for the raster passes' worker records and
    // scratch: sized and backed ahead once for all of the group's frames,
    // and emptied after every pass for the next (null: each pass takes a
    // block of its own, first touched by its workers).
    Arena* pass_scratch = nullptr;
    Clock clock;  // the job times of the statistics modes
    // The frame's tile-local raster pass is the last loop of the pool's call
    // (see WorkerPool::last): its workers exit as they run out of jobs.
    bool last_loop = false;
};

// The bytes of the worker records and scratch of a raster pass of at most
// `workers` workers over frames of `cam` with `field_count` fields, as a
// pass takes them from `pass_scratch` (0 when they cannot be had).
std::uint64_t rasterPassBytes(const RenderConfig& cfg, const RenderCamera& cam, std::uint8_t field_count,
                              std::uint64_t workers) noexcept;

// The same bytes (`bound`) with the start of them that the pass writes
// (`likely`): the worker records and the leading scratch parts that the
// camera and the meshes call for (scratchPartsUsed; `newton_meshes`: a mesh
// of a Newton-solved type is drawn). The pass lays every worker's part out
// before the next part, so the parts after `likely` are written, and their
// pages cleared, only where a job does write them. Both 0 when they cannot
// be had.
struct RasterPassBytes {
    std::uint64_t likely = 0;
    std::uint64_t bound = 0;
};
RasterPassBytes rasterPassSpan(const RenderConfig& cfg, const RenderCamera& cam, std::uint8_t field_count,
                               std::uint64_t workers, bool newton_meshes) noexcept;

// Chooses and fills *frame_buffer and rasterizes the frame on `pool`; in
// the statistics modes the counters and job times reach stats.head and the
// job times the summary.
Err rasterFrame(WorkerPool pool, const FrameRasterInputs& in, NdArray* frame_buffer, FrameStats& stats,
                FrameSummary& summary) noexcept;

}  // namespace kavri
