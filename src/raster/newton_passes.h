// The three passes of the Newton-solved element types (six-node triangles,
// four-, eight- and nine-node quadrilaterals). These elements have no linear
// inside test: every sub-pixel of the element box that may lie on the
// element is mapped back to natural coordinates by the eight-lane Newton
// inverse, in three passes over the box:
//
//   1. collect: walk the box eight columns at a time, drop the sub-pixels
//      outside the element's pixel-space hull polygon (fan or corner-pair
//      triangles), give every remaining sub-pixel a starting guess and append
//      it to a batch of eight lanes;
//   2. solve: one eight-lane solve per batch as soon as it is full; record
//      per sub-pixel whether its ray meets the element and where (solve_flag,
//      solve_xi, solve_eta);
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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "camera/sample_grid.h"
#include "core/batch.h"
#include "core/numconv.h"
#include "core/numconv_lanes.h"
#include "element/element_traits.h"
#include "element/inverse_map.h"
#include "raster/lane_weights.h"

// The attributes of the batch solver's three out-of-line entry points
// (solve, solveRun, solveRowRun): gcc's noclone has no counterpart in clang,
// which warns on it and clones none of them.
#if defined(__clang__)
#define KAVRI_SOLVE_ENTRY gnu::noinline, gnu::flatten
#else
#define KAVRI_SOLVE_ENTRY gnu::noinline, gnu::noclone, gnu::flatten
#endif

namespace kavri {

// A sample counts as inside a pre-test triangle when its three edge values
// (square pixels, not normalised) are all at least this.
inline constexpr double kPretestEpsilon = -1e-6;

// The per-worker planes of the walk, each addressed by the local index
// row * row_width + column of the worker's scratch tile and padded by at
// least eight entries so that a group starting inside the tile stays inside.
struct NewtonPlanes {
    NewtonBatch* batches = nullptr;       // the record of the batch being solved (the first)
    std::uint8_t* solve_flag = nullptr;   // 1: the current element's solve hit
    double* solve_xi = nullptr;           // recorded natural coordinates,
    double* solve_eta = nullptr;          // meaningful only where solve_flag is 1
    std::uint64_t row_width = 0;
};

// The job's sample positions in frame pixels (x and y halves of the grid).
struct NewtonSamples {
    static constexpr bool kRegular = false;
    const double* x = nullptr;
    const double* y = nullptr;
};

// The regular sub-pixel centres of a camera without lens model, computed as
// the grid builder computes them (the same values bit for bit): col_base and
// row_base are the frame sub-pixel column and row of local (0, 0), inv_n and
// half_n are 1 / n and 0.5 / n. Along a row x grows with the column and y is
// the same in every lane, which lets the collect pass bound each row.
struct NewtonRegularSamples {
    static constexpr bool kRegular = true;
    double col_base = 0, row_base = 0, inv_n = 1, half_n = 0.5;

    // A local column or row as a double, converted as a signed integer: the
    // same value for every index below 2^63, in one instruction where the
    // processor has no unsigned conversion (below AVX-512 that takes a test
    // and a branch).
    static double whole(std::uint64_t k) noexcept { return static_cast<double>(static_cast<std::int64_t>(k)); }

    double colX(std::uint64_t c) const noexcept { return regularSubpxCentre(col_base + whole(c), inv_n, half_n); }
    double rowY(std::uint64_t row) const noexcept { return regularSubpxCentre(row_base + whole(row), inv_n, half_n); }
    // The column, not rounded, whose centre would lie at x (an estimate:
    // colX of the columns near it decides).
    double colAt(double x) const noexcept { return (x - half_n) / inv_n - col_base; }
    F64x8 groupX(std::uint64_t c) const noexcept {
        const F64x8 lanes = {V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7}};
        return regularSubpxCentre(F64x8::splat(col_base + whole(c)) + lanes, F64x8::splat(inv_n),
                                  F64x8::splat(half_n));
    }
    // Lane l: the centre of column c + l - k (lanes below k, which may stand
    // for columns before 0, are not meant to be read), the same value groupX
    // gives that column in any group: the column sums are whole numbers,
    // exact.
    F64x8 groupXFrom(std::uint64_t c, unsigned k) const noexcept {
        const F64x8 lanes = {V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7}};
        return regularSubpxCentre(F64x8::splat(col_base + whole(c)) + (lanes - F64x8::splat(static_cast<double>(k))),
                                  F64x8::splat(inv_n), F64x8::splat(half_n));
    }
    // Lanes below k: the centres of columns h, h + 1, ...; lanes from k on:
    // those of groupXFrom(c, k). Each the value groupX gives its column
    // (the column sums are whole numbers, exact), from one centre formula.
    F64x8 groupXAfter(std::uint64_t h, std::uint64_t c, unsigned k) const noexcept {
        const F64x8 lanes = {V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7}};
        const F64x8 first = select(M64x8::firstLanes(k), F64x8::splat(col_base + whole(h)),
                                   F64x8::splat(col_base + whole(c)) - F64x8::splat(static_cast<double>(k)));
        return regularSubpxCentre(first + lanes, F64x8::splat(inv_n), F64x8::splat(half_n));
    }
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

// Columns [c0, c1) of one row.
struct ColRun {
    std::uint64_t c0 = 0, c1 = 0;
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

// An axis-aligned box in pixels, closed; the whole plane where a triangle
// cannot be bounded.
struct CullBox {
    double x0 = -INFINITY, x1 = INFINITY, y0 = -INFINITY, y1 = INFINITY;
    bool meets(const CullBox& o) const noexcept { return o.x0 <= x1 && x0 <= o.x1 && o.y0 <= y1 && y0 <= o.y1; }
};

// A box holding every sample that can pass the three edge tests of the
// triangle (V0, V1, V2) with twice-area D = E(V0, V1; V2), rounding of the
// tests included. A sample passes only within distance
// delta = 1e-6 / (shortest edge) of every edge line (plus rounding: at most
// about 1e-15 of its distance to the vertices, below 1e-8 pixels for
// vertices within 2^20 pixels of the origin); those points lie in the
// triangle scaled about its incentre I by (r + delta) / r, r the inradius,
// whose box is the vertices' box grown by max |V - I| delta / r. Folded,
// degenerate, non-finite and far-off triangles are not bounded.
//
// That growth from bounds of the lengths that take neither a square root nor
// more than one division: every edge (dx, dy) has max(|dx|, |dy|) <= length
// <= |dx| + |dy|, so with Lmin the least of the first over the edges, Lmax
// the greatest of the second and P their sum over the edges, delta is at most
// 1e-6 / Lmin + 1e-8, r = D / perimeter at least D / P, and max |V - I| (I
// inside the triangle) at most the longest edge, at most Lmax: the growth is
// at most Lmax (1e-6 + 1e-8 Lmin) P / (Lmin D). A triangle is bounded where
// D / P exceeds 1e-6 (then r does), as one product: D > 1e-6 P. The bound
// is at most about six times the growth itself (R is at least half the
// longest edge, each length bound within a factor of sqrt 2), a few
// millionths of a pixel for a triangle of a pixel or more. The boxes and the
// growth decide only which triangles a group's lanes are tested against,
// which columns a row visits and (through a fan's outer margins) which lanes
// need no test, never a flag or a guess: a larger box costs tests, not bits.
//
// Four triangles at once, one per lane: lane k of the four planes is the box
// of triangle k, and of `grow` the growth, which also bounds how far from
// the triangle a passing sample can lie (infinite where the triangle is not
// bounded).
struct CullBoxes4 {
    V4d x0, x1, y0, y1, grow;
};
// The correctly rounded square roots of four doubles.
inline V4d sqrtLanes(V4d q) noexcept {
    V4d r;
#if defined(__AVX__)
    r = __builtin_ia32_sqrtpd256(q);
#else
    for (int k = 0; k < 4; ++k) r[k] = std::sqrt(q[k]);
#endif
    return r;
}

inline CullBoxes4 triangleCullBoxes(V4d x0, V4d y0, V4d x1, V4d y1, V4d x2, V4d y2, V4d D) noexcept {
    using elem::absV;
    using elem::constant;
    const V4d far = constant<V4d>(1048576.0);  // 2^20
    // NaN fails every comparison.
    const V4i near = (absV(x0) <= far) & (absV(y0) <= far) & (absV(x1) <= far) & (absV(y1) <= far) &
                     (absV(x2) <= far) & (absV(y2) <= far);
    auto mn = [](V4d a, V4d b) noexcept { return a < b ? a : b; };
    auto mx = [](V4d a, V4d b) noexcept { return a > b ? a : b; };
    // Each edge's lower and upper bound of its length.
    V4d lo[3], hi[3];
    const V4d ex[3] = {x1 - x0, x2 - x1, x0 - x2}, ey[3] = {y1 - y0, y2 - y1, y0 - y2};
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        const V4d ax = absV(ex[k]), ay = absV(ey[k]);
        lo[k] = mx(ax, ay), hi[k] = ax + ay;
    }
    const V4d lmin = mn(lo[0], mn(lo[1], lo[2])), lmax = mx(hi[0], mx(hi[1], hi[2]));
    const V4d per = (hi[0] + hi[1]) + hi[2];
    const V4i bounded = near & (D > 1e-6 * per) & (lmin > 0.0);
    // 1 % for the rounding of this set-up, 1e-6 pixels for that of the box.
    const V4d grow = 1.01 * ((lmax * (1e-6 + 1e-8 * lmin)) * per / (lmin * D)) + 1e-6;
    const V4d inf = constant<V4d>(INFINITY), ninf = constant<V4d>(-INFINITY);
    return {bounded ? mn(x0, mn(x1, x2)) - grow : ninf, bounded ? mx(x0, mx(x1, x2)) + grow : inf,
            bounded ? mn(y0, mn(y1, y2)) - grow : ninf, bounded ? mx(y0, mx(y1, y2)) + grow : inf,
            bounded ? grow : inf};
}

// The box of the finite samples of a group's live lanes (lanes with a
// non-finite coordinate pass no triangle's edge tests); false when there
// are none.
inline bool groupBox(const F64x8& sx, const F64x8& sy, LaneMask live, CullBox& out) noexcept {
    // The common case first: all eight lanes finite (x - x + y - y is 0
    // there, NaN elsewhere); lanes outside `live` take lane 0's position.
    if (cmpEq((sx - sx) + (sy - sy), F64x8::splat(0.0)).all()) {
        F64x8 x = sx, y = sy;
        if (!live.all()) {
            const M64x8 m = M64x8::fromLaneMask(live);
            x = select(m, sx, F64x8::splat(sx.lo[0]));
            y = select(m, sy, F64x8::splat(sy.lo[0]));
        }
        out = CullBox{laneMin(x), laneMax(x), laneMin(y), laneMax(y)};
        return true;
    }
    const M64x8 ok = M64x8::fromLaneMask(live) & finiteLanes(sx) & finiteLanes(sy);
    if (!ok.laneMask().any()) return false;
    const F64x8 inf = F64x8::splat(INFINITY), ninf = F64x8::splat(-INFINITY);
    const F64x8 xl = select(ok, sx, inf), xh = select(ok, sx, ninf), yl = select(ok, sy, inf),
                yh = select(ok, sy, ninf);
    out = CullBox{laneMin(xl), laneMax(xh), laneMin(yl), laneMax(yh)};
    return true;
}

// Lane bits of a four-lane comparison result (all ones or all zeros).
inline unsigned bits4(V4i m) noexcept { return laneBits(m); }

// shapeValuesX8 inlined into the caller, shape functions and all (the
// values then reach the caller's depth sum without a round trip).
template <class E>
[[gnu::always_inline]] inline void shapeValuesInline(const F64x8& xi, const F64x8& eta, F64x8* out) noexcept {
    E::shapeNodes(xi.lo, eta.lo, [&](auto node, V4d v) __attribute__((always_inline)) { out[decltype(node)::value].lo = v; });
    E::shapeNodes(xi.hi, eta.hi, [&](auto node, V4d v) __attribute__((always_inline)) { out[decltype(node)::value].hi = v; });
}

// Candidates of the collect pass on their way into batch records: each
// group's candidate lanes are packed to the front, four lanes at a time, and
// appended in lane order; every eight make a full batch. Lanes past n hold
// whatever the last packed store left there.
struct CandidateStage {
    alignas(32) double x[16], y[16], xi[16], eta[16];
    alignas(32) std::uint64_t row[16], col[16];
    unsigned n = 0;

    // The source lane of every packed lane, per four-lane mask, as pairs of
    // 32-bit indices for a cross-lane permute (unused lanes repeat lane 3).
    struct PackTable {
        std::uint32_t idx[16][8];
    };
    static constexpr PackTable packTable() noexcept {
        PackTable t{};
        for (unsigned m = 0; m < 16; ++m) {
            unsigned j = 0;
            for (unsigned k = 0; k < 4; ++k)
                if ((m >> k) & 1u) t.idx[m][2 * j] = 2 * k, t.idx[m][2 * j + 1] = 2 * k + 1, ++j;
            for (; j < 4; ++j) t.idx[m][2 * j] = 6, t.idx[m][2 * j + 1] = 7;
        }
        return t;
    }

    template <class V>
    static void packStore(void* dst, V v, unsigned m4) noexcept {
#if defined(__AVX2__)
        alignas(32) static constexpr PackTable kTable = packTable();
        __m256i perm;
        std::memcpy(&perm, kTable.idx[m4], sizeof perm);
        const __m256i r = _mm256_permutevar8x32_epi32(__builtin_bit_cast(__m256i, v), perm);
        std::memcpy(dst, &r, sizeof r);
#else
        auto* d = static_cast<unsigned char*>(dst);
        for (unsigned k = 0; k < 4; ++k)
            if ((m4 >> k) & 1u) {
                const auto e = v[k];
                std::memcpy(d, &e, sizeof e);
                d += sizeof e;
            }
#endif
    }

    // With Seeds false the seed lanes are left as they are.
    template <bool Seeds>
    void append(LaneMask cand, std::uint64_t r, std::uint64_t c, const F64x8& sx, const F64x8& sy,
                const F64x8& gxi, const F64x8& geta) noexcept {
        const auto r0 = static_cast<std::int64_t>(r);
        const V4i rows = {r0, r0, r0, r0};
        // The count in a local: the stores below could otherwise alias it.
        unsigned at = n;
#pragma GCC unroll 2
        for (unsigned h = 0; h < 2; ++h) {
            const unsigned m4 = (cand.bits >> (4 * h)) & 15u;
            if (m4 == 0) continue;
            const auto c0 = static_cast<std::int64_t>(c + 4 * h);
            const V4i cols = V4i{c0, c0, c0, c0} + V4i{0, 1, 2, 3};
            packStore(x + at, h ? sx.hi : sx.lo, m4);
            packStore(y + at, h ? sy.hi : sy.lo, m4);
            if constexpr (Seeds) {
                packStore(xi + at, h ? gxi.hi : gxi.lo, m4);
                packStore(eta + at, h ? geta.hi : geta.lo, m4);
            }
            packStore(col + at, cols, m4);
            std::memcpy(row + at, &rows, sizeof rows);
            at += static_cast<unsigned>(__builtin_popcount(m4));
        }
        n = at;
    }

