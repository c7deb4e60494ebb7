// NaN samples for the point-spread resolves of both frame buffers: NaNs of
// different payloads and signs (one signalling), two of them within one
// pixel's reach with the later one in row order the earlier one in the
// kernels' sums, one in the halo, and a positive and a negative infinity
// side by side (their sum, and an infinity times a zero tap, is NaN
// without a NaN sample). Positions in sub-pixels from the core's first
// sub-pixel, for sub-pixel factor n and a core of at least 5 x 6 pixels.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace kavri_test {

struct SampleSpot {
    std::int64_t row, col;
    double value;
};

// The spots of field f (the NaNs' payloads differ from field to field).
inline std::vector<SampleSpot> psfNaNSpots(std::int64_t n, std::uint64_t f) {
    const auto nan = [f](std::uint64_t bits) { return std::bit_cast<double>(bits | (f << 8)); };
    const double inf = std::numeric_limits<double>::infinity();
    return {{1, 3, nan(0x7ff8000000000011ull)},     {2, 1, nan(0xfff8000000000022ull)},
            {2, 2, nan(0x7ff0000000000033ull)},     {3 * n + 1, 3 * n, nan(0x7ff8000000000044ull)},
            {-1, -1, nan(0xfff8000000000055ull)},   {4 * n + 1, 1, inf},
            {4 * n + 1, 3, -inf}};
}

// The bits a resolve gives a pixel whose sums are NaN: the first NaN of
// sample(0) .. sample(count - 1), quieted, or the default NaN (what an
// invalid operation gives) where none of them is NaN.
template <class Sample>
std::uint64_t firstNaNBits(std::uint64_t count, Sample&& sample) {
    for (std::uint64_t t = 0; t < count; ++t) {
        const double v = sample(t);
        if (v != v) return std::bit_cast<std::uint64_t>(v) | 0x0008000000000000ull;
    }
    return 0xfff8000000000000ull;
}

}  // namespace kavri_test
