// The full-statistics report of a frame: counters, ratios, phase timings,
// throughputs and the statistics of the Newton iteration counts, composed
// into one text.
#pragma once

#include <cstdint>
#include <string>

#include "camera/render_camera.h"
#include "core/error.h"
#include "frame/frame_stats.h"

namespace kavri {

// Statistics of the positive values of the iters plane (zeros, negatives and
// NaN left out); all 0 when there is none. For the ascending values a[0..n)
// and m = n / 2: the median of a, Q1 the median of a[0..m) (0 when empty),
// Q3 the median of a[m..n), MAD the median of |a[i] - median|. A run of even
// length has the mean of its two middle values as median.
struct IterationStats {
    double min = 0, max = 0, median = 0, q1 = 0, q3 = 0, mad = 0;
};

// Whole counts of 1 to kCountedIterations are counted instead of sorted; a
// plane holding any other positive value is sorted (OutOfMemory when its
// lists cannot be allocated). The result is the same either way.
inline constexpr std::uint64_t kCountedIterations = 1024;
Err iterationStats(const NdArray& iters, IterationStats* out) noexcept;

// The report text of frame `frame_index` (OutOfMemory when the text or the
// iteration lists cannot be allocated).
Err composeFullStatsReport(const FrameStats& stats, std::uint64_t frame_index, const RenderCamera& camera,
                           double mean_nodes_per_element, std::string* out) noexcept;

}  // namespace kavri
