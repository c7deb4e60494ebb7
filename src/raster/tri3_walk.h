// The two walks of three-node triangles. Tri3Walk reads the job's sample
// grid and tests screen-space barycentric weights; Tri3OptWalk tests exact
// fixed-point edge functions at the regular sub-pixel centres (or, where the
// fixed-point set-up refuses, barycentric plane equations stepped along each
// row) and never reads the grid.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/batch.h"
#include "element/tri3_fixed.h"
#include "raster/lane_weights.h"
#include "raster/raster_body.h"

namespace kavri {

namespace tri3 {

inline constexpr double kInsideEpsilon = 1e-9;

typedef std::uint64_t V4u __attribute__((vector_size(32)));

// Eight 64-bit integer lanes that add with wrap-around and compare signed.
struct U64x8 {
    V4u lo, hi;
    friend U64x8 operator+(U64x8 a, U64x8 b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
    // Lanes whose value, read as signed, is at least t.
    LaneMask atLeast(std::int64_t t) const noexcept {
        const V4i tv = {t, t, t, t};
        return M64x8{__builtin_bit_cast(V4i, lo) >= tv, __builtin_bit_cast(V4i, hi) >= tv}.laneMask();
    }
    F64x8 toF64() const noexcept {
        return {__builtin_convertvector(__builtin_bit_cast(V4i, lo), V4d),
                __builtin_convertvector(__builtin_bit_cast(V4i, hi), V4d)};
    }
    static U64x8 splat(std::uint64_t v) noexcept { return {V4u{v, v, v, v}, V4u{v, v, v, v}}; }
};

// The shared tail of a triangle group once its candidates and weights are
// known: the reciprocal depth W, the depth test and spans, the shading.
template <class Shade, class E>
[[gnu::always_inline]] inline void finishGroup(E& e, Shade& shade, std::uint64_t row, std::uint64_t c, LaneMask cand, Tri3Weights& w,
                        F64x8 W) noexcept {
    auto& j = e.j;
    const LaneMask pass = passLanes(j, row, c, cand, W);
    if (!pass.any()) return;
    w.W = W;
    w.inv_W = F64x8::splat(1.0) / W;
    using Buf = std::remove_reference_t<decltype(j.buf)>;
    const BatchPos pos{e.gx + std::int64_t(c - e.col0), std::int64_t(j.n) * j.job.sample_px[1] + std::int64_t(row)};
    shade.template batch<typename Buf::Store>(w, pass, j.buf.outIndex(row, c), j.s.values, pos);
}

}  // namespace tri3

// Three-node triangles at the positions of the job's sample grid.
struct Tri3Walk {
    static constexpr bool available = true;
    static constexpr bool uses_grid = true;
    static constexpr int nodes = 3;

