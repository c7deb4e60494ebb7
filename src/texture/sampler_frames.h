// The two frames every filtered sampler runs.
//
// The tap-window frame (one position per call, one or three channel
// planes): interior positions, whose taps all lie inside the texture, sum
// each tap row over adjacent texels and scale the separable sum by
// 1 / (Sx * Sy); other positions clamp every tap to the edge and divide the
// n x n sum by the sum of the n x n weight products. Used with table weights
// for one and three channels and with exact weights for three channels.
//
// The eight-lane exact frame (single channel): every tap of every lane is
// clamped, and each lane's n x n sum is scaled by the reciprocal of its
// weight sum.
//
// Tap indices: the base index is first clamped to a range that keeps every
// tap on the same side of the texture, so adding the offsets cannot
// overflow and an extreme base reads its nearest edge with all taps; then
// each tap is clamped into [0, n - 1] (minimum first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/batch.h"
#include "core/numconv.h"
#include "core/numconv_lanes.h"
#include "texture/filter_kernels.h"
#include "texture/texel.h"
#include "texture/texture_view.h"
#include "texture/weight_policy.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace kavri::tex {

inline constexpr double kWeightSumFloor = 1e-9;

template <int Taps>
inline std::int64_t clampBase(std::int64_t i, std::int64_t n) noexcept {
    constexpr std::int64_t lo = -(TapWindow<Taps>::kFirstOffset + Taps);  // last tap at -1
    const std::int64_t hi = n - TapWindow<Taps>::kFirstOffset;            // first tap at n
    return i < lo ? lo : (i > hi ? hi : i);
}

inline std::int64_t clampTap(std::int64_t i, std::int64_t n) noexcept {
    const std::int64_t m = i < n - 1 ? i : n - 1;
    return m > 0 ? m : 0;
}

// True when every tap of base i lies in [0, n).
template <int Taps>
inline bool tapsInside(std::int64_t i, std::int64_t n) noexcept {
    constexpr int o0 = TapWindow<Taps>::kFirstOffset;
    return i >= -o0 && i <= n - (Taps + o0);
}

// wx[0] t[0] + wx[1] t[1] + ... over one tap row of adjacent texels, added
// left to right from the first product.
template <int Taps, class T>
__attribute__((always_inline)) inline double tapRowSum(const T* p, V4d w4, const double* wx) noexcept {
    const V4d m = w4 * Texel<T>::run4(p);
    double h = ((m[0] + m[1]) + m[2]) + m[3];
    if constexpr (Taps == 6) {
        const V4d tail = Texel<T>::run4(p + 2);  // taps 2..5; lanes 2 and 3 are taps 4 and 5
        h = h + wx[4] * tail[2];
        h = h + wx[5] * tail[3];
    }
    return h;
}

// Four rows of four doubles transposed in place (row l, column k -> row k,
// column l).
[[gnu::always_inline]] inline void transpose4(V4d& a, V4d& b, V4d& c, V4d& d) noexcept {
    V4d t[4];
    kavri::transpose4(a, b, c, d, t);
    a = t[0];
    b = t[1];
    c = t[2];
    d = t[3];
}

// The row sums h_0 .. h_3 of the first four tap rows, lane j holding h_j:
// the rows are read as runs and transposed, so that each column of taps is
// one vector and the products of a row are still added left to right.
template <int Taps, class T>
__attribute__((always_inline)) inline V4d firstRowSums(const T* p, std::int64_t rowStride, const double* wx) noexcept {
    V4d c0 = Texel<T>::run4(p), c1 = Texel<T>::run4(p + rowStride), c2 = Texel<T>::run4(p + 2 * rowStride),
        c3 = Texel<T>::run4(p + 3 * rowStride);
    transpose4(c0, c1, c2, c3);
    V4d h = V4d{wx[0], wx[0], wx[0], wx[0]} * c0 + V4d{wx[1], wx[1], wx[1], wx[1]} * c1;
    h = h + V4d{wx[2], wx[2], wx[2], wx[2]} * c2;
    h = h + V4d{wx[3], wx[3], wx[3], wx[3]} * c3;
    if constexpr (Taps == 6) {
        // Taps 2..5 of each row, transposed: the last two columns are taps 4 and 5.
        V4d d2 = Texel<T>::run4(p + 2), d3 = Texel<T>::run4(p + rowStride + 2),
            c4 = Texel<T>::run4(p + 2 * rowStride + 2), c5 = Texel<T>::run4(p + 3 * rowStride + 2);
        transpose4(d2, d3, c4, c5);
        h = h + V4d{wx[4], wx[4], wx[4], wx[4]} * c4;
        h = h + V4d{wx[5], wx[5], wx[5], wx[5]} * c5;
    }
    return h;
}

