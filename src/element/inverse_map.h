// Newton inverse mapping of sub-pixel rays to the natural coordinates of
// curved and straight elements, eight rays of one element at a time, and the
// one-point test that decides whether a start point is good enough as seed.
//
// Node values are camera-scaled positions: X = fx xc, Y = -fy yc, Z = -zc
// (positive in front of the camera). A ray is given as its offset (a, b) from
// the image centre in pixels; the point P(xi, eta) = sum N_i (X_i, Y_i, Z_i)
// lies on it when X = a Z and Y = b Z. The solver drives the division-free
// residuals Fx = sum N_i (a Z_i - X_i), Fy = sum N_i (b Z_i - Y_i) to zero.
//
// The solver and the check are written once over the element traits; the
// named functions below are the instances the rasterizers call. The
// templates stay in this header so that small elements can be inlined into
// their callers.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/batch.h"
#include "element/element_traits.h"

namespace kavri {

// Up to eight samples of one element collected for one solve. The record is
// zero-filled when its first lane is placed and lanes are filled in order,
// so lanes at or beyond count hold zeros; the solve leaves them out and
// their results must be ignored.
struct NewtonBatch {
    std::uint64_t col[8];  // sub-pixel column of each lane's sample
    std::uint64_t row[8];  // sub-pixel row of each lane's sample
    double x[8];           // sample position in image pixels
    double y[8];
    double xi0[8];         // seeds
    double eta0[8];
    std::uint64_t count;   // live lanes 0 .. count - 1
};

// Result of one eight-lane solve. Lane k of every field belongs to lane k of
// the batch; a solved lane with none of the three mask bits set was stopped
// because its Jacobian was near-singular.
struct InverseMapResult {
    F64x8 resid_x;                // Fx at the lane's last evaluated point
    F64x8 resid_y;                // Fy at the lane's last evaluated point
    F64x8 xi;                     // final xi
    F64x8 eta;                    // final eta
    std::uint8_t iters[8];        // evaluations while the lane was active, 1..10
    std::uint8_t conv;            // bit k: converged and inside the element
    std::uint8_t pre_dom_conv;    // bit k: converged, wherever the point lies
    std::uint8_t hit_iter_lim;    // bit k: used up all updates without converging
};

// Result of the one-point seed check.
struct SolutionCheck {
    double dom_violation;  // distance outside the natural domain, 0 inside
    double resid_sq;       // Fx^2 + Fy^2 at the candidate
    double jdet;           // |det J| at the candidate
    std::uint8_t ok;       // 1: acceptable as a seed
};

// Solver and check constants.
inline constexpr int kNewtonMaxIters = 10;
inline constexpr double kNewtonResidRel = 3e-11;     // |F| <= this * |w|
inline constexpr double kNewtonSingularDet = 1e-12;  // |det| at or below: singular
inline constexpr double kSeedMaxDomViolation = 1e-5;
inline constexpr double kSeedMinJdet = 1e-10;
inline constexpr double kSeedMaxResidSq = 1e-4;

namespace elem {

inline V4d half(const double* p) noexcept {
    V4d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Sum over nodes of w_i c_i, accumulated from zero in node order with fused
// multiply-adds.
template <int N, class V>
inline V fusedSum(const V* w, const V* c) noexcept {
    V s = constant<V>(0.0);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) s = fmaV(w[i], c[i], s);
    return s;
}

// Sum over nodes of w_i c_i, accumulated from zero in node order with the
// product and the addition rounded separately. The Jacobian uses this form:
// only the residual and depth sums are fused, and the solver, the check and
// any caller that recomputes a Jacobian must agree to the last bit.
template <int N, class V>
inline V plainSum(const V* w, const V* c) noexcept {
    V s = constant<V>(0.0);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) s = s + w[i] * c[i];
    return s;
}

}  // namespace elem

