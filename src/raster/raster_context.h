// The records of a raster pass: one worker record per worker of the pass,
// and the context every job of the pass shares.
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/clock.h"
#include "core/ndarray.h"
#include "core/task_pool.h"
#include "frame/frame_stats.h"
#include "frame/mesh_prep.h"
#include "frame/raster_plan.h"
#include "raster/raster_records.h"
#include "raster/raster_scratch.h"
#include "raster/subpx_buffer.h"

namespace kavri {

// A worker of a raster pass: its own scratch, the placement of its current
// job in the frame-wide buffer, its statistics and its job count.
struct RasterWorker {
    RasterScratch scratch;
    BufferPlacement place;
    FrameStatsHead worker_stats;
    std::uint64_t jobs_done = 0;
};

struct RasterContext {
    TaskPool* io = nullptr;
    Clock clock;  // the job times of the statistics modes
    RasterFrameParams params;
    FrameStats* stats = nullptr;  // the frame's
    const ElementRef* refs = nullptr;
    const RasterJob* jobs = nullptr;
    const MeshPrep* mesh_preps = nullptr;
    const MeshPrepExtra* mesh_prep_extras = nullptr;
    std::uint64_t mesh_count = 0;
    const GlobalSubpxBuffer* subpx_buffer = nullptr;  // frame-wide passes
    NdArray* frame_buffer = nullptr;
    RasterWorker* workers = nullptr;
    std::uint64_t worker_count = 0;
    std::uint64_t scratch_row_width = 0;
    std::uint8_t field_count = 1;
};

}  // namespace kavri