template <class K, class W, class T, int Planes>
void sampleTapWindow(double* out, const TextureView<T>& tex, std::int64_t ix, std::int64_t iy, double fx,
                     double fy) noexcept {
    constexpr int n = K::kTaps;
    constexpr int o0 = K::kFirstOffset;
    double wx[n], wy[n];
    axisWeights<W>(fx, fy, wx, wy);

    if (tapsInside<n>(ix, tex.cols) && tapsInside<n>(iy, tex.rows)) {
        double sx = wx[0], sy = wy[0];
        for (int k = 1; k < n; ++k) sx = sx + wx[k];
        for (int k = 1; k < n; ++k) sy = sy + wy[k];
        const double s = sx * sy;
        const double g = magnitude(s) > kWeightSumFloor ? 1.0 / s : 1.0;
        const T* base = tex.data + (iy + o0) * tex.row_stride + (ix + o0);
        const V4d w4 = {wx[0], wx[1], wx[2], wx[3]};
        const V4d wy4 = {wy[0], wy[1], wy[2], wy[3]};
        for (int c = 0; c < Planes; ++c) {
            const T* p = base + c * tex.plane_stride;
            // Rows 0-3 together: wy_j * h_j in lane j, then added in row order.
            const V4d y = wy4 * firstRowSums<n>(p, tex.row_stride, wx);
            double acc = 0.0;
            acc = acc + y[0];
            acc = acc + y[1];
            acc = acc + y[2];
            acc = acc + y[3];
            for (int j = 4; j < n; ++j) acc = acc + wy[j] * tapRowSum<n>(p + j * tex.row_stride, w4, wx);
            out[c] = g * acc;
        }
        return;
    }

    std::int64_t col[n];
    const std::int64_t bx = clampBase<n>(ix, tex.cols);
    const std::int64_t by = clampBase<n>(iy, tex.rows);
    for (int k = 0; k < n; ++k) col[k] = clampTap(bx + o0 + k, tex.cols);
    double total = 0.0;
    double acc[Planes];
    for (int c = 0; c < Planes; ++c) acc[c] = 0.0;
    // Unrolled so that the channel sums stay in registers.
    for (int j = 0; j < n; ++j) {
        const T* row = tex.data + clampTap(by + o0 + j, tex.rows) * tex.row_stride;
#pragma GCC unroll 6
        for (int k = 0; k < n; ++k) {
            const double p = wx[k] * wy[j];
            total = total + p;
#pragma GCC unroll 3
            for (int c = 0; c < Planes; ++c) acc[c] = acc[c] + p * Texel<T>::at(row + c * tex.plane_stride + col[k]);
        }
    }
    const bool normalise = magnitude(total) > kWeightSumFloor;
    for (int c = 0; c < Planes; ++c) out[c] = normalise ? acc[c] / total : acc[c];
}

// The n tap weights of four lanes' fractions (exactLanes).
template <class K, bool UnitFractions>
__attribute__((always_inline)) inline void tapWeights4(V4d f, V4d (&w)[K::kTaps]) noexcept {
    [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
        if constexpr (UnitFractions)
            ((w[k] = unitTapWeights<K, k>(f)), ...);
        else
            ((w[k] = K::template weight<V4d>(f + double(-(K::kFirstOffset + k)))), ...);
    }(std::make_integer_sequence<int, K::kTaps>{});
}

// 1 / S of four or eight lanes whose weight sums S lie near 1, as those of
// positive grid weights do (kPositiveGridWeights: each axis's weights sum
// to 1 but for their roundings, and their products' sum lies within a few
// units in the last place of 1). There the correctly rounded quotient is
// 2 - S rounded toward +infinity:
// - S = 1 + k 2^-52 with 0 <= k < 2^25: 1/S = 1 - k 2^-52 + e with
//   0 <= e < k^2 2^-104, less than half the spacing 2^-53 of the doubles
//   below 1, so it rounds to 1 - k 2^-52, which is 2 - S exactly (Sterbenz:
//   the direction of the rounding does not matter);
// - S = 1 - k 2^-53 with 0 < k < 2^26: 1/S = 1 + k 2^-53 + e with
//   0 < e < 2^-53, half the spacing 2^-52 of the doubles above 1, so it
//   rounds to 1 + k 2^-53 for even k and, lying past the midpoint, up to
//   1 + (k + 1) 2^-53 for odd k; 2 - S is 1 + k 2^-53 before its rounding,
//   and rounded up it gives both.
// Every double in [1 - 2^-28, 1 + 2^-28] lies in one of the two ranges
// (each of them also checked against the division); where a lane lies
// outside (none that positive grid weights give) the lanes divide. The
// subtraction takes three cycles where the division took thirteen at the
// end of every batch's chain, and it leaves the divider to the weights.
// With 512-bit registers only, whose instructions take the rounding as an
// operand; elsewhere the division.
template <class V>
[[gnu::always_inline]] inline V nearOneReciprocal(V s) noexcept {
#if defined(__AVX512F__)
    static_assert(sizeof(V) == sizeof(V4d) || sizeof(V) == sizeof(V8d));
    constexpr unsigned all = sizeof(V) == sizeof(V8d) ? 0xffu : 0x0fu;
    V8d v;
    if constexpr (sizeof(V) == sizeof(V8d)) v = s;
    else v = __builtin_shufflevector(s, V{}, 0, 1, 2, 3, 4, 5, 6, 7);
    const __mmask8 near = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(v, _mm512_set1_pd(0x1.ffffffep-1), _CMP_GE_OQ), v,
                                                  _mm512_set1_pd(0x1.0000001p+0), _CMP_LE_OQ);
    if ((near & all) == all) [[likely]] {
        // The zero-masked form with every lane kept: the plain one leaves
        // its pass-through operand undefined, which gcc takes for a read of
        // an uninitialised value.
        const V8d r = _mm512_maskz_sub_round_pd(__mmask8(0xff), _mm512_set1_pd(2.0), v,
                                                _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        if constexpr (sizeof(V) == sizeof(V8d)) return r;
        else return __builtin_shufflevector(r, r, 0, 1, 2, 3);
    }
#endif
    return (V{} + 1.0) / s;
}

