// The two builders of a frame's raster plan from the element boxes of its
// meshes: the frame-wide plan of a band of rows (halo only on the band's
// outer sides) and the tile-local binning (halo around every tile). Both
// find the tiles a box reaches with one routine and visit each box once.
#pragma once

#include <cstdint>

#include "core/alloc.h"
#include "core/error.h"
#include "core/page_populate.h"
#include "core/parallel.h"
#include "frame/element_box.h"
#include "geometry/blocks.h"
#include "frame/raster_plan.h"

namespace kavri {

// The boxes of a frame's meshes: mesh m has visible_counts[m] boxes at
// element_boxes[m] and, for cameras with a lens model, as many float boxes
// at element_fboxes[m] (element_fboxes or its entry null: none).
struct FrameBoxes {
    const std::uint64_t* visible_counts = nullptr;
    const ElementBox* const* element_boxes = nullptr;
    const ElementFloatBox* const* element_fboxes = nullptr;
    std::uint64_t mesh_count = 0;
};

// The blocks the binning cuts `boxes` boxes into on `workers` workers:
// about four per worker (blocks of at least 4,096 boxes). Each block counts
// its references per tile, so the plan's counters take tiles x blocks.
Blocks binningBlocks(std::uint64_t boxes, std::uint64_t workers) noexcept;

// Plan of the frame-wide buffer modes over pixel rows [y0, y1) (y0 < y1):
// square tiles of edge T, jobs in row-major tile order (empty tiles get
// none), references of a job in mesh order, then element order.
// DivisionByZero when T is 0; OutOfMemory. Arrays come from `a`. The boxes
// are binned on the workers of `pool` (one worker by default); the plan is
// the same for any number. `backing`, when given, is the backing of `a`'s
// fresh pages that may still run on a worker: it is waited for before the
// scatter writes the references (see binElementsToTiles).
Err buildTileJobs(Allocator& a, std::uint16_t tile_edge, std::uint32_t sub_sample, std::uint16_t width,
                  std::uint16_t y0, std::uint16_t y1, std::uint16_t halo, const FrameBoxes& boxes, RasterPlan* out,
                  WorkerPool pool = WorkerPool{}, PagePopulate* backing = nullptr) noexcept;

// Plan of the tile-local buffer mode over a width x height image: every
// tile's sample rectangle is its core widened by the halo on all sides,
// core_sub and sample_sub are zero. Same orders as buildTileJobs, for any
// worker count. DivisionByZero when T is 0; OutOfMemory.
//
// `backing`, when given, is the backing of `a`'s fresh pages that may still
// run on a worker (PagePopulate); the plan waits for it, after the count
// and the prefix, before the scatter. The references are the plan's last
// and largest array, on the last pages a frame's arena backs: a scatter
// block meeting a huge page still being backed faults it on every worker
// at once, each clearing a huge page of its own (one frame of the plate on
// 15 threads: 8-13 faults, the scatter 0.6 ms median, p90 4-5 ms, up to
// 26-36 ms, in a third of one-frame calls), where waiting costs at most the
// rest of one page's backing, and nothing once it has run.
Err binElementsToTiles(Allocator& a, WorkerPool pool, std::uint16_t tile_edge, std::uint16_t width,
                       std::uint16_t height, std::uint16_t halo, const FrameBoxes& boxes, RasterPlan* out,
                       PagePopulate* backing = nullptr) noexcept;

}  // namespace kavri