    // The first k (1 to 8) columns from c of row r, all candidates: x and y
    // at lane n on, and with Seeds the natural centre as seed (without, the
    // seed lanes are left as they are). n must be below 8.
    template <bool Seeds>
    void appendColumns(std::uint64_t r, std::uint64_t c, unsigned k, const F64x8& sx, double sy, double cxi,
                       double ceta) noexcept {
        const auto r0 = static_cast<std::int64_t>(r), c0 = static_cast<std::int64_t>(c);
        const V4i rows = {r0, r0, r0, r0}, cs = {c0, c0, c0, c0};
        const V4i cols[2] = {cs + V4i{0, 1, 2, 3}, cs + V4i{4, 5, 6, 7}};
        const V4d ys = elem::constant<V4d>(sy);
        // The count in a local: the stores below could otherwise alias it.
        const unsigned at = n;
        std::memcpy(x + at, &sx.lo, 32), std::memcpy(x + at + 4, &sx.hi, 32);
        std::memcpy(y + at, &ys, 32), std::memcpy(y + at + 4, &ys, 32);
        std::memcpy(col + at, &cols[0], 32), std::memcpy(col + at + 4, &cols[1], 32);
        std::memcpy(row + at, &rows, 32), std::memcpy(row + at + 4, &rows, 32);
        if constexpr (Seeds) {
            const V4d sxi = elem::constant<V4d>(cxi), seta = elem::constant<V4d>(ceta);
            std::memcpy(xi + at, &sxi, 32), std::memcpy(xi + at + 4, &sxi, 32);
            std::memcpy(eta + at, &seta, 32), std::memcpy(eta + at + 4, &seta, 32);
        }
        n = at + k;
    }

    // Zeroes the lanes n .. 7 (n below 8).
    void zeroTail() noexcept {
        for (unsigned l = n; l < 8; ++l) x[l] = y[l] = xi[l] = eta[l] = 0.0, row[l] = col[l] = 0;
    }

    // The lanes of the next batch: 0 .. min(n, 8) - 1.
    std::uint64_t batchCount() const noexcept { return n < 8 ? n : 8; }
    // Copies lanes 0-7 into b (count min(n, 8)).
    void copyTo(NewtonBatch& b) const noexcept {
        copy8(b.col, col), copy8(b.row, row), copy8(b.x, x), copy8(b.y, y), copy8(b.xi0, xi), copy8(b.eta0, eta);
        b.count = batchCount();
    }
    // Drops lanes 0-7, moving the rest (if any) to the front.
    void consume() noexcept {
        if (n > 8)
            copy8(col, col + 8), copy8(row, row + 8), copy8(x, x + 8), copy8(y, y + 8), copy8(xi, xi + 8),
                copy8(eta, eta + 8);
        n = n < 8 ? 0 : n - 8;
    }
    // Eight 64-bit values, four at a time.
    static void copy8(void* dst, const void* src) noexcept {
        V4d lo, hi;
        std::memcpy(&lo, src, 32), std::memcpy(&hi, static_cast<const char*>(src) + 32, 32);
        std::memcpy(dst, &lo, 32), std::memcpy(static_cast<char*>(dst) + 32, &hi, 32);
    }
};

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
        constexpr int kQuads = kBoxSlots / 4;
        // The triangles' vertices side by side, four slots to a vector
        // (padding slots: the degenerate triangle at the origin).
        V4d x[3][kQuads], y[3][kQuads];
        if constexpr (kFan) {
            // Fan centre: the mean of the points, summed in point order and
            // divided by the count (for eight points the same as 0.125 times
            // the sum).
            constexpr int p = E::kHullPoints;
            double sx = 0.0, sy = 0.0;
            for (int k = 0; k < p; ++k) sx += hx[k], sy += hy[k];
            fanVertices(hx, sx / p, x);
            fanVertices(hy, sy / p, y);
        } else {
            // Corner triangles (P0, P1, P2), then (P0, P2, P3): the later one
            // wins on the shared diagonal.
            cornerVertices(hx, x);
            cornerVertices(hy, y);
        }
        // Each triangle's edges (edge k from vertex k to the next, e01, e12,
        // e20: the differences of Edge::of), its doubled area E(V0, V1; V2)
        // (Edge::at of e01 at V2) and its box, four triangles at a time, each
        // lane by the operations of one triangle. The largest growth of the
        // real triangles (infinite where one is not bounded; a NaN counts as
        // infinite).
        V4d grow = elem::constant<V4d>(0.0);
        V4d lo = elem::constant<V4d>(INFINITY), hi = elem::constant<V4d>(-INFINITY), ylo = lo, yhi = hi;
