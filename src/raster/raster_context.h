// The records of a raster pass that the job-range loops read and write, and
// the six job rasterizers they call (by report mode and buffer family).
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/ndarray.h"
#include "core/task_pool.h"
#include "frame/frame_stats.h"
#include "frame/mesh_prep.h"
#include "frame/raster_plan.h"

namespace kavri {

// The per-frame parameters every job receives by value.
struct RasterFrameParams {
    double background_value = 0;
    std::uint32_t sub_sample = 1;
    std::uint32_t pixels_x = 0, pixels_y = 0;
    std::uint8_t field_count = 1;
};

// The frame-wide sub-pixel buffer of the global_subpx modes.
struct GlobalSubpxBuffer {
    double* planes = nullptr;
    std::uint64_t plane_count = 0;
    std::uint64_t width = 0, height = 0;
};

// A worker's own scratch; its view of the frame-wide buffer is placed at the
// current job's origin.
struct RasterScratch {
    double* planes = nullptr;
    std::uint64_t plane_count = 0;
    std::uint64_t width = 0, height = 0;
    std::uint64_t origin_x = 0, origin_y = 0;
};

struct RasterWorker {
    Arena* arena = nullptr;
    RasterScratch scratch;
    FrameStatsHead worker_stats;
    std::uint64_t jobs_done = 0;
};

struct RasterContext {
    TaskPool* io = nullptr;
    RasterFrameParams params;
    FrameStats* stats = nullptr;
    const ElementRef* refs = nullptr;
    const RasterJob* jobs = nullptr;
    const MeshPrep* mesh_preps = nullptr;
    const MeshPrepExtra* mesh_prep_extras = nullptr;
    std::uint64_t mesh_prep_extra_count = 0;
    const GlobalSubpxBuffer* subpx_buffer = nullptr;  // frame-wide passes
    NdArray* frame_buffer = nullptr;                  // tile-local passes
    RasterWorker* workers = nullptr;
    std::uint64_t worker_count = 0;
    std::uint64_t scratch_row_width = 0;
    std::uint8_t field_count = 1;
};

// The job rasterizers. Not built yet: they render nothing and succeed, so
// frames keep the background value.
Err rasterJobGlobalSubpxNoStats(RasterFrameParams params, RasterJob job, const ElementRef* refs,
                                const MeshPrep* preps, const MeshPrepExtra* extras, std::uint64_t extra_count,
                                RasterScratch& scratch, std::uint64_t scratch_row_width) noexcept;
Err rasterJobGlobalSubpxFrameStats(TaskPool* io, RasterFrameParams params, FrameStatsHead& stats, RasterJob job,
                                   const ElementRef* refs, const MeshPrep* preps, const MeshPrepExtra* extras,
                                   std::uint64_t extra_count, RasterScratch& scratch,
                                   std::uint64_t scratch_row_width) noexcept;
Err rasterJobGlobalSubpxFullStats(TaskPool* io, RasterFrameParams params, FrameStats& stats, RasterJob job,
                                  const ElementRef* refs, const MeshPrep* preps, const MeshPrepExtra* extras,
                                  std::uint64_t extra_count, RasterScratch& scratch,
                                  std::uint64_t scratch_row_width) noexcept;
Err rasterJobTileLocalNoStats(RasterFrameParams params, RasterJob job, const ElementRef* refs, const MeshPrep* preps,
                              const MeshPrepExtra* extras, std::uint64_t extra_count, NdArray* frame,
                              RasterScratch& scratch, std::uint8_t field_count,
                              std::uint64_t scratch_row_width) noexcept;
Err rasterJobTileLocalFrameStats(TaskPool* io, RasterFrameParams params, FrameStatsHead& stats, RasterJob job,
                                 const ElementRef* refs, const MeshPrep* preps, const MeshPrepExtra* extras,
                                 std::uint64_t extra_count, NdArray* frame, RasterScratch& scratch,
                                 std::uint8_t field_count, std::uint64_t scratch_row_width) noexcept;
Err rasterJobTileLocalFullStats(TaskPool* io, RasterFrameParams params, FrameStats& stats, RasterJob job,
                                const ElementRef* refs, const MeshPrep* preps, const MeshPrepExtra* extras,
                                std::uint64_t extra_count, NdArray* frame, RasterScratch& scratch,
                                std::uint8_t field_count, std::uint64_t scratch_row_width) noexcept;

}  // namespace kavri
