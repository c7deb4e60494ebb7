// Weight policies of the samplers: where the weights of one axis come from.
// Exact evaluates the kernel at the distances f + 1, f, f - 1, ... (the
// fraction plus the negated tap offset); LutNearest and LutLerp read the
// kernel's weight table.
#pragma once

#include <utility>

#include "api/enums.h"
#include "texture/filter_kernels.h"
#include "texture/weight_table.h"

namespace kavri::tex {

template <class K, NanWeight N = NanWeight::zero>
struct Exact {
    using Kernel = K;
    static constexpr TexSampleMode kMode = TexSampleMode::exact;
    static void weights(double f, double* w) noexcept {
        [&]<int... k>(std::integer_sequence<int, k...>) {
            ((w[k] = tapWeight<K, k, N>(f + static_cast<double>(-(K::kFirstOffset + k)))), ...);
        }(std::make_integer_sequence<int, K::kTaps>{});
    }
};

template <class K>
struct LutNearest {
    using Kernel = K;
    static constexpr TexSampleMode kMode = TexSampleMode::lut_nearest;
    static void weights(const double* rows, double f, double* w) noexcept { lookupNearest<K::kTaps>(rows, f, w); }
};

template <class K>
struct LutLerp {
    using Kernel = K;
    static constexpr TexSampleMode kMode = TexSampleMode::lut_lerp;
    static void weights(const double* rows, double f, double* w) noexcept { lookupLerp<K::kTaps>(rows, f, w); }
};

// Both axes' weights by a policy (one table fetch for the two lookups).
template <class W>
inline void axisWeights(double fx, double fy, double* wx, double* wy) noexcept {
    if constexpr (W::kMode == TexSampleMode::exact) {
        W::weights(fx, wx);
        W::weights(fy, wy);
    } else {
        const double* rows = weightRows<typename W::Kernel>();
        W::weights(rows, fx, wx);
        W::weights(rows, fy, wy);
    }
}

}  // namespace kavri::tex
