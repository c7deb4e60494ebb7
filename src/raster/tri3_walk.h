// The two walks of three-node triangles. Tri3Walk reads the job's sample
// grid and tests screen-space barycentric weights; Tri3OptWalk tests exact
// fixed-point edge functions at the regular sub-pixel centres (or, where the
// fixed-point set-up refuses, barycentric plane equations stepped along each
// row) and never reads the grid.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "camera/sample_grid.h"
#include "core/batch.h"
#include "core/numconv.h"
#include "core/numconv_lanes.h"
#include "element/tri3_fixed.h"
#include "raster/lane_weights.h"
#include "raster/raster_body.h"

namespace kavri {

namespace tri3 {

inline constexpr double kInsideEpsilon = 1e-9;

// Boxes of at most this many sub-pixel columns keep their column terms on
// the stack, and test every lane where their rows cannot be bounded; wider
// ones take the span walk there.
inline constexpr std::uint64_t kSpanWalkMinColumns = 16;

// Boxes of at most this many columns are walked two rows at a time by a
// shading that stores row pairs: a pair's passing lanes fit one 64-bit mask
// (32 bits a row, a group of four starting at the box's last column
// reaching three past it).
inline constexpr std::uint64_t kPairedRowsMaxColumns = 29;

// The row-pair walk needs scratch rows of at least this many columns: a
// group's upper-row lanes past its row's end are the next row's first
// columns, which its own lower-row lanes (stored first) reach only in rows
// of three columns or fewer, where the upper row's store would put back
// the depths they replaced (spansFromDepth reads the depths).
inline constexpr std::uint64_t kPairedRowsMinRowWidth = 4;

// Whether the job's scratch rows are wide enough for the row-pair walk
// (kPairedRowsMinRowWidth); the jobs of narrower rows take the one-row walks.
inline bool pairedRowsFit(const RasterScratch& s) noexcept { return s.row_width >= kPairedRowsMinRowWidth; }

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

// The frame sub-pixel of lane 0 of the group at local (row, c).
template <class E>
[[gnu::always_inline]] inline BatchPos groupPos(const E& e, std::uint64_t row, std::uint64_t c) noexcept {
    return {e.gx + std::int64_t(c - e.col0), std::int64_t(e.j.n) * e.j.job.sample_px[1] + std::int64_t(row)};
}

// A group without a lane inside the triangle: only the statistics see it.
template <class E>
[[gnu::always_inline]] inline void skipGroup(E& e, std::uint64_t row, std::uint64_t c, LaneMask live,
                                             const Tri3Weights& w) noexcept {
    e.j.stats.tri3Batch(groupPos(e, row, c), live, LaneMask{0}, w, F64x8::splat(0.0));
}

// The shared tail of a triangle group once its candidates (the live lanes
// inside), weights and reciprocal depth W are known: the statistics of the
// group, the depth test and spans, the shading. The passing lanes stay a
// vector mask from the depth test to the stores of a shading that takes one.
// The row's covered span is widened in cover (the caller walks the row's
// groups left to right and merges it into the row once).
template <class Shade, class E>
[[gnu::always_inline]] inline void finishGroup(E& e, Shade& shade, std::uint64_t row, std::uint64_t c, LaneMask live,
                                               M64x8 cand, Tri3Weights& w, F64x8 W, RowCover& cover) noexcept {
    auto& j = e.j;
    const BatchPos pos = groupPos(e, row, c);
    j.stats.tri3Batch(pos, live, cand.laneMask(), w, W);
    const M64x8 pass = depthPassLanes(j, row, c, cand, W);
    if (!pass.any()) return;
    const LaneMask bits = pass.laneMask();
    cover.add(c, bits);
    w.W = W;
    w.inv_W = F64x8::splat(1.0) / W;
    j.stats.shadedLanes(w, bits, pos);
    using Buf = std::remove_reference_t<decltype(j.buf)>;
    shadeGroup<typename Buf::Store>(shade, w, pass, bits, j.buf.outIndex(row, c), j.s.values, pos);
}

// The three edge functions of a general triangle: lane weight
// b_k = invD ((x - X_k) ey_k - (y - Y_k) ex_k), with edge k running from
// node k + 1 to node k + 2 (mod 3): (X_k, Y_k) is node k + 1, ey_k and ex_k
// the edge's y and x differences. Edge k in lane k of each vector (lane 3
// unused: no walk reads it), so that a set-up takes all three edges at once.
struct EdgeFns {
    V4d X, Y, ey, ex;
    double invD;

    // The edges of the triangle whose node x and y rows start at x and y,
    // each lane the scalar difference of its edge. Reads a fourth value
    // after each row's three (the element's next row, unused).
    static EdgeFns ofRows(const double* x, const double* y, double inv_d) noexcept {
        const V4d xv = *reinterpret_cast<const V4dU*>(x), yv = *reinterpret_cast<const V4dU*>(y);
        const V4d xn = __builtin_shufflevector(xv, xv, 1, 2, 0, 3), yn = __builtin_shufflevector(yv, yv, 1, 2, 0, 3);
        return {xn, yn, __builtin_shufflevector(yv, yv, 2, 0, 1, 3) - yn, __builtin_shufflevector(xv, xv, 2, 0, 1, 3) - xn,
                inv_d};
    }
};

// Edge k's values as the column and row terms read them, of EdgeFns or of
// an element's lane of EightSetups (SetupLane).
inline double edgeX(const EdgeFns& f, int k) noexcept { return f.X[k]; }
inline double edgeY(const EdgeFns& f, int k) noexcept { return f.Y[k]; }
inline double edgeEy(const EdgeFns& f, int k) noexcept { return f.ey[k]; }
inline double edgeEx(const EdgeFns& f, int k) noexcept { return f.ex[k]; }

// The weights of eight lanes at x positions sx, given the row terms
// C_k = (y - Y_k) ex_k of their y positions.
[[gnu::always_inline]] inline void edgeWeights(const EdgeFns& f, F64x8 sx, const F64x8 (&C)[3],
                                               F64x8 (&b)[3]) noexcept {
    const F64x8 invD = F64x8::splat(f.invD);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) b[k] = invD * ((sx - F64x8::splat(f.X[k])) * F64x8::splat(f.ey[k]) - C[k]);
}

// Lane positions read from the job's sample grid.
struct GridPositions {
    const double* x;
    const double* y;
    std::uint64_t row_width;
    F64x8 sx(std::uint64_t row, std::uint64_t c) const noexcept { return F64x8::load(x + row * row_width + c); }
    F64x8 sy(std::uint64_t row, std::uint64_t c) const noexcept { return F64x8::load(y + row * row_width + c); }
};

// The upper and the lower rows of eight pairs of rows, one pair a lane.
inline constexpr F64x8 kPairUpperRows = {V4d{0, 2, 4, 6}, V4d{8, 10, 12, 14}};
inline constexpr F64x8 kPairLowerRows = {V4d{1, 3, 5, 7}, V4d{9, 11, 13, 15}};

// The reciprocal depth of a group from its screen-space weights:
// ((0 + b0 q0) + b1 q1) + b2 q2, in that order.
[[gnu::always_inline]] inline F64x8 groupW(const Tri3Weights& w) noexcept {
    return ((F64x8::splat(0.0) + w.b[0] * w.q[0]) + w.b[1] * w.q[1]) + w.b[2] * w.q[2];
}

// The group of eight lanes at local (row, c) with its inside test, given
// its edge weights b: the candidates are the live lanes whose three
// weights are all at least -kInsideEpsilon.
template <class Shade, class E>
[[gnu::always_inline]] inline void testedGroup(E& e, Shade& shade, const Tri3Weights& w, const F64x8 (&b)[3],
                                               std::uint64_t row, std::uint64_t c, RowCover& cover) noexcept {
    const LaneMask live = liveLanes(c, e.col1);
    // The group's own weights: nothing of them outlives it, so they stay
    // in registers.
    Tri3Weights g;
    g.jac_det = w.jac_det;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        g.q[k] = w.q[k];
        g.b[k] = b[k];
    }
    const F64x8 eps = F64x8::splat(-kInsideEpsilon);
    const M64x8 cand = liveLaneVector(c, e.col1) & (g.b[0] >= eps) & (g.b[1] >= eps) & (g.b[2] >= eps);
    if (!cand.any()) {
        skipGroup(e, row, c, live, g);
        return;
    }
    finishGroup(e, shade, row, c, live, cand, g, groupW(g), cover);
}

// The weights of eight lanes at positions (sx, sy): the row terms
// C_k = (sy - Y_k) ex_k lane by lane, then edgeWeights.
[[gnu::always_inline]] inline void positionWeights(const EdgeFns& f, F64x8 sx, F64x8 sy, F64x8 (&b)[3]) noexcept {
    F64x8 C[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) C[k] = (sy - F64x8::splat(f.Y[k])) * F64x8::splat(f.ex[k]);
    edgeWeights(f, sx, C, b);
}

// The group of eight lanes at local (row, c) at the positions of the job's
// sample grid, tested.
template <class Shade, class E>
[[gnu::always_inline]] inline void gridGroup(E& e, Shade& shade, const Tri3Weights& w, const EdgeFns& f,
                                             const GridPositions& pos, std::uint64_t row, std::uint64_t c,
                                             RowCover& cover) noexcept {
    F64x8 b[3];
    positionWeights(f, pos.sx(row, c), pos.sy(row, c), b);
    testedGroup(e, shade, w, b, row, c, cover);
}

// Rows [row0, row1) with every lane tested, at the positions of the job's
// sample grid.
template <class Shade, class E>
inline void testedRows(E& e, Shade& shade, const Tri3Weights& w, const EdgeFns& f, const GridPositions& pos,
                       std::uint64_t row0, std::uint64_t row1) noexcept {
    for (std::uint64_t row = row0; row < row1; ++row) {
        RowCover cover;
        for (std::uint64_t c = e.col0; c < e.col1; c += 8) gridGroup(e, shade, w, f, pos, row, c, cover);
        cover.mergeInto(e.j.s, row);
    }
}

// The column terms (x - X_k) ey_k of edge k at the regular positions of the
// eight columns from box column g (the same in every row), into three rows
// of stride doubles from terms.
template <class Edges>
[[gnu::always_inline]] inline void columnTermsAt(const Edges& f, F64x8 sx, double* terms, std::uint64_t stride,
                                                 std::uint64_t g) noexcept {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k)
        ((sx - F64x8::splat(edgeX(f, k))) * F64x8::splat(edgeEy(f, k))).store(terms + k * stride + g);
}
template <class E, class Edges>
[[gnu::always_inline]] inline void columnTermGroup(const E& e, const Edges& f, const RegularPositions& pos,
                                                   double* terms, std::uint64_t stride, std::uint64_t g) noexcept {
    columnTermsAt(f, pos.sx(0, e.col0 + g), terms, stride, g);
}

