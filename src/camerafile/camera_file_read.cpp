/*
 * Turns the key and text pairs of a camera file into a CameraRecord, and copies such a record into
 * the flat KavriCamera struct. Parsing first refuses inverse polynomials, then reads the
 * polynomial map, then the other fields, and stops at the first error. The coefficient array is
 * the one allocation a result keeps: the record and the result both point at it, so it must be
 * released through freeCameraFileResult with the allocator that made it. OpenCV poses are
 * converted after all fields are read, so the record holds one internal pose convention whatever
 * the file used.
 */
#include <cmath>

#include "camera/pose.h"
#include "camerafile/camera_file.h"
#include "camerafile/number_text.h"
#include "core/numconv.h"

namespace kavri {
namespace {

// A missing key and an unparsable number stay distinct errors: the first comes from
// getRequiredKey, the second from parseFloatText.
Err requiredFloat(const KeyMap& m, std::string_view key, double* out) noexcept {
    std::string_view v;
    KAVRI_TRY(getRequiredKey(m, key, &v));
    return parseFloatText(v, out);
}

template <class T>
Err requiredUnsigned(const KeyMap& m, std::string_view key, T* out) noexcept {
    std::string_view v;
    KAVRI_TRY(getRequiredKey(m, key, &v));
    return parseUnsigned(v, out);
}

// Entries 3 to 5 of the word table are the models with a polynomial map. This must agree with
// Distortion::hasPoly, because parseCameraKeys uses this test to decide on reading the map and
// hasPoly to decide on attaching it.
bool isPolyModelWord(std::string_view w) noexcept {
    return w == kDistortionModelWords[3] || w == kDistortionModelWords[4] || w == kDistortionModelWords[5];
}

// Every "poly_coeff_" key must name a term below `terms` and the axis x or y.
Err checkStrayCoeffKeys(const KeyMap& m, std::uint64_t terms) noexcept {
    Err result = Err::Ok;
    m.forEach([&](std::string_view key, std::string_view) {
        // The callback has no way to stop the walk, so the first error is latched and later
        // entries return at once.
        if (result != Err::Ok || key.substr(0, kPolyCoeffKeyPrefix.size()) != kPolyCoeffKeyPrefix) return;
        const std::string_view rest = key.substr(kPolyCoeffKeyPrefix.size());
        const std::size_t us = rest.find('_');
        std::uint64_t index = 0;
        // With 3 terms (degree 1), "poly_coeff_2_y" passes, while "poly_coeff_3_x" names a term
        // too many and "poly_coeff_2" has no axis part; both of these are refused.
        if (us == std::string_view::npos || parseUnsigned(rest.substr(0, us), &index) != Err::Ok || index >= terms) {
            result = Err::InvalidPolyCoeffCount;
            return;
        }
        const std::string_view axis = rest.substr(us + 1);
        // The axis is all text after the first underscore, so "poly_coeff_0_x_y" yields "x_y" and
        // fails too.
        if (axis != "x" && axis != "y") result = Err::InvalidPolyCoeffCount;
    });
    return result;
}

// Reads the polynomial map into a new array of the allocator.
Err readPolyMap(Allocator& a, const KeyMap& m, PolyMap* pm, double** coeffs) noexcept {
    std::uint8_t degree = 0;
    KAVRI_TRY(requiredUnsigned(m, "poly_degree", &degree));
    if (degree < 1 || degree > 7) return Err::InvalidPolyDegree;
    std::string_view mode;
    KAVRI_TRY(getRequiredKey(m, "poly_mode", &mode));
    PolyMode pmode;
    if (mode == "coordinate")
        pmode = PolyMode::coordinate;
    else if (mode == "displacement")
        pmode = PolyMode::displacement;
    else
        return Err::InvalidPolyMode;
    // A polynomial of this degree in two variables has (degree+1)(degree+2)/2 terms, and each term
    // has an x and a y value, which cancels the division. Degree 3 gives 4 * 5 = 20 values for 10
    // terms.
    const std::uint64_t n = (std::uint64_t{degree} + 1) * (std::uint64_t{degree} + 2);
    double* c = nullptr;
    KAVRI_TRY(allocArray(a, n, &c));
    // KAVRI_TRY inside the lambda returns from the lambda only, so each failure after the
    // allocation reaches the single freeArray below.
    Err e = [&]() noexcept -> Err {
        char buf[64];
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string_view key;
            // Values are interleaved by axis: even i is x, odd i is y. For i = 5 the key is
            // "poly_coeff_2_y".
            KAVRI_TRY(formatPolyCoeffKey(i / 2, (i % 2) ? 'y' : 'x', buf, &key));
            KAVRI_TRY(requiredFloat(m, key, &c[i]));
        }
        // Runs after the expected keys are read, so a missing coefficient is reported as a missing
        // field before any surplus key is looked at. Non-finite values are reported last.
        KAVRI_TRY(checkStrayCoeffKeys(m, n / 2));
        for (std::uint64_t i = 0; i < n; ++i)
            if (isNonFinite(c[i])) return Err::NonFinitePolyCoeff;
        return Err::Ok;
    }();
    if (e != Err::Ok) {
        freeArray(a, c, n);
        return e;
    }
    *pm = PolyMap{c, n, degree, pmode};
    *coeffs = c;
    return Err::Ok;
}

// Everything after the polynomial map; fills `rec` (its distortion payload
// apart from the map).
Err readCameraFields(const KeyMap& m, CameraRecord* rec) noexcept {
    CameraRecord& r = *rec;
    std::string_view cs;
    // No error is possible here: an absent key, or any word other than "opencv", selects OpenGL.
    r.coord_sys = (getRequiredKey(m, "coord_sys", &cs) == Err::Ok && cs == "opencv") ? CoordSys::opencv
                                                                                     : CoordSys::opengl;
    KAVRI_TRY(requiredUnsigned(m, "pixels_x", &r.pixels_x));
    KAVRI_TRY(requiredUnsigned(m, "pixels_y", &r.pixels_y));
    KAVRI_TRY(requiredFloat(m, "pixel_size_x_m", &r.pixel_size_x_m));
    KAVRI_TRY(requiredFloat(m, "pixel_size_y_m", &r.pixel_size_y_m));
    KAVRI_TRY(requiredFloat(m, "pos_x_m", &r.pos_x_m));
    KAVRI_TRY(requiredFloat(m, "pos_y_m", &r.pos_y_m));
    KAVRI_TRY(requiredFloat(m, "pos_z_m", &r.pos_z_m));
    double deg[3];
    KAVRI_TRY(requiredFloat(m, "rot_alpha_z_deg", &deg[0]));
    KAVRI_TRY(requiredFloat(m, "rot_beta_y_deg", &deg[1]));
    KAVRI_TRY(requiredFloat(m, "rot_gamma_x_deg", &deg[2]));
    KAVRI_TRY(requiredFloat(m, "roi_cent_x_m", &r.roi_cent_x_m));
    KAVRI_TRY(requiredFloat(m, "roi_cent_y_m", &r.roi_cent_y_m));
    KAVRI_TRY(requiredFloat(m, "roi_cent_z_m", &r.roi_cent_z_m));
    KAVRI_TRY(requiredFloat(m, "focal_length_m", &r.focal_length_m));
    KAVRI_TRY(requiredUnsigned(m, "sub_sample", &r.sub_sample));
    // The file stores degrees and the record radians. For an OpenCV file these are still the
    // angles of the file's own rotation until parseCameraKeys converts the pose.
    r.rot_alpha_z = deg[0] * kDegToRad;
    r.rot_beta_y = deg[1] * kDegToRad;
    r.rot_gamma_x = deg[2] * kDegToRad;
    // The matrix is not stored in the file, so it is rebuilt from the radians just set. The writer
    // takes the viewing axis from it, so matrix and angles must describe the same rotation.
    rotationFromEulerZYX(r.rot_alpha_z, r.rot_beta_y, r.rot_gamma_x, r.rot_matrix);

    std::string_view word;
    KAVRI_TRY(getRequiredKey(m, "distortion_model", &word));
    // 6 is one past the last word and means "not found".
    unsigned model = 6;
    for (unsigned i = 0; i < 6; ++i)
        if (word == kDistortionModelWords[i]) {
            model = i;
            break;
        }
    if (model == 6) return Err::InvalidDistortModel;
    Distortion& d = r.distortion;
    // The table index becomes the enum value, so the order of kDistortionModelWords must match
    // DistortionModel.
    d.model = static_cast<DistortionModel>(model);
    if (d.hasBrownConrady()) {
        BrownConrady& b = d.bc;
        KAVRI_TRY(requiredFloat(m, "k1", &b.k1));
        KAVRI_TRY(requiredFloat(m, "k2", &b.k2));
        KAVRI_TRY(requiredFloat(m, "k3", &b.k3));
        KAVRI_TRY(requiredFloat(m, "p1", &b.p1));
        KAVRI_TRY(requiredFloat(m, "p2", &b.p2));
    } else if (d.hasExt()) {
        BrownConradyExt& x = d.ext;
        // Optional keys become 0.0 when absent, but one that is present with bad text still fails
        // the load.
        const struct {
            std::string_view key;
            double* dst;
            bool required;
        } keys[] = {
            {"k1", &x.k1, true},  {"k2", &x.k2, true},  {"k3", &x.k3, true},         {"k4", &x.k4, true},
            {"k5", &x.k5, true},  {"k6", &x.k6, true},  {"p1", &x.p1, true},         {"p2", &x.p2, true},
            {"s1", &x.s1, false}, {"s2", &x.s2, false}, {"s3", &x.s3, false},        {"s4", &x.s4, false},
            {"tau_x", &x.tau_x, false}, {"tau_y", &x.tau_y, false},
        };
        for (const auto& k : keys) {
            if (k.required)
                KAVRI_TRY(requiredFloat(m, k.key, k.dst));
            else
                KAVRI_TRY(getOptionalFloatKey(m, k.key, k.dst));
        }
    }
    return Err::Ok;
}

}  // namespace

