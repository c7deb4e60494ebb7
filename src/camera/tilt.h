// Sensor tilt of the extended lens model: the projective map that brings a
// tilted sensor plane back onto the image plane, built once per camera.
#pragma once

#include "camera/camera_record.h"
#include "core/error.h"

namespace kavri {

// The extended coefficients with the prepared tilt. When has_tilt is clear
// both matrices are all zeros and nothing reads them; when it is set,
// tilt_matrix_inv is the cofactor inverse of tilt_matrix.
struct TiltedBrownConradyExt {
    BrownConradyExt coeffs{};       // copied unchanged (k1..k6, p1, p2, s1..s4, tau_x, tau_y)
    double tilt_matrix[9]{};        // T, row-major, applied to (xd, yd, 1)
    double tilt_matrix_inv[9]{};    // T^-1, row-major, applied to a distorted target
    bool has_tilt = false;
};

// Builds T and T^-1 from tau_x, tau_y. Angles of at most 1e-12 in magnitude
// (or NaN) mean no tilt. A tilt whose determinant is not finite or at most
// 1e-12 in magnitude gives SingularTiltProjection and an all-zero record.
Err buildTiltProjection(const BrownConradyExt& ext, TiltedBrownConradyExt* out) noexcept;

}  // namespace kavri