// The column terms of the box's columns, and NaN for the eight after them,
// so that a group starting at any column of the box finds its eight and a
// lane past the box's last column fails the inside test (a NaN weight
// compares false) as a dead lane would (stride is at least the box width
// plus eight).
template <class E>
inline void fillColumnTerms(const E& e, const EdgeFns& f, const RegularPositions& pos, double* terms,
                            std::uint64_t stride) noexcept {
    const std::uint64_t w = e.col1 - e.col0;
    std::uint64_t g = 0;
    for (; g + 8 <= w + 7; g += 8) columnTermGroup(e, f, pos, terms, stride, g);
    // The last columns by a group that ends at column w + 6 (it overlaps
    // the one before, with the same values).
    if (g < w + 7) columnTermGroup(e, f, pos, terms, stride, w - 1);
    const F64x8 nan = F64x8::splat(__builtin_nan(""));
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) nan.store(terms + k * stride + w);
}

// The row terms C_k = (y - Y_k) ex_k of a row at y, each in every lane.
inline void rowTerms(const EdgeFns& f, double y, F64x8 (&C)[3]) noexcept {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) C[k] = F64x8::splat((y - f.Y[k]) * f.ex[k]);
}

// The row terms C_k of eight rows at y8 (one row a lane, the arithmetic of
// rowTerms), edge k in lanes of C[k]; Edges is EdgeFns or a SetupLane.
template <class Edges>
[[gnu::always_inline]] inline void eightRowTerms(const Edges& f, F64x8 y8, F64x8 (&C)[3]) noexcept {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) C[k] = (y8 - F64x8::splat(edgeY(f, k))) * F64x8::splat(edgeEx(f, k));
}

// The edge weights b_k = invD (column term - row term) of the group whose
// column terms start at u (the three edges' rows stride doubles apart).
[[gnu::always_inline]] inline void termWeights(F64x8 invD, const double* u, std::uint64_t stride,
                                               const F64x8 (&C)[3], F64x8 (&b)[3]) noexcept {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) b[k] = invD * (F64x8::load(u + k * stride) - C[k]);
}

// Rows [row0, row1) of regular positions with every lane tested, the edge
// weights of a group invD (column term - row term) from the column terms
// (filled by the caller): the same operations as edgeWeights.
template <class Shade, class E>
inline void testedTermRows(E& e, Shade& shade, const Tri3Weights& w, const EdgeFns& f, const RegularPositions& pos,
                           const double* terms, std::uint64_t stride, std::uint64_t row0, std::uint64_t row1) noexcept {
    const F64x8 invD = F64x8::splat(f.invD);
    for (std::uint64_t row = row0; row < row1; ++row) {
        F64x8 C[3];
        rowTerms(f, pos.rowY(row), C);
        RowCover cover;
        for (std::uint64_t c = e.col0; c < e.col1; c += 8) {
            F64x8 b[3];
            termWeights(invD, terms + (c - e.col0), stride, C, b);
            testedGroup(e, shade, w, b, row, c, cover);
        }
        cover.mergeInto(e.j.s, row);
    }
}

using kavri::smallIntOf;  // core/numconv.h

// The columns of each row that can hold a candidate, found without testing
// every lane. Along a row of regular positions every operation of an edge
// weight is monotonic in the column (a rounded subtraction, product or sum
// never reverses an order), so the columns passing edge k's test form a
// prefix or a suffix of the row, or all or none of it (ey_k = 0). A row
// probes, for each edge, the two columns next to where the edge's estimated
// crossing lies, with the lanes' own arithmetic: a failing column with a
// passing neighbour fixes the edge's boundary exactly, and the candidates
// are then exactly the columns inside all three boundaries. A probe that
// does not confirm its boundary (a poor estimate) makes the row test every
// lane.
struct RowSpans {
    F64x8 A, S;           // estimated crossing column of edge k in lanes k and 4 + k: A + S y
    F64x8 PX, PY, Pey, Pex;  // edge k in lanes k and 4 + k; lanes 3 and 7 an edge every column passes
    F64x8 ends;           // col0 - 1 in the low half, col1 in the high half
    F64x8 lim_lo, lim_hi;  // col0 - 1 and col1 - 1 in every lane
    V4i upper_lanes;       // lane k (k < 3) all ones when edge k passes a prefix
    V4i lower_lanes;       // lane k (k < 3) all ones when it does not
    V4d first_cols, end_cols;  // col0 and col1 in every lane
    std::uint8_t expect = 0;      // the expected passing bits of the probes
    std::uint8_t upper = 0;       // bit k: edge k passes a prefix (bounds from above)
    std::uint8_t constant = 0;    // bit 4 + k: edge k is the same along a row

    // False for an element whose values could make a weight NaN (the
    // monotonic argument needs every weight ordered).
    bool init(const EdgeFns& f, const RegularPositions& pos, double n, std::uint64_t col0, std::uint64_t col1) noexcept {
        const double lim = 0x1p50;
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(f.X[k]) <= lim && std::fabs(f.Y[k]) <= lim)) return false;
        if (!(std::fabs(f.invD) <= 0x1p1000) || f.invD == 0.0) return false;
        const double D = 1.0 / f.invD, inf = __builtin_inf();
        double a[4] = {-inf, -inf, -inf, -inf}, sl[4] = {0, 0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const double ey = f.ey[k], ex = f.ex[k];
            PX.lo[k] = PX.hi[k] = f.X[k];
            PY.lo[k] = PY.hi[k] = f.Y[k];
            Pey.lo[k] = Pey.hi[k] = ey;
            Pex.lo[k] = Pex.hi[k] = ex;
            if (ey == 0.0) {
                constant |= std::uint8_t(16u << k);
            } else {
                // Column coordinate of a position x: x n - 0.5 - col_base.
                const double r = ex / ey;
                sl[k] = n * r;
                a[k] = n * ((f.X[k] - f.Y[k] * r) - kInsideEpsilon * D / ey) - 0.5 - pos.col_base;
                if ((ey > 0) != (f.invD > 0)) upper |= std::uint8_t(1u << k);
            }
        }
        PX.lo[3] = PX.hi[3] = PY.lo[3] = PY.hi[3] = Pey.lo[3] = Pey.hi[3] = Pex.lo[3] = Pex.hi[3] = 0.0;
        A = {V4d{a[0], a[1], a[2], a[3]}, V4d{a[0], a[1], a[2], a[3]}};
        S = {V4d{sl[0], sl[1], sl[2], sl[3]}, V4d{sl[0], sl[1], sl[2], sl[3]}};
        const double lo = double(col0) - 1.0, hi = double(col1);
        ends = {V4d{lo, lo, lo, lo}, V4d{hi, hi, hi, hi}};
        lim_lo = F64x8::splat(lo);
        lim_hi = F64x8::splat(hi - 1.0);
        const double c0 = double(col0);
        first_cols = V4d{c0, c0, c0, c0};
        end_cols = V4d{hi, hi, hi, hi};
        for (int k = 0; k < 4; ++k) {
            upper_lanes[k] = k < 3 && (upper >> k) & 1u ? -1 : 0;
            lower_lanes[k] = k < 3 && !((upper >> k) & 1u) ? -1 : 0;
        }
        // A prefix edge passes left of its boundary and fails at it; the
        // others (suffix and constant edges) fail left of it and pass at it.
        expect = std::uint8_t((upper & 7u) | ((~upper & 15u) << 4));
        return true;
    }

    // The candidate columns [lo, hi) of a row at y with row terms PC (lanes as
    // PX), or false when the probes did not fix the boundaries.
    [[gnu::always_inline]] bool row(const RegularPositions& pos, const EdgeFns& f, double y, F64x8 PC,
                                    std::uint64_t col0, std::uint64_t& lo, std::uint64_t& hi) const noexcept {
        const F64x8 cc = A + S * F64x8::splat(y);
        const F64x8 left = floor(min(max(cc, lim_lo), lim_hi));  // the column left of the boundary
        const F64x8 probe = left + F64x8{V4d{0, 0, 0, 0}, V4d{1, 1, 1, 1}};
        const F64x8 b = F64x8::splat(f.invD) * ((pos.atCols(probe) - PX) * Pey - PC);
        const unsigned pass = cmpGe(b, F64x8::splat(-kInsideEpsilon)).bits;
        // A boundary at the row's first column has no left probe to fail,
        // one past its last column none at the boundary.
        const unsigned care = ~unsigned(cmpEq(probe, ends).bits) & 0x77u;
        const unsigned miss = (pass ^ expect) & care;
        if (miss & constant) {  // an edge that fails the whole row
            lo = hi = col0;
            return true;
        }
        if (miss) return false;
        // The first candidate column is the largest boundary of the suffix
        // and constant edges (and col0), the end the smallest of the prefix
        // edges (and col1); lane 3 stands for neither.
        const V4d bound = probe.hi;
        const F64x8 both = select(M64x8{lower_lanes, upper_lanes}, F64x8{bound, bound}, F64x8{first_cols, end_cols});
        lo = std::uint64_t(smallIntOf(maxOf4(both.lo)));
        hi = std::uint64_t(smallIntOf(minOf4(both.hi)));
        return true;
    }
};

// The covered spans of rows [0, rows), columns [0, cols) of a job that ran
// the row-pair walk (pair_walked), widened by every sample whose depth lies
// above minus infinity, the clear's value: the walk leaves the spans to this
// scan instead of recording its passing lanes. A passing lane stores its W,
// ((0 + b0 q0) + b1 q1) + b2 q2, each weight of a candidate at least
// -kInsideEpsilon and each 1 / Z in [0, 1e12) or NaN (the cull keeps no
// depth at or below 1e-12), so a W that passes is never minus infinity;
// a sample that no lane passed keeps it. The other walks widen the spans
// themselves, by samples of the same set, so the spans come out as the
// union of every walk's passing lanes.
inline void spansFromDepth(RasterScratch& s, std::uint64_t rows, std::uint64_t cols) noexcept {
    if (!s.pair_walked) return;
    s.pair_walked = false;
    const F64x8 none = F64x8::splat(-__builtin_inf());
    const std::uint64_t rw = s.row_width;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const double* const d = s.depth + r * rw;
        // The job's columns of the group from column g that hold a sample.
        const auto held = [&](std::uint64_t g) {
            return unsigned((none < F64x8::load(d + g)).laneMask().bits & liveLanes(g, cols).bits);
        };
        std::uint64_t c = 0;
        unsigned bits = 0;
        for (; c < cols; c += 8)
            if ((bits = held(c)) != 0) break;
        if (bits == 0) continue;
        const std::uint64_t lo = c + std::uint64_t(__builtin_ctz(bits));
        std::uint64_t e = (cols - 1) & ~std::uint64_t(7);
        while ((bits = held(e)) == 0) e -= 8;
        const std::uint64_t hi = e + std::uint64_t(31 - __builtin_clz(bits));
        RowCover::widen(s.row_min_col, s.row_max_col, r, lo, hi);
    }
}

