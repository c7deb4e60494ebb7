// Pixel boxes of the visible elements of a mesh, as the geometry stage hands
// them to the raster plan builders.
#pragma once

#include <cstdint>

namespace kavri {

// Half-open integer pixel box [x0, x1) x [y0, y1), always inside the halo
// rectangle [-halo, W + halo] x [-halo, H + halo]. A mesh's boxes lie in the
// order of its visible list: box i is that of the list's element i, which
// is the element index its references carry. Sixteen bytes, aligned to
// sixteen, four boxes a cache line: the cull writes them and the plan reads
// them twice.
struct alignas(16) ElementBox {
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The box after lens distortion, clamped to the halo rectangle; only for
// cameras with a lens model, parallel to the ElementBoxes.
struct ElementFloatBox {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

}  // namespace kavri
