/*
 * Copies the frame's summary and counts into the shared statistics head, then lets the report mode
 * choose between the statistics files and the printed report, and returns that writer's error.
 */
#include "output/frame_report.h"

#include "output/frame_stats_report.h"
#include "output/full_stats_outputs.h"

namespace kavri {

namespace {

// Passes on the statistics by pointer, so writeFrameReport must have filled the head first.
Err writeFullStatsFrame(const FrameReportArgs& a) noexcept {
    FullStatsOutputArgs o;
    o.stats = a.stats;
    o.error_fd = a.io.err_fd;
    o.output_dir = a.output_dir;
    o.camera_index = a.camera_index;
    o.frame_index = a.frame_index;
    o.mean_nodes_per_element = a.mean_nodes_per_element;
    o.camera = a.camera;
    o.tile_edge = a.tile_edge;
    o.formats = a.config->full_stats_image_formats;
    o.format_count = a.config->full_stats_image_format_count;
    o.diag_solver_csv = a.config->diag_solver_csv;
    return writeFullStatsOutputs(gpa(), o);
}

}  // namespace

Err writeFrameReport(const FrameReportArgs& a) noexcept {
    if (a.config->report_mode == ReportMode::none) return Err::Ok;
    // A reference into the caller's statistics, so these writes outlive the call and reach both
    // writers. Mode none has returned by now without reading stats or summary.
    FrameStatsHead& head = a.stats->head;
    head.summary = *a.summary;
    head.total_nodes = a.total_nodes;
    head.total_elems = a.total_elements;
    head.vis_elems = a.visible_elements;
    if (a.config->report_mode == ReportMode::full_stats) return writeFullStatsFrame(a);
    FrameStatsReportInputs in;
    in.camera = a.camera;
    in.tile_edge = a.tile_edge;
    in.frame_index = a.frame_index;
    in.camera_index = a.camera_index;
    in.output_dir_name = a.output_dir_name;
    // Points into the caller's statistics, not at a local copy.
    in.head = &head;
    return writeFrameStatsReport(a.io.out_fd, in);
}

}  // namespace kavri
