// The job rasterizer of the tile-local buffer in report mode full_stats.
#include "raster/job_range.h"

namespace kavri {
KAVRI_JOB_MEMBER(, TileLocalBuf, FullStatsPolicy)
}  // namespace kavri
