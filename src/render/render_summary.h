// The render summary printed on standard output after the last pass.
#pragma once

#include <cstdint>

#include "api/render_config.h"
#include "core/text_writer.h"
#include "camera/render_camera.h"

namespace kavri {

struct RenderTimes {
    std::int64_t call_start_ns = 0;
    std::int64_t setup_end_ns = 0;
    std::int64_t dispatch_start_ns = 0;
    std::int64_t dispatch_end_ns = 0;
};

// Writes the summary through the writer and flushes it; the first write
// error ends the summary and is returned.
Err writeRenderSummary(TextWriter& w, const RenderConfig& cfg, const RenderCamera* cameras,
                       std::uint64_t camera_count, std::uint64_t max_frames, const RenderTimes& t) noexcept;

}  // namespace kavri
