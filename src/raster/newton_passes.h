// The three passes of the Newton-solved element types (six-node triangles,
// four-, eight- and nine-node quadrilaterals). These elements have no linear
// inside test: every sub-pixel of the element box that may lie on the
// element is mapped back to natural coordinates by the eight-lane Newton
// inverse, in three passes over the box:
//
//   1. collect: walk the box eight columns at a time, drop the sub-pixels
//      outside the element's pixel-space hull polygon (fan or corner-pair
//      triangles), give every remaining sub-pixel a starting guess and append
//      it to a list of full eight-lane batches;
//   2. solve: one eight-lane solve per batch; record per sub-pixel whether
//      its ray meets the element and where (solve_flag, solve_xi, solve_eta);
//   3. sweep: walk the box again in groups of eight consecutive columns,
//      recompute shape values and reciprocal depth of the recorded solutions
//      and hand each group to the caller (depth test, spans, shading).
//
// Everything here depends only on the element traits, the job's sample
// positions (already undistorted) and plain per-worker planes: no camera,
// no mesh record and no buffer family. The caller owns the depth test and
// the shading.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/batch.h"
#include "element/element_traits.h"
#include "element/inverse_map.h"

namespace kavri {

// A sample counts as inside a pre-test triangle when its three edge values
// (square pixels, not normalised) are all at least this.
inline constexpr double kPretestEpsilon = -1e-6;

// The per-worker planes of the walk, each addressed by the local index
// row * row_width + column of the worker's scratch tile and padded by at
// least eight entries so that a group starting inside the tile stays inside.
struct NewtonPlanes {
    NewtonBatch* batches = nullptr;       // ceil(row_width^2 / 8) + 1 records
    std::uint8_t* solve_flag = nullptr;   // 1: the current element's solve hit
    double* solve_xi = nullptr;           // recorded natural coordinates,
    double* solve_eta = nullptr;          // meaningful only where solve_flag is 1
    std::uint64_t row_width = 0;
};

// The job's sample positions in frame pixels (x and y halves of the grid).
struct NewtonSamples {
    const double* x = nullptr;
    const double* y = nullptr;
};

// The element box in local sub-pixels, half-open.
struct NewtonBox {
    std::uint64_t row0 = 0, row1 = 0, col0 = 0, col1 = 0;
};

// One element: its node rows (camera space pre-scaled by the focal lengths,
// Z the depth) and, when the mesh has them, its hull polygon in pixels.
struct NewtonElement {
    const double* X = nullptr;
    const double* Y = nullptr;
    const double* Z = nullptr;
    const double* hull_x = nullptr;  // nullptr: no hull polygon
    const double* hull_y = nullptr;
};

// How the seeds are chosen, and the image centre the rays are offset from.
struct NewtonSeeding {
    double cx = 0, cy = 0;
    bool corner_triangle = false;  // false: every guess is the natural centre
    bool reuse = false;            // later batches start at an earlier solution
};

// Sub-pixels that went through the hull pre-test and those that passed it.
struct NewtonPretestCounts {
    std::uint64_t tested = 0;
    std::uint64_t passed = 0;
};

namespace newton_detail {

inline LaneMask liveLanes(std::uint64_t c, std::uint64_t col1) noexcept {
    const std::uint64_t n = col1 - c;
    return {static_cast<std::uint8_t>(n >= 8 ? 0xffu : ((1u << n) - 1u))};
}

// E(A, B; S) = (Sx - Ax)(By - Ay) - (Sy - Ay)(Bx - Ax), with the edge
// differences By - Ay and Bx - Ax formed once.
struct Edge {
    double ax, ay, dy, dx;
    static Edge of(double ax, double ay, double bx, double by) noexcept { return {ax, ay, by - ay, bx - ax}; }
    double at(double sx, double sy) const noexcept { return (sx - ax) * dy - (sy - ay) * dx; }
    V4d at(V4d sx, V4d sy) const noexcept {
        return (sx - elem::constant<V4d>(ax)) * elem::constant<V4d>(dy) -
               (sy - elem::constant<V4d>(ay)) * elem::constant<V4d>(dx);
    }
};

// Lane bits of a four-lane comparison result (all ones or all zeros).
inline unsigned bits4(V4i m) noexcept {
#if defined(__AVX__)
    return static_cast<unsigned>(__builtin_ia32_movmskpd256(__builtin_bit_cast(V4d, m)));
#else
    return elem::laneBits(m);
#endif
}

}  // namespace newton_detail

// The hull pre-test of one element: the triangles its hull polygon splits
// into, each as (V0, V1, V2) with the natural coordinates its vertices stand
// for. A sample inside triangle V gets the linear guess
//   w0 n(V0) + w1 n(V1) + w2 n(V2), w0 = E(V1, V2; S) / D, w1 = E(V2, V0; S) / D,
//   w2 = E(V0, V1; S) / D, D = E(V0, V1; V2),
// (the six-node triangle multiplies by 1 / D instead of dividing). A sample
// inside several triangles keeps the guess of the last. D is never tested:
// a folded triangle (D < 0) contains no sample well inside it, a degenerate
// one (D = 0) gives non-finite guesses that the seeding replaces.
template <class E>
class HullPretestX8 {
public:
    static constexpr bool kFan = E::kHullPretest == elem::HullPretest::fan;
    static constexpr int kTriangles = kFan ? E::kHullPoints : 2;
    static_assert(E::kHullPretest != elem::HullPretest::none, "element type without a hull polygon");

