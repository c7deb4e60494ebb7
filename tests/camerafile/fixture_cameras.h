// The cameras of the expected files in data/ (the same values as
// data/make_camera_fixtures.py, which wrote those files).
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kavri.h"

namespace kavri_test {

// A camera for the C interface together with the storage of its coefficients. The invariant is
// that cam.poly_coeffs points into this object's own vector; code that changes coeffs afterwards
// has to call relink() again.
struct FixtureCamera {
    std::string name;  // data/camera_<name>.csv
    std::size_t idx;
    KavriCamera cam;
    std::vector<double> coeffs;  // owned here; cam.poly_coeffs points into it

    // Copying cam alone would leave its pointer aimed at the source's vector. Declaring this
    // constructor also suppresses the implicit move constructor, so growth of the vector in
    // fixtureCameras() copies through here and links each element afresh.
    FixtureCamera(const FixtureCamera& o) : name(o.name), idx(o.idx), cam(o.cam), coeffs(o.coeffs) { relink(); }
    FixtureCamera(std::string n, std::size_t i, const KavriCamera& c, std::vector<double> co)
        : name(std::move(n)), idx(i), cam(c), coeffs(std::move(co)) {
        // Runs after the members are initialised and replaces whatever coefficient pointer and
        // count c carried.
        relink();
    }
    void relink() {
        // Cameras without a map get a null pointer and a count of 0, not the unspecified data() of
        // an empty vector.
        cam.poly_coeffs = coeffs.empty() ? nullptr : coeffs.data();
        cam.poly_coeff_count = coeffs.size();
    }
};

inline KavriCamera baseCamera(unsigned px, unsigned py, double psx, double psy, double f, double x, double y,
                              double z, double a, double b, double g, double rx, double ry, double rz,
                              unsigned sub, unsigned coord_sys, unsigned model) {
    KavriCamera c;
    // Must come before the assignments. Terms a fixture does not set, such as k1 or poly_degree,
    // then read as zero.
    std::memset(&c, 0, sizeof c);
    c.pixels_x = px;
    c.pixels_y = py;
    c.pixel_size_x_m = psx;
    c.pixel_size_y_m = psy;
    c.focal_length_m = f;
    c.pos_x_m = x;
    c.pos_y_m = y;
    c.pos_z_m = z;
    c.rot_alpha_z = a;
    c.rot_beta_y = b;
    c.rot_gamma_x = g;
    c.roi_cent_x_m = rx;
    c.roi_cent_y_m = ry;
    c.roi_cent_z_m = rz;
    c.sub_sample = sub;
    c.coord_sys = coord_sys;
    c.distortion_model = model;
    c.psf_separable = 1;
    c.sub_pixel_center_map = 1;
    return c;
}

inline std::vector<double> deg7Coeffs() {
    std::vector<double> out;
    // Spreads signs and magnitudes over the 72 values of degree 7, with exponents from -6 to 2: i
    // = 8 gives -9 * 100 = -900, i = 35 gives 0, and i = 36 gives about 3.33e-7.
    for (int i = 0; i < 72; ++i) out.push_back((i - 35) / 3.0 * std::pow(10.0, (i % 9) - 6));
    // The first seven are replaced by edge values for the text round trip, among them both zeros,
    // the smallest subnormal and the largest finite double.
    out[0] = 0.0;
    out[1] = -0.0;
    out[2] = 1.0;
    out[3] = -20.0;
    out[4] = 12.5;
    out[5] = 5e-324;
    out[6] = 1.7976931348623157e308;
    return out;
}

// Tests pick cameras by position, so a new one belongs at the end.
inline std::vector<FixtureCamera> fixtureCameras() {
    std::vector<FixtureCamera> v;
    v.emplace_back("none_opengl", 0,
                   baseCamera(100, 50, 1e-3, 1e-3, 0.1, 0, 0, 10, 0, 0, 0, 0, 0, 0, 2, 0, 0),
                   std::vector<double>{});
    {
        KavriCamera c = baseCamera(640, 480, 3.45e-6, 3.45e-6, 0.025, 0.1, -0.2, 1.5, 0.1, -0.2, 0.3, 0.01, 0.02,
                                   -0.03, 1, 0, 1);
        c.k1 = -0.12, c.k2 = 0.034, c.k3 = -0.0015, c.p1 = 1e-4, c.p2 = -2.5e-5;
        // Terms the model lacks are written as zero whatever the record holds.
        c.k4 = 9, c.s1 = 9, c.tau_y = 9;
        v.emplace_back("brown_conrady_opengl", 3, c, std::vector<double>{});
    }
    {
        KavriCamera c = baseCamera(2048, 1536, 5.5e-6, 5.6e-6, 0.05, -0.3, 0.25, 2.0, 2.5, 0.4, -1.2, 0.0, 0.1, 0.0,
                                   4, 1, 2);
        c.k1 = 0.1, c.k2 = -0.05, c.k3 = 0.001, c.k4 = 0.2, c.k5 = -0.01, c.k6 = 0.003, c.p1 = 2e-4, c.p2 = -3e-4;
        c.s1 = 1e-3, c.s2 = -2e-3, c.s3 = 5e-4, c.s4 = -6e-4, c.tau_x = 0.01, c.tau_y = -0.02;
        v.emplace_back("brown_conrady_ext_opencv", 1, c, std::vector<double>{});
    }
    {
        KavriCamera c = baseCamera(64, 49, 1e-5, 1e-5, 0.016, 1, 2, 3, 7.0, 0, 0, 1, 2, 0, 3, 0, 3);
        c.poly_degree = 1;
        c.poly_mode = 0;
        c.k1 = 9;  // not part of the model
        // This idx is 2^64 - 1, the largest 64-bit value, and has nothing to do with the camera's
        // position in the vector.
        v.emplace_back("polynomial_deg1", 18446744073709551615ull, c, std::vector<double>{0, 0, 1, 0, 0, 1});
    }
    {
        KavriCamera c = baseCamera(1, 1, 2e-6, 2e-6, 0.008, 0, 0, 0.5, -3.0, 1.5, 3.1, 0, 0, 0, 1, 0, 4);
        // Chosen around the limits of twelve decimals: appendFixed12 turns 5e-13 into
        // 0.000000000001 and -1e-15 into -0.000000000000, and the thirds never end.
        c.k1 = 1.0 / 3.0, c.k2 = -2.0 / 3.0, c.k3 = 5e-13, c.p1 = -5e-13, c.p2 = -1e-15;
        c.poly_degree = 7;
        c.poly_mode = 1;
        v.emplace_back("brown_conrady_polynomial_deg7", 7, c, deg7Coeffs());
    }
    {
        KavriCamera c = baseCamera(320, 240, 4e-6, 4e-6, 0.012, 0.5, -0.5, 4.0, 0.0, M_PI / 2, 0.25, 0.05, -0.05,
                                   0.0, 2, 1, 5);
        c.k1 = -0.3, c.k2 = 0.12, c.k3 = -0.02, c.k4 = 0.01, c.k5 = 0.002, c.k6 = -0.0004, c.p1 = 1e-5, c.p2 = 2e-5;
        c.poly_degree = 2;
        c.poly_mode = 0;
        v.emplace_back("brown_conrady_ext_polynomial_deg2_opencv", 2, c,
                       std::vector<double>{1e-3, -2e-3, 1.0001, 1e-4, -1e-4, 0.9999, 1e-7, 2e-7, -3e-7, 4e-7, 5e-7,
                                           -6e-7});
    }
    return v;
}

}  // namespace kavri_test
