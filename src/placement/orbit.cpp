#include "placement/orbit.h"

#include <cmath>

namespace kavri {

OrbitPose orbitPose(const double target[3], double azimuth, double elevation, double distance) noexcept {
    double se, ce, sa, ca;
    ::sincos(elevation, &se, &ce);
    ::sincos(azimuth, &sa, &ca);
    OrbitPose o;
    o.pos[0] = (distance * ce) * ca + target[0];
    o.pos[1] = (distance * ce) * sa + target[1];
    o.pos[2] = distance * se + target[2];

    // The direction is taken from the offset the position really has, not
    // from the input angles: this keeps the camera aimed at the target for a
    // negative distance or an elevation beyond the pole.
    const double dx = o.pos[0] - target[0];
    const double dy = o.pos[1] - target[1];
    const double dz = o.pos[2] - target[2];
    const double n2 = (dx * dx + dy * dy) + dz * dz;
    if (n2 == 0.0) {
        o.rot[0] = o.rot[1] = o.rot[2] = 0.0;
        for (int k = 0; k < 9; ++k) o.rot_matrix[k] = (k % 4 == 0) ? 1.0 : 0.0;
        return o;
    }
    const double s = 1.0 / std::sqrt(n2);
    const double ux = dx * s, uy = dy * s, uz = dz * s;
    const double alpha = std::atan2(uy, ux);
    const double beta = std::atan2(std::sqrt(ux * ux + uy * uy), uz);
    o.rot[0] = alpha;
    o.rot[1] = beta;
    o.rot[2] = 0.0;

    // R = Rz(alpha) Ry(beta); its third column is the unit offset, so the
    // camera, looking along -z, faces the target.
    double sal, cal, sbe, cbe;
    ::sincos(alpha, &sal, &cal);
    ::sincos(beta, &sbe, &cbe);
    double* R = o.rot_matrix;
    R[0] = cal * cbe, R[1] = -sal, R[2] = cal * sbe;
    R[3] = sal * cbe, R[4] = cal, R[5] = sal * sbe;
    R[6] = -sbe, R[7] = 0.0, R[8] = cbe;
    return o;
}

}  // namespace kavri
