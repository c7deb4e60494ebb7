// Camera pose: rotation from ZYX angles and the two pose conventions.
#pragma once

#include "camera/camera_record.h"

namespace kavri {

// R = Rz(alpha) Ry(beta) Rx(gamma), row-major.
void rotationFromEulerZYX(double alpha, double beta, double gamma, double out[9]) noexcept;

// The ZYX angles of a rotation matrix and the matrix rebuilt from them.
struct EulerZyx {
    double rot_alpha_z;
    double rot_beta_y;
    double rot_gamma_x;
    double rot_matrix[9];
};

EulerZyx matrixToEulerZYX(const double m[9]) noexcept;

// A record flagged opencv holds OpenCV extrinsics (rot_matrix = world-to-
// camera Rcv, position = t); returns the record in the opengl convention.
// An opengl record comes back unchanged.
CameraRecord convertPoseForCoordSys(CameraRecord rec) noexcept;

}  // namespace kavri
