// The raster plan of a frame: element references clipped to tiles and one
// raster job per tile.
#pragma once

#include <cstdint>

namespace kavri {

struct ElementRef {
    std::uint64_t mesh_index = 0;
    std::uint64_t element_index = 0;  // position in the mesh's visible list
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct RasterJob {
    std::uint64_t first_ref = 0;
    std::uint64_t ref_count = 0;
    std::int32_t sample_rect[4] = {};  // x0, y0, x1, y1 (pixels, with halo)
    std::uint32_t core_sub[4] = {};
    std::uint32_t sample_sub[4] = {};
    std::uint16_t core_x0 = 0, core_y0 = 0, core_x1 = 0, core_y1 = 0;
};

struct RasterPlan {
    const ElementRef* refs = nullptr;
    std::uint64_t ref_count = 0;
    const RasterJob* jobs = nullptr;
    std::uint64_t job_count = 0;
};

}  // namespace kavri