// The lane's result from its sums: A / S by the reciprocal, or A where
// |S| < 1e-9; Positive (every S near 1, kPositiveGridWeights): A / S by the
// reciprocal without the test, taken by nearOneReciprocal. Four or eight
// lanes.
template <bool Positive = false, class V>
__attribute__((always_inline)) inline V scaledSum(V s, V a) noexcept {
    const V one = V{} + 1.0;
    if constexpr (Positive) return nearOneReciprocal(s) * a;
    else return (magnitude(s) < kWeightSumFloor ? one : one / s) * a;
}

// The places of every column tap of four lanes in a window, from the
// places of their first taps (tap k is the first plus k).
template <int n>
[[gnu::always_inline]] inline void windowPlaces(V4d first_place, ByteWindow::Pattern (&at)[n]) noexcept {
    const ByteWindow::V4w p = ByteWindow::places(first_place);
    [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
        ((at[k] = ByteWindow::pattern<k>(p)), ...);
    }(std::make_integer_sequence<int, n>{});
}

// Whether tapSums holds its two sums side by side, tap by tap: where the
// vectors hold four doubles in sixteen registers (AVX2 without AVX-512),
// gcc otherwise takes the weight sum and its reciprocal ahead of the texel
// sum, and the sixteen weight products wait for the texel sum on the stack
// (a store and a reload each). With 32 registers (AVX-512) they stay in
// registers either way, and the window pairs ran slower held so.
template <class V>
inline constexpr bool kSumsSideBySide =
#if defined(__AVX2__) && !defined(__AVX512F__)
    sizeof(V) == sizeof(V4d);
#else
    false;
#endif

// The sums of an n x n window's taps, rows outer, columns inner: tap row
// j's texels from window(j), column tap k's at its place at[k]; each tap
// adds its weight product to s and the product times its texel to a.
// Positive: the sums start from the first tap's terms (0 + t is t).
// kSumsSideBySide<V>: after each tap an empty statement that reads and
// passes on both sums keeps the next tap's terms behind this tap's; it
// emits nothing and changes no operation or its order within a sum, so the
// sums keep their bits.
template <int n, bool Positive, class V, class WindowOf, class Pattern>
[[gnu::always_inline]] inline void tapSums(const WindowOf& window, const Pattern (&at)[n], const V (&wx)[n],
                                           const V (&wy)[n], V& s, V& a) noexcept {
    s = V{};
    a = s;
#pragma GCC unroll 6
    for (int j = 0; j < n; ++j) {
        const auto w = window(j);
        const V y = wy[j];
#pragma GCC unroll 6
        for (int k = 0; k < n; ++k) {
            const V p = wx[k] * y;
            const V t = p * w.pick(at[k]);
            if (Positive && j == 0 && k == 0) {
                s = p;
                a = t;
            } else {
                s = s + p;
                a = a + t;
            }
            if constexpr (kSumsSideBySide<V>) asm("" : "+x"(s), "+x"(a));
        }
    }
}

// The n x n taps of four lanes of an 8-bit texture read as one window per
// tap row (row j at data + row_at[j], lane l's column tap k at its place
// at[k]), rows outer, columns inner, each tap adding its weight product to
// S and the product times the texel to A; the lanes' A / S (scaledSum).
// Positive: every weight is +0 or above and each lane's S lies above the
// floor (kPositiveGridWeights): then every term is +0 or above, so the sums
// start from the first tap's terms (0 + t is t), and A / S is taken by the
// reciprocal without the floor's test.
template <int n, bool Positive = false>
[[gnu::always_inline]] inline V4d windowSum(const std::uint8_t* data, const std::int64_t (&row_at)[n],
                                            const ByteWindow::Pattern (&at)[n], const V4d (&wx)[n],
                                            const V4d (&wy)[n]) noexcept {
    V4d s, a;
    tapSums<n, Positive>([&](int j) __attribute__((always_inline)) { return ByteWindow::at(data + row_at[j]); },
                         at, wx, wy, s, a);
    return scaledSum<Positive>(s, a);
}

