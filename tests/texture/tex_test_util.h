// Test helpers of the texture samplers: textures of exact size (so the
// address sanitizer sees any read past them), one-lane calls of every
// member, and an independent reference: the kernels from their closed
// forms in long double and the clamped weighted mean over the tap window.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "sampler_members.h"
#include "test_basics.h"

namespace kavri::textest {

using kavri_test::kInf;
using kavri_test::kNaN;

template <class T>
struct TestTexture {
    std::int64_t planes = 1, rows = 1, cols = 1;
    std::vector<T> texels;
    TestTexture(std::int64_t p, std::int64_t r, std::int64_t c) : planes(p), rows(r), cols(c), texels(p * r * c) {}
    template <class F>  // F(plane, row, col) -> value
    TestTexture(std::int64_t p, std::int64_t r, std::int64_t c, F f) : TestTexture(p, r, c) {
        for (std::int64_t pl = 0; pl < p; ++pl)
            for (std::int64_t y = 0; y < r; ++y)
                for (std::int64_t x = 0; x < c; ++x) at(pl, y, x) = static_cast<T>(f(pl, y, x));
    }
    T& at(std::int64_t p, std::int64_t r, std::int64_t c) { return texels[(p * rows + r) * cols + c]; }
    T at(std::int64_t p, std::int64_t r, std::int64_t c) const { return texels[(p * rows + r) * cols + c]; }
    TextureView<T> view() const { return {texels.data(), rows, cols, rows * cols, cols}; }
};

// Filters by index (TexSample - 2).
inline constexpr int kCatmullRom = 0, kMitchell = 1, kLanczos3 = 2, kCubicBspline = 3, kQuinticBspline = 4,
                     kLanczos2 = 5;
inline constexpr int kTapsOf[6] = {4, 4, 6, 4, 6, 4};
inline constexpr int kExact = 0, kLutNearest = 1, kLutLerp = 2;

// One lane of a single-channel member; the exact form is called with the
// lane in position `lane` and the other lanes at a harmless position.
template <class T>
double sampleMono(int filter, int mode, const TextureView<T>& v, std::int64_t ix, std::int64_t iy, double fx,
                  double fy, int lane = 0) {
    const auto& e = kMonoSamplers<T>[filter][mode];
    if (e.lane) {
        double out = 0;
        e.lane(&out, v, ix, iy, fx, fy);
        return out;
    }
    alignas(32) double out[8];
    std::int64_t ixs[8], iys[8];
    F64x8 fxs = F64x8::splat(0.25), fys = F64x8::splat(0.75);
    for (int l = 0; l < 8; ++l) ixs[l] = iys[l] = 0;
    ixs[lane] = ix;
    iys[lane] = iy;
    fxs.set(lane, fx);
    fys.set(lane, fy);
    e.batch(out, v, ixs, iys, fxs, fys);
    return out[lane];
}

template <class T>
std::array<double, 3> sampleRgb(int filter, int mode, const TextureView<T>& v, std::int64_t ix, std::int64_t iy,
                                double fx, double fy) {
    std::array<double, 3> out{-1, -1, -1};
    kRgbSamplers<T>[filter][mode](out.data(), v, ix, iy, fx, fy);
    return out;
}

// Closed forms of the kernels.
inline long double refKernel(int filter, long double d) {
    const long double a = std::fabs(d);
    auto pos = [](long double x) { return x > 0 ? x : 0.0L; };
    switch (filter) {
        case kCatmullRom: {  // Keys, a = -0.5
            const long double k = -0.5L;
            if (a <= 1) return (k + 2) * a * a * a - (k + 3) * a * a + 1;
            if (a < 2) return k * a * a * a - 5 * k * a * a + 8 * k * a - 4 * k;
            return 0;
        }
        case kMitchell: {  // B = C = 1/3
            const long double B = 1.0L / 3, C = 1.0L / 3;
            if (a < 1) return ((12 - 9 * B - 6 * C) * a * a * a + (-18 + 12 * B + 6 * C) * a * a + (6 - 2 * B)) / 6;
            if (a < 2)
                return ((-B - 6 * C) * a * a * a + (6 * B + 30 * C) * a * a + (-12 * B - 48 * C) * a + (8 * B + 24 * C)) /
                       6;
            return 0;
        }
        case kCubicBspline:  // truncated powers
            return (std::pow(pos(2 - a), 3) - 4 * std::pow(pos(1 - a), 3)) / 6;
        case kQuinticBspline:
            return (std::pow(pos(3 - a), 5) - 6 * std::pow(pos(2 - a), 5) + 15 * std::pow(pos(1 - a), 5)) / 120;
        case kLanczos2:
        case kLanczos3: {
            const long double r = filter == kLanczos2 ? 2 : 3;
            if (a == 0) return 1;
            if (a >= r) return 0;
            const long double pi = 3.141592653589793238462643383279502884L;
            return (std::sin(pi * a) / (pi * a)) * (std::sin(pi * a / r) / (pi * a / r));
        }
    }
    return std::numeric_limits<long double>::quiet_NaN();
}

// Weighted mean over the clamped taps with given axis weights.
template <class T>
long double refMeanWith(const TestTexture<T>& t, int plane, int taps, std::int64_t ix, std::int64_t iy,
                        const long double* wx, const long double* wy) {
    const std::int64_t o0 = taps == 4 ? -1 : -2;
    auto clampTo = [](std::int64_t i, std::int64_t n) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); };
    long double s = 0, a = 0;
    for (int j = 0; j < taps; ++j)
        for (int k = 0; k < taps; ++k) {
            const long double w = wx[k] * wy[j];
            s += w;
            a += w * static_cast<long double>(t.at(plane, clampTo(iy + o0 + j, t.rows), clampTo(ix + o0 + k, t.cols)));
        }
    return a / s;
}

template <class T>
long double refSample(const TestTexture<T>& t, int plane, int filter, std::int64_t ix, std::int64_t iy,
                      long double fx, long double fy) {
    const int taps = kTapsOf[filter];
    const int o0 = taps == 4 ? -1 : -2;
    long double wx[6], wy[6];
    for (int k = 0; k < taps; ++k) {
        wx[k] = refKernel(filter, fx - (o0 + k));
        wy[k] = refKernel(filter, fy - (o0 + k));
    }
    return refMeanWith(t, plane, taps, ix, iy, wx, wy);
}

// Calls f(filter, mode) for every filter and weight mode.
inline void forEachMember(const std::function<void(int, int)>& f) {
    for (int filter = 0; filter < 6; ++filter)
        for (int mode = 0; mode < 3; ++mode) f(filter, mode);
}

inline const char* memberLabel(int filter, int mode) {
    static thread_local char buf[64];
    const auto n = samplerName<double>(filter, mode, false);
    int i = 0;
    for (char ch : n.view()) buf[i++] = ch;
    buf[i] = 0;
    return buf;
}

}  // namespace kavri::textest
