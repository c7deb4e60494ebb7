// The per-sub-pixel diagnostic planes of report mode full_stats as the job
// rasterizer writes them: the guarded store of one sample, the fourteen
// solver values of every solved lane of a Newton batch, the four values of
// every live lane of a three-node triangle batch and the interpolated node
// normal of every shaded lane.
//
// Positions are signed frame sub-pixel coordinates: a job's halo reaches
// left of and above the frame (negative) and past its right and bottom
// edges. A plane has cells for the frame only, so a store outside it is
// skipped, never clamped.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/batch.h"
#include "element/inverse_map.h"
#include "frame/frame_stats.h"
#include "frame/shader_records.h"
#include "raster/lane_weights.h"
#include "raster/shade_interp.h"

namespace kavri {

namespace diag {

// Solver status codes as the planes hold them.
inline constexpr double kConvResid = 0.0;
inline constexpr double kFailDom = 4.0;
inline constexpr double kFailIterLim = 5.0;
inline constexpr double kFailNearSingular = 6.0;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace diag

// The index of a plane in FrameStats::planes.
constexpr int planeIndex(StatsPlaneId id) noexcept { return static_cast<int>(id); }

// data[row * stride + col] := v when the plane is enabled and (row, col)
// lies on its [rows, cols] grid; nothing otherwise.
inline void storeDiagSample(StatsPlane& p, std::int64_t row, std::int64_t col, double v) noexcept {
    if (!p.enabled) return;
    const NdArray& m = p.map;
    if (row < 0 || col < 0 || std::uint64_t(row) >= m.shape[0] || std::uint64_t(col) >= m.shape[1]) return;
    m.data[std::uint64_t(row) * m.strides[0] + std::uint64_t(col)] = v;
}

// Whether the eight columns from col on lie in a row of `cols` cells.
inline bool batchInRow(std::int64_t col, std::uint64_t cols) noexcept {
    return col >= 0 && std::uint64_t(col) + 8 <= cols;
}

// The values of lanes `lanes` of a batch whose lane 0 lies at (row, col),
// lane k at column col + k, into a one-channel plane: one masked store when
// the batch lies in the frame, else lane by lane through the guard.
inline void storeDiagLanes(StatsPlane& p, std::int64_t row, std::int64_t col, LaneMask lanes, F64x8 v) noexcept {
    if (!p.enabled) return;
    const NdArray& m = p.map;
    if (row >= 0 && std::uint64_t(row) < m.shape[0] && batchInRow(col, m.shape[1])) {
        storeMasked(m.data + std::uint64_t(row) * m.strides[0] + std::uint64_t(col), M64x8::fromLaneMask(lanes), v);
        return;
    }
    alignas(32) double vs[8];
    v.store(vs);
    for (unsigned bits = lanes.bits; bits != 0; bits &= bits - 1u) {
        const int k = __builtin_ctz(bits);
        storeDiagSample(p, row, col + k, vs[k]);
    }
}

// The normals plane [3, rows, cols]: channel c of the shaded lanes := 0.5 +
// 0.5 n_c, not renormalised; lanes off the frame are skipped.
inline void storeNormalsLanes(StatsPlane& p, std::int64_t row, std::int64_t col, LaneMask lanes,
                              const F64x8 (&n)[3]) noexcept {
    if (!p.enabled) return;
    const NdArray& m = p.map;
    if (row < 0 || std::uint64_t(row) >= m.shape[1]) return;
    double* base = m.data + std::uint64_t(row) * m.strides[1];
    if (batchInRow(col, m.shape[2])) {
        const M64x8 mask = M64x8::fromLaneMask(lanes);
        for (int c = 0; c < 3; ++c)
            storeMasked(base + std::uint64_t(c) * m.strides[0] + std::uint64_t(col), mask,
                        F64x8::splat(0.5) + F64x8::splat(0.5) * n[c]);
        return;
    }
    alignas(32) double vs[3][8];
    for (int c = 0; c < 3; ++c) (F64x8::splat(0.5) + F64x8::splat(0.5) * n[c]).store(vs[c]);
    for (unsigned bits = lanes.bits; bits != 0; bits &= bits - 1u) {
        const int k = __builtin_ctz(bits);
        const std::int64_t x = col + k;
        if (x < 0 || std::uint64_t(x) >= m.shape[2]) continue;
        for (int c = 0; c < 3; ++c) base[std::uint64_t(c) * m.strides[0] + std::uint64_t(x)] = vs[c][k];
    }
}

// The node normals of one element (rows x, y, z, one value per node) and
// whether they go to the normals plane: the mesh has normals and the plane
// is on.
struct ElementNormalRows {
    double n[3][kMaxNodesPerElement];
    bool store = false;
};

// The normal of the shaded lanes with the walk's weights (screen-space
// weights on three-node triangles, shape values otherwise; sums from +0.0
// in node order), into the normals plane.
template <class Weights>
inline void storeNormalsSample(StatsPlane& p, const ElementNormalRows& rows, const Weights& w, LaneMask pass,
                               const BatchPos& pos) noexcept {
    if (!rows.store) return;
    const F64x8 n[3] = {interpNormalZ(w, rows.n[0]), interpNormalZ(w, rows.n[1]), interpNormalZ(w, rows.n[2])};
    storeNormalsLanes(p, pos.row, pos.col, pass, n);
}

// What a three-node triangle batch records before its depth test: for the
// live lanes conv 1 and the perspective-correct natural coordinates (b_1 q_1
// / W, b_2 q_2 / W with the walk's own W; b_1, b_2 for equal node depths)
// and jac where inside, conv 0 and NaN elsewhere.
inline void storeTri3Lanes(StatsPlane* planes, const BatchPos& pos, LaneMask live, LaneMask inside,
                           const Tri3Weights& w, F64x8 W, double jac) noexcept {
    const F64x8 one = F64x8::splat(1.0), zero = F64x8::splat(0.0), nan = F64x8::splat(diag::kNaN);
    storeDiagLanes(planes[planeIndex(StatsPlaneId::conv)], pos.row, pos.col, live, select(inside, one, zero));
    if (planes[planeIndex(StatsPlaneId::xi)].enabled || planes[planeIndex(StatsPlaneId::eta)].enabled) {
        F64x8 xi = nan, eta = nan;
        if (inside.any()) {
            if (w.equal_depth) {
                xi = w.b[1], eta = w.b[2];
            } else {
                xi = (w.b[1] * w.q[1]) / W;
                eta = (w.b[2] * w.q[2]) / W;
            }
            xi = select(inside, xi, nan);
            eta = select(inside, eta, nan);
        }
        storeDiagLanes(planes[planeIndex(StatsPlaneId::xi)], pos.row, pos.col, live, xi);
        storeDiagLanes(planes[planeIndex(StatsPlaneId::eta)], pos.row, pos.col, live, eta);
    }
    storeDiagLanes(planes[planeIndex(StatsPlaneId::jac_det)], pos.row, pos.col, live, select(inside, F64x8::splat(jac), nan));
}

// The solver values of one lane at its final (xi, eta), for the ray (a, b)
// through the element's node rows X, Y, Z.
struct SolverLaneValues {
    double rx, ry, w, jac;
};

// rx = sum N_i (a Z_i - X_i), ry = sum N_i (b Z_i - Y_i), w = sum N_i Z_i
// and, when wanted, jac = (dX/dxi)(dY/deta) - (dX/deta)(dY/dxi) of the map
// to the node rows X, Y: each term a Z_i - X_i one fused multiply-subtract,
// each sum a fused multiply-add per node from 0 in node order, and jac one
// fused multiply-subtract of the separately rounded second product.
template <class E>
inline SolverLaneValues solverLaneValues(const double* X, const double* Y, const double* Z, double a, double b,
                                         double xi, double eta, bool want_jac) noexcept {
    constexpr int n = E::kNodes;
    double N[n];
    E::shape(xi, eta, N);
    SolverLaneValues v{0.0, 0.0, 0.0, diag::kNaN};
    for (int i = 0; i < n; ++i) {
        v.rx = std::fma(N[i], std::fma(a, Z[i], -X[i]), v.rx);
        v.ry = std::fma(N[i], std::fma(b, Z[i], -Y[i]), v.ry);
        v.w = std::fma(N[i], Z[i], v.w);
    }
    if (want_jac) {
        double dxi[n], deta[n];
        E::derivs(xi, eta, dxi, deta);
        double xx = 0.0, xe = 0.0, yx = 0.0, ye = 0.0;
        for (int i = 0; i < n; ++i) {
            xx = std::fma(dxi[i], X[i], xx);
            xe = std::fma(deta[i], X[i], xe);
            yx = std::fma(dxi[i], Y[i], yx);
            ye = std::fma(deta[i], Y[i], ye);
        }
        v.jac = std::fma(ye, xx, -(xe * yx));
    }
    return v;
}

// Status of lane k: converged inside, else converged outside, else out of
// iterations, else near-singular.
inline double solverStatusOf(const InverseMapResult& r, int k) noexcept {
    const unsigned bit = 1u << k;
    if (r.conv & bit) return diag::kConvResid;
    if (r.pre_dom_conv & bit) return diag::kFailDom;
    if (r.hit_iter_lim & bit) return diag::kFailIterLim;
    return diag::kFailNearSingular;
}

// The fourteen values of every filled lane of a solved batch, at the lane's
// frame sub-pixel (row_base + row, col_base + col); (cx, cy) is the image
// centre the rays were offset from.
template <class E>
inline void storeSolverDiagnostics(StatsPlane* planes, const NewtonBatch& batch, const InverseMapResult& r,
                                   const double* X, const double* Y, const double* Z, double cx, double cy,
                                   std::int64_t col_base, std::int64_t row_base) noexcept {
    alignas(32) double xs[8], es[8];
    r.xi.store(xs);
    r.eta.store(es);
    const bool want_jac = planes[planeIndex(StatsPlaneId::jac_det)].enabled;
    for (std::uint64_t l = 0; l < batch.count && l < 8; ++l) {
        const int k = int(l);
        const std::int64_t row = row_base + std::int64_t(batch.row[l]);
        const std::int64_t col = col_base + std::int64_t(batch.col[l]);
        const SolverLaneValues v =
            solverLaneValues<E>(X, Y, Z, batch.x[l] - cx, batch.y[l] - cy, xs[k], es[k], want_jac);
        const double status = solverStatusOf(r, k);
        const double w = v.w;
        const double nrm = (w == 0.0 || std::isnan(w)) ? diag::kNaN
                                                       : std::sqrt((v.rx / w) * (v.rx / w) + (v.ry / w) * (v.ry / w));
        storeDiagSample(planes[planeIndex(StatsPlaneId::iters)], row, col, double(r.iters[k]));
        storeDiagSample(planes[planeIndex(StatsPlaneId::conv)], row, col, (r.conv >> k) & 1u ? 1.0 : 0.0);
        storeDiagSample(planes[planeIndex(StatsPlaneId::xi)], row, col, xs[k]);
        storeDiagSample(planes[planeIndex(StatsPlaneId::eta)], row, col, es[k]);
        storeDiagSample(planes[planeIndex(StatsPlaneId::jac_det)], row, col, v.jac);
        storeDiagSample(planes[planeIndex(StatsPlaneId::solver_status)], row, col, status);
        storeDiagSample(planes[planeIndex(StatsPlaneId::pre_dom_conv)], row, col, (r.pre_dom_conv >> k) & 1u ? 1.0 : 0.0);
        storeDiagSample(planes[planeIndex(StatsPlaneId::hit_iter_lim)], row, col, status == diag::kFailIterLim ? 1.0 : 0.0);
        storeDiagSample(planes[planeIndex(StatsPlaneId::resid_x)], row, col, v.rx);
        storeDiagSample(planes[planeIndex(StatsPlaneId::resid_y)], row, col, v.ry);
        storeDiagSample(planes[planeIndex(StatsPlaneId::interp_w)], row, col, w);
        storeDiagSample(planes[planeIndex(StatsPlaneId::resid_mag)], row, col, std::sqrt(v.rx * v.rx + v.ry * v.ry));
        storeDiagSample(planes[planeIndex(StatsPlaneId::norm_resid_mag)], row, col, nrm);
        storeDiagSample(planes[planeIndex(StatsPlaneId::dom_violation)], row, col, E::violation(xs[k], es[k]));
    }
}

}  // namespace kavri