    template <class E, class Shade>
    static void run(E& e, Shade& shade) noexcept {
        if (e.row0 == e.row1 || e.col0 >= e.col1) return;
        const ElementNodes nd = elementNodes(e.prep, e.ref.element_index);
        const double X0 = nd.x[0], X1 = nd.x[1], X2 = nd.x[2];
        const double Y0 = nd.y[0], Y1 = nd.y[1], Y2 = nd.y[2];
        Tri3Weights w;
        for (int k = 0; k < 3; ++k) w.q[k] = F64x8::splat(1.0 / nd.z[k]);
        const double D = (X2 - X0) * (Y1 - Y0) - (X1 - X0) * (Y2 - Y0);
        const F64x8 invD = F64x8::splat(1.0 / D);
        const F64x8 vX0 = F64x8::splat(X0), vX1 = F64x8::splat(X1), vX2 = F64x8::splat(X2);
        const F64x8 vY0 = F64x8::splat(Y0), vY1 = F64x8::splat(Y1), vY2 = F64x8::splat(Y2);
        const F64x8 y21 = F64x8::splat(Y2 - Y1), x21 = F64x8::splat(X2 - X1);
        const F64x8 y02 = F64x8::splat(Y0 - Y2), x02 = F64x8::splat(X0 - X2);
        const F64x8 y10 = F64x8::splat(Y1 - Y0), x10 = F64x8::splat(X1 - X0);
        const F64x8 eps = F64x8::splat(-tri3::kInsideEpsilon), zero = F64x8::splat(0.0);
        auto& s = e.j.s;
        const std::uint64_t rw = s.row_width, P = s.plane_len;
        for (std::uint64_t row = e.row0; row < e.row1; ++row) {
            for (std::uint64_t c = e.col0; c < e.col1; c += 8) {
                const LaneMask live = liveLanes(c, e.col1);
                const std::uint64_t li = row * rw + c;
                const F64x8 sx = F64x8::load(s.sample_grid + li), sy = F64x8::load(s.sample_grid + P + li);
                w.b[0] = invD * ((sx - vX1) * y21 - (sy - vY1) * x21);
                w.b[1] = invD * ((sx - vX2) * y02 - x02 * (sy - vY2));
                w.b[2] = invD * ((sx - vX0) * y10 - x10 * (sy - vY0));
                const LaneMask cand = live & cmpGe(w.b[0], eps) & cmpGe(w.b[1], eps) & cmpGe(w.b[2], eps);
                e.j.stats.tri3Batch(row, c, cand);
                if (!cand.any()) continue;
                const F64x8 W = ((zero + w.b[0] * w.q[0]) + w.b[1] * w.q[1]) + w.b[2] * w.q[2];
                tri3::finishGroup(e, shade, row, c, cand, w, W);
            }
        }
    }
};

// Three-node triangles by exact fixed-point edge functions at the regular
// sub-pixel centres, with a floating-point walk where the set-up refuses.
struct Tri3OptWalk {
    static constexpr bool available = true;
    static constexpr bool uses_grid = false;
    static constexpr int nodes = 3;

    template <class E, class Shade>
    static void run(E& e, Shade& shade) noexcept {
        const ElementNodes nd = elementNodes(e.prep, e.ref.element_index);
        const std::uint64_t h = e.row1 - e.row0;
        const std::uint64_t wdt = e.col1 > e.col0 ? e.col1 - e.col0 : 0;
        Tri3Weights w;
        for (int k = 0; k < 3; ++k) w.q[k] = F64x8::splat(1.0 / nd.z[k]);
        w.equal_depth = nd.z[0] == nd.z[1] && nd.z[1] == nd.z[2];
        Tri3EdgeSetup es;
        const std::uint64_t dx_max = wdt == 0 ? 0 : 8 * ((wdt + 7) / 8) - 1;
        const std::uint64_t dy_max = h == 0 ? 0 : h - 1;
        setupTri3FixedEdges(es, nd.x, nd.y, e.j.n, e.gx, e.gy, dx_max, dy_max);
        if (h == 0 || wdt == 0) return;
        if (es.ok)
            exactWalk(e, shade, es, w);
        else
            fallbackWalk(e, shade, nd, w);
    }

    // W = q0 for equal depths, else fma(b0, q0, fma(b1, q1, b2 q2)).
    static F64x8 depthOf(const Tri3Weights& w) noexcept {
        if (w.equal_depth) return w.q[0];
        return fma(w.b[0], w.q[0], fma(w.b[1], w.q[1], w.b[2] * w.q[2]));
    }

