// The textured shading, one template for every member: the per-batch
// shading shadeLanes<Interp, Texel, Channels, Filter> that the job
// rasterizers' walks run inline, and the kernel shadeTexturedBatch<Interp,
// Texel, Channels> over the block arguments of textured_kernels.h.
// Interp fixes how u and v are interpolated at the eight lanes (perspective-
// correct for three-node triangles, affine over N nodes otherwise) and the
// order in which the lane-by-lane paths visit the live lanes (texel order for
// three-node triangles, lane order otherwise); Texel is the texel storage
// (uint8, uint16, double); Channels is 1 or 3; Filter is one filter, fixed
// at compile time, or kAnyFilter.
//
// The filter picks one of eight straight paths (nearest and bilinear
// inline, six filters through the texture samplers), at compile time or
// once per batch for kAnyFilter; the weight mode picks the sampler of a
// filtered path once per batch.
//
// Texel indices: positions become indices through f64ToI64, which saturates,
// so +inf and every position beyond the texture read the last column or row,
// -inf and NaN the first. The eight-lane paths clamp on doubles first (the
// same indices) and convert the clamped whole numbers on eight lanes at
// once (f64x8ToI64, the same conversion).
// The sampler paths clamp a position to [-2^62, 2^62] (NaN to -2^62) before
// the floor, so every sampled lane has an in-range origin and a fraction in
// [0, 1].
//
// Arithmetic: every product and sum separately rounded, no fused operation,
// in the orders written below.
//
// NaN results: where both operands of a sum or a product are NaN, the
// processor returns the first one, and which operand comes first is the
// compiler's choice, which differs between instruction sets and between the
// places the shading is compiled into. Two paths can meet two NaNs: bilinear
// (a non-finite position makes the lane NaN, with the NaN of the position or
// of a texel; two NaN texels meet in its blends) and the filtered paths with
// float64 texels (NaN texels meet in their sums; positions are clamped
// first). A lane whose value is NaN is computed again, one lane at a time,
// in a cold function (nanLanes): bilinear with the first NaN in a fixed
// order (nan_order), the filtered paths as the first NaN texel among the
// lane's taps (tap rows top to bottom, each left to right), quieted, or the
// processor's default NaN where no tap is NaN (opposite infinities). Every
// other lane keeps the value of the eight-lane path, and the test is made
// only where a NaN can appear: float64 texels, and the bilinear form for
// any filter. The walks that shade bilinear elements inline with integer
// texels hand an element with a NaN coordinate to the form for any filter
// (TexShade::pickForm): without a NaN among the coordinates, shape values,
// depths and texels every NaN is the processor's default NaN, so the order
// does not matter. The nearest path reads a texel and does no sum.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/batch.h"
#include "core/numconv.h"
#include "core/numconv_lanes.h"
#include "frame/plane_set.h"
#include "frame/shader_records.h"
#include "shading/shade_batch.h"
#include "texture/samplers.h"
#include "texture/texture_view.h"

namespace kavri {

namespace shade {

// Sums and products in which a NaN first operand decides the result: a NaN
// a gives a (quieted), whatever b is; otherwise the one rounded operation,
// whose NaN, if any, is b's or the processor's default NaN. The operands are
// taken in the order written, except in the products of a node's coordinate
// and its weight, where the coordinate comes first.
namespace nan_order {
inline double add(double a, double b) noexcept { return a != a ? quietNaN(a) : a + b; }
inline double mul(double a, double b) noexcept { return a != a ? quietNaN(a) : a * b; }
}  // namespace nan_order

// ---------------------------------------------------------------------------
// Interpolation policies. w holds the lanes' weights of the element's nodes
// (shape values, or screen-space barycentric weights for three-node
// triangles); q and lane_depth are read by Perspective3 only.
//
// The sums below are written from 0; they are formed from the first product
// on. The two differ only where that product is -0 (0 + -0 is +0), and a
// position of -0 samples what +0 samples on every path: its floor, its
// truncation and its clamps give index 0 and fraction +0.

// u = (((0 + N_0 u_0) + N_1 u_1) + ...) in node order; lanes in lane order.
template <int N>
struct Affine {
    static constexpr int kNodes = N;
    static constexpr bool kTexelOrder = false;

    [[gnu::always_inline]] static void coords(const F64x8* w, const F64x8*, const F64x8&,
                                              const ElementAttrs& attrs, F64x8& u, F64x8& v) noexcept {
        const double* us = attrs.slot[0];
        const double* vs = attrs.slot[1];
        F64x8 su = w[0] * F64x8::splat(us[0]), sv = w[0] * F64x8::splat(vs[0]);
#pragma GCC unroll 9
        for (int k = 1; k < N; ++k) {
            su = su + w[k] * F64x8::splat(us[k]);
            sv = sv + w[k] * F64x8::splat(vs[k]);
        }
        u = su;
        v = sv;
    }

    // u and v of lane l with NaN operands in the order of nan_order.
    static void laneCoords(const F64x8* w, const F64x8*, const F64x8&, const ElementAttrs& attrs, int l, double& u,
                           double& v) noexcept {
        const double* us = attrs.slot[0];
        const double* vs = attrs.slot[1];
        double su = nan_order::mul(us[0], w[0][l]), sv = nan_order::mul(vs[0], w[0][l]);
        for (int k = 1; k < N; ++k) {
            su = nan_order::add(su, nan_order::mul(us[k], w[k][l]));
            sv = nan_order::add(sv, nan_order::mul(vs[k], w[k][l]));
        }
        u = su;
        v = sv;
    }
};

// Three-node triangles, perspective-correct: su = ((0 + (w_0 u_0) q_0) +
// (w_1 u_1) q_1) + (w_2 u_2) q_2 and u = r su, with q_k = 1/z_k and r the
// lane's 1 / interpolated reciprocal depth. Live lanes visited in texel order.
struct Perspective3 {
    static constexpr int kNodes = 3;
    static constexpr bool kTexelOrder = true;

    [[gnu::always_inline]] static void coords(const F64x8* w, const F64x8* q, const F64x8& lane_depth,
                                              const ElementAttrs& attrs, F64x8& u, F64x8& v) noexcept {
        const F64x8 us[3] = {F64x8::splat(attrs.slot[0][0]), F64x8::splat(attrs.slot[0][1]),
                             F64x8::splat(attrs.slot[0][2])};
        const F64x8 vs[3] = {F64x8::splat(attrs.slot[1][0]), F64x8::splat(attrs.slot[1][1]),
                             F64x8::splat(attrs.slot[1][2])};
        splatCoords(w, q, lane_depth, us, vs, u, v);
    }

    // The same from the nodes' u and v already in every lane (a walk that
    // keeps them per element reads them as operands, no broadcasts). V is
    // F64x8, or V8d for the eight lanes in one 512-bit register.
    template <class V>
    [[gnu::always_inline]] static void splatCoords(const V* w, const V* q, const V& lane_depth, const V* us,
                                                   const V* vs, V& u, V& v) noexcept {
        V su = (w[0] * us[0]) * q[0], sv = (w[0] * vs[0]) * q[0];
#pragma GCC unroll 2
        for (int k = 1; k < 3; ++k) {
            su = su + (w[k] * us[k]) * q[k];
            sv = sv + (w[k] * vs[k]) * q[k];
        }
        u = lane_depth * su;
        v = lane_depth * sv;
    }

