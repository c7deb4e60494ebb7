#include "camera/tilt.h"

#include <cmath>

#include "core/numconv.h"

namespace kavri {

Err buildTiltProjection(const BrownConradyExt& ext, TiltedBrownConradyExt* out) noexcept {
    *out = TiltedBrownConradyExt{};
    // NaN angles fail both comparisons and count as no tilt.
    if (!(std::fabs(ext.tau_x) > 1e-12) && !(std::fabs(ext.tau_y) > 1e-12)) {
        out->coeffs = ext;
        return Err::Ok;
    }
    const double stx = std::sin(ext.tau_x), ctx = std::cos(ext.tau_x);
    const double sty = std::sin(ext.tau_y), cty = std::cos(ext.tau_y);

    // T = Pz (Ry(tau_y) Rx(tau_x)), expanded term by term so that the
    // rounding is the same wherever the camera is prepared.
    const double t00 = cty * (ctx * cty) - sty * (ctx * (-sty));
    const double t01 = stx * (sty * (ctx * cty)) + stx * (cty * (ctx * (-sty)));
    const double t02 = 0.0;
    const double t10 = sty * (-stx);
    const double t11 = stx * (stx * cty) + ctx * (ctx * cty);
    const double t12 = 0.0;
    const double t20 = sty;
    const double t21 = stx * (-cty);
    const double t22 = ctx * cty;

    // Cofactor inverse; the structural zeros of T stay explicit factors so
    // that a NaN or infinite entry propagates exactly as in the full formula.
    const double m00 = t22 * t11 - 0.0 * t21;
    const double m01 = t10 * t22 - 0.0 * t20;
    const double m02 = t10 * t21 - t20 * t11;
    const double det = 0.0 * m02 + (t00 * m00 - m01 * t01);
    if (isNonFinite(det) || std::fabs(det) <= 1e-12) return Err::SingularTiltProjection;
    const double r = 1.0 / det;
    const double m10 = t22 * t01 - 0.0 * t21;
    const double m11 = t22 * t00 - 0.0 * t20;
    const double m12 = t21 * t00 - t20 * t01;
    const double m20 = 0.0 * t01 - 0.0 * t11;
    const double m21 = 0.0 * t00 - 0.0 * t10;
    const double m22 = t00 * t11 - t10 * t01;

    out->coeffs = ext;
    const double T[9] = {t00, t01, t02, t10, t11, t12, t20, t21, t22};
    const double Ti[9] = {r * m00, -r * m10, r * m20, -r * m01, r * m11, -r * m21, r * m02, -r * m12, r * m22};
    for (int i = 0; i < 9; ++i) {
        out->tilt_matrix[i] = T[i];
        out->tilt_matrix_inv[i] = Ti[i];
    }
    out->has_tilt = true;
    return Err::Ok;
}

}  // namespace kavri
