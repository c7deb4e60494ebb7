// What a job rasterizer hands a textured shading kernel for one batch of
// eight consecutive sub-pixels of a sample row (lane k is k columns right of
// lane 0): the batch descriptor, the interpolation weights, the element's
// per-node attributes (ElementAttrs, frame/shader_records.h) and, for
// three-node triangles, the reciprocal depths.
#pragma once

#include <cstdint>

#include "core/batch.h"
#include "element/element_traits.h"

namespace kavri {

// One batch. The kernels read out_index and bit 0 of store_by_lane only; the
// other fields serve other consumers (diagnostic maps, statistics).
struct ShadeBatch {
    std::uint64_t frame_index = 0;
    std::uint64_t element_index = 0;
    std::uint64_t out_index = 0;     // slot of lane 0 in every plane; lane k uses out_index + k
    std::int64_t col = 0;            // frame sub-pixel column of lane 0, negative clamped to 0
    std::int64_t row = 0;            // frame sub-pixel row of lane 0, negative clamped to 0
    std::uint8_t field_count = 0;
    std::uint8_t field_count_copy = 0;
    std::uint8_t lane_bits = 0;      // bit k set when lane k is live
    std::uint8_t spare_flag = 1;
    // Bit 0 set: planes shared by the workers of a pass (frame-wide buffer),
    // each live lane is stored alone and no other slot is touched. Clear:
    // the worker's own planes, blended four-wide stores.
    std::uint8_t store_by_lane = 0;
};

// Node-major lane values: node k holds lanes 0-7 as two aligned four-wide
// halves. Holds up to nine nodes; an element type uses its first n rows.
template <int Rows>
struct alignas(32) NodeLaneBlock {
    double v[Rows][8];
    F64x8 node(int k) const noexcept { return F64x8::load(v[k]); }
    void setNode(int k, F64x8 x) noexcept { x.store(v[k]); }
};

// Shape-function values (Newton element types) or screen-space barycentric
// weights (three-node triangles) of the batch.
using ShapeValueBlock = NodeLaneBlock<kMaxElementNodes>;

// Three-node triangles: 1/z of each node, repeated in the eight lanes of its
// row; constant over the element.
using InverseDepthBlock = NodeLaneBlock<3>;

}  // namespace kavri
