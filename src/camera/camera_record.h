// The internal camera record, built from a KavriCamera or a camera file.
#pragma once

#include <cstdint>

namespace kavri {

enum class DistortionModel : std::uint8_t {
    none = 0,
    brown_conrady = 1,
    brown_conrady_ext = 2,
    polynomial = 3,
    brown_conrady_polynomial = 4,
    brown_conrady_ext_polynomial = 5,
};

enum class PolyMode : std::uint8_t { coordinate = 0, displacement = 1 };
enum class PsfType : std::uint8_t { pixel_box = 0, gaussian = 1, anisotropic_gaussian = 2 };
enum class CoordSys : std::uint8_t { opengl = 0, opencv = 1 };

struct BrownConrady {
    double k1, k2, k3, p1, p2;
};

struct BrownConradyExt {
    double k1, k2, k3, k4, k5, k6, p1, p2, s1, s2, s3, s4, tau_x, tau_y;
};

// Polynomial map; the coefficients are borrowed from the caller (or from
// the camera-file reader's result), never copied.
struct PolyMap {
    const double* poly_coeffs;
    std::uint64_t poly_coeff_count;
    std::uint8_t poly_degree;
    PolyMode poly_mode;
};

// Tagged union on DistortionModel. Only the members of the tag are meaningful.
struct Distortion {
    DistortionModel model = DistortionModel::none;
    BrownConrady bc{};       // brown_conrady, brown_conrady_polynomial
    BrownConradyExt ext{};   // brown_conrady_ext, brown_conrady_ext_polynomial
    PolyMap poly{};          // the three polynomial models

    bool hasBrownConrady() const noexcept {
        return model == DistortionModel::brown_conrady || model == DistortionModel::brown_conrady_polynomial;
    }
    bool hasExt() const noexcept {
        return model == DistortionModel::brown_conrady_ext || model == DistortionModel::brown_conrady_ext_polynomial;
    }
    bool hasPoly() const noexcept {
        return model == DistortionModel::polynomial || model == DistortionModel::brown_conrady_polynomial ||
               model == DistortionModel::brown_conrady_ext_polynomial;
    }
};

struct GaussianPsf {
    double sigma, radius;
    bool separable;
};

struct AnisoGaussianPsf {
    double sigma_x, sigma_y, angle, radius;
    bool separable;
};

// Tagged union on PsfType.
struct Psf {
    PsfType type = PsfType::pixel_box;
    GaussianPsf gaussian{};
    AnisoGaussianPsf aniso{};
};

struct CameraRecord {
    double pixel_size_x_m = 0, pixel_size_y_m = 0;
    double pos_x_m = 0, pos_y_m = 0, pos_z_m = 0;
    double rot_alpha_z = 0, rot_beta_y = 0, rot_gamma_x = 0;
    double rot_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major, R = Rz Ry Rx
    double roi_cent_x_m = 0, roi_cent_y_m = 0, roi_cent_z_m = 0;
    double focal_length_m = 0;
    Distortion distortion;
    Psf psf;
    std::uint32_t pixels_x = 0, pixels_y = 0;
    std::uint32_t sub_sample = 0;
    CoordSys coord_sys = CoordSys::opengl;
    bool sub_pixel_center_map = false;
};

}  // namespace kavri
