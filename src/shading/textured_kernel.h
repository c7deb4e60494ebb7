// The textured shading kernel, one template for every member:
//   shadeTexturedBatch<Interp, Texel, Channels>
// Interp fixes how u and v are interpolated at the eight lanes (perspective-
// correct for three-node triangles, affine over N nodes otherwise) and the
// order in which the lane-by-lane paths visit the live lanes (texel order for
// three-node triangles, lane order otherwise); Texel is the texel storage
// (uint8, uint16, double); Channels is 1 or 3; Extra adds work after the
// stores (nothing in the plain members).
//
// The filter and weight mode pick one of 24 straight paths once per batch
// (nearest and bilinear inline, six filters x three weight modes through the
// texture samplers), the store mode one of two store forms.
//
// Texel indices: positions become indices through f64ToI64, which saturates,
// so +inf and every position beyond the texture read the last column or row,
// -inf and NaN the first. The sampler paths clamp a position to
// [-2^62, 2^62] (NaN to -2^62) before the floor, so every sampled lane has an
// in-range origin and a fraction in [0, 1].
//
// Arithmetic: every product and sum separately rounded, no fused operation,
// in the orders written below.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/batch.h"
#include "core/numconv.h"
#include "frame/plane_set.h"
#include "frame/shader_records.h"
#include "shading/shade_batch.h"
#include "texture/samplers.h"
#include "texture/texture_view.h"

namespace kavri {

namespace shade {

// ---------------------------------------------------------------------------
// Interpolation policies.

// u = (((0 + N_0 u_0) + N_1 u_1) + ...) in node order; lanes in lane order.
template <int N>
struct Affine {
    static constexpr int kNodes = N;
    static constexpr bool kTexelOrder = false;

    static void coords(const ShapeValueBlock& shape, const InverseDepthBlock&, const ElementAttrs& attrs,
                       const F64x8&, F64x8& u, F64x8& v) noexcept {
        const double* us = attrs.slot[0];
        const double* vs = attrs.slot[1];
        F64x8 su = F64x8::splat(0.0), sv = F64x8::splat(0.0);
        for (int k = 0; k < N; ++k) {
            const F64x8 w = shape.node(k);
            su = su + w * F64x8::splat(us[k]);
            sv = sv + w * F64x8::splat(vs[k]);
        }
        u = su;
        v = sv;
    }
};

// Three-node triangles, perspective-correct: su = ((0 + (w_0 u_0) b_0) +
// (w_1 u_1) b_1) + (w_2 u_2) b_2 and u = r su, with b_k = 1/z_k and r the
// lane's 1 / interpolated reciprocal depth. Live lanes visited in texel order.
struct Perspective3 {
    static constexpr int kNodes = 3;
    static constexpr bool kTexelOrder = true;

