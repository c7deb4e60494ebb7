// The job rasterizer of the frame-wide buffer in report mode full_stats.
#include "raster/job_range.h"

namespace kavri {
KAVRI_JOB_MEMBER(, FrameWideBuf, FullStatsPolicy)
}  // namespace kavri