    // u and v of lane l with NaN operands in the order of nan_order.
    static void laneCoords(const F64x8* w, const F64x8* q, const F64x8& lane_depth, const ElementAttrs& attrs,
                           int l, double& u, double& v) noexcept {
        const double* us = attrs.slot[0];
        const double* vs = attrs.slot[1];
        double su = 0, sv = 0;
        for (int k = 0; k < 3; ++k) {
            const double tu = nan_order::mul(nan_order::mul(us[k], w[k][l]), q[k][l]);
            const double tv = nan_order::mul(nan_order::mul(vs[k], w[k][l]), q[k][l]);
            su = k == 0 ? tu : nan_order::add(su, tu);
            sv = k == 0 ? tv : nan_order::add(sv, tv);
        }
        u = nan_order::mul(lane_depth[l], su);
        v = nan_order::mul(lane_depth[l], sv);
    }
};

// ---------------------------------------------------------------------------
// Texel-space helpers.

inline constexpr double kSplitBound = 4611686018427387904.0;  // 2^62
inline constexpr double kRoundHalf = 0.49999999999999994;      // largest double below 1/2

inline std::int64_t clampIndex(std::int64_t i, std::int64_t hi) noexcept {
    if (i > hi) i = hi;
    if (i < 0) i = 0;
    return i;
}

// Position clamped for the sampler paths: NaN -> -2^62, else into
// [-2^62, 2^62]; two selects, no branch (a NaN fails the first comparison).
inline double clampPosition(double x) noexcept {
    const double m = x > -kSplitBound ? x : -kSplitBound;
    return m < kSplitBound ? m : kSplitBound;
}

// Origin and fraction of a position for the samplers.
inline void splitPosition(double x, std::int64_t& i, double& f) noexcept {
    const double xc = clampPosition(x);
    const double fl = std::floor(xc);
    i = f64ToI64(fl);
    f = xc - fl;
}

// The visiting order of the lane-by-lane paths: the live lanes, in lane order
// or sorted (stably) by texel key, (row << 32) | column of the floored,
// clamped position. Returns their count.
template <bool TexelOrder>
inline int liveOrder(LaneMask mask, const F64x8& x, const F64x8& y, std::int64_t cm, std::int64_t rm,
                     int (&order)[8]) noexcept {
    int n = 0;
    for (int l = 0; l < 8; ++l)
        if (mask.test(l)) order[n++] = l;
    if constexpr (TexelOrder) {
        if (n >= 2) {
            std::uint64_t key[8];
            for (int p = 0; p < n; ++p) {
                const int l = order[p];
                const std::int64_t ix = clampIndex(f64ToI64(std::floor(clampPosition(x[l]))), cm);
                const std::int64_t iy = clampIndex(f64ToI64(std::floor(clampPosition(y[l]))), rm);
                key[p] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(iy)) << 32) |
                         static_cast<std::uint64_t>(ix);
            }
            for (int p = 1; p < n; ++p) {
                const std::uint64_t k = key[p];
                const int l = order[p];
                int q = p;
                for (; q > 0 && key[q - 1] > k; --q) {
                    key[q] = key[q - 1];
                    order[q] = order[q - 1];
                }
                key[q] = k;
                order[q] = l;
            }
        }
    }
    return n;
}

// ---------------------------------------------------------------------------
// Dead lanes of a four-lane half.

// By the half's four live bits: each lane's source lane (its own where
// live, the half's first live lane otherwise; every lane its own where none
// is live), as the two 32-bit words of each double.
struct DeadLaneFill {
    alignas(32) std::int32_t words[16][8];
};
inline constexpr DeadLaneFill kDeadLaneFill = [] {
    DeadLaneFill t{};
    for (unsigned bits = 0; bits < 16; ++bits)
        for (int l = 0; l < 4; ++l) {
            const int src = ((bits >> l) & 1u) != 0 || bits == 0 ? l : __builtin_ctz(bits);
            t.words[bits][2 * l] = 2 * src;
            t.words[bits][2 * l + 1] = 2 * src + 1;
        }
    return t;
}();

// A half with its dead lanes holding the first live lane's value, bit for
// bit; with AVX2 one permutation in registers.
inline V4d fillDeadLanes(const V4d& a, unsigned bits) noexcept {
#if defined(__AVX2__)
    const __m256i words = _mm256_load_si256(reinterpret_cast<const __m256i*>(kDeadLaneFill.words[bits]));
    return __builtin_bit_cast(V4d, _mm256_permutevar8x32_epi32(__builtin_bit_cast(__m256i, a), words));
#else
    const std::int32_t* w = kDeadLaneFill.words[bits];
    return V4d{a[w[0] / 2], a[w[2] / 2], a[w[4] / 2], a[w[6] / 2]};
#endif
}

// The vector mask of a batch's live lanes from their bits, one load a half
// from a table of the sixteen half masks (M64x8::fromLaneMask's lanes, all
// ones or all zeros).
struct HalfMasks {
    alignas(32) std::int64_t lanes[16][4];
};
inline constexpr HalfMasks kHalfMasks = [] {
    HalfMasks t{};
    for (unsigned bits = 0; bits < 16; ++bits)
        for (int l = 0; l < 4; ++l) t.lanes[bits][l] = ((bits >> l) & 1u) != 0 ? -1 : 0;
    return t;
}();
// Without AVX-512 each half passes through an empty statement: a blend
// reads only its mask's sign bits, and gcc, which does not know a loaded
// mask to be all ones or all zeros in each lane, would otherwise compare
// each half with zero before its blend.
[[gnu::always_inline]] inline M64x8 liveLaneMask(unsigned bits) noexcept {
    M64x8 m = {*reinterpret_cast<const V4i*>(kHalfMasks.lanes[bits & 15u]),
               *reinterpret_cast<const V4i*>(kHalfMasks.lanes[(bits >> 4) & 15u])};
#if defined(__AVX__) && !defined(__AVX512F__)
    asm("" : "+x"(m.lo), "+x"(m.hi));
#endif
    return m;
}

// ---------------------------------------------------------------------------
// Texel reads.

template <class T>
inline double texel(const T* p) noexcept {
    return static_cast<double>(*p);
}

// 0 or `step` in every lane: step where a > b.
inline I64x8 stepWhere(const F64x8& a, const F64x8& b, std::int64_t step) noexcept {
    const V4i s = {step, step, step, step};
    return {(a.lo > b.lo) & s, (a.hi > b.hi) & s};
}

// Eight texels of one plane at eight indices; one block read when the
// indices are consecutive (same values either way).
template <class T>
inline F64x8 gather8(const T* plane, const I64x8& e, bool run) noexcept {
    F64x8 r;
    if (run) {
        const T* p = plane + e.lo[0];
        if constexpr (std::is_same_v<T, double>) {
            r = F64x8::load(p);
        } else {
            typedef T V4t __attribute__((vector_size(4 * sizeof(T))));
            V4t a, b;
            std::memcpy(&a, p, sizeof a);
            std::memcpy(&b, p + 4, sizeof b);
            r.lo = __builtin_convertvector(a, V4d);
            r.hi = __builtin_convertvector(b, V4d);
        }
    } else {
        // Built in registers (element-wise writes would go through memory).
        r.lo = V4d{texel(plane + e.lo[0]), texel(plane + e.lo[1]), texel(plane + e.lo[2]), texel(plane + e.lo[3])};
        r.hi = V4d{texel(plane + e.hi[0]), texel(plane + e.hi[1]), texel(plane + e.hi[2]), texel(plane + e.hi[3])};
    }
    return r;
}

