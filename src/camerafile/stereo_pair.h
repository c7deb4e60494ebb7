// Stereo-pair files: a "key,value" file naming the two camera files of a
// pair and recording its geometry (ROI centre, baseline, per-axis angle
// differences, intrinsics in pixels).
#pragma once

#include <string>
#include <string_view>

#include "camera/camera_record.h"
#include "core/error.h"

namespace kavri {

// Longest camera file name the pair writer forms.
inline constexpr std::size_t kStereoCameraNameMax = 64;

// "cam0_data<suffix>.csv" and "cam1_data<suffix>.csv", the suffix taken from
// a pair file name "stereo_data<suffix>" plus four trailing bytes (normally
// ".csv"); NoSpaceLeft for a name over 64 bytes.
Err formStereoCameraNames(std::string_view pair_file, std::string* cam0, std::string* cam1);

// The 23 lines of the pair file.
Err formatStereoPairFile(std::string_view cam0_file, std::string_view cam1_file, const CameraRecord& c0,
                         const CameraRecord& c1, std::string* out) noexcept;

}  // namespace kavri