// Whether a shading writes its batches through a store object that lays
// them out as two rows of four lanes (RowPairStore over the buffer's Store).
template <class Shade, class Store>
concept TakesRowPairs = requires(const Shade& s, const Tri3Weights& w, M64x8 pass, const PlaneSet& v) {
    s.template batch<RowPairStore<Store>>(w, pass, std::uint64_t{}, v, BatchPos{}, RowPairStore<Store>{});
};

// Whether a shading samples the batches of a row pair after the pair's last
// group (pairBatch, endPair).
template <class Shade>
concept DefersPairs = requires { requires Shade::kDefersPairs; };

// Bounds on the candidate columns of each row, found without testing a lane. Along a row at y, edge k passes on one side of the
// column where it crosses the row, its inside margin included:
// x_k(y) = X_k + (y - Y_k) ex_k / ey_k - eps D / ey_k, as a column
// P_k + S_k (y - Y_k). The rows take the tightest lower and upper crossing
// widened by kMargin columns. Under the limits init() checks (nodes within
// 2^24 pixels, |ex / ey| <= 2^40, the margin term at most a pixel) the
// rounding of a lane's weights and of this estimate each move a boundary by
// less than 2^-20 columns, so the bounds hold every candidate; each lane
// still takes its own test.
struct RowBounds {
    static constexpr double kMargin = 1.0 / 16;
    double PL[3], SL[3], YL[3];  // lower bounds (-inf, 0, 0 where an edge gives none)
    double PU[3], SU[3], YU[3];  // upper bounds (+inf, 0, 0 where none)
    double lo_min = 0, lo_max = 0, hi_min = 0, hi_max = 0;

    // False for an element outside those limits (or with a NaN value).
    bool init(const EdgeFns& f, const RegularPositions& pos, double n, std::uint64_t col0,
              std::uint64_t col1) noexcept {
        const double lim = 0x1p24, inf = __builtin_inf();
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(f.X[k]) <= lim && std::fabs(f.Y[k]) <= lim)) return false;
        if (!(std::fabs(f.invD) <= 0x1p1000) || f.invD == 0.0) return false;
        const double D = 1.0 / f.invD;
        for (int k = 0; k < 3; ++k) {
            PL[k] = -inf;
            PU[k] = inf;
            SL[k] = SU[k] = YL[k] = YU[k] = 0.0;
            const double ey = f.ey[k];
            if (ey == 0.0) continue;  // the same along a row: no column bound
            const double r = f.ex[k] / ey, m = kInsideEpsilon * D / ey;
            if (!(std::fabs(r) <= 0x1p40 && std::fabs(m) <= 1.0)) return false;
            const double P = n * (f.X[k] - m) - 0.5 - pos.col_base, S = n * r;
            if ((ey > 0) != (f.invD > 0)) {
                PU[k] = P + kMargin;
                SU[k] = S;
                YU[k] = f.Y[k];
            } else {
                PL[k] = P - kMargin;
                SL[k] = S;
                YL[k] = f.Y[k];
            }
        }
        lo_min = double(col0);
        lo_max = double(col1);
        hi_min = double(col0) - 1.0;
        hi_max = double(col1) - 1.0;
        return true;
    }

    // The bounds of the eight rows from row into los and his (one row a
    // slot); returns the rows' y positions (each its rowY).
    [[gnu::always_inline]] F64x8 eightRows(const RegularPositions& pos, std::uint64_t row, double* los,
                                           double* his) const noexcept {
        const F64x8 y8 = pos.rowsY(row);
        F64x8 lo8, hi8;
        rows(y8, lo8, hi8);
        lo8.store(los);
        hi8.store(his);
        return y8;
    }

    // The columns [lo, hi) of eight rows at y (one row a lane) that can hold
    // a candidate, within [col0, col1), as whole doubles (lo >= hi: none).
    [[gnu::always_inline]] void rows(F64x8 y, F64x8& lo, F64x8& hi) const noexcept {
        F64x8 l = F64x8::splat(PL[0]) + F64x8::splat(SL[0]) * (y - F64x8::splat(YL[0]));
        F64x8 u = F64x8::splat(PU[0]) + F64x8::splat(SU[0]) * (y - F64x8::splat(YU[0]));
#pragma GCC unroll 2
        for (int k = 1; k < 3; ++k) {
            l = max(l, F64x8::splat(PL[k]) + F64x8::splat(SL[k]) * (y - F64x8::splat(YL[k])));
            u = min(u, F64x8::splat(PU[k]) + F64x8::splat(SU[k]) * (y - F64x8::splat(YU[k])));
        }
        l = min(max(l, F64x8::splat(lo_min)), F64x8::splat(lo_max));
        u = min(max(u, F64x8::splat(hi_min)), F64x8::splat(hi_max));
        lo = F64x8::splat(0.0) - floor(F64x8::splat(0.0) - l);
        hi = floor(u) + F64x8::splat(1.0);
    }
};

// Whether an element's 1 / D admits the pair bounds (|1 / D| at most 2^1000,
// not 0, not NaN), for one element or four side by side (lane masks).
template <class V>
[[gnu::always_inline]] inline auto invDFits(V inv_d) noexcept {
    return (inv_d <= 0x1p1000) & (inv_d >= -0x1p1000) & (inv_d != 0.0);
}

// The crossing terms of four edges side by side, one edge a lane (lanes
// are the three edges of one element, or one edge of four elements): the
// arithmetic of PairBounds, lane by lane. X and Y are an edge's first node,
// ey and ex its y and x differences, eps_D kInsideEpsilon times the
// element's determinant and inv_pos all ones where its 1 / D is positive;
// edges marks the lanes that hold an edge (the others a neutral one).
struct EdgeCrossings {
    V4d PL, PU, S, Y;  // -inf / +inf where an edge bounds no lower / upper side; S and Y 0 where none
    V4i lower_rows;    // all ones: the edge takes the pair's lower row
    V4i live, up;      // the edges that bound a side; those bounding the upper one
    V4i fits;          // all ones where the lane lies within RowBounds's limits
};

[[gnu::always_inline]] inline EdgeCrossings edgeCrossings(V4d X, V4d Y, V4d ey, V4d ex, V4d eps_D, V4i inv_pos,
                                                          V4i edges, double n, double col_base) noexcept {
    const double inf = __builtin_inf();
    const V4d zero = {0, 0, 0, 0}, one = {1.0, 1.0, 1.0, 1.0};
    const V4d lim = {0x1p24, 0x1p24, 0x1p24, 0x1p24}, r_lim = {0x1p40, 0x1p40, 0x1p40, 0x1p40};
    // An edge the same along a row (ey = 0) gives no bound.
    const V4i flat = ey == zero;
    const V4d inv_ey = one / (flat ? one : ey);
    const V4d r = ex * inv_ey, m = eps_D * inv_ey;
    const V4i live = ~flat & edges;
    const V4i fits =
        (absLanes(X) <= lim) & (absLanes(Y) <= lim) & (((absLanes(r) <= r_lim) & (absLanes(m) <= one)) | ~live);
    const V4d Pk = n * (X - m) - 0.5 - col_base, Sk = n * r;
    // Upper crossings: (ey > 0) != (invD > 0) (ey is never NaN here). An
    // upper crossing is widest at the pair's lower row where it rises
    // with y, a lower one where it falls.
    const V4i up = ((ey > zero) ^ inv_pos) & live;
    const V4i low = ~up & live;
    // Pl = Pk - margin is Pk + (-margin), exactly.
    const V4d margin = up ? V4d{RowBounds::kMargin, RowBounds::kMargin, RowBounds::kMargin, RowBounds::kMargin}
                          : V4d{-RowBounds::kMargin, -RowBounds::kMargin, -RowBounds::kMargin, -RowBounds::kMargin};
    const V4d P = Pk + margin;
    const V4d neg_inf = {-inf, -inf, -inf, -inf}, pos_inf = {inf, inf, inf, inf};
    return {low ? P : neg_inf, up ? P : pos_inf, live ? Sk : zero, live ? Y : zero,
            ((Sk >= zero) ^ up ^ V4i{-1, -1, -1, -1}) & live, live, up, fits};
}

// Bounds on the candidate columns of each pair of rows of a small box,
// eight pairs (sixteen rows) at a time, one pair a lane, found without
// testing a lane: the crossings of RowBounds with the same limits and
// margin, each edge's crossing taken at the row of the pair where it is
// the wider one (along the pair's two rows an edge's crossing is monotonic
// in y, since every operation of it is). A candidate column of either row
// lies right of every lower crossing and left of every upper one in its
// own row, so in the pair's bounds; each lane still takes its own test.
// Each edge keeps its crossing's terms in lane k of the set-up's vectors:
// its crossing P + S (y - Y) at its row of the pair, with PL = -inf where
// it is not a lower edge and PU = +inf where it is not an upper one, so
// that a side's bound is the extreme of all three edges' terms on it (a
// level edge on neither side, a side without an edge a line at infinity).
struct PairBounds {
    alignas(32) double PL[4], PU[4], S[4], Y[4];  // edge k in slot k (slot 3 unused)
    alignas(32) std::int64_t lower_rows[4];       // all ones: edge k takes the pair's lower row
    double lo_min = 0, lo_max = 0, hi_min = 0, hi_max = 0;

    // False for an element outside the limits of RowBounds (or with a NaN
    // value), and for edges of which three lie on one side (no triangle
    // gives them). D is the element's determinant (1 / invD up to rounding).
    // Inline in every walk that takes it (one call per element).
    [[gnu::always_inline]] bool init(const EdgeFns& f, double D, const RegularPositions& pos, double n,
                                     std::uint64_t col0, std::uint64_t col1) noexcept {
        if (!invDFits(f.invD)) return false;
        // The three edges side by side in lanes 0-2 (lane 3 a neutral
        // edge): the limit tests, one division for the three edges, and
        // each edge's crossing terms, lane by lane the scalar arithmetic.
        const V4d zero = {0, 0, 0, 0}, one = {1.0, 1.0, 1.0, 1.0};
        const V4i edges = {-1, -1, -1, 0};
        const std::int64_t pos_v = f.invD > 0 ? -1 : 0;
        const double eps_D = kInsideEpsilon * D;
        const EdgeCrossings c =
            edgeCrossings(edges ? f.X : zero, edges ? f.Y : zero, edges ? f.ey : one, edges ? f.ex : zero,
                          V4d{eps_D, eps_D, eps_D, eps_D}, V4i{pos_v, pos_v, pos_v, pos_v}, edges, n, pos.col_base);
        if (laneBits(c.fits) != 15u) return false;
        const unsigned live = laneBits(c.live), up = laneBits(c.up);
        if (live == 7u && (up == 0u || up == 7u)) return false;
        *reinterpret_cast<V4d*>(PL) = c.PL;
        *reinterpret_cast<V4d*>(PU) = c.PU;
        *reinterpret_cast<V4d*>(S) = c.S;
        *reinterpret_cast<V4d*>(Y) = c.Y;
        *reinterpret_cast<V4i*>(lower_rows) = c.lower_rows;
        setBox(col0, col1);
        return true;
    }