// ---------------------------------------------------------------------------
// The inputs every path reads.

template <class T>
struct PathInput {
    F64x8 x, y;  // texel-space positions of the eight lanes
    LaneMask mask;
    const TextureView<T>& tex;
    std::int64_t cm, rm;       // cols - 1, rows - 1
    double cols_m1, rows_m1;  // the same as doubles
    double row_stride;        // the texture's row stride as a double
    std::int64_t window_end;  // rm * row stride + cm - 15: the last start of a whole 16-texel read
    double window_cols_m1;    // cols_m1 where the exact filters have window lanes (tex::WindowReach)
};

// max(min(f, hi), 0) with NaN -> 0, on whole numbers held as doubles.
inline F64x8 clampWhole(const F64x8& f, const F64x8& hi) noexcept {
    return min(max(f, F64x8::splat(0.0)), hi);
}

// Nearest, all eight lanes and every channel at once: nearestIndex on all
// lanes is trunc(x + copysign(h, x)) clamped on doubles (NaN -> 0), which is
// what the saturating conversion and the integer clamp give.
template <class T, int C>
[[gnu::always_inline]] inline void pathNearest(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    const F64x8 x = clampWhole(trunc(in.x + copysign(F64x8::splat(kRoundHalf), in.x)), F64x8::splat(in.cols_m1));
    const F64x8 y = clampWhole(trunc(in.y + copysign(F64x8::splat(kRoundHalf), in.y)), F64x8::splat(in.rows_m1));
    const I64x8 idx = f64x8ToI64(y * F64x8::splat(static_cast<double>(in.tex.row_stride)) + x);
    const bool run = idx.consecutive();
    for (int c = 0; c < C; ++c) s[c] = gather8(in.tex.data + c * in.tex.plane_stride, idx, run);
}

// Bilinear, all eight lanes: top = c00 + fx (c01 - c00), bottom = c10 +
// fx (c11 - c10), s = top + fy (bottom - top).
//
// The indices are formed on doubles: with fl = floor(x), the clamped columns
// max(min(ix, W - 1), 0) and max(min(ix + 1, W - 1), 0) of ix = f64ToI64(fl)
// equal the clamps of fl and fl + 1 (NaN and every fl below 0 give 0, every
// fl at or above W - 1 gives W - 1), and x - ix equals x minus fl held in
// [-2^63, 2^63]. The corner (y0, x0) becomes an element index (exact as a
// double below 2^53); the bottom corners add one row stride where y1 > y0.
// With two columns or more, a row's two texels come from one read: at the
// corner's index, or one column left of it on the last column (there x1 =
// x0, and both texels are the read's second); with one column every corner
// is read alone.
//
// 8-bit texels whose lanes of each half (0-3, 4-7) lie on one row, with
// every lane's two columns inside the texture and within sixteen columns of
// each other, are read as one window per row and half (tex::ByteWindow; a
// walk's batch may hold two rows of four lanes): there no column is clamped
// (x0 = fl, x1 = fl + 1, fx = x - fl), so the second column's places are the
// first's plus one; the rows and fy are formed as above. The same texels and
// fractions.
//
// The blend of a row's first texel and its step to the second (d0 =
// c01 - c00, d1 = c11 - c10), the steps formed by the caller; bilinearBlend
// forms them from the four texels. V is F64x8, or V8d for the eight lanes
// in one 512-bit register.
template <class V>
[[gnu::always_inline]] inline V bilinearFromSteps(const V& fx, const V& fy, const V& c00, const V& d0, const V& c10,
                                                  const V& d1) noexcept {
    const V top = c00 + fx * d0;
    const V bottom = c10 + fx * d1;
    return top + fy * (bottom - top);
}
[[gnu::always_inline]] inline F64x8 bilinearBlend(const F64x8& fx, const F64x8& fy, const F64x8& c00,
                                                  const F64x8& c01, const F64x8& c10, const F64x8& c11) noexcept {
    return bilinearFromSteps(fx, fy, c00, c01 - c00, c10, c11 - c10);
}

// The bilinear value of eight lanes from the four 8-bit windows of their
// rows (lanes 0-3 from the windows at rows a, 4-7 from those at rows b),
// each lane's left column at its place (0-14, tex::ByteWindow::places) in
// its windows: i0 for lanes 0-3, i1 for 4-7.
[[gnu::always_inline]] inline F64x8 windowBilinear(const tex::ByteWindow& top_a, const tex::ByteWindow& bottom_a,
                                                   const tex::ByteWindow& top_b, const tex::ByteWindow& bottom_b,
                                                   tex::ByteWindow::V4w i0, tex::ByteWindow::V4w i1,
                                                   const F64x8& fx, const F64x8& fy) noexcept {
    using W = tex::ByteWindow;
    const W::Pattern q00 = W::pattern<0>(i0), q01 = W::pattern<0>(i1);
    const W::Pattern q10 = W::pattern<1>(i0), q11 = W::pattern<1>(i1);
    // Each row's texel difference c01 - c00 (c11 - c10) taken on the
    // integers: the same double as the difference of the two texels as
    // doubles (both exact), one conversion after one integer subtraction.
    const F64x8 c00 = {top_a.pick(q00), top_b.pick(q01)}, c10 = {bottom_a.pick(q00), bottom_b.pick(q01)};
    const F64x8 d0 = {top_a.pickDifference(q00, q10), top_b.pickDifference(q01, q11)};
    const F64x8 d1 = {bottom_a.pickDifference(q00, q10), bottom_b.pickDifference(q01, q11)};
    return bilinearFromSteps(fx, fy, c00, d0, c10, d1);
}

// The first texels of the windows of the rows a, a + 1, b and b + 1 (a and
// b whole doubles, or NaN or infinite) from the column base (whole, at
// least 0): each row clamped as a whole double (the same row as the clamp
// of the integer row; NaN gives 0, and a row of -0 plus 0 gives +0, the
// same row), then row * stride + base, a whole number below a plane's
// texel count, exact as a double. One short scalar chain a window: the
// reads wait on nothing else.
struct WindowStarts {
    std::int64_t at[4];
};
[[gnu::always_inline]] inline WindowStarts windowStarts(double a, double b, double rows_m1, double row_stride,
                                                        double base) noexcept {
    // smallIntOf(r * stride + base) with base added to the bias first: the
    // bias plus base is exact (base is whole and below 2^51), and so is the
    // one sum with r * stride, so the same integer with one addition less
    // on each window's chain.
    const double biased_base = kSmallIntBias + base;
    auto start = [&](double row) __attribute__((always_inline)) {
        const double c = row > 0.0 ? row : 0.0;
        return biasedIntOf((c < rows_m1 ? c : rows_m1) * row_stride + biased_base);
    };
    return {{start(a), start(a + 1.0), start(b), start(b + 1.0)}};
}

