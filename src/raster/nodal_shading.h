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
// MaskedLaneStore). Field 0's node values are first[k] (doubles, or each
// already in every lane), field f's (f >= 1) attrs.slot[f][k]; slots at or
// above the mesh's field count hold zeros, so those planes receive the
// offset. Planes is any record with data, plane_count and plane_stride;
// Mask is a LaneMask or the same lanes as an M64x8. A walk that holds
// field 0's values, the scale and the offset in copies of its own passes
// those (NodalShade::Held). Count is BufferPlanes, or OnePlane where the
// caller knows out has exactly one plane (the same stores, without the
// count's tests).
template <class Store, class Count = BufferPlanes, class First, class Wt, class Planes, class Mask>
[[gnu::always_inline]] inline void shadeNodalFields(const First* first, const ElementAttrs& attrs, F64x8 scale,
                                                    F64x8 offset, const Wt& wt, Mask pass, const Planes& out,
                                                    std::uint64_t out_index, Store st) noexcept {
    double* dst = out.data + out_index;
    const auto plane = [&](std::uint64_t f, const auto* v) {
        const F64x8 value = interpField(wt, v);
        st.store(dst + f * out.plane_stride, offset + scale * value, pass);
    };
    if constexpr (Count::one) {
        plane(0, first);
    } else {
        const std::uint64_t planes = out.plane_count < kMaxNodalFields ? out.plane_count : kMaxNodalFields;
        // The first plane outside the loop: most meshes shade one field.
        if (planes == 0) return;
        plane(0, first);
        for (std::uint64_t f = 1; f < planes; ++f) plane(f, attrs.slot[f]);
    }
}

// The same, every value read from the element's and the mesh's records
// (field f's node values attrs.slot[f][k], output offset + scale x value).
template <class Store, class Wt, class Planes, class Mask>
inline void shadeNodalFieldBatch(const ElementAttrs& attrs, const NodalFieldShader& shader, const Wt& wt,
                                 Mask pass, const Planes& out, std::uint64_t out_index, Store st = {}) noexcept {
    shadeNodalFields<Store>(attrs.slot[0], attrs, F64x8::splat(shader.scale), F64x8::splat(shader.offset), wt, pass,
                            out, out_index, st);
}

}  // namespace kavri