#pragma GCC unroll 4
        for (int q = 0; q < kQuads; ++q) {
            V4d dx[3], dy[3];
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                const int k1 = k == 2 ? 0 : k + 1;
                dx[k] = x[k1][q] - x[k][q], dy[k] = y[k1][q] - y[k][q];
                std::memcpy(vx_[k] + 4 * q, &x[k][q], 32), std::memcpy(vy_[k] + 4 * q, &y[k][q], 32);
                std::memcpy(edx_[k] + 4 * q, &dx[k], 32), std::memcpy(edy_[k] + 4 * q, &dy[k], 32);
            }
            const V4d d = (x[2][q] - x[0][q]) * dy[0] - (y[2][q] - y[0][q]) * dx[0];
            std::memcpy(area_ + 4 * q, &d, 32);
            // The reciprocal only where the guesses are weighted by it.
            if constexpr (E::kSeedWeightsByReciprocal) {
                const V4d r = 1.0 / d;
                std::memcpy(recip_ + 4 * q, &r, 32);
            }
            const newton_detail::CullBoxes4 b =
                newton_detail::triangleCullBoxes(x[0][q], y[0][q], x[1][q], y[1][q], x[2][q], y[2][q], d);
            // Padding boxes are empty.
            const V4i pad = V4i{4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3} >= kTriangles;
            const V4d inf = elem::constant<V4d>(INFINITY), ninf = elem::constant<V4d>(-INFINITY);
            // Every growth is positive, infinite or NaN: the greatest of any
            // order, NaN as infinity (padding slots count as 0).
            const V4d g = pad ? elem::constant<V4d>(0.0) : (b.grow == b.grow ? b.grow : inf);
            grow = g > grow ? g : grow;
            const V4d bx0 = pad ? inf : b.x0, bx1 = pad ? ninf : b.x1, by0 = pad ? inf : b.y0,
                      by1 = pad ? ninf : b.y1;
            std::memcpy(bx0_ + 4 * q, &bx0, 32), std::memcpy(bx1_ + 4 * q, &bx1, 32);
            std::memcpy(by0_ + 4 * q, &by0, 32), std::memcpy(by1_ + 4 * q, &by1, 32);
            lo = bx0 < lo ? bx0 : lo, hi = bx1 > hi ? bx1 : hi;
            ylo = by0 < ylo ? by0 : ylo, yhi = by1 > yhi ? by1 : yhi;
        }
        hint_ = 0;
        // The union of the boxes: the boxes are never NaN, and the empty
        // padding boxes change no bound.
        all_ = {minOf4(lo), maxOf4(hi), minOf4(ylo), maxOf4(yhi)};
        if constexpr (kFan) interiorExact_ = fanInteriorExact(hx, hy, maxOf4(grow));
        if constexpr (!kFan) {
            for (int t = 0; t < kTriangles; ++t)
                placeEdges(t, edgeAx_[t], edgeAy_[t], edgeDx_[t], edgeDy_[t], edgeRdy_[t]);
        }
    }

    // Inside flags of eight samples; the guesses of inside lanes are written
    // into gxi, geta (other lanes keep what they held). Lanes outside `live`
    // may or may not be flagged.
    [[gnu::always_inline]] LaneMask pretestHullTriangles(const F64x8& sx, const F64x8& sy, LaneMask live,
                                                         F64x8& gxi, F64x8& geta) const noexcept {
        newton_detail::CullBox group;
        if (!newton_detail::groupBox(sx, sy, live, group)) return LaneMask{0};
        return test<true>(sx, sy, live, group, gxi, geta);
    }
    // The inside flags alone, the same as pretestHullTriangles gives: no
    // guesses are formed, and the triangles stop once every live lane is in.
    [[gnu::always_inline]] LaneMask insideHullTriangles(const F64x8& sx, const F64x8& sy,
                                                        LaneMask live) const noexcept {
        newton_detail::CullBox group;
        if (!newton_detail::groupBox(sx, sy, live, group)) return LaneMask{0};
        F64x8 unused;
        return test<false>(sx, sy, live, group, unused, unused);
    }
    // The same two, given the box of the live lanes' samples (all finite).
    [[gnu::always_inline]] LaneMask pretestHullTriangles(const F64x8& sx, const F64x8& sy, LaneMask live,
                                                         const newton_detail::CullBox& group, F64x8& gxi,
                                                         F64x8& geta) const noexcept {
        return test<true>(sx, sy, live, group, gxi, geta);
    }
    [[gnu::always_inline]] LaneMask insideHullTriangles(const F64x8& sx, const F64x8& sy, LaneMask live,
                                                        const newton_detail::CullBox& group) const noexcept {
        F64x8 unused;
        return test<false>(sx, sy, live, group, unused, unused);
    }

    // Whether a row of samples at height y can meet a triangle's box at
    // all (false: rowBounds finds no column either).
    [[gnu::always_inline]] bool rowMeets(double y) const noexcept { return all_.y0 <= y && y <= all_.y1; }

    // The columns of one row of samples at height y, increasing along the
    // row, that can lie in a triangle: [x0, x1] holds every such sample
    // (false: none can).
    // The boxes four at a time (padding boxes are empty: they cross no
    // row); a NaN bound is passed over.
    [[gnu::always_inline]] bool rowBounds(double y, double& x0, double& x1) const noexcept {
        if (!rowMeets(y)) return false;
        using elem::constant;
        const V4d sy = constant<V4d>(y);
        V4d lo = constant<V4d>(INFINITY), hi = constant<V4d>(-INFINITY);
#pragma GCC unroll 4
        for (int q = 0; q < kBoxSlots / 4; ++q) {
            const V4i crossed = (elem::half(by0_ + 4 * q) <= sy) & (sy <= elem::half(by1_ + 4 * q));
            const V4d bx0 = elem::half(bx0_ + 4 * q), bx1 = elem::half(bx1_ + 4 * q);
            lo = (crossed & (bx0 < lo)) ? bx0 : lo;
            hi = (crossed & (bx1 > hi)) ? bx1 : hi;
        }
        // No NaN is left in lo and hi.
        x0 = minOf4(lo), x1 = maxOf4(hi);
        return x0 <= x1;
    }

    // A fan's interior on the row at height y: every sample of the row with
    // x in [x0, x1] lies strictly inside every outer edge of the fan, and so
    // is flagged by insideHullTriangles (false: no such interval is known;
    // the lanes must be tested). Only where the fan's triangles all turn
    // the same way around its centre and the hull is small and near enough
    // for the rounding of the edge tests to stay far below their tolerance:
    // the spokes then split the plane into the triangles' sectors, and a
    // sample inside every outer edge lies in the triangle of its sector
    // with every exact edge value at or above zero, its tested values less
    // than 1e-8 below that. The bounds of the interval are pulled in by
    // 1e-6 pixels, far more than their own rounding.
    [[gnu::always_inline]] bool rowInterior(double y, double& x0, double& x1) const noexcept
        requires kFan
    {
        double o0, o1;
        return rowLimits(y, x0, x1, o0, o1) && x0 <= x1;
    }

    // The interval [x0, x1] of rowInterior (empty where x0 > x1) and the
    // columns that can be flagged at all: no sample of the row with x
    // outside [o0, o1] is flagged by insideHullTriangles. False: neither is
    // known (under the conditions of rowInterior both are). Every triangle
    // lies on the inner side of each outer edge's line but for a slack
    // found from its vertices, and a flagged sample lies within the largest
    // growth of the triangles' boxes from one of them: a sample farther
    // beyond that line than both together is not flagged. Along the row
    // that distance is the horizontal margin of the edge, widened by 1 %
    // and 1e-6 pixels for the rounding of the margin and of the limit.
    [[gnu::always_inline]] bool rowLimits(double y, double& x0, double& x1, double& o0, double& o1) const noexcept
        requires kFan
    {
        using elem::constant;
        if (!interiorExact_) return false;
        // Every outer edge at once, four to a vector: where its exact value
        // (x - ax) dy - (y - ay) dx is zero, from the slope dx / dy (the
        // limit's rounding stays below 3e-9 pixels while it lies within
        // 2^22; beyond that the row is left to the lane tests); a level edge
        // holds the whole row or none of it.
        const V4d sy = constant<V4d>(y), big = constant<V4d>(4194304.0), zero = constant<V4d>(0.0);
        V4d lo = constant<V4d>(-INFINITY), hi = constant<V4d>(INFINITY), olo = lo, ohi = hi;
        V4i bad = V4i{0, 0, 0, 0};
#pragma GCC unroll 4
        for (int q = 0; q < kBoxSlots / 4; ++q) {
            V4d ax, ay, dx, slope, margin;
            V4i rising, falling, flat;
            std::memcpy(&ax, vx_[1] + 4 * q, 32), std::memcpy(&ay, vy_[1] + 4 * q, 32);
            std::memcpy(&dx, edx_[1] + 4 * q, 32), std::memcpy(&slope, outSlope_ + 4 * q, 32);
            std::memcpy(&rising, outRise_ + 4 * q, 32), std::memcpy(&falling, outFall_ + 4 * q, 32);
            std::memcpy(&flat, outLevel_ + 4 * q, 32), std::memcpy(&margin, outMargin_ + 4 * q, 32);
            const V4d d = sy - ay;
            const V4d at = ax + d * slope;
            // NaN and infinite limits fail the first test.
            bad |= ((rising | falling) & ~(elem::absV(at) <= big)) | (flat & ~(d * dx < zero));
            lo = rising ? (at + 1e-6 > lo ? at + 1e-6 : lo) : lo;
            hi = falling ? (at - 1e-6 < hi ? at - 1e-6 : hi) : hi;
            // An infinite margin gives no limit.
            olo = rising ? (at - margin > olo ? at - margin : olo) : olo;
            ohi = falling ? (at + margin < ohi ? at + margin : ohi) : ohi;
        }
        if (newton_detail::bits4(bad) != 0) return false;
        x0 = maxOf4(lo), x1 = minOf4(hi);
        o0 = maxOf4(olo), o1 = minOf4(ohi);
        return true;
    }

    // insideHullTriangles on a row with the limits of rowLimits: lanes with
    // x in [x0, x1] are flagged and lanes outside [o0, o1] are not, without
    // a test; only the others go through the triangles. The same flags on
    // the live lanes as insideHullTriangles gives.
    [[gnu::always_inline]] LaneMask insideHullTrianglesWithin(const F64x8& sx, const F64x8& sy, LaneMask live,
                                                              const newton_detail::CullBox& group, double x0,
                                                              double x1, double o0, double o1) const noexcept
        requires kFan
    {
        const LaneMask sure = live & ((F64x8::splat(x0) <= sx) & (sx <= F64x8::splat(x1))).laneMask();
        const LaneMask open = live & ~sure & ((F64x8::splat(o0) <= sx) & (sx <= F64x8::splat(o1))).laneMask();
        if (!open.any()) return sure;
        F64x8 unused;
        return sure | (test<false>(sx, sy, open, group, unused, unused) & open);
    }

    // The flags of the columns [c0, c1) of one row of regular samples (x =
    // samples.colX(c), increasing with c) from the limits of rowLimits, as
    // one run [r0, r1): the columns inside [x0, x1], where every other
    // column lies outside [o0, o1]. False where some column lies between
    // the two (its lane test decides) or none lies inside.
    template <class Samples>
    [[gnu::always_inline]] static bool rowLimitRun(const Samples& samples, double x0, double x1, double o0,
                                                   double o1, std::uint64_t c0, std::uint64_t c1, std::uint64_t& r0,
                                                   std::uint64_t& r1) noexcept
        requires kFan
    {
        if (!(x0 <= x1)) return false;
        r0 = firstOf(c0, c1, samples.colAt(x0), [&](std::uint64_t c) { return samples.colX(c) >= x0; });
        r1 = firstOf(r0, c1, samples.colAt(x1), [&](std::uint64_t c) { return samples.colX(c) > x1; });
        return r0 < r1 && (r0 == c0 || samples.colX(r0 - 1) < o0) && (r1 == c1 || samples.colX(r1) > o1);
    }

    // rowLimits and rowLimitRun of four rows of regular samples at once, one
    // row a lane, rows first to end - 1 of the block: the rows' limits
    // (known: bit k for row first + k, as rowLimits gives them: each lane
    // takes every edge's value by the same steps, and the greatest or least
    // of the same values in any order is the same) and, where the columns
    // next to each limit's estimate show its crossing, rowLimitRun's answer
    // (decided: bit k; run: bit k where that answer is a run, r0 and r1).
    // A row known but not decided is left to rowLimitRun.
    struct RowBlock {
        alignas(32) double x0[4], x1[4], o0[4], o1[4];
        alignas(32) std::int64_t r0[4], r1[4];
        unsigned known = 0, decided = 0, run = 0;
        std::uint64_t first = 0, end = 0;
    };
    template <class Samples>
    [[gnu::always_inline]] void rowBlock(const Samples& samples, std::uint64_t row, std::uint64_t c0,
                                         std::uint64_t c1, RowBlock& b) const noexcept
        requires kFan
    {
        using elem::constant;
        b.first = row, b.end = row + 4;
        b.known = b.decided = b.run = 0;
        if (!interiorExact_) return;
        const V4d sy = {samples.rowY(row), samples.rowY(row + 1), samples.rowY(row + 2), samples.rowY(row + 3)};
        V4d lo = constant<V4d>(-INFINITY), hi = constant<V4d>(INFINITY), olo = lo, ohi = hi;
        V4i bad = V4i{0, 0, 0, 0};
        // Every outer edge on the four rows, as rowLimits forms it, with the
        // edge's terms for row blocks (the same values, no choice by the
        // edge's direction).
#pragma GCC unroll 8
        for (int t = 0; t < kTriangles; ++t) {
            const V4d d = sy - constant<V4d>(vy_[1][t]);
            const V4d at = constant<V4d>(vx_[1][t]) + d * constant<V4d>(outSlope_[t]);
            bad |= ~((elem::absV(at) <= constant<V4d>(blockBig_[t])) &
                     (d * constant<V4d>(blockDx_[t]) < constant<V4d>(blockBelow_[t])));
            const V4d in0 = at + constant<V4d>(blockIn0_[t]), in1 = at - constant<V4d>(blockIn1_[t]);
            const V4d out0 = at - constant<V4d>(blockOut0_[t]), out1 = at + constant<V4d>(blockOut1_[t]);
            lo = in0 > lo ? in0 : lo;
            hi = in1 < hi ? in1 : hi;
            olo = out0 > olo ? out0 : olo;
            ohi = out1 < ohi ? out1 : ohi;
        }
        b.known = ~newton_detail::bits4(bad) & 15u;
        std::memcpy(b.x0, &lo, 32), std::memcpy(b.x1, &hi, 32);
        std::memcpy(b.o0, &olo, 32), std::memcpy(b.o1, &ohi, 32);
        // The run's ends from the estimates of colAt: the first column at or
        // above x0's, and the first past x1's, each within the columns
        // rowLimitRun searches; an end stands where the columns on either
        // side of it show the change.
        const V4d flo = constant<V4d>(static_cast<double>(c0)), fhi = constant<V4d>(static_cast<double>(c1));
        const V4d base = constant<V4d>(samples.col_base), inv = constant<V4d>(samples.inv_n),
                  half = constant<V4d>(samples.half_n), one = constant<V4d>(1.0);
        const auto colX = [&](V4d c) { return (base + c) * inv + half; };
        const auto clamp = [](V4d v, V4d a, V4d z) { return v > z ? z : (v >= a ? v : a); };
        V4d g0 = ((lo - half) / inv - base), g1 = ((hi - half) / inv - base);
#if defined(__AVX__)
        g0 = __builtin_ia32_roundpd256(g0, 0xa);        // toward plus infinity, no exceptions
        g1 = __builtin_ia32_roundpd256(g1, 0x9) + one;  // toward minus infinity, no exceptions
#else
        for (int k = 0; k < 4; ++k) g0[k] = std::ceil(g0[k]), g1[k] = std::floor(g1[k]) + 1.0;
#endif
        g0 = clamp(g0, flo, fhi);
        g1 = clamp(g1, g0, fhi);
        const V4d at0 = colX(g0), before0 = colX(g0 - one), at1 = colX(g1), before1 = colX(g1 - one);
        const V4i ends = ((g0 == fhi) | (at0 >= lo)) & ((g0 == flo) | (before0 < lo)) & ((g1 == fhi) | (at1 > hi)) &
                         ((g1 == g0) | (before1 <= hi));
        const V4i ordered = lo <= hi;
        const V4i isRun = ordered & (g0 < g1) & ((g0 == flo) | (before0 < olo)) & ((g1 == fhi) | (at1 > ohi));
        b.decided = newton_detail::bits4(~ordered | ends) & b.known;
        b.run = newton_detail::bits4(ends & isRun) & b.known;
        const V4i i0 = smallIntsOf(g0), i1 = smallIntsOf(g1);
        std::memcpy(b.r0, &i0, 32), std::memcpy(b.r1, &i1, 32);
    }

    // Whether rowRuns gives the inside flags: every vertex finite and within
    // 2^40 pixels of the origin, so that no edge value overflows or turns
    // NaN at finite samples.
    // Worked out when asked: only the walks that use rowRuns ask.
    bool rowRunsExact() const noexcept {
        bool exact = true;
        for (int t = 0; t < kTriangles; ++t)
            for (int v = 0; v < 3; ++v)
                exact &= std::fabs(vx_[v][t]) <= 1099511627776.0 && std::fabs(vy_[v][t]) <= 1099511627776.0;
        return exact;
    }

    // The columns c of [c0, c1) in one row of regular samples (height y,
    // sample x = samples.colX(c), increasing with c) that
    // insideHullTriangles flags, as sorted disjoint runs; returns their
    // count. Only where rowRunsExact() holds. Each edge value, worked out in
    // the same rounded steps as the lane test, changes monotonically along
    // the row (every step is a rounded subtraction or multiplication by a
    // fixed value), so each edge passes a prefix or a suffix of the row and
    // each triangle an interval: its ends are found by testing the columns
    // next to an estimate, never by trusting the estimate.
    // Inlined into the row loop, whose every row calls it.
    template <class Samples>
    [[gnu::always_inline]] int rowRuns(const Samples& samples, double y, std::uint64_t c0, std::uint64_t c1,
                                       ColRun* out) const noexcept {
        return rowRuns(samples, y, rowFrame(samples, c0, c1), out);
    }

    // What rowRuns reads of the samples and of the columns [c0, c1) that is
    // the same in every row: formed once per element by rowFrame. For a
    // corner pair also each triangle's edges as triangleRuns estimates their
    // crossings: the column estimate (eps + k) scale + shift at a row where
    // k = (y - ay) dx, scale = n / dy and shift = (ax - 0.5 / n) n - base
    // (the estimate's terms regrouped: the tests decide), and which edges
    // rise or fall, as lanes and as bits.
    struct EdgeEstimates {
        V4d scale, shift;
        V4i inc, dec, sloped;
        unsigned incBits, decBits;
    };
    struct RowFrame {
        V4d flo, fhi;               // c0 and c1 in every lane
        V4d base, inv, half, perX;  // the samples' column base, 1 / n, 0.5 / n and n
        std::uint64_t c0, c1;
        EdgeEstimates est[kFan ? 1 : kTriangles];  // corner pairs only
    };
    template <class Samples>
    RowFrame rowFrame(const Samples& samples, std::uint64_t c0, std::uint64_t c1) const noexcept {
        using elem::constant;
        RowFrame fr;
        fr.flo = constant<V4d>(static_cast<double>(c0)), fr.fhi = constant<V4d>(static_cast<double>(c1));
        fr.base = constant<V4d>(samples.col_base), fr.inv = constant<V4d>(samples.inv_n);
        fr.half = constant<V4d>(samples.half_n), fr.perX = constant<V4d>(1.0 / samples.inv_n);
        fr.c0 = c0, fr.c1 = c1;
        if constexpr (!kFan) {
            for (int t = 0; t < kTriangles; ++t) {
                V4d ax, ay, dx, dy, rdy;
                edgeRows(t, ax, ay, dx, dy, rdy);
                fr.est[t] = edgeEstimates(fr, ax, dy, rdy);
            }
        }
        return fr;
    }

    // rowRuns with the row's fixed part formed once (rowFrame).
    template <class Samples>
    [[gnu::always_inline]] int rowRuns(const Samples& samples, double y, const RowFrame& fr,
                                       ColRun* out) const noexcept {
        const std::uint64_t c0 = fr.c0, c1 = fr.c1;
        if constexpr (kTriangles == 2) {
            // One pair: the two runs in order of first column, merged where
            // they overlap or touch.
            const unsigned crossed =
                (by0_[0] <= y && y <= by1_[0] ? 1u : 0u) | (by0_[1] <= y && y <= by1_[1] ? 2u : 0u);
            if (crossed == 0) return 0;
            std::uint64_t lo[2] = {c0, c0}, hi[2] = {c1, c1};
            const unsigned found = triangleRuns(0, crossed, samples, y, fr, lo, hi);
            if (found != 3) {
                if (found == 0) return 0;
                const int q = found == 1 ? 0 : 1;
                out[0] = ColRun{lo[q], hi[q]};
                return 1;
            }
            const int a = lo[1] < lo[0] ? 1 : 0, b = 1 - a;
            if (lo[b] <= hi[a]) {
                out[0] = ColRun{lo[a], hi[b] > hi[a] ? hi[b] : hi[a]};
                return 1;
            }
            out[0] = ColRun{lo[a], hi[a]}, out[1] = ColRun{lo[b], hi[b]};
            return 2;
        }
        int count = 0;
        // Two triangles at a time, side by side (a padding triangle past
        // the last one crosses no row).
        for (int t = 0; t < kTriangles; t += 2) {
            const unsigned crossed = (by0_[t] <= y && y <= by1_[t] ? 1u : 0u) |
                                     (by0_[t + 1] <= y && y <= by1_[t + 1] ? 2u : 0u);
            if (crossed == 0) continue;
            std::uint64_t lo[2] = {c0, c0}, hi[2] = {c1, c1};
            const unsigned found = triangleRuns(t, crossed, samples, y, fr, lo, hi);
            for (int q = 0; q < 2; ++q) {
                if (((found >> q) & 1u) == 0) continue;
                // Insert in order of first column.
                int k = count++;
                for (; k > 0 && out[k - 1].c0 > lo[q]; --k) out[k] = out[k - 1];
                out[k] = ColRun{lo[q], hi[q]};
            }
        }
        // Overlapping or touching runs merged.
        int m = 0;
        for (int k = 0; k < count; ++k) {
            if (m > 0 && out[k].c0 <= out[m - 1].c1) {
                if (out[k].c1 > out[m - 1].c1) out[m - 1].c1 = out[k].c1;
            } else {
                out[m++] = out[k];
            }
        }
        return m;
    }