namespace elem {

// Whether every shape value and derivative of node i of E is a product
// times the power of two E::kNodeScale[i] (given unscaled by shapeProducts
// and derivProducts), each scale within [1/4, 4].
template <class E>
inline constexpr bool kScaledShapesOf = requires { E::kNodeScale[0]; };

// The node rows times each node's shape scale s_i, and whether a solve may
// use them: every node coordinate is zero or of a magnitude within
// [2^-300, 2^300]. Then Z_i s_i, -X_i s_i and -Y_i s_i are exact, and so is
// every ray term formed from them, a Z_i s_i - X_i s_i = (a Z_i - X_i) s_i,
// for ray offsets a that are zero or within [2^-55, 2^300] (the offsets from
// an image centre of at least 0.5 of samples within 2^299 of the origin):
// a Z_i - X_i is then zero or of a magnitude within [2^-459, 2^601], far from
// both ends of the range even scaled by 1/4 or 4, so its rounding commutes
// with the scaling. A shape product p times a scaled term, p (c s_i), is
// then the same number as the shape value times the term, (p s_i) c, and
// rounds the same.
template <int N>
struct ScaledNodeRows {
    V4d z[N], nx[N], ny[N];
    bool exact = false;
};
struct NoScaledNodeRows {};

// Whether every one of the N values at p (N at least 4) is zero or of a
// magnitude within [2^-300, 2^300], four at a time (NaN is neither).
template <int N>
inline bool allZeroOrWithin(const double* p) noexcept {
    static_assert(N >= 4);
    V4i ok = V4i{-1, -1, -1, -1};
#pragma GCC unroll 4
    for (int i = 0; i < N; i += 4) {
        const V4d v = absV(half(p + (i + 4 <= N ? i : N - 4)));
        ok &= (v <= 0x1p300) & ((v >= 0x1p-300) | (v == 0.0));
    }
    return laneBits(ok) == 0xfu;
}

// The node rows of one element as the solver uses them, Z_i, -X_i and -Y_i
// in every lane of a four-lane vector: formed once per element rather than
// per batch (with scaled shapes, also the scaled rows).
template <class E>
struct NodeRows {
    V4d z[E::kNodes], nx[E::kNodes], ny[E::kNodes];
    [[no_unique_address]] std::conditional_t<kScaledShapesOf<E>, ScaledNodeRows<E::kNodes>, NoScaledNodeRows> scaled;