template <class T, int C>
[[gnu::always_inline]] inline void pathBilinear(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    const F64x8 one = F64x8::splat(1.0), zero = F64x8::splat(0.0), lim = F64x8::splat(9223372036854775808.0);
    const std::int64_t rs = in.tex.row_stride;
    const F64x8 flx = floor(in.x), fly = floor(in.y);
    auto blend = [&](int c, const F64x8& fx, const F64x8& fy, const F64x8& c00, const F64x8& c01, const F64x8& c10,
                     const F64x8& c11) { s[c] = bilinearBlend(fx, fy, c00, c01, c10, c11); };
    if constexpr (tex::kByteWindowTexels<T>) {
        // Every lane's columns inside (NaN fails) and on the row of its
        // half's first lane: ra for lanes 0-3, rb for 4-7.
        const double ra = fly.lo[0], rb = fly.hi[0];
        const M64x8 inside = (flx >= zero) & (flx < F64x8::splat(in.cols_m1)) &
                             (fly == F64x8{V4d{ra, ra, ra, ra}, V4d{rb, rb, rb, rb}});
        if (inside.laneMask().all()) {
            const F64x8 b = laneMinSplat(flx);
            if (laneMaxSplat(flx).lo[0] - b.lo[0] < double(tex::ByteWindow::kSpan - 1)) {
                const WindowStarts o = windowStarts(ra, rb, in.rows_m1, in.row_stride, b.lo[0]);
                // The reads end at the plane's last texel at the latest.
                if (o.at[1] <= in.window_end && o.at[3] <= in.window_end) {
                    const F64x8 fx = in.x - flx, fy = in.y - min(max(fly, -lim), lim);
                    const F64x8 p0 = flx - b;
                    using W = tex::ByteWindow;
                    const W::V4w i0 = W::places(p0.lo), i1 = W::places(p0.hi);
                    for (int c = 0; c < C; ++c) {
                        const T* plane = in.tex.data + c * in.tex.plane_stride;
                        s[c] = windowBilinear(W::at(plane + o.at[0]), W::at(plane + o.at[1]), W::at(plane + o.at[2]),
                                              W::at(plane + o.at[3]), i0, i1, fx, fy);
                    }
                    return;
                }
            }
        }
    }
    const F64x8 cm = F64x8::splat(in.cols_m1), rm = F64x8::splat(in.rows_m1);
    const F64x8 fx = in.x - min(max(flx, -lim), lim);
    const F64x8 fy = in.y - min(max(fly, -lim), lim);
    const F64x8 x0 = clampWhole(flx, cm), x1 = clampWhole(flx + one, cm);
    const F64x8 y0 = clampWhole(fly, rm), y1 = clampWhole(fly + one, rm);
    const F64x8 d00 = y0 * F64x8::splat(static_cast<double>(rs)) + x0;
    const I64x8 dy = stepWhere(y1, y0, rs);
    if (in.cm == 0) {
        const I64x8 e00 = f64x8ToI64(d00), e10 = e00 + dy;
        const bool run00 = e00.consecutive(), run10 = e10.consecutive();
        for (int c = 0; c < C; ++c) {
            const T* plane = in.tex.data + c * in.tex.plane_stride;
            const F64x8 c00 = gather8(plane, e00, run00), c10 = gather8(plane, e10, run10);
            blend(c, fx, fy, c00, c00, c10, c10);
        }
        return;
    }
    // On the last column (x1 = x0 > 0) the read starts one column left.
    const M64x8 right = x1 > x0;
    const M64x8 last = andNot(x0 > zero, right);
    const I64x8 e = f64x8ToI64(d00 - select(last, one, zero)), e1 = e + dy;
    const M64x8 upper = right | last;  // c01 is the read's second texel
    for (int c = 0; c < C; ++c) {
        const T* plane = in.tex.data + c * in.tex.plane_stride;
        F64x8 lo, hi, lo1, hi1;
        tex::Texel<T>::pairs8(plane, e, lo, hi);
        tex::Texel<T>::pairs8(plane, e1, lo1, hi1);
        blend(c, fx, fy, select(last, hi, lo), select(upper, hi, lo), select(last, hi1, lo1), select(upper, hi1, lo1));
    }
}

// The kernels of filters 2-7, by filter - 2.
using FilterKernels = std::tuple<tex::CatmullRom, tex::Mitchell, tex::Lanczos3, tex::CubicBspline,
                                 tex::QuinticBspline, tex::Lanczos2>;

// One sampler call per live lane in visiting order (the filtered paths
// other than one channel in mode exact), a function of its own: its lane
// indexing keeps the positions in memory, which the eight-lane paths
// compiled beside it need not.
template <bool TexelOrder, class T, int C, int F, int M>
[[gnu::noinline]] void pathFilteredByLane(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    for (int c = 0; c < C; ++c) s[c] = F64x8::splat(0.0);
    int order[8];
    const int n = liveOrder<TexelOrder>(in.mask, in.x, in.y, in.cm, in.rm, order);
    for (int p = 0; p < n; ++p) {
        const int l = order[p];
        std::int64_t ix, iy;
        double fx, fy;
        splitPosition(in.x[l], ix, fx);
        splitPosition(in.y[l], iy, fy);
        double out[3];
        if constexpr (C == 1) {
            constexpr MonoLaneSampler<T> sampler = kMonoSamplers<T>[F][M].lane;
            sampler(out, in.tex, ix, iy, fx, fy);
        } else {
            constexpr RgbSampler<T> sampler = kRgbSamplers<T>[F][M];
            sampler(out, in.tex, ix, iy, fx, fy);
        }
        for (int c = 0; c < C; ++c) s[c].set(l, out[c]);
    }
}

// Filters 2-7 through the samplers. F = filter - 2, M = weight mode 0-2.
// One channel in mode exact: the eight-lane sampler on all lanes, in
// registers; 8-bit lanes whose taps all lie inside the texture on one
// window per tap row take it from their positions directly
// (tex::insideWindowLanes, the same bits). Otherwise one sampler call per
// live lane in visiting order.
template <bool TexelOrder, class T, int C, int F, int M>
[[gnu::always_inline]] inline void pathFiltered(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    if constexpr (C == 1 && M == 0) {
        using Kernel = std::tuple_element_t<F, FilterKernels>;
        if constexpr (tex::kByteWindowTexels<T>) {
            const tex::WindowReach reach{in.window_cols_m1, in.rows_m1};
            if (tex::insideWindowLanes<Kernel>(in.tex, reach, in.x, in.y, in.mask, s[0]))
                return;
        }
        // splitPosition on all eight lanes at once.
        const F64x8 bound = F64x8::splat(kSplitBound);
        const F64x8 xc = min(max(in.x, -bound), bound), yc = min(max(in.y, -bound), bound);
        const F64x8 flx = floor(xc), fly = floor(yc);
        s[0] = tex::exactLanes<Kernel, true>(in.tex, flx, fly, xc - flx, yc - fly, in.mask);
    } else {
        // A copy of its own: the inputs of the other paths stay in registers.
        const PathInput<T> by_lane = in;
        pathFilteredByLane<TexelOrder, T, C, F, M>(by_lane, s);
    }
}

// Filter value for a form that takes the shader's filter per batch.
inline constexpr int kAnyFilter = -1;

template <bool TexelOrder, class T, int C, int Filter>
void samplePathCall(const PathInput<T>& in, int filter, int mode, F64x8 (&s)[C]) noexcept;