    template <class E, class Shade>
    static void exactWalk(E& e, Shade& shade, const Tri3EdgeSetup& es, Tri3Weights& w) noexcept {
        using tri3::U64x8;
        using tri3::V4u;
        U64x8 lane_off[3], group_step[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t sx = std::uint64_t(es.step_x[k]);
            lane_off[k] = {V4u{0, sx, 2 * sx, 3 * sx}, V4u{4 * sx, 5 * sx, 6 * sx, 7 * sx}};
            group_step[k] = U64x8::splat(8 * sx);
        }
        const std::int64_t tol = -es.inside_tol;
        const F64x8 inv_area2 = F64x8::splat(es.inv_area2), one = F64x8::splat(1.0);
        for (std::uint64_t j = 0; j < e.row1 - e.row0; ++j) {
            const std::uint64_t row = e.row0 + j;
            U64x8 Ev[3];
            for (int k = 0; k < 3; ++k)
                Ev[k] = U64x8::splat(std::uint64_t(es.edge[k]) + j * std::uint64_t(es.step_y[k])) + lane_off[k];
            for (std::uint64_t c = e.col0; c < e.col1; c += 8) {
                if (c != e.col0)
                    for (int k = 0; k < 3; ++k) Ev[k] = Ev[k] + group_step[k];
                const LaneMask cand =
                    liveLanes(c, e.col1) & Ev[0].atLeast(tol) & Ev[1].atLeast(tol) & Ev[2].atLeast(tol);
                e.j.stats.tri3Batch(row, c, cand);
                if (!cand.any()) continue;
                w.b[1] = Ev[1].toF64() * inv_area2;
                w.b[2] = Ev[2].toF64() * inv_area2;
                w.b[0] = (one - w.b[1]) - w.b[2];
                tri3::finishGroup(e, shade, row, c, cand, w, depthOf(w));
            }
        }
    }

    template <class E, class Shade>
    static void fallbackWalk(E& e, Shade& shade, const ElementNodes& nd, Tri3Weights& w) noexcept {
        const double X0 = nd.x[0], X1 = nd.x[1], X2 = nd.x[2];
        const double Y0 = nd.y[0], Y1 = nd.y[1], Y2 = nd.y[2];
        const double D = std::fma(X2 - X0, Y1 - Y0, -((Y2 - Y0) * (X1 - X0)));
        const double invD = 1.0 / D;
        const double C[3] = {std::fma(X2, Y1, -(Y2 * X1)) * invD, std::fma(X0, Y2, -(X2 * Y0)) * invD,
                             std::fma(X1, Y0, -(X0 * Y1)) * invD};
        const double A[3] = {(Y2 - Y1) * invD, (Y0 - Y2) * invD, (Y1 - Y0) * invD};
        const double B[3] = {(X1 - X2) * invD, (X2 - X0) * invD, (X0 - X1) * invD};
        const double n = double(e.j.n);
        const double inv_n = 1.0 / n, half = 1.0 / (n + n);
        const double px0 = std::fma(double(e.gx), inv_n, half), py0 = std::fma(double(e.gy), inv_n, half);
        double S0[3], sx[3], sy[3];
        F64x8 gstep[3];
        for (int k = 0; k < 3; ++k) {
            S0[k] = std::fma(px0, A[k], std::fma(py0, B[k], C[k]));
            sx[k] = A[k] * inv_n;
            sy[k] = B[k] * inv_n;
            gstep[k] = F64x8::splat(8.0 * sx[k]);
        }
        const F64x8 lanes = {V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7}};
        const F64x8 eps = F64x8::splat(-tri3::kInsideEpsilon);
        for (std::uint64_t j = 0; j < e.row1 - e.row0; ++j) {
            const std::uint64_t row = e.row0 + j;
            F64x8 b[3];
            for (int k = 0; k < 3; ++k) {
                const double Sj = std::fma(double(j), sy[k], S0[k]);
                b[k] = fma(lanes, F64x8::splat(sx[k]), F64x8::splat(Sj));
            }
            for (std::uint64_t c = e.col0; c < e.col1; c += 8) {
                if (c != e.col0)
                    for (int k = 0; k < 3; ++k) b[k] = b[k] + gstep[k];
                const LaneMask cand = liveLanes(c, e.col1) & cmpGe(b[0], eps) & cmpGe(b[1], eps) & cmpGe(b[2], eps);
                e.j.stats.tri3Batch(row, c, cand);
                if (!cand.any()) continue;
                w.b[0] = b[0];
                w.b[1] = b[1];
                w.b[2] = b[2];
                tri3::finishGroup(e, shade, row, c, cand, w, depthOf(w));
            }
        }
    }
};

}  // namespace kavri