private:
    template <bool Guess>
    [[gnu::always_inline]] LaneMask test(const F64x8& sx, const F64x8& sy, LaneMask live,
                                         const newton_detail::CullBox& group, F64x8& gxi,
                                         F64x8& geta) const noexcept {
        using newton_detail::bits4;
        // Triangles whose box misses the group's samples cannot flag a lane.
        if (!all_.meets(group)) return LaneMask{0};
        unsigned meet = 0;
        {
            const V4d gx0 = elem::constant<V4d>(group.x0), gx1 = elem::constant<V4d>(group.x1);
            const V4d gy0 = elem::constant<V4d>(group.y0), gy1 = elem::constant<V4d>(group.y1);
#pragma GCC unroll 4
            for (int q = 0; q < kBoxSlots / 4; ++q) {
                V4d x0, x1, y0, y1;
                std::memcpy(&x0, bx0_ + 4 * q, sizeof x0), std::memcpy(&x1, bx1_ + 4 * q, sizeof x1);
                std::memcpy(&y0, by0_ + 4 * q, sizeof y0), std::memcpy(&y1, by1_ + 4 * q, sizeof y1);
                meet |= bits4((gx0 <= x1) & (x0 <= gx1) & (gy0 <= y1) & (y0 <= gy1)) << (4 * q);
            }
        }
        const V4d eps = elem::constant<V4d>(kPretestEpsilon);
        const V4d x[2] = {sx.lo, sx.hi}, y[2] = {sy.lo, sy.hi};
        V4d* gx[2] = {&gxi.lo, &gxi.hi};
        V4d* ge[2] = {&geta.lo, &geta.hi};
        V4i insideAny[2] = {V4i{0, 0, 0, 0}, V4i{0, 0, 0, 0}};
        // The three edge tests of one triangle, stopping as soon as no lane
        // is left (false): the edges from V0 (the fan centre: the spokes)
        // first, as they split the samples between the fan's sectors.
        const auto edges = [&](int t, V4d* e01, V4d* e20, V4d* e12, V4i* in) __attribute__((always_inline)) {
            const newton_detail::Edge a = edge(0, t), b = edge(2, t), c = edge(1, t);
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) e01[h] = a.at(x[h], y[h]), in[h] = e01[h] >= eps;
            if (bits4(in[0] | in[1]) == 0) return false;
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) e20[h] = b.at(x[h], y[h]), in[h] &= e20[h] >= eps;
            if (bits4(in[0] | in[1]) == 0) return false;
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) e12[h] = c.at(x[h], y[h]), in[h] &= e12[h] >= eps;
            return bits4(in[0] | in[1]) != 0;
        };
        if constexpr (!Guess) {
            // The flags are a union, the same in any order of the
            // triangles: the one that completed the previous group goes
            // first, as neighbouring groups mostly lie in one sector.
            const auto completes = [&](int t) __attribute__((always_inline)) {
                V4d e01[2], e20[2], e12[2];
                V4i in[2];
                if (!edges(t, e01, e20, e12, in)) return false;
                insideAny[0] |= in[0], insideAny[1] |= in[1];
                const unsigned got = bits4(insideAny[0]) | (bits4(insideAny[1]) << 4);
                return (live.bits & ~got) == 0;
            };
            const unsigned first = 1u << hint_;
            if ((meet & first) == 0 || !completes(hint_)) {
                for (meet &= ~first; meet != 0; meet &= meet - 1u) {
                    const int t = __builtin_ctz(meet);
                    if (completes(t)) {
                        hint_ = t;
                        break;
                    }
                }
            }
            return {static_cast<std::uint8_t>(bits4(insideAny[0]) | (bits4(insideAny[1]) << 4))};
        }
        // The natural coordinates each triangle's vertices stand for.
        static constexpr Naturals kN = naturals();
        for (; meet != 0; meet &= meet - 1u) {
            // In triangle order: a sample inside several keeps the guess of
            // the last.
            const int t = __builtin_ctz(meet);
            V4d e01[2], e20[2], e12[2];
            V4i in[2];
            if (!edges(t, e01, e20, e12, in)) continue;
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                V4d w0, w1, w2;
                if constexpr (E::kSeedWeightsByReciprocal) {
                    const V4d r = elem::constant<V4d>(recip_[t]);
                    w0 = e12[h] * r, w1 = e20[h] * r, w2 = e01[h] * r;
                } else {
                    const V4d d = elem::constant<V4d>(area_[t]);
                    w0 = e12[h] / d, w1 = e20[h] / d, w2 = e01[h] / d;
                }
                const V4d xi = (w0 * elem::constant<V4d>(kN.xi[0][t]) + w1 * elem::constant<V4d>(kN.xi[1][t])) +
                               w2 * elem::constant<V4d>(kN.xi[2][t]);
                const V4d eta = (w0 * elem::constant<V4d>(kN.eta[0][t]) + w1 * elem::constant<V4d>(kN.eta[1][t])) +
                                w2 * elem::constant<V4d>(kN.eta[2][t]);
                *gx[h] = in[h] ? xi : *gx[h];
                *ge[h] = in[h] ? eta : *ge[h];
                insideAny[h] |= in[h];
            }
        }
        return {static_cast<std::uint8_t>(bits4(insideAny[0]) | (bits4(insideAny[1]) << 4))};
    }

    // Narrows [lo[q], hi[q]) to the columns whose sample passes the three
    // edges of triangle t + q at height y, for the triangles whose bit q is
    // set in `crossed`; bit q of the result: a column is left. The three
    // edges of each triangle side by side (the fourth lane an edge every
    // sample passes), both triangles at once: each edge takes the column at
    // or above its estimate, and where that column and the one before it
    // show the change the estimate stands; otherwise the triangle's edges
    // are searched one by one.
    // lo[q] and hi[q] start at the frame's c0 and c1.
    template <class Samples>
    [[gnu::always_inline]] unsigned triangleRuns(int t, unsigned crossed, const Samples& samples, double y,
                                                 const RowFrame& fr, std::uint64_t* lo,
                                                 std::uint64_t* hi) const noexcept {
        using elem::constant;
        using newton_detail::bits4;
        const V4d eps = constant<V4d>(kPretestEpsilon), one = constant<V4d>(1.0);
        const V4d flo = fr.flo, fhi = fr.fhi;
        const V4d base = fr.base, inv = fr.inv, half = fr.half;
        const V4d sy = constant<V4d>(y);
        unsigned found = 0, ends = 0;
        // Per triangle whose ends the estimates gave (bit q of ends): each
        // edge's first column where it rises, the row's start elsewhere, and
        // its end where it falls, the row's end elsewhere.
        V4d firsts[2] = {flo, flo}, lasts[2] = {fhi, fhi};
#pragma GCC unroll 2
        for (int q = 0; q < 2; ++q) {
            if (((crossed >> q) & 1u) == 0) continue;
            V4d ax, ay, dx, dy, rdy;
            edgeRows(t + q, ax, ay, dx, dy, rdy);
            // A corner pair's from its frame (read in place); a fan's, whose
            // walk never asks for row runs, formed here.
            EdgeEstimates own;
            if constexpr (kFan) own = edgeEstimates(fr, ax, dy, rdy);
            const EdgeEstimates& ee = kFan ? own : fr.est[t + q];
            const V4i inc = ee.inc, dec = ee.dec;
            const V4d k = (sy - ay) * dx;
            // The estimates by products: the tests below decide.
            V4d est = (eps + k) * ee.scale + ee.shift;
            est = ee.sloped ? est : flo;
            est = est >= flo ? est : flo;
            est = est > fhi ? fhi : est;
#if defined(__AVX__)
            const V4d g = __builtin_ia32_roundpd256(est, 0xa);  // toward plus infinity, no exceptions
#else
            V4d g;
            for (int e = 0; e < 4; ++e) g[e] = std::ceil(est[e]);
#endif
            // The edge values as the lane test forms them, at g and at g - 1.
            const V4i pg = (((base + g) * inv + half) - ax) * dy - k >= eps;
            const V4i pm = (((base + (g - one)) * inv + half) - ax) * dy - k >= eps;
            const V4i atLo = g == flo, atHi = g == fhi;
            const unsigned incBits = ee.incBits, decBits = ee.decBits;
            const unsigned okInc = bits4((atHi | pg) & (atLo | ~pm)) & incBits;
            const unsigned okDec = bits4((atHi | ~pg) & (atLo | pm)) & decBits;
            if (okInc != incBits || okDec != decBits) {
                if (edgeRun(edge(0, t + q), samples, y, lo[q], hi[q]) &&
                    edgeRun(edge(2, t + q), samples, y, lo[q], hi[q]) &&
                    edgeRun(edge(1, t + q), samples, y, lo[q], hi[q]))
                    found |= 1u << q;
                continue;
            }
            // A level edge passes all of the row or none of it.
            if ((bits4(pg) | incBits | decBits) != 15u) continue;
            firsts[q] = inc ? g : flo, lasts[q] = dec ? g : fhi;
            ends |= 1u << q;
        }
        if (ends != 0) {
            // The first column: the greatest change of a rising edge; the
            // end: the least change of a falling one; lane q of the
            // reductions for triangle q. Every g is a whole number in
            // [lo, hi].
            const auto mx = [](V4d a, V4d b) noexcept { return a > b ? a : b; };
            const auto mn = [](V4d a, V4d b) noexcept { return a < b ? a : b; };
            const V4d f = mx(__builtin_shufflevector(firsts[0], firsts[1], 0, 4, 2, 6),
                             __builtin_shufflevector(firsts[0], firsts[1], 1, 5, 3, 7));
            const V4d l = mn(__builtin_shufflevector(lasts[0], lasts[1], 0, 4, 2, 6),
                             __builtin_shufflevector(lasts[0], lasts[1], 1, 5, 3, 7));
            const V4i first = smallIntsOf(mx(f, __builtin_shufflevector(f, f, 2, 3, 0, 1)));
            const V4i last = smallIntsOf(mn(l, __builtin_shufflevector(l, l, 2, 3, 0, 1)));
#pragma GCC unroll 2
            for (int q = 0; q < 2; ++q) {
                if (((ends >> q) & 1u) == 0) continue;
                lo[q] = static_cast<std::uint64_t>(first[q]), hi[q] = static_cast<std::uint64_t>(last[q]);
                if (lo[q] < hi[q]) found |= 1u << q;
            }
        }
        return found;
    }

    // The estimate terms of a triangle's edges side by side (edgeRows) on
    // the frame's samples (see RowFrame).
    [[gnu::always_inline]] static EdgeEstimates edgeEstimates(const RowFrame& fr, V4d ax, V4d dy,
                                                              V4d rdy) noexcept {
        const V4d zero = elem::constant<V4d>(0.0);
        const V4i inc = dy > zero, dec = dy < zero;
        return {rdy * fr.perX, (ax - fr.half) * fr.perX - fr.base, inc, dec, inc | dec,
                newton_detail::bits4(inc), newton_detail::bits4(dec)};
    }

    // The edges of triangle t side by side as triangleRuns reads them: e01,
    // e20, e12 and an edge every sample passes, with 1 / dy (0 for a level
    // edge) for the estimates. A corner pair keeps them from init; a fan,
    // whose walk never asks for row runs, forms them here from its edges.
    [[gnu::always_inline]] void edgeRows(int t, V4d& ax, V4d& ay, V4d& dx, V4d& dy, V4d& rdy) const noexcept {
        if constexpr (kFan) {
            alignas(32) double eax[4], eay[4], edx[4], edy[4], erdy[4];
            placeEdges(t, eax, eay, edx, edy, erdy);
            std::memcpy(&ax, eax, 32), std::memcpy(&ay, eay, 32);
            std::memcpy(&dx, edx, 32), std::memcpy(&dy, edy, 32);
            std::memcpy(&rdy, erdy, 32);
        } else {
            std::memcpy(&ax, edgeAx_[t], 32), std::memcpy(&ay, edgeAy_[t], 32);
            std::memcpy(&dx, edgeDx_[t], 32), std::memcpy(&dy, edgeDy_[t], 32);
            std::memcpy(&rdy, edgeRdy_[t], 32);
        }
    }

    // Narrows [lo, hi) to the columns whose sample passes edge e at height
    // y; false when none is left.
    template <class Samples>
    static bool edgeRun(const newton_detail::Edge& e, const Samples& samples, double y, std::uint64_t& lo,
                        std::uint64_t& hi) noexcept {
        const auto pass = [&](std::uint64_t c) { return e.at(samples.colX(c), y) >= kPretestEpsilon; };
        if (e.dy == 0.0) {
            // The same value along the row.
            if (!pass(lo)) hi = lo;
            return lo < hi;
        }
        // Where the value would reach the threshold.
        const double at = samples.colAt(e.ax + (kPretestEpsilon + (y - e.ay) * e.dx) / e.dy);
        if (e.dy > 0.0)
            lo = firstOf(lo, hi, at, [&](std::uint64_t c) { return pass(c); });
        else
            hi = firstOf(lo, hi, at, [&](std::uint64_t c) { return !pass(c); });
        return lo < hi;
    }

    // The first column of [lo, hi) where p, false before it and true from it
    // on, holds (hi: none), searched from the estimate `at`.
    template <class P>
    static std::uint64_t firstOf(std::uint64_t lo, std::uint64_t hi, double at, P p) noexcept {
        const double flo = static_cast<double>(lo), fhi = static_cast<double>(hi);
        const double g = !(at >= flo) ? flo : (at > fhi ? fhi : at);
        std::uint64_t c = static_cast<std::uint64_t>(f64ToI64(g));
        if (c < lo) c = lo;
        if (c > hi) c = hi;
        if (c == hi || p(c)) {
            while (c > lo && p(c - 1)) --c;
        } else {
            do ++c;
            while (c < hi && !p(c));
        }
        return c;
    }

    // Edge k of triangle t (0: e01, V0 to V1; 1: e12; 2: e20), as
    // Edge::of(V_k, V_k+1) forms it.
    [[gnu::always_inline]] newton_detail::Edge edge(int k, int t) const noexcept {
        return {vx_[k][t], vy_[k][t], edy_[k][t], edx_[k][t]};
    }

    // The natural coordinates the vertices of each triangle stand for: the
    // fan centre's and those of the hull points, or a corner pair's points.
    struct Naturals {
        double xi[3][kTriangles], eta[3][kTriangles];
    };
    static constexpr Naturals naturals() noexcept {
        Naturals n{};
        for (int t = 0; t < kTriangles; ++t) {
            // The hull point of each vertex (-1: the fan centre).
            int v[3] = {0, t + 1, t + 2};
            if constexpr (kFan) v[0] = -1, v[1] = t, v[2] = t + 1 == E::kHullPoints ? 0 : t + 1;
            for (int k = 0; k < 3; ++k) {
                n.xi[k][t] = v[k] < 0 ? E::kCentreXi : E::kHullXi[v[k]];
                n.eta[k][t] = v[k] < 0 ? E::kCentreEta : E::kHullEta[v[k]];
            }
        }
        return n;
    }

    // One coordinate of a fan's vertices, four slots to a vector: V0 the
    // centre c, V1 point t, V2 point t + 1 (after the last, point 0);
    // padding slots zero.
    [[gnu::always_inline]] static void fanVertices(const double* h, double c, V4d (&v)[3][2]) noexcept {
        static_assert(E::kHullPoints == 6 || E::kHullPoints == 8, "a fan of six or eight points");
        const V4d p0 = elem::half(h), q0 = elem::half(h + 1);
        v[0][0] = elem::constant<V4d>(c), v[1][0] = p0, v[2][0] = q0;
        if constexpr (E::kHullPoints == 8) {
            const V4d p1 = elem::half(h + 4);
            v[0][1] = elem::constant<V4d>(c), v[1][1] = p1, v[2][1] = __builtin_shufflevector(p1, p0, 1, 2, 3, 4);
        } else {
            const V4d p1 = {h[4], h[5], 0.0, 0.0};
            v[0][1] = V4d{c, c, 0.0, 0.0}, v[1][1] = p1, v[2][1] = __builtin_shufflevector(p1, p0, 1, 4, 2, 3);
        }
    }
    // One coordinate of a corner pair's vertices: (P0, P1, P2), (P0, P2,
    // P3), padding slots zero.
    [[gnu::always_inline]] static void cornerVertices(const double* h, V4d (&v)[3][1]) noexcept {
        const V4d p = elem::half(h), zero = elem::constant<V4d>(0.0);
        v[0][0] = __builtin_shufflevector(p, zero, 0, 0, 4, 4);
        v[1][0] = __builtin_shufflevector(p, zero, 1, 2, 4, 4);
        v[2][0] = __builtin_shufflevector(p, zero, 2, 3, 4, 4);
    }

    // Triangle t's edges side by side, e01, e20, e12 and an edge every
    // finite sample passes (its value is 0), with 1 / dy (0 for a level
    // edge).
    [[gnu::always_inline]] void placeEdges(int t, double* ax, double* ay, double* dx, double* dy,
                                           double* rdy) const noexcept {
        constexpr int kOrder[3] = {0, 2, 1};
        for (int q = 0; q < 3; ++q) {
            const newton_detail::Edge e = edge(kOrder[q], t);
            ax[q] = e.ax, ay[q] = e.ay, dx[q] = e.dx, dy[q] = e.dy;
            rdy[q] = e.dy != 0.0 ? 1.0 / e.dy : 0.0;
        }
        ax[3] = ay[3] = dx[3] = dy[3] = rdy[3] = 0.0;
    }

    // The conditions of rowInterior: every hull point within 2^20 pixels of
    // the origin, the points within 2048 pixels of each other (each term of
    // an edge value then stays below 2^22 and its rounding below 1e-8), and
    // every triangle's doubled area at least 1e-3 (its exact sign that of
    // the rounded one). The outer edges are the triangles' edges e12, from
    // point t (V1) to point t + 1.
    bool fanInteriorExact(const double* hx, const double* hy, double growMax) noexcept {
        using elem::constant;
        constexpr int kQuads = kBoxSlots / 4;
        // The points from the triangles' V1, four at a time; the padding
        // slots of six points take points 2 and 3 again. A NaN point fails
        // the first test (and the least and greatest then matter not).
        const V4i pad1 = V4i{4, 5, 6, 7} >= kTriangles;
        const V4d px0 = elem::half(vx_[1]), py0 = elem::half(vy_[1]);
        const V4d px1 = pad1 ? px0 : elem::half(vx_[1] + 4 * (kQuads - 1));
        const V4d py1 = pad1 ? py0 : elem::half(vy_[1] + 4 * (kQuads - 1));
        const V4d far = constant<V4d>(1048576.0);
        V4i in = (elem::absV(px0) <= far) & (elem::absV(py0) <= far) & (elem::absV(px1) <= far) &
                 (elem::absV(py1) <= far);
        const double x0 = minOf4(px0 < px1 ? px0 : px1), x1 = maxOf4(px0 > px1 ? px0 : px1);
        const double y0 = minOf4(py0 < py1 ? py0 : py1), y1 = maxOf4(py0 > py1 ? py0 : py1);
#pragma GCC unroll 4
        for (int q = 0; q < kQuads; ++q)
            in &= (elem::half(area_ + 4 * q) >= 1e-3) | (V4i{4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3} >= kTriangles);
        const bool ok = newton_detail::bits4(in) == 15u && x1 - x0 <= 2048.0 && y1 - y0 <= 2048.0;
        // The outer edges four at a time: padding slots (zero) hold no limit.
#pragma GCC unroll 4
        for (int q = 0; q < kQuads; ++q) {
            const V4d dx = elem::half(edx_[1] + 4 * q), dy = elem::half(edy_[1] + 4 * q);
            const V4i real = V4i{4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3} < kTriangles;
            const V4d zero = constant<V4d>(0.0);
            const V4d slope = (real & (dy != zero)) ? dx / dy : zero;
            const V4i rise = real & (dy > zero), fall = real & (dy < zero), level = real & (dy == zero);
            std::memcpy(outSlope_ + 4 * q, &slope, 32), std::memcpy(outRise_ + 4 * q, &rise, 32);
            std::memcpy(outFall_ + 4 * q, &fall, 32), std::memcpy(outLevel_ + 4 * q, &level, 32);
            const V4d inf = constant<V4d>(INFINITY), ninf = constant<V4d>(-INFINITY), tiny = constant<V4d>(1e-6);
            const V4d big = level ? inf : constant<V4d>(4194304.0), below = level ? zero : inf;
            const V4d levelDx = level ? dx : zero, in0 = rise ? tiny : ninf, in1 = fall ? tiny : ninf;
            std::memcpy(blockBig_ + 4 * q, &big, 32), std::memcpy(blockBelow_ + 4 * q, &below, 32);
            std::memcpy(blockDx_ + 4 * q, &levelDx, 32), std::memcpy(blockIn0_ + 4 * q, &in0, 32);
            std::memcpy(blockIn1_ + 4 * q, &in1, 32);
        }
        // The margins four edges at a time (padding and level edges: none).
        // The slack: how far any triangle vertex (the hull points and the
        // fan centre) lies beyond the edge, in edge values, and 1e-6 for
        // their rounding; a margin is infinite where the growth is. Only
        // read where ok holds: every point finite.
        const V4d zero = constant<V4d>(0.0), grow = constant<V4d>(growMax);
#pragma GCC unroll 4
        for (int q = 0; q < kQuads; ++q) {
            const V4d ax = elem::half(vx_[1] + 4 * q), ay = elem::half(vy_[1] + 4 * q);
            const V4d dx = elem::half(edx_[1] + 4 * q), dy = elem::half(edy_[1] + 4 * q);
            V4d worst = zero;
            for (int k = 0; k <= E::kHullPoints; ++k) {
                const double px = k < E::kHullPoints ? hx[k] : vx_[0][0];
                const double py = k < E::kHullPoints ? hy[k] : vy_[0][0];
                const V4d v = (constant<V4d>(py) - ay) * dx - (constant<V4d>(px) - ax) * dy;
                worst = v > worst ? v : worst;
            }
            const V4d len = newton_detail::sqrtLanes(dx * dx + dy * dy);
            const V4d m = 1.01 * ((grow * len + (worst + 1e-6)) / elem::absV(dy)) + 1e-6;
            const V4d margin = dy != zero ? m : zero;
            std::memcpy(outMargin_ + 4 * q, &margin, 32);
            V4i rise, fall;
            std::memcpy(&rise, outRise_ + 4 * q, 32), std::memcpy(&fall, outFall_ + 4 * q, 32);
            const V4d inf = constant<V4d>(INFINITY), out0 = rise ? margin : inf, out1 = fall ? margin : inf;
            std::memcpy(blockOut0_ + 4 * q, &out0, 32), std::memcpy(blockOut1_ + 4 * q, &out1, 32);
        }
        return ok;
    }

    static constexpr int kBoxSlots = (kTriangles + 3) / 4 * 4;
    // Triangles in whole pairs for rowRuns (a padding one crosses no row:
    // its box is empty).
    static constexpr int kPairSlots = (kTriangles + 1) / 2 * 2;
    static_assert(kPairSlots <= kBoxSlots);
    // The triangles side by side, slot t for triangle t, set by init() before
    // any test: the vertices V0, V1, V2, each edge's differences (edge k
    // from V_k to the next: e01, e12, e20), the doubled areas D and, where
    // the guesses are weighted by it, 1 / D; then per triangle a box holding
    // every sample that can pass its tests. Padding slots: the degenerate
    // triangle at the origin, then empty boxes.
    alignas(32) double vx_[3][kBoxSlots], vy_[3][kBoxSlots], edx_[3][kBoxSlots], edy_[3][kBoxSlots];
    alignas(32) double area_[kBoxSlots], recip_[E::kSeedWeightsByReciprocal ? kBoxSlots : 1];
    alignas(32) double bx0_[kBoxSlots], bx1_[kBoxSlots], by0_[kBoxSlots], by1_[kBoxSlots];
    newton_detail::CullBox all_;  // the union of the boxes
    bool interiorExact_ = false;  // fans: rowInterior may give an interval
    // Fans, for rowInterior: each outer edge's slope dx / dy (its point and
    // differences are the triangle's edge e12), and whether it rises, falls
    // or is level (all bits set, or none).
    alignas(32) double outSlope_[kBoxSlots];
    alignas(32) std::int64_t outRise_[kBoxSlots], outFall_[kBoxSlots], outLevel_[kBoxSlots];
    // And the margin along a row beyond which no sample is flagged (see
    // rowLimits).
    alignas(32) double outMargin_[kBoxSlots];
    // Each outer edge's terms for rowBlock, which make a limit of every edge
    // the same value rowLimits takes or one that changes nothing: an edge
    // that rises gives the interior's first limit at + in0 (in0 1e-6) and
    // the flagged columns' first one at - out0 (out0 its margin); one that
    // does not gives at - infinity (-infinity, or NaN where at is +infinity:
    // a greatest of values passes over both). Falling edges give the last
    // limits at - in1 and at + out1 the same way. A limit is bad where |at|
    // exceeds big (rising and falling edges: 2^22; level ones: infinity,
    // their at is ax) or d dx is not below `below` (level edges: their dx
    // and 0; the others dx 0 and infinity, which every finite d passes).
    static constexpr int kBlockSlots = kFan ? kBoxSlots : 1;
    alignas(32) double blockBig_[kBlockSlots], blockBelow_[kBlockSlots], blockDx_[kBlockSlots],
        blockIn0_[kBlockSlots], blockIn1_[kBlockSlots], blockOut0_[kBlockSlots], blockOut1_[kBlockSlots];
    // The triangle that completed the last group the inside flags alone
    // were wanted for: where the next such group starts (order only).
    mutable int hint_ = 0;
    // The edges of each triangle of a corner pair side by side for rowRuns:
    // e01, e20, e12 and an edge every sample passes; edgeRdy_ holds 1 / dy
    // (0 for a level edge), for estimates only. A fan forms its edges where
    // rowRuns asks (edgeRows) and keeps one unused slot.
    static constexpr int kEdgeSlots = kFan ? 1 : kPairSlots;
    alignas(32) double edgeAx_[kEdgeSlots][4], edgeAy_[kEdgeSlots][4], edgeDx_[kEdgeSlots][4],
        edgeDy_[kEdgeSlots][4], edgeRdy_[kEdgeSlots][4];
};

