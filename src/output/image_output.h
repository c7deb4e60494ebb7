// Image output as the render driver uses it: conversion of a frame by image
// mode and the writing of a frame's image files.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/enums.h"
#include "api/render_config.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/ndarray.h"

namespace kavri {

struct OptU64 {
    bool present = false;
    std::uint64_t value = 0;
};

// Converts a frame [fields, H, W] into an image [channels, H, W] by image
// mode: mono, rgb and fields pass the frame through unchanged (the result
// views the same data); rgb_to_grey needs 3 fields, grey_to_rgb needs 1
// (UnsuppedImageModeFieldCount otherwise); new arrays come from `a`.
Err frameToImage(Allocator& a, ImageMode mode, const NdArray& frame, NdArray* image) noexcept;

// Channels per file fixed by the image mode (unset for `fields`).
OptU64 modeChannels(ImageMode mode) noexcept;

// Writes the frame's image files into the output directory under the name
// format: for every entry of the save options, in order, one file per block
// of k fields (k = mode_channels when set, else the entry's
// channels_per_image), named by the format with {field} the block's first
// field; fields past the last whole block are not written. The first error
// ends the call (files written before it stay): InvalidOutputNameFormat,
// NoSpaceLeft, InvalidImageSaveOpts (k = 0) and the writer's errors (see
// writeImageFile). Without a directory, or without options, it writes
// nothing and returns Ok.
Err saveFrameImages(const DirHandle& dir, std::uint64_t camera, std::uint64_t frame, std::uint32_t field_count,
                    const NdArray& image, OptU64 mode_channels, const ImageSaveOptions* opts, std::uint64_t n_opts,
                    std::string_view name_format) noexcept;

}  // namespace kavri
