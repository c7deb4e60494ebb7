/*
 * Evaluates the built-in function shaders for eight lanes at once. A lookup by builtin and output
 * count yields a batch routine specialised for one weight type; that routine derives u and v,
 * transforms them, evaluates the pattern, maps the result and stores it under the pass mask. A
 * second entry point runs the pattern step alone on coordinates the caller supplies. Both go
 * through tables of the same nine patterns, so the pattern arithmetic is shared.
 */
#include "raster/function_shaders.h"

#include <cmath>

#include "raster/fast_sincos.h"

namespace kavri {
namespace {

inline F64x8 S(double v) noexcept { return F64x8::splat(v); }

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The runtime's scalar function in every lane set in live, 0 elsewhere.
template <class Fn>
inline F64x8 perLane(M64x8 live, F64x8 x, Fn fn) noexcept {
    alignas(32) double in[8], res[8] = {};
    x.store(in);
    // Clearing the lowest set bit each round visits just the live lanes: bits 1010 give lane 1,
    // then lane 3.
    for (unsigned m = live.laneMask().bits; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        res[k] = fn(in[k]);
    }
    return F64x8::load(res);
}
inline F64x8 sinLanes(M64x8 live, F64x8 x) noexcept {
    return perLane(live, x, [](double a) { return std::sin(a); });
}
inline F64x8 cosLanes(M64x8 live, F64x8 x) noexcept {
    return perLane(live, x, [](double a) { return std::cos(a); });
}

// min(z, 1) first (a NaN becomes 1), then max(..., 0).
inline F64x8 clamp01(F64x8 z) noexcept { return max(min(z, S(1.0)), S(0.0)); }

// Bit 0 of floor(x) as a signed 64-bit integer, where a value that does not
// fit (or NaN) counts as -2^63 (even). f - 2 floor(f / 2) is exact for every
// integral f and is 1 only for the odd ones below 2^53; it is 0 above, where
// every double is even, and NaN for infinite or NaN f.
inline M64x8 floorIsOdd(F64x8 x) noexcept {
    const F64x8 f = floor(x);
    // Flooring keeps this right below zero: for f = -3, floor(-1.5) is -2, and -3 + 4 = 1, so odd.
    return (f - floor(f * S(0.5)) * S(2.0)) == S(1.0);
}

// a + b u + c v, as (a + b u) + c v.
inline F64x8 linearForm(const double* p, F64x8 u, F64x8 v) noexcept {
    return (S(p[0]) + S(p[1]) * u) + S(p[2]) * v;
}
// p0 + u (p1 + p3 u) + v (p2 + p4 u + p5 v).
inline F64x8 quadraticForm(const double* p, F64x8 u, F64x8 v) noexcept {
    return (S(p[0]) + u * (S(p[1]) + S(p[3]) * u)) + v * ((S(p[2]) + S(p[4]) * u) + S(p[5]) * v);
}

// Writes ch[0], or ch[0..2] when kRgb, and leaves the rest of ch unset. The meaning of each p
// index depends on both B and kRgb; the three-output forms mostly read their coefficients from a
// later part of the same array.
template <FuncShaderBuiltin B, bool kRgb>
inline void funcPattern(const double* p, F64x8 u, F64x8 v, F64x8 s, M64x8 live, F64x8* ch) noexcept {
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
            // Three coefficients per channel after the single-output ones: channel 2 reads
            // p[9..11].
            for (int c = 0; c < 3; ++c) ch[c] = linearForm(p + 3 + 3 * c, u, v);
        } else {
            ch[0] = linearForm(p, u, v);
        }
    } else if constexpr (B == FB::quadratic) {
        if constexpr (kRgb) {
            // Six coefficients per channel, so channel 2 reads p[18..23].
            for (int c = 0; c < 3; ++c) ch[c] = quadraticForm(p + 6 + 6 * c, u, v);
        } else {
            ch[0] = quadraticForm(p, u, v);
        }
    } else if constexpr (B == FB::sinusoid || B == FB::sinusoid_fast) {
        constexpr bool kFast = B == FB::sinusoid_fast;
        // The fast versions ignore live and compute all eight lanes; the others call the runtime
        // per live lane.
        auto sn = [live](F64x8 x) { if constexpr (kFast) return fastSin8(x); else return sinLanes(live, x); };
        auto cs = [live](F64x8 x) { if constexpr (kFast) return fastCos8(x); else return cosLanes(live, x); };
        if constexpr (kRgb) {
            ch[0] = S(p[8]) + S(p[11]) * sn(S(p[2]) * u);
            ch[1] = S(p[9]) + S(p[12]) * cs(S(p[3]) * v);
            ch[2] = S(p[10]) + S(p[13]) * sn(S(p[4]) * (u + v));
        } else {
            ch[0] = (S(p[5]) + S(p[6]) * sn(S(p[0]) * u)) + S(p[7]) * cs(S(p[1]) * v);
        }
    } else if constexpr (B == FB::checkerboard) {
        // Cells differ when exactly one floor is odd: u = 1.5, v = 0.2 gives odd and selects the
        // second value, while u = 1.5, v = 1.2 gives even.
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
        // The cubic m²(3 - 2m) maps 0 to 0 and 1 to 1 with zero slope at both ends; m = 0.25 gives
        // 0.15625.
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
        // p[2] and p[3] are the periods in u and v, and are divisors above. With p[0] = 5 and p[1]
        // = 2, both cosines at 1 give 5 + 1 x 2 x 2 - 2 = 7, and either cosine at -1 gives 5 - 2 =
        // 3.
        const F64x8 g = (S(p[0]) + (h * (S(1.0) + cosLanes(live, tu))) * (S(1.0) + cosLanes(live, tv))) - S(p[1]);
        ch[0] = g;
        if constexpr (kRgb) {
            ch[1] = g;
            ch[2] = g;
        }
    }
}

