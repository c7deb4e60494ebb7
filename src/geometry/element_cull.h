// Per-element culling and pixel boxes, one template over the element traits
// for every element type: near-plane and back-face tests, the pixel hull
// polygons with their check and convexification, the point sets through the
// lens, and the halo test with the integer box. Three-node triangles are the
// specialised member: they arrive projected, test a cross product and have
// no hull.
#pragma once

#include <cmath>
#include <cstdint>

#include "api/enums.h"
#include "camera/render_camera.h"
#include "core/batch.h"
#include "core/numconv.h"
#include "core/numconv_lanes.h"
#include "element/element_traits.h"
#include "geometry/lens_box.h"

namespace kavri {

// Shape-function derivatives of an element type at its own nodes:
// dxi[j][i] = dN_i/dxi at node j (likewise deta), made at compile time from
// the traits.
template <class E>
struct NodeDerivatives {
    double dxi[E::kNodes][E::kNodes] = {};
    double deta[E::kNodes][E::kNodes] = {};
};

template <class E>
constexpr NodeDerivatives<E> makeNodeDerivatives() {
    NodeDerivatives<E> t;
    for (int j = 0; j < E::kNodes; ++j) E::derivs(E::kXi[j], E::kEta[j], t.dxi[j], t.deta[j]);
    return t;
}

template <class E>
inline constexpr NodeDerivatives<E> kNodeDerivatives = makeNodeDerivatives<E>();

// What an element type adds to its traits for the geometry stage.
template <class E>
struct GeomTraits {
    static constexpr int kNodes = E::kNodes;
    static constexpr bool kTri3 = E::kType == MeshType::tri3;
    // Points of the pixel hull: quad9 and quad8 8, tri6 6, quad4 4, tri3 none.
    static constexpr int kHullPoints = kNodes == 9 ? 8 : (kTri3 ? 0 : kNodes);
    static constexpr bool kCurved = kNodes == 6 || kNodes == 8 || kNodes == 9;
};

// The frame constants of the cull step.
struct CullCamera {
    double width = 0, height = 0, half_width = 0, half_height = 0;
    double halo = 0;
    PixelLens lens;
    FrameBounds bounds;  // present: cameras with a lens model
    double edge_spacing = 1;
    HullMode hull_mode = HullMode::node_box;

