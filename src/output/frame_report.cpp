#include "output/frame_report.h"

namespace kavri {

Err writeFrameReport(const FrameReportArgs& a) noexcept {
    if (a.config->report_mode == ReportMode::none) return Err::Ok;
    a.stats->head.summary = *a.summary;
    a.stats->head.total_nodes = a.total_nodes;
    a.stats->head.total_elems = a.total_elements;
    a.stats->head.vis_elems = a.visible_elements;
    return Err::Ok;
}

}  // namespace kavri
