// Texel policies: reading one texel, or a run of four adjacent ones, of an
// 8-bit, 16-bit or double texture as doubles. Integer texels keep their
// integer values (0..255, 0..65535); nothing is rescaled.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/batch.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace kavri::tex {

template <class T>
struct Texel;

template <>
struct Texel<double> {
    static double at(const double* p) noexcept { return *p; }
    static V4d run4(const double* p) noexcept {
        V4d v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

// Four adjacent integer texels: widened to 32 bits, then converted (the
// compiler's generic conversion goes lane by lane).
template <class U>
struct IntegerTexel {
    typedef U V4u __attribute__((vector_size(4 * sizeof(U))));
    static double at(const U* p) noexcept { return static_cast<double>(*p); }
    static V4d run4(const U* p) noexcept {
#if defined(__AVX2__)
        __m128i w;
        if constexpr (sizeof(U) == 1) {
            std::int32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            w = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
        } else {
            w = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        }
        return reinterpret_cast<V4d>(_mm256_cvtepi32_pd(w));
#else
        V4u v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, V4d);
#endif
    }
};
template <>
struct Texel<std::uint16_t> : IntegerTexel<std::uint16_t> {};
template <>
struct Texel<std::uint8_t> : IntegerTexel<std::uint8_t> {};

}  // namespace kavri::tex
