// The job rasterizer of the tile-local buffer in report mode frame_stats.
#include "raster/job_range.h"

namespace kavri {
KAVRI_JOB_MEMBER(, TileLocalBuf, FrameStatsPolicy)
}  // namespace kavri
