// What an element walk hands to the shading of a batch of eight lanes: the
// interpolation weights, and where the batch lies.
#pragma once

#include <cstdint>

#include "core/batch.h"

namespace kavri {

// Three-node triangles: the screen-space barycentric weights b_k of every
// lane, the reciprocal node depths q_k = 1/Z_k (the same in every lane), the
// interpolated reciprocal depth W of the depth test and the lane depth 1/W.
// equal_depth is set only by the exact-triangle walk, for an element whose
// three node depths are exactly equal. jac_det is the element's Jacobian
// determinant as the walk records it in the diagnostic planes (each walk
// with its own sign convention); shading never reads it.
struct Tri3Weights {
    F64x8 b[3];
    F64x8 q[3];
    F64x8 W;
    F64x8 inv_W;
    bool equal_depth = false;
    double jac_det = 0.0;
};

// The Newton-solved types: the shape-function values N_k of every lane at
// its solved natural coordinates (node-major, the ShapeValueBlock layout),
// and those coordinates.
template <int N>
struct ShapeWeights {
    F64x8 n[N];
    F64x8 xi, eta;
};

// The same with one nodal field interpolated as the weights were formed:
// field = sum N_k v_k of the field's node values v_k, from 0 in node order,
// each product and sum rounded on its own (interpField's sum, so its bits).
// A walk forms it only for the held shading whose node values it was given
// (the Newton sweep: SweepField), which takes it instead of summing again.
template <int N>
struct ShapeFieldWeights : ShapeWeights<N> {
    F64x8 field;
};

// Where a batch lies: the frame sub-pixel column and row of lane 0 (negative
// inside the left and top halo).
struct BatchPos {
    std::int64_t col = 0;
    std::int64_t row = 0;
};

// Where a solved Newton batch lies and what it solved for: the element's
// node rows, the image centre the rays are offset from, and the frame
// sub-pixel of the job's local (0, 0) (negative inside the left and top
// halo); a lane's frame sub-pixel is (col_base + col, row_base + row).
struct NewtonBatchSite {
    const double* X = nullptr;
    const double* Y = nullptr;
    const double* Z = nullptr;
    double cx = 0, cy = 0;
    std::int64_t col_base = 0, row_base = 0;
};

}  // namespace kavri