    // The box's columns [col0, col1), which the bounds stay within.
    [[gnu::always_inline]] void setBox(std::uint64_t col0, std::uint64_t col1) noexcept {
        lo_min = double(col0);
        lo_max = double(col1);
        hi_min = double(col0) - 1.0;
        hi_max = double(col1) - 1.0;
    }

    // The columns [lo, hi) of eight pairs whose rows lie at yu and yl that
    // can hold a candidate, within [col0, col1), as whole doubles (lo >= hi:
    // none).
    [[gnu::always_inline]] void pairs(F64x8 yu, F64x8 yl, F64x8& lo, F64x8& hi) const noexcept {
        pairColumns(*this, yu, yl, lo, hi);
    }
    friend double pairPL(const PairBounds& b, int k) noexcept { return b.PL[k]; }
    friend double pairPU(const PairBounds& b, int k) noexcept { return b.PU[k]; }
    friend double pairS(const PairBounds& b, int k) noexcept { return b.S[k]; }
    friend double pairY(const PairBounds& b, int k) noexcept { return b.Y[k]; }
    friend std::int64_t pairLowerRow(const PairBounds& b, int k) noexcept { return b.lower_rows[k]; }

    // The same columns as integers, lo8 lanes 0-3 in lo[0] and 4-7 in lo[1]
    // (hi the same).
    [[gnu::always_inline]] void pairInts(F64x8 yu, F64x8 yl, V4i (&lo)[2], V4i (&hi)[2]) const noexcept {
        pairColumnInts(*this, yu, yl, lo, hi);
    }

    // The same of any record of edge k's terms (pairPL and the others:
    // PairBounds, or an element's lane of EightSetups) and box columns.
    template <class Bounds>
    [[gnu::always_inline]] static void pairColumns(const Bounds& b, F64x8 yu, F64x8 yl, F64x8& lo,
                                                   F64x8& hi) noexcept {
        F64x8 l, u;
        pairSides(b, yu, yl, l, u);
        lo = F64x8::splat(0.0) - floor(F64x8::splat(0.0) - l);
        hi = floor(u) + F64x8::splat(1.0);
    }

    // pairColumns's columns as the integers smallIntsOf reads from them, each
    // formed in one rounding step less: l and u lie within the box's columns
    // (below 2^31), so with K = kSmallIntBias the sums K - floor(0 - l) and
    // floor(u) + (K + 1) are exact, the same doubles as (0 - floor(0 - l)) + K
    // and (floor(u) + 1) + K, whose low bits smallIntsOf reads (K + 1 itself
    // is a double: the spacing at K is 1).
    template <class Bounds>
    [[gnu::always_inline]] static void pairColumnInts(const Bounds& b, F64x8 yu, F64x8 yl, V4i (&lo)[2],
                                                      V4i (&hi)[2]) noexcept {
        constexpr double k = kSmallIntBias;
        F64x8 l, u;
        pairSides(b, yu, yl, l, u);
        const F64x8 lk = F64x8::splat(k) - floor(F64x8::splat(0.0) - l), hk = floor(u) + F64x8::splat(k + 1.0);
        lo[0] = biasedIntsOf<V4i>(lk.lo);
        lo[1] = biasedIntsOf<V4i>(lk.hi);
        hi[0] = biasedIntsOf<V4i>(hk.lo);
        hi[1] = biasedIntsOf<V4i>(hk.hi);
    }

    // The bounds of pairColumns before their rounding: the tightest lower
    // and upper crossing of each pair, clamped to the box's columns.
    template <class Bounds>
    [[gnu::always_inline]] static void pairSides(const Bounds& b, F64x8 yu, F64x8 yl, F64x8& l, F64x8& u) noexcept {
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            // Edge k at the row its mask picks (a blend, not a branch):
            // P + S (y - Y) on each side it bounds, an infinity on the other.
            const std::int64_t mk = pairLowerRow(b, k);
            const V4i mv = {mk, mk, mk, mk};
            const F64x8 y = select(M64x8{mv, mv}, yl, yu);
            const F64x8 t = F64x8::splat(pairS(b, k)) * (y - F64x8::splat(pairY(b, k)));
            const F64x8 cl = F64x8::splat(pairPL(b, k)) + t, cu = F64x8::splat(pairPU(b, k)) + t;
            l = k == 0 ? cl : max(l, cl);
            u = k == 0 ? cu : min(u, cu);
        }
        l = min(max(l, F64x8::splat(b.lo_min)), F64x8::splat(b.lo_max));
        u = min(max(u, F64x8::splat(b.hi_min)), F64x8::splat(b.hi_max));
    }
};

// The edge functions' determinant D = (x2 - x0)(y1 - y0) - (x1 - x0)(y2 - y0)
// and the Jacobian determinant (x1 - x0)(y2 - y0) - (x2 - x0)(y1 - y0) of a
// triangle's nodes x[0 .. 3), y[0 .. 3): of one element (doubles) or of four
// side by side (V4d, one element a lane).
template <class V>
[[gnu::always_inline]] inline void determinants(const V* x, const V* y, V& D, V& jac) noexcept {
    D = (x[2] - x[0]) * (y[1] - y[0]) - (x[1] - x[0]) * (y[2] - y[0]);
    jac = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
}

// The set-ups of eight elements for the row-pair walk at the regular
// sub-pixel centres, element i in lane i (setUpEight): the edges (as
// EdgeFns), the pair bounds' terms (as PairBounds), 1 / Z_k and the
// Jacobian determinant; paired[i] is 0 where PairBounds::init would refuse
// element i (the walk then sets it up alone), else all ones. Every field is
// eight lanes a row, so that each value of element i lies a fixed distance
// from X[0][i] (SetupLane).
struct EightSetups {
    alignas(32) double X[3][8], Y[3][8], ey[3][8], ex[3][8];
    alignas(32) double PL[3][8], PU[3][8], S[3][8], PY[3][8];
    alignas(32) std::int64_t lower_rows[3][8];
    alignas(32) double invD[8], jac_det[8];
    alignas(32) double q[3][8];  // element i's 1 / Z_k in q[k][i]
    alignas(32) std::int64_t paired[8];
    // Node k's fourth node-row value (the mesh's one nodal field where the
    // rows carry it, MeshPrep::field_in_node_rows) in field[k][i]: set up
    // from node rows only (RowLanes).
    alignas(32) double field[3][8];
};

// Element i of an EightSetups, read as EdgeFns (edgeX and the others, invD)
// and, with its box's columns, as PairBounds (LaneBounds): the address of
// its X[0][i] and its 1 / D, sixteen bytes that a call takes in two
// registers. Each value is one load at a fixed distance from that address.
struct SetupLane {
    const char* at;
    double invD;
    static SetupLane of(const EightSetups& s, std::uint64_t i) noexcept {
        return {reinterpret_cast<const char*>(s.X[0] + i), s.invD[i]};
    }
    // Row k of the element's lane of the field at offset field.
    template <class T = double>
    T lane(std::size_t field, int k = 0) const noexcept {
        static_assert(sizeof(EightSetups::X[0]) == 64 && sizeof(EightSetups::lower_rows[0]) == 64);
        T v;
        __builtin_memcpy(&v, at + (field - offsetof(EightSetups, X)) + 64u * std::size_t(k), sizeof v);
        return v;
    }
    bool paired() const noexcept { return lane<std::int64_t>(offsetof(EightSetups, paired)) != 0; }
    double q(int k) const noexcept { return lane(offsetof(EightSetups, q), k); }
    double jacDet() const noexcept { return lane(offsetof(EightSetups, jac_det)); }
    // Node k's fourth node-row value (EightSetups::field).
    double field(int k) const noexcept { return lane(offsetof(EightSetups, field), k); }
    const SetupLane& edges() const noexcept { return *this; }
    struct LaneBounds bounds(std::uint64_t col0, std::uint64_t col1) const noexcept;
    friend double edgeX(const SetupLane& l, int k) noexcept { return l.lane(offsetof(EightSetups, X), k); }
    friend double edgeY(const SetupLane& l, int k) noexcept { return l.lane(offsetof(EightSetups, Y), k); }
    friend double edgeEy(const SetupLane& l, int k) noexcept { return l.lane(offsetof(EightSetups, ey), k); }
    friend double edgeEx(const SetupLane& l, int k) noexcept { return l.lane(offsetof(EightSetups, ex), k); }
};

struct LaneBounds {
    SetupLane l;
    double lo_min, lo_max, hi_min, hi_max;
    [[gnu::always_inline]] void pairInts(F64x8 yu, F64x8 yl, V4i (&lo)[2], V4i (&hi)[2]) const noexcept {
        PairBounds::pairColumnInts(*this, yu, yl, lo, hi);
    }
    friend double pairPL(const LaneBounds& b, int k) noexcept { return b.l.lane(offsetof(EightSetups, PL), k); }
    friend double pairPU(const LaneBounds& b, int k) noexcept { return b.l.lane(offsetof(EightSetups, PU), k); }
    friend double pairS(const LaneBounds& b, int k) noexcept { return b.l.lane(offsetof(EightSetups, S), k); }
    friend double pairY(const LaneBounds& b, int k) noexcept { return b.l.lane(offsetof(EightSetups, PY), k); }
    friend std::int64_t pairLowerRow(const LaneBounds& b, int k) noexcept {
        return b.l.lane<std::int64_t>(offsetof(EightSetups, lower_rows), k);
    }
};

// The box's columns lie below 2^63 (a job's local columns): converted as
// signed values, the same doubles.
inline LaneBounds SetupLane::bounds(std::uint64_t col0, std::uint64_t col1) const noexcept {
    const double c0 = double(std::int64_t(col0)), c1 = double(std::int64_t(col1));
    return {*this, c0, c1, c0 - 1.0, c1 - 1.0};
}

// An element's edges and pair bounds set up on their own, as a walk of row
// pairs reads them (SetupLane's form).
struct PairSetup {
    const EdgeFns& f;
    const PairBounds& b;
    const EdgeFns& edges() const noexcept { return f; }
    const PairBounds& bounds(std::uint64_t, std::uint64_t) const noexcept { return b; }
};