// The samples of one filter (Filter fixed, or the shader's for kAnyFilter:
// then one direct call of the filter's path per batch); weight mode 3 takes
// the lut_lerp path.
template <bool TexelOrder, class T, int C, int Filter>
[[gnu::always_inline]] inline void samplePath(const PathInput<T>& in, int filter, int mode, F64x8 (&s)[C]) noexcept {
    if constexpr (Filter == kAnyFilter) {
        switch (filter & 7) {
            case 0: return samplePathCall<TexelOrder, T, C, 0>(in, filter, mode, s);
            case 1: return samplePathCall<TexelOrder, T, C, 1>(in, filter, mode, s);
            case 2: return samplePathCall<TexelOrder, T, C, 2>(in, filter, mode, s);
            case 3: return samplePathCall<TexelOrder, T, C, 3>(in, filter, mode, s);
            case 4: return samplePathCall<TexelOrder, T, C, 4>(in, filter, mode, s);
            case 5: return samplePathCall<TexelOrder, T, C, 5>(in, filter, mode, s);
            case 6: return samplePathCall<TexelOrder, T, C, 6>(in, filter, mode, s);
            default: return samplePathCall<TexelOrder, T, C, 7>(in, filter, mode, s);
        }
    } else if constexpr (Filter == 0) {
        pathNearest<T, C>(in, s);
    } else if constexpr (Filter == 1) {
        pathBilinear<T, C>(in, s);
    } else {
        switch (mode & 3) {
            case 0: return pathFiltered<TexelOrder, T, C, Filter - 2, 0>(in, s);
            case 1: return pathFiltered<TexelOrder, T, C, Filter - 2, 1>(in, s);
            default: return pathFiltered<TexelOrder, T, C, Filter - 2, 2>(in, s);
        }
    }
}

// One filter's path as a function of its own.
template <bool TexelOrder, class T, int C, int Filter>
[[gnu::noinline]] void samplePathCall(const PathInput<T>& in, int filter, int mode, F64x8 (&s)[C]) noexcept {
    samplePath<TexelOrder, T, C, Filter>(in, filter, mode, s);
}

// Stores of the live lanes: lane by lane, touching only live slots, or two
// read-blend-write four-wide stores per plane.
template <int C>
inline void storeLanes(const PlaneSet& planes, std::uint64_t out_index, bool by_lane, LaneMask mask,
                       const F64x8 (&val)[C]) noexcept {
    const M64x8 m = M64x8::fromLaneMask(mask);
    for (int c = 0; c < C; ++c) {
        double* slot = planes.data + (C == 1 ? 0 : static_cast<std::uint64_t>(c) * planes.plane_stride) + out_index;
        if (by_lane) storeMasked(slot, m, val[c]);
        else storeBlend(slot, m, val[c]);
    }
}

template <class T>
inline const NdArrayT<const T>& texelsOf(const TexturedShader& sh) noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) return sh.texture.u8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return sh.texture.u16;
    else return sh.texture.f64;
}

// The samplers' view of the shader's texture: its data, the shader's rows
// and columns, the plane and row strides.
template <class T>
inline TextureView<T> textureViewOf(const TexturedShader& sh) noexcept {
    const NdArrayT<const T>& a = texelsOf<T>(sh);
    TextureView<T> v;
    v.data = a.data;
    v.rows = static_cast<std::int64_t>(sh.rows);
    v.cols = static_cast<std::int64_t>(sh.cols);
    v.plane_stride = static_cast<std::int64_t>(a.strides[0]);
    v.row_stride = static_cast<std::int64_t>(a.strides[1]);
    return v;
}

// What the shading of an element reads of its shader, taken once.
template <class T>
struct TexSampling {
    TextureView<T> tex;
    std::int64_t cm = 0, rm = 0;       // cols - 1, rows - 1
    double cols_m1 = 0, rows_m1 = 0;  // the same as doubles
    double row_stride = 0;            // as a double
    std::int64_t window_end = 0;      // see PathInput
    double window_cols_m1 = 0;        // see PathInput
    double scale = 1, offset = 0;
    int filter = 0, mode = 0;

    static TexSampling of(const TexturedShader& sh) noexcept {
        TexSampling t;
        t.tex = textureViewOf<T>(sh);
        t.cm = t.tex.cols - 1;
        t.rm = t.tex.rows - 1;
        t.cols_m1 = static_cast<double>(t.cm);
        t.rows_m1 = static_cast<double>(t.rm);
        t.row_stride = static_cast<double>(t.tex.row_stride);
        t.window_end = t.rm * t.tex.row_stride + t.cm - (tex::ByteWindow::kSpan - 1);
        t.window_cols_m1 = tex::WindowReach::columnLimit(t.tex.rows, t.tex.row_stride, t.cols_m1);
        t.scale = sh.scale;
        t.offset = sh.offset;
        t.filter = sh.filter;
        t.mode = sh.weight_mode;
        return t;
    }
};

// Bilinear over one plane of 8-bit texels for the batches of a row pair
// (lanes 0-3 on the pair's upper row, 4-7 on its lower one), from one
// window per texel row for the whole pair: the four windows (two rows a
// half, as in pathBilinear) are read and placed once, from the rows of the
// pair's first batch (its first live lanes, or with the element's columns
// its first lanes) and the smallest column of the first and last batches'
// live lanes, and a batch whose lanes they hold (every live lane on its
// half's texel row, every lane's two columns inside the texture and the
// windows) only picks its texels, both halves at once. The texels,
// fractions and sums are those of pathBilinear.
//
// The windows' columns may also be fixed once for all the pairs of an
// element (PairColumns::ofElement): lanes() tests every batch whatever the
// columns, so any first column gives the same samples, and one that holds
// the element's whole texel span holds every batch the pair's own would.
struct PairColumns {
    using W = tex::ByteWindow;
    V4d base;  // the windows' first column, in every lane
    V4d last;  // the last left column the windows hold (base to base + 14), in every lane

    // From the first column b (whole, at least 0 and below the texture's
    // last column): the last left column the windows hold is 14 columns
    // right of the first, or the texture's second last column.
    [[gnu::always_inline]] static PairColumns from(const TexSampling<std::uint8_t>& ts, V4d b) noexcept {
        const double l = b[0] + double(W::kSpan - 2);
        const double last = l < ts.cols_m1 - 1.0 ? l : ts.cols_m1 - 1.0;
        return {b, V4d{last, last, last, last}};
    }

    // The columns for every pair of an element whose nodes have the texture
    // coordinates u (three nodes): one column left of the least node column
    // (a lane inside the element lies between its nodes' columns, up to
    // the inside tolerance and rounding), where the windows then reach one
    // column right of the greatest. False where they do not (the pairs then
    // place their own columns); a NaN node column fails the tests or is
    // left out of the least and greatest, which any first column allows.
    [[gnu::always_inline]] static bool ofElement(const TexSampling<std::uint8_t>& ts, const double* u,
                                                 PairColumns& out) noexcept {
        const double x0 = u[0] * ts.cols_m1, x1 = u[1] * ts.cols_m1, x2 = u[2] * ts.cols_m1;
        const double lo = std::min(std::min(x0, x1), x2), hi = std::max(std::max(x0, x1), x2);
        const double b = std::floor(lo) - 1.0;
        // NaN fails every comparison; an infinite node column fails the span.
        if (!(b >= 0.0 && b < ts.cols_m1 && std::floor(hi) + 1.0 <= b + double(W::kSpan - 2))) return false;
        out = from(ts, V4d{b, b, b, b});
        return true;
    }
};