    static NodeRows of(const double* X, const double* Y, const double* Z) noexcept {
        NodeRows r;
#pragma GCC unroll 16
        for (int i = 0; i < E::kNodes; ++i)
            r.z[i] = constant<V4d>(Z[i]), r.nx[i] = constant<V4d>(-X[i]), r.ny[i] = constant<V4d>(-Y[i]);
        if constexpr (kScaledShapesOf<E>) {
            r.scaled.exact = allZeroOrWithin<E::kNodes>(X) && allZeroOrWithin<E::kNodes>(Y) &&
                             allZeroOrWithin<E::kNodes>(Z);
#pragma GCC unroll 16
            for (int i = 0; i < E::kNodes; ++i) {
                const double s = E::kNodeScale[i];
                r.scaled.z[i] = constant<V4d>(Z[i] * s), r.scaled.nx[i] = constant<V4d>(-X[i] * s),
                r.scaled.ny[i] = constant<V4d>(-Y[i] * s);
            }
        }
        return r;
    }
};

// The parts of the convergence test that depend on the depth sum w alone:
// the residual tolerance and whether w is non-zero.
struct DepthTest {
    V4d tol;
    V4i nonzero;
    static DepthTest of(V4d w) noexcept { return {kNewtonResidRel * absV(w), w != 0.0}; }
};

// A Jacobian sum's next term, d c, added to s (s + d c, the sum of
// plainSum); a derivative that is zero everywhere (elem::Zero, only from
// product forms, so only with scaled node rows) adds nothing. Its term
// would be a zero there: every ray term of scaled rows is finite (see
// ScaledNodeRows). A sum accumulated from +0 is never -0 (an exact zero sum
// of two values is +0 unless both are -0), so adding a zero of either sign
// leaves it as it is.
inline V4d jacobianTerm(V4d s, V4d d, V4d c) noexcept { return s + d * c; }
inline V4d jacobianTerm(V4d s, Zero, V4d) noexcept { return s; }

// Whether the solver forms an element's Jacobian sums in two passes over the
// nodes (E::kJacobianInTwoPasses set): the sums of the xi derivatives, then
// those of the eta derivatives, each sum's terms in node order as in one
// pass, so the same bits. Half the sums and derivative factors are live at
// once: fewer spills for the quadrilaterals, whose derivatives share few
// factors between the two directions (tri6's solve is longer so).
template <class E>
inline constexpr bool kJacobianInTwoPassesOf = requires { requires E::kJacobianInTwoPasses; };

// Newton's method on four rays of one element, one step at a time. Every
// lane is evaluated at every step of its half (finished lanes hold their
// values) until none of the four is active; each lane's sequence of rounded
// operations, its stopping decision and its result do not depend on the
// other lanes. A lane still active after the tenth update keeps the updated
// (xi, eta) while its residuals belong to the point before that update. With
// Iters false the evaluations are not counted (iters stays 0).
//
// With Scaled (elements with scaled shapes, node rows and rays within the
// bounds of ScaledNodeRows) the ray terms and depths are formed from the
// scaled node rows and multiplied by the unscaled shape products: the same
// numbers, so the same bits, one scaling fewer per value.
template <class E, bool Iters = true, bool Scaled = false>
struct HalfSolve {
    static constexpr int n = E::kNodes;
    // Each node's shape value and derivatives at (xi, eta), or the unscaled
    // products where the terms they multiply carry the scale.
    template <class F>
    [[gnu::always_inline]] static void shapes(V4d xi, V4d eta, F&& f) noexcept {
        if constexpr (Scaled)
            E::shapeProducts(xi, eta, f);
        else
            E::shapeNodes(xi, eta, f);
    }
    template <class F>
    [[gnu::always_inline]] static void derivs(V4d xi, V4d eta, F&& f) noexcept {
        if constexpr (Scaled)
            E::derivProducts(xi, eta, f);
        else
            E::derivNodes(xi, eta, f);
    }
    // Per-lane coefficients a Z_i - X_i and b Z_i - Y_i, formed once.
    V4d cx[n], cy[n];
    const V4d* zs;
    V4d fx, fy, xi, eta;
    V4i active, converged;
    // The lane bits of `active`, and the evaluations each lane was active
    // for, one byte per lane.
    unsigned bits;
    std::uint32_t iters;

    // Only the lanes set in `live` are solved: the others keep their seeds,
    // count no evaluations and get no flags (their residuals mean nothing).
    // False: no lane is live, and the half takes no steps.
    [[gnu::always_inline]] bool start(V4d a, V4d b, const NodeRows<E>& rows, V4d xi0, V4d eta0,
                                      V4i live) noexcept {
        const V4i none = V4i{0, 0, 0, 0};
        fx = constant<V4d>(0.0), fy = constant<V4d>(0.0), xi = xi0, eta = eta0;
        active = live, converged = none, bits = laneBits(live), iters = 0;
        const auto& from = [&]() -> const auto& {
            if constexpr (Scaled)
                return rows.scaled;
            else
                return rows;
        }();
        zs = from.z;
#pragma GCC unroll 16
        for (int i = 0; i < n; ++i) {
            cx[i] = fmaV(a, zs[i], from.nx[i]);
            cy[i] = fmaV(b, zs[i], from.ny[i]);
        }
        return laneBits(live) != 0;
    }

    // Residuals and depth at the current points and the convergence test;
    // each lane active here counts this evaluation. False: no lane is left.
    // The sums are those of fusedSum, accumulated node by node as the shape
    // values are formed (fewer values live at once).
    [[gnu::always_inline]] bool evaluate() noexcept {
        V4d sx = constant<V4d>(0.0), sy = sx, w = sx;
        shapes(xi, eta, [&](auto node, V4d s) {
            constexpr int i = decltype(node)::value;
            sx = fmaV(s, cx[i], sx);
            sy = fmaV(s, cy[i], sy);
            w = fmaV(s, zs[i], w);
        });
        fx = sx, fy = sy;
        return test(w);
    }
    [[gnu::always_inline]] bool test(V4d w) noexcept { return test(DepthTest::of(w)); }
    // The test of residuals fx and fy already formed. At a point shared by
    // every lane of both halves the depth sum is the same in every lane,
    // and the caller forms its part of the test (d) once.
    [[gnu::always_inline]] bool test(V4d fxNow, V4d fyNow, const DepthTest& d) noexcept {
        fx = fxNow, fy = fyNow;
        return test(d);
    }
    [[gnu::always_inline]] bool test(const DepthTest& d) noexcept {
        // Bit k of the four to byte k (no carries: the shifted copies meet
        // no other bit of the mask).
        if constexpr (Iters) iters += (bits * 0x00204081u) & 0x01010101u;
        // Every comparison fails on NaN, so a NaN lane never passes.
        const V4i pass = (absV(fx) <= d.tol) & (absV(fy) <= d.tol) & d.nonzero;
        converged |= active & pass;
        active &= ~pass;
        bits = laneBits(active);
        return bits != 0;
    }

