// Conversion of a frame by image mode and the writing of a frame's files.
#include "output/image_output.h"

#include "output/image_file.h"
#include "api/name_format.h"

namespace kavri {

// Pass-through modes copy only the view and allocate nothing. The two conversions fill a new array
// and assign *image last, so an unsupported mode, a wrong shape or a failed allocation leaves the
// caller's *image as it was.
Err frameToImage(Allocator& a, ImageMode mode, const NdArray& frame, NdArray* image) noexcept {
    switch (mode) {
        case ImageMode::mono:
        case ImageMode::rgb:
        case ImageMode::fields: *image = frame; return Err::Ok;
        case ImageMode::rgb_to_grey:
        case ImageMode::grey_to_rgb: break;
        default: return Err::UnsuppedImageModeFieldCount;
    }
    const bool to_grey = mode == ImageMode::rgb_to_grey;
    // This must come before the shape and stride reads below: the grey path reads up to f[2 *
    // fs[0]], which exists only with three fields.
    if (frame.ndim != 3 || frame.shape[0] != (to_grey ? 3u : 1u)) return Err::UnsuppedImageModeFieldCount;
    const std::uint64_t h = frame.shape[1], w = frame.shape[2];
    NdArray out;
    KAVRI_TRY(createNdArray(a, {to_grey ? 1u : 3u, h, w}, &out));
    const std::uint64_t* fs = frame.strides;
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            // The frame is read through its strides, counted in doubles, so it need not be
            // contiguous. The output is indexed as packed [C, H, W]: with h = 2 and w = 3, channel
            // 1, y = 1, x = 2 lands at (2 + 1) * 3 + 2 = 11.
            const double* f = frame.data + y * fs[1] + x * fs[2];
            if (to_grey) {
                // ITU-R BT.601 luma; the first two products are added first.
                out.data[y * w + x] = (0.299 * f[0] + 0.587 * f[fs[0]]) + 0.114 * f[2 * fs[0]];
            } else {
                for (std::uint64_t c = 0; c < 3; ++c) out.data[(c * h + y) * w + x] = f[0];
            }
        }
    }
    *image = out;
    return Err::Ok;
}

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

Err saveFrameImages(const DirHandle& dir, std::uint64_t camera, std::uint64_t frame, std::uint32_t field_count,
                    const NdArray& image, OptU64 mode_channels, const ImageSaveOptions* opts, std::uint64_t n_opts,
                    std::string_view name_format) noexcept {
    if (!dir.present || n_opts == 0) return Err::Ok;
    if (!opts) return Err::NullPointer;
    const std::uint64_t fields = field_count;
    // A block size of 0 would never advance through the fields.
    const auto blockSize = [&](const ImageSaveOptions& o) {
        return mode_channels.present ? mode_channels.value : o.channels_per_image;
    };
    // An empty format is an error only once an entry would write a file. With 2 fields and k = 3
    // no block fits, so the call still returns Ok.
    if (name_format.empty()) {
        for (std::uint64_t i = 0; i < n_opts; ++i) {
            const std::uint64_t k = blockSize(opts[i]);
            if (k == 0) return Err::InvalidImageSaveOpts;
            if (k <= fields) return Err::InvalidOutputNameFormat;
        }
        return Err::Ok;
    }
    if (fields > 0 && (image.ndim != 3 || image.shape[0] < fields)) return Err::Unexpected;
    char name[kMaxNameBytes];
    for (std::uint64_t i = 0; i < n_opts; ++i) {
        const std::uint64_t k = blockSize(opts[i]);
        if (k == 0) return Err::InvalidImageSaveOpts;
        ImageSaveOptions entry = opts[i];
        entry.channels_per_image = k;
        // k <= fields is tested first because fields - k is unsigned and would wrap. With 7 fields
        // and k = 3 the bound is 4, so s takes 0 and 3, and field 6 is left out.
        for (std::uint64_t s = 0; k <= fields && s <= fields - k; s += k) {
            KAVRI_TRY(validateNameFormat(name_format));
            std::size_t len = 0;
            KAVRI_TRY(expandNameFormat(name_format, camera, frame, s, name, &len));
            KAVRI_TRY(writeImageFile(dir, std::string_view(name, len), image, s, entry));
        }
    }
    return Err::Ok;
}

}  // namespace kavri