    HullPretestX8() = default;
    HullPretestX8(const double* hx, const double* hy) noexcept { init(hx, hy); }

    void init(const double* hx, const double* hy) noexcept {
        constexpr int p = E::kHullPoints;
        if constexpr (kFan) {
            // Fan centre: the mean of the points, summed in point order and
            // divided by the count (for eight points the same as 0.125 times
            // the sum).
            double sx = 0.0, sy = 0.0;
            for (int k = 0; k < p; ++k) sx += hx[k], sy += hy[k];
            const double cx = sx / p, cy = sy / p;
            for (int k = 0; k < p; ++k) {
                const int k1 = (k + 1) % p;
                set(k, cx, cy, hx[k], hy[k], hx[k1], hy[k1], E::kCentreXi, E::kCentreEta, E::kHullXi[k],
                    E::kHullEta[k], E::kHullXi[k1], E::kHullEta[k1]);
            }
        } else {
            // Corner triangles (P0, P1, P2), then (P0, P2, P3): the later one
            // wins on the shared diagonal.
            set(0, hx[0], hy[0], hx[1], hy[1], hx[2], hy[2], E::kHullXi[0], E::kHullEta[0], E::kHullXi[1],
                E::kHullEta[1], E::kHullXi[2], E::kHullEta[2]);
            set(1, hx[0], hy[0], hx[2], hy[2], hx[3], hy[3], E::kHullXi[0], E::kHullEta[0], E::kHullXi[2],
                E::kHullEta[2], E::kHullXi[3], E::kHullEta[3]);
        }
    }

