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

#include "core/batch.h"
#include "element/element_traits.h"

namespace kavri {

// Up to eight samples of one element collected for one solve. The record is
// zero-filled when its first lane is placed and lanes are filled in order,
// so lanes at or beyond count hold zeros; they are solved like the others
// and their results must be ignored.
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
// the batch; a lane with none of the three mask bits set was stopped because
// its Jacobian was near-singular.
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

// Lane bits of a four-lane comparison result (each lane all ones or all
// zeros): one sign-bit gather with AVX.
inline unsigned laneBits(V4i m) noexcept {
#if defined(__AVX__)
    return static_cast<unsigned>(__builtin_ia32_movmskpd256(__builtin_bit_cast(V4d, m)));
#else
    unsigned bits = 0;
    for (int k = 0; k < 4; ++k) bits |= (m[k] != 0 ? 1u : 0u) << k;
    return bits;
#endif
}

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

// Newton's method on eight rays of one element, as two four-lane halves in
// step (two independent dependency chains). All eight lanes are solved
// whatever the caller's live count; every lane is evaluated every iteration
// (finished lanes hold their values) and the loop ends once no lane is
// active. At most ten evaluations and ten updates: a lane still active after
// the tenth update keeps the updated (xi, eta) while its residuals belong to
// the point before that update. The node and half loops are unrolled and
// the shape functions inlined, so that the per-lane coefficients stay in
// registers where they fit.
template <class E>
[[gnu::flatten]] inline void invertElementX8(InverseMapResult& res, const double* X, const double* Y, const double* Z,
                            const double* a, const double* b, const double* xi0, const double* eta0) noexcept {
    constexpr int n = E::kNodes;
    using elem::absV;
    using elem::fmaV;

    // Per-lane coefficients a Z_i - X_i and b Z_i - Y_i, formed once.
    V4d cx[2][n], cy[2][n], zs[n];
    V4d xi[2], eta[2], fx[2], fy[2];
    V4i active[2], converged[2], singular[2], iters[2];
#pragma GCC unroll 16
    for (int i = 0; i < n; ++i) zs[i] = elem::constant<V4d>(Z[i]);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const V4d ah = elem::half(a + 4 * h), bh = elem::half(b + 4 * h);
#pragma GCC unroll 16
        for (int i = 0; i < n; ++i) {
            cx[h][i] = fmaV(ah, zs[i], elem::constant<V4d>(-X[i]));
            cy[h][i] = fmaV(bh, zs[i], elem::constant<V4d>(-Y[i]));
        }
        xi[h] = elem::half(xi0 + 4 * h);
        eta[h] = elem::half(eta0 + 4 * h);
        active[h] = V4i{-1, -1, -1, -1};
        converged[h] = singular[h] = iters[h] = V4i{0, 0, 0, 0};
        fx[h] = fy[h] = elem::constant<V4d>(0.0);
    }

    for (int m = 1; m <= kNewtonMaxIters; ++m) {
        // Residuals and depth at the current points; convergence test. Each
        // lane active here counts this evaluation.
        unsigned live = 0;
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            iters[h] -= active[h];
            V4d sh[n];
            E::shape(xi[h], eta[h], sh);
            fx[h] = elem::fusedSum<n>(sh, cx[h]);
            fy[h] = elem::fusedSum<n>(sh, cy[h]);
            const V4d w = elem::fusedSum<n>(sh, zs);
            const V4d tol = kNewtonResidRel * absV(w);
            // Every comparison fails on NaN, so a NaN lane never passes.
            const V4i pass = (absV(fx[h]) <= tol) & (absV(fy[h]) <= tol) & (w != 0.0);
            converged[h] |= active[h] & pass;
            active[h] &= ~pass;
            live |= elem::laneBits(active[h]);
        }
        if (live == 0) break;

        // Jacobian at the same points; singular lanes leave the active set
        // (a NaN determinant fails the test and the lane stays active).
        V4d ja[2], jb[2], jc[2], jd[2], det[2];
        live = 0;
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            V4d dxi[n], deta[n];
            E::derivs(xi[h], eta[h], dxi, deta);
            ja[h] = elem::plainSum<n>(dxi, cx[h]);
            jb[h] = elem::plainSum<n>(deta, cx[h]);
            jc[h] = elem::plainSum<n>(dxi, cy[h]);
            jd[h] = elem::plainSum<n>(deta, cy[h]);
            det[h] = ja[h] * jd[h] - jb[h] * jc[h];
            const V4i sing = active[h] & (absV(det[h]) <= kNewtonSingularDet);
            singular[h] |= sing;
            active[h] &= ~sing;
            live |= elem::laneBits(active[h]);
        }
        if (live == 0) break;

        // Newton update of the active lanes; the others keep their point.
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const V4d r = 1.0 / (active[h] ? det[h] : elem::constant<V4d>(1.0));
            const V4d nxi = xi[h] - (jd[h] * fx[h] - jb[h] * fy[h]) * r;
            const V4d neta = eta[h] - (ja[h] * fy[h] - jc[h] * fx[h]) * r;
            xi[h] = active[h] ? nxi : xi[h];
            eta[h] = active[h] ? neta : eta[h];
        }
    }

    unsigned conv = 0, pre = 0, lim = 0;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const V4i inside = E::inside(xi[h], eta[h]);
        conv |= elem::laneBits(converged[h] & inside) << (4 * h);
        pre |= elem::laneBits(converged[h]) << (4 * h);
        lim |= elem::laneBits(~(converged[h] | singular[h])) << (4 * h);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) res.iters[4 * h + k] = static_cast<std::uint8_t>(iters[h][k]);
    }
    res.resid_x = F64x8{fx[0], fx[1]};
    res.resid_y = F64x8{fy[0], fy[1]};
    res.xi = F64x8{xi[0], xi[1]};
    res.eta = F64x8{eta[0], eta[1]};
    res.conv = static_cast<std::uint8_t>(conv);
    res.pre_dom_conv = static_cast<std::uint8_t>(pre);
    res.hit_iter_lim = static_cast<std::uint8_t>(lim);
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
