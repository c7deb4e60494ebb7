// The interpolations nodal-field and function shading form from the weights
// an element walk hands them for one batch of eight sub-pixels, and the two
// ways a batch's values reach a value plane.
//
// The weights are any record of one of two shapes:
// - perspective weights (three-node triangles): F64x8 b[3] screen-space
//   barycentric weights, q[3] the nodes' 1 / Z, W = ((0 + b_0 q_0) + b_1 q_1)
//   + b_2 q_2, inv_W = 1 / W, and bool equal_depth (an exact-path element
//   whose node depths are all equal takes its natural coordinates straight
//   from b_1, b_2);
// - shape-function weights (the Newton-solved types): F64x8 n[N], the shape
//   functions at the lanes' solved natural coordinates xi and eta.
// Every sum starts from 0 and runs over the nodes in node order, and every
// product and sum is a separate operation, so results are the same on every
// instruction set.
#pragma once

#include <concepts>
#include <cstdint>

#include "core/batch.h"

namespace kavri {

template <class T>
concept PerspectiveLaneWeights = requires(const T& t) {
    { t.b[0] } -> std::convertible_to<F64x8>;
    { t.q[0] } -> std::convertible_to<F64x8>;
    { t.W } -> std::convertible_to<F64x8>;
    { t.inv_W } -> std::convertible_to<F64x8>;
    { t.equal_depth } -> std::convertible_to<bool>;
};

template <class T>
concept ShapeLaneWeights = requires(const T& t) {
    { t.n[0] } -> std::convertible_to<F64x8>;
    { t.xi } -> std::convertible_to<F64x8>;
    { t.eta } -> std::convertible_to<F64x8>;
} && !PerspectiveLaneWeights<T>;

// Node count of a shape-function weights record.
template <ShapeLaneWeights T>
inline constexpr int kWeightNodes = int(sizeof(T::n) / sizeof(T::n[0]));

// A nodal field value from the node values v: (1 / W) x (((0 + w_0 v_0) +
// w_1 v_1) + w_2 v_2) with w_k = b_k q_k on the triangles; sum N_k v_k.
// The node values may also come in every lane already (F64x8, as a walk
// holds them over an element's batches: nodeLanes).
inline F64x8 nodeLanes(double v) noexcept { return F64x8::splat(v); }
inline F64x8 nodeLanes(const F64x8& v) noexcept { return v; }
template <PerspectiveLaneWeights Wt, class V>
inline F64x8 interpField(const Wt& t, const V* v) noexcept {
    F64x8 s = F64x8::splat(0.0);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) s = s + (t.b[k] * t.q[k]) * nodeLanes(v[k]);
    return t.inv_W * s;
}
template <ShapeLaneWeights Wt, class V>
inline F64x8 interpField(const Wt& t, const V* v) noexcept {
    F64x8 s = F64x8::splat(0.0);
#pragma GCC unroll 16
    for (int k = 0; k < kWeightNodes<Wt>; ++k) s = s + t.n[k] * nodeLanes(v[k]);
    return s;
}
// A field the walk interpolated already with the same weights
// (ShapeFieldWeights::field): its value in place of the node values.
struct FormedField {
    F64x8 value;
};
template <ShapeLaneWeights Wt>
inline F64x8 interpField(const Wt&, const FormedField* f) noexcept {
    return f->value;
}

// A function-shader coordinate from the node values a: on the triangles
// (((0 + (a_0 b_0) q_0) + (a_1 b_1) q_1) + (a_2 b_2) q_2) x (1 / W), which
// rounds differently from the field form; sum N_k a_k otherwise.
template <PerspectiveLaneWeights Wt>
inline F64x8 interpCoord(const Wt& t, const double* a) noexcept {
    F64x8 s = F64x8::splat(0.0);
    for (int k = 0; k < 3; ++k) s = s + (F64x8::splat(a[k]) * t.b[k]) * t.q[k];
    return s * t.inv_W;
}
template <ShapeLaneWeights Wt>
inline F64x8 interpCoord(const Wt& t, const double* a) noexcept {
    return interpField(t, a);
}