// windowSum of both halves of a batch at once, on eight lanes (lanes 0-3
// from the first half's tap rows row_a, 4-7 from the second's row_b; at:
// both halves' places of each column tap, ByteWindowPair::pattern): every
// lane's products and sums are those of its half's windowSum, in the same
// order, and each operation is one instruction where the vectors hold
// eight doubles.
template <int n, bool Positive = false>
[[gnu::always_inline]] inline F64x8 windowSumPair(const std::uint8_t* data, const std::int64_t (&row_a)[n],
                                                  const std::int64_t (&row_b)[n],
                                                  const ByteWindowPair::Pattern (&at)[n], const V8d (&wx)[n],
                                                  const V8d (&wy)[n]) noexcept {
    V8d s, a;
    tapSums<n, Positive>(
        [&](int j) __attribute__((always_inline)) { return ByteWindowPair::at(data + row_a[j], data + row_b[j]); },
        at, wx, wy, s, a);
    return splitHalves(scaledSum<Positive>(s, a));
}

// n / 6 of eight grid numerators (+0 or within [2^-156, 4], as
// gridNumerators gives them) without the divider: c = 1/6 rounded is
// within 2^-54 of 1/6 relatively, so q = n c rounded lies within one unit
// in the last place of n / 6; then the residual n - 6 q is a double, taken
// exactly by one fused operation, and q + (n - 6 q) c rounded once is n / 6
// correctly rounded (a quotient within one unit corrected by its exact
// residual times the reciprocal rounded to nearest: Markstein's theorem;
// no value on the way comes near the subnormals). +0 gives +0. Without
// AVX-512, the division.
[[gnu::always_inline]] inline V8d sixthByResidual(V8d n) noexcept {
#if defined(__AVX512F__)
    const __m512d c = _mm512_set1_pd(1.0 / 6.0), six = _mm512_set1_pd(6.0);
    const __m512d q = _mm512_mul_pd(n, c);
    return _mm512_fmadd_pd(_mm512_fnmadd_pd(q, six, n), c, q);
#else
    return n / 6.0;
#endif
}

// Both axes' grid weights of eight lanes for the sums of windowSumPair.
// Where each weight is a numerator over 6 (gridNumerators), the quotients
// are taken in the order the sums first read them: the first tap row's
// weight, then the column weights, then the other rows'. The first four
// come from sixthByResidual on the multipliers, so the sums start without
// waiting on the divider, which takes the last four one eight-lane
// division after the other (eight in a row had set each batch's pace),
// the processor starting the oldest one whose numerator is ready. An empty
// statement between two divisions that reads the first quotient and passes
// the next numerator through keeps their order in the program; it emits
// nothing. The same quotients, the same bits.
template <class K>
[[gnu::always_inline]] inline void pairGridWeights(V8d fx, V8d fy, V8d (&wx)[K::kTaps],
                                                   V8d (&wy)[K::kTaps]) noexcept {
    if constexpr (HasGridNumerators<K>) {
        static_assert(K::kTaps == 4);
        V8d nx[4], ny[4];
        K::gridNumerators(fx, nx);
        K::gridNumerators(fy, ny);
        // Plain locals through the ordering statements (an array element
        // there keeps the array in memory).
        V8d x0 = nx[0], x1 = nx[1], x2 = nx[2], x3 = nx[3], y0 = ny[0], y1 = ny[1], y2 = ny[2], y3 = ny[3];
        // q = num / 6, the next numerator held behind it.
        auto divide = [](const V8d& num, [[maybe_unused]] V8d& next) __attribute__((always_inline)) {
            V8d q = num / 6.0;
#if defined(__AVX512F__)
            asm("" : "+v"(q), "+v"(next));
#endif
            return q;
        };
        // The first four quotients the sums read without the divider, the
        // other four divided in the order the sums read them.
        const V8d qy0 = sixthByResidual(y0), qx0 = sixthByResidual(x0), qx1 = sixthByResidual(x1),
                  qx2 = sixthByResidual(x2);
        const V8d qx3 = divide(x3, y1), qy1 = divide(y1, y2), qy2 = divide(y2, y3), qy3 = y3 / 6.0;
        wx[0] = qx0;
        wx[1] = qx1;
        wx[2] = qx2;
        wx[3] = qx3;
        wy[0] = qy0;
        wy[1] = qy1;
        wy[2] = qy2;
        wy[3] = qy3;
    } else {
        gridTapWeights<K>(fx, wx);
        gridTapWeights<K>(fy, wy);
    }
}

