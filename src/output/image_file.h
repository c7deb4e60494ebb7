// Image files: the per-channel scaling of samples to file values and the
// writer of one image file (csv, fimg, ppm, bmp, tiff) in an output
// directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/enums.h"
#include "api/render_config.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/ndarray.h"

namespace kavri {

// Offset and range that normalise a channel: t = (v - offset) / range.
// The range is never 0.
struct ChannelRange {
    double offset = 0;
    double range = 1;
};

// Range of channel `channel` of a contiguous [C, H, W] image under the
// options' scale strategy (raw gives {0, 1}). NaN samples are skipped;
// a flat channel, or one without any number, gets range 1.
ChannelRange channelRange(const NdArray& image, std::uint64_t channel, const ImageSaveOptions& opts) noexcept;

// Bits per stored sample: the options' bit depth, 8 when unset.
inline unsigned effectiveDepth(const ImageSaveOptions& opts) noexcept {
    return opts.bit_depth.present ? opts.bit_depth.value : 8u;
}

// Largest level of a depth of 1 to 16 bits: 2^d - 1.
inline std::uint32_t maxLevel(unsigned depth) noexcept { return (std::uint32_t{1} << depth) - 1u; }

// x clamped to [0, L] (NaN gives L) and rounded to the nearest integer,
// halves up.
std::uint32_t toLevel(double x, double max_level) noexcept;

// File name extension of a format (".csv", ".fimg", ".ppm", ".bmp", ".tiff").
std::string_view imageExtension(ImageFormat f) noexcept;

// Writes channels [field_start, field_start + opts.channels_per_image) of a
// contiguous [C, H, W] image as one file named `name` plus the format's
// extension, inside the directory. The file appears under its name only when
// it was written completely; on failure an earlier file of that name is left
// as it was.
// Errors: NoSpaceLeft (name and extension above 1024 bytes), InvalidBits
// (a bit depth outside 1..16), FileTooBig (beyond the format's 32-bit sizes),
// the system's error when the file cannot be created, WriteFailed when
// writing or closing fails, Unexpected for an image or block the caller
// must not pass (not [C, H, W] contiguous, empty or out-of-range block).
Err writeImageFile(const DirHandle& dir, std::string_view name, const NdArray& image, std::uint64_t field_start,
                   const ImageSaveOptions& opts) noexcept;

// One 12-byte TIFF directory entry; the value always takes four bytes.
struct TiffIfdEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG
    std::uint32_t count;
    std::uint32_t value;
};

}  // namespace kavri