    // Jacobian at the same points; singular lanes leave the active set (a
    // NaN determinant fails the test and the lane stays active), the others
    // take the Newton update. False: no lane is left. The sums of plainSum,
    // node by node as the derivatives are formed.
    [[gnu::always_inline]] bool update() noexcept {
        V4d ja = constant<V4d>(0.0), jb = ja, jc = ja, jd = ja;
        if constexpr (kJacobianInTwoPassesOf<E>) {
            derivs(xi, eta, [&](auto node, auto dx, auto) {
                constexpr int i = decltype(node)::value;
                ja = jacobianTerm(ja, dx, cx[i]);
                jc = jacobianTerm(jc, dx, cy[i]);
            });
            derivs(xi, eta, [&](auto node, auto, auto de) {
                constexpr int i = decltype(node)::value;
                jb = jacobianTerm(jb, de, cx[i]);
                jd = jacobianTerm(jd, de, cy[i]);
            });
        } else {
            derivs(xi, eta, [&](auto node, auto dx, auto de) {
                constexpr int i = decltype(node)::value;
                ja = jacobianTerm(ja, dx, cx[i]);
                jb = jacobianTerm(jb, de, cx[i]);
                jc = jacobianTerm(jc, dx, cy[i]);
                jd = jacobianTerm(jd, de, cy[i]);
            });
        }
        return step(ja, jb, jc, jd);
    }
    [[gnu::always_inline]] bool step(V4d ja, V4d jb, V4d jc, V4d jd) noexcept {
        const V4d det = ja * jd - jb * jc;
        active &= ~(absV(det) <= kNewtonSingularDet);
        bits = laneBits(active);
        if (bits == 0) return false;
        // The reciprocal of every lane's determinant, taken or not: lanes
        // that take no update (a zero, tiny or NaN determinant among them)
        // keep their points below, so no blend stands before the division.
        const V4d r = 1.0 / det;
        const V4d nxi = xi - (jd * fx - jb * fy) * r;
        const V4d neta = eta - (ja * fy - jc * fx) * r;
        xi = active ? nxi : xi;
        eta = active ? neta : eta;
        return true;
    }
};

// The iteration counts of eight lanes (each 0 .. 10 in its byte of the
// half's count) as eight bytes.
inline void storeIters(std::uint8_t* out, std::uint32_t lo, std::uint32_t hi) noexcept {
    const std::uint64_t b = lo | static_cast<std::uint64_t>(hi) << 32;
    __builtin_memcpy(out, &b, sizeof b);
}

// Newton's method on eight rays as two four-lane halves, each taking its
// evaluation and update in turn within a step (the halves' chains are
// independent, so the core overlaps them, and the values one evaluation
// shares with its update stay in registers rather than live across the other
// half); a half whose lanes have all stopped takes no further steps. At most ten
// evaluations and ten updates per lane. With a shared seed every lane of both
// halves starts at (xi0lo, eta0lo) (xi0hi and eta0hi the same): the first
// evaluation and update form each node's shape value and derivatives there
// once and take them straight into every sum of both halves (each sum still
// node by node from zero, so with the bits of fusedSum and plainSum), rather
// than holding the values of every node at once. With Iters false res.iters
// is not written (for callers that do not read it). With OneRow every lane
// of b holds the same value (rays of one sample row): the y residual terms cy
// are then the same in both halves, and at a shared seed so are the first
// evaluation's fy and the Jacobian's jc and jd, each formed once by the same
// operations (so with the same bits) as every lane would.
template <class E, bool SharedSeed, bool Iters = true, bool OneRow = false, bool Scaled = false>
[[gnu::always_inline]] inline void solveX8(InverseMapResult& res, const NodeRows<E>& rows, const F64x8& a,
                                           const F64x8& b, V4d xi0lo, V4d xi0hi, V4d eta0lo, V4d eta0hi,
                                           const M64x8& live) noexcept {
    using Half = HalfSolve<E, Iters, Scaled>;
    Half lo, hi;
    bool goLo = lo.start(a.lo, b.lo, rows, xi0lo, eta0lo, live.lo);
    bool goHi = hi.start(a.hi, OneRow ? b.lo : b.hi, rows, xi0hi, eta0hi, live.hi);
    int m = 1;
    if constexpr (SharedSeed) {
        const V4d zero = constant<V4d>(0.0);
        V4d w = zero, fxLo = zero, fyLo = zero, fxHi = zero, fyHi = zero;
        Half::shapes(xi0lo, eta0lo, [&](auto node, V4d s) __attribute__((always_inline)) {
            constexpr int i = decltype(node)::value;
            w = fmaV(s, lo.zs[i], w);
            fxLo = fmaV(s, lo.cx[i], fxLo);
            fyLo = fmaV(s, lo.cy[i], fyLo);
            fxHi = fmaV(s, hi.cx[i], fxHi);
            if constexpr (!OneRow) fyHi = fmaV(s, hi.cy[i], fyHi);
        });
        if constexpr (OneRow) fyHi = fyLo;
        const DepthTest d = DepthTest::of(w);
        if (goLo) goLo = lo.test(fxLo, fyLo, d);
        if (goHi) goHi = hi.test(fxHi, fyHi, d);
        if (goLo || goHi) {
            V4d jaLo = zero, jbLo = zero, jcLo = zero, jdLo = zero;
            V4d jaHi = zero, jbHi = zero, jcHi = zero, jdHi = zero;
            if constexpr (kJacobianInTwoPassesOf<E>) {
                // The xi derivatives' sums, then the eta derivatives'.
                Half::derivs(xi0lo, eta0lo, [&](auto node, auto dx, auto) __attribute__((always_inline)) {
                    constexpr int i = decltype(node)::value;
                    jaLo = jacobianTerm(jaLo, dx, lo.cx[i]);
                    jcLo = jacobianTerm(jcLo, dx, lo.cy[i]);
                    jaHi = jacobianTerm(jaHi, dx, hi.cx[i]);
                    if constexpr (!OneRow) jcHi = jacobianTerm(jcHi, dx, hi.cy[i]);
                });
                Half::derivs(xi0lo, eta0lo, [&](auto node, auto, auto de) __attribute__((always_inline)) {
                    constexpr int i = decltype(node)::value;
                    jbLo = jacobianTerm(jbLo, de, lo.cx[i]);
                    jdLo = jacobianTerm(jdLo, de, lo.cy[i]);
                    jbHi = jacobianTerm(jbHi, de, hi.cx[i]);
                    if constexpr (!OneRow) jdHi = jacobianTerm(jdHi, de, hi.cy[i]);
                });
            } else {
                Half::derivs(xi0lo, eta0lo, [&](auto node, auto dx, auto de) __attribute__((always_inline)) {
                    constexpr int i = decltype(node)::value;
                    jaLo = jacobianTerm(jaLo, dx, lo.cx[i]);
                    jbLo = jacobianTerm(jbLo, de, lo.cx[i]);
                    jcLo = jacobianTerm(jcLo, dx, lo.cy[i]);
                    jdLo = jacobianTerm(jdLo, de, lo.cy[i]);
                    jaHi = jacobianTerm(jaHi, dx, hi.cx[i]);
                    jbHi = jacobianTerm(jbHi, de, hi.cx[i]);
                    if constexpr (!OneRow) {
                        jcHi = jacobianTerm(jcHi, dx, hi.cy[i]);
                        jdHi = jacobianTerm(jdHi, de, hi.cy[i]);
                    }
                });
            }
            if constexpr (OneRow) jcHi = jcLo, jdHi = jdLo;
            if (goLo) goLo = lo.step(jaLo, jbLo, jcLo, jdLo);
            if (goHi) goHi = hi.step(jaHi, jbHi, jcHi, jdHi);
        }
        m = 2;
    }
    for (; m <= kNewtonMaxIters && (goLo || goHi); ++m) {
        if (goLo) goLo = lo.evaluate() && lo.update();
        if (goHi) goHi = hi.evaluate() && hi.update();
    }
    unsigned conv = 0, pre = 0;
    const Half* h2[2] = {&lo, &hi};
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const Half& s = *h2[h];
        conv |= laneBits(s.converged & E::inside(s.xi, s.eta)) << (4 * h);
        pre |= laneBits(s.converged) << (4 * h);
    }
    if constexpr (Iters) storeIters(res.iters, lo.iters, hi.iters);
    res.resid_x = F64x8{lo.fx, hi.fx};
    res.resid_y = F64x8{lo.fy, hi.fy};
    res.xi = F64x8{lo.xi, hi.xi};
    res.eta = F64x8{lo.eta, hi.eta};
    res.conv = static_cast<std::uint8_t>(conv);
    res.pre_dom_conv = static_cast<std::uint8_t>(pre);
    res.hit_iter_lim = static_cast<std::uint8_t>(laneBits(lo.active) | laneBits(hi.active) << 4);
}

}  // namespace elem

