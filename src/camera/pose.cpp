#include "camera/pose.h"

#include <cmath>

namespace kavri {

void rotationFromEulerZYX(double alpha, double beta, double gamma, double m[9]) noexcept {
    double sa, ca, sb, cb, sg, cg;
    ::sincos(alpha, &sa, &ca);
    ::sincos(beta, &sb, &cb);
    ::sincos(gamma, &sg, &cg);
    m[0] = ca * cb;
    m[1] = ca * sb * sg - sa * cg;
    m[2] = ca * sb * cg + sa * sg;
    m[3] = sa * cb;
    m[4] = sa * sb * sg + ca * cg;
    m[5] = sa * sb * cg - ca * sg;
    m[6] = -sb;
    m[7] = cb * sg;
    m[8] = cb * cg;
}

}  // namespace kavri

namespace kavri {

EulerZyx matrixToEulerZYX(const double m[9]) noexcept {
    EulerZyx r;
    const double beta = std::asin(-m[6]);
    const double cb = std::cos(beta);
    double alpha, gamma;
    if (std::fabs(cb) > 1e-6) {
        alpha = std::atan2(m[3], m[0]);
        gamma = std::atan2(m[7], m[8]);
    } else {
        // Gimbal lock (also taken when cb is NaN): only alpha - gamma
        // (beta = +pi/2) or alpha + gamma (beta = -pi/2) is defined, so alpha
        // is set to 0 and gamma carries the rest. With alpha = 0 the rebuilt
        // m01 is sin(beta) sin(gamma), hence the sign of sin(beta) = -m20
        // picks the sign of m01; atan2(-m01, m11) alone would mirror the
        // rotation at beta = +pi/2.
        alpha = 0.0;
        const bool beta_up = m[6] < 0.0 && m[6] >= -1.0;
        gamma = std::atan2(beta_up ? m[1] : -m[1], m[4]);
    }
    r.rot_alpha_z = alpha;
    r.rot_beta_y = beta;
    r.rot_gamma_x = gamma;
    rotationFromEulerZYX(alpha, beta, gamma, r.rot_matrix);
    return r;
}

CameraRecord convertPoseForCoordSys(CameraRecord rec) noexcept {
    if (rec.coord_sys == CoordSys::opengl) return rec;
    const double* r = rec.rot_matrix;
    const double tx = rec.pos_x_m, ty = rec.pos_y_m, tz = rec.pos_z_m;
    const double M[9] = {r[0], -r[3], -r[6], r[1], -r[4], -r[7], r[2], -r[5], -r[8]};
    const double cx = ((0.0 - r[0] * tx) - r[3] * ty) - r[6] * tz;
    const double cy = ((0.0 - r[1] * tx) - r[4] * ty) - r[7] * tz;
    const double cz = ((0.0 - r[2] * tx) - r[5] * ty) - r[8] * tz;
    EulerZyx e = matrixToEulerZYX(M);
    rec.pos_x_m = cx;
    rec.pos_y_m = cy;
    rec.pos_z_m = cz;
    rec.rot_alpha_z = e.rot_alpha_z;
    rec.rot_beta_y = e.rot_beta_y;
    rec.rot_gamma_x = e.rot_gamma_x;
    for (int i = 0; i < 9; ++i) rec.rot_matrix[i] = e.rot_matrix[i];
    rec.coord_sys = CoordSys::opengl;
    return rec;
}

}  // namespace kavri
