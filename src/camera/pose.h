// Camera pose: rotation from ZYX angles, pose conventions.
#pragma once

#include "camera/camera_record.h"

namespace kavri {

// R = Rz(alpha) Ry(beta) Rx(gamma), row-major.
void rotationFromEulerZYX(double alpha, double beta, double gamma, double out[9]) noexcept;

}  // namespace kavri