Err parseCameraKeys(Allocator& a, const KeyMap& m, CameraFileResult* out) noexcept {
    std::string_view v;
    // An absent flag or a flag of 0 is accepted; any other value is refused.
    if (getRequiredKey(m, "poly_has_inv", &v) == Err::Ok) {
        std::uint8_t has_inv = 0;
        KAVRI_TRY(parseUnsigned(v, &has_inv));
        if (has_inv != 0) return Err::UnsupportedInvPoly;
    }
    // Inverse coefficients are refused by their mere presence, even when poly_has_inv is 0.
    if (hasKey(m, "poly_inv_u_0") || hasKey(m, "poly_inv_v_0")) return Err::UnsupportedInvPoly;

    CameraRecord r;
    PolyMap pm{};
    double* coeffs = nullptr;
    // A missing model word is passed over here, since readCameraFields reports it. For models
    // without a polynomial, "poly_" keys such as poly_degree are not looked at.
    if (getRequiredKey(m, "distortion_model", &v) == Err::Ok && isPolyModelWord(v))
        KAVRI_TRY(readPolyMap(a, m, &pm, &coeffs));

    // The error is kept instead of returned at once, because the coefficient array must be freed
    // first.
    Err e = readCameraFields(m, &r);
    // Both looks at "distortion_model" read the same value, so a polynomial
    // model always has its map here; the guard keeps that an invariant.
    if (e == Err::Ok && r.distortion.hasPoly() && !coeffs) e = Err::MissingPolyMap;
    if (e != Err::Ok) {
        freeArray(a, coeffs, pm.poly_coeff_count);
        return e;
    }
    if (r.distortion.hasPoly()) r.distortion.poly = pm;
    // No key describes a point spread function or the center map, so a loaded camera gets these
    // fixed settings.
    r.psf = Psf{};
    r.psf.type = PsfType::pixel_box;
    r.sub_pixel_center_map = true;
    if (r.coord_sys == CoordSys::opencv) {
        r = convertPoseForCoordSys(r);
        // Set again after the conversion, so the record still remembers its file convention and
        // filePose writes it back as OpenCV.
        r.coord_sys = CoordSys::opencv;
    }
    // The result is assigned only after everything succeeded; on an error `out` keeps its former
    // content.
    out->record = r;
    out->coeffs = coeffs;
    out->coeff_count = coeffs ? pm.poly_coeff_count : 0;
    return Err::Ok;
}

