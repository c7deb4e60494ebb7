/*
 * Builds a LensModel from distortion settings and maps points through it, forwards directly and
 * backwards by Newton iteration. Each inverse exists for one point and for eight lanes under a
 * mask. Models that combine stages are undone in sequence, the polynomial first, then the
 * Brown-Conrady or extended part, and a tilted sensor has its tilt removed before the extended
 * Newton inverse. buildLensModel has to succeed first, because it checks the polynomial and
 * prepares the tilt data the inverses read. Failures come back as an Err beside the coordinates.
 */
#include "camera/lens.h"

#include <cmath>
#include <limits>

#include "camera/lens_maps.h"
#include "core/numconv.h"

namespace kavri {

namespace {

using namespace lens_maps;

// ---------------------------------------------------------------------------
// Newton inverses.

constexpr int kMaxEvals = 16;
constexpr double kTol = 1e-10;
constexpr double kSingular = 1e-12;

// Looks for the point that the model maps to (u, v), starting from (u, v) itself, a close guess
// when the distortion is mild. On failure x and y hold the last iterate, not an answer.
template <class Model>
UndistortResult newtonScalar(const Model& model, double u, double v) noexcept {
    if (isNonFinite(u) || isNonFinite(v)) return {u, v, Err::NonFiniteDistort};
    double x = u, y = v;
    for (int k = 1;; ++k) {
        const Eval<double> e = model.template eval<true>(x, y);
        const double ex = e.fx - u, ey = e.fy - v;
        if (isNonFinite(ex) || isNonFinite(ey)) return {x, y, Err::NonFiniteDistort};
        // Convergence is tested before the Jacobian, so a point that already fits is returned even
        // where the Jacobian is singular.
        if (std::fabs(ex) < kTol && std::fabs(ey) < kTol) return {x, y, Err::Ok};
        // Bounds the loop, which has no other limit: the 16th evaluation is only tested, so at
        // most 15 steps are taken.
        if (k == kMaxEvals) return {x, y, Err::DistortInvFailed};
        if (isNonFinite(e.j00) || isNonFinite(e.j01) || isNonFinite(e.j10) || isNonFinite(e.j11))
            return {x, y, Err::NonFiniteDistort};
        const double det = e.j00 * e.j11 - e.j01 * e.j10;
        if (isNonFinite(det)) return {x, y, Err::NonFiniteDistort};
        // The scalar path treats a determinant of exactly the threshold as
        // singular; the eight-lane path does not (see newtonX8).
        if (std::fabs(det) <= kSingular) return {x, y, Err::SingularJac};
        // Newton step by Cramer's rule for J * d = -e. With J = diag(2, 1), ex = 0.02 and ey = 0,
        // det is 2 and x moves by -0.02 * 1 / 2 = -0.01. ex and ey belong to the old point, so
        // updating x first does not disturb y.
        x = x + (ey * e.j01 - ex * e.j11) / det;
        if (isNonFinite(x)) return {x, y, Err::NonFiniteDistort};
        y = y + (ex * e.j10 - ey * e.j00) / det;
        if (isNonFinite(y)) return {x, y, Err::NonFiniteDistort};
    }
}

template <class Model>
UndistortBatch newtonX8(const Model& model, F64x8 u, F64x8 v, LaneMask active) noexcept {
    // Lanes outside active are ignored by the tests and come back as they went in. One bad active
    // lane fails the whole batch, with a single Err for all eight.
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
    // t is a row-major 3 x 3 matrix applied to (u, v, 1); dividing by the third component w gives
    // the point.
    const double* t = c.tilt_matrix_inv;
    auto S = [](double a) { return F64x8::splat(a); };
    const F64x8 w = S(t[8]) + (S(t[6]) * u + S(t[7]) * v);
    const F64x8 nu = S(t[2]) + (S(t[0]) * u + S(t[1]) * v);
    const F64x8 nv = S(t[5]) + (S(t[3]) * u + S(t[4]) * v);
    if ((cmpLt(abs(w), S(kSingular)) & active).any()) return {u, v, Err::SingularTiltProjection};
    // Inactive lanes may divide by a w near zero here; newtonX8 masks them out of its tests.
    const F64x8 iw = S(1.0) / w;
    return {nu * iw, nv * iw, Err::Ok};
}

}  // namespace

// ---------------------------------------------------------------------------

Err checkPolyMap(const PolyMap& p) noexcept {
    if (p.poly_degree < 1 || p.poly_degree > 7) return Err::InvalidPolyDegree;
    const std::uint64_t d = p.poly_degree;
    // Twice the (d + 1)(d + 2) / 2 terms of a two-variable polynomial of degree d: degree 3 needs
    // 4 * 5 = 20 coefficients. The read loop below relies on this count.
    if (p.poly_coeff_count != (d + 1) * (d + 2)) return Err::InvalidPolyCoeffCount;
    if (!p.poly_coeffs) return Err::NullPointer;
    for (std::uint64_t i = 0; i < p.poly_coeff_count; ++i)
        if (isNonFinite(p.poly_coeffs[i])) return Err::NonFinitePolyCoeff;
    return Err::Ok;
}

Err buildLensModel(const Distortion& dist, LensModel* out) noexcept {
    *out = LensModel{};
    const auto m = dist.model;
    // The tag may hold a number outside the enum; 5 is the last defined model.
    if (static_cast<std::uint8_t>(m) > 5) return Err::InvalidDistortModel;
    if (dist.hasPoly()) {
        KAVRI_TRY(checkPolyMap(dist.poly));
        if (static_cast<std::uint8_t>(dist.poly.poly_mode) > 1) return Err::InvalidPolyMode;
    }
    // Filled locally and copied at the end, so a failure leaves *out as the default model set
    // above. The polynomial coefficients stay borrowed: the caller's array must outlive the lens.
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

DistortJacobian distortExtendedWithJacobian(const BrownConradyExt& c, double x, double y) noexcept {
    const Eval<double> e = ExtModel<double>(c).eval<true>(x, y);
    return {e.fx, e.fy, e.j00, e.j01, e.j10, e.j11};
}

UndistortResult invertBrownConrady(const BrownConrady& c, double u, double v) noexcept {
    return newtonScalar(BcModel<double>(c), u, v);
}

// Leaves the tilt alone: it inverts the coefficients only, so the caller has to run
// applyInverseTilt first when has_tilt is set. invertExtendedX8 does both itself.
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
    // With fx = 1000 and cx = 320, px = 420 becomes 0.1; the stages below work in these normalized
    // units.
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
            // The second stage is skipped after a failure, or its result would replace the error.
            if (r.err == Err::Ok) r = invertBrownConrady(lens.bc, r.x, r.y);
            break;
        case DistortionModel::brown_conrady_ext_polynomial:
            r = invertPolyMap(lens.poly, r.x, r.y);
            if (r.err == Err::Ok) r = extStage(r);
            break;
        default:
            return {px, py, Err::InvalidDistortModel};
    }
    // On failure x and y are still normalized, not pixels, so err has to be read before they are
    // used.
    if (r.err != Err::Ok) return r;
    return {fx * r.x + cx, fy * r.y + cy, Err::Ok};
}

// Takes and returns normalized coordinates, unlike undistortPixel, which converts from and to
// pixels. The mask is passed unchanged to each stage.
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
