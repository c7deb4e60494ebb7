// The interpolation weights of one batch of eight sub-pixels, as an element
// body hands them to nodal-field and function shading, and the interpolations
// the shading forms from them. Two families:
//
// - TriLaneWeights (three-node triangles): screen-space barycentric weights
//   b_k and the nodes' reciprocal depths q_k; values are interpolated
//   perspective-correctly with w_k = b_k q_k and W = w_0 + w_1 + w_2.
// - ShapeLaneWeights<N> (the Newton-solved types): the shape functions N_k at
//   the lanes' solved natural coordinates; values are plain sums N_k a_k.
//
// Every sum starts from 0 and runs over the nodes in node order, and every
// product and sum is a separate operation, so the results are the same on
// every instruction set.
#pragma once

#include "core/batch.h"

namespace kavri {

struct TriLaneWeights {
    static constexpr int kNodes = 3;
    F64x8 b[3];  // screen-space barycentric weights of nodes 0, 1, 2
    F64x8 q[3];  // 1 / Z_k of the nodes, the same in every lane
    F64x8 w[3];  // b_k q_k
    F64x8 W;     // ((0 + w_0) + w_1) + w_2: the lanes' reciprocal depth
    // An element whose node depths are all equal may take its natural
    // coordinates straight from the screen-space weights (b_1, b_2).
    bool screen_coords = false;
};

// Builds the weights of a batch from its barycentric weights and the
// element's reciprocal node depths; W is the value the depth test uses.
inline TriLaneWeights triLaneWeights(F64x8 b0, F64x8 b1, F64x8 b2, double q0, double q1, double q2,
                                     bool screen_coords = false) noexcept {
    TriLaneWeights t;
    t.b[0] = b0;
    t.b[1] = b1;
    t.b[2] = b2;
    t.q[0] = F64x8::splat(q0);
    t.q[1] = F64x8::splat(q1);
    t.q[2] = F64x8::splat(q2);
    for (int k = 0; k < 3; ++k) t.w[k] = t.b[k] * t.q[k];
    t.W = ((F64x8::splat(0.0) + t.w[0]) + t.w[1]) + t.w[2];
    t.screen_coords = screen_coords;
    return t;
}

template <int N>
struct ShapeLaneWeights {
    static constexpr int kNodes = N;
    const F64x8* shape = nullptr;  // N_k of the eight lanes at shape[k], node-major
    F64x8 xi, eta;                 // the lanes' natural coordinates
};

// The per-batch factor of a perspective-correct interpolation: 1 / W for the
// triangles (one division per batch), unused for the shape-function types.
inline F64x8 batchInverseDepth(const TriLaneWeights& t) noexcept { return F64x8::splat(1.0) / t.W; }
template <int N>
inline F64x8 batchInverseDepth(const ShapeLaneWeights<N>&) noexcept { return F64x8::splat(1.0); }

// A nodal field value from the n node values v: (1 / W) x (((0 + w_0 v_0) +
// w_1 v_1) + w_2 v_2) on the triangles, sum N_k v_k otherwise.
inline F64x8 interpField(const TriLaneWeights& t, F64x8 inv_w, const double* v) noexcept {
    F64x8 s = F64x8::splat(0.0);
    for (int k = 0; k < 3; ++k) s = s + t.w[k] * F64x8::splat(v[k]);
    return inv_w * s;
}
template <int N>
inline F64x8 interpField(const ShapeLaneWeights<N>& t, F64x8, const double* v) noexcept {
    F64x8 s = F64x8::splat(0.0);
    for (int k = 0; k < N; ++k) s = s + t.shape[k] * F64x8::splat(v[k]);
    return s;
}

// A function-shader coordinate from the n node values a: on the triangles
// (((0 + (a_0 b_0) q_0) + (a_1 b_1) q_1) + (a_2 b_2) q_2) x (1 / W), which
// rounds differently from the nodal-field form; sum N_k a_k otherwise.
inline F64x8 interpCoord(const TriLaneWeights& t, F64x8 inv_w, const double* a) noexcept {
    F64x8 s = F64x8::splat(0.0);
    for (int k = 0; k < 3; ++k) s = s + (F64x8::splat(a[k]) * t.b[k]) * t.q[k];
    return s * inv_w;
}
template <int N>
inline F64x8 interpCoord(const ShapeLaneWeights<N>& t, F64x8 inv_w, const double* a) noexcept {
    return interpField(t, inv_w, a);
}

// The lanes' natural coordinates: (w_1 / W, w_2 / W) on the triangles (true
// divisions), or (b_1, b_2) for an element with equal node depths; the solved
// (xi, eta) otherwise.
inline void naturalCoords(const TriLaneWeights& t, F64x8* u, F64x8* v) noexcept {
    if (t.screen_coords) {
        *u = t.b[1];
        *v = t.b[2];
    } else {
        *u = t.w[1] / t.W;
        *v = t.w[2] / t.W;
    }
}
template <int N>
inline void naturalCoords(const ShapeLaneWeights<N>& t, F64x8* u, F64x8* v) noexcept {
    *u = t.xi;
    *v = t.eta;
}

// The normal factor from the nodes' normal z values: plain screen-space
// weights on the triangles, ((0 + nz_0 b_0) + nz_1 b_1) + nz_2 b_2, and
// sum N_k nz_k otherwise.
inline F64x8 interpNormalZ(const TriLaneWeights& t, const double* nz) noexcept {
    F64x8 s = F64x8::splat(0.0);
    for (int k = 0; k < 3; ++k) s = s + F64x8::splat(nz[k]) * t.b[k];
    return s;
}
template <int N>
inline F64x8 interpNormalZ(const ShapeLaneWeights<N>& t, const double* nz) noexcept {
    return interpField(t, F64x8::splat(1.0), nz);
}

}  // namespace kavri
