#include "output/frame_report.h"

#include "output/frame_stats_report.h"

namespace kavri {

Err writeFrameReport(const FrameReportArgs& a) noexcept {
    if (a.config->report_mode == ReportMode::none) return Err::Ok;
    FrameStatsHead& head = a.stats->head;
    head.summary = *a.summary;
    head.total_nodes = a.total_nodes;
    head.total_elems = a.total_elements;
    head.vis_elems = a.visible_elements;
    if (a.config->report_mode != ReportMode::frame_stats) return Err::Ok;
    FrameStatsReportInputs in;
    in.camera = a.camera;
    in.tile_edge = a.tile_edge;
    in.frame_index = a.frame_index;
    in.camera_index = a.camera_index;
    in.output_dir_name = a.output_dir_name;
    in.head = &head;
    return writeFrameStatsReport(a.io.out_fd, in);
}

}  // namespace kavri
