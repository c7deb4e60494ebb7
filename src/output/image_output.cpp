// Image output (not built yet: conversion and file writers).
#include "output/image_output.h"

namespace kavri {

Err frameToImage(Allocator&, ImageMode, const NdArray&, NdArray*) noexcept { return Err::Unimplemented; }

OptU64 modeChannels(ImageMode mode) noexcept {
    switch (mode) {
        case ImageMode::mono:
        case ImageMode::rgb_to_grey: return {true, 1};
        case ImageMode::rgb:
        case ImageMode::grey_to_rgb: return {true, 3};
        case ImageMode::fields: return {};
    }
    return {};
}

Err saveFrameImages(const DirHandle&, std::uint64_t, std::uint64_t, std::uint32_t, const NdArray&, OptU64,
                    const ImageSaveOptions*, std::uint64_t, std::string_view) noexcept {
    return Err::Unimplemented;
}

}  // namespace kavri
