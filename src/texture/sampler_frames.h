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

#include <cstdint>
#include <cstring>

#include "core/batch.h"
#include "texture/filter_kernels.h"
#include "texture/texel.h"
#include "texture/texture_view.h"
#include "texture/weight_policy.h"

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
inline double tapRowSum(const T* p, V4d w4, const double* wx) noexcept {
    const V4d m = w4 * Texel<T>::run4(p);
    double h = ((m[0] + m[1]) + m[2]) + m[3];
    if constexpr (Taps == 6) {
        h = h + wx[4] * Texel<T>::at(p + 4);
        h = h + wx[5] * Texel<T>::at(p + 5);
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
        for (int c = 0; c < Planes; ++c) {
            const T* p = base + c * tex.plane_stride;
            double acc = 0.0;
            for (int j = 0; j < n; ++j) acc = acc + wy[j] * tapRowSum<n>(p + j * tex.row_stride, w4, wx);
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
    for (int j = 0; j < n; ++j) {
        const T* row = tex.data + clampTap(by + o0 + j, tex.rows) * tex.row_stride;
        for (int k = 0; k < n; ++k) {
            const double p = wx[k] * wy[j];
            total = total + p;
            for (int c = 0; c < Planes; ++c) acc[c] = acc[c] + p * Texel<T>::at(row + c * tex.plane_stride + col[k]);
        }
    }
    const bool normalise = magnitude(total) > kWeightSumFloor;
    for (int c = 0; c < Planes; ++c) out[c] = normalise ? acc[c] / total : acc[c];
}

// Eight lanes, exact weights, one channel; out is 32-byte aligned.
template <class K, class T>
void sampleExactLanes(double* out, const TextureView<T>& tex, const std::int64_t* ix, const std::int64_t* iy,
                      F64x8 fx, F64x8 fy) noexcept {
    constexpr int n = K::kTaps;
    constexpr int o0 = K::kFirstOffset;
    F64x8 wx[n], wy[n];
    for (int k = 0; k < n; ++k) wx[k] = kernelWeights<K, NanWeight::zero>(fx + F64x8::splat(double(-(o0 + k))));
    for (int k = 0; k < n; ++k) wy[k] = kernelWeights<K, NanWeight::zero>(fy + F64x8::splat(double(-(o0 + k))));

    for (int half = 0; half < 2; ++half) {
        std::int64_t col[n][4], rowAt[n][4];
        for (int l = 0; l < 4; ++l) {
            const std::int64_t bx = clampBase<n>(ix[4 * half + l], tex.cols);
            const std::int64_t by = clampBase<n>(iy[4 * half + l], tex.rows);
            for (int k = 0; k < n; ++k) col[k][l] = clampTap(bx + o0 + k, tex.cols);
            for (int k = 0; k < n; ++k) rowAt[k][l] = clampTap(by + o0 + k, tex.rows) * tex.row_stride;
        }
        bool colRun[n], rowSame[n];
        for (int k = 0; k < n; ++k) {
            colRun[k] = col[k][1] == col[k][0] + 1 && col[k][2] == col[k][0] + 2 && col[k][3] == col[k][0] + 3;
            rowSame[k] = rowAt[k][1] == rowAt[k][0] && rowAt[k][2] == rowAt[k][0] && rowAt[k][3] == rowAt[k][0];
        }
        V4d s = {0.0, 0.0, 0.0, 0.0}, a = {0.0, 0.0, 0.0, 0.0};
        for (int j = 0; j < n; ++j) {
            const V4d wyj = half ? wy[j].hi : wy[j].lo;
            for (int k = 0; k < n; ++k) {
                const V4d w = (half ? wx[k].hi : wx[k].lo) * wyj;
                s = s + w;
                V4d t;
                if (colRun[k] && rowSame[j]) {
                    t = Texel<T>::run4(tex.data + rowAt[j][0] + col[k][0]);
                } else {
                    t = V4d{Texel<T>::at(tex.data + rowAt[j][0] + col[k][0]),
                            Texel<T>::at(tex.data + rowAt[j][1] + col[k][1]),
                            Texel<T>::at(tex.data + rowAt[j][2] + col[k][2]),
                            Texel<T>::at(tex.data + rowAt[j][3] + col[k][3])};
                }
                a = a + w * t;
            }
        }
        const V4d one = {1.0, 1.0, 1.0, 1.0};
        const V4d factor = magnitude(s) < kWeightSumFloor ? one : one / s;
        const V4d r = factor * a;
        std::memcpy(out + 4 * half, &r, sizeof r);
    }
}

}  // namespace kavri::tex
