#include "camera/lens.h"

#include <cmath>
#include <limits>

#include "core/numconv.h"

namespace kavri {

namespace {

// ---------------------------------------------------------------------------
// Arithmetic shared by the scalar (double) and eight-lane (F64x8) paths. The
// model evaluators are written once over T; a constant is broadcast once
// when the evaluator is built, so both paths round identically.

template <class T>
inline T lit(double v) noexcept {
    if constexpr (std::is_same_v<T, double>) return v;
    else return F64x8::splat(v);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
constexpr PolyTermTable kPolyTerms = makePolyTerms();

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

template <class T>
Pt<T> distortT(const LensModel& lens, T x, T y) noexcept {
    switch (lens.model) {
        case DistortionModel::none:
            return {x, y};
        case DistortionModel::brown_conrady: {
            Eval<T> e = BcModel<T>(lens.bc).template eval<false>(x, y);
            return {e.fx, e.fy};
        }
        case DistortionModel::brown_conrady_ext: {
            Eval<T> e = ExtModel<T>(lens.ext.coeffs).template eval<false>(x, y);
            return applyTiltIfAny(lens.ext, e.fx, e.fy);
        }
        case DistortionModel::polynomial: {
            Eval<T> e = PolyModel<T>(lens.poly).template eval<false>(x, y);
            return {e.fx, e.fy};
        }
        case DistortionModel::brown_conrady_polynomial: {
            Eval<T> b = BcModel<T>(lens.bc).template eval<false>(x, y);
            Eval<T> e = PolyModel<T>(lens.poly).template eval<false>(b.fx, b.fy);
            return {e.fx, e.fy};
        }
        case DistortionModel::brown_conrady_ext_polynomial: {
            Eval<T> b = ExtModel<T>(lens.ext.coeffs).template eval<false>(x, y);
            Pt<T> t = applyTiltIfAny(lens.ext, b.fx, b.fy);
            Eval<T> e = PolyModel<T>(lens.poly).template eval<false>(t.x, t.y);
            return {e.fx, e.fy};
        }
    }
    const T nan = lit<T>(kNaN);  // unknown tag: no meaningful position
    return {nan, nan};
}

// ---------------------------------------------------------------------------
// Newton inverses.

constexpr int kMaxEvals = 16;
constexpr double kTol = 1e-10;
constexpr double kSingular = 1e-12;

template <class Model>
UndistortResult newtonScalar(const Model& model, double u, double v) noexcept {
    if (isNonFinite(u) || isNonFinite(v)) return {u, v, Err::NonFiniteDistort};
    double x = u, y = v;
    for (int k = 1;; ++k) {
        const Eval<double> e = model.template eval<true>(x, y);
        const double ex = e.fx - u, ey = e.fy - v;
        if (isNonFinite(ex) || isNonFinite(ey)) return {x, y, Err::NonFiniteDistort};
        if (std::fabs(ex) < kTol && std::fabs(ey) < kTol) return {x, y, Err::Ok};
        if (k == kMaxEvals) return {x, y, Err::DistortInvFailed};
        if (isNonFinite(e.j00) || isNonFinite(e.j01) || isNonFinite(e.j10) || isNonFinite(e.j11))
            return {x, y, Err::NonFiniteDistort};
        const double det = e.j00 * e.j11 - e.j01 * e.j10;
        if (isNonFinite(det)) return {x, y, Err::NonFiniteDistort};
        // The scalar path treats a determinant of exactly the threshold as
        // singular; the eight-lane path does not (see newtonX8).
        if (std::fabs(det) <= kSingular) return {x, y, Err::SingularJac};
        x = x + (ey * e.j01 - ex * e.j11) / det;
        if (isNonFinite(x)) return {x, y, Err::NonFiniteDistort};
        y = y + (ex * e.j10 - ey * e.j00) / det;
        if (isNonFinite(y)) return {x, y, Err::NonFiniteDistort};
    }
}

template <class Model>
UndistortBatch newtonX8(const Model& model, F64x8 u, F64x8 v, LaneMask active) noexcept {
    if ((~(isFinite(u) & isFinite(v)) & active).any()) return {u, v, Err::NonFiniteDistort};
    if (!active.any()) return {u, v, Err::Ok};
    const F64x8 tol = F64x8::splat(kTol);
    const F64x8 sing = F64x8::splat(kSingular);
    F64x8 x = u, y = v;
    LaneMask live = active;
    for (int k = 1;; ++k) {
        const Eval<F64x8> e = model.template eval<true>(x, y);
        const F64x8 ex = e.fx - u, ey = e.fy - v;
        if ((~(isFinite(ex) & isFinite(ey)) & live).any()) return {x, y, Err::NonFiniteDistort};
        // Converged lanes leave the set; their positions stay as they are.
        live = live & ~(cmpLt(abs(ex), tol) & cmpLt(abs(ey), tol));
        if (!live.any()) return {x, y, Err::Ok};
        if (k == kMaxEvals) return {x, y, Err::DistortInvFailed};
        const F64x8 det = e.j00 * e.j11 - e.j01 * e.j10;
        const LaneMask fin = isFinite(e.j00) & isFinite(e.j01) & isFinite(e.j10) & isFinite(e.j11) & isFinite(det);
        if ((~fin & live).any()) return {x, y, Err::NonFiniteDistort};
        if ((cmpLt(abs(det), sing) & live).any()) return {x, y, Err::SingularJac};
        const F64x8 nx = x + (ey * e.j01 - ex * e.j11) / det;
        const F64x8 ny = y + (ex * e.j10 - ey * e.j00) / det;
        x = select(live, nx, x);
        y = select(live, ny, y);
        if ((~(isFinite(x) & isFinite(y)) & live).any()) return {x, y, Err::NonFiniteDistort};
    }
}

// Inverse tilt of a batch of targets; lanes with a vanishing denominator
// fail the batch when they are active.
inline UndistortBatch inverseTiltX8(const TiltedBrownConradyExt& c, F64x8 u, F64x8 v, LaneMask active) noexcept {
    const double* t = c.tilt_matrix_inv;
    auto S = [](double a) { return F64x8::splat(a); };
    const F64x8 w = S(t[8]) + (S(t[6]) * u + S(t[7]) * v);
    const F64x8 nu = S(t[2]) + (S(t[0]) * u + S(t[1]) * v);
    const F64x8 nv = S(t[5]) + (S(t[3]) * u + S(t[4]) * v);
    if ((cmpLt(abs(w), S(kSingular)) & active).any()) return {u, v, Err::SingularTiltProjection};
    const F64x8 iw = S(1.0) / w;
    return {nu * iw, nv * iw, Err::Ok};
}

}  // namespace

// ---------------------------------------------------------------------------

Err checkPolyMap(const PolyMap& p) noexcept {
    if (p.poly_degree < 1 || p.poly_degree > 7) return Err::InvalidPolyDegree;
    const std::uint64_t d = p.poly_degree;
    if (p.poly_coeff_count != (d + 1) * (d + 2)) return Err::InvalidPolyCoeffCount;
    if (!p.poly_coeffs) return Err::NullPointer;
    for (std::uint64_t i = 0; i < p.poly_coeff_count; ++i)
        if (isNonFinite(p.poly_coeffs[i])) return Err::NonFinitePolyCoeff;
    return Err::Ok;
}

Err buildLensModel(const Distortion& dist, LensModel* out) noexcept {
    *out = LensModel{};
    const auto m = dist.model;
    if (static_cast<std::uint8_t>(m) > 5) return Err::InvalidDistortModel;
    if (dist.hasPoly()) {
        KAVRI_TRY(checkPolyMap(dist.poly));
        if (static_cast<std::uint8_t>(dist.poly.poly_mode) > 1) return Err::InvalidPolyMode;
    }
    LensModel lens;
    lens.model = m;
    if (dist.hasBrownConrady()) lens.bc = dist.bc;
    if (dist.hasPoly()) lens.poly = dist.poly;
    if (dist.hasExt()) KAVRI_TRY(buildTiltProjection(dist.ext, &lens.ext));
    *out = lens;
    return Err::Ok;
}

NormPoint distortNormalizedPoint(const LensModel& lens, double x, double y) noexcept {
    Pt<double> p = distortT<double>(lens, x, y);
    return {p.x, p.y};
}

NormPointX8 distortNormalizedPointX8(const LensModel& lens, F64x8 x, F64x8 y) noexcept {
    Pt<F64x8> p = distortT<F64x8>(lens, x, y);
    return {p.x, p.y};
}

void distortNormalizedPointsX8(const LensModel& lens, const F64x8* x, const F64x8* y, int n,
                               NormPointX8* out) noexcept {
    if (lens.model == DistortionModel::brown_conrady) {
        // The common lens: its constants once, the batches side by side.
        const BcModel<F64x8> m(lens.bc);
        for (int i = 0; i < n; ++i) {
            const Eval<F64x8> e = m.template eval<false>(x[i], y[i]);
            out[i] = {e.fx, e.fy};
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const Pt<F64x8> p = distortT<F64x8>(lens, x[i], y[i]);
        out[i] = {p.x, p.y};
    }
}

DistortJacobian distortExtendedWithJacobian(const BrownConradyExt& c, double x, double y) noexcept {
    const Eval<double> e = ExtModel<double>(c).eval<true>(x, y);
    return {e.fx, e.fy, e.j00, e.j01, e.j10, e.j11};
}

UndistortResult invertBrownConrady(const BrownConrady& c, double u, double v) noexcept {
    return newtonScalar(BcModel<double>(c), u, v);
}

UndistortResult invertExtended(const TiltedBrownConradyExt& c, double u, double v) noexcept {
    return newtonScalar(ExtModel<double>(c.coeffs), u, v);
}

UndistortResult invertPolyMap(const PolyMap& p, double u, double v) noexcept {
    return newtonScalar(PolyModel<double>(p), u, v);
}

UndistortResult applyInverseTilt(const TiltedBrownConradyExt& c, double u, double v) noexcept {
    const double* t = c.tilt_matrix_inv;
    const double w = ((t[6] * u + 0.0) + t[7] * v) + t[8];
    if (isNonFinite(w) || std::fabs(w) < kSingular) return {u, v, Err::SingularTiltProjection};
    const double iw = 1.0 / w;
    return {(((t[0] * u + 0.0) + t[1] * v) + t[2]) * iw, (((t[3] * u + 0.0) + t[4] * v) + t[5]) * iw, Err::Ok};
}

UndistortBatch invertPolyMapX8(const PolyMap& p, F64x8 u, F64x8 v, LaneMask active) noexcept {
    return newtonX8(PolyModel<F64x8>(p), u, v, active);
}

UndistortBatch invertBrownConradyX8(const BrownConrady& c, F64x8 u, F64x8 v, LaneMask active) noexcept {
    return newtonX8(BcModel<F64x8>(c), u, v, active);
}

UndistortBatch invertExtendedX8(const TiltedBrownConradyExt& c, F64x8 u, F64x8 v, LaneMask active) noexcept {
    if (c.has_tilt) {
        UndistortBatch t = inverseTiltX8(c, u, v, active);
        if (t.err != Err::Ok) return t;
        u = t.x;
        v = t.y;
    }
    return newtonX8(ExtModel<F64x8>(c.coeffs), u, v, active);
}

UndistortResult undistortPixel(const LensCamera& cam, double px, double py) noexcept {
    const auto [fx, fy, cx, cy] = pixelIntrinsicsOf(cam);
    UndistortResult r{(px - cx) / fx, (py - cy) / fy, Err::Ok};
    const LensModel& lens = *cam.lens;
    // The extended stage: inverse tilt first when the sensor is tilted, then
    // the untilted Newton inverse.
    auto extStage = [&lens](UndistortResult in) noexcept {
        if (lens.ext.has_tilt) {
            in = applyInverseTilt(lens.ext, in.x, in.y);
            if (in.err != Err::Ok) return in;
        }
        return invertExtended(lens.ext, in.x, in.y);
    };
    switch (lens.model) {
        case DistortionModel::none:
            break;
        case DistortionModel::brown_conrady:
            r = invertBrownConrady(lens.bc, r.x, r.y);
            break;
        case DistortionModel::brown_conrady_ext:
            r = extStage(r);
            break;
        case DistortionModel::polynomial:
            r = invertPolyMap(lens.poly, r.x, r.y);
            break;
        case DistortionModel::brown_conrady_polynomial:
            r = invertPolyMap(lens.poly, r.x, r.y);
            if (r.err == Err::Ok) r = invertBrownConrady(lens.bc, r.x, r.y);
            break;
        case DistortionModel::brown_conrady_ext_polynomial:
            r = invertPolyMap(lens.poly, r.x, r.y);
            if (r.err == Err::Ok) r = extStage(r);
            break;
        default:
            return {px, py, Err::InvalidDistortModel};
    }
    if (r.err != Err::Ok) return r;
    return {fx * r.x + cx, fy * r.y + cy, Err::Ok};
}

UndistortBatch undistortLensX8(const LensModel& lens, F64x8 u, F64x8 v, LaneMask m) noexcept {
    switch (lens.model) {
        case DistortionModel::brown_conrady:
            return invertBrownConradyX8(lens.bc, u, v, m);
        case DistortionModel::brown_conrady_ext:
            return invertExtendedX8(lens.ext, u, v, m);
        case DistortionModel::polynomial:
            return invertPolyMapX8(lens.poly, u, v, m);
        case DistortionModel::brown_conrady_polynomial: {
            UndistortBatch p = invertPolyMapX8(lens.poly, u, v, m);
            if (p.err != Err::Ok) return p;
            return invertBrownConradyX8(lens.bc, p.x, p.y, m);
        }
        case DistortionModel::brown_conrady_ext_polynomial: {
            UndistortBatch p = invertPolyMapX8(lens.poly, u, v, m);
            if (p.err != Err::Ok) return p;
            return invertExtendedX8(lens.ext, p.x, p.y, m);
        }
        case DistortionModel::none:
            return {u, v, Err::Ok};
    }
    return {u, v, Err::InvalidDistortModel};
}


}  // namespace kavri
