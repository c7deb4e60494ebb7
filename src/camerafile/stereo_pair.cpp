/*
 * Derives the two camera file names from a pair file's name, and builds the pair file's text from
 * two camera records. The two functions share no state and do not call each other; results go into
 * strings the caller owns. Both turn a failed allocation into OutOfMemory.
 */
#include "camerafile/stereo_pair.h"

#include <cmath>
#include <new>

#include "camerafile/camera_file.h"

namespace kavri {

// `suffix` stays a view into `pair_file`, so `pair_file` must not view *cam0 or *cam1, which are
// overwritten while it is read.
Err formStereoCameraNames(std::string_view pair_file, std::string* cam0, std::string* cam1) {
    constexpr std::string_view stem = "stereo_data";
    std::string_view suffix;
    // 15 is the 11-byte stem plus four trailing bytes, so the length below cannot wrap:
    // "stereo_data_07.csv" has 18 bytes and gives "_07". Other names keep an empty suffix and
    // yield "cam0_data.csv".
    if (pair_file.size() >= 15 && pair_file.substr(0, stem.size()) == stem)
        suffix = pair_file.substr(stem.size(), pair_file.size() - stem.size() - 4);
    // Checked before either output is touched; the longest suffix that passes has 51 bytes.
    if (9 + suffix.size() + 4 > kStereoCameraNameMax) return Err::NoSpaceLeft;
    try {
        for (int i = 0; i < 2; ++i) {
            std::string& s = i == 0 ? *cam0 : *cam1;
            s.assign(i == 0 ? "cam0_data" : "cam1_data");
            s.append(suffix);
            s.append(".csv");
        }
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
    return Err::Ok;
}

Err formatStereoPairFile(std::string_view cam0_file, std::string_view cam1_file, const CameraRecord& c0,
                         const CameraRecord& c1, std::string* out) noexcept {
    const double bx = c1.pos_x_m - c0.pos_x_m;
    const double by = c1.pos_y_m - c0.pos_y_m;
    const double bz = c1.pos_z_m - c0.pos_z_m;
    const double len = std::sqrt((bx * bx + by * by) + bz * bz);
    // Row order is file order. Focal lengths in pixels are metres over metres per pixel: 0.008 /
    // 0.000004 = 2000.
    const struct {
        std::string_view key;
        double value;
    } numbers[] = {
        {"baseline_x_m", bx},
        {"baseline_y_m", by},
        {"baseline_z_m", bz},
        {"baseline_len_m", len},
        {"rel_rot_alpha_z_deg", (c1.rot_alpha_z - c0.rot_alpha_z) * kRadToDeg},
        {"rel_rot_beta_y_deg", (c1.rot_beta_y - c0.rot_beta_y) * kRadToDeg},
        {"rel_rot_gamma_x_deg", (c1.rot_gamma_x - c0.rot_gamma_x) * kRadToDeg},
        {"cam0_fx_px", c0.focal_length_m / c0.pixel_size_x_m},
        {"cam0_fy_px", c0.focal_length_m / c0.pixel_size_y_m},
        {"cam0_cx_px", 0.5 * static_cast<double>(c0.pixels_x)},
        {"cam0_cy_px", 0.5 * static_cast<double>(c0.pixels_y)},
        {"cam0_focal_length_m", c0.focal_length_m},
        {"cam1_fx_px", c1.focal_length_m / c1.pixel_size_x_m},
        {"cam1_fy_px", c1.focal_length_m / c1.pixel_size_y_m},
        {"cam1_cx_px", 0.5 * static_cast<double>(c1.pixels_x)},
        {"cam1_cy_px", 0.5 * static_cast<double>(c1.pixels_y)},
        {"cam1_focal_length_m", c1.focal_length_m},
    };
    try {
        // Built in a local, so running out of memory leaves *out unchanged.
        std::string w;
        w.reserve(2048);
        w.append("key,value\n");
        writeTextLine(w, "cam0_file", cam0_file);
        writeTextLine(w, "cam1_file", cam1_file);
        // The ROI centre comes from camera 0 alone.
        writeRoiCentLine(w, 'x', c0.roi_cent_x_m);
        writeRoiCentLine(w, 'y', c0.roi_cent_y_m);
        writeRoiCentLine(w, 'z', c0.roi_cent_z_m);
        for (const auto& n : numbers) writeFixedLine(w, n.key, n.value);
        *out = std::move(w);
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
    return Err::Ok;
}

}  // namespace kavri
