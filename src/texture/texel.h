// Texel policies: reading one texel, or a run of four adjacent ones, of an
// 8-bit, 16-bit or double texture as doubles. Integer texels keep their
// integer values (0..255, 0..65535); nothing is rescaled.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/batch.h"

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

template <class U>
struct IntegerTexel {
    typedef U V4u __attribute__((vector_size(4 * sizeof(U))));
    static double at(const U* p) noexcept { return static_cast<double>(*p); }
    static V4d run4(const U* p) noexcept {
        V4u v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, V4d);
    }
};
template <>
struct Texel<std::uint16_t> : IntegerTexel<std::uint16_t> {};
template <>
struct Texel<std::uint8_t> : IntegerTexel<std::uint8_t> {};

}  // namespace kavri::tex