// el.u_row and el.v_row must be set unless the coordinate mode is element_coords. out needs one
// plane per channel, each plane_stride doubles after the previous one.
template <class Wt, FuncShaderBuiltin B, bool kRgb>
void shadeFuncBatch(const FuncShadeElement& el, const Wt& wt, M64x8 pass, PlaneSet out,
                    std::uint64_t out_index) noexcept {
    const FuncShadeParams& sh = *el.shader;
    F64x8 u, v;
    if (sh.coord_mode == FuncCoordMode::element_coords) {
        naturalCoords(wt, &u, &v);
    } else {
        // Computed once per batch and shared by both interpolations.
        const F64x8 inv_w = batchInverseDepth(wt);
        u = interpCoord(wt, inv_w, el.u_row);
        v = interpCoord(wt, inv_w, el.v_row);
    }
    u = u * S(sh.scale_u) + S(sh.offset_u);
    v = v * S(sh.scale_v) + S(sh.offset_v);
    F64x8 s = S(1.0);
    if constexpr (B == FuncShaderBuiltin::normal_shade) {
        // Without node normals s stays 1, so the pattern reduces to the sum of its two
        // coefficients.
        if (el.normal_z != nullptr) s = interpNormalZ(wt, el.normal_z);
    }
    constexpr int kChannels = kRgb ? 3 : 1;
    F64x8 ch[3];
    funcPattern<B, kRgb>(sh.params, u, v, s, pass, ch);
    double* dst = out.data + out_index;
    for (int c = 0; c < kChannels; ++c) {
        // The order matters: a value of 0.5 with gain 2, bias 1, scale 10 and offset 3 becomes (1
        // + 1) x 10 + 3 = 23.
        const F64x8 o = (ch[c] * S(sh.gain) + S(sh.bias)) * S(sh.scale) + S(sh.offset);
        // Lanes outside pass may hold patterns built from zeros in place of sines, so the store
        // has to carry the mask.
        storeMasked(dst + std::uint64_t(c) * out.plane_stride, pass, o);
    }
}