// The one-sample seed check of eight guesses at once: lane k is set when
// (xi_k, eta_k) is finite, lies within the domain up to 1e-5, has |det J| of
// at least 1e-10 and a squared residual of at most 1e-4 for the ray
// (a_k, b_k). Every lane evaluates the expressions of
// checkElementSolution<E> in the same order, so the two agree bit for bit.
template <class E>
[[gnu::flatten]] inline LaneMask checkSeedsX8(const NewtonElement& el, const F64x8& a, const F64x8& b,
                                              const F64x8& xi, const F64x8& eta) noexcept {
    constexpr int n = E::kNodes;
    unsigned ok = 0;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const V4d ah = h ? a.hi : a.lo, bh = h ? b.hi : b.lo;
        const V4d xh = h ? xi.hi : xi.lo, eh = h ? eta.hi : eta.lo;
        V4d cx[n], cy[n], sh[n], dxi[n], deta[n];
#pragma GCC unroll 16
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
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const bool good = std::isfinite(xv[k]) && std::isfinite(ev[k]) &&
                              E::violation(xv[k], ev[k]) <= kSeedMaxDomViolation &&
                              std::fabs(dv[k]) >= kSeedMinJdet && rv[k] <= kSeedMaxResidSq;
            ok |= (good ? 1u : 0u) << (4 * h + k);
        }
    }
    return {static_cast<std::uint8_t>(ok)};
}

namespace newton_detail {

// The last columns of a row run that fill no batch, held for the next run's
// first batch instead of being staged: k (1 to 7) neighbouring columns from c
// of row `row`, at height y, every one a candidate whose seed (where the
// batch keeps its own seeds) is the natural centre. The same lanes as
// appendColumns would stage, without their positions stored: the batch that
// takes them forms those again (k 0: none held).
struct HeldColumns {
    std::uint64_t row = 0, c = 0;
    double y = 0;
    unsigned k = 0;
};

// The solve of one batch after another in the order of the walk, with the
// seed state that carries from batch to batch. With reuse on, once a batch
// has a solved lane every filled lane of the later batches starts at the
// solved lane with the smallest squared residual of the most recent batch
// that had one (ties keep the lower lane). A batch that keeps its own seeds
// first puts its hull guesses through the one-sample check (a rejected guess
// starts at the natural centre); the check of a guess that reuse replaces
// would change nothing, so it is not run. With Iters false the solves do
// not count their evaluations (the result's iters are left unset), for hooks that
// read neither the counts nor the results.
template <class E, bool Iters = true>
struct BatchSolver {
    // A constructor rather than aggregate initialisation: gcc clears the
    // whole of an aggregate (its node rows included) before it stores the
    // members, every element.
    BatchSolver(const NewtonElement& e, const NewtonSeeding& s, const NewtonPlanes& p, bool hull_check = false) noexcept
        : el(e), seeding(s), planes(p), check(hull_check) {}

    const NewtonElement& el;
    const NewtonSeeding& seeding;
    const NewtonPlanes& planes;
    // The one-sample check only matters for guesses from the hull: without
    // one every guess is the natural centre, which a rejection would restore.
    bool check = false;
    bool hasReuse = false;
    double reuseXi = 0.0, reuseEta = 0.0;
    // Whether a batch so far had a solved lane.
    bool anySolved = false;
    // A fan's pre-test, which gives a batch that starts at its own seeds its
    // hull guesses from the lanes' positions where they are checked (the
    // collect pass forms none for fans); null elsewhere. In the padding
    // before the node rows.
    const HullPretestX8<E>* hullSeeds = nullptr;
    // The element's node rows in the solver's form, once per element.
    elem::NodeRows<E> rows = elem::NodeRows<E>::of(el.X, el.Y, el.Z);
    // The first column past the element's box in every row (none known:
    // every column may lie in it), for recordRun.
    std::uint64_t boxEnd = ~std::uint64_t{0};
    // Whether the shared-seed solves take the scaled node rows (element
    // types with scaled shapes): the rows are exact scaled and every ray
    // offset is within the bounds that keeps the results the same (see
    // ScaledNodeRows); set by the walk where that holds.
    bool scaled = false;

    // Whether the next batch starts at its own seeds (false: at the reused
    // solution, whatever seeds its lanes hold).
    bool ownSeeds() const noexcept { return !(seeding.reuse && hasReuse); }

    // Solves the first min(n, 8) lanes of the stage and records the lanes
    // that converged inside the element (solve_flag, solve_xi, solve_eta),
    // then drops them from the stage. hook(batch, result, solved) sees the
    // batch as it was solved: with Record, rec holds its lanes (their seeds
    // replaced in the record itself); without, only rec.count is set (for
    // hooks that read nothing else), and the lanes are read in the stage.
    // Out of line and flattened: the solve and the check of the seeds
    // inlined into it. Never cloned (here and in solveRun and solveRowRun):
    // where the hook does nothing, gcc would otherwise drop the parameter in
    // a copy of the routine that is not flattened, and call the solve.
    template <bool Record, class BatchHook>
    [[KAVRI_SOLVE_ENTRY]] void solve(CandidateStage& st, NewtonBatch& rec,
                                     BatchHook& hook) noexcept {
        const std::uint64_t count = st.batchCount();
        if constexpr (Record) st.copyTo(rec);
        rec.count = count;
        // Where the lanes are read: the record, or the stage itself.
        double* const lx = Record ? rec.x : st.x;
        double* const ly = Record ? rec.y : st.y;
        double* const lxi = Record ? rec.xi0 : st.xi;
        double* const leta = Record ? rec.eta0 : st.eta;
        const std::uint64_t* const lrow = Record ? rec.row : st.row;
        const std::uint64_t* const lcol = Record ? rec.col : st.col;
        const M64x8 filled = M64x8::firstLanes(static_cast<std::int64_t>(count));
        solveLanes(
            F64x8::load(lx), F64x8::load(ly), count, rec, hook,
            [&](F64x8& xi0, F64x8& eta0) { xi0 = F64x8::load(lxi), eta0 = F64x8::load(leta); },
            [&](F64x8 xi0, F64x8 eta0, bool reused) {
                if constexpr (Record) {
                    if (reused && count != 8)
                        xi0 = select(filled, xi0, F64x8::load(lxi)), eta0 = select(filled, eta0, F64x8::load(leta));
                    xi0.store(lxi), eta0.store(leta);
                } else {
                    (void)xi0, (void)eta0, (void)reused;
                }
            },
            [&](const InverseMapResult& res, LaneMask solved) __attribute__((always_inline)) {
                record(res, solved, lrow, lcol, count == 8 && lrow[7] == lrow[0] && lcol[7] == lcol[0] + 7);
            });
        st.consume();
    }

