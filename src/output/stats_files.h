// What the full-statistics files share: their names and the checked view of
// a statistics plane as a one-channel image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/name_format.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "frame/frame_stats.h"

namespace kavri {

// A statistics file name in a buffer of kMaxNameBytes bytes: prefix, camera,
// "_frame", frame and suffix, the numbers in plain decimal
// ("diag_cam2_frame7_iters"). NoSpaceLeft when it does not fit.
struct StatsFileName {
    char text[kMaxNameBytes];
    std::size_t length = 0;
    std::string_view view() const noexcept { return {text, length}; }
};
Err composeStatsFileName(std::string_view prefix, std::uint64_t camera, std::uint64_t frame, std::string_view suffix,
                         StatsFileName* out) noexcept;

// The plane's data as a [channels, rows, cols] image, after checking that the
// plane is a contiguous array of exactly that many values (a plane of another
// shape is Unexpected, never read past its end).
Err statsPlaneImage(const StatsPlane& plane, std::uint64_t channels, std::uint64_t rows, std::uint64_t cols,
                    NdArray* out) noexcept;

}  // namespace kavri