    static void coords(const ShapeValueBlock& shape, const InverseDepthBlock& inv, const ElementAttrs& attrs,
                       const F64x8& lane_depth, F64x8& u, F64x8& v) noexcept {
        const double* us = attrs.slot[0];
        const double* vs = attrs.slot[1];
        F64x8 su = F64x8::splat(0.0), sv = F64x8::splat(0.0);
        for (int k = 0; k < 3; ++k) {
            const F64x8 w = shape.node(k);
            const F64x8 b = inv.node(k);
            su = su + (w * F64x8::splat(us[k])) * b;
            sv = sv + (w * F64x8::splat(vs[k])) * b;
        }
        u = lane_depth * su;
        v = lane_depth * sv;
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

// Position clamped for the sampler paths: NaN -> -2^62, else into [-2^62, 2^62].
inline double clampPosition(double x) noexcept {
    if (!(x >= -kSplitBound)) return -kSplitBound;  // NaN and below
    return x > kSplitBound ? kSplitBound : x;
}

// Origin and fraction of a position for the samplers.
inline void splitPosition(double x, std::int64_t& i, double& f) noexcept {
    const double xc = clampPosition(x);
    const double fl = std::floor(xc);
    i = f64ToI64(fl);
    f = xc - fl;
}

// Nearest texel index: round half away from zero, saturate, clamp.
inline std::int64_t nearestIndex(double x, std::int64_t hi) noexcept {
    return clampIndex(f64ToI64(x + std::copysign(kRoundHalf, x)), hi);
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
// Texel reads.

template <class T>
inline double texel(const T* p) noexcept {
    return static_cast<double>(*p);
}

// Eight element indices as two four-wide integer vectors.
struct I64x8 {
    V4i lo, hi;
    friend I64x8 operator+(const I64x8& a, const I64x8& b) noexcept { return {a.lo + b.lo, a.hi + b.hi}; }
    std::int64_t operator[](int k) const noexcept { return k < 4 ? lo[k] : hi[k - 4]; }
    // Lane k holds lane 0's index plus k.
    bool consecutive() const noexcept {
        const std::int64_t b = lo[0];
        const V4i l = lo - V4i{b, b + 1, b + 2, b + 3}, h = hi - V4i{b + 4, b + 5, b + 6, b + 7};
        const V4i z = l | h;
        return (z[0] | z[1] | z[2] | z[3]) == 0;
    }
};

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
    TextureView<T> tex;
    std::int64_t cm, rm;  // cols - 1, rows - 1
};

template <class T, int C>
using PathFn = void (*)(const PathInput<T>& in, F64x8 (&s)[C]) noexcept;

// max(min(f, hi), 0) with NaN -> 0, on whole numbers held as doubles.
inline F64x8 clampWhole(const F64x8& f, const F64x8& hi) noexcept {
    return min(max(f, F64x8::splat(0.0)), hi);
}

// Nearest. Three channels: the live lanes one at a time, in visiting order.
// One channel: all eight lanes at once.
template <bool TexelOrder, class T, int C>
void pathNearest(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    const std::int64_t rs = in.tex.row_stride;
    if constexpr (C == 1) {
        // nearestIndex on all eight lanes: trunc(x + copysign(h, x)) clamped
        // on doubles (NaN -> 0) is what the saturating conversion and the
        // integer clamp give.
        const F64x8 x = clampWhole(trunc(in.x + copysign(F64x8::splat(kRoundHalf), in.x)),
                                   F64x8::splat(static_cast<double>(in.cm)));
        const F64x8 y = clampWhole(trunc(in.y + copysign(F64x8::splat(kRoundHalf), in.y)),
                                   F64x8::splat(static_cast<double>(in.rm)));
        const F64x8 e = y * F64x8::splat(static_cast<double>(rs)) + x;
        I64x8 idx;
        for (int l = 0; l < 4; ++l) idx.lo[l] = f64ToI64(e.lo[l]);
        for (int l = 0; l < 4; ++l) idx.hi[l] = f64ToI64(e.hi[l]);
        s[0] = gather8(in.tex.data, idx, idx.consecutive());
    } else {
        for (int c = 0; c < C; ++c) s[c] = F64x8::splat(0.0);
        int order[8];
        const int n = liveOrder<TexelOrder>(in.mask, in.x, in.y, in.cm, in.rm, order);
        for (int p = 0; p < n; ++p) {
            const int l = order[p];
            const std::int64_t e = nearestIndex(in.y[l], in.rm) * rs + nearestIndex(in.x[l], in.cm);
            for (int c = 0; c < C; ++c) s[c].set(l, texel(in.tex.data + c * in.tex.plane_stride + e));
        }
    }
}

// Bilinear, all eight lanes: top = c00 + fx (c01 - c00), bottom = c10 +
// fx (c11 - c10), s = top + fy (bottom - top).
//
// The indices are formed on doubles: with fl = floor(x), the clamped columns
// max(min(ix, W - 1), 0) and max(min(ix + 1, W - 1), 0) of ix = f64ToI64(fl)
// equal the clamps of fl and fl + 1 (NaN and every fl below 0 give 0, every
// fl at or above W - 1 gives W - 1), and x - ix equals x minus fl held in
// [-2^63, 2^63]. The corner (y0, x0) is converted to an element index
// (exact as a double below 2^53); the other corners add one column where
// x1 > x0 and one row stride where y1 > y0.
template <bool TexelOrder, class T, int C>
void pathBilinear(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    const F64x8 one = F64x8::splat(1.0), lim = F64x8::splat(9223372036854775808.0);
    const F64x8 cm = F64x8::splat(static_cast<double>(in.cm)), rm = F64x8::splat(static_cast<double>(in.rm));
    const std::int64_t rs = in.tex.row_stride;
    const F64x8 flx = floor(in.x), fly = floor(in.y);
    const F64x8 fx = in.x - min(max(flx, -lim), lim);
    const F64x8 fy = in.y - min(max(fly, -lim), lim);
    const F64x8 x0 = clampWhole(flx, cm), x1 = clampWhole(flx + one, cm);
    const F64x8 y0 = clampWhole(fly, rm), y1 = clampWhole(fly + one, rm);
    const F64x8 d00 = y0 * F64x8::splat(static_cast<double>(rs)) + x0;
    I64x8 e00;
    for (int l = 0; l < 4; ++l) e00.lo[l] = f64ToI64(d00.lo[l]);
    for (int l = 0; l < 4; ++l) e00.hi[l] = f64ToI64(d00.hi[l]);
    const I64x8 dx = stepWhere(x1, x0, 1), dy = stepWhere(y1, y0, rs);
    const I64x8 e01 = e00 + dx, e10 = e00 + dy, e11 = e10 + dx;
    // Whether a corner's eight indices are consecutive, decided once for
    // all channels.
    const bool run00 = e00.consecutive(), run01 = e01.consecutive(), run10 = e10.consecutive(),
               run11 = e11.consecutive();
    for (int c = 0; c < C; ++c) {
        const T* plane = in.tex.data + c * in.tex.plane_stride;
        const F64x8 c00 = gather8(plane, e00, run00), c01 = gather8(plane, e01, run01);
        const F64x8 c10 = gather8(plane, e10, run10), c11 = gather8(plane, e11, run11);
        const F64x8 top = c00 + fx * (c01 - c00);
        const F64x8 bottom = c10 + fx * (c11 - c10);
        s[c] = top + fy * (bottom - top);
    }
}

// Filters 2-7 through the samplers. F = filter - 2, M = weight mode 0-2.
// Three channels: one call per live lane in visiting order, every mode. One
// channel: one eight-lane call in mode exact, one call per live lane in the
// table modes.
template <bool TexelOrder, class T, int C, int F, int M>
void pathFiltered(const PathInput<T>& in, F64x8 (&s)[C]) noexcept {
    if constexpr (C == 1 && M == 0) {
        constexpr MonoBatchSampler<T> sampler = kMonoSamplers<T>[F][M].batch;
        alignas(32) std::int64_t ix[8], iy[8];
        alignas(32) double out[8];
        // splitPosition on all eight lanes at once.
        const F64x8 bound = F64x8::splat(kSplitBound);
        const F64x8 xc = min(max(in.x, -bound), bound), yc = min(max(in.y, -bound), bound);
        const F64x8 flx = floor(xc), fly = floor(yc);
        for (int l = 0; l < 8; ++l) {
            ix[l] = f64ToI64(flx[l]);
            iy[l] = f64ToI64(fly[l]);
        }
        sampler(out, in.tex, ix, iy, xc - flx, yc - fly);
        s[0] = F64x8::load(out);
    } else {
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
}

// The 32 entries of (filter & 7) * 4 + (weight_mode & 3): 24 distinct paths,
// weight mode 3 taking the lut_lerp path.
template <bool TexelOrder, class T, int C>
struct PathTable {
    template <int Filter, int Mode>
    static constexpr PathFn<T, C> entry() noexcept {
        if constexpr (Filter == 0) return &pathNearest<TexelOrder, T, C>;
        else if constexpr (Filter == 1) return &pathBilinear<TexelOrder, T, C>;
        else return &pathFiltered<TexelOrder, T, C, Filter - 2, (Mode == 3 ? 2 : Mode)>;
    }
    template <int... I>
    static constexpr auto make(std::integer_sequence<int, I...>) noexcept {
        return std::array<PathFn<T, C>, sizeof...(I)>{entry<I / 4, I % 4>()...};
    }
    static constexpr auto kPaths = make(std::make_integer_sequence<int, 32>{});
};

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

// What a member does besides the value planes. The plain members do nothing
// more; the diagnostic members of the full-statistics job rasterizers bring
// a policy that interpolates the normal slots and writes the normals map.
struct ValuesOnly {
    static void afterStore(const ShadeBatch&, const ShapeValueBlock&, const InverseDepthBlock&, const ElementAttrs&,
                           LaneMask, const F64x8&) noexcept {}
};

}  // namespace shade

template <class Interp, class Texel, int Channels, class Extra = shade::ValuesOnly>
void shadeTexturedBatch(const ShadeBatch& batch, const ShapeValueBlock& shape, const InverseDepthBlock& inverse_depth,
                        const ElementAttrs& attrs, const TexturedShader& shader, const PlaneSet& values,
                        LaneMask mask, const F64x8& lane_depth) noexcept {
    static_assert(Channels == 1 || Channels == 3);
    F64x8 u, v;
    Interp::coords(shape, inverse_depth, attrs, lane_depth, u, v);

    shade::PathInput<Texel> in;
    in.tex = shade::textureViewOf<Texel>(shader);
    in.cm = in.tex.cols - 1;
    in.rm = in.tex.rows - 1;
    in.x = u * F64x8::splat(static_cast<double>(in.cm));
    in.y = v * F64x8::splat(static_cast<double>(in.rm));
    in.mask = mask;

    F64x8 s[Channels];
    const int path = (shader.filter & 7) * 4 + (shader.weight_mode & 3);
    shade::PathTable<Interp::kTexelOrder, Texel, Channels>::kPaths[path](in, s);

    const F64x8 scale = F64x8::splat(shader.scale), offset = F64x8::splat(shader.offset);
    for (int c = 0; c < Channels; ++c) s[c] = s[c] * scale + offset;
    shade::storeLanes<Channels>(values, batch.out_index, (batch.store_by_lane & 1) != 0, mask, s);
    Extra::afterStore(batch, shape, inverse_depth, attrs, mask, lane_depth);
}

}  // namespace kavri