    // One full batch straight from a run of columns of row `row`: the k
    // lanes held in the stage (k = st.n, below 8) followed by columns c,
    // c + 1, ..., c + 7 - k, whose x positions are lanes k to 7 of runX. The
    // same batch, solved the same way, as appending the columns to the stage
    // and solving it gives; the stage is left empty. Only for hooks that read
    // a batch's count alone (no record is filled). Flattened, as solveRowRun
    // is: the solve inlined (its record, recordRun, stays out of line).
    template <class BatchHook>
    [[KAVRI_SOLVE_ENTRY]] void solveRun(CandidateStage& st, NewtonBatch& rec,
                                        BatchHook& hook, std::uint64_t row, std::uint64_t c,
                                        const F64x8& runX, double y) noexcept {
        const unsigned k = st.n;
        rec.count = 8;
        const auto keep = [](F64x8, F64x8, bool) {};
        const F64x8 centreXi = F64x8::splat(E::kCentreXi), centreEta = F64x8::splat(E::kCentreEta);
        // Lanes below k keep the stage's (one solve for every k: the lanes
        // below 0 are none).
        const M64x8 held = M64x8::firstLanes(k);
        solveLanes(
            select(held, F64x8::load(st.x), runX), select(held, F64x8::load(st.y), F64x8::splat(y)), 8, rec, hook,
            [&](F64x8& xi0, F64x8& eta0) {
                xi0 = select(held, F64x8::load(st.xi), centreXi), eta0 = select(held, F64x8::load(st.eta), centreEta);
            },
            keep, [&](const InverseMapResult& res, LaneMask solved)
                      __attribute__((always_inline)) { recordRun(res, solved, st, row, c); });
        st.n = 0;
    }

    // solveRun with the k lanes held as columns (HeldColumns) rather than in
    // the stage, which holds none: the same batch (the held lanes' positions
    // formed as the stage would hold them: groupX's centres of their columns,
    // and their height), solved and recorded the same way.
    template <class BatchHook, class Samples>
    [[KAVRI_SOLVE_ENTRY]] void solveHeldRun(const HeldColumns& h, NewtonBatch& rec, BatchHook& hook,
                                            std::uint64_t row, std::uint64_t c, const Samples& samples,
                                            double y) noexcept {
        rec.count = 8;
        const auto keep = [](F64x8, F64x8, bool) {};
        const M64x8 held = M64x8::firstLanes(h.k);
        solveLanes(
            samples.groupXAfter(h.c, c, h.k), select(held, F64x8::splat(h.y), F64x8::splat(y)), 8, rec, hook,
            [](F64x8& xi0, F64x8& eta0) {
                xi0 = F64x8::splat(E::kCentreXi), eta0 = F64x8::splat(E::kCentreEta);
            },
            keep, [&](const InverseMapResult& res, LaneMask solved)
                      __attribute__((always_inline)) { recordHeldColumns(res, solved, h, row, c); });
    }

    // The same when the stage holds no lane: the m full batches of columns
    // c, c + 8, ..., c + 8 (m - 1) of row `row` (m at least 1), one after
    // the other, in one call for a run's batches. Every lane of a batch
    // lies in row `row`, and the solve forms what depends on y alone once.
    // Flattened: the one-row solve of every element type is inlined into the
    // loop instead of called a batch with its rays and result in memory
    // (about 58 instructions less a quad8 batch).
    template <class BatchHook, class Samples>
    [[KAVRI_SOLVE_ENTRY]] void solveRowRun(NewtonBatch& rec, BatchHook& hook,
                                           std::uint64_t row, std::uint64_t c,
                                           std::uint64_t m, const Samples& samples,
                                           double y) noexcept {
        rec.count = 8;
        const F64x8 ys = F64x8::splat(y);
        do {
            solveLanes<true>(
                samples.groupX(c), ys, 8, rec, hook,
                [](F64x8& xi0, F64x8& eta0) {
                    xi0 = F64x8::splat(E::kCentreXi), eta0 = F64x8::splat(E::kCentreEta);
                },
                [](F64x8, F64x8, bool) {},
                [&](const InverseMapResult& res, LaneMask solved)
                    __attribute__((always_inline)) { recordNeighbours(res, solved, row, c, solved.bits); });
            c += 8;
        } while (--m != 0);
    }

    // Whether k held lanes of a row above, ending where column c of the
    // run's row begins in raster order, can be stored as one group there:
    // the run starts k columns or more into its row, or the entries of the
    // row before that the group reaches lie past the element's box.
    [[gnu::always_inline]] bool groupFitsBefore(unsigned k, std::uint64_t c) const noexcept {
        return c >= k || planes.row_width - (k - c) >= boxEnd;
    }

    // The stores of a batch solveRun made (the st.n lanes the stage held,
    // then columns c, c + 1, ... of row `row`), the same as record gives for
    // the batch's rows and columns. The held lanes lie in raster order before
    // column c of that row: when they are the k columns just before it the
    // batch is eight neighbours; otherwise the run's lanes are stored as one
    // group at column c, whose k last entries (columns not reached yet in
    // this raster order, so with clear flags) get clear flags, and the held
    // lanes before it: as one group where they are neighbours in one row,
    // one by one elsewhere.
    // Held lanes that are k neighbours of one earlier row (the end of the
    // run before, a fan's every held batch) keep their group there, and the
    // run's lanes are stored as the batch's group at column c - k of the
    // run's row with the held lanes' flags clear: columns before the run in
    // its row are not candidates of this row (its first run starts at c), so
    // their flags are clear and stay so, and the lanes need no moving.
    // Where the run starts within k columns of the row's start (an element
    // cut by the tile's left edge), that group begins at the end of the row
    // before: it is stored there too where those k - c entries lie past the
    // element's box (boxEnd), whose flags are clear and stay so.
    // Kept out of line: inlined, it costs the solve more than the call.
    [[gnu::noinline]] void recordRun(const InverseMapResult& res, LaneMask solved, const CandidateStage& st,
                                     std::uint64_t row, std::uint64_t c) noexcept {
        const unsigned k = st.n;
        if (k == 0 || (st.row[0] == row && st.col[0] + k == c)) return recordNeighbours(res, solved, row, c - k);
        if (st.row[k - 1] == st.row[0] && st.row[0] < row && st.col[k - 1] - st.col[0] == k - 1 &&
            groupFitsBefore(k, c)) {
            const unsigned heldBits = solved.bits & ((1u << k) - 1u);
            storeGroup(st.row[0] * planes.row_width + st.col[0], res.xi, res.eta, heldBits);
            return recordNeighbours(res, LaneMask{static_cast<std::uint8_t>(solved.bits)}, row, c - k,
                                    solved.bits & ~heldBits);
        }
        recordHeldRun(res, solved, st, row, c);
    }
    // The batch's lanes as eight neighbours of row `row` from column c: the
    // record of every batch solveRowRun solves (its stage holds no lane, so
    // it needs no test of it), and of solveRun's batches whose held lanes
    // are the columns just before the run's.
    // The flags stored may be fewer than the solved lanes (flagged: the
    // lanes whose columns these are); the reuse seed is picked from every
    // solved lane, read back where the group was stored.
    [[gnu::noinline]] void recordNeighbours(const InverseMapResult& res, LaneMask solved, std::uint64_t row,
                                            std::uint64_t c) noexcept {
        recordNeighbours(res, solved, row, c, solved.bits);
    }
    [[gnu::always_inline]] void recordNeighbours(const InverseMapResult& res, LaneMask solved, std::uint64_t row,
                                                 std::uint64_t c, unsigned flagged) noexcept {
        const std::uint64_t idx = row * planes.row_width + c;
        storeGroup(idx, res.xi, res.eta, flagged);
        // The seed for reuse read back where the batch's lanes were just
        // stored: no copy of them is needed.
        if (seeding.reuse) reuseFrom(res, solved, planes.solve_xi + idx, planes.solve_eta + idx);
    }
    // recordRun of a batch whose held lanes are not the k columns just
    // before c: kept apart, so that the common case needs neither the copies
    // of the lanes nor the stack frame they take.
    [[gnu::noinline]] void recordHeldRun(const InverseMapResult& res, LaneMask solved, const CandidateStage& st,
                                         std::uint64_t row, std::uint64_t c) noexcept {
        const unsigned k = st.n;
        const std::uint64_t rw = planes.row_width;
        alignas(32) double xi[16], eta[16];
        res.xi.store(xi), res.eta.store(eta);
        const unsigned heldBits = solved.bits & ((1u << k) - 1u);
        if (st.row[k - 1] == st.row[0] && st.col[k - 1] - st.col[0] == k - 1) {
            // The held lanes are k neighbours of one earlier row (the
            // end of a run): one group at the first of them, stored
            // before the run's group. Its entries past them lie after
            // every lane solved so far in raster order and hold clear
            // flags, or lie under the run's group, stored next.
            storeGroup(st.row[0] * rw + st.col[0], res.xi, res.eta, heldBits);
        } else {
            storeLanes(heldBits, st.row, st.col, xi, eta);
        }
        storeRunAfterHeld(res, solved, k, row, c, xi, eta);
    }
    // The run's lanes k to 7 of a batch as one group at column c of row
    // `row`, and the seed the batch leaves; xi and eta hold the batch's
    // solutions in their first eight entries.
    [[gnu::always_inline]] void storeRunAfterHeld(const InverseMapResult& res, LaneMask solved, unsigned k,
                                                  std::uint64_t row, std::uint64_t c, double* xi,
                                                  double* eta) noexcept {
        // Lanes k to 7 moved to the front (the lanes past them repeat
        // the batch: values under clear flags are never read).
        res.xi.store(xi + 8), res.eta.store(eta + 8);
        storeGroup(row * planes.row_width + c, F64x8::load(xi + k), F64x8::load(eta + k), solved.bits >> k);
        if (seeding.reuse) reuseFrom(res, solved, xi, eta);
    }
    // The stores of a batch solveHeldRun made, the same as recordRun gives
    // for the same lanes staged: the held columns are k neighbours of one
    // row before column c of row `row` in raster order.
    [[gnu::noinline]] void recordHeldColumns(const InverseMapResult& res, LaneMask solved, const HeldColumns& h,
                                             std::uint64_t row, std::uint64_t c) noexcept {
        const unsigned k = h.k;
        if (h.row == row && h.c + k == c) return recordNeighbours(res, solved, row, c - k);
        const unsigned heldBits = solved.bits & ((1u << k) - 1u);
        if (h.row < row && groupFitsBefore(k, c)) {
            storeGroup(h.row * planes.row_width + h.c, res.xi, res.eta, heldBits);
            return recordNeighbours(res, LaneMask{static_cast<std::uint8_t>(solved.bits)}, row, c - k,
                                    solved.bits & ~heldBits);
        }
        alignas(32) double xi[16], eta[16];
        res.xi.store(xi), res.eta.store(eta);
        storeGroup(h.row * planes.row_width + h.c, res.xi, res.eta, heldBits);
        storeRunAfterHeld(res, solved, k, row, c, xi, eta);
    }

    // The solve of the first `count` lanes at sample positions (x, y):
    // seeds(xi0, eta0) gives the lanes' own seeds where they are used,
    // keep(xi0, eta0, reused) sees the seeds the lanes started at (reused:
    // the reused solution in the filled lanes, to be merged with the own
    // seeds of the others); store(result, solved) records a batch with a
    // solved lane. With OneRow every lane of y holds the same value.
    template <bool OneRow = false, class BatchHook, class Seeds, class Keep, class Store>
    [[gnu::always_inline]] void solveLanes(const F64x8& x, const F64x8& y, std::uint64_t count,
                                           const NewtonBatch& rec, BatchHook& hook, Seeds seeds, Keep keep,
                                           Store store) noexcept {
        const F64x8 a = x - F64x8::splat(seeding.cx);
        const F64x8 bb = y - F64x8::splat(seeding.cy);
        const M64x8 filled = M64x8::firstLanes(static_cast<std::int64_t>(count));
        InverseMapResult res;
        if (!ownSeeds()) {
            keep(F64x8::splat(reuseXi), F64x8::splat(reuseEta), true);
            // Every filled lane starts at the reused solution: inlined here
            // or out of line (kInlineSolveOf), on the scaled node rows where
            // they are exact.
            const auto solveShared = [&]<bool Scaled>() __attribute__((always_inline)) {
                if constexpr (kInlineSolveOf<E>)
                    solveSharedSeedX8<E, Iters, OneRow, Scaled>(res, rows, a, bb, reuseXi, reuseEta,
                                                                filled.laneMask());
                else
                    invertSharedSeedX8<E, Iters, OneRow, Scaled>(res, rows, a, bb, reuseXi, reuseEta,
                                                                 filled.laneMask());
            };
            if constexpr (elem::kScaledShapesOf<E>) {
                if (scaled)
                    solveShared.template operator()<true>();
                else
                    solveShared.template operator()<false>();
            } else {
                solveShared.template operator()<false>();
            }
        } else {
            F64x8 xi0, eta0;
            seeds(xi0, eta0);
            if constexpr (E::kHullPretest == elem::HullPretest::fan) {
                if (hullSeeds != nullptr) hullGuesses(x, y, count, xi0, eta0);
            }
            if (check) {
                const M64x8 reject = filled & ~M64x8::fromLaneMask(checkSeedsX8<E>(el, a, bb, xi0, eta0));
                xi0 = select(reject, F64x8::splat(E::kCentreXi), xi0);
                eta0 = select(reject, F64x8::splat(E::kCentreEta), eta0);
                keep(xi0, eta0, false);
            }
            invertBatchX8<E, Iters>(res, rows, a, bb, xi0, eta0, filled.laneMask());
        }
        const LaneMask solved{static_cast<std::uint8_t>(res.conv & ((1u << count) - 1u))};
        hook(rec, static_cast<const InverseMapResult&>(res), solved);
        if (solved.any()) {
            anySolved = true;
            store(static_cast<const InverseMapResult&>(res), solved);
        }
    }

    // The hull guesses of the first count lanes at (x, y) (the natural
    // centre where no triangle holds a lane), the seeds past them as they
    // are: the guesses the pre-test gives each lane wherever it is tested,
    // as every lane's arithmetic is its own. Out of line: at most one batch
    // an element takes it where seeds are reused.
    [[gnu::noinline]] void hullGuesses(const F64x8& x, const F64x8& y, std::uint64_t count, F64x8& xi0,
                                       F64x8& eta0) const noexcept {
        const M64x8 filled = M64x8::firstLanes(static_cast<std::int64_t>(count));
        F64x8 gxi = F64x8::splat(E::kCentreXi), geta = F64x8::splat(E::kCentreEta);
        (void)hullSeeds->pretestHullTriangles(x, y, filled.laneMask(), gxi, geta);
        xi0 = select(filled, gxi, xi0), eta0 = select(filled, geta, eta0);
    }

