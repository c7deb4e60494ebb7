// The nine built-in function shaders, one batch of eight sub-pixels at a
// time: coordinates by the mesh's coordinate mode (interpolated node rows or
// the lanes' natural coordinates), the coordinate transform, the pattern, the
// output mapping (value x gain + bias) x scale + offset, and one store per
// output plane (plane 0 for one output, planes 0-2 for three, whatever the
// buffer's field count). The builtin and the output count are chosen once
// per element (funcShadeFn), never per sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "api/enums.h"
#include "core/batch.h"
#include "frame/shader_records.h"
#include "raster/fast_sincos.h"
#include "raster/shade_interp.h"

namespace kavri {

// What an element contributes, gathered once before its first batch.
struct FuncShadeElement {
    const FuncShader* shader = nullptr;
    const double* u_row = nullptr;     // node values of the u coordinate (not read for element_coords)
    const double* v_row = nullptr;     // node values of the v coordinate
    const double* normal_z = nullptr;  // node normal z values; null: the normal factor is 1
};

namespace func_shade_detail {

inline F64x8 S(double v) noexcept { return F64x8::splat(v); }

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

// The runtime's scalar function in every lane set in live, 0 elsewhere.
template <class Fn>
inline F64x8 perLane(LaneMask live, F64x8 x, Fn fn) noexcept {
    alignas(32) double in[8], res[8] = {};
    x.store(in);
    for (unsigned m = live.bits; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        res[k] = fn(in[k]);
    }
    return F64x8::load(res);
}
inline F64x8 sinLanes(LaneMask live, F64x8 x) noexcept {
    return perLane(live, x, [](double a) { return std::sin(a); });
}
inline F64x8 cosLanes(LaneMask live, F64x8 x) noexcept {
    return perLane(live, x, [](double a) { return std::cos(a); });
}

// min(z, 1) first (a NaN becomes 1), then max(..., 0).
inline F64x8 clamp01(F64x8 z) noexcept { return max(min(z, S(1.0)), S(0.0)); }

// Bit 0 of floor(x) as a signed 64-bit integer, where a value that does not
// fit (or NaN) counts as -2^63 (even). f - 2 floor(f / 2) is exact for every
// integral f: 1 for the odd ones (all below 2^53), 0 for the even ones and
// for every f of 2^53 or more, NaN for infinite or NaN f.
inline M64x8 floorIsOdd(F64x8 x) noexcept {
    const F64x8 f = floor(x);
    return (f - floor(f * S(0.5)) * S(2.0)) == S(1.0);
}

// (p0 + p1 u) + p2 v.
inline F64x8 linearForm(const double* p, F64x8 u, F64x8 v) noexcept {
    return (S(p[0]) + S(p[1]) * u) + S(p[2]) * v;
}
// p0 + u (p1 + p3 u) + v (p2 + p4 u + p5 v).
inline F64x8 quadraticForm(const double* p, F64x8 u, F64x8 v) noexcept {
    return (S(p[0]) + u * (S(p[1]) + S(p[3]) * u)) + v * ((S(p[2]) + S(p[4]) * u) + S(p[5]) * v);
}

}  // namespace func_shade_detail

// The pattern of builtin B at transformed coordinates (u', v') with normal
// factor s, before the output mapping: channel values into ch[0] (one output)
// or ch[0..2]. The runtime's sine and cosine run only in the lanes set in
// live (the others hold 0 there); the fast ones run branch-free in all eight.
template <FuncShaderBuiltin B, bool kRgb>
inline void funcPattern(const double* p, F64x8 u, F64x8 v, F64x8 s, LaneMask live, F64x8* ch) noexcept {
    using namespace func_shade_detail;
    using FB = FuncShaderBuiltin;
    if constexpr (B == FB::constant) {
        if constexpr (kRgb) {
            ch[0] = S(p[1]);
            ch[1] = S(p[2]);
            ch[2] = S(p[3]);
        } else {
            ch[0] = S(p[0]);
        }
    } else if constexpr (B == FB::linear) {
        if constexpr (kRgb) {
            for (int c = 0; c < 3; ++c) ch[c] = linearForm(p + 3 + 3 * c, u, v);
        } else {
            ch[0] = linearForm(p, u, v);
        }
    } else if constexpr (B == FB::quadratic) {
        if constexpr (kRgb) {
            for (int c = 0; c < 3; ++c) ch[c] = quadraticForm(p + 6 + 6 * c, u, v);
        } else {
            ch[0] = quadraticForm(p, u, v);
        }
    } else if constexpr (B == FB::sinusoid || B == FB::sinusoid_fast) {
        constexpr bool kFast = B == FB::sinusoid_fast;
        auto sn = [&](F64x8 x) {
            if constexpr (kFast) return fastSin8(x);
            else return sinLanes(live, x);
        };
        auto cs = [&](F64x8 x) {
            if constexpr (kFast) return fastCos8(x);
            else return cosLanes(live, x);
        };
        if constexpr (kRgb) {
            ch[0] = S(p[8]) + S(p[11]) * sn(S(p[2]) * u);
            ch[1] = S(p[9]) + S(p[12]) * cs(S(p[3]) * v);
            ch[2] = S(p[10]) + S(p[13]) * sn(S(p[4]) * (u + v));
        } else {
            ch[0] = (S(p[5]) + S(p[6]) * sn(S(p[0]) * u)) + S(p[7]) * cs(S(p[1]) * v);
        }
    } else if constexpr (B == FB::checkerboard) {
        const M64x8 odd = floorIsOdd(u) ^ floorIsOdd(v);
        if constexpr (kRgb) {
            for (int c = 0; c < 3; ++c) ch[c] = select(odd, S(p[5 + c]), S(p[2 + c]));
        } else {
            ch[0] = select(odd, S(p[1]), S(p[0]));
        }
    } else if constexpr (B == FB::smooth_waves) {
        const F64x8 k = S(p[0] * kPi);
        const F64x8 a = S(0.5) * sinLanes(live, k * u) + S(0.5);
        const F64x8 b = S(0.5) * sinLanes(live, k * v) + S(0.5);
        const F64x8 m = clamp01(a * b);
        const F64x8 sm = (m * m) * (S(3.0) - S(2.0) * m);
        ch[0] = sm;
        if constexpr (kRgb) {
            const F64x8 h = clamp01(S(1.0) - sm);
            ch[1] = (h * h) * (S(3.0) - S(2.0) * h);
            ch[2] = S(0.5) * sinLanes(live, sm * S(kTwoPi)) + S(0.5);
        }
    } else if constexpr (B == FB::normal_shade) {
        if constexpr (kRgb) {
            for (int c = 0; c < 3; ++c) ch[c] = S(p[2 + 2 * c]) + S(p[3 + 2 * c]) * s;
        } else {
            ch[0] = S(p[0]) + S(p[1]) * s;
        }
    } else if constexpr (B == FB::raised_cosine_grid) {
        const F64x8 tu = ((u + S(p[4])) * S(kTwoPi)) / S(p[2]);
        const F64x8 tv = ((v + S(p[5])) * S(kTwoPi)) / S(p[3]);
        const F64x8 h = S(p[1] * 0.5);
        const F64x8 g = (S(p[0]) + (h * (S(1.0) + cosLanes(live, tu))) * (S(1.0) + cosLanes(live, tv))) - S(p[1]);
        ch[0] = g;
        if constexpr (kRgb) {
            ch[1] = g;
            ch[2] = g;
        }
    }
}

// Shades the lanes set in pass: channel c at out_index + lane of plane c,
// through Store. Planes is any record with data and plane_stride.
template <class Store, class Wt, class Planes, FuncShaderBuiltin B, bool kRgb>
inline void shadeFuncBatch(const FuncShadeElement& el, const Wt& wt, LaneMask pass, const Planes& out,
                           std::uint64_t out_index) noexcept {
    using func_shade_detail::S;
    const FuncShader& sh = *el.shader;
    F64x8 u, v;
    if ((sh.coord_mode & 3u) == static_cast<std::uint8_t>(FuncCoordMode::element_coords)) {
        naturalCoords(wt, &u, &v);
    } else {
        u = interpCoord(wt, el.u_row);
        v = interpCoord(wt, el.v_row);
    }
    u = u * S(sh.scale_u) + S(sh.offset_u);
    v = v * S(sh.scale_v) + S(sh.offset_v);
    F64x8 s = S(1.0);
    if constexpr (B == FuncShaderBuiltin::normal_shade) {
        if (el.normal_z != nullptr) s = interpNormalZ(wt, el.normal_z);
    }
    constexpr int kChannels = kRgb ? 3 : 1;
    F64x8 ch[3];
    funcPattern<B, kRgb>(sh.params, u, v, s, pass, ch);
    double* dst = out.data + out_index;
    for (int c = 0; c < kChannels; ++c) {
        const F64x8 o = (ch[c] * S(sh.gain) + S(sh.bias)) * S(sh.scale) + S(sh.offset);
        Store::store(dst + std::uint64_t(c) * out.plane_stride, o, pass);
    }
}

template <class Store, class Wt, class Planes>
using FuncShadeFn = void (*)(const FuncShadeElement& el, const Wt& wt, LaneMask pass, const Planes& out,
                             std::uint64_t out_index) noexcept;

// The batch routine of the shader's builtin (low four bits of `builtin`) with
// one output (rgb false, func_mono) or three (func_rgb); null for a builtin
// outside the nine, which input validation never lets through.
template <class Store, class Wt, class Planes>
inline FuncShadeFn<Store, Wt, Planes> funcShadeFn(std::uint8_t builtin, bool rgb) noexcept {
    using FB = FuncShaderBuiltin;
    static constexpr FuncShadeFn<Store, Wt, Planes> kTable[2][9] = {
        {&shadeFuncBatch<Store, Wt, Planes, FB::constant, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::linear, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::quadratic, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::sinusoid, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::sinusoid_fast, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::checkerboard, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::smooth_waves, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::normal_shade, false>,
         &shadeFuncBatch<Store, Wt, Planes, FB::raised_cosine_grid, false>},
        {&shadeFuncBatch<Store, Wt, Planes, FB::constant, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::linear, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::quadratic, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::sinusoid, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::sinusoid_fast, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::checkerboard, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::smooth_waves, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::normal_shade, true>,
         &shadeFuncBatch<Store, Wt, Planes, FB::raised_cosine_grid, true>},
    };
    const unsigned b = builtin & 15u;
    return b < 9 ? kTable[rgb ? 1 : 0][b] : nullptr;
}

}  // namespace kavri
