// The per-frame report as the save paths call it. Report mode none writes
// nothing and touches nothing; the statistics modes first copy the frame's
// summary and totals into its statistics head; frame_stats then prints the
// frame's report on the report descriptor (standard output by default),
// full_stats writes the frame's statistics files (the report's copy on the
// error descriptor).
#pragma once

#include <cstdint>
#include <string_view>

#include "api/render_config.h"
#include "camera/render_camera.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/fs.h"
#include "frame/frame_stats.h"

namespace kavri {

// Where a render's text goes and the clock its timed stages read: standard
// output and standard error by default (tests capture them through pipes
// and script the clock).
struct ReportIo {
    int out_fd = 1;  // the per-frame reports of frame_stats and the render summary
    int err_fd = 2;
    Clock clock;
};

struct FrameReportArgs {
    ReportIo io;
    const RenderConfig* config;
    std::uint16_t tile_edge;
    const RenderCamera* camera;
    std::uint64_t camera_index, frame_index, camera_count;
    DirHandle output_dir;
    std::string_view output_dir_name;
    FrameStats* stats;
    const FrameSummary* summary;
    std::uint64_t total_nodes, total_elements, visible_elements;
    double mean_nodes_per_element;
};

// The report writer's error: WriteFailed when the descriptor does not take
// the report, which never ends the process.
Err writeFrameReport(const FrameReportArgs& args) noexcept;

}  // namespace kavri
