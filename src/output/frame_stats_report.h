// The per-frame text reports of report mode frame_stats: the tile-local
// report ("KAVRI TILE LOCAL RASTER") and, for frames drawn through the
// frame-wide sub-pixel buffer, the global sub-pixel report ("KAVRI GLOBAL
// SUBPIXEL RASTER"). Each layout is a table of rows that one loop walks; a
// report is composed whole into one string and written in one piece, so the
// reports of concurrent render groups never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "camera/render_camera.h"
#include "core/error.h"
#include "frame/frame_stats.h"

namespace kavri {

// What the two reports read of a frame.
struct FrameStatsReportInputs {
    const RenderCamera* camera = nullptr;
    std::uint16_t tile_edge = 0;
    std::uint64_t frame_index = 0, camera_index = 0;
    std::string_view output_dir_name;  // empty: the call has no output directory
    const FrameStatsHead* head = nullptr;  // summary, totals and counters, completed by the report step
};

// Appends the frame's report: the global sub-pixel report when the summary's
// frame_wide flag is set, the tile-local report otherwise.
void appendFrameStatsReport(std::string& out, const FrameStatsReportInputs& in);

// Composes the report and writes it to `fd` in one piece: WriteFailed when
// the descriptor does not take it (a pipe whose reader has gone raises no
// signal), OutOfMemory when the text cannot be composed.
Err writeFrameStatsReport(int fd, const FrameStatsReportInputs& in) noexcept;

}  // namespace kavri