    // Inside flags of eight samples; the guesses of inside lanes are written
    // into gxi, geta (other lanes keep what they held).
    LaneMask pretestHullTriangles(const F64x8& sx, const F64x8& sy, F64x8& gxi, F64x8& geta) const noexcept {
        using newton_detail::bits4;
        const V4d eps = elem::constant<V4d>(kPretestEpsilon);
        const V4d x[2] = {sx.lo, sx.hi}, y[2] = {sy.lo, sy.hi};
        V4d* gx[2] = {&gxi.lo, &gxi.hi};
        V4d* ge[2] = {&geta.lo, &geta.hi};
        V4i insideAny[2] = {V4i{0, 0, 0, 0}, V4i{0, 0, 0, 0}};
        for (int t = 0; t < kTriangles; ++t) {
            // The three edge tests stop as soon as no lane is left: the
            // edges from V0 (the fan centre: the spokes) first, as they
            // split the samples between the fan's sectors.
            const Tri& tri = tri_[t];
            V4d e01[2], e20[2], e12[2];
            V4i in[2];
            for (int h = 0; h < 2; ++h) e01[h] = tri.e01.at(x[h], y[h]), in[h] = e01[h] >= eps;
            if (bits4(in[0] | in[1]) == 0) continue;
            for (int h = 0; h < 2; ++h) e20[h] = tri.e20.at(x[h], y[h]), in[h] &= e20[h] >= eps;
            if (bits4(in[0] | in[1]) == 0) continue;
            for (int h = 0; h < 2; ++h) e12[h] = tri.e12.at(x[h], y[h]), in[h] &= e12[h] >= eps;
            if (bits4(in[0] | in[1]) == 0) continue;
            for (int h = 0; h < 2; ++h) {
                V4d w0, w1, w2;
                if constexpr (E::kSeedWeightsByReciprocal) {
                    const V4d r = elem::constant<V4d>(tri.r);
                    w0 = e12[h] * r, w1 = e20[h] * r, w2 = e01[h] * r;
                } else {
                    const V4d d = elem::constant<V4d>(tri.d);
                    w0 = e12[h] / d, w1 = e20[h] / d, w2 = e01[h] / d;
                }
                const V4d xi = (w0 * elem::constant<V4d>(tri.nxi[0]) + w1 * elem::constant<V4d>(tri.nxi[1])) +
                               w2 * elem::constant<V4d>(tri.nxi[2]);
                const V4d eta = (w0 * elem::constant<V4d>(tri.neta[0]) + w1 * elem::constant<V4d>(tri.neta[1])) +
                                w2 * elem::constant<V4d>(tri.neta[2]);
                *gx[h] = in[h] ? xi : *gx[h];
                *ge[h] = in[h] ? eta : *ge[h];
                insideAny[h] |= in[h];
            }
        }
        return {static_cast<std::uint8_t>(bits4(insideAny[0]) | (bits4(insideAny[1]) << 4))};
    }

private:
    struct Tri {
        newton_detail::Edge e01, e12, e20;
        double d, r;
        double nxi[3], neta[3];
    };

    void set(int t, double x0, double y0, double x1, double y1, double x2, double y2, double xi0, double eta0,
             double xi1, double eta1, double xi2, double eta2) noexcept {
        Tri& tri = tri_[t];
        tri.e01 = newton_detail::Edge::of(x0, y0, x1, y1);
        tri.e12 = newton_detail::Edge::of(x1, y1, x2, y2);
        tri.e20 = newton_detail::Edge::of(x2, y2, x0, y0);
        tri.d = tri.e01.at(x2, y2);
        tri.r = 1.0 / tri.d;
        tri.nxi[0] = xi0, tri.nxi[1] = xi1, tri.nxi[2] = xi2;
        tri.neta[0] = eta0, tri.neta[1] = eta1, tri.neta[2] = eta2;
    }