    // The stores of one solved batch of count lanes at (row[l], col[l]), and
    // the seed it leaves for reuse.
    void record(const InverseMapResult& res, LaneMask solved, std::uint64_t count, const std::uint64_t* row,
                const std::uint64_t* col) noexcept {
        record(res, solved, row, col, count == 8 && row[7] == row[0] && col[7] == col[0] + 7);
    }
    // The same, told whether the lanes are eight neighbours of one row
    // (then only row[0] and col[0] are read).
    [[gnu::always_inline]] void record(const InverseMapResult& res, LaneMask solved, const std::uint64_t* row,
                                       const std::uint64_t* col, bool neighbours) noexcept {
        alignas(32) double xi[8], eta[8];
        res.xi.store(xi), res.eta.store(eta);
        if (neighbours)
            storeGroup(row[0] * planes.row_width + col[0], res.xi, res.eta, solved.bits);
        else
            storeLanes(solved.bits, row, col, xi, eta);
        if (seeding.reuse) reuseFrom(res, solved, xi, eta);
    }

    // Eight neighbours of one row from entry idx of the planes: whole-group
    // stores, lane l's flag bit l of bits. The values under clear flags are
    // never read.
    [[gnu::always_inline]] void storeGroup(std::uint64_t idx, const F64x8& xi, const F64x8& eta,
                                           unsigned bits) noexcept {
        xi.store(planes.solve_xi + idx);
        eta.store(planes.solve_eta + idx);
        const std::uint64_t flags = spreadBits(bits);
        std::memcpy(planes.solve_flag + idx, &flags, 8);
    }
    // The lanes l set in bits one by one, at (row[l], col[l]).
    [[gnu::always_inline]] void storeLanes(unsigned bits, const std::uint64_t* row, const std::uint64_t* col,
                                           const double* xi, const double* eta) noexcept {
        const std::uint64_t rw = planes.row_width;
        // The planes once: the flag stores below could otherwise alias them.
        std::uint8_t* const flag = planes.solve_flag;
        double* const pxi = planes.solve_xi;
        double* const peta = planes.solve_eta;
        for (; bits != 0; bits &= bits - 1u) {
            const int l = __builtin_ctz(bits);
            const std::uint64_t idx = row[l] * rw + col[l];
            flag[idx] = 1;
            pxi[idx] = xi[l];
            peta[idx] = eta[l];
        }
    }

    // The seed a solved batch leaves for reuse: the first solved lane with
    // the least squared residual (a solved lane's residuals are finite or
    // infinite, never NaN); xi and eta hold the batch's solutions.
    [[gnu::always_inline]] void reuseFrom(const InverseMapResult& res, LaneMask solved, const double* xi,
                                          const double* eta) noexcept {
        const F64x8 sq =
            select(solved, res.resid_x * res.resid_x + res.resid_y * res.resid_y, F64x8::splat(INFINITY));
        // The least in every lane at once (no NaN: any order of the folds
        // gives the same value).
        const LaneMask least = cmpEq(sq, laneMinSplat(sq)) & solved;
        const int best = __builtin_ctz(least.bits);
        reuseXi = xi[best];
        reuseEta = eta[best];
        hasReuse = true;
    }

    // Byte k of the result is bit k of m.
    static std::uint64_t spreadBits(unsigned m) noexcept {
#if defined(__BMI2__)
        return _pdep_u64(m, 0x0101010101010101ull);
#else
        std::uint64_t r = 0;
        for (unsigned k = 0; k < 8; ++k) r |= static_cast<std::uint64_t>((m >> k) & 1u) << (8 * k);
        return r;
#endif
    }
};

}  // namespace newton_detail

// Passes 1 and 2: walks the box in raster order (rows, then groups of eight
// columns), drops the sub-pixels outside the hull polygon, packs the
// remaining candidates into batches of eight and solves each batch as soon
// as it is full (the last one may be partial: its lanes past the count are
// zeroed, left out of the solve and never recorded). A candidate's seed is its
// linear guess from the hull (corner-triangle seeding) or the natural
// centre; once reuse replaces the seeds of every later batch, no guesses are
// formed. A fan's guesses are formed by the solver for the batches that start
// at them, from the lanes' positions: its collect pass takes only the inside
// flags, so that every row may go through its limits and their run.
// hook(batch, result, solved) sees every batch (with Record false only its
// count: see BatchSolver::solve); with Count false the pre-test
// counts are not formed. At regular sample positions with a hull,
// each row visits only the groups that meet the boxes of the hull triangles
// its height crosses: the groups it leaves out have no lane in any of them.
// True when a batch had a solved lane (false: nothing was recorded).
template <class E, bool Count, bool Record, class Samples, class BatchHook>
inline bool collectAndSolve(const NewtonElement& el, const NewtonBox& box, const Samples& samples,
                            const NewtonSeeding& seeding, const NewtonPlanes& planes, NewtonPretestCounts& counts,
                            BatchHook& hook) noexcept {
    const bool hull = el.hull_x != nullptr;
    HullPretestX8<E> pretest;
    if (hull) pretest.init(el.hull_x, el.hull_y);
    const F64x8 centreXi = F64x8::splat(E::kCentreXi), centreEta = F64x8::splat(E::kCentreEta);
    // The evaluation counts only for hooks that read counts or results.
    newton_detail::BatchSolver<E, Count || Record> solver{el, seeding, planes, seeding.corner_triangle && hull};
    solver.boxEnd = box.col1;
    if constexpr (elem::kScaledShapesOf<E> && Samples::kRegular) {
        // Regular sample positions change monotonically along a row and a
        // column: those at the box's corners bound every lane's. An image
        // centre of at least 0.5 and samples within 2^299 of the origin keep
        // every ray offset zero or within [2^-55, 2^300].
        const auto within = [](double v) { return std::fabs(v) <= 0x1p299; };
        const auto centre = [](double c) { return c >= 0.5 && c <= 0x1p299; };
        solver.scaled = solver.rows.scaled.exact && centre(seeding.cx) && centre(seeding.cy) &&
                        within(samples.colX(box.col0)) && within(samples.colX(box.col1 - 1)) &&
                        within(samples.rowY(box.row0)) && within(samples.rowY(box.row1 - 1));
    }
    // A fan's guesses are formed by the solver, for the batches that take
    // them: the collect pass needs only the inside flags, in every row.
    constexpr bool kFanSeeds = HullPretestX8<E>::kFan;
    if constexpr (kFanSeeds) {
        if (solver.check) solver.hullSeeds = &pretest;
    }
    // Whether the collect pass forms the hull guesses.
    const bool guesses = !kFanSeeds && seeding.corner_triangle;
    NewtonBatch& batch = planes.batches[0];

    newton_detail::CandidateStage stage;
    // Row runs (a corner pair's, and a fan's from its limits) hold a run's
    // last columns that fill no batch as columns (HeldColumns), not in the
    // stage, while the stage is empty: the next run's first batch forms
    // their positions again. A row's lane tests and the walk's last batch
    // take them into the stage first (flushHeld), as appendColumns would
    // have staged them; no batch is solved in between, so their seeds are
    // what they would have been (a fan's hull guesses, formed by the solver
    // from the batch's positions, are the same too).
    constexpr bool kHold = Samples::kRegular && !Record;
    newton_detail::HeldColumns held;
    const auto flushHeld = [&]() __attribute__((always_inline)) {
        if constexpr (kHold) {
            if (held.k == 0) return;
            if (solver.ownSeeds())
                stage.appendColumns<true>(held.row, held.c, held.k, samples.groupX(held.c), held.y, E::kCentreXi,
                                          E::kCentreEta);
            else
                stage.appendColumns<false>(held.row, held.c, held.k, samples.groupX(held.c), held.y, 0.0, 0.0);
            held.k = 0;
        }
    };
    // One group's candidates into the stage, and the batch solved once full.
    const auto collect = [&](std::uint64_t row, std::uint64_t c, LaneMask cand, const F64x8& sx, const F64x8& sy,
                             const F64x8& gxi, const F64x8& geta, bool own) {
        if (own)
            stage.append<true>(cand, row, c, sx, sy, gxi, geta);
        else
            stage.append<false>(cand, row, c, sx, sy, gxi, geta);
        if (stage.n >= 8) {
            solver.template solve<Record>(stage, batch, hook);
        }
    };
    if constexpr (Samples::kRegular) {
        // Columns [c0, c1) of one row, every one a candidate, into the stage
        // eight at a time (seeds: the natural centre, or left for reuse).
        // Inlined: called for most rows, a call costs more than its body.
        const auto collectRun = [&](std::uint64_t row, double y, std::uint64_t c0,
                                    std::uint64_t c1) __attribute__((always_inline)) {
            if constexpr (!Record) {
                // Each full batch built in registers: the one of the lanes
                // the stage holds and the run's first columns (only the run's
                // first batch can take lanes from the stage: a solved batch
                // leaves it empty), then the run's whole batches of its own
                // columns in one call; only the run's last columns that fill
                // no batch are staged (or held: kHold).
                std::uint64_t c = c0;
                if constexpr (kHold) {
                    // Held columns and the run's first ones as one batch,
                    // or, where the run is too short for that, all of them
                    // into the stage.
                    if (const unsigned k = held.k; k != 0) {
                        if (c1 - c >= 8u - k) {
                            solver.solveHeldRun(held, batch, hook, row, c, samples, y);
                            c += 8u - k;
                            held.k = 0;
                        } else {
                            flushHeld();
                        }
                    }
                }
                if (const unsigned k = stage.n; k != 0 && c1 - c >= 8u - k) {
                    solver.solveRun(stage, batch, hook, row, c, samples.groupXFrom(c, k), y);
                    c += 8u - k;
                }
                if (stage.n == 0 && c1 - c >= 8u) {
                    const std::uint64_t m = (c1 - c) / 8u;
                    solver.solveRowRun(batch, hook, row, c, m, samples, y);
                    c += 8u * m;
                }
                if (c < c1) {
                    const auto k = static_cast<unsigned>(c1 - c);
                    if constexpr (kHold) {
                        if (stage.n == 0) {
                            held = newton_detail::HeldColumns{row, c, y, k};
                            return;
                        }
                    }
                    if (solver.ownSeeds())
                        stage.appendColumns<true>(row, c, k, samples.groupX(c), y, E::kCentreXi, E::kCentreEta);
                    else
                        stage.appendColumns<false>(row, c, k, samples.groupX(c), y, 0.0, 0.0);
                }
                return;
            }
            for (std::uint64_t c = c0; c < c1; c += 8) {
                const unsigned k = c1 - c < 8 ? static_cast<unsigned>(c1 - c) : 8u;
                if (solver.ownSeeds())
                    stage.appendColumns<true>(row, c, k, samples.groupX(c), y, E::kCentreXi, E::kCentreEta);
                else
                    stage.appendColumns<false>(row, c, k, samples.groupX(c), y, 0.0, 0.0);
                if (stage.n >= 8) {
                    solver.template solve<Record>(stage, batch, hook);
                }
            }
        };
        if (hull) {
            // Every live lane of the box goes through the pre-test, in or
            // out of the visited groups.
            if constexpr (Count) counts.tested += (box.row1 - box.row0) * (box.col1 - box.col0);
            const std::uint64_t last = box.col1 - 1;
            // Row runs only for the two corner triangles: a fan's many
            // triangles per row cost more as runs than as lane tests.
            const bool runs = !HullPretestX8<E>::kFan && pretest.rowRunsExact();
            // What every row's runs read of the samples and the box, once.
            // A fan's row limits, four rows at a time (none yet).
            typename HullPretestX8<E>::RowBlock block;
            const auto frame = [&] {
                if constexpr (HullPretestX8<E>::kFan)
                    return typename HullPretestX8<E>::RowFrame{};
                else
                    return pretest.rowFrame(samples, box.col0, box.col1);
            }();
            for (std::uint64_t row = box.row0; row < box.row1; ++row) {
                const double y = samples.rowY(row);
                if (runs && !(seeding.corner_triangle && solver.ownSeeds())) {
                    // No guesses wanted: the inside flags of the row as runs
                    // of columns.
                    ColRun r[HullPretestX8<E>::kTriangles];
                    const int m = pretest.rowRuns(samples, y, frame, r);
                    for (int k = 0; k < m; ++k) {
                        if constexpr (Count) counts.passed += r[k].c1 - r[k].c0;
                        collectRun(row, y, r[k].c0, r[k].c1);
                    }
                    continue;
                }
                // Lane tests after row runs (none so far: a walk's rows
                // leave the runs only before its first solved batch). A
                // fan's rows try the run of their limits first: their held
                // columns go into the stage just before the lane tests.
                if constexpr (!HullPretestX8<E>::kFan) flushHeld();
                if (!pretest.rowMeets(y)) continue;
                // A fan's groups that lie inside all its outer edges need no
                // lane tests (a fan's collect pass wants only the flags: its
                // guesses are formed where a batch takes them; empty: none),
                // nor the lanes of other groups inside them or beyond the
                // columns that can be flagged (limits: known).
                double in0 = INFINITY, in1 = -INFINITY, out0 = -INFINITY, out1 = INFINITY;
                bool limits = false;
                if constexpr (HullPretestX8<E>::kFan) {
                    // The limits of four rows at a time.
                    if (row >= block.end) pretest.rowBlock(samples, row, box.col0, box.col1, block);
                    const auto k = static_cast<unsigned>(row - block.first);
                    limits = ((block.known >> k) & 1u) != 0;
                    if (limits) in0 = block.x0[k], in1 = block.x1[k], out0 = block.o0[k], out1 = block.o1[k];
                    // Most rows: the flags of every column from the limits,
                    // as one run.
                    if constexpr (!Record) {
                        std::uint64_t r0, r1;
                        bool run = false;
                        if (((block.decided >> k) & 1u) != 0) {
                            run = ((block.run >> k) & 1u) != 0;
                            r0 = static_cast<std::uint64_t>(block.r0[k]);
                            r1 = static_cast<std::uint64_t>(block.r1[k]);
                        } else if (limits) {
                            run = HullPretestX8<E>::rowLimitRun(samples, in0, in1, out0, out1, box.col0, box.col1, r0,
                                                                r1);
                        }
                        if (run) {
                            if constexpr (Count) counts.passed += r1 - r0;
                            collectRun(row, y, r0, r1);
                            continue;
                        }
                    }
                    if (!limits || in1 < in0) in0 = INFINITY, in1 = -INFINITY;
                }
                // The columns the lane tests visit. Formed after the limits'
                // run: the columns of a run are flagged, so a row without
                // bounds has no run, and a row the run decides needs none.
                double x0, x1;
                if (!pretest.rowBounds(y, x0, x1)) continue;
                if constexpr (HullPretestX8<E>::kFan) flushHeld();
                const F64x8 sy = F64x8::splat(y);
                for (std::uint64_t c = box.col0; c < box.col1; c += 8) {
                    const double gx1 = samples.colX(c + 7 < last ? c + 7 : last);
                    if (gx1 < x0) continue;
                    const double gx0 = samples.colX(c);
                    if (gx0 > x1) break;
                    const LaneMask live = newton_detail::liveLanes(c, box.col1);
                    const newton_detail::CullBox group{gx0, gx1, y, y};
                    const F64x8 sx = samples.groupX(c);
                    const bool own = solver.ownSeeds();
                    F64x8 gxi = centreXi, geta = centreEta;
                    LaneMask cand;
                    if (own && guesses)
                        cand = pretest.pretestHullTriangles(sx, sy, live, group, gxi, geta) & live;
                    else if (in0 <= gx0 && gx1 <= in1)
                        cand = live;
                    else if constexpr (HullPretestX8<E>::kFan)
                        cand = limits ? pretest.insideHullTrianglesWithin(sx, sy, live, group, in0, in1, out0, out1)
                                      : pretest.insideHullTriangles(sx, sy, live, group) & live;
                    else
                        cand = pretest.insideHullTriangles(sx, sy, live, group) & live;
                    if constexpr (Count) counts.passed += static_cast<std::uint64_t>(cand.count());
                    if (cand.any()) collect(row, c, cand, sx, sy, gxi, geta, own);
                }
            }
        } else {
            for (std::uint64_t row = box.row0; row < box.row1; ++row) collectRun(row, samples.rowY(row), box.col0, box.col1);
        }
    } else {
        const std::uint64_t rw = planes.row_width;
        for (std::uint64_t row = box.row0; row < box.row1; ++row) {
            for (std::uint64_t c = box.col0; c < box.col1; c += 8) {
                const std::uint64_t idx = row * rw + c;
                const LaneMask live = newton_detail::liveLanes(c, box.col1);
                const F64x8 sx = F64x8::load(samples.x + idx), sy = F64x8::load(samples.y + idx);
                const bool own = solver.ownSeeds();
                F64x8 gxi = centreXi, geta = centreEta;
                LaneMask cand = live;
                if (hull) {
                    if (own && guesses)
                        cand = pretest.pretestHullTriangles(sx, sy, live, gxi, geta) & live;
                    else
                        cand = pretest.insideHullTriangles(sx, sy, live) & live;
                    if constexpr (Count) {
                        counts.tested += static_cast<std::uint64_t>(live.count());
                        counts.passed += static_cast<std::uint64_t>(cand.count());
                    }
                }
                if (cand.any()) collect(row, c, cand, sx, sy, gxi, geta, own);
            }
        }
    }
    // The last, partial batch: its lanes past the count are zeroed.
    flushHeld();
    if (stage.n != 0) {
        stage.zeroTail();
        solver.template solve<Record>(stage, batch, hook);
    }
    return solver.anySolved;
}

