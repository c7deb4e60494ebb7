// Pixel boxes of the visible elements of a mesh, as the geometry stage hands
// them to the raster plan builders.
#pragma once

#include <cstdint>

namespace kavri {

// Half-open integer pixel box [x0, x1) x [y0, y1), always inside the halo
// rectangle [-halo, W + halo] x [-halo, H + halo]. element_key is the
// element's position in the mesh's visible list.
struct ElementBox {
    std::uint64_t element_key = 0;
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The box after lens distortion, clamped to the halo rectangle; only for
// cameras with a lens model, parallel to the ElementBoxes.
struct ElementFloatBox {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

}  // namespace kavri