// exactLanes with every tap row read lane by lane (below): from each lane's
// first tap column and first tap row (clampBase applied).
template <class K, bool UnitFractions, class T>
__attribute__((always_inline)) inline F64x8 gatheredLanes(const TextureView<T>& tex, F64x8 first, F64x8 top, F64x8 fx,
                                                          F64x8 fy, unsigned halves) noexcept {
    constexpr int n = K::kTaps;
    const double cols = double(tex.cols), rows = double(tex.rows);
    const F64x8 zero = F64x8::splat(0.0);
    // Weights and running sums of the two halves (lanes 0-3, 4-7). Tap row
    // j adds, tap by tap, the weight product to S and the product times the
    // texel to A (one vector per column tap). With both halves live they
    // run side by side: four independent sums.
    V4d wx[2][n], wy[2][n];
    V4d s[2] = {{0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}}, a[2] = {s[0], s[1]};
    auto addRow = [&](int half, int j, const V4d* t) __attribute__((always_inline)) {
#pragma GCC unroll 6
        for (int k = 0; k < n; ++k) {
            const V4d w = wx[half][k] * wy[half][j];
            s[half] = s[half] + w;
            a[half] = a[half] + w * t[k];
        }
    };
    const F64x8 last_row = F64x8::splat(rows - 1.0), row_step = F64x8::splat(double(tex.row_stride));
    // Offsets of the n tap rows and the first column, converted together.
    F64x8 offsets[n + 1];
#pragma GCC unroll 6
    for (int k = 0; k < n; ++k) offsets[k] = max(min(top + F64x8::splat(double(k)), last_row), zero) * row_step;
    offsets[n] = max(first, zero);
    I64x8 converted[n + 1];
    f64x8ToI64(offsets, converted);
    const I64x8* rowAt = converted;
    const I64x8 col0 = converted[n];
    const LaneMask inside = ((first >= zero) & (first + F64x8::splat(double(n)) <= F64x8::splat(cols))).laneMask();
    const bool runs[2] = {(inside.bits & 0x0f) == 0x0f, (inside.bits & 0xf0) == 0xf0};
    // Column offsets of every tap where a half does not run: clampTap.
    I64x8 colAt[n];
    if (!(runs[0] && runs[1])) {
        const F64x8 last_col = F64x8::splat(cols - 1.0);
        F64x8 cols_at[n];
        for (int k = 0; k < n; ++k) cols_at[k] = max(min(first + F64x8::splat(double(k)), last_col), zero);
        f64x8ToI64(cols_at, colAt);
    }

    // Texels of tap row j for the four lanes of a half, one vector per column tap.
    auto fetchRow = [&](int half, int j, V4d* t) __attribute__((always_inline)) {
        const V4i r = half ? rowAt[j].hi : rowAt[j].lo;
        if (runs[half]) {
            const V4i c = half ? col0.hi : col0.lo;
            const T* p[4];
            for (int l = 0; l < 4; ++l) p[l] = tex.data + r[l] + c[l];
            t[0] = Texel<T>::run4(p[0]);
            t[1] = Texel<T>::run4(p[1]);
            t[2] = Texel<T>::run4(p[2]);
            t[3] = Texel<T>::run4(p[3]);
            transpose4(t[0], t[1], t[2], t[3]);
            if constexpr (n == 6) {
                V4d d2 = Texel<T>::run4(p[0] + 2), d3 = Texel<T>::run4(p[1] + 2);
                t[4] = Texel<T>::run4(p[2] + 2);
                t[5] = Texel<T>::run4(p[3] + 2);
                transpose4(d2, d3, t[4], t[5]);  // taps 2..5 per lane: keep 4 and 5
            }
        } else {
            for (int k = 0; k < n; ++k) {
                const V4i e = r + (half ? colAt[k].hi : colAt[k].lo);
                t[k] = V4d{Texel<T>::at(tex.data + e[0]), Texel<T>::at(tex.data + e[1]),
                           Texel<T>::at(tex.data + e[2]), Texel<T>::at(tex.data + e[3])};
            }
        }
    };
    if (halves == 3) {
        tapWeights4<K, UnitFractions>(fx.lo, wx[0]);
        tapWeights4<K, UnitFractions>(fx.hi, wx[1]);
        tapWeights4<K, UnitFractions>(fy.lo, wy[0]);
        tapWeights4<K, UnitFractions>(fy.hi, wy[1]);
        for (int j = 0; j < n; ++j) {
            V4d t0[n], t1[n];
            fetchRow(0, j, t0);
            fetchRow(1, j, t1);
            addRow(0, j, t0);
            addRow(1, j, t1);
        }
        return {scaledSum(s[0], a[0]), scaledSum(s[1], a[1])};
    }
    // One live half; the other is left at 0.
    auto one = [&]<int H>(std::integral_constant<int, H>) __attribute__((always_inline)) {
        tapWeights4<K, UnitFractions>(H ? fx.hi : fx.lo, wx[H]);
        tapWeights4<K, UnitFractions>(H ? fy.hi : fy.lo, wy[H]);
        for (int j = 0; j < n; ++j) {
            V4d t[n];
            fetchRow(H, j, t);
            addRow(H, j, t);
        }
        const V4d r = scaledSum(s[H], a[H]), zero4 = {0.0, 0.0, 0.0, 0.0};
        return H ? F64x8{zero4, r} : F64x8{r, zero4};
    };
    return halves == 2 ? one(std::integral_constant<int, 1>{}) : one(std::integral_constant<int, 0>{});
}