// The set-ups of eight elements whose node rows are nodes[0 .. 8) (each x
// and y row readable for four values, as EdgeFns::ofRows reads them), for
// a job whose local column 0 is frame sub-pixel column col_base and a
// sub-pixel factor n. Each element's edges, 1 / Z_k and determinants come
// from the operations of Tri3Walk::run and EdgeFns::ofRows, and its pair
// bounds from those of PairBounds::init, on the same operands: four
// elements a vector, the lanes of edgeCrossings one edge of four elements.
// Node k's x, y and 1 / Z of four elements in the lanes of x[k], y[k] and
// q[k] (lanes 0 .. 2 of each array read; each quotient that of its own
// element's lane), from their node blocks: a row's fourth value is the next
// row's first, unused.
struct BlockLanes {
    static constexpr bool kRowValues = false;  // no fourth node-row values
    const ElementNodes* nodes;
    [[gnu::always_inline]] void operator()(int h, V4d (&x)[4], V4d (&y)[4], V4d (&q)[4], V4d (&)[3]) const noexcept {
        const V4d one = {1.0, 1.0, 1.0, 1.0};
        V4d xr[4], yr[4], qr[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const ElementNodes& nd = nodes[4 * h + i];
            xr[i] = *reinterpret_cast<const V4dU*>(nd.x);
            yr[i] = *reinterpret_cast<const V4dU*>(nd.y);
            qr[i] = one / V4d{nd.z[0], nd.z[1], nd.z[2], 1.0};
        }
        transpose4(xr[0], xr[1], xr[2], xr[3], x);
        transpose4(yr[0], yr[1], yr[2], yr[3], y);
        transpose4(qr[0], qr[1], qr[2], qr[3], q);
    }
};

// The same lanes from the elements' node rows (x, y, depth and a fourth
// value): one aligned load a node, the four elements' rows of node k
// transposed into x[k], y[k], the depths, whose quotients are the same
// lane by lane, and the fourth values (v[k]).
struct RowLanes {
    static constexpr bool kRowValues = true;
    const Tri3NodeRows* rows;
    [[gnu::always_inline]] void operator()(int h, V4d (&x)[4], V4d (&y)[4], V4d (&q)[4], V4d (&v)[3]) const noexcept {
        const V4d one = {1.0, 1.0, 1.0, 1.0};
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            V4d r[4], t[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) r[i] = *reinterpret_cast<const V4d*>(rows[4 * h + i].r[k]);
            transpose4(r[0], r[1], r[2], r[3], t);
            x[k] = t[0];
            y[k] = t[1];
            q[k] = one / t[2];
            v[k] = t[3];
        }
    }
};

template <class Lanes>
[[gnu::always_inline]] inline void setUpEightFrom(const Lanes& lanes, double n, double col_base,
                                                  EightSetups& out) noexcept {
    const V4d zero = {0, 0, 0, 0}, one = {1.0, 1.0, 1.0, 1.0};
    const V4d eps = {kInsideEpsilon, kInsideEpsilon, kInsideEpsilon, kInsideEpsilon};
    const V4i all = {-1, -1, -1, -1};
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        V4d x[4], y[4], q[4], v[3];
        lanes(h, x, y, q, v);
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) *reinterpret_cast<V4d*>(out.q[k] + 4 * h) = q[k];
        if constexpr (Lanes::kRowValues) {
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) *reinterpret_cast<V4d*>(out.field[k] + 4 * h) = v[k];
        }
        // Edge k from node k + 1 to node k + 2 (EdgeFns::ofRows).
        const V4d X[3] = {x[1], x[2], x[0]}, Y[3] = {y[1], y[2], y[0]};
        const V4d ey[3] = {y[2] - y[1], y[0] - y[2], y[1] - y[0]};
        const V4d ex[3] = {x[2] - x[1], x[0] - x[2], x[1] - x[0]};
        V4d D, jac;
        determinants(x, y, D, jac);
        const V4d inv_d = one / D;
        *reinterpret_cast<V4d*>(out.invD + 4 * h) = inv_d;
        *reinterpret_cast<V4d*>(out.jac_det + 4 * h) = jac;
        const V4d eps_D = eps * D;
        const V4i inv_pos = inv_d > zero;
        V4i ok = invDFits(inv_d);
        V4i live_all = all, up_any = ~all, up_all = all;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            *reinterpret_cast<V4d*>(out.X[k] + 4 * h) = X[k];
            *reinterpret_cast<V4d*>(out.Y[k] + 4 * h) = Y[k];
            *reinterpret_cast<V4d*>(out.ey[k] + 4 * h) = ey[k];
            *reinterpret_cast<V4d*>(out.ex[k] + 4 * h) = ex[k];
            const EdgeCrossings c = edgeCrossings(X[k], Y[k], ey[k], ex[k], eps_D, inv_pos, all, n, col_base);
            *reinterpret_cast<V4d*>(out.PL[k] + 4 * h) = c.PL;
            *reinterpret_cast<V4d*>(out.PU[k] + 4 * h) = c.PU;
            *reinterpret_cast<V4d*>(out.S[k] + 4 * h) = c.S;
            *reinterpret_cast<V4d*>(out.PY[k] + 4 * h) = c.Y;
            *reinterpret_cast<V4i*>(out.lower_rows[k] + 4 * h) = c.lower_rows;
            ok &= c.fits;
            live_all &= c.live;
            up_any |= c.up;
            up_all &= c.up;
        }
        // No three edges on one side (PairBounds::init).
        ok &= ~(live_all & (~up_any | up_all));
        *reinterpret_cast<V4i*>(out.paired + 4 * h) = ok;
    }
}

inline void setUpEight(const ElementNodes (&nodes)[8], double n, double col_base, EightSetups& out) noexcept {
    setUpEightFrom(BlockLanes{nodes}, n, col_base, out);
}

inline void setUpEight(const Tri3NodeRows (&rows)[8], double n, double col_base, EightSetups& out) noexcept {
    setUpEightFrom(RowLanes{rows}, n, col_base, out);
}

// The set-ups of the elements of refs[0 .. count) of one mesh (count 1 to
// 8; the lanes past count repeat the last element).
inline void setUpEight(const MeshPrep& prep, const ElementRef* refs, std::uint64_t count, double n,
                       double col_base, EightSetups& out) noexcept {
    if (prep.elem_nodes) {
        Tri3NodeRows rows[8];
#pragma GCC unroll 8
        for (std::uint64_t i = 0; i < 8; ++i)
            rows[i] = tri3NodeRows(prep, refs[i < count ? i : count - 1].element_index);
        setUpEight(rows, n, col_base, out);
        return;
    }
    ElementNodes nodes[8];
#pragma GCC unroll 8
    for (std::uint64_t i = 0; i < 8; ++i) nodes[i] = elementNodes(prep, refs[i < count ? i : count - 1].element_index);
    setUpEight(nodes, n, col_base, out);
}

// The edges moved so that RowBounds of the regular centres bound the
// candidates at the grid's positions. A position is its regular centre
// moved by (dx, dy) within the box o, and the edge function of a position
// moved by (dx, dy) is that of the edge moved by (-dx, -dy) at the centre.
// Each edge moves by the corner of the box that takes its crossing column
// x_k(y) = X_k + (y - Y_k) ex_k / ey_k furthest out: a lower bound by the
// largest dx and the dy that makes (dy ex_k / ey_k) least, an upper bound
// by the opposite corner. Only X and Y move (the directions, invD and the
// inside test stay those of the element): the widening of o exceeds the
// rounding of the moved values, so RowBounds's margin stays whole for the
// lanes' own rounding.
inline EdgeFns offsetEdges(const EdgeFns& f, const GridOffsets& o) noexcept {
    EdgeFns m = f;
    for (int k = 0; k < 3; ++k) {
        if (f.ey[k] == 0.0) continue;  // no column bound to move
        const bool lower = (f.ey[k] > 0) == (f.invD > 0);
        const bool rising = (f.ex[k] > 0) == (f.ey[k] > 0);
        m.X[k] = f.X[k] - (lower ? o.x_hi : o.x_lo);
        m.Y[k] = f.Y[k] - (lower == rising ? o.y_lo : o.y_hi);
    }
    return m;
}

// Rows of the job's sample grid whose groups start at the row's first
// possible candidate column and end at its last (bounds from offsetEdges):
// each group tests its lanes at their own positions as testedRows does, so
// only groups without a candidate are left out. The statistics count the
// left-out one-row groups of the box as untested.
template <class Shade, class E>
inline void boundedGridRows(E& e, Shade& shade, const Tri3Weights& w, const EdgeFns& f, const GridPositions& grid,
                            const RegularPositions& pos, const RowBounds& bounds) noexcept {
    using Stats = std::remove_reference_t<decltype(e.j.stats)>;
    alignas(32) double los[8], his[8];
    std::uint64_t visited = 0;
    for (std::uint64_t row = e.row0; row < e.row1; ++row) {
        const std::uint64_t i = (row - e.row0) & 7;
        if (i == 0) bounds.eightRows(pos, row, los, his);
        const std::uint64_t lo = std::uint64_t(smallIntOf(los[i]));
        const std::uint64_t hi = std::uint64_t(smallIntOf(his[i]));
        if (lo >= hi) continue;
        RowCover cover;
        for (std::uint64_t c = lo; c < hi; c += 8, ++visited) gridGroup(e, shade, w, f, grid, row, c, cover);
        cover.mergeInto(e.j.s, row);
    }
    if constexpr (Stats::counts)
        e.j.stats.tri3Untested((e.row1 - e.row0) * ((e.col1 - e.col0 + 7) / 8) - visited);
}

// Where the lanes of a walk of row pairs take their edge weights: for the
// pair of rows from row and the four columns from c, the three weights of
// its eight lanes (lanes 0-3 the upper row, 4-7 the lower one) and the
// lanes that lie in the box (any lane outside it must fail the inside test
// through the mask or through its weights). eightPairs is told the rows of
// eight pairs at a time (y positions yu and yl, the lanes whose lower row
// lies in the box set in lower_in); pair gives the constants of the pair
// about to be walked (slot i of those eight, from row; two false where its
// lower row lies past the box), which weights then takes. The walk builds
// its own, so that no store of it can alias their fields.
//
// At the regular sub-pixel centres: the column terms of the box's columns
// on the stack and the row terms of eight pairs (termWeights's arithmetic);
// a lane past the box's last column or row meets a NaN term, whose weights
// fail the inside test as a dead lane's would, so no lane needs a mask. The
// edges are an element's lane of EightSetups.
struct RegularPairLanes {
    // A row of column terms: the box's columns, the three after them, and
    // one more, so that the NaN terms are one store of four (and each row
    // stays 32-byte aligned).
    static constexpr std::uint64_t kCols = kPairedRowsMaxColumns + 7;
    SetupLane f;
    std::uint64_t col0;
    V4d invD;  // 1 / D in each lane, both halves of a group taking it
    alignas(32) double terms[3 * kCols];
    alignas(32) double cu[3][8], cl[3][8];
    struct Pair {
        F64x8 C[3];  // the upper row's terms in lanes 0-3, the lower row's in 4-7
    };