struct PairWindows {
    using W = tex::ByteWindow;
    using P = tex::ByteWindowPair;
    // The windows of each half's upper texel row side by side (lanes 0-3
    // from the first, 4-7 from the second), and those of the lower rows:
    // a batch picks both halves with one shuffle a pick.
    P top, bottom;
    V4d base;    // the windows' first column, in every lane
    V4d last;    // the last left column they hold, in every lane
    F64x8 rows;  // the texel rows of lanes 0-3 and 4-7
#if !defined(__AVX512F__)
    P::V8w span;  // last - base in every 32-bit lane, for the test of the places (lanes)
#endif

    // From the first and last batch of the pair (the same batch for a pair
    // of one; x, y, bits: positions, whatever the dead lanes hold, and the
    // live lanes): false where no windows can be placed.
    template <class Batch>
    [[gnu::always_inline]] bool init(const TexSampling<std::uint8_t>& ts, const Batch& first,
                                     const Batch& end) noexcept {
        // The windows' first column the floor of the two batches' smallest
        // column over their live lanes (floor keeps the order), NaN failing
        // the test.
        const F64x8 inf = F64x8::splat(__builtin_inf());
        const F64x8 xa = select(M64x8::fromLaneMask(LaneMask{std::uint8_t(first.bits)}), tex::asHalves(first.x), inf);
        const F64x8 xb = select(M64x8::fromLaneMask(LaneMask{std::uint8_t(end.bits)}), tex::asHalves(end.x), inf);
        const V4d b = floor(laneMinSplat(min(xa, xb))).lo;
        if (!(b[0] >= 0.0 && b[0] < ts.cols_m1)) return false;
        // Each half's row from its first live lane in the first batch, else
        // in the last, else the last batch's first live lane.
        const Batch& ra = (first.bits & 15u) != 0 ? first : end;
        const Batch& rb = (first.bits >> 4) != 0 ? first : end;
        // The lanes read from the positions as stored, one load each
        // (indexing the halves would branch on the half).
        const unsigned la = (ra.bits & 15u) != 0 ? ra.bits & 15u : ra.bits;
        const unsigned lb = (rb.bits >> 4) != 0 ? rb.bits & 0xf0u : rb.bits;
        double ya, yb;
        std::memcpy(&ya, reinterpret_cast<const char*>(&ra.y) + 8 * __builtin_ctz(la), sizeof ya);
        std::memcpy(&yb, reinterpret_cast<const char*>(&rb.y) + 8 * __builtin_ctz(lb), sizeof yb);
        return place(ts, std::floor(ya), std::floor(yb), PairColumns::from(ts, b));
    }

    // The same with the columns given (PairColumns::ofElement), for a pair
    // of the walk, whose batches keep every lane's own position (the dead
    // lanes' included): each half's row from its first lane in the pair's
    // first batch, live or not, read at a fixed place. That lane lies in
    // the element's box on its half's row, at most three columns from the
    // batch's live lanes, which mostly share its texel row (a lower row
    // past the box has no live lane, so whatever its NaN gives decides
    // nothing); choosing a live lane took a branch per half, a bit scan and
    // a load from a variable place on the way to every window read.
    template <class Batch>
    [[gnu::always_inline]] bool init(const TexSampling<std::uint8_t>& ts, const Batch& first,
                                     const PairColumns& columns) noexcept {
        return place(ts, std::floor(tex::asHalves(first.y).lo[0]), std::floor(tex::asHalves(first.y).hi[0]), columns);
    }

    // The windows at the texel rows fa (lanes 0-3) and fb (4-7), whole
    // doubles or NaN or infinite, and the columns given. Any row and column
    // serve: lanes() tests every batch.
    [[gnu::always_inline]] bool place(const TexSampling<std::uint8_t>& ts, double fa, double fb,
                                      const PairColumns& columns) noexcept {
        // Rows clamped as the sampler paths clamp positions: a live lane on
        // its row then has the fraction y - floor(y) of pathBilinear's
        // clamped floor.
        const F64x8 bound = F64x8::splat(kSplitBound);
        rows = min(max(F64x8{V4d{fa, fa, fa, fa}, V4d{fb, fb, fb, fb}}, -bound), bound);
        base = columns.base;
        last = columns.last;
#if !defined(__AVX512F__)
        // A whole number from 0 to 14 (last is at least base: PairColumns),
        // exact.
        const W::V4w s = W::places(last - base);
        span = P::places(s, s);
#endif
        // The windows' rows from the floors themselves: their clamp to the
        // texture's rows gives the rows of the clamped floors.
        const WindowStarts o = windowStarts(fa, fb, ts.rows_m1, ts.row_stride, base[0]);
        if (!(o.at[1] <= ts.window_end && o.at[3] <= ts.window_end)) return false;
        const std::uint8_t* plane = ts.tex.data;
        top = P::at(plane + o.at[0], plane + o.at[2]);
        bottom = P::at(plane + o.at[1], plane + o.at[3]);
        return true;
    }

    // The samples s of one batch at positions x and y with live lanes
    // `live` (a bit each), if the windows hold its live lanes: every live
    // lane's left column from base to last (NaN fails) and on its half's
    // row. Its place in the windows is then its column minus base (whole,
    // exact, 0-14). The test takes the lanes' bits, so a dead lane, whatever
    // it holds, decides nothing; its place and sample are never used.
    [[gnu::always_inline]] bool lanes(const F64x8& x, const F64x8& y, unsigned live, F64x8& s) const noexcept {
#if defined(__AVX512F__)
        V8d v;
        if (!lanes8(tex::joinHalves(x), tex::joinHalves(y), live, v)) return false;
        s = tex::splitHalves(v);
        return true;
#else
        const F64x8 flx = floor(x), fly = floor(y);
        // The lanes' places first, and the columns' test on them: a place
        // is the truncation of flx - base to a 32-bit integer (INT32_MIN
        // for NaN, an infinity and beyond the range), and it lies from 0 to
        // span, as an unsigned integer, exactly where the column lies from
        // base to last. Both are whole, so where the column is held its
        // difference is whole, at most 14 and exact (Sterbenz's lemma from
        // base 14 on, small whole numbers below), the place itself; where
        // it is not, the exact difference is a whole number below 0 or
        // above span, which rounds to a whole number on the same side (the
        // rounding is monotone and those bounds are doubles), so the place
        // is negative (a large unsigned integer), above span, or INT32_MIN.
        const P::V8w i = P::places(W::places(flx.lo - base), W::places(flx.hi - base));
        const unsigned held = placesWithin(i, span) & (fly == rows).laneMask().bits;
        if ((live & ~held) != 0) return false;
        // Both halves picked together, each from its own 16 bytes: the
        // texels and differences of windowBilinear, the same sums.
        const P::Pattern q0 = P::pattern<0>(i), q1 = P::pattern<1>(i);
        const F64x8 c00 = tex::splitHalves(top.pick(q0)), c10 = tex::splitHalves(bottom.pick(q0));
        const F64x8 d0 = tex::splitHalves(top.pickDifference(q0, q1));
        const F64x8 d1 = tex::splitHalves(bottom.pickDifference(q0, q1));
        s = bilinearFromSteps(x - flx, y - fly, c00, d0, c10, d1);
        return true;
#endif
    }
    // The same for positions held with the eight lanes in one vector
    // (lanes 0-3 the first half), the sample s so too.
    [[gnu::always_inline]] bool lanes(const V8d& x, const V8d& y, unsigned live, V8d& s) const noexcept {
#if defined(__AVX512F__)
        return lanes8(x, y, live, s);
#else
        F64x8 h;
        if (!lanes(tex::splitHalves(x), tex::splitHalves(y), live, h)) return false;
        s = tex::joinHalves(h);
        return true;
#endif
    }
#if !defined(__AVX512F__)
    // The bits of the lanes whose place is at most span, both taken as
    // unsigned integers.
    [[gnu::always_inline]] static unsigned placesWithin(P::V8w i, P::V8w span) noexcept {
        const P::V8w in = P::V8w(P::V8u(i) <= P::V8u(span));
#if defined(__AVX__)
        return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(__m256i(in))));
