// The job rasterizer of the frame-wide buffer in report mode none.
#include "raster/job_range.h"

namespace kavri {
KAVRI_JOB_MEMBER(, FrameWideBuf, NoStats)
}  // namespace kavri