// Eight lanes, exact weights, one channel. Lanes are computed four at a
// time; within a lane the taps are visited rows outer, columns inner, each
// tap adding its weight product to the sum S and the product times the
// texel to the accumulator A; the lane's result is A / S by the reciprocal,
// or A when |S| < 1e-9.
//
// exactLanes takes the base indices as whole numbers held in doubles (the
// floors of the positions) and keeps everything in registers: the tap rows
// and columns are clamped and turned into element offsets on eight lanes at
// once, the weights are chosen without a branch, and a half whose lanes all
// keep their column taps inside the texture reads each tap row of a lane
// with one load. With 8-bit texels, where the lanes of each half share their
// tap rows (a walk's batch may hold two rows of four lanes) and all column
// taps lie within sixteen columns, each tap row of a half is one window read
// for its lanes (ByteWindow); there, where every column tap (or every tap
// row) lies inside the texture, tap k is the first tap plus k, which is what
// the clamps give.
//
// UnitFractions: every fraction lies in [0, 1] (the shading's split
// positions), so a tap may take its own piece (unitTapWeights).
//
// live: the lanes whose results are used. A half (lanes 0-3 or 4-7) without
// a live lane is not sampled (its lanes return 0): it takes the inputs of
// the other half, so that its positions neither fail the window's tests nor
// reach the conversions, and it is skipped. Every lane's result depends on
// its own inputs only, so the live lanes keep their bits.
template <class K, bool UnitFractions, class T>
__attribute__((always_inline)) inline F64x8 exactLanes(const TextureView<T>& tex, F64x8 bx, F64x8 by, F64x8 fx,
                                                       F64x8 fy, LaneMask live = LaneMask{0xff}) noexcept {
    constexpr int n = K::kTaps;
    constexpr int o0 = K::kFirstOffset;
    const unsigned halves = ((live.bits & 0x0f) != 0 ? 1u : 0u) | ((live.bits & 0xf0) != 0 ? 2u : 0u);
    if (halves == 1) {
        bx.hi = bx.lo;
        by.hi = by.lo;
        fx.hi = fx.lo;
        fy.hi = fy.lo;
    } else if (halves == 2) {
        bx.lo = bx.hi;
        by.lo = by.hi;
        fx.lo = fx.hi;
        fy.lo = fy.hi;
    }
    // clampBase and the first tap, then clampTap of every tap row, on
    // doubles: every value is a small whole number, so the clamps are those
    // of the integers (a base beyond 2^53 rounds, but on the clamped side).
    const double cols = double(tex.cols), rows = double(tex.rows);
    const F64x8 lo = F64x8::splat(double(-(o0 + n))), zero = F64x8::splat(0.0);
    const F64x8 first = min(max(bx, lo), F64x8::splat(cols - o0)) + F64x8::splat(double(o0));
    const F64x8 top = min(max(by, lo), F64x8::splat(rows - o0)) + F64x8::splat(double(o0));
    if constexpr (kByteWindowTexels<T>) {
        // The lanes of each half on the same tap rows, every column tap
        // within one window: each tap row of a half is one window read.
        const double by_a = by.lo[0], by_b = by.hi[0];
        if ((by == F64x8{V4d{by_a, by_a, by_a, by_a}, V4d{by_b, by_b, by_b, by_b}}).laneMask().all()) {
            // Where every lane's column taps lie inside the texture, tap k
            // is first + k and the window's columns follow from the first
            // tap's alone; elsewhere each tap is clamped.
            const F64x8 first_min = laneMinSplat(first), first_max = laneMaxSplat(first);
            const bool cols_inside = first_min.lo[0] >= 0.0 && first_max.lo[0] <= cols - double(n);
            // The window's first column, the span of the columns read, and
            // the patterns of every column tap of the two halves (of no use
            // where the span is too wide).
            double base, span;
            ByteWindow::Pattern at[2][n];
            if (cols_inside) {
                base = first_min.lo[0];
                span = first_max.lo[0] + double(n - 1) - base;
                const F64x8 p = first - first_min;
                windowPlaces(p.lo, at[0]);
                windowPlaces(p.hi, at[1]);
            } else {
                F64x8 col[n];
#pragma GCC unroll 6
                for (int k = 0; k < n; ++k)
                    col[k] = max(min(first + F64x8::splat(double(k)), F64x8::splat(cols - 1.0)), zero);
                const F64x8 b = laneMinSplat(col[0]);
                base = b.lo[0];
                span = laneMaxSplat(col[n - 1]).lo[0] - base;
#pragma GCC unroll 6
                for (int k = 0; k < n; ++k) {
                    const F64x8 p = col[k] - b;
                    at[0][k] = ByteWindow::pattern<0>(ByteWindow::places(p.lo));
                    at[1][k] = ByteWindow::pattern<0>(ByteWindow::places(p.hi));
                }
            }
            if (span < ByteWindow::kSpan) {
                // Whole numbers within the texture from here on: each half's
                // first tap row (in [-n, rows]), the window's first column and
                // the row offsets, which keep the last read within the
                // texture.
                const std::int64_t c0 = smallIntOf(base), rs = tex.row_stride;
                std::int64_t row_at[2][n];
                auto tapRows = [&](double first_row, std::int64_t(&offsets)[n]) __attribute__((always_inline)) {
                    const std::int64_t t = smallIntOf(first_row);
                    if (t >= 0 && t + n <= tex.rows) {
                        const std::int64_t r0 = t * rs + c0;
#pragma GCC unroll 6
                        for (int j = 0; j < n; ++j) offsets[j] = r0 + j * rs;
                    } else {
#pragma GCC unroll 6
                        for (int j = 0; j < n; ++j) offsets[j] = clampTap(t + j, tex.rows) * rs + c0;
                    }
                };
                tapRows(top.lo[0], row_at[0]);
                tapRows(top.hi[0], row_at[1]);
                const std::int64_t last_start = (tex.rows - 1) * rs + tex.cols - ByteWindow::kSpan;
                if (row_at[0][n - 1] <= last_start && row_at[1][n - 1] <= last_start) {
                    // One half after the other, each with its weights and
                    // sums in registers.
                    auto half = [&]<int H>(std::integral_constant<int, H>) __attribute__((always_inline)) {
                        V4d wx[n], wy[n];
                        tapWeights4<K, UnitFractions>(H ? fx.hi : fx.lo, wx);
                        tapWeights4<K, UnitFractions>(H ? fy.hi : fy.lo, wy);
                        return windowSum(tex.data, row_at[H], at[H], wx, wy);
                    };
                    const V4d zero4 = {0.0, 0.0, 0.0, 0.0};
                    return {(halves & 1) != 0 ? half(std::integral_constant<int, 0>{}) : zero4,
                            (halves & 2) != 0 ? half(std::integral_constant<int, 1>{}) : zero4};
                }
            }
        }
    }
    return gatheredLanes<K, UnitFractions>(tex, first, top, fx, fy, halves == 0 ? 3u : halves);
}