#else
        unsigned bits = 0;
        for (int l = 0; l < 8; ++l) bits |= unsigned(in[l] != 0) << l;
        return bits;
#endif
    }
#endif
    // Whether a walk's batches are best held as V8d (lanes() above then
    // takes them as they are): on AVX-512 builds.
#if defined(__AVX512F__)
    static constexpr bool kEightLanes = true;
#else
    static constexpr bool kEightLanes = false;
#endif
#if defined(__AVX512F__)
    // The same with the eight lanes in one 512-bit register each (lanes
    // 0-3 the first half): one instruction where the halves take two, the
    // same comparisons (ordered: NaN fails), places, picks and sums lane by
    // lane.
    [[gnu::always_inline]] bool lanes8(const V8d& x, const V8d& y, unsigned live, V8d& s) const noexcept {
        // The zero-masked forms with every lane kept (the plain ones leave
        // their pass-through operand undefined, which gcc takes for a read
        // of an uninitialised value).
        const V8d flx = _mm512_maskz_roundscale_pd(__mmask8(0xff), x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const V8d fly = _mm512_maskz_roundscale_pd(__mmask8(0xff), y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const V8d b8 = tex::joinHalves(F64x8{base, base}), l8 = tex::joinHalves(F64x8{last, last});
        const __mmask8 held = _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(flx, b8, _CMP_GE_OQ), flx, l8, _CMP_LE_OQ), fly,
            tex::joinHalves(rows), _CMP_EQ_OQ);
        if ((live & ~unsigned(held)) != 0) return false;
        const P::V8w i = P::V8w(numconv_detail::truncateEight(flx - b8));
        const P::Pattern q0 = P::pattern<0>(i), q1 = P::pattern<1>(i);
        s = bilinearFromSteps(x - flx, y - fly, top.pick(q0), top.pickDifference(q0, q1), bottom.pick(q0),
                              bottom.pickDifference(q0, q1));
        return true;
    }
#endif
};

// True when a lane of some channel is NaN (a sum of opposite infinities
// also answers true: bilinearNaNLanes then finds no lane to redo).
template <int C>
inline bool anyNaN(const F64x8 (&s)[C]) noexcept {
    F64x8 t = s[0];
    for (int c = 1; c < C; ++c) t = t + s[c];
    return anyNaN(t);
}

// The values of the live lanes whose value is NaN in a channel, again, for
// the bilinear path: one lane at a time with the operands ordered by
// nan_order (see the head of this file): the positions, columns, rows,
// fractions and texels of pathBilinear (clamps on doubles, NaN to 0) and its
// sums.
template <class Interp, class T, int C>
void bilinearNaNLanes(const TexSampling<T>& ts, const ElementAttrs& attrs, const F64x8* w, const F64x8* q,
                      const F64x8& lane_depth, LaneMask mask, F64x8 (&s)[C]) noexcept {
    constexpr double lim = 9223372036854775808.0;
    auto whole = [](double f, double hi) {
        const double m = f > 0.0 ? f : 0.0;
        return m < hi ? m : hi;
    };
    auto fraction = [](double p, double fl) {
        const double m = fl > -lim ? fl : -lim;
        return p - (m < lim ? m : lim);
    };
    for (int l = 0; l < 8; ++l) {
        bool nan = false;
        for (int c = 0; c < C; ++c) nan |= s[c][l] != s[c][l];
        if (!nan || !mask.test(l)) continue;
        double u, v;
        Interp::laneCoords(w, q, lane_depth, attrs, l, u, v);
        const double x = nan_order::mul(u, ts.cols_m1), y = nan_order::mul(v, ts.rows_m1);
        const double flx = std::floor(x), fly = std::floor(y);
        const double fx = fraction(x, flx), fy = fraction(y, fly);
        const std::int64_t x0 = f64ToI64(whole(flx, ts.cols_m1)), x1 = f64ToI64(whole(flx + 1.0, ts.cols_m1));
        const std::int64_t r0 = f64ToI64(whole(fly, ts.rows_m1)) * ts.tex.row_stride;
        const std::int64_t r1 = f64ToI64(whole(fly + 1.0, ts.rows_m1)) * ts.tex.row_stride;
        for (int c = 0; c < C; ++c) {
            const T* plane = ts.tex.data + c * ts.tex.plane_stride;
            const double c00 = texel(plane + r0 + x0), c01 = texel(plane + r0 + x1);
            const double c10 = texel(plane + r1 + x0), c11 = texel(plane + r1 + x1);
            const double top = nan_order::add(c00, nan_order::mul(fx, c01 - c00));
            const double bottom = nan_order::add(c10, nan_order::mul(fx, c11 - c10));
            s[c].set(l, nan_order::add(top, nan_order::mul(fy, bottom - top)));
        }
    }
}

// The same for a filtered path (kernel K) with float64 texels: a live lane
// whose value is NaN in a channel takes the first NaN texel of that
// channel's plane among its taps (tap rows top to bottom, each left to
// right; the taps clamped as the samplers clamp them), quieted, or the
// default NaN where none is NaN (infinities that cancel). x and y are the
// positions the path sampled.
template <class K, int C>
void filteredNaNLanes(const TextureView<double>& tex, const F64x8& x, const F64x8& y, LaneMask mask,
                      F64x8 (&s)[C]) noexcept {
    constexpr int n = K::kTaps, o0 = K::kFirstOffset;
    for (int l = 0; l < 8; ++l) {
        if (!mask.test(l)) continue;
        std::int64_t ix, iy;
        double fx, fy;
        splitPosition(x[l], ix, fx);
        splitPosition(y[l], iy, fy);
        const std::int64_t bx = tex::clampBase<n>(ix, tex.cols), by = tex::clampBase<n>(iy, tex.rows);
        for (int c = 0; c < C; ++c) {
            if (s[c][l] == s[c][l]) continue;
            const double* plane = tex.data + c * tex.plane_stride;
            s[c].set(l, firstNaN(n * n, [&](std::uint64_t t) {
                         return plane[tex::clampTap(by + o0 + std::int64_t(t / n), tex.rows) * tex.row_stride +
                                      tex::clampTap(bx + o0 + std::int64_t(t % n), tex.cols)];
                     }));
        }
    }
}

// The NaN lanes of a batch in a fixed order, by the shader's filter (1-7;
// the caller does not call it for nearest): x and y are the positions the
// path sampled, the other arguments those of shadeLanes.
template <class Interp, class T, int C>
[[gnu::cold, gnu::noinline]] void nanLanes(const TexSampling<T>& ts, const ElementAttrs& attrs, const F64x8* w,
                                           const F64x8* q, const F64x8& lane_depth, const F64x8& x, const F64x8& y,
                                           LaneMask mask, F64x8 (&s)[C]) noexcept {
    const int f = ts.filter & 7;
    if (f == 1) return bilinearNaNLanes<Interp>(ts, attrs, w, q, lane_depth, mask, s);
    if constexpr (std::is_same_v<T, double>) {
        [&]<int... F>(std::integer_sequence<int, F...>) {
            ((f == F + 2 ? filteredNaNLanes<std::tuple_element_t<F, FilterKernels>>(ts.tex, x, y, mask, s) : void()),
             ...);
        }(std::make_integer_sequence<int, kFilteredKernelCount>{});
    }
}