    static CullCamera of(const RenderCamera& cam, HullMode mode, double spacing) noexcept {
        CullCamera c;
        c.width = static_cast<double>(cam.pixels_x);
        c.height = static_cast<double>(cam.pixels_y);
        c.half_width = c.width / 2;
        c.half_height = c.height / 2;
        c.halo = static_cast<double>(cam.psf_kernel.halo_px);
        c.lens = PixelLens::of(cam);
        c.bounds = cam.frame_bounds;
        c.edge_spacing = spacing;
        c.hull_mode = static_cast<HullMode>(static_cast<std::uint8_t>(mode) & 3u);
        return c;
    }
};

// The outcome for one element: visible with its integer box and, on the
// frame-bounds path, its float box; a culled element is all zero.
struct ElementCull {
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    double fx0 = 0, fx1 = 0, fy0 = 0, fy1 = 0;
    bool visible = false;
};

namespace cull {

// Box of a point set, NaN values skipped (all NaN: NaN sides).
template <int K>
inline PixelBox boxOf(const double* x, const double* y) noexcept {
    PixelBox b{x[0], x[0], y[0], y[0]};
    for (int k = 1; k < K; ++k) {
        b.x0 = fminNan(x[k], b.x0);
        b.x1 = fmaxNan(x[k], b.x1);
        b.y0 = fminNan(y[k], b.y0);
        b.y1 = fmaxNan(y[k], b.y1);
    }
    return b;
}

// node_box widening: 0.15 times the larger side on every side (a NaN
// extent is ignored).
inline PixelBox widen(PixelBox b) noexcept {
    const double pad = 0.15 * fmaxNan(b.x1 - b.x0, b.y1 - b.y0);
    return PixelBox{b.x0 - pad, b.x1 + pad, b.y0 - pad, b.y1 + pad};
}

inline bool meetsHalo(const CullCamera& c, const PixelBox& b) noexcept {
    return b.x0 < c.width + c.halo && b.x1 >= -c.halo && b.y0 < c.height + c.halo && b.y1 >= -c.halo;
}

inline std::int32_t toPixel(double v) noexcept { return static_cast<std::int32_t>(f64ToI64(v)); }

// The integer box of a float box that met the halo rectangle: outward to
// whole pixels, clamped to the rectangle before the conversion.
inline void integerBox(const CullCamera& c, const PixelBox& b, ElementCull& r) noexcept {
    r.x0 = toPixel(fmaxNan(std::floor(b.x0), -c.halo));
    r.x1 = toPixel(fminNan(std::ceil(b.x1), c.width + c.halo));
    r.y0 = toPixel(fmaxNan(std::floor(b.y0), -c.halo));
    r.y1 = toPixel(fminNan(std::ceil(b.y1), c.height + c.halo));
}

inline double cross(double ux, double uy, double vx, double vy) noexcept { return ux * vy - uy * vx; }

// Edge point of a curved edge from corner a to corner b through mid-edge
// node m: the quadratic control point when m bulges outward, else m.
inline void edgePoint(double ax, double ay, double bx, double by, double mx, double my, double& ex,
                      double& ey) noexcept {
    if (cross(bx - ax, by - ay, mx - ax, my - ay) > 0) {
        ex = 2 * mx - (ax + bx) / 2;
        ey = 2 * my - (ay + by) / 2;
    } else {
        ex = mx;
        ey = my;
    }
}

// The angle check of hull_checked at corner c between the mid-edge nodes p
// and n: fails on a degenerate edge, or when the edges leave the corner at
// most 20 degrees apart or exactly opposite. A NaN cosine passes.
inline bool cornerFails(double cx, double cy, double px, double py, double nx, double ny) noexcept {
    const double ux = px - cx, uy = py - cy, vx = nx - cx, vy = ny - cy;
    const double uu = ux * ux + uy * uy, vv = vx * vx + vy * vy;
    if (uu <= 0 || vv <= 0) return true;
    const double lu = std::sqrt(uu), lv = std::sqrt(vv);
    const double cosine = (ux / lu) * (vx / lv) + (uy / lu) * (vy / lv);
    return cosine >= 0.9396926207859084 || cosine <= -1;
}

// At most ten sweeps; a point on the inner side of the line through its
// neighbours moves to their midpoint.
template <int K>
inline void convexify(double* x, double* y) noexcept {
    for (int sweep = 0; sweep < 10; ++sweep) {
        bool moved = false;
        for (int j = 0; j < K; ++j) {
            const int p = (j + K - 1) % K, n = (j + 1) % K;
            if (cross(x[j] - x[p], y[j] - y[p], x[n] - x[p], y[n] - y[p]) > 0) {
                x[j] = (x[p] + x[n]) / 2;
                y[j] = (y[p] + y[n]) / 2;
                moved = true;
            }
        }
        if (!moved) break;
    }
}

// The hull polygon from the projected nodes: corner, edge point, corner, ...
// (quad4: the corners). hull_checked makes a curved hull convex when a
// corner fails the angle check.
template <class E>
inline void hullPolygon(const double* px, const double* py, HullMode mode, double* hx, double* hy) noexcept {
    using G = GeomTraits<E>;
    constexpr int C = G::kNodes == 6 ? 3 : 4;  // corners
    if constexpr (!G::kCurved) {
        for (int k = 0; k < C; ++k) hx[k] = px[k], hy[k] = py[k];
    } else {
        for (int k = 0; k < C; ++k) {
            const int b = (k + 1) % C, m = C + k;
            hx[2 * k] = px[k];
            hy[2 * k] = py[k];
            edgePoint(px[k], py[k], px[b], py[b], px[m], py[m], hx[2 * k + 1], hy[2 * k + 1]);
        }
        if (mode == HullMode::hull_checked) {
            bool fails = false;
            for (int k = 0; k < C && !fails; ++k) {
                const int prev = C + (k + C - 1) % C, next = C + k;
                fails = cornerFails(px[k], py[k], px[prev], py[prev], px[next], py[next]);
            }
            if (fails) convexify<2 * C>(hx, hy);
        }
    }
}

// The pixel-space Jacobian determinant at every node: the element is kept
// as soon as one is below -0.001 (NaN is not below).
template <class E>
inline bool isBackFacing(const double* px, const double* py) noexcept {
    constexpr int N = E::kNodes;
    const NodeDerivatives<E>& t = kNodeDerivatives<E>;
    for (int j = 0; j < N; ++j) {
        double xx = px[0] * t.dxi[j][0], yx = py[0] * t.dxi[j][0];
        double xe = px[0] * t.deta[j][0], ye = py[0] * t.deta[j][0];
        for (int i = 1; i < N; ++i) {
            xx += px[i] * t.dxi[j][i];
            yx += py[i] * t.dxi[j][i];
            xe += px[i] * t.deta[j][i];
            ye += py[i] * t.deta[j][i];
        }
        if (xx * ye - yx * xe < -0.001) return false;
    }
    return true;
}

}  // namespace cull

// Culls one element and gives its box. x, y, d are the element's node
// values in node order (three-node triangles: pixel x, pixel y and depth;
// the others: the camera-scaled values of the node operations).
template <class E>
inline ElementCull cullElement(const CullCamera& c, const double* x, const double* y, const double* d) noexcept {
    using G = GeomTraits<E>;
    constexpr int N = G::kNodes;
    ElementCull r;
    bool deep = false, on_plane = false;
    for (int k = 0; k < N; ++k) {
        deep |= d[k] > 0.001;
        on_plane |= d[k] <= 1e-12;
    }
    if (!deep) return r;
    double px[N], py[N];
    if constexpr (G::kTri3) {
        if (cull::cross(x[1] - x[0], y[1] - y[0], x[2] - x[0], y[2] - y[0]) >= -1e-6) return r;
        if (on_plane) return r;
        for (int k = 0; k < N; ++k) px[k] = x[k], py[k] = y[k];
    } else {
        if (on_plane) return r;
        for (int k = 0; k < N; ++k) {
            px[k] = c.half_width + x[k] / d[k];
            py[k] = c.half_height + y[k] / d[k];
        }
        if (cull::isBackFacing<E>(px, py)) return r;
    }
    const bool node_box = G::kTri3 || c.hull_mode == HullMode::node_box;
    constexpr int K = G::kTri3 ? N : G::kHullPoints;
    double hx[K > 0 ? K : 1], hy[K > 0 ? K : 1];
    PixelBox b;
    if (c.bounds.present) {
        b = node_box ? cull::boxOf<N>(px, py) : (cull::hullPolygon<E>(px, py, c.hull_mode, hx, hy), cull::boxOf<K>(hx, hy));
        b.x0 = fmaxNan(b.x0, c.bounds.x_min);
        b.x1 = fminNan(b.x1, c.bounds.x_max);
        b.y0 = fmaxNan(b.y0, c.bounds.y_min);
        b.y1 = fminNan(b.y1, c.bounds.y_max);
        if (b.x1 < b.x0 || b.y1 < b.y0) return r;
        b = distortPixelBox(c.lens, b, c.edge_spacing);
        if (node_box && !G::kTri3) b = cull::widen(b);
        if (!cull::meetsHalo(c, b)) return r;
        const PixelBox f{fmaxNan(b.x0, -c.halo), fminNan(b.x1, c.width + c.halo),
                         fmaxNan(b.y0, -c.halo), fminNan(b.y1, c.height + c.halo)};
        if (f.x0 > f.x1 || f.y0 > f.y1) return r;
        cull::integerBox(c, f, r);
        r.fx0 = f.x0, r.fx1 = f.x1, r.fy0 = f.y0, r.fy1 = f.y1;
    } else {
        if (node_box) {
            c.lens.mapPoints<N>(px, py);
            b = cull::boxOf<N>(px, py);
            if constexpr (!G::kTri3) b = cull::widen(b);
        } else {
            cull::hullPolygon<E>(px, py, c.hull_mode, hx, hy);
            c.lens.mapPoints<K>(hx, hy);
            b = cull::boxOf<K>(hx, hy);
        }
        if (!cull::meetsHalo(c, b)) return r;
        cull::integerBox(c, b, r);
    }
    r.visible = true;
    return r;
}

// The integer sides of eight boxes and which of them are visible.
struct Tri3CullX8 {
    I64x8 x0, x1, y0, y1;
    LaneMask visible;
};

// Integral doubles of magnitude below 2^51 to integers, lane by lane: adding
// 1.5 x 2^52 is exact and leaves the value, in two's complement, in the low
// bits of the significand. The same on every instruction set.
inline I64x8 integralToI64(F64x8 d) noexcept { return {smallIntsOf(d.lo), smallIntsOf(d.hi)}; }

// Eight three-node triangles at once, for cameras without a lens model and
// without frame bounds: lane by lane the tests and boxes of
// cullElement<Tri3Traits>, from the lanes' vertex values x[k], y[k], d[k]
// (vertex k of each lane's triangle). The sides of lanes that are not
// visible are zero.
[[gnu::always_inline]] inline Tri3CullX8 cullTri3x8(const CullCamera& c, const F64x8 (&x)[3], const F64x8 (&y)[3],
                                                    const F64x8 (&d)[3]) noexcept {
    const F64x8 deep_min = F64x8::splat(0.001), plane = F64x8::splat(1e-12);
    const M64x8 deep = (d[0] > deep_min) | (d[1] > deep_min) | (d[2] > deep_min);
    const M64x8 on_plane = (d[0] <= plane) | (d[1] <= plane) | (d[2] <= plane);
    const F64x8 cross = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    const M64x8 away = cross >= F64x8::splat(-1e-6);
    // Bounds of the three vertices, NaN skipped, folded in vertex order:
    // the processor's minimum and maximum give the folded bound b where a
    // is NaN, and b is taken back to a where it is NaN. Of equal bounds
    // they may keep the other one, which differs at most in the sign of a
    // zero: the halo test and the rounded box below are the same for both,
    // and a lane whose vertices are all NaN fails the halo test either way.
    auto minNan = [](F64x8 a, F64x8 b) { return select(b != b, a, min(a, b)); };
    auto maxNan = [](F64x8 a, F64x8 b) { return select(b != b, a, max(a, b)); };
    const F64x8 x0 = minNan(x[2], minNan(x[1], x[0])), x1 = maxNan(x[2], maxNan(x[1], x[0]));
    const F64x8 y0 = minNan(y[2], minNan(y[1], y[0])), y1 = maxNan(y[2], maxNan(y[1], y[0]));
    const F64x8 right = F64x8::splat(c.width + c.halo), bottom = F64x8::splat(c.height + c.halo),
                low = F64x8::splat(-c.halo);
    const M64x8 halo = (x0 < right) & (x1 >= low) & (y0 < bottom) & (y1 >= low);
    const M64x8 visible = andNot(andNot(deep & halo, away), on_plane);
    Tri3CullX8 r;
    r.visible = visible.laneMask();
    // integerBox on eight lanes: a visible lane's bounds are numbers (a NaN
    // bound fails the halo test), so the NaN-skipping clamps are plain
    // comparisons there, and the clamped whole values convert exactly.
    // ceil(v) is -floor(-v), exactly.
    const F64x8 zero = F64x8::splat(0);
    auto lowSide = [&](F64x8 v, F64x8 bound) {
        const F64x8 w = floor(v);
        return integralToI64(select(visible, select(bound > w, bound, w), zero));
    };
    auto highSide = [&](F64x8 v, F64x8 bound) {
        const F64x8 w = -floor(-v);
        return integralToI64(select(visible, select(bound < w, bound, w), zero));
    };
    r.x0 = lowSide(x0, low);
    r.x1 = highSide(x1, right);
    r.y0 = lowSide(y0, low);
    r.y1 = highSide(y1, bottom);
    return r;
}

// The same from rows: row r of `t` holds, lane by lane, x0 x1 x2 y0 y1 y2
// d0 d1 d2 (vertex values in vertex order), the layout of an element's node
// values with the elements across.
[[gnu::always_inline]] inline Tri3CullX8 cullTri3x8(const CullCamera& c, const double (&t)[9][8]) noexcept {
    const F64x8 x[3] = {F64x8::load(t[0]), F64x8::load(t[1]), F64x8::load(t[2])};
    const F64x8 y[3] = {F64x8::load(t[3]), F64x8::load(t[4]), F64x8::load(t[5])};
    const F64x8 d[3] = {F64x8::load(t[6]), F64x8::load(t[7]), F64x8::load(t[8])};
    return cullTri3x8(c, x, y, d);
}

}  // namespace kavri
