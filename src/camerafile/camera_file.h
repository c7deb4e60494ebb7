// Camera key files: one calibrated camera as "key,value" lines in a fixed
// order, with derived keys for people reading the file, angles in degrees,
// and the pose stored in the convention the record's coord_sys names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "camera/camera_record.h"
#include "camerafile/key_value.h"
#include "core/alloc.h"
#include "core/error.h"
#include "kavri.h"

namespace kavri {

inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDegToRad = 0.017453292519943295;

// What reading a camera file yields. `coeffs` (coeff_count doubles, null and
// 0 without a polynomial map) belongs to the caller and is released with the
// allocator given to the reader; record.distortion.poly points at it.
struct CameraFileResult {
    CameraRecord record;
    double* coeffs = nullptr;
    std::uint64_t coeff_count = 0;
};

// The file's words for the distortion models, indexed by DistortionModel.
inline constexpr std::string_view kDistortionModelWords[] = {
    "none", "brown_conrady", "brown_conrady_ext", "polynomial", "brown_conrady_polynomial",
    "brown_conrady_ext_polynomial",
};

// Keys of the polynomial map's coefficients: "poly_coeff_<term>_<axis>".
inline constexpr std::string_view kPolyCoeffKeyPrefix = "poly_coeff_";

// "poly_coeff_<term>_<axis>" into a 64-byte buffer; NoSpaceLeft if it does
// not fit. *out views the buffer.
Err formatPolyCoeffKey(std::uint64_t term, char axis, char (&buf)[64], std::string_view* out) noexcept;

// Line writers: each appends complete lines "key,value\n".
// The value in the file's fixed format (12 decimals).
void writeFixedLine(std::string& w, std::string_view key, double v);
void writeTextLine(std::string& w, std::string_view key, std::string_view v);
void writeRoiCentLine(std::string& w, char axis, double v);
// s1, s2, s3, s4, tau_x, tau_y from `ext`, or six zeros when ext is null.
void writeThinPrismTiltLines(std::string& w, const BrownConradyExt* ext);

// The whole text of a camera file. The polynomial map is checked first
// (degree, coefficient count, finiteness); nothing is produced on failure.
Err formatCameraFile(std::uint64_t camera_idx, const CameraRecord& cam, std::string* out) noexcept;
// Formats the camera, then writes it as `name` relative to `dirfd` through a
// temporary file renamed over the final name on success.
Err writeCameraFile(int dirfd, std::string_view name, std::uint64_t camera_idx, const CameraRecord& cam) noexcept;

// Builds the camera of an already read key map.
Err parseCameraKeys(Allocator& a, const KeyMap& m, CameraFileResult* out) noexcept;
// Reads a camera file relative to `dirfd`; the key map never outlives it.
Err parseCameraFile(Allocator& a, int dirfd, std::string_view name, CameraFileResult* out) noexcept;
// Releases what a successful read handed out.
void freeCameraFileResult(Allocator& a, CameraFileResult& r) noexcept;

// Fills the caller's record from a camera record; the coefficients are copied
// into poly_buf (a NULL/0 buffer only reports the count). On failure neither
// `out` nor `poly_buf` is touched.
Err exportCameraRecord(const CameraRecord& rec, double* poly_buf, std::size_t poly_cap, KavriCamera* out) noexcept;

// Writes `text` to `name` relative to `dirfd`. `name` may hold directory
// parts; its last component must be a plain file name (BadPathName).
Err checkOutputName(std::string_view name) noexcept;
// Opens the directory part of `name` (the text before its last '/', at
// `slash`; "/" for a name directly below the root) relative to `dirfd` into
// *fd. OutOfMemory when the path cannot be copied, the errno's error when
// opening fails.
Err openDirPart(int dirfd, std::string_view name, std::size_t slash, int* fd) noexcept;
Err writeTextFile(int dirfd, std::string_view name, std::string_view text) noexcept;

}  // namespace kavri