// Whether a batch's values of a path can hold a NaN that two NaN operands
// gave (see the head of this file): bilinear, and every filtered path with
// float64 texels. Filter is the path's filter, or kAnyFilter with the
// shader's filter f. Integer texels at a NaN position reach the inline
// bilinear walks never (TexShade::pickForm), the form for any filter only.
template <class T, int Filter>
[[gnu::always_inline]] inline bool nanOrderMatters(int f) noexcept {
    constexpr bool float_texels = std::is_same_v<T, double>;
    if constexpr (Filter == 0) return false;
    else if constexpr (Filter == kAnyFilter) return f == 1 || (float_texels && f >= 2);
    else return float_texels;
}

// x = u (cols - 1) and y = v (rows - 1), each dead lane given a live
// lane's position as shadeLanes says.
[[gnu::always_inline]] inline void texelPositions(const F64x8& u, const F64x8& v, const F64x8& cols_m1,
                                                  const F64x8& rows_m1, LaneMask mask, F64x8& x, F64x8& y) noexcept {
    x = u * cols_m1;
    y = v * rows_m1;
    if (mask.bits != 0xff && mask.bits != 0) {
        const unsigned lo = mask.bits & 15u, hi = mask.bits >> 4;
        x = {fillDeadLanes(x.lo, lo), fillDeadLanes(x.hi, hi)};
        y = {fillDeadLanes(y.lo, lo), fillDeadLanes(y.hi, hi)};
        if (lo == 0) {
            x.lo = x.hi;
            y.lo = y.hi;
        } else if (hi == 0) {
            x.hi = x.lo;
            y.hi = y.lo;
        }
    }
}

}  // namespace shade

// The texel-space positions of a batch's eight lanes (the first steps of
// shadeLanes): u and v interpolated, times the texture's width and height
// minus 1 (shade::texelPositions).
template <class Interp, class Texel>
[[gnu::always_inline]] inline void lanePositions(const shade::TexSampling<Texel>& ts, const ElementAttrs& attrs,
                                                 const F64x8* w, const F64x8* q, const F64x8& lane_depth,
                                                 LaneMask mask, F64x8& x, F64x8& y) noexcept {
    F64x8 u, v;
    Interp::coords(w, q, lane_depth, attrs, u, v);
    shade::texelPositions(u, v, F64x8::splat(ts.cols_m1), F64x8::splat(ts.rows_m1), mask, x, y);
}

namespace shade {

// The texture sampled at the positions x and y of a batch (lanePositions)
// with the filter, before the NaN pass and the value mapping.
template <bool TexelOrder, class Texel, int Channels, int Filter>
[[gnu::always_inline]] inline void sampledLanes(const TexSampling<Texel>& ts, const F64x8& x, const F64x8& y,
                                                LaneMask mask, F64x8 (&s)[Channels]) noexcept {
    const PathInput<Texel> in{x, y, mask, ts.tex, ts.cm, ts.rm, ts.cols_m1, ts.rows_m1, ts.row_stride, ts.window_end,
                              ts.window_cols_m1};
    samplePath<TexelOrder, Texel, Channels, Filter>(in, ts.filter, ts.mode, s);
}

// Every channel mapped through the shader's scale and offset (given in
// every lane, or taken from the shader).
template <int Channels>
[[gnu::always_inline]] inline void mappedLanes(const F64x8& scale, const F64x8& offset, F64x8 (&s)[Channels]) noexcept {
    for (int c = 0; c < Channels; ++c) s[c] = s[c] * scale + offset;
}
template <class Texel, int Channels>
[[gnu::always_inline]] inline void mappedLanes(const TexSampling<Texel>& ts, F64x8 (&s)[Channels]) noexcept {
    mappedLanes(F64x8::splat(ts.scale), F64x8::splat(ts.offset), s);
}

}  // namespace shade

// One batch of eight lanes: u and v interpolated from the lanes' weights w
// (and, for three-node triangles, the node reciprocal depths q and the lane
// depths), the texture sampled with the filter, every channel mapped through
// scale and offset into s. Dead lanes are computed too (the exact one-channel
// path skips a four-lane half without a live lane: its lanes give
// scale * 0 + offset); the caller stores the live ones. A dead lane takes the
// position of the first live lane of its half (lanes 0-3, 4-7), or, where its
// own half has none, the position the other half's lane in its place has
// then, so that what it held (NaN weights past
// a triangle's box, positions off the live lanes' texel rows) keeps no batch
// off the paths that read texture windows by half (a batch of two rows of
// four lanes keeps each half on its own row): every lane's result depends on
// its own position only.
template <class Interp, class Texel, int Channels, int Filter>
[[gnu::always_inline]] inline void shadeLanes(const shade::TexSampling<Texel>& ts, const ElementAttrs& attrs,
                                              const F64x8* w, const F64x8* q, const F64x8& lane_depth, LaneMask mask,
                                              F64x8 (&s)[Channels]) noexcept {
    static_assert(Channels == 1 || Channels == 3);
    F64x8 x, y;
    lanePositions<Interp>(ts, attrs, w, q, lane_depth, mask, x, y);
    shade::sampledLanes<Interp::kTexelOrder, Texel, Channels, Filter>(ts, x, y, mask, s);
    if (shade::nanOrderMatters<Texel, Filter>(ts.filter & 7) && shade::anyNaN(s)) [[unlikely]]
        shade::nanLanes<Interp>(ts, attrs, w, q, lane_depth, x, y, mask, s);
    shade::mappedLanes(ts, s);
}

// shadeLanes with the filter taken per batch, compiled once per (Interp,
// Texel, Channels) in textured_kernels.cpp: the form a walk calls where it
// does not compile the shading into itself (the statistics members).
template <class Interp, class Texel, int Channels>
void shadeLanesShared(const shade::TexSampling<Texel>& ts, const ElementAttrs& attrs, const F64x8* w,
                      const F64x8* q, const F64x8& lane_depth, LaneMask mask, F64x8 (&s)[Channels]) noexcept;

template <class Interp, class Texel, int Channels>
void shadeTexturedBatch(const ShadeBatch& batch, const ShapeValueBlock& shape, const InverseDepthBlock& inverse_depth,
                        const ElementAttrs& attrs, const TexturedShader& shader, const PlaneSet& values,
                        LaneMask mask, const F64x8& lane_depth) noexcept {
    F64x8 w[Interp::kNodes], q[3];
    for (int k = 0; k < Interp::kNodes; ++k) w[k] = shape.node(k);
    for (int k = 0; k < 3; ++k) q[k] = inverse_depth.node(k);
    F64x8 s[Channels];
    shadeLanes<Interp, Texel, Channels, shade::kAnyFilter>(shade::TexSampling<Texel>::of(shader), attrs, w, q,
                                                          lane_depth, mask, s);
    shade::storeLanes<Channels>(values, batch.out_index, (batch.store_by_lane & 1) != 0, mask, s);
}

}  // namespace kavri
