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

// Turns a pose given as OpenCV extrinsics (rot_matrix = world-to-camera
// Rcv, position = t), flagged by coord_sys = opencv, into the opengl form
// and sets coord_sys to opengl; an opengl record comes back unchanged.
// Camera records always hold the opengl form and their coord_sys only names
// the convention of a camera file, so this is for pose values read from
// such a file before they become a record; the reader then puts the file's
// coord_sys back. Calling it on a finished record would convert twice.
CameraRecord convertPoseForCoordSys(CameraRecord rec) noexcept;

}  // namespace kavri