// Newton's method on eight rays of one element (ray offsets a, b from the
// image centre, seeds xi0, eta0), as two four-lane halves: each lane's sequence of evaluations, its stopping decision and
// its result do not depend on the other lanes, and a half whose lanes have
// all stopped costs nothing more. Only the lanes in `live` are solved (the
// others keep their seeds, count no evaluations and get no flags; their
// residuals mean nothing): each live lane's result is the same whatever the
// mask. The node loops are unrolled and the shape functions inlined, each
// node's values summed as they are formed, so that few values are live at
// once.
template <class E, bool Iters = true>
[[gnu::flatten]] inline void invertBatchX8(InverseMapResult& res, const elem::NodeRows<E>& rows, const F64x8& a,
                                           const F64x8& b, const F64x8& xi0, const F64x8& eta0,
                                           LaneMask live = LaneMask{0xff}) noexcept {
    elem::solveX8<E, false, Iters>(res, rows, a, b, xi0.lo, xi0.hi, eta0.lo, eta0.hi, M64x8::fromLaneMask(live));
}

// The same with every lane starting at (xi0, eta0): the shape values and
// derivatives of the first evaluation are formed once for all eight lanes.
// The results are those of invertBatchX8 with that seed in every lane.
// solveSharedSeedX8 is the same inlined into its caller, for element types
// whose shape functions are always inlined (kInlineSolveOf<E>). With Iters
// false (here and in invertBatchX8) the evaluations are not counted and
// res.iters is left as it was. With OneRow (in both forms) every lane of b must
// hold the same value; the results are the same as without.
//
// With Scaled (only for element types with scaled shapes, kScaledShapesOf)
// the solve takes the scaled node rows (ScaledNodeRows): only where
// rows.scaled.exact holds and every ray offset of a and b is zero or within
// [2^-55, 2^300] (what ScaledNodeRows says of the rays); the results are then
// the same.
template <class E, bool Iters = true, bool OneRow = false, bool Scaled = false>
[[gnu::always_inline]] inline void solveSharedSeedX8(InverseMapResult& res, const elem::NodeRows<E>& rows,
                                                     const F64x8& a, const F64x8& b, double xi0, double eta0,
                                                     LaneMask live = LaneMask{0xff}) noexcept {
    const V4d xs = elem::constant<V4d>(xi0), es = elem::constant<V4d>(eta0);
    elem::solveX8<E, true, Iters, OneRow, Scaled>(res, rows, a, b, xs, xs, es, es, M64x8::fromLaneMask(live));
}
template <class E, bool Iters = true, bool OneRow = false, bool Scaled = false>
[[gnu::flatten]] inline void invertSharedSeedX8(InverseMapResult& res, const elem::NodeRows<E>& rows, const F64x8& a,
                                                const F64x8& b, double xi0, double eta0,
                                                LaneMask live = LaneMask{0xff}) noexcept {
    solveSharedSeedX8<E, Iters, OneRow, Scaled>(res, rows, a, b, xi0, eta0, live);
}

