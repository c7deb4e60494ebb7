// Poses on a sphere around a target, looking at it.
#pragma once

namespace kavri {

struct OrbitPose {
    double pos[3];         // camera position, metres
    double rot[3];         // rot_alpha_z, rot_beta_y, rot_gamma_x (always 0)
    double rot_matrix[9];  // R = Rz Ry Rx of rot, row-major
};

// Camera at target + distance (cos e cos a, cos e sin a, sin e) for azimuth a
// (from +x towards +y) and elevation e (from the x-y plane towards +z). The
// angles come from the offset actually produced, so a negative distance or
// an elevation past the pole still looks at the target. A vanishing offset
// gives the identity rotation.
OrbitPose orbitPose(const double target[3], double azimuth, double elevation, double distance) noexcept;

}  // namespace kavri