    // The column terms of the box's columns and the three after them (a
    // group of four starting at the last column reaches that far), the
    // three after them NaN.
    // The columns' x positions come from the job's table of regular
    // centres (the values pos forms).
    template <class E>
    [[gnu::always_inline]] RegularPairLanes(const E& e, const SetupLane& fn, const RegularPositions&,
                                            const GridPositions&) noexcept
        : f(fn), col0(e.col0), invD(V4d{fn.invD, fn.invD, fn.invD, fn.invD}) {
        // From fn's set-ups, which the stores to terms cannot alias: its
        // values stay in registers over the loop.
        const std::uint64_t wdt = e.col1 - col0;
        const double* const xs = e.j.s.centre_x + col0;
        // The first two groups whatever the width (a small triangle's box
        // needs one or two; a fixed count keeps the loop's exit out of the
        // branch history), then any more.
        columnTermsAt(fn, F64x8::load(xs), terms, kCols, 0);
        columnTermsAt(fn, F64x8::load(xs + 8), terms, kCols, 8);
        for (std::uint64_t g = 16; g < wdt + 3; g += 8) columnTermsAt(fn, F64x8::load(xs + g), terms, kCols, g);
        const double nan = __builtin_nan("");
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) *reinterpret_cast<V4dU*>(terms + k * kCols + wdt) = V4d{nan, nan, nan, nan};
    }
    // The terms C_k of the pairs' upper and lower rows (a row's own rowY and
    // the scalar arithmetic of rowTerms; NaN for a lower row past the box,
    // whose terms are formed from a NaN y: (NaN - Y_k) ex_k is NaN).
    [[gnu::always_inline]] void eightPairs(F64x8 yu, F64x8 yl, M64x8 lower_in) noexcept {
        F64x8 Cu[3], Cl[3];
        eightRowTerms(f, yu, Cu);
        eightRowTerms(f, select(lower_in, yl, F64x8::splat(__builtin_nan(""))), Cl);
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            Cu[k].store(cu[k]);
            Cl[k].store(cl[k]);
        }
    }
    [[gnu::always_inline]] Pair pair(std::uint64_t i, std::uint64_t, bool) const noexcept {
        Pair p;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const double ca = cu[k][i], cb = cl[k][i];
            p.C[k] = {V4d{ca, ca, ca, ca}, V4d{cb, cb, cb, cb}};
        }
        return p;
    }
    [[gnu::always_inline]] M64x8 weights(const Pair& p, std::uint64_t c, F64x8 (&b)[3]) const noexcept {
        const double* u = terms + (c - col0);
        const F64x8 inv = {invD, invD};
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const V4d t = *reinterpret_cast<const V4dU*>(u + k * kCols);
            b[k] = inv * (F64x8{t, t} - p.C[k]);
        }
        return M64x8::all();
    }
};

// At the positions of the job's sample grid (positionWeights's arithmetic):
// the grid holds real positions past the box, so a lane past its last
// column, or in a lower row past it (which reads the upper row again), is
// masked out.
struct GridPairLanes {
    EdgeFns f;
    GridPositions grid;
    std::uint64_t y_off;  // from a position's x to its y
    V4i col_end;          // col1 in every lane
    struct Pair {
        const double* x;    // the upper row's x positions
        std::uint64_t next;  // from a position to the one below it (0: no lower row)
        V4i lower;           // all ones where the lower row lies in the box
    };

    template <class E>
    [[gnu::always_inline]] GridPairLanes(const E& e, const EdgeFns& fn, const RegularPositions&,
                                         const GridPositions& g) noexcept
        : f(fn), grid(g), y_off(std::uint64_t(g.y - g.x)),
          col_end{std::int64_t(e.col1), std::int64_t(e.col1), std::int64_t(e.col1), std::int64_t(e.col1)} {}
    [[gnu::always_inline]] void eightPairs(F64x8, F64x8, M64x8) noexcept {}
    [[gnu::always_inline]] Pair pair(std::uint64_t, std::uint64_t row, bool two) const noexcept {
        const std::int64_t m = two ? -1 : 0;
        return {grid.x + row * grid.row_width, two ? grid.row_width : 0, V4i{m, m, m, m}};
    }
    [[gnu::always_inline]] M64x8 weights(const Pair& p, std::uint64_t c, F64x8 (&b)[3]) const noexcept {
        const double* const px = p.x + c;
        const double* const py = px + y_off;
        const F64x8 sx = {*reinterpret_cast<const V4dU*>(px), *reinterpret_cast<const V4dU*>(px + p.next)};
        const F64x8 sy = {*reinterpret_cast<const V4dU*>(py), *reinterpret_cast<const V4dU*>(py + p.next)};
        positionWeights(f, sx, sy, b);
        const std::int64_t ci = std::int64_t(c);
        const V4i in_box = V4i{ci, ci + 1, ci + 2, ci + 3} < col_end;
        return {in_box, in_box & p.lower};
    }
};

}  // namespace tri3

// Three-node triangles at the positions of the job's sample grid. Under a
// camera without lens model the positions are the regular sub-pixel
// centres, computed in registers (the job builds no grid for this walk),
// and each row walks only the groups its candidates lie in.
struct Tri3Walk {
    static constexpr bool available = true;
    static constexpr bool uses_grid = true;
    static constexpr bool regular_without_grid = true;
    // The row-pair walk reads the job's tables of regular centres.
    static constexpr bool reads_centres = true;
    static constexpr int nodes = 3;
    using EightSetups = tri3::EightSetups;
    using SetupLane = tri3::SetupLane;

    // Whether the elements of a run (of a shading, buffer and report mode)
    // take the row-pair walk's set-up eight at a time (setUpEight): at the
    // regular sub-pixel centres, where the shading stores row pairs and the
    // statistics do not record every lane.
    template <class Shade, class Buf, class Stats>
    static constexpr bool setsUpEight() noexcept {
        return Stats::kind != StatsKind::full && tri3::TakesRowPairs<Shade, typename Buf::Store>;
    }
    template <class Run>
    static bool takesEightSetups(const Run& r) noexcept {
        return regularSampleGrid(r.j.params.camera->lens);
    }
    // The set-ups of refs[0 .. count) of a run (count 1 to 8).
    template <class Run>
    static void setUpEight(const Run& r, const ElementRef* refs, std::uint64_t count, tri3::EightSetups& out) noexcept {
        const std::int64_t n = std::int64_t(r.j.n);
        // Every element's local column 0 is the job's first sub-pixel column
        // (gx - col0 in run).
        tri3::setUpEight(r.prep, refs, count, double(n), double(n * std::int64_t(r.px.x0)), out);
    }

    // An element whose set-up was made with others (setUpEight): the
    // row-pair walk where run would take it, else run, told that the pairs
    // do not take this element (so that it does not set it up again only to
    // be refused again).
    template <class E, class Shade>
    static void run(E& e, Shade& shade, const tri3::SetupLane& su) noexcept {
        using Store = typename std::remove_reference_t<decltype(e.j.buf)>::Store;
        if constexpr (tri3::TakesRowPairs<Shade, Store>) {
            if (e.row0 != e.row1 && e.col0 < e.col1 && e.col1 - e.col0 <= tri3::kPairedRowsMaxColumns &&
                pairedFromSetup(e, shade, su))
                return;
        }
        run(e, shade, true);
    }

    // The row-pair walk at the regular sub-pixel centres of an element of at
    // most kPairedRowsMaxColumns columns from its set-up; false, with
    // nothing walked, where its pair bounds do not hold.
    template <class E, class Shade>
    static bool pairedFromSetup(E& e, Shade& shade, const tri3::SetupLane& su) noexcept {
        if (!su.paired() || !tri3::pairedRowsFit(e.j.s)) return false;
        Tri3Weights w;
        for (int k = 0; k < 3; ++k) w.q[k] = F64x8::splat(su.q(k));
        w.jac_det = su.jacDet();
        pairedRowsOf<tri3::RegularPairLanes>(e, shade, w, su, e.j.regular, tri3::GridPositions{});
        return true;
    }

    // pairedRows with the shading held in its one-plane form where it has
    // one and the job's buffer has exactly one value plane (the count of
    // most renders; each form compiled once), else in its general form.
    template <class Lanes, class E, class Shade, class Setup>
    static void pairedRowsOf(E& e, Shade& shade, const Tri3Weights& w, Setup setup, const tri3::RegularPositions& pos,
                             const tri3::GridPositions& grid) noexcept {
        if constexpr (holdsOnePlane<3, Shade>) {
            if (e.j.s.values.plane_count == 1) {
                pairedRows<Lanes, OnePlane>(e, shade, w, setup, pos, grid);
                return;
            }
        }
        pairedRows<Lanes, BufferPlanes>(e, shade, w, setup, pos, grid);
    }

