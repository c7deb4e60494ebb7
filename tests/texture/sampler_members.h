// The 108 texture sampler members are compiled once for the texture tests,
// in sampler_members.cpp: the units that call them or take their addresses
// (through the selection tables) declare them here instead of compiling the
// whole family each.
#pragma once

#include <cstdint>

#include "texture/samplers.h"

// Six explicit instantiations for one kernel K and one texel type T. The exact one-channel form is
// the eight-lane sampleExactLanes, so sampleTapWindow with Exact appears only with a last argument
// of 3, while both table forms appear with 1 and 3. The signatures must match the templates in
// texture/samplers.h, or the instantiation does not compile.
#define KAVRI_TEST_SAMPLER_MEMBERS(EXT, K, T)                                                                   \
    EXT template void sampleExactLanes<K, T>(double*, const TextureView<T>&, const std::int64_t*,              \
                                             const std::int64_t*, F64x8, F64x8) noexcept;                      \
    EXT template void sampleTapWindow<K, LutNearest<K>, T, 1>(double*, const TextureView<T>&, std::int64_t,    \
                                                              std::int64_t, double, double) noexcept;          \
    EXT template void sampleTapWindow<K, LutLerp<K>, T, 1>(double*, const TextureView<T>&, std::int64_t,       \
                                                           std::int64_t, double, double) noexcept;             \
    EXT template void sampleTapWindow<K, Exact<K, NanWeight::nan>, T, 3>(                                      \
        double*, const TextureView<T>&, std::int64_t, std::int64_t, double, double) noexcept;                  \
    EXT template void sampleTapWindow<K, LutNearest<K>, T, 3>(double*, const TextureView<T>&, std::int64_t,    \
                                                              std::int64_t, double, double) noexcept;          \
    EXT template void sampleTapWindow<K, LutLerp<K>, T, 3>(double*, const TextureView<T>&, std::int64_t,       \
                                                           std::int64_t, double, double) noexcept;

// A storage type missing here would still build, but each unit that uses it would instantiate its
// samplers itself again.
#define KAVRI_TEST_SAMPLER_STORAGES(EXT, K)                 \
    KAVRI_TEST_SAMPLER_MEMBERS(EXT, K, std::uint8_t)        \
    KAVRI_TEST_SAMPLER_MEMBERS(EXT, K, std::uint16_t)       \
    KAVRI_TEST_SAMPLER_MEMBERS(EXT, K, double)

// Six kernels by three storages by six members make the 108. EXT is extern to declare them, or
// empty, as in sampler_members.cpp, to define them. The kernel names are unqualified, so expand
// this inside kavri::tex.
#define KAVRI_TEST_SAMPLER_FAMILY(EXT)                      \
    KAVRI_TEST_SAMPLER_STORAGES(EXT, CatmullRom)            \
    KAVRI_TEST_SAMPLER_STORAGES(EXT, Mitchell)              \
    KAVRI_TEST_SAMPLER_STORAGES(EXT, Lanczos3)              \
    KAVRI_TEST_SAMPLER_STORAGES(EXT, CubicBspline)          \
    KAVRI_TEST_SAMPLER_STORAGES(EXT, QuinticBspline)        \
    KAVRI_TEST_SAMPLER_STORAGES(EXT, Lanczos2)

namespace kavri::tex {
// Sampler_members.cpp sees these declarations too, which is allowed because its definitions come
// after them.
KAVRI_TEST_SAMPLER_FAMILY(extern)
}  // namespace kavri::tex
