// The job rasterizer of the tile-local buffer in report mode none.
#include "raster/job_range.h"

namespace kavri {
KAVRI_JOB_MEMBER(, TileLocalBuf, NoStats)
}  // namespace kavri