namespace newton_detail {
// The low or the high four lanes of an eight-lane value: the half of a sweep
// group that is worked on its own.
template <bool Hi, class V>
[[gnu::always_inline]] inline auto& halfOf(V& v) noexcept {
    if constexpr (Hi)
        return v.hi;
    else
        return v.lo;
}
}  // namespace newton_detail

// A nodal field the sweep interpolates as it forms each group's weights,
// given by its node values v (each in every lane): its groups' weights are
// then ShapeFieldWeights, whose field is sum N_k v_k from 0 in node order
// with every product and sum rounded on its own (interpField's sum). Formed
// while each node's shape value is at hand, beside the depth sum, it needs
// the values neither held nor read back. NoSweepField: no field.
struct NoSweepField {
    static constexpr bool kFormed = false;
};
template <int N>
struct SweepField {
    static constexpr bool kFormed = true;
    V4d v[N];
};

// Pass 3: for each group of eight consecutive columns of the box with a
// recorded solution, fn(row, c, live, inv_depth, w) receives the lanes with a
// solution (live), the reciprocal depth 1 / z, z = sum N_i Z_i in node order,
// and the group's weights w: the node-major shape values at the solutions
// (w.n) and the solutions themselves (w.xi, w.eta). Lanes without a solution
// carry (0, 0) and must be ignored. The weights are the group's own, gone
// once fn returns: what fn inlines and never reads of them is never stored.
// The lanes of a row's last group past col1 are never live: where the
// planes' rows are no multiple of eight long (three sub-pixels a pixel),
// that group's last flags are the next row's first ones, which the element
// may have set. fn is called through a copy made once per element: state it
// changes must be held by reference. With a field (SweepField) the weights
// also carry its interpolation (ShapeFieldWeights).
template <class E, class GroupFn, class Field = NoSweepField>
inline void sweepSolvedSamples(const NewtonElement& el, const NewtonBox& box, const NewtonPlanes& planes,
                               GroupFn&& fn, const Field& field = {}) noexcept {
    constexpr int n = E::kNodes;
    using Weights = std::conditional_t<Field::kFormed, ShapeFieldWeights<n>, ShapeWeights<n>>;
    F64x8 z[n];
#pragma GCC unroll 16
    for (int i = 0; i < n; ++i) z[i] = F64x8::splat(el.Z[i]);
    const F64x8 zero = F64x8::splat(0.0), one = F64x8::splat(1.0);
    // The depth sum_i N_i Z_i in node order from its terms (term(i) = N_i Z_i),
    // on a group's eight lanes or on one half's four.
    const auto depthOf = [](auto term) __attribute__((always_inline)) {
        auto depth = term(0);
#pragma GCC unroll 16
        for (int i = 1; i < n; ++i) depth = depth + term(i);
        return depth;
    };
    // A half without a solved lane holds lanes at (0, 0) alone: their shape
    // values and reciprocal depth, formed once per element by the same
    // operations as a group's (so with the same bits), stand for that half.
    V4d atCentre[n];
    E::shapeNodes(elem::constant<V4d>(0.0), elem::constant<V4d>(0.0),
                  [&](auto node, V4d v) __attribute__((always_inline)) { atCentre[decltype(node)::value] = v; });
    const V4d centreInv = one.lo / depthOf([&](int i) __attribute__((always_inline)) { return atCentre[i] * z[i].lo; });
    // The field's node values as the sweep's own copy (the groups' stores
    // cannot alias it), and its value at (0, 0) for a half without a solved
    // lane (never stored: such a half has no live lane).
    const Field nodes = field;
    V4d centreField = elem::constant<V4d>(0.0);
    if constexpr (Field::kFormed) {
#pragma GCC unroll 16
        for (int i = 0; i < n; ++i) centreField = centreField + atCentre[i] * nodes.v[i];
    }
    // Copies the caller's stores cannot alias: the box and the planes.
    const std::uint64_t rw = planes.row_width, row0 = box.row0, row1 = box.row1, col0 = box.col0,
                        col1 = box.col1;
    const std::uint8_t* const solve_flag = planes.solve_flag;
    const double* const solve_xi = planes.solve_xi;
    const double* const solve_eta = planes.solve_eta;
    // The group function's own copy: what it holds by value stays unaliased.
    auto groupFn = fn;
    // Bit 0 of each of the eight flag bytes, which a group's flags are
    // read through.
    constexpr std::uint64_t kFlagBits = 0x0101010101010101ull;
    // A row's last group, and the flag bytes of it that lie in the box (its
    // first col1 - last ones): its other flags are read as clear. Those
    // others are clear in the planes (cleared with the box, never set)
    // unless they are the next row's first columns inside the box, which
    // only happens where a row's groups span more than a row of the planes:
    // only such a box reads its last group through the box's bytes alone
    // (from column `masked` on), every other group through all eight.
    const std::uint64_t last = col0 + ((col1 - col0 - 1) & ~std::uint64_t{7});
    const std::uint64_t tailFlags = col1 - last >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (col1 - last))) - 1;
    const std::uint64_t tailBits = kFlagBits & tailFlags;
    const std::uint64_t masked = last + 8 - col0 > rw ? last : col1;
    for (std::uint64_t row = row0; row < row1; ++row) {
        std::uint64_t flagBits = kFlagBits, end = masked;
        for (std::uint64_t c = col0;; c += 8) {
            if (c >= end) {
                if (c >= col1) break;
                flagBits = tailBits, end = col1;
            }
            const std::uint64_t idx = row * rw + c;
            std::uint64_t flags8;
            std::memcpy(&flags8, solve_flag + idx, 8);
            // The flag bits gathered into one byte (the product places byte
            // k's bit at bit 56 + k, no carries).
            const unsigned bits = static_cast<unsigned>(((flags8 & flagBits) * 0x0102040810204080ull) >> 56);
            const LaneMask live = LaneMask{static_cast<std::uint8_t>(bits)};
            if (!live.any()) continue;
            Weights w;
            w.xi = select(live, F64x8::load(solve_xi + idx), zero);
            w.eta = select(live, F64x8::load(solve_eta + idx), zero);
            F64x8 inv;
            // With a field, each half on its own: a half with a solved lane
            // takes each node's shape value into the depth and field sums as
            // it is formed (the depth as depthOf adds it, the field as
            // interpField does); a half without one holds lanes at (0, 0)
            // alone, for which the values at the centre stand.
            const auto half = [&](auto hiHalf) __attribute__((always_inline)) {
                constexpr bool hi = decltype(hiHalf)::value;
                const auto part = [](auto& v) -> auto& { return newton_detail::halfOf<hi>(v); };
                if ((hi ? bits >> 4 : bits & 15u) == 0) {
#pragma GCC unroll 16
                    for (int i = 0; i < n; ++i) part(w.n[i]) = atCentre[i];
                    part(inv) = centreInv;
                    if constexpr (Field::kFormed) part(w.field) = centreField;
                    return;
                }
                V4d depth = elem::constant<V4d>(0.0), sum = depth;
                E::shapeNodes(part(w.xi), part(w.eta), [&](auto node, V4d v) __attribute__((always_inline)) {
                    constexpr int i = decltype(node)::value;
                    part(w.n[i]) = v;
                    const V4d t = v * part(z[i]);
                    if constexpr (i == 0)
                        depth = t;
                    else
                        depth = depth + t;
                    if constexpr (Field::kFormed) sum = sum + v * nodes.v[i];
                });
                part(inv) = part(one) / depth;
                if constexpr (Field::kFormed) part(w.field) = sum;
            };
            if constexpr (Field::kFormed) {
                half(std::false_type{});
                half(std::true_type{});
            } else if ((bits & 15u) != 0 && (bits >> 4) != 0) {
                // Without a field the values are formed first and the depth
                // summed after, as the registers allow for every element.
                newton_detail::shapeValuesInline<E>(w.xi, w.eta, w.n);
                inv = one / depthOf([&](int i) __attribute__((always_inline)) { return w.n[i] * z[i]; });
            } else {
                // One half holds every solved lane: only it is worked out.
                const auto halves = [&](auto solvedHalf) __attribute__((always_inline)) {
                    constexpr bool hi = decltype(solvedHalf)::value;
                    const auto part = [](auto& v) -> auto& { return newton_detail::halfOf<hi>(v); };
                    const auto other = [](auto& v) -> auto& { return newton_detail::halfOf<!hi>(v); };
                    E::shapeNodes(part(w.xi), part(w.eta), [&](auto node, V4d v) __attribute__((always_inline)) {
                        part(w.n[decltype(node)::value]) = v;
                    });
                    part(inv) = part(one) / depthOf([&](int i) __attribute__((always_inline)) {
                                    return part(w.n[i]) * part(z[i]);
                                });
#pragma GCC unroll 16
                    for (int i = 0; i < n; ++i) other(w.n[i]) = atCentre[i];
                    other(inv) = centreInv;
                };
                if ((bits & 15u) != 0)
                    halves(std::false_type{});
                else
                    halves(std::true_type{});
            }
            groupFn(row, c, live, inv, static_cast<const Weights&>(w));
        }
    }
}

// The three passes on one element. hooks.pretest(counts) receives the
// pre-test counts of the element (left at zero for hooks whose `counts` is
// false), hooks.batch(batch, result, solved) every solved batch (only its
// count where hooks declare batch_record false); group(row, c, live,
// inv_depth, w) every sweep group with a solution and its weights (see
// sweepSolvedSamples, and its field). solve_flag is cleared over the box first; nothing
// else carries from one element to the next.
template <class E, class Hooks, class GroupFn, class Samples = NewtonSamples, class Field = NoSweepField>
inline void runNewtonPasses(const NewtonElement& el, const NewtonBox& box, const Samples& samples,
                            const NewtonSeeding& seeding, const NewtonPlanes& planes, Hooks& hooks,
                            GroupFn&& group, const Field& field = {}) noexcept {
    if (box.row1 <= box.row0 || box.col1 <= box.col0) return;
    // Cleared over the groups of the sweep, whole groups of eight flags:
    // the few flags past col1 that this also clears are not swept for this
    // element (nor set: the next row's first flags, where a row ends within
    // the last group, are cleared before any is set), and the plane's
    // padding keeps the last group inside it.
    // A row's groups (8 to 64 flags for most elements) as two stores that
    // may overlap, of the widest size that fits, the width chosen once per
    // element; longer rows 32 flags at a time, the last store overlapping.
    const std::uint64_t len = (box.col1 - box.col0 + 7) & ~std::uint64_t{7};
    const auto clearRows = [&](auto width) __attribute__((always_inline)) {
        constexpr std::size_t w = decltype(width)::value;
        static constexpr std::uint8_t zeros[w] = {};
        std::uint8_t* f = planes.solve_flag + box.row0 * planes.row_width + box.col0;
        for (std::uint64_t row = box.row0; row < box.row1; ++row, f += planes.row_width) {
            if constexpr (w == 32) {
                for (std::uint64_t c = 32; c < len; c += 32) std::memcpy(f + c - 32, zeros, w);
            } else {
                std::memcpy(f, zeros, w);
            }
            std::memcpy(f + len - w, zeros, w);
        }
    };
    if (len <= 16)
        clearRows(std::integral_constant<std::size_t, 8>{});
    else if (len <= 32)
        clearRows(std::integral_constant<std::size_t, 16>{});
    else
        clearRows(std::integral_constant<std::size_t, 32>{});
    NewtonPretestCounts counts;
    constexpr bool kCount = [] {
        if constexpr (requires { Hooks::counts; })
            return bool(Hooks::counts);
        else
            return true;
    }();
    // Hooks that read no more of a batch record than its count say so
    // (batch_record false): the lanes are then solved where they are staged.
    constexpr bool kRecord = [] {
        if constexpr (requires { Hooks::batch_record; })
            return bool(Hooks::batch_record);
        else
            return true;
    }();
    auto batchHook = [&](const NewtonBatch& b, const InverseMapResult& r, LaneMask solved) {
        hooks.batch(b, r, solved);
    };
    const bool any = collectAndSolve<E, kCount, kRecord>(el, box, samples, seeding, planes, counts, batchHook);
    hooks.pretest(counts);
    if (any) sweepSolvedSamples<E>(el, box, planes, group, field);
}

}  // namespace kavri