    Tri tri_[kTriangles];  // set by init() before any test
};

// The one-sample seed check of eight guesses at once: lane k is set when
// (xi_k, eta_k) is finite, lies within the domain up to 1e-5, has |det J| of
// at least 1e-10 and a squared residual of at most 1e-4 for the ray
// (a_k, b_k). Every lane evaluates the expressions of
// checkElementSolution<E> in the same order, so the two agree bit for bit.
template <class E>
inline LaneMask checkSeedsX8(const NewtonElement& el, const F64x8& a, const F64x8& b, const F64x8& xi,
                             const F64x8& eta) noexcept {
    constexpr int n = E::kNodes;
    unsigned ok = 0;
    for (int h = 0; h < 2; ++h) {
        const V4d ah = h ? a.hi : a.lo, bh = h ? b.hi : b.lo;
        const V4d xh = h ? xi.hi : xi.lo, eh = h ? eta.hi : eta.lo;
        V4d cx[n], cy[n], sh[n], dxi[n], deta[n];
        for (int i = 0; i < n; ++i) {
            const V4d z = elem::constant<V4d>(el.Z[i]);
            cx[i] = elem::fmaV(ah, z, elem::constant<V4d>(-el.X[i]));
            cy[i] = elem::fmaV(bh, z, elem::constant<V4d>(-el.Y[i]));
        }
        E::shape(xh, eh, sh);
        E::derivs(xh, eh, dxi, deta);
        const V4d fx = elem::fusedSum<n>(sh, cx), fy = elem::fusedSum<n>(sh, cy);
        const V4d ja = elem::plainSum<n>(dxi, cx), jb = elem::plainSum<n>(deta, cx);
        const V4d jc = elem::plainSum<n>(dxi, cy), jd = elem::plainSum<n>(deta, cy);
        const V4d det = ja * jd - jb * jc;
        const V4d rsq = fx * fx + fy * fy;
        alignas(32) double xv[4], ev[4], dv[4], rv[4];
        std::memcpy(xv, &xh, sizeof xv);
        std::memcpy(ev, &eh, sizeof ev);
        std::memcpy(dv, &det, sizeof dv);
        std::memcpy(rv, &rsq, sizeof rv);
        for (int k = 0; k < 4; ++k) {
            const bool good = std::isfinite(xv[k]) && std::isfinite(ev[k]) &&
                              E::violation(xv[k], ev[k]) <= kSeedMaxDomViolation &&
                              std::fabs(dv[k]) >= kSeedMinJdet && rv[k] <= kSeedMaxResidSq;
            ok |= (good ? 1u : 0u) << (4 * h + k);
        }
    }
    return {static_cast<std::uint8_t>(ok)};
}

// Pass 1: fills planes.batches with the candidates of the box in raster
// order (rows, then columns) and returns their count. A candidate's seed is
// its linear guess from the hull (corner-triangle seeding) or the natural
// centre; the guess still has to pass the one-sample check, which pass 2
// runs on the batches that keep their own seeds. Only the last batch can be
// partial; a batch is zeroed whole when its first lane is written, so the
// lanes past its count are solved on zeros and never recorded. With Count
// false the pre-test counts are not formed.
template <class E, bool Count = true>
inline std::uint64_t collectNewtonCandidates(const NewtonElement& el, const NewtonBox& box,
                                             const NewtonSamples& samples, const NewtonSeeding& seeding,
                                             const NewtonPlanes& planes, NewtonPretestCounts& counts) noexcept {
    const bool hull = el.hull_x != nullptr;
    HullPretestX8<E> pretest;
    if (hull) pretest.init(el.hull_x, el.hull_y);
    const F64x8 centreXi = F64x8::splat(E::kCentreXi), centreEta = F64x8::splat(E::kCentreEta);

    std::uint64_t count = 0;
    const std::uint64_t rw = planes.row_width;
    for (std::uint64_t row = box.row0; row < box.row1; ++row) {
        for (std::uint64_t c = box.col0; c < box.col1; c += 8) {
            const std::uint64_t idx = row * rw + c;
            const LaneMask live = newton_detail::liveLanes(c, box.col1);
            const F64x8 sx = F64x8::load(samples.x + idx), sy = F64x8::load(samples.y + idx);
            F64x8 gxi = centreXi, geta = centreEta;
            LaneMask cand = live;
            if (hull) {
                cand = pretest.pretestHullTriangles(sx, sy, gxi, geta) & live;
                if constexpr (Count) {
                    counts.tested += static_cast<std::uint64_t>(live.count());
                    counts.passed += static_cast<std::uint64_t>(cand.count());
                }
                if (!seeding.corner_triangle) gxi = centreXi, geta = centreEta;
            }
            if (!cand.any()) continue;
            // Every full batch has all its lanes written here; only the
            // last one's tail is zeroed, below.
            alignas(32) double xs[8], ys[8], xis[8], etas[8];
            sx.store(xs), sy.store(ys), gxi.store(xis), geta.store(etas);
            for (unsigned bits = cand.bits; bits != 0; bits &= bits - 1u) {
                const int k = __builtin_ctz(bits);
                NewtonBatch& b = planes.batches[count / 8];
                const std::uint64_t slot = count % 8;
                b.col[slot] = c + static_cast<std::uint64_t>(k);
                b.row[slot] = row;
                b.x[slot] = xs[k];
                b.y[slot] = ys[k];
                b.xi0[slot] = xis[k];
                b.eta0[slot] = etas[k];
                b.count = slot + 1;
                ++count;
            }
        }
    }
    if (count % 8 != 0) {
        NewtonBatch& b = planes.batches[count / 8];
        for (std::uint64_t l = count % 8; l < 8; ++l) {
            b.col[l] = b.row[l] = 0;
            b.x[l] = b.y[l] = b.xi0[l] = b.eta0[l] = 0.0;
        }
    }
    return count;
}

// Pass 2: solves the batches in order and records the lanes that converged
// inside the element. hook(batch, result, solved) sees every batch as it
// was solved (seeds included) with its result and its recorded lanes. With
// reuse on, once a batch has a solved lane every filled lane of the later
// batches starts at the solved lane with the smallest squared residual of
// the most recent batch that had one (ties keep the lower lane). A batch
// that keeps its own seeds first puts its hull guesses through the
// one-sample check (a rejected guess starts at the natural centre); the
// check of a guess that reuse replaces would change nothing, so it is not
// run.
template <class E, class BatchHook>
inline void solveNewtonBatches(const NewtonElement& el, std::uint64_t count, const NewtonSeeding& seeding,
                               const NewtonPlanes& planes, BatchHook&& hook) noexcept {
    // The one-sample check only matters for guesses from the hull: without
    // one every guess is the natural centre, which a rejection would restore.
    const bool check = seeding.corner_triangle && el.hull_x != nullptr;
    bool hasReuse = false;
    double reuseXi = 0.0, reuseEta = 0.0;
    const std::uint64_t nb = (count + 7) / 8;
    for (std::uint64_t bi = 0; bi < nb; ++bi) {
        NewtonBatch b = planes.batches[bi];
        alignas(32) double a[8], bb[8];
        for (int l = 0; l < 8; ++l) a[l] = b.x[l] - seeding.cx, bb[l] = b.y[l] - seeding.cy;
        if (seeding.reuse && hasReuse) {
            for (std::uint64_t l = 0; l < b.count; ++l) b.xi0[l] = reuseXi, b.eta0[l] = reuseEta;
        } else if (check) {
            const LaneMask ok =
                checkSeedsX8<E>(el, F64x8::load(a), F64x8::load(bb), F64x8::load(b.xi0), F64x8::load(b.eta0));
            for (std::uint64_t l = 0; l < b.count; ++l) {
                if (!ok.test(static_cast<int>(l))) b.xi0[l] = E::kCentreXi, b.eta0[l] = E::kCentreEta;
            }
        }
        InverseMapResult res;
        invertElementX8<E>(res, el.X, el.Y, el.Z, a, bb, b.xi0, b.eta0);
        const LaneMask solved{static_cast<std::uint8_t>(res.conv & ((1u << b.count) - 1u))};
        hook(static_cast<const NewtonBatch&>(b), static_cast<const InverseMapResult&>(res), solved);
        if (!solved.any()) continue;
        alignas(32) double xi[8], eta[8], rx[8], ry[8];
        res.xi.store(xi), res.eta.store(eta), res.resid_x.store(rx), res.resid_y.store(ry);
        int best = -1;
        double bestSq = 0.0;
        for (int l = 0; l < 8; ++l) {
            if (!solved.test(l)) continue;
            const std::uint64_t idx = b.row[l] * planes.row_width + b.col[l];
            planes.solve_flag[idx] = 1;
            planes.solve_xi[idx] = xi[l];
            planes.solve_eta[idx] = eta[l];
            const double sq = rx[l] * rx[l] + ry[l] * ry[l];
            if (best < 0 || sq < bestSq) best = l, bestSq = sq;
        }
        if (seeding.reuse) {
            reuseXi = xi[best];
            reuseEta = eta[best];
            hasReuse = true;
        }
    }
}

// Pass 3: for each group of eight consecutive columns of the box with a
// recorded solution, fn(row, c, live, inv_depth, xi, eta) receives the lanes
// with a solution (live), their solutions and the reciprocal depth 1 / z,
// z = sum N_i Z_i in node order; the node-major shape values at the
// solutions are in shape[0 .. nodes) (the caller's block, so shading can
// read them in place). Lanes without a solution carry (0, 0) and must be
// ignored.
template <class E, class GroupFn>
inline void sweepSolvedSamples(const NewtonElement& el, const NewtonBox& box, const NewtonPlanes& planes,
                               F64x8* shape, GroupFn&& fn) noexcept {
    constexpr int n = E::kNodes;
    F64x8 z[n];
    for (int i = 0; i < n; ++i) z[i] = F64x8::splat(el.Z[i]);
    const F64x8 zero = F64x8::splat(0.0), one = F64x8::splat(1.0);
    const std::uint64_t rw = planes.row_width;
    for (std::uint64_t row = box.row0; row < box.row1; ++row) {
        for (std::uint64_t c = box.col0; c < box.col1; c += 8) {
            const std::uint64_t idx = row * rw + c;
            std::uint64_t flags8;
            std::memcpy(&flags8, planes.solve_flag + idx, 8);
            // Bit 0 of each of the eight flag bytes, gathered into one byte
            // (the product places byte k's bit at bit 56 + k, no carries).
            const unsigned bits =
                static_cast<unsigned>(((flags8 & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
            const LaneMask live = LaneMask{static_cast<std::uint8_t>(bits)} & newton_detail::liveLanes(c, box.col1);
            if (!live.any()) continue;
            const F64x8 xi = select(live, F64x8::load(planes.solve_xi + idx), zero);
            const F64x8 eta = select(live, F64x8::load(planes.solve_eta + idx), zero);
            shapeValuesX8<E>(xi, eta, shape);
            F64x8 depth = shape[0] * z[0];
            for (int i = 1; i < n; ++i) depth = depth + shape[i] * z[i];
            fn(row, c, live, one / depth, xi, eta);
        }
    }
}

// The three passes on one element. hooks.pretest(counts) receives the
// pre-test counts of the element (left at zero for hooks whose `counts` is
// false), hooks.batch(batch, result, solved) every
// solved batch; group(row, c, live, inv_depth, xi, eta) every sweep group
// with a solution, its shape values in shape[0 .. nodes). solve_flag is
// cleared over the box first; nothing else carries from one element to the
// next.
template <class E, class Hooks, class GroupFn>
inline void runNewtonPasses(const NewtonElement& el, const NewtonBox& box, const NewtonSamples& samples,
                            const NewtonSeeding& seeding, const NewtonPlanes& planes, Hooks& hooks, F64x8* shape,
                            GroupFn&& group) noexcept {
    if (box.row1 <= box.row0 || box.col1 <= box.col0) return;
    // Cleared eight flags at a time, the groups of the sweep: the few flags
    // past col1 that this also clears are never read for this element, and
    // the plane's padding keeps the last group inside it.
    const std::uint64_t zero8 = 0;
    for (std::uint64_t row = box.row0; row < box.row1; ++row) {
        std::uint8_t* f = planes.solve_flag + row * planes.row_width;
        for (std::uint64_t c = box.col0; c < box.col1; c += 8) std::memcpy(f + c, &zero8, 8);
    }
    NewtonPretestCounts counts;
    constexpr bool kCount = [] {
        if constexpr (requires { Hooks::counts; })
            return bool(Hooks::counts);
        else
            return true;
    }();
    const std::uint64_t count = collectNewtonCandidates<E, kCount>(el, box, samples, seeding, planes, counts);
    hooks.pretest(counts);
    if (count == 0) return;
    solveNewtonBatches<E>(el, count, seeding, planes,
                          [&](const NewtonBatch& b, const InverseMapResult& r, LaneMask solved) {
                              hooks.batch(b, r, solved);
                          });
    sweepSolvedSamples<E>(el, box, planes, shape, group);
}

}  // namespace kavri