    // pairs_refused: the row-pair walk at the regular centres was tried from
    // the element's set-up and does not take it.
    template <class E, class Shade>
    static void run(E& e, Shade& shade, bool pairs_refused = false) noexcept {
        if (e.row0 == e.row1 || e.col0 >= e.col1) return;
        double block[10];
        const ElementNodes nd = tri3Nodes(e.prep, e.ref.element_index, block);
        Tri3Weights w;
        // The three 1 / Z_k by one division of four lanes (each lane the
        // scalar quotient).
        const V4d q = V4d{1.0, 1.0, 1.0, 1.0} / V4d{nd.z[0], nd.z[1], nd.z[2], 1.0};
        for (int k = 0; k < 3; ++k) w.q[k] = F64x8::splat(q[k]);
        double D;
        tri3::determinants(nd.x, nd.y, D, w.jac_det);
        const tri3::EdgeFns f = tri3::EdgeFns::ofRows(nd.x, nd.y, 1.0 / D);
        auto& s = e.j.s;
        const double n = double(e.j.n);
        const tri3::RegularPositions& pos = e.j.regular;
        using Stats = std::remove_reference_t<decltype(e.j.stats)>;
        using Store = typename std::remove_reference_t<decltype(e.j.buf)>::Store;
        if (!regularSampleGrid(e.j.params.camera->lens)) {
            const tri3::GridPositions grid{s.sample_grid, s.sample_grid + s.plane_len, s.row_width};
            // The rows walk only the groups that can hold a candidate, bounded
            // through the grid's offsets from the regular centres (the full
            // statistics test every lane).
            if constexpr (Stats::kind != StatsKind::full) {
                if (s.grid_offsets.bounded) {
                    const tri3::EdgeFns moved = tri3::offsetEdges(f, s.grid_offsets);
                    // Boxes up to the pair mask's width, of shadings that
                    // store row pairs: two rows at a time.
                    if constexpr (tri3::TakesRowPairs<Shade, Store>) {
                        tri3::PairBounds pair_bounds;
                        if (e.col1 - e.col0 <= tri3::kPairedRowsMaxColumns &&
                            tri3::pairedRowsFit(s) &&
                            pair_bounds.init(moved, D, pos, n, e.col0, e.col1)) {
                            pairedRowsOf<tri3::GridPairLanes>(e, shade, w, tri3::PairSetup{f, pair_bounds}, pos,
                                                              grid);
                            return;
                        }
                    }
                    tri3::RowBounds bounds;
                    if (bounds.init(moved, pos, n, e.col0, e.col1)) {
                        tri3::boundedGridRows(e, shade, w, f, grid, pos, bounds);
                        return;
                    }
                }
            }
            tri3::testedRows(e, shade, w, f, grid, e.row0, e.row1);
            return;
        }
        // Every walk below reads the column terms of the box: a small box's
        // on the stack, a wider one's in the scratch.
        double* const terms = s.col_terms;
        const std::uint64_t stride = s.row_width + 8;
        // The rows walk only the groups from their first possible candidate
        // to their last, bounded without testing a lane (the full
        // statistics, which record every lane of the box, test them all).
        if constexpr (Stats::kind != StatsKind::full) {
            const bool small_box = e.col1 - e.col0 <= tri3::kSpanWalkMinColumns;
            if constexpr (tri3::TakesRowPairs<Shade, Store>) {
                if (!pairs_refused && e.col1 - e.col0 <= tri3::kPairedRowsMaxColumns) {
                    // Boxes up to the pair mask's width, of shadings that
                    // store row pairs: two rows at a time (counted as the
                    // box's one-row groups), from the set-up a run of
                    // elements makes eight at a time, here made alone.
                    tri3::EightSetups one;
                    tri3::setUpEight(e.prep, &e.ref, 1, n, pos.col_base, one);
                    if (pairedFromSetup(e, shade, tri3::SetupLane::of(one, 0))) return;
                }
            }
            tri3::RowBounds bounds;
            if (bounds.init(f, pos, n, e.col0, e.col1)) {
                constexpr std::uint64_t kCols = tri3::kSpanWalkMinColumns + 8;
                if (!small_box) {
                    tri3::fillColumnTerms(e, f, pos, terms, stride);
                    boundedRows(e, shade, w, f, pos, bounds, terms, stride);
                } else {
                    alignas(32) double small[3 * kCols];
                    tri3::fillColumnTerms(e, f, pos, small, kCols);
                    boundedRows(e, shade, w, f, pos, bounds, small, kCols);
                }
                return;
            }
        }
        tri3::fillColumnTerms(e, f, pos, terms, stride);
        tri3::RowSpans spans;
        if (Stats::kind == StatsKind::full || e.col1 - e.col0 <= tri3::kSpanWalkMinColumns ||
            !spans.init(f, pos, n, e.col0, e.col1)) {
            tri3::testedTermRows(e, shade, w, f, pos, terms, stride, e.row0, e.row1);
            return;
        }
        spanWalk(e, shade, w, f, pos, spans);
    }

    // Rows whose groups start at the row's first possible candidate column
    // and end at its last: a group's lanes are tested as everywhere, at
    // their own columns, so only the groups that cannot hold a candidate
    // are left out. terms holds the column terms of the box's columns and
    // NaN for the eight after them (fillColumnTerms: a row's last group may
    // reach that far, and its lanes past the box fail the inside test), three
    // rows stride apart. The statistics count every one-row group of the
    // box once per element, as the walks that visit them all do.
    template <class E, class Shade>
    static void boundedRows(E& e, Shade& shade, const Tri3Weights& w, const tri3::EdgeFns& fn,
                            const tri3::RegularPositions& pos, const tri3::RowBounds& bounds, const double* terms,
                            std::uint64_t stride) noexcept {
        using Buf = std::remove_reference_t<decltype(e.j.buf)>;
        using Stats = std::remove_reference_t<decltype(e.j.stats)>;
        auto& j = e.j;
        // Copies the stores below cannot alias: the edges, the box, the
        // scratch's depth plane and the value planes.
        const tri3::EdgeFns f = fn;
        const std::uint64_t row0 = e.row0, row1 = e.row1, col0 = e.col0;
        double* const depth = j.s.depth;
        const std::uint64_t rw = j.s.row_width;
        const PlaneSet values = j.s.values;
        const F64x8 eps = F64x8::splat(-tri3::kInsideEpsilon), invD = F64x8::splat(f.invD), one = F64x8::splat(1.0);
        // The rows' bounds and row terms C_k = (y - Y_k) ex_k eight rows at a
        // time (the y of a lane is the row's own rowY).
        alignas(32) double los[8], his[8], cs[3][8];
        for (std::uint64_t row = row0; row < row1; ++row) {
            const std::uint64_t i = (row - row0) & 7;
            if (i == 0) {
                F64x8 C8[3];
                tri3::eightRowTerms(f, bounds.eightRows(pos, row, los, his), C8);
#pragma GCC unroll 3
                for (int k = 0; k < 3; ++k) C8[k].store(cs[k]);
            }
            const std::uint64_t lo = std::uint64_t(tri3::smallIntOf(los[i]));
            const std::uint64_t hi = std::uint64_t(tri3::smallIntOf(his[i]));
            if (lo >= hi) continue;
            const F64x8 C[3] = {F64x8::splat(cs[0][i]), F64x8::splat(cs[1][i]), F64x8::splat(cs[2][i])};
            double* const depth_row = depth + row * rw;
            const std::uint64_t out_lo = j.buf.outIndex(row, lo);
            RowCover cover;
            for (std::uint64_t c = lo; c < hi; c += 8) {
                // The group's own weights: nothing of them outlives it.
                Tri3Weights g;
                g.jac_det = w.jac_det;
#pragma GCC unroll 3
                for (int k = 0; k < 3; ++k) g.q[k] = w.q[k];
                tri3::termWeights(invD, terms + (c - col0), stride, C, g.b);
                const M64x8 cand = (g.b[0] >= eps) & (g.b[1] >= eps) & (g.b[2] >= eps);
                if (!cand.any()) continue;
                const F64x8 W = tri3::groupW(g);
                const M64x8 pass = depthPassAt(j.stats, depth_row + c, cand, W);
                if (!pass.any()) continue;
                const LaneMask bits = pass.laneMask();
                cover.add(c, bits);
                g.W = W;
                g.inv_W = one / W;
                const BatchPos at = tri3::groupPos(e, row, c);
                j.stats.shadedLanes(g, bits, at);
                shadeGroup<typename Buf::Store>(shade, g, pass, bits, out_lo + (c - lo), values, at);
            }
            cover.mergeInto(j.s, row);
        }
        if constexpr (Stats::counts) j.stats.tri3Untested((row1 - row0) * ((e.col1 - col0 + 7) / 8));
    }

