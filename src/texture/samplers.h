// The filtered texture samplers: 108 members, one per filter (catmull_rom,
// mitchell, lanczos3, cubic_bspline, quintic_bspline, lanczos2), weight mode
// (exact, lut_nearest, lut_lerp), texel storage (uint8, uint16, float64) and
// channel count (one or three), all instances of the two frames of
// sampler_frames.h. A shading kernel picks its member at run time from the
// selection table of its channel count and storage by the shader's filter
// and weight mode.
//
// Call forms:
// - single channel, table weights: one lane per call;
// - single channel, exact weights: eight lanes per call (dead lanes are
//   computed too, from whatever they hold), out 32-byte aligned;
// - three channels, every weight mode: one lane per call, out[0..2] receive
//   channels 0, 1, 2.
// Any base index and any fraction is accepted: no read leaves the texture
// or the weight table. Results are in texel units (8-bit and 16-bit texels
// enter as their integer values); the caller applies scale and offset.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "api/enums.h"
#include "core/batch.h"
#include "texture/filter_kernels.h"
#include "texture/sampler_frames.h"
#include "texture/texture_view.h"
#include "texture/weight_policy.h"

namespace kavri {

template <class T>
using MonoLaneSampler = void (*)(double* out, const TextureView<T>& tex, std::int64_t ix, std::int64_t iy, double fx,
                                 double fy) noexcept;
template <class T>
using MonoBatchSampler = void (*)(double* out, const TextureView<T>& tex, const std::int64_t* ix,
                                  const std::int64_t* iy, F64x8 fx, F64x8 fy) noexcept;
template <class T>
using RgbSampler = void (*)(double* out, const TextureView<T>& tex, std::int64_t ix, std::int64_t iy, double fx,
                            double fy) noexcept;

inline constexpr int kFilteredKernelCount = 6;  // TexSample 2..7
inline constexpr int kWeightModeCount = 3;      // TexSampleMode 0..2

// Single-channel entry: `lane` for lut_nearest and lut_lerp, `batch` for exact
// (the other pointer is null).
template <class T>
struct MonoSamplerEntry {
    MonoLaneSampler<T> lane = nullptr;
    MonoBatchSampler<T> batch = nullptr;
};

template <class T>
using MonoSamplerTable = std::array<std::array<MonoSamplerEntry<T>, kWeightModeCount>, kFilteredKernelCount>;
template <class T>
using RgbSamplerTable = std::array<std::array<RgbSampler<T>, kWeightModeCount>, kFilteredKernelCount>;

namespace tex {

template <class K, class T>
constexpr std::array<MonoSamplerEntry<T>, kWeightModeCount> monoRow() noexcept {
    return {{
        {nullptr, &sampleExactLanes<K, T>},
        {&sampleTapWindow<K, LutNearest<K>, T, 1>, nullptr},
        {&sampleTapWindow<K, LutLerp<K>, T, 1>, nullptr},
    }};
}

template <class K, class T>
constexpr std::array<RgbSampler<T>, kWeightModeCount> rgbRow() noexcept {
    return {{
        &sampleTapWindow<K, Exact<K, NanWeight::nan>, T, 3>,
        &sampleTapWindow<K, LutNearest<K>, T, 3>,
        &sampleTapWindow<K, LutLerp<K>, T, 3>,
    }};
}

}  // namespace tex

// [filter index = TexSample - 2][TexSampleMode], one table per storage type.
template <class T>
inline constexpr MonoSamplerTable<T> kMonoSamplers = {{
    tex::monoRow<tex::CatmullRom, T>(),
    tex::monoRow<tex::Mitchell, T>(),
    tex::monoRow<tex::Lanczos3, T>(),
    tex::monoRow<tex::CubicBspline, T>(),
    tex::monoRow<tex::QuinticBspline, T>(),
    tex::monoRow<tex::Lanczos2, T>(),
}};

template <class T>
inline constexpr RgbSamplerTable<T> kRgbSamplers = {{
    tex::rgbRow<tex::CatmullRom, T>(),
    tex::rgbRow<tex::Mitchell, T>(),
    tex::rgbRow<tex::Lanczos3, T>(),
    tex::rgbRow<tex::CubicBspline, T>(),
    tex::rgbRow<tex::QuinticBspline, T>(),
    tex::rgbRow<tex::Lanczos2, T>(),
}};

// True for the six filters that have samplers (nearest and bilinear are
// evaluated inline by the shading kernels).
inline constexpr bool isFilteredSample(TexSample f) noexcept {
    return f >= TexSample::catmull_rom && f <= TexSample::lanczos2;
}

inline constexpr int filteredKernelIndex(TexSample f) noexcept { return static_cast<int>(f) - 2; }
inline constexpr int weightModeIndex(TexSampleMode m) noexcept {
    return static_cast<int>(m) < kWeightModeCount ? static_cast<int>(m) : kWeightModeCount - 1;
}

// Run-time choice of a member; null for nearest and bilinear, and for the
// call form a weight mode does not have (lane form with exact, batch form
// with a table mode).
template <class T>
inline MonoLaneSampler<T> selectMonoLaneSampler(TexSample f, TexSampleMode m) noexcept {
    return isFilteredSample(f) ? kMonoSamplers<T>[filteredKernelIndex(f)][weightModeIndex(m)].lane : nullptr;
}
template <class T>
inline MonoBatchSampler<T> selectMonoBatchSampler(TexSample f, TexSampleMode m) noexcept {
    return isFilteredSample(f) ? kMonoSamplers<T>[filteredKernelIndex(f)][weightModeIndex(m)].batch : nullptr;
}
template <class T>
inline RgbSampler<T> selectRgbSampler(TexSample f, TexSampleMode m) noexcept {
    return isFilteredSample(f) ? kRgbSamplers<T>[filteredKernelIndex(f)][weightModeIndex(m)] : nullptr;
}

// Member names: sampleTex + filter + mode + Mono/Rgb + storage, for reports
// and benchmarks.
inline constexpr std::string_view kFilterWords[kFilteredKernelCount] = {
    "CatmullRom", "Mitchell", "Lanczos3", "CubicBspline", "QuinticBspline", "Lanczos2"};
inline constexpr std::string_view kWeightModeWords[kWeightModeCount] = {"Exact", "LutNearest", "LutLerp"};
template <class T>
inline constexpr std::string_view kStorageWord = std::is_same_v<T, double>          ? "F64"
                                                 : std::is_same_v<T, std::uint16_t> ? "U16"
                                                                                    : "U8";

struct SamplerName {
    char text[48] = {};
    std::string_view view() const noexcept { return text; }
};

template <class T>
constexpr SamplerName samplerName(int filterIndex, int modeIndex, bool rgb) noexcept {
    SamplerName n;
    int at = 0;
    auto put = [&](std::string_view s) {
        for (char ch : s) n.text[at++] = ch;
    };
    put("sampleTex");
    put(kFilterWords[filterIndex]);
    put(kWeightModeWords[modeIndex]);
    put(rgb ? "Rgb" : "Mono");
    put(kStorageWord<T>);
    return n;
}

}  // namespace kavri
