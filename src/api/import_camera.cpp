/*
 * Turns the caller's flat camera records into CameraRecord values, checking each selector before
 * it is cast to an enumeration or flag. importCamera builds a local record, derives the rotation
 * matrix, keeps only the distortion and blur parameters that the chosen models use, and writes the
 * result on success alone. importCameras applies it to an array in order and hands over either the
 * complete array or nothing. Plain measurements such as positions and focal length are copied as
 * given.
 */
#include "api/import_camera.h"

#include "camera/lens.h"
#include "camera/pose.h"
#include "core/numconv.h"

namespace kavri {

Err importCamera(const KavriCamera& c, CameraRecord* out) noexcept {
    CameraRecord r;
    r.pixels_x = c.pixels_x;
    r.pixels_y = c.pixels_y;
    r.pixel_size_x_m = c.pixel_size_x_m;
    r.pixel_size_y_m = c.pixel_size_y_m;
    r.pos_x_m = c.pos_x_m;
    r.pos_y_m = c.pos_y_m;
    r.pos_z_m = c.pos_z_m;
    r.rot_alpha_z = c.rot_alpha_z;
    r.rot_beta_y = c.rot_beta_y;
    r.rot_gamma_x = c.rot_gamma_x;
    r.roi_cent_x_m = c.roi_cent_x_m;
    r.roi_cent_y_m = c.roi_cent_y_m;
    r.roi_cent_z_m = c.roi_cent_z_m;
    r.focal_length_m = c.focal_length_m;
    r.sub_sample = c.sub_sample;
    // The matrix is derived from the same three angles stored above, so code that changes an angle
    // later must rebuild it.
    rotationFromEulerZYX(c.rot_alpha_z, c.rot_beta_y, c.rot_gamma_x, r.rot_matrix);

    // The polynomial map is read only by the three models that have one.
    if (c.distortion_model >= 3 && c.distortion_model <= 5) {
        // Must come before the narrowing to eight bits, where a degree of 256 would turn into 0.
        if (c.poly_degree > 255) return Err::InvalidPolyDegree;
        if (c.poly_mode > 1) return Err::InvalidPolyMode;
        // The map is checked before anything refers to it. A model above 5 skips this block and
        // fails at the range check below.
        KAVRI_TRY(checkPolyMap(PolyMap{c.poly_coeffs, c.poly_coeff_count, static_cast<std::uint8_t>(c.poly_degree),
                                       static_cast<PolyMode>(c.poly_mode)}));
    }

    if (c.distortion_model > 5) return Err::InvalidDistortModel;
    Distortion& d = r.distortion;
    d.model = static_cast<DistortionModel>(c.distortion_model);
    // Only the coefficient sets the model asks for are filled; the others keep what CameraRecord
    // gives them by default.
    if (d.hasBrownConrady()) d.bc = {c.k1, c.k2, c.k3, c.p1, c.p2};
    if (d.hasExt())
        d.ext = {c.k1, c.k2, c.k3, c.k4, c.k5, c.k6, c.p1, c.p2, c.s1, c.s2, c.s3, c.s4, c.tau_x, c.tau_y};
    if (d.hasPoly())
        d.poly = {c.poly_coeffs, c.poly_coeff_count, static_cast<std::uint8_t>(c.poly_degree),
                  static_cast<PolyMode>(c.poly_mode)};

    switch (c.psf_type) {
        case 0:
            r.psf.type = PsfType::pixel_box;
            break;
        case 1:
            // The separable flag is checked only for the two Gaussian types, so pixel_box accepts
            // whatever value it holds.
            if (c.psf_separable > 1) return Err::InvalidSeparablePSF;
            r.psf.type = PsfType::gaussian;
            // The isotropic case takes psf_sigma_x for both axes and ignores psf_sigma_y and
            // psf_angle.
            r.psf.gaussian = {c.psf_sigma_x, c.psf_radius, c.psf_separable == 1};
            break;
        case 2:
            if (c.psf_separable > 1) return Err::InvalidSeparablePSF;
            r.psf.type = PsfType::anisotropic_gaussian;
            r.psf.aniso = {c.psf_sigma_x, c.psf_sigma_y, c.psf_angle, c.psf_radius, c.psf_separable == 1};
            break;
        default:
            return Err::InvalidPsfType;
    }
    if (c.coord_sys > 1) return Err::InvalidCoordSys;
    r.coord_sys = static_cast<CoordSys>(c.coord_sys);
    if (c.sub_pixel_center_map > 1) return Err::InvalidSubPixelCenterMap;
    r.sub_pixel_center_map = c.sub_pixel_center_map == 1;
    *out = r;
    return Err::Ok;
}

Err importCameras(Allocator& a, const KavriCamera* cams, std::size_t count, CameraRecord** out) noexcept {
    *out = nullptr;
    if (!cams && count > 0) return Err::NullPointer;
    CameraRecord* recs = nullptr;
    KAVRI_TRY(allocZeroed(a, count, &recs));
    for (std::size_t i = 0; i < count; ++i) {
        Err e = importCamera(cams[i], &recs[i]);
        if (e != Err::Ok) {
            // One bad camera discards the whole array. *out is still nullptr from the start of the
            // call, so the caller has nothing to release.
            freeArray(a, recs, count);
            return e;
        }
    }
    *out = recs;
    return Err::Ok;
}

}  // namespace kavri
