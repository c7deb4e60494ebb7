// The job rasterizer of the frame-wide buffer in report mode frame_stats.
#include "raster/job_range.h"

namespace kavri {
KAVRI_JOB_MEMBER(, FrameWideBuf, FrameStatsPolicy)
}  // namespace kavri
