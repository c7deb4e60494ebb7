// Lens distortion: the forward maps of the six distortion models on
// normalised image coordinates (x right, y down), their Newton inverses
// (scalar and eight-lane) and the pixel-level undistortion.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "camera/camera_record.h"
#include "camera/tilt.h"
#include "core/batch.h"
#include "core/error.h"

namespace kavri {

// The render camera's prepared lens: tagged union on DistortionModel.
// Members not named by the tag are not meaningful.
//   brown_conrady                -> bc
//   brown_conrady_ext            -> ext
//   polynomial                   -> poly
//   brown_conrady_polynomial     -> bc, then poly
//   brown_conrady_ext_polynomial -> ext, then poly
struct LensModel {
    DistortionModel model = DistortionModel::none;
    BrownConrady bc{};
    TiltedBrownConradyExt ext{};
    PolyMap poly{};  // coefficients borrowed from the camera record
};

// Prepares the lens of a camera: re-checks the polynomial map (degree 1..7
// -> InvalidPolyDegree, coefficient count (d+1)(d+2) -> InvalidPolyCoeffCount,
// finite coefficients in index order -> NonFinitePolyCoeff), copies the
// map (its coefficients stay borrowed from the camera record) and the
// Brown-Conrady coefficients, and builds the tilt projection
// (SingularTiltProjection).
Err buildLensModel(const Distortion& dist, LensModel* out) noexcept;

// Checks a polynomial map in this order: degree 1..7 ("InvalidPolyDegree"),
// coefficient count (degree + 1)(degree + 2) ("InvalidPolyCoeffCount"),
// coefficients present ("NullPointer"), every coefficient finite
// ("NonFinitePolyCoeff"). The mode is left to the caller.
Err checkPolyMap(const PolyMap& p) noexcept;

struct NormPoint {
    double x, y;
};

struct NormPointX8 {
    F64x8 x, y;
};

// The extended model without tilt and its Jacobian.
struct DistortJacobian {
    double xd, yd;
    double dxd_dx, dxd_dy, dyd_dx, dyd_dy;
};

// Forward map of a prepared lens. Never fails: a degenerate tilt gives
// (NaN, NaN), a zero rational denominator gives infinities or NaN.
NormPoint distortNormalizedPoint(const LensModel& lens, double x, double y) noexcept;

// The same map eight points at a time, lane by lane identical to the scalar
// form.
NormPointX8 distortNormalizedPointX8(const LensModel& lens, F64x8 x, F64x8 y) noexcept;

// Extended model (first 12 coefficients, no tilt) with its analytic
// Jacobian. No guard against a zero denominator.
DistortJacobian distortExtendedWithJacobian(const BrownConradyExt& c, double x, double y) noexcept;

// Scalar inverse result; x, y carry no meaning when err is not Ok.
struct UndistortResult {
    double x, y;
    Err err;
};

// Eight-lane inverse result, one error code for the whole batch.
struct UndistortBatch {
    F64x8 x, y;
    Err err;
};

// Newton inverses of the forward maps: start at the target, at most 16
// evaluations, convergence when max(|ex|, |ey|) < 1e-10. Errors:
// NonFiniteDistort, SingularJac (|det| <= 1e-12), DistortInvFailed.
UndistortResult invertBrownConrady(const BrownConrady& c, double u, double v) noexcept;
// Reads only the first 12 coefficients; callers with a tilted lens map the
// target through applyInverseTilt first.
UndistortResult invertExtended(const TiltedBrownConradyExt& c, double u, double v) noexcept;
UndistortResult invertPolyMap(const PolyMap& p, double u, double v) noexcept;

// T^-1 applied to a distorted target; SingularTiltProjection when the
// denominator is not finite or below 1e-12 in magnitude.
UndistortResult applyInverseTilt(const TiltedBrownConradyExt& c, double u, double v) noexcept;

// Eight-lane inverses: per-lane arithmetic of the scalar form, shared
// control flow; inactive lanes never cause an error. The singularity test
// here is |det| < 1e-12. invertExtendedX8 applies the inverse tilt itself
// when the lens has one.
UndistortBatch invertPolyMapX8(const PolyMap& p, F64x8 u, F64x8 v, LaneMask active) noexcept;
UndistortBatch invertBrownConradyX8(const BrownConrady& c, F64x8 u, F64x8 v, LaneMask active) noexcept;
UndistortBatch invertExtendedX8(const TiltedBrownConradyExt& c, F64x8 u, F64x8 v, LaneMask active) noexcept;

// What the pixel-level lens functions read of a camera. Any record with the
// fields lens, focal_length_m, pixel_size_x_m, pixel_size_y_m, pixels_x,
// pixels_y and sub_sample (the render camera) converts with lensCameraOf.
struct LensCamera {
    const LensModel* lens;
    double focal_length_m;
    double pixel_size_x_m, pixel_size_y_m;
    std::uint32_t pixels_x, pixels_y;
    std::uint32_t sub_sample;  // n >= 1 sub-pixels per pixel edge
};

template <class Cam>
inline LensCamera lensCameraOf(const Cam& cam) noexcept {
    return LensCamera{&cam.lens,    cam.focal_length_m, cam.pixel_size_x_m, cam.pixel_size_y_m,
                      cam.pixels_x, cam.pixels_y,       cam.sub_sample};
}

// Focal lengths and image centre in pixels: a pixel position p maps to the
// normalised point ((px - cx) / fx, (py - cy) / fy).
struct PixelIntrinsics {
    double fx, fy, cx, cy;
};

inline PixelIntrinsics pixelIntrinsicsOf(const LensCamera& cam) noexcept {
    return PixelIntrinsics{cam.focal_length_m / cam.pixel_size_x_m, cam.focal_length_m / cam.pixel_size_y_m,
                           double(cam.pixels_x) * 0.5, double(cam.pixels_y) * 0.5};
}

// Undistorts an image position (pixels): normalise, invert the lens chain,
// map back to pixels. The first error of the chain is returned.
UndistortResult undistortPixel(const LensCamera& cam, double px, double py) noexcept;

template <class Cam>
    requires(!std::same_as<std::remove_cvref_t<Cam>, LensCamera>)
inline UndistortResult undistortPixel(const Cam& cam, double px, double py) noexcept {
    return undistortPixel(lensCameraOf(cam), px, py);
}

// The whole inverse lens chain of a prepared lens for eight normalised
// points: the polynomial map first where there is one, then the
// Brown-Conrady inverse. A lens without a model returns the points as given.
UndistortBatch undistortLensX8(const LensModel& lens, F64x8 u, F64x8 v, LaneMask m) noexcept;

}  // namespace kavri