// The lanes' natural coordinates: (b_1 q_1 / W, b_2 q_2 / W) on the triangles
// (true divisions), (b_1, b_2) for an element with equal node depths, and the
// solved (xi, eta) otherwise.
template <PerspectiveLaneWeights Wt>
inline void naturalCoords(const Wt& t, F64x8* u, F64x8* v) noexcept {
    if (t.equal_depth) {
        *u = t.b[1];
        *v = t.b[2];
    } else {
        *u = (t.b[1] * t.q[1]) / t.W;
        *v = (t.b[2] * t.q[2]) / t.W;
    }
}
template <ShapeLaneWeights Wt>
inline void naturalCoords(const Wt& t, F64x8* u, F64x8* v) noexcept {
    *u = t.xi;
    *v = t.eta;
}

// The normal factor from the nodes' normal z values: plain screen-space
// weights on the triangles, ((0 + nz_0 b_0) + nz_1 b_1) + nz_2 b_2, and
// sum N_k nz_k otherwise.
template <PerspectiveLaneWeights Wt>
inline F64x8 interpNormalZ(const Wt& t, const double* nz) noexcept {
    F64x8 s = F64x8::splat(0.0);
    for (int k = 0; k < 3; ++k) s = s + F64x8::splat(nz[k]) * t.b[k];
    return s;
}
template <ShapeLaneWeights Wt>
inline F64x8 interpNormalZ(const Wt& t, const double* nz) noexcept {
    return interpField(t, nz);
}

// How many value planes a shading of several planes writes, as a walk
// compiles it: the buffer's count, read where each batch is shaded
// (BufferPlanes), or exactly one (OnePlane: a walk that knows its buffer
// has one plane, the count then fixed where it is compiled, with no test
// of it per batch).
struct BufferPlanes {
    static constexpr bool one = false;
};
struct OnePlane {
    static constexpr bool one = true;
};

// Stores of a batch into a value plane: lane k at p[k] for every passing lane.
// MaskedLaneStore writes the passing lanes only and never touches another
// position (the shared frame-wide buffer); BlendedLaneStore reads all eight
// and writes them back with the passing lanes replaced (a worker's own tile).
// Both take the passing lanes as lane bits or as a vector mask.
// storeHalf does the same for four lanes at p[0..3] with the half mask m.
struct MaskedLaneStore {
    static void store(double* p, F64x8 v, M64x8 pass) noexcept { storeMasked(p, pass, v); }
    static void store(double* p, F64x8 v, LaneMask pass) noexcept { store(p, v, M64x8::fromLaneMask(pass)); }
    static void storeHalf(double* p, V4i m, V4d v) noexcept { batch_detail::storeHalfMasked(p, m, v); }
};
struct BlendedLaneStore {
    static void store(double* p, F64x8 v, M64x8 pass) noexcept { storeBlend(p, pass, v); }
    static void store(double* p, F64x8 v, LaneMask pass) noexcept { store(p, v, M64x8::fromLaneMask(pass)); }
    static void storeHalf(double* p, V4i m, V4d v) noexcept {
        *reinterpret_cast<V4dU*>(p) = batch_detail::blendHalf(m, v, *reinterpret_cast<const V4dU*>(p));
    }
};

// The stores of a batch laid out as two rows of four lanes: lanes 0-3 at
// p[0..3], lanes 4-7 at p[next_row .. next_row + 3]. A half is written
// only when it holds a passing lane (lo, hi), so a half that lies past the
// last row of a walk is never touched.
template <class Store>
struct RowPairStore {
    std::uint64_t next_row = 0;
    bool lo = false, hi = false;
    void store(double* p, F64x8 v, M64x8 pass) const noexcept {
        if (lo) Store::storeHalf(p, pass.lo, v.lo);
        if (hi) Store::storeHalf(p + next_row, pass.hi, v.hi);
    }
    void store(double* p, F64x8 v, LaneMask pass) const noexcept { store(p, v, M64x8::fromLaneMask(pass)); }
};

}  // namespace kavri