// Indexed by the builtin's numeric value, so the entries must stay in the order of the enumerator
// values.
template <class Wt, bool kRgb>
constexpr FuncShadeFn<Wt> kFuncTable[9] = {
    &shadeFuncBatch<Wt, FuncShaderBuiltin::constant, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::linear, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::quadratic, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::sinusoid, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::sinusoid_fast, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::checkerboard, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::smooth_waves, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::normal_shade, kRgb>,
    &shadeFuncBatch<Wt, FuncShaderBuiltin::raised_cosine_grid, kRgb>,
};

// The bare patterns, in the same order as the batch table; a new builtin needs an entry in both,
// and both range checks raised.
template <bool kRgb>
constexpr void (*kPatternTable[9])(const double*, F64x8, F64x8, F64x8, M64x8, F64x8*) noexcept = {
    &funcPattern<FuncShaderBuiltin::constant, kRgb>,
    &funcPattern<FuncShaderBuiltin::linear, kRgb>,
    &funcPattern<FuncShaderBuiltin::quadratic, kRgb>,
    &funcPattern<FuncShaderBuiltin::sinusoid, kRgb>,
    &funcPattern<FuncShaderBuiltin::sinusoid_fast, kRgb>,
    &funcPattern<FuncShaderBuiltin::checkerboard, kRgb>,
    &funcPattern<FuncShaderBuiltin::smooth_waves, kRgb>,
    &funcPattern<FuncShaderBuiltin::normal_shade, kRgb>,
    &funcPattern<FuncShaderBuiltin::raised_cosine_grid, kRgb>,
};

}  // namespace

// Returns null for a value of 9 or more, so test the result before calling it. Choosing the
// routine here keeps the builtin and output count out of the per-batch work.
template <class Wt>
FuncShadeFn<Wt> funcShadeFn(FuncShaderBuiltin builtin, bool rgb) noexcept {
    const auto b = static_cast<std::uint8_t>(builtin);
    if (b >= 9) return nullptr;
    return rgb ? kFuncTable<Wt, true>[b] : kFuncTable<Wt, false>[b];
}

// The template body is defined in this source file, so each weight type used elsewhere needs an
// explicit instantiation here.
template FuncShadeFn<TriLaneWeights> funcShadeFn<TriLaneWeights>(FuncShaderBuiltin, bool) noexcept;
template FuncShadeFn<ShapeLaneWeights<4>> funcShadeFn<ShapeLaneWeights<4>>(FuncShaderBuiltin, bool) noexcept;
template FuncShadeFn<ShapeLaneWeights<6>> funcShadeFn<ShapeLaneWeights<6>>(FuncShaderBuiltin, bool) noexcept;
template FuncShadeFn<ShapeLaneWeights<8>> funcShadeFn<ShapeLaneWeights<8>>(FuncShaderBuiltin, bool) noexcept;
template FuncShadeFn<ShapeLaneWeights<9>> funcShadeFn<ShapeLaneWeights<9>>(FuncShaderBuiltin, bool) noexcept;

// Applies neither the coordinate transform nor the output mapping: u and v must already be
// transformed. ch needs room for three batches when rgb is set, one otherwise.
void evalFuncPattern(FuncShaderBuiltin builtin, bool rgb, const double* params, F64x8 u, F64x8 v, F64x8 s,
                     M64x8 live, F64x8* ch) noexcept {
    const auto b = static_cast<std::uint8_t>(builtin);
    // An unknown builtin leaves ch untouched, so the caller sees whatever it held before.
    if (b >= 9) return;
    (rgb ? kPatternTable<true>[b] : kPatternTable<false>[b])(params, u, v, s, live, ch);
}

}  // namespace kavri
