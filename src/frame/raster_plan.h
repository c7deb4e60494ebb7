// The raster plan of a frame or stripe: element references clipped to tiles
// and one raster job per tile that has any.
#pragma once

#include <cstdint>

namespace kavri {

// An element binned to a tile. The box is the element's pixel box clipped to
// the job's sample rectangle (never empty); note the order x0, x1, y0, y1.
// The indices are 32-bit (a frame's plan has fewer than 2^32 boxes and
// meshes), so that a reference takes 24 bytes.
struct ElementRef {
    std::uint32_t mesh_index = 0;
    std::uint32_t element_index = 0;  // position in the mesh's visible list
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// One tile of work. Rectangles are x0, y0, x1, y1, half-open, in image
// coordinates; sample_px may start left of or above the image (halo).
struct RasterJob {
    std::uint64_t first_ref = 0;
    std::uint64_t ref_count = 0;
    std::int32_t sample_px[4] = {};   // pixels the job rasterizes (tile and halo)
    std::int32_t core_sub[4] = {};    // core times the sub-pixel factor (zero in tile-local jobs)
    std::int32_t sample_sub[4] = {};  // sample_px times the sub-pixel factor (zero in tile-local jobs)
    std::uint16_t core_x0 = 0, core_y0 = 0, core_x1 = 0, core_y1 = 0;  // output pixels the tile owns
};

struct RasterPlan {
    const ElementRef* refs = nullptr;  // job by job
    std::uint64_t ref_count = 0;
    const RasterJob* jobs = nullptr;  // in tile order
    std::uint64_t job_count = 0;
};

}  // namespace kavri
