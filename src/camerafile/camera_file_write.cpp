/*
 * Renders a camera record as "key,value" text and stores text under a name relative to an open
 * directory. formatCameraFile checks the record, builds the whole text in memory and turns a
 * failed allocation into an error code; writeTextFile checks the name, opens its directory part
 * and replaces the file through AtomicFile. writeCameraFile runs the two in that order, so a
 * record that cannot be rendered never touches the disk. The line helpers append to one shared
 * string and may throw, so they need a caller that catches std::bad_alloc.
 */
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "camera/lens.h"
#include "camera/pose.h"
#include "camerafile/camera_file.h"
#include "camerafile/number_text.h"
#include "core/format.h"
#include "core/fs.h"
#include "core/numconv.h"

namespace kavri {
namespace {

// Nothing is quoted or escaped: a comma inside a key or a value would make readPairs refuse the
// line.
void keyPrefix(std::string& w, std::string_view key) {
    w.append(key);
    w.push_back(',');
}

void uintLine(std::string& w, std::string_view key, std::uint64_t v) {
    keyPrefix(w, key);
    appendUint(w, v);
    w.push_back('\n');
}

// Position and angles as the file stores them.
struct FilePose {
    // The camera's position for OpenGL, but the extrinsic translation t for OpenCV.
    double pos[3];
    // Radians in the order z, y, x; formatBody converts them to degrees.
    double angles[3];
};

FilePose filePose(const CameraRecord& c) noexcept {
    FilePose p;
    if (c.coord_sys != CoordSys::opencv) {
        p.pos[0] = c.pos_x_m;
        p.pos[1] = c.pos_y_m;
        p.pos[2] = c.pos_z_m;
        p.angles[0] = c.rot_alpha_z;
        p.angles[1] = c.rot_beta_y;
        p.angles[2] = c.rot_gamma_x;
        return p;
    }
    // OpenCV extrinsics: rotation diag(1,-1,-1) R^T (world to camera) and
    // translation t = -diag(1,-1,-1) R^T C.
    const double* R = c.rot_matrix;
    const double cx = c.pos_x_m, cy = c.pos_y_m, cz = c.pos_z_m;
    // The matrix is stored by rows, so indices 0, 3, 6 walk down its first column and u becomes
    // R^T C.
    const double ux = (R[0] * cx + R[3] * cy) + R[6] * cz;
    const double uy = (R[1] * cx + R[4] * cy) + R[7] * cz;
    const double uz = (R[2] * cx + R[5] * cy) + R[8] * cz;
    // Applies -diag(1,-1,-1), which flips only the first sign. With an identity R and C = (1, 2,
    // 3), the stored translation is (-1, 2, 3).
    p.pos[0] = -ux;
    p.pos[1] = uy;
    p.pos[2] = uz;
    // R^T with its second and third rows negated. An identity R gives diag(1,-1,-1), a half turn
    // about x, so the stored angles are not zero even for an unrotated camera.
    const double m[9] = {R[0], R[3], R[6], -R[1], -R[4], -R[7], -R[2], -R[5], -R[8]};
    const EulerZyx e = matrixToEulerZYX(m);
    p.angles[0] = e.rot_alpha_z;
    p.angles[1] = e.rot_beta_y;
    p.angles[2] = e.rot_gamma_x;
    return p;
}

// Indexes the model words and walks the coefficient array without checks, so formatCameraFile must
// have validated the record first.
void formatBody(std::string& w, std::uint64_t camera_idx, const CameraRecord& c) {
    // Derived values, from the record's own (OpenGL) pose for either convention.
    const double px = c.pixels_x, py = c.pixels_y;
    const double wx = c.pixel_size_x_m * px;
    const double wy = c.pixel_size_y_m * py;
    const double fx = c.focal_length_m / c.pixel_size_x_m;
    const double fy = c.focal_length_m / c.pixel_size_y_m;
    const double cxp = px * 0.5;
    const double cyp = py * 0.5;
    const double* R = c.rot_matrix;
    // Projects the offset between camera and region centre on the third column of R, the camera's
    // z axis. The result is a depth along the viewing direction, not the straight-line distance,
    // and fabs drops its sign.
    const double dist = std::fabs(((0.0 + (c.pos_x_m - c.roi_cent_x_m) * R[2]) + (c.pos_y_m - c.roi_cent_y_m) * R[5]) +
                                  (c.pos_z_m - c.roi_cent_z_m) * R[8]);
    // Magnification from sensor to region plane by similar triangles. With 2000 pixels of 5e-6 m
    // the sensor is 0.01 m wide; at focal length 0.05 m and depth 1 m the ratio is 20, the plane
    // is 0.2 m wide and a pixel covers 1e-4 m.
    const double r = dist / c.focal_length_m;
    const double sx = wx * r;
    const double sy = r * wy;
    const double mx = sx / px;
    const double my = sy / py;
    const double avg_leng = (mx + my) * 0.5;
    // The mean of the two reciprocals, which differs from 1 / avg_leng when the axes differ:
    // lengths 1 and 2 give 0.75, not 0.667.
    const double avg_pixel = (1.0 / mx + 1.0 / my) * 0.5;

    // The header is recognised by readPairs only as the first non-blank line, so it must stay in
    // front.
    w.append("key,value\n");
    uintLine(w, "camera_idx", camera_idx);
    writeTextLine(w, "coord_sys", c.coord_sys == CoordSys::opencv ? "opencv" : "opengl");
    uintLine(w, "pixels_x", c.pixels_x);
    uintLine(w, "pixels_y", c.pixels_y);
    writeFixedLine(w, "pixel_size_x_m", c.pixel_size_x_m);
    writeFixedLine(w, "pixel_size_y_m", c.pixel_size_y_m);
    writeFixedLine(w, "focal_length_m", c.focal_length_m);
    uintLine(w, "sub_sample", c.sub_sample);

    const FilePose pose = filePose(c);
    writeFixedLine(w, "pos_x_m", pose.pos[0]);
    writeFixedLine(w, "pos_y_m", pose.pos[1]);
    writeFixedLine(w, "pos_z_m", pose.pos[2]);
    writeFixedLine(w, "rot_alpha_z_deg", pose.angles[0] * kRadToDeg);
    writeFixedLine(w, "rot_beta_y_deg", pose.angles[1] * kRadToDeg);
    writeFixedLine(w, "rot_gamma_x_deg", pose.angles[2] * kRadToDeg);
    writeRoiCentLine(w, 'x', c.roi_cent_x_m);
    writeRoiCentLine(w, 'y', c.roi_cent_y_m);
    writeRoiCentLine(w, 'z', c.roi_cent_z_m);

    // From here to avg_pixel_per_leng the lines are derived values that parseCameraKeys does not
    // read; editing them in a file does not change the loaded camera.
    writeFixedLine(w, "sensor_size_x_m", wx);
    writeFixedLine(w, "sensor_size_y_m", wy);
    writeFixedLine(w, "fx_px", fx);
    writeFixedLine(w, "fy_px", fy);
    writeFixedLine(w, "cx_px", cxp);
    writeFixedLine(w, "cy_px", cyp);
    writeFixedLine(w, "roi_plane_dist_m", dist);
    writeFixedLine(w, "roi_plane_size_x_m", sx);
    writeFixedLine(w, "roi_plane_size_y_m", sy);
    writeFixedLine(w, "avg_leng_per_pixel_m", avg_leng);
    writeFixedLine(w, "avg_pixel_per_leng", avg_pixel);

    const Distortion& d = c.distortion;
    writeTextLine(w, "distortion_model", kDistortionModelWords[static_cast<unsigned>(d.model)]);
    // k1..k3, p1, p2 come from either Brown-Conrady payload; k4..k6 and the
    // thin-prism/tilt terms only from the extended one.
    const bool bc = d.hasBrownConrady(), ext = d.hasExt();
    const double k1 = ext ? d.ext.k1 : d.bc.k1, k2 = ext ? d.ext.k2 : d.bc.k2, k3 = ext ? d.ext.k3 : d.bc.k3;
    const double p1 = ext ? d.ext.p1 : d.bc.p1, p2 = ext ? d.ext.p2 : d.bc.p2;
    const struct {
        std::string_view key;
        double value;
        bool present;
    } coeffs[] = {
        {"k1", k1, bc || ext},     {"k2", k2, bc || ext},     {"k3", k3, bc || ext},
        {"k4", d.ext.k4, ext},     {"k5", d.ext.k5, ext},     {"k6", d.ext.k6, ext},
        {"p1", p1, bc || ext},     {"p2", p2, bc || ext},
    };
    // Absent terms are written as 0, so these eight keys appear for every model.
    for (const auto& k : coeffs) writeFixedLine(w, k.key, k.present ? k.value : 0.0);
    writeThinPrismTiltLines(w, ext ? &d.ext : nullptr);

    if (!d.hasPoly()) return;
    const PolyMap& pm = d.poly;
    uintLine(w, "poly_degree", pm.poly_degree);
    writeTextLine(w, "poly_mode", pm.poly_mode == PolyMode::coordinate ? "coordinate" : "displacement");
    char buf[64];
    // Each term gives its x line, then its y line, with keys from the same function the reader
    // uses, so both sides agree on names and order.
    for (std::uint64_t i = 0; i < pm.poly_coeff_count; ++i) {
        std::string_view key;
        (void)formatPolyCoeffKey(i / 2, (i % 2) ? 'y' : 'x', buf, &key);  // at most 15 bytes
        keyPrefix(w, key);
        appendScientificShortest(w, pm.poly_coeffs[i]);
        w.push_back('\n');
    }
}

}  // namespace

// The view in *out points into `buf` and is valid only until the buffer is reused. Term 12 with
// axis 'y' gives "poly_coeff_12_y".
Err formatPolyCoeffKey(std::uint64_t term, char axis, char (&buf)[64], std::string_view* out) noexcept {
    constexpr std::string_view prefix = kPolyCoeffKeyPrefix;
    char digits[24];
    // A 64-bit number has at most 20 digits, so the conversion cannot run out of room and its
    // error code needs no test.
    auto r = std::to_chars(digits, digits + sizeof digits, term);
    const std::size_t nd = static_cast<std::size_t>(r.ptr - digits);
    const std::size_t n = prefix.size() + nd + 2;
    if (n > sizeof buf) return Err::NoSpaceLeft;
    std::memcpy(buf, prefix.data(), prefix.size());
    std::memcpy(buf + prefix.size(), digits, nd);
    buf[prefix.size() + nd] = '_';
    buf[prefix.size() + nd + 1] = axis;
    *out = std::string_view(buf, n);
    return Err::Ok;
}

void writeFixedLine(std::string& w, std::string_view key, double v) {
    keyPrefix(w, key);
    appendFixed12(w, v);
    w.push_back('\n');
}

void writeTextLine(std::string& w, std::string_view key, std::string_view v) {
    keyPrefix(w, key);
    w.append(v);
    w.push_back('\n');
}

void writeRoiCentLine(std::string& w, char axis, double v) {
    char key[] = "roi_cent_?_m";
    // Index 9 is the '?' placeholder, just after the nine characters of "roi_cent_".
    key[9] = axis;
    writeFixedLine(w, key, v);
}

// A null `ext` writes the six lines as zeros instead of leaving them out.
void writeThinPrismTiltLines(std::string& w, const BrownConradyExt* ext) {
    const BrownConradyExt zero{};
    const BrownConradyExt& e = ext ? *ext : zero;
    writeFixedLine(w, "s1", e.s1);
    writeFixedLine(w, "s2", e.s2);
    writeFixedLine(w, "s3", e.s3);
    writeFixedLine(w, "s4", e.s4);
    writeFixedLine(w, "tau_x", e.tau_x);
    writeFixedLine(w, "tau_y", e.tau_y);
}

Err formatCameraFile(std::uint64_t camera_idx, const CameraRecord& cam, std::string* out) noexcept {
    // The model is an index into the six words, so a value outside the enum must be stopped before
    // formatBody.
    if (static_cast<unsigned>(cam.distortion.model) > 5) return Err::InvalidDistortModel;
    if (cam.distortion.hasPoly()) KAVRI_TRY(checkPolyMap(cam.distortion.poly));
    // The function is noexcept, so an uncaught std::bad_alloc would end the process. The text is
    // moved to `out` only when complete.
    try {
        std::string text;
        text.reserve(4096);
        formatBody(text, camera_idx, cam);
        *out = std::move(text);
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
    return Err::Ok;
}

// Judges only the part after the last slash: for "sub/cam.csv" that is "cam.csv". Directory parts
// are left for openDirPart to resolve.
Err checkOutputName(std::string_view name) noexcept {
    // A NUL would cut the path short once it is passed on as a C string.
    if (name.find('\0') != std::string_view::npos) return Err::BadPathName;
    const std::size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return isPlainFileName(base) ? Err::Ok : Err::BadPathName;
}

Err openDirPart(int dirfd, std::string_view name, std::size_t slash, int* fd) noexcept {
    std::string sub;
    try {
        // A slash at position 0 means the root directory, so that one character is kept;
        // "/cam.csv" opens "/", and "sub/cam.csv" opens "sub". On success the caller owns the
        // descriptor and must close it.
        sub.assign(name.substr(0, slash == 0 ? 1 : slash));
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
    const int d = ::openat(dirfd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return errnoToErr(errno);
    *fd = d;
    return Err::Ok;
}

Err writeTextFile(int dirfd, std::string_view name, std::string_view text) noexcept {
    KAVRI_TRY(checkOutputName(name));
    const std::size_t slash = name.rfind('/');
    int target = dirfd;
    // Stays -1 when the name has no directory part; the caller's dirfd is then used and is not
    // closed here.
    int subfd = -1;
    std::string_view base = name;
    if (slash != std::string_view::npos) {
        // The name carries directory parts: write inside that directory so
        // that the temporary file and the final name share it.
        KAVRI_TRY(openDirPart(dirfd, name, slash, &subfd));
        target = subfd;
        base = name.substr(slash + 1);
    }
    Err e;
    {
        // The inner scope destroys the AtomicFile before the directory it works in is closed.
        // Commit is reached only after a successful write, so an error leaves the final name as it
        // was.
        AtomicFile f;
        e = f.open(target, base);
        if (e == Err::Ok) e = f.write(text);
        if (e == Err::Ok) e = f.commit();
    }
    if (subfd >= 0) ::close(subfd);
    return e;
}

Err writeCameraFile(int dirfd, std::string_view name, std::uint64_t camera_idx, const CameraRecord& cam) noexcept {
    std::string text;
    KAVRI_TRY(formatCameraFile(camera_idx, cam, &text));
    return writeTextFile(dirfd, name, text);
}

}  // namespace kavri
