// Nodal-field shading of one batch of eight sub-pixels: every field of the
// element is interpolated with the batch's weights, mapped by the mesh's
// scale and offset, and stored into the passing lanes of its value plane.
#pragma once

#include <cstdint>

#include "core/batch.h"
#include "raster/plane_set.h"
#include "raster/shade_weights.h"

namespace kavri {

// The most value planes nodal-field shading writes.
inline constexpr std::uint64_t kMaxNodalFields = 8;

// What an element contributes, gathered once before its first batch.
struct NodalFieldElement {
    // Field k of node j at fields[k * field_stride + j], for k = 0..7; the
    // rows at and above the mesh's field count hold zeros (an ElementAttrs
    // record is laid out like this).
    const double* fields = nullptr;
    std::uint64_t field_stride = 0;
    double scale = 1.0;   // output = offset + scale x value
    double offset = 0.0;
};

// Writes planes 0 .. min(out.planes, 8) - 1 at out_index + lane for every
// lane set in pass, one masked store per plane; nothing else is read or
// written. A plane at or above the mesh's field count receives the offset.
template <class Wt>
inline void shadeNodalFieldBatch(const NodalFieldElement& el, const Wt& wt, M64x8 pass, PlaneSet out,
                                 std::uint64_t out_index) noexcept {
    const std::uint64_t planes = out.planes < kMaxNodalFields ? out.planes : kMaxNodalFields;
    const F64x8 inv_w = batchInverseDepth(wt);
    const F64x8 scale = F64x8::splat(el.scale), offset = F64x8::splat(el.offset);
    double* dst = out.data + out_index;
    for (std::uint64_t f = 0; f < planes; ++f) {
        const F64x8 value = interpField(wt, inv_w, el.fields + f * el.field_stride);
        storeMasked(dst + f * out.plane_stride, pass, offset + scale * value);
    }
}

}  // namespace kavri
