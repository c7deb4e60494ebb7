// Nodal-field shading of one batch of eight sub-pixels: every field of the
// element is interpolated with the batch's weights, mapped by the mesh's
// scale and offset, and stored into the passing lanes of its value plane.
#pragma once

#include <cstdint>

#include "core/batch.h"
#include "frame/shader_records.h"
#include "raster/shade_interp.h"

namespace kavri {

// The most value planes nodal-field shading writes.
inline constexpr std::uint64_t kMaxNodalFields = 8;

// Writes planes 0 .. min(plane_count, 8) - 1 of out at out_index + lane for
// every lane set in pass through Store (a store object st where it carries
// a layout, RowPairStore); nothing else is read or written (with
// MaskedLaneStore). Field f of node k is attrs.slot[f][k]; slots at or
// above the mesh's field count hold zeros, so those planes receive the
// offset. Planes is any record with data, plane_count and plane_stride;
// Mask is a LaneMask or the same lanes as an M64x8.
template <class Store, class Wt, class Planes, class Mask>
inline void shadeNodalFieldBatch(const ElementAttrs& attrs, const NodalFieldShader& shader, const Wt& wt,
                                 Mask pass, const Planes& out, std::uint64_t out_index, Store st = {}) noexcept {
    const std::uint64_t planes = out.plane_count < kMaxNodalFields ? out.plane_count : kMaxNodalFields;
    const F64x8 scale = F64x8::splat(shader.scale), offset = F64x8::splat(shader.offset);
    double* dst = out.data + out_index;
    const auto plane = [&](std::uint64_t f) {
        const F64x8 value = interpField(wt, attrs.slot[f]);
        st.store(dst + f * out.plane_stride, offset + scale * value, pass);
    };
    // The first plane outside the loop: most meshes shade one field.
    if (planes == 0) return;
    plane(0);
    for (std::uint64_t f = 1; f < planes; ++f) plane(f);
}

}  // namespace kavri