// Where the window lanes (insideWindowLanes) may read a texture, fixed per
// texture. A sixteen-texel read that starts on a tap row above the last
// texel row, at a first column tap inside the texture, ends within the
// texture where the row stride is at least 16 - 4 (the taps span four
// columns or more); the lanes keep their tap rows above the last texel row
// and need no test of their reads' ends. A texture with fewer than seven
// rows (six taps need that many to leave a row below them) or a narrower
// row stride has no such lanes: its column limit refuses every lane.
struct WindowReach {
    double cols_m1 = kNoWindow;  // the width minus 1, or kNoWindow (columnLimit)
    double rows_m1 = 0;          // the height minus 1

    static constexpr double kNoWindow = -1e300;

    // cols_m1 where the texture has window lanes, else kNoWindow.
    static double columnLimit(std::int64_t rows, std::int64_t row_stride, double cols_m1) noexcept {
        return rows >= 7 && row_stride >= ByteWindow::kSpan - 4 ? cols_m1 : kNoWindow;
    }
    template <class T>
    static WindowReach of(const TextureView<T>& tex) noexcept {
        return {columnLimit(tex.rows, tex.row_stride, double(tex.cols - 1)), double(tex.rows - 1)};
    }
};

// exactLanes of an 8-bit texture from the positions x and y themselves,
// where the lanes of each half lie on the texel row of the half's first lane
// (a walk's batch may hold two rows of four lanes), every tap of every lane
// inside the texture (no clamp changes a tap) and above its last row, and
// the lanes' column taps within one window: the taps' rows and columns
// follow from the floors, and the fractions, being those of positions at or
// above 1, lie on the grid of gridTapWeights. Returns false and leaves out
// alone where the lanes do not meet that (NaN fails every test); out
// receives exactLanes's bits otherwise. reach: WindowReach of the texture.
// The live lanes as in exactLanes: a half without one is not sampled.
// Pairs: both halves live are summed at once (windowSumPair), the default
// with 512-bit registers (kWindowPairs: an eight-lane operation is then one
// instruction, where sixteen registers of four lanes would spill); else one
// half after the other (windowSum). The same bits either way.
#if defined(__AVX512F__)
inline constexpr bool kWindowPairs = true;
#else
inline constexpr bool kWindowPairs = false;
#endif
template <class K, bool Pairs = kWindowPairs, class T>
[[gnu::always_inline]] inline bool insideWindowLanes(const TextureView<T>& tex, const WindowReach& reach,
                                                     const F64x8& x, const F64x8& y, LaneMask live,
                                                     F64x8& out) noexcept {
    static_assert(kByteWindowTexels<T>);
    constexpr int n = K::kTaps;
    constexpr int o0 = K::kFirstOffset;
    // First taps at or above 0, last taps at or below the last column and
    // above the last row.
    constexpr double lo = double(-o0), hi_off = double(n - 1 + o0);
    // The window's first column and each half's first tap row's first
    // window texel come from the integer truncations of lane 0's x and of
    // each half's first y, apart from the floors on doubles, so that the
    // window reads wait on no comparison of the lanes: the window starts
    // kWindowSide columns left of lane 0's floor (or at the first column
    // lo), which holds every lane whose floor lies within kWindowSide of
    // lane 0's; a lane outside fails the test below, and the lanes go to
    // exactLanes, which gives the same bits (no sum reads where the window
    // starts). Where the lanes pass, every x and y is at least 1, so the
    // truncations are the floors; the integers are formed wrapping (as
    // unsigned) and used only then.
    constexpr std::int64_t kWindowSide = (ByteWindow::kSpan - n) / 2;
    const std::int64_t ix = truncatedOf(x.lo[0]);
    const std::uint64_t iy_a = std::uint64_t(truncatedOf(y.lo[0])), iy_b = std::uint64_t(truncatedOf(y.hi[0]));
    const std::int64_t first_col = ix > std::int64_t(lo) + kWindowSide ? ix - kWindowSide : std::int64_t(lo);
    const std::int64_t rs = tex.row_stride;
    // row * stride + first_col + o0 (stride + 1): the first window texel
    // of tap row row + o0 at column first_col + o0.
    const std::uint64_t col0 = std::uint64_t(first_col + o0) + std::uint64_t(std::int64_t(o0) * rs);
    const std::uint64_t start_a = iy_a * std::uint64_t(rs) + col0, start_b = iy_b * std::uint64_t(rs) + col0;
    const F64x8 flx = floor(x), fly = floor(y);
    // Each half's row held in [lo, row_last]: a lane whose row lies outside
    // (or is NaN) differs from it, so the lanes' test below covers the rows'
    // range as well as their sharing (the range is never empty: see
    // WindowReach).
    const double row_last = reach.rows_m1 - double(n + o0);  // the last tap row one above the last row
    const double row_a = std::max(std::min(fly.lo[0], row_last), lo);
    const double row_b = std::max(std::min(fly.hi[0], row_last), lo);
    // Every lane's first tap within the window and at or left of the last
    // column that keeps its taps inside.
    const double base = double(first_col);
    const double last = std::min(base + double(ByteWindow::kSpan - n), reach.cols_m1 - hi_off);
    const F64x8 rows = {V4d{row_a, row_a, row_a, row_a}, V4d{row_b, row_b, row_b, row_b}};
    const F64x8 first = F64x8::splat(base);
    const M64x8 pass = (flx >= first) & (flx <= F64x8::splat(last)) & (fly == rows);
    if (!pass.all_set()) return false;
    // Whole numbers within the texture from here on.
    const std::int64_t r0[2] = {std::int64_t(start_a), std::int64_t(start_b)};
    const F64x8 place = flx - first, fx = x - flx, fy = y - fly;
    // The weights and places of both live halves first, then their sums:
    // the divisions of the weights of the second half do not wait behind
    // the first half's sums.
    struct Taps {
        std::int64_t row_at[n];
        ByteWindow::Pattern at[n];
        V4d wx[n], wy[n];
    };
    auto taps = [&](std::int64_t first, V4d p, V4d hx, V4d hy, Taps& t) __attribute__((always_inline)) {
#pragma GCC unroll 6
        for (int j = 0; j < n; ++j) t.row_at[j] = first + j * rs;
        windowPlaces(p, t.at);
        gridTapWeights<K>(hx, t.wx);
        gridTapWeights<K>(hy, t.wy);
    };
    auto sum = [&](const Taps& t) __attribute__((always_inline)) {
        return windowSum<n, kPositiveGridWeights<K>>(tex.data, t.row_at, t.at, t.wx, t.wy);
    };
    const V4d zero4 = {0.0, 0.0, 0.0, 0.0};
    auto one = [&](int h) __attribute__((always_inline)) {
        Taps t;
        taps(r0[h], h ? place.hi : place.lo, h ? fx.hi : fx.lo, h ? fy.hi : fy.lo, t);
        return sum(t);
    };
    if ((live.bits & 0x0f) != 0) {
        if constexpr (Pairs) {
            if ((live.bits & 0xf0) != 0) {
                std::int64_t row_a[n], row_b[n];
#pragma GCC unroll 6
                for (int j = 0; j < n; ++j) {
                    row_a[j] = r0[0] + j * rs;
                    row_b[j] = r0[1] + j * rs;
                }
                const ByteWindowPair::V8w p8 =
                    ByteWindowPair::places(ByteWindow::places(place.lo), ByteWindow::places(place.hi));
                ByteWindowPair::Pattern at[n];
                [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
                    ((at[k] = ByteWindowPair::pattern<k>(p8)), ...);
                }(std::make_integer_sequence<int, n>{});
                V8d wx[n], wy[n];
                pairGridWeights<K>(joinHalves(fx), joinHalves(fy), wx, wy);
                out = windowSumPair<n, kPositiveGridWeights<K>>(tex.data, row_a, row_b, at, wx, wy);
                return true;
            }
        }
        if ((live.bits & 0xf0) != 0) {
            Taps t[2];
            taps(r0[0], place.lo, fx.lo, fy.lo, t[0]);
            taps(r0[1], place.hi, fx.hi, fy.hi, t[1]);
            out.lo = sum(t[0]);
            out.hi = sum(t[1]);
        } else {
            out.lo = one(0);
            out.hi = zero4;
        }
    } else if ((live.bits & 0xf0) != 0) {
        out.lo = zero4;
        out.hi = one(1);
    } else {
        out.lo = out.hi = zero4;
    }
    return true;
}

// The table's eight-lane member: base indices as integers; out is 32-byte
// aligned.
template <class K, class T>
void sampleExactLanes(double* out, const TextureView<T>& tex, const std::int64_t* ix, const std::int64_t* iy,
                      F64x8 fx, F64x8 fy) noexcept {
    F64x8 bx, by;
    for (int l = 0; l < 8; ++l) {
        bx.set(l, static_cast<double>(ix[l]));
        by.set(l, static_cast<double>(iy[l]));
    }
    exactLanes<K, false>(tex, bx, by, fx, fy).store(out);
}

}  // namespace kavri::tex