    // The rows of a box of at most kPairedRowsMaxColumns columns two at a
    // time, in groups of two rows by four columns (lanes 0-3 the upper row,
    // 4-7 the lower one) from the pair's first possible candidate column to
    // its last, the lanes' weights from Lanes (RegularPairLanes or
    // GridPairLanes): the narrow rows of small triangles fill about twice
    // the lanes of one-row groups, and the rows of wider ones share their
    // set-up and waste fewer lanes at their ends. Every lane takes the
    // arithmetic and the tests of the one-row walks (boundedRows,
    // boundedGridRows) at its own row and column, and every sample of the
    // box is in at most one group, so the output is the same bit for bit.
    // The statistics count the box's one-row groups as untested.
    // The element's edges and pair bounds come from Setup (by value, small):
    // a SetupLane, or a PairSetup; the shading is held with Count
    // (heldShade).
    template <class Lanes, class Count, class E, class Shade, class Setup>
    [[gnu::noinline]] static void pairedRows(E& e, Shade& shade, const Tri3Weights& w, Setup setup,
                                             const tri3::RegularPositions& pos,
                                             const tri3::GridPositions& grid) noexcept {
        const auto& f = setup.edges();
        const auto& bounds = setup.bounds(e.col0, e.col1);
        using Buf = std::remove_reference_t<decltype(e.j.buf)>;
        using Stats = std::remove_reference_t<decltype(e.j.stats)>;
        using PairStore = RowPairStore<typename Buf::Store>;
        auto& j = e.j;
        j.s.pair_walked = true;
        // Copies the stores below cannot alias, so that their fields stay
        // in registers.
        Lanes lanes(e, f, pos, grid);
        // What a batch's shading reads, held where the stores below cannot
        // change it (a shading that samples pairs after their last group
        // keeps its own state).
        [[maybe_unused]] auto&& batch_shade = heldShade<3, Count>(shade);
        RasterScratch s = j.s;
        const std::uint64_t col0 = e.col0, row1 = e.row1;
        const F64x8 eps = F64x8::splat(-tri3::kInsideEpsilon), one = F64x8::splat(1.0);
        // Eight pairs (sixteen rows) at a time, one pair a lane: the pairs'
        // candidate columns.
        alignas(32) std::int64_t los[8], his[8];
        const F64x8 row_end = F64x8::splat(double(std::int64_t(row1)));
        const std::uint64_t rw = s.row_width;
        // The pairs of the sixteen rows from base: their candidate columns
        // and row terms, and the pairs whose bounds leave a column. All
        // eight pairs are formed whatever the box's rows (those past its
        // last row are never walked): a form of the first four pairs alone
        // for a block of at most eight rows shared its first half with the
        // full form, whose second half then reloaded that half's edge terms
        // and bounds from the stack.
        // The pairs' rows' y positions from the job's table of regular
        // centres (pos.rowsY's values).
        const tri3::PairRowsY rows_y = tri3::PairRowsY::of(s, e.row0);
        // The columns come as integers (pairInts), compared as integers.
        const auto formPairs = [&](std::uint64_t base) __attribute__((always_inline)) {
            const F64x8 yu = rows_y.upperY(base), yl = rows_y.lowerY(base);
            V4i lo[2], hi[2];
            bounds.pairInts(yu, yl, lo, hi);
            *reinterpret_cast<V4i*>(los) = lo[0];
            *reinterpret_cast<V4i*>(his) = hi[0];
            *reinterpret_cast<V4i*>(los + 4) = lo[1];
            *reinterpret_cast<V4i*>(his + 4) = hi[1];
            lanes.eightPairs(yu, yl, F64x8::splat(double(std::int64_t(base))) + tri3::kPairLowerRows < row_end);
            return laneBits(hi[0] > lo[0]) | laneBits(hi[1] > lo[1]) << 4;
        };
        for (std::uint64_t base = e.row0; base < row1; base += 16) {
            const unsigned open = formPairs(base);
            // Only the pairs that lie in the box and can hold a candidate, in
            // order, by their bits: no branch per pair on an empty one (the
            // bounds are whole doubles within the box's columns, so the
            // comparison is that of the columns).
            const std::uint64_t left = (row1 - base + 1) >> 1;
            const unsigned in_rows = left >= 8 ? 0xffu : (1u << left) - 1u;
            for (unsigned todo = open & in_rows; todo != 0; todo &= todo - 1) {
                const std::uint64_t i = std::uint64_t(__builtin_ctz(todo));
                const std::uint64_t row = base + 2 * i;
                const std::int64_t lo = los[i], hi = his[i];
                // A lower row past the box has no lane inside: its depth and
                // value rows are never read or written.
                const bool two = row + 1 < row1;
                const auto pair = lanes.pair(i, row, two);
                const std::uint64_t next = two ? rw : 0;
                double* const depth_row = s.depth + row * rw;
                // A buffer whose value planes are indexed as the depth plane
                // (scratchIndexed) takes the depth plane's index and row step.
                const std::uint64_t out_lo =
                    scratchIndexed<Buf> ? row * rw + std::uint64_t(lo) : j.buf.outIndex(row, std::uint64_t(lo));
                const std::uint64_t out_next =
                    scratchIndexed<Buf> ? next : two ? j.buf.outIndex(row + 1, std::uint64_t(lo)) - out_lo : 0;
                // An open pair has a column (lo < hi): its first group is
                // walked without a test, but for the shadings that defer
                // their batches to the pair's end, whose walk is faster with
                // the test kept at the loop's head, taken as the likely way
                // as a for loop's test is (on an even guess the compiler lays
                // out the pair's end with more spill moves a sampled batch).
                std::uint64_t c = std::uint64_t(lo);
                if (!tri3::DefersPairs<Shade> || __builtin_expect(c < std::uint64_t(hi), 1)) do {
                    Tri3Weights g;
                    g.jac_det = w.jac_det;
#pragma GCC unroll 3
                    for (int k = 0; k < 3; ++k) g.q[k] = w.q[k];
                    const M64x8 in_box = lanes.weights(pair, c, g.b);
                    const M64x8 cand = in_box & (g.b[0] >= eps) & (g.b[1] >= eps) & (g.b[2] >= eps);
                    if (!cand.any()) continue;
                    // The depth test and store of the two halves, each in its row.
                    const F64x8 W = tri3::groupW(g);
                    double* const dp = depth_row + c;
                    const F64x8 old = {*reinterpret_cast<const V4dU*>(dp),
                                       *reinterpret_cast<const V4dU*>(dp + next)};
                    const M64x8 pass = cand & (old <= W + F64x8::splat(1e-12));
                    j.stats.depthTests(cand.laneMask(), pass.laneMask());
                    const unsigned bits = pass.laneMask().bits;
                    if (bits == 0) continue;
                    const unsigned bits_a = bits & 15u, bits_b = bits >> 4;
                    // Both halves stored whatever their lanes, the lower row's
                    // first: a pair without a lower row has next 0 and no lane
                    // passing there, so that store writes the upper row's depths
                    // back unchanged before the upper row's own.
                    *reinterpret_cast<V4dU*>(dp + next) = batch_detail::blendHalf(pass.hi, W.hi, old.hi);
                    *reinterpret_cast<V4dU*>(dp) = batch_detail::blendHalf(pass.lo, W.lo, old.lo);
                    g.W = W;
                    g.inv_W = one / W;
                    // A shading of the group at once shades and stores both halves:
                    // a half without a passing lane writes nothing changed back
                    // (its row exists, or next is 0 and it is the upper row's),
                    // and a branch on it mispredicts at the tips of small
                    // triangles.
                    if constexpr (tri3::DefersPairs<Shade>)
                        shade.template pairBatch<PairStore>(g, w.q, pass, out_lo + (c - std::uint64_t(lo)), s.values,
                                                            PairStore{out_next, bits_a != 0, bits_b != 0});
                    else
                        batch_shade.template batch<PairStore>(g, pass, out_lo + (c - std::uint64_t(lo)), s.values,
                                                              BatchPos{}, PairStore{out_next, true, true});
                } while ((c += 4) < std::uint64_t(hi));
                if constexpr (tri3::DefersPairs<Shade>) {
                    static_assert(Shade::kPairBatches * 4 >= tri3::kPairedRowsMaxColumns);
                    shade.template endPair<PairStore>();
                }
            }
        }
        if constexpr (Stats::counts) j.stats.tri3Untested((row1 - e.row0) * ((e.col1 - col0 + 7) / 8));
    }

    template <class E, class Shade>
    static void spanWalk(E& e, Shade& shade, Tri3Weights w, const tri3::EdgeFns& f,
                         const tri3::RegularPositions& pos, const tri3::RowSpans& spans) noexcept {
        using Stats = std::remove_reference_t<decltype(e.j.stats)>;
        // The column terms, filled by run.
        const double* const terms = e.j.s.col_terms;
        const std::uint64_t stride = e.j.s.row_width + 8;
        // Each row: its candidate columns [lo, hi) and row terms C_k (a row
        // whose probes did not fix its boundaries tests every lane), then
        // its groups.
        const F64x8 invD = F64x8::splat(f.invD);
        const F64x8 q[3] = {w.q[0], w.q[1], w.q[2]};
        for (std::uint64_t row = e.row0; row < e.row1; ++row) {
            const double y = pos.rowY(row);
            const F64x8 PC = (F64x8::splat(y) - spans.PY) * spans.Pex;
            std::uint64_t lo = 0, hi = 0;
            if (!spans.row(pos, f, y, PC, e.col0, lo, hi)) {
                tri3::testedTermRows(e, shade, w, f, pos, terms, stride, row, row + 1);
                continue;
            }
            const std::uint64_t first = lo < hi ? e.col0 + ((lo - e.col0) & ~std::uint64_t(7)) : e.col1;
            const std::uint64_t end = lo < hi ? hi : e.col1;
            if constexpr (Stats::counts) {
                // The groups outside the span hold no candidate: only the
                // statistics see them.
                for (std::uint64_t c = e.col0; c < e.col1; c += 8)
                    if (c < first || c >= end) tri3::skipGroup(e, row, c, liveLanes(c, e.col1), w);
            }
            const F64x8 C[3] = {F64x8::splat(PC.lo[0]), F64x8::splat(PC.lo[1]), F64x8::splat(PC.lo[2])};
            RowCover cover;
            // The candidates of a group are its lanes in [lo, hi): the
            // lanes' columns, compared as integers.
            const V4i lo_m1 = {std::int64_t(lo) - 1, std::int64_t(lo) - 1, std::int64_t(lo) - 1, std::int64_t(lo) - 1};
            const V4i hi_v = {std::int64_t(hi), std::int64_t(hi), std::int64_t(hi), std::int64_t(hi)};
            const std::int64_t f0 = std::int64_t(first);
            V4i col_lo = V4i{0, 1, 2, 3} + f0, col_hi = V4i{4, 5, 6, 7} + f0;
            for (std::uint64_t c = first; c < end; c += 8, col_lo += 8, col_hi += 8) {
                const M64x8 cand = {(col_lo > lo_m1) & (hi_v > col_lo), (col_hi > lo_m1) & (hi_v > col_hi)};
                // The group's own weights: nothing of them outlives it.
                Tri3Weights g;
                g.jac_det = w.jac_det;
#pragma GCC unroll 3
                for (int k = 0; k < 3; ++k) g.q[k] = q[k];
                tri3::termWeights(invD, terms + (c - e.col0), stride, C, g.b);
                tri3::finishGroup(e, shade, row, c, liveLanes(c, e.col1), cand, g, tri3::groupW(g), cover);
            }
            cover.mergeInto(e.j.s, row);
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
        double block[10];
        const ElementNodes nd = tri3Nodes(e.prep, e.ref.element_index, block);
        const std::uint64_t h = e.row1 - e.row0;
        const std::uint64_t wdt = e.col1 > e.col0 ? e.col1 - e.col0 : 0;
        Tri3Weights w;
        for (int k = 0; k < 3; ++k) w.q[k] = F64x8::splat(1.0 / nd.z[k]);
        w.equal_depth = nd.z[0] == nd.z[1] && nd.z[1] == nd.z[2];
        w.jac_det = std::fma(nd.x[2] - nd.x[0], nd.y[1] - nd.y[0], -((nd.y[2] - nd.y[0]) * (nd.x[1] - nd.x[0])));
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
            RowCover cover;
            for (std::uint64_t c = e.col0; c < e.col1; c += 8) {
                if (c != e.col0)
                    for (int k = 0; k < 3; ++k) Ev[k] = Ev[k] + group_step[k];
                const LaneMask live = liveLanes(c, e.col1);
                const LaneMask cand = live & Ev[0].atLeast(tol) & Ev[1].atLeast(tol) & Ev[2].atLeast(tol);
                if (!cand.any()) {
                    tri3::skipGroup(e, row, c, live, w);
                    continue;
                }
                w.b[1] = Ev[1].toF64() * inv_area2;
                w.b[2] = Ev[2].toF64() * inv_area2;
                w.b[0] = (one - w.b[1]) - w.b[2];
                tri3::finishGroup(e, shade, row, c, live, M64x8::fromLaneMask(cand), w, depthOf(w), cover);
            }
            cover.mergeInto(e.j.s, row);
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
            RowCover cover;
            for (std::uint64_t c = e.col0; c < e.col1; c += 8) {
                if (c != e.col0)
                    for (int k = 0; k < 3; ++k) b[k] = b[k] + gstep[k];
                const LaneMask live = liveLanes(c, e.col1);
                const LaneMask cand = live & cmpGe(b[0], eps) & cmpGe(b[1], eps) & cmpGe(b[2], eps);
                if (!cand.any()) {
                    tri3::skipGroup(e, row, c, live, w);
                    continue;
                }
                w.b[0] = b[0];
                w.b[1] = b[1];
                w.b[2] = b[2];
                tri3::finishGroup(e, shade, row, c, live, M64x8::fromLaneMask(cand), w, depthOf(w), cover);
            }
            cover.mergeInto(e.j.s, row);
        }
    }
};

}  // namespace kavri
