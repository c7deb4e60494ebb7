// The frame raster stage as the render driver calls it: choose the frame
// buffer, fill it with the background value and rasterize the frame's plan.
// The job rasterizers are not built yet, so a frame holds the background.
#pragma once

#include <cstdint>

#include "render/frame_job.h"

namespace kavri {

Err rasterFrame(Allocator& a, TaskPool* io, FrameJob& job, std::uint16_t worker_count) noexcept;

}  // namespace kavri