// Whether a caller may inline solveSharedSeedX8<E> (E::kInlineSolve set): only
// where the element's shape functions are always inlined, as a caller that
// is not flattened would otherwise call them at every step.
template <class E>
inline constexpr bool kInlineSolveOf = requires { requires E::kInlineSolve; };

// invertBatchX8 on node rows, rays and seeds given as arrays.
template <class E>
inline void invertElementX8(InverseMapResult& res, const double* X, const double* Y, const double* Z,
                            const double* a, const double* b, const double* xi0, const double* eta0) noexcept {
    invertBatchX8<E>(res, elem::NodeRows<E>::of(X, Y, Z), F64x8::load(a), F64x8::load(b), F64x8::load(xi0),
                     F64x8::load(eta0));
}

// Whether (xi, eta) is good enough to seed the solve of ray (a, b): inside
// the domain (up to 1e-5), a clearly regular Jacobian and a small absolute
// residual. The depth is not used.
template <class E>
inline void checkElementSolution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a,
                                 double b, double xi, double eta) noexcept {
    constexpr int n = E::kNodes;
    if (!std::isfinite(xi) || !std::isfinite(eta)) {
        out.dom_violation = HUGE_VAL;
        out.resid_sq = HUGE_VAL;
        out.jdet = 0.0;
        out.ok = 0;
        return;
    }
    double cx[n], cy[n], sh[n], dxi[n], deta[n];
    for (int i = 0; i < n; ++i) {
        cx[i] = std::fma(a, Z[i], -X[i]);
        cy[i] = std::fma(b, Z[i], -Y[i]);
    }
    E::shape(xi, eta, sh);
    E::derivs(xi, eta, dxi, deta);
    const double fx = elem::fusedSum<n>(sh, cx);
    const double fy = elem::fusedSum<n>(sh, cy);
    const double ja = elem::plainSum<n>(dxi, cx);
    const double jb = elem::plainSum<n>(deta, cx);
    const double jc = elem::plainSum<n>(dxi, cy);
    const double jd = elem::plainSum<n>(deta, cy);
    const double det = ja * jd - jb * jc;

    out.dom_violation = E::violation(xi, eta);
    out.resid_sq = fx * fx + fy * fy;
    out.jdet = std::fabs(det);
    // Each bound is inclusive; a NaN fails its comparison and rejects.
    const bool ok = out.dom_violation <= kSeedMaxDomViolation && out.jdet >= kSeedMinJdet &&
                    out.resid_sq <= kSeedMaxResidSq;
    out.ok = ok ? 1 : 0;
}

// The instances.
void invertTri6x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                  const double* b, const double* xi0, const double* eta0) noexcept;
void invertQuad8x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                   const double* b, const double* xi0, const double* eta0) noexcept;
void invertQuad9x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                   const double* b, const double* xi0, const double* eta0) noexcept;
void checkTri6Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a, double b,
                       double xi, double eta) noexcept;
void checkQuad8Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a, double b,
                        double xi, double eta) noexcept;
void checkQuad9Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a, double b,
                        double xi, double eta) noexcept;

// The quad4 members are small enough to be inlined into their callers.
inline void invertQuad4x8(InverseMapResult& res, const double* X, const double* Y, const double* Z, const double* a,
                          const double* b, const double* xi0, const double* eta0) noexcept {
    invertElementX8<Quad4Traits>(res, X, Y, Z, a, b, xi0, eta0);
}
inline void checkQuad4Solution(SolutionCheck& out, const double* X, const double* Y, const double* Z, double a,
                               double b, double xi, double eta) noexcept {
    checkElementSolution<Quad4Traits>(out, X, Y, Z, a, b, xi, eta);
}

}  // namespace kavri
