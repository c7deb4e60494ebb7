// The forward maps of the lens models written once over the scalar (double)
// and eight-lane (F64x8) types, so that both round identically; the lens
// code and the callers that evaluate many points through one lens (the
// geometry's lens boxes) share them. Each model chain is also a policy,
// ForwardMap<T, M>, made once for a lens and applied to any number of
// points.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "camera/lens.h"
#include "core/batch.h"
#include "core/numconv.h"

namespace kavri::lens_maps {

// ---------------------------------------------------------------------------
// Arithmetic shared by the scalar (double) and eight-lane (F64x8) paths. The
// model evaluators are written once over T; a constant is broadcast once
// when the evaluator is built, so both paths round identically.

template <class T>
inline T lit(double v) noexcept {
    if constexpr (std::is_same_v<T, double>) return v;
    else return F64x8::splat(v);
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Forward value and Jacobian of a lens stage at one point (or eight).
template <class T>
struct Eval {
    T fx, fy;
    T j00, j01, j10, j11;  // dFx/dx, dFx/dy, dFy/dx, dFy/dy
};

// Brown-Conrady: radial k1..k3, tangential p1, p2.
template <class T>
struct BcModel {
    T one, k1, k2, k3, p1, p2;
    T k2x2, k3x3, p1x2, p2x2, p1x6, p2x6;

    explicit BcModel(const BrownConrady& c) noexcept
        : one(lit<T>(1.0)), k1(lit<T>(c.k1)), k2(lit<T>(c.k2)), k3(lit<T>(c.k3)), p1(lit<T>(c.p1)),
          p2(lit<T>(c.p2)), k2x2(lit<T>(c.k2 + c.k2)), k3x3(lit<T>(c.k3 * 3.0)), p1x2(lit<T>(c.p1 + c.p1)),
          p2x2(lit<T>(c.p2 + c.p2)), p1x6(lit<T>(c.p1 * 6.0)), p2x6(lit<T>(c.p2 * 6.0)) {}

    template <bool kJac>
    Eval<T> eval(T x, T y) const noexcept {
        const T r2 = x * x + y * y;
        const T r4 = r2 * r2;
        const T r6 = r2 * r4;
        const T radial = ((one + k1 * r2) + k2 * r4) + k3 * r6;
        Eval<T> e{};
        e.fx = (x * radial + (p1x2 * x) * y) + p2 * (r2 + x * (x + x));
        e.fy = (y * radial + p1 * (r2 + y * (y + y))) + (p2x2 * x) * y;
        if constexpr (kJac) {
            const T rd = (k1 + k2x2 * r2) + k3x3 * r4;  // d radial / d r2
            const T G = rd + rd;
            e.j00 = ((radial + (G * x) * x) + p1x2 * y) + p2x6 * x;
            e.j01 = (p1x2 * x + (G * y) * x) + p2x2 * y;
            e.j10 = (p1x2 * x + (G * x) * y) + p2x2 * y;
            e.j11 = ((radial + (G * y) * y) + p1x6 * y) + p2x2 * x;
        }
        return e;
    }
};

// The extended rational model with thin-prism terms (no tilt).
template <class T>
struct ExtModel {
    T one, k1, k2, k3, k4, k5, k6, p1, p2, s1, s2, s3, s4;
    T k2x2, k3x3, k5x2, k6x3, p1x2, p2x2, p1x6, p2x6, s2x2, s4x2;

    explicit ExtModel(const BrownConradyExt& c) noexcept
        : one(lit<T>(1.0)), k1(lit<T>(c.k1)), k2(lit<T>(c.k2)), k3(lit<T>(c.k3)), k4(lit<T>(c.k4)),
          k5(lit<T>(c.k5)), k6(lit<T>(c.k6)), p1(lit<T>(c.p1)), p2(lit<T>(c.p2)), s1(lit<T>(c.s1)),
          s2(lit<T>(c.s2)), s3(lit<T>(c.s3)), s4(lit<T>(c.s4)), k2x2(lit<T>(c.k2 + c.k2)),
          k3x3(lit<T>(c.k3 * 3.0)), k5x2(lit<T>(c.k5 + c.k5)), k6x3(lit<T>(c.k6 * 3.0)),
          p1x2(lit<T>(c.p1 + c.p1)), p2x2(lit<T>(c.p2 + c.p2)), p1x6(lit<T>(c.p1 * 6.0)),
          p2x6(lit<T>(c.p2 * 6.0)), s2x2(lit<T>(c.s2 + c.s2)), s4x2(lit<T>(c.s4 + c.s4)) {}

    template <bool kJac>
    Eval<T> eval(T x, T y) const noexcept {
        const T r2 = x * x + y * y;
        const T r4 = r2 * r2;
        const T r6 = r2 * r4;
        const T N = ((one + k1 * r2) + k2 * r4) + k3 * r6;
        const T D = ((one + k4 * r2) + k5 * r4) + k6 * r6;
        const T radial = N / D;
        Eval<T> e{};
        e.fx = (s1 * r2 + s2 * r4) + ((x * radial + (p1x2 * x) * y) + p2 * (r2 + x * (x + x)));
        e.fy = (s3 * r2 + s4 * r4) + ((y * radial + p1 * (r2 + y * (y + y))) + (p2x2 * x) * y);
        if constexpr (kJac) {
            const T Nd = (k1 + k2x2 * r2) + k3x3 * r4;
            const T Dd = (k4 + k5x2 * r2) + k6x3 * r4;
            const T g = (D * Nd - N * Dd) / (D * D);  // d radial / d r2
            const T G = g + g;
            const T x2 = x + x, y2 = y + y;
            const T sx = s1 + s2x2 * r2;
            const T sy = s3 + s4x2 * r2;
            e.j00 = (((radial + (G * x) * x) + p1x2 * y) + p2x6 * x) + x2 * sx;
            e.j01 = ((p1x2 * x + (G * y) * x) + p2x2 * y) + y2 * sx;
            e.j10 = ((p1x2 * x + (G * x) * y) + p2x2 * y) + x2 * sy;
            e.j11 = (((radial + (G * y) * y) + p1x6 * y) + p2x2 * x) + y2 * sy;
        }
        return e;
    }
};

// Graded exponent pairs of the polynomial map: degree g = 0..7, within a
// degree (g, 0), (g - 1, 1), ..., (0, g).
struct PolyTerm {
    std::uint8_t i, j;
};
struct PolyTermTable {
    PolyTerm t[36];
};
constexpr PolyTermTable makePolyTerms() noexcept {
    PolyTermTable tab{};
    int n = 0;
    for (int g = 0; g <= 7; ++g)
        for (int j = 0; j <= g; ++j) tab.t[n++] = PolyTerm{std::uint8_t(g - j), std::uint8_t(j)};
    return tab;
}
inline constexpr PolyTermTable kPolyTerms = makePolyTerms();

template <class T>
struct PolyModel {
    int degree;
    int terms;
    bool displacement;
    T cx[36], cy[36];
    T fi[8];  // exponents as factors: 0, 1, ..., 7

    explicit PolyModel(const PolyMap& p) noexcept
        : degree(p.poly_degree < 1 ? 1 : (p.poly_degree > 7 ? 7 : p.poly_degree)),
          terms((degree + 1) * (degree + 2) / 2),
          displacement(p.poly_mode == PolyMode::displacement) {
        // A map that does not carry its full coefficient set evaluates with
        // zeros in the missing places instead of reading past the array.
        for (int t = 0; t < terms; ++t) {
            const std::uint64_t ix = std::uint64_t(2 * t), iy = ix + 1;
            cx[t] = lit<T>(p.poly_coeffs && ix < p.poly_coeff_count ? p.poly_coeffs[ix] : 0.0);
            cy[t] = lit<T>(p.poly_coeffs && iy < p.poly_coeff_count ? p.poly_coeffs[iy] : 0.0);
        }
        for (int k = 0; k < 8; ++k) fi[k] = lit<T>(double(k));
    }

    template <bool kJac>
    Eval<T> eval(T x, T y) const noexcept {
        T xp[8], yp[8];
        xp[0] = lit<T>(1.0);
        yp[0] = xp[0];
        for (int k = 1; k <= degree; ++k) {
            xp[k] = x * xp[k - 1];
            yp[k] = y * yp[k - 1];
        }
        const T zero = lit<T>(0.0);
        T sx = zero, sy = zero;
        T j00 = zero, j01 = zero, j10 = zero, j11 = zero;
        for (int t = 0; t < terms; ++t) {
            const int i = kPolyTerms.t[t].i, j = kPolyTerms.t[t].j;
            const T m = xp[i] * yp[j];
            sx = sx + m * cx[t];
            sy = sy + m * cy[t];
            if constexpr (kJac) {
                if (i >= 1) {
                    const T a = yp[j] * (fi[i] * xp[i - 1]);
                    j00 = j00 + cx[t] * a;
                    j10 = j10 + cy[t] * a;
                }
                if (j >= 1) {
                    const T b = (xp[i] * fi[j]) * yp[j - 1];
                    j01 = j01 + cx[t] * b;
                    j11 = j11 + cy[t] * b;
                }
            }
        }
        Eval<T> e{};
        if (displacement) {
            e.fx = x + sx;
            e.fy = y + sy;
            if constexpr (kJac) {
                j00 = j00 + lit<T>(1.0);
                j11 = j11 + lit<T>(1.0);
            }
        } else {
            e.fx = sx;
            e.fy = sy;
        }
        e.j00 = j00;
        e.j01 = j01;
        e.j10 = j10;
        e.j11 = j11;
        return e;
    }
};

// ---------------------------------------------------------------------------
// Tilt projections.

template <class T>
struct Pt {
    T x, y;
};

inline Pt<double> tiltForward(const TiltedBrownConradyExt& c, double xd, double yd) noexcept {
    const double* t = c.tilt_matrix;
    const double w = ((t[6] * xd + 0.0) + t[7] * yd) + t[8];
    if (isNonFinite(w) || std::fabs(w) < 1e-12) return {kNaN, kNaN};
    const double u = ((t[0] * xd + 0.0) + t[1] * yd) + t[2];
    const double v = ((t[3] * xd + 0.0) + t[4] * yd) + t[5];
    const double iw = 1.0 / w;
    return {u * iw, v * iw};
}

inline Pt<F64x8> tiltForward(const TiltedBrownConradyExt& c, F64x8 xd, F64x8 yd) noexcept {
    const double* t = c.tilt_matrix;
    auto S = [](double v) { return F64x8::splat(v); };
    const F64x8 zero = S(0.0);
    const F64x8 w = ((S(t[6]) * xd + zero) + S(t[7]) * yd) + S(t[8]);
    const F64x8 u = ((S(t[0]) * xd + zero) + S(t[1]) * yd) + S(t[2]);
    const F64x8 v = ((S(t[3]) * xd + zero) + S(t[4]) * yd) + S(t[5]);
    const F64x8 iw = S(1.0) / w;
    const LaneMask bad = ~isFinite(w) | cmpLt(abs(w), S(1e-12));
    const F64x8 nan = S(kNaN);
    return {select(bad, nan, u * iw), select(bad, nan, v * iw)};
}

template <class T>
inline Pt<T> applyTiltIfAny(const TiltedBrownConradyExt& c, T x, T y) noexcept {
    if (!c.has_tilt) return {x, y};
    return tiltForward(c, x, y);
}

// ---------------------------------------------------------------------------
// The model chains of a prepared lens, each a chain of stages: its constants once,
// then any number of points (or batches of eight).

// One stage of a chain: a model's forward map of a point, the model built
// from the lens's coefficients `Coeffs`.
template <class T, template <class> class Model, auto Coeffs>
struct ModelStage {
    Model<T> model;
    explicit ModelStage(const LensModel& lens) noexcept : model(lens.*Coeffs) {}
    Pt<T> operator()(T x, T y) const noexcept {
        const Eval<T> e = model.template eval<false>(x, y);
        return {e.fx, e.fy};
    }
};

template <class T>
using BcStage = ModelStage<T, BcModel, &LensModel::bc>;
template <class T>
using PolyStage = ModelStage<T, PolyModel, &LensModel::poly>;

// The extended model, then its tilt projection where it has one.
template <class T>
struct ExtStage {
    ExtModel<T> ext;
    const TiltedBrownConradyExt* tilt;
    explicit ExtStage(const LensModel& lens) noexcept : ext(lens.ext.coeffs), tilt(&lens.ext) {}
    Pt<T> operator()(T x, T y) const noexcept {
        const Eval<T> e = ext.template eval<false>(x, y);
        return applyTiltIfAny(*tilt, e.fx, e.fy);
    }
};

// The stages applied in order; with none, the point as it is.
template <class T, class... Stages>
struct StageChain {
    explicit StageChain(const LensModel&) noexcept {}
    Pt<T> operator()(T x, T y) const noexcept { return {x, y}; }
};

template <class T, class First, class... Rest>
struct StageChain<T, First, Rest...> {
    First first;
    StageChain<T, Rest...> rest;
    explicit StageChain(const LensModel& lens) noexcept : first(lens), rest(lens) {}
    Pt<T> operator()(T x, T y) const noexcept {
        const Pt<T> p = first(x, y);
        return rest(p.x, p.y);
    }
};

template <class T, DistortionModel M>
struct ChainOf;
template <class T>
struct ChainOf<T, DistortionModel::none> {
    using type = StageChain<T>;
};
template <class T>
struct ChainOf<T, DistortionModel::brown_conrady> {
    using type = StageChain<T, BcStage<T>>;
};
template <class T>
struct ChainOf<T, DistortionModel::brown_conrady_ext> {
    using type = StageChain<T, ExtStage<T>>;
};
template <class T>
struct ChainOf<T, DistortionModel::polynomial> {
    using type = StageChain<T, PolyStage<T>>;
};
template <class T>
struct ChainOf<T, DistortionModel::brown_conrady_polynomial> {
    using type = StageChain<T, BcStage<T>, PolyStage<T>>;
};
template <class T>
struct ChainOf<T, DistortionModel::brown_conrady_ext_polynomial> {
    using type = StageChain<T, ExtStage<T>, PolyStage<T>>;
};

template <class T, DistortionModel M>
using ForwardMap = typename ChainOf<T, M>::type;

// A tag no model has: no meaningful position.
template <class T>
struct UnknownMap {
    Pt<T> operator()(T, T) const noexcept {
        const T nan = lit<T>(kNaN);
        return {nan, nan};
    }
};

// Calls f with the forward map of the lens's model chain, once: the model
// is chosen here, never per point.
template <class T, class F>
inline decltype(auto) withForwardMap(const LensModel& lens, F&& f) {
    switch (lens.model) {
        case DistortionModel::none:
            return f(ForwardMap<T, DistortionModel::none>(lens));
        case DistortionModel::brown_conrady:
            return f(ForwardMap<T, DistortionModel::brown_conrady>(lens));
        case DistortionModel::brown_conrady_ext:
            return f(ForwardMap<T, DistortionModel::brown_conrady_ext>(lens));
        case DistortionModel::polynomial:
            return f(ForwardMap<T, DistortionModel::polynomial>(lens));
        case DistortionModel::brown_conrady_polynomial:
            return f(ForwardMap<T, DistortionModel::brown_conrady_polynomial>(lens));
        case DistortionModel::brown_conrady_ext_polynomial:
            return f(ForwardMap<T, DistortionModel::brown_conrady_ext_polynomial>(lens));
    }
    return f(UnknownMap<T>{});
}

// One point (or batch) through the lens.
template <class T>
inline Pt<T> distortT(const LensModel& lens, T x, T y) noexcept {
    return withForwardMap<T>(lens, [&](const auto& map) { return map(x, y); });
}

}  // namespace kavri::lens_maps