Err parseCameraFile(Allocator& a, int dirfd, std::string_view name, CameraFileResult* out) noexcept {
    KeyMap m;
    KAVRI_TRY(parseKeyValueFile(a, dirfd, name, &m));
    // The record takes numbers, not views of the map's text, so the map can be released when this
    // returns.
    KeyMapGuard guard(a, m);
    return parseCameraKeys(a, m, out);
}

void freeCameraFileResult(Allocator& a, CameraFileResult& r) noexcept {
    freeArray(a, r.coeffs, r.coeff_count);
    r.coeffs = nullptr;
    r.coeff_count = 0;
    // The record's map points at the array just freed, so it is cleared along with the result's
    // own pointer.
    r.record.distortion.poly = PolyMap{};
}

Err exportCameraRecord(const CameraRecord& rec, double* poly_buf, std::size_t poly_cap, KavriCamera* out) noexcept {
    const Distortion& d = rec.distortion;
    const std::uint64_t count = d.hasPoly() ? d.poly.poly_coeff_count : 0;
    const double* coeffs_out = nullptr;
    // A null buffer with zero capacity is a size query: no values are copied, and the count is
    // still reported. At degree 3 the query yields count 20 and a null poly_coeffs; a capacity of
    // 19 then fails and 20 succeeds. These checks come before the first write to `out`, so a
    // failure leaves it unchanged.
    if (!(poly_buf == nullptr && poly_cap == 0)) {
        if (poly_cap < count) return Err::InsufficientPolyCapacity;
        if (count != 0) {
            if (!poly_buf) return Err::NullPointer;
            if (!d.poly.poly_coeffs) return Err::NullPointer;
            for (std::uint64_t i = 0; i < count; ++i) poly_buf[i] = d.poly.poly_coeffs[i];
            coeffs_out = poly_buf;
        }
    }
    KavriCamera& c = *out;
    c.pixels_x = rec.pixels_x;
    c.pixels_y = rec.pixels_y;
    c.pixel_size_x_m = rec.pixel_size_x_m;
    c.pixel_size_y_m = rec.pixel_size_y_m;
    c.pos_x_m = rec.pos_x_m;
    c.pos_y_m = rec.pos_y_m;
    c.pos_z_m = rec.pos_z_m;
    c.rot_alpha_z = rec.rot_alpha_z;
    c.rot_beta_y = rec.rot_beta_y;
    c.rot_gamma_x = rec.rot_gamma_x;
    c.roi_cent_x_m = rec.roi_cent_x_m;
    c.roi_cent_y_m = rec.roi_cent_y_m;
    c.roi_cent_z_m = rec.roi_cent_z_m;
    c.focal_length_m = rec.focal_length_m;
    c.sub_sample = rec.sub_sample;
    c.distortion_model = static_cast<std::uint32_t>(d.model);

    // Both Brown-Conrady payloads go through one zeroed extended struct, so terms the model does
    // not have come out as 0.
    BrownConradyExt k{};
    if (d.hasExt()) {
        k = d.ext;
    } else if (d.hasBrownConrady()) {
        k.k1 = d.bc.k1;
        k.k2 = d.bc.k2;
        k.k3 = d.bc.k3;
        k.p1 = d.bc.p1;
        k.p2 = d.bc.p2;
    }
    c.k1 = k.k1;
    c.k2 = k.k2;
    c.k3 = k.k3;
    c.k4 = k.k4;
    c.k5 = k.k5;
    c.k6 = k.k6;
    c.p1 = k.p1;
    c.p2 = k.p2;
    c.s1 = k.s1;
    c.s2 = k.s2;
    c.s3 = k.s3;
    c.s4 = k.s4;
    c.tau_x = k.tau_x;
    c.tau_y = k.tau_y;
    if (d.hasPoly()) {
        c.poly_degree = d.poly.poly_degree;
        c.poly_mode = static_cast<std::uint32_t>(d.poly.poly_mode);
    } else {
        c.poly_degree = 0;
        c.poly_mode = static_cast<std::uint32_t>(PolyMode::displacement);
    }
    c.poly_coeffs = coeffs_out;
    // The last 0 is reached only when the camera has no coefficients: with some, a non-query call
    // has either set coeffs_out or returned an error.
    c.poly_coeff_count = coeffs_out ? count : (poly_buf == nullptr && poly_cap == 0 ? count : 0);

    // Cleared first, so each case below sets only the values its type has. A plain gaussian fills
    // psf_sigma_x and leaves psf_sigma_y at 0.
    c.psf_sigma_x = c.psf_sigma_y = c.psf_angle = c.psf_radius = 0.0;
    switch (rec.psf.type) {
        case PsfType::gaussian:
            c.psf_type = 1;
            c.psf_sigma_x = rec.psf.gaussian.sigma;
            c.psf_radius = rec.psf.gaussian.radius;
            c.psf_separable = rec.psf.gaussian.separable ? 1 : 0;
            break;
        case PsfType::anisotropic_gaussian:
            c.psf_type = 2;
            c.psf_sigma_x = rec.psf.aniso.sigma_x;
            c.psf_sigma_y = rec.psf.aniso.sigma_y;
            c.psf_angle = rec.psf.aniso.angle;
            c.psf_radius = rec.psf.aniso.radius;
            c.psf_separable = rec.psf.aniso.separable ? 1 : 0;
            break;
        default:
            c.psf_type = 0;
            c.psf_separable = 1;
            break;
    }
    c.coord_sys = static_cast<std::uint32_t>(rec.coord_sys);
    c.sub_pixel_center_map = rec.sub_pixel_center_map ? 1 : 0;
    return Err::Ok;
}

}  // namespace kavri
