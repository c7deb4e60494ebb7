// The shading of every shader kind as the body table of the job rasterizer
// reads it. A kind whose shading is not available has no bodies: a job that
// meets it fails with Unimplemented (the textured kernels until they are
// built).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/batch.h"
#include "raster/lane_weights.h"
#include "raster/raster_records.h"
#include "raster/raster_scratch.h"
#include "shading/textured_kernels.h"

namespace kavri {

// Nodal fields: the element's fields interpolated with the walk's weights,
// offset + scale * value into planes 0 .. min(planes, 8) - 1.
struct NodalShade {
    static constexpr bool available = true;
    struct ValueMap {
        double scale, offset;
    };
    ElementAttrs attrs;
    ValueMap map;

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        gatherElementAttrs(e.prep, Walk::nodes, e.ref.element_index, attrs);
        map = {e.prep.shader.nodal.scale, e.prep.shader.nodal.offset};
    }

    template <class Store>
    void batch(const Tri3Weights& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) const noexcept {
        const std::uint64_t planes = std::min<std::uint64_t>(values.plane_count, 8);
        const F64x8 w0 = w.b[0] * w.q[0], w1 = w.b[1] * w.q[1], w2 = w.b[2] * w.q[2];
        const F64x8 scale = F64x8::splat(map.scale), offset = F64x8::splat(map.offset);
        for (std::uint64_t f = 0; f < planes; ++f) {
            const double* v = attrs.slot[f];
            F64x8 value = F64x8::splat(0.0) + w0 * F64x8::splat(v[0]);
            value = value + w1 * F64x8::splat(v[1]);
            value = value + w2 * F64x8::splat(v[2]);
            value = w.inv_W * value;
            Store::store(values.data + f * values.plane_stride + out_index, offset + scale * value, pass);
        }
    }

    template <class Store, int N>
    void batch(const ShapeWeights<N>& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) const noexcept {
        const std::uint64_t planes = std::min<std::uint64_t>(values.plane_count, 8);
        const F64x8 scale = F64x8::splat(map.scale), offset = F64x8::splat(map.offset);
        for (std::uint64_t f = 0; f < planes; ++f) {
            const double* v = attrs.slot[f];
            F64x8 value = F64x8::splat(0.0);
            for (int k = 0; k < N; ++k) value = value + w.n[k] * F64x8::splat(v[k]);
            Store::store(values.data + f * values.plane_stride + out_index, offset + scale * value, pass);
        }
    }
};

// Set when the textured kernels are linked into the library.
inline constexpr bool kTexturedKernelsBuilt = true;

// The textured kinds: the hand-off of every batch to the textured kernel of
// the (element type, kind) pair.
template <int Kind>
struct TexShade {
    static constexpr bool available = kTexturedKernelsBuilt;
    ElementAttrs attrs;
    InverseDepthBlock inv_depth;
    ShadeBatch sb;
    TexturedKernel kernel = nullptr;
    const TexturedShader* shader = nullptr;

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        gatherElementAttrs(e.prep, Walk::nodes, e.ref.element_index, attrs);
        shader = &e.prep.shader.textured;
        kernel = texturedKernelFor(MeshType(meshTypeOf(e.prep)), ShaderKind(Kind));
        sb = ShadeBatch{};
        sb.frame_index = e.j.params.frame_index;
        sb.element_index = e.ref.element_index;
        sb.field_count = sb.field_count_copy = std::uint8_t(e.j.s.values.plane_count);
        sb.spare_flag = 1;
        sb.store_by_lane = std::remove_reference_t<decltype(e.j.buf)>::store_by_lane ? 1 : 0;
        if constexpr (Walk::nodes == 3) {
            const ElementNodes nd = elementNodes(e.prep, e.ref.element_index);
            for (int k = 0; k < 3; ++k) inv_depth.setNode(k, F64x8::splat(1.0 / nd.z[k]));
        }
    }

    void fill(LaneMask pass, std::uint64_t out_index, const BatchPos& pos) noexcept {
        sb.out_index = out_index;
        sb.col = pos.col < 0 ? 0 : pos.col;
        sb.row = pos.row < 0 ? 0 : pos.row;
        sb.lane_bits = pass.bits;
    }

    template <class Store>
    void batch(const Tri3Weights& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos& pos) noexcept {
        fill(pass, out_index, pos);
        ShapeValueBlock shape;
        for (int k = 0; k < 3; ++k) shape.setNode(k, w.b[k]);
        kernel(sb, shape, inv_depth, attrs, *shader, values, pass, w.inv_W);
    }

    template <class Store, int N>
    void batch(const ShapeWeights<N>& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos& pos) noexcept {
        fill(pass, out_index, pos);
        ShapeValueBlock shape;
        for (int k = 0; k < N; ++k) shape.setNode(k, w.n[k]);
        kernel(sb, shape, kNoInverseDepth, attrs, *shader, values, pass, F64x8::splat(1.0));
    }
};

// A shading kind that is not available yet.
struct NoShade {
    static constexpr bool available = false;
    template <class Walk, class E>
    void prepare(const E&) noexcept {}
    template <class Store, class Weights>
    void batch(const Weights&, LaneMask, std::uint64_t, const PlaneSet&, const BatchPos&) const noexcept {}
};

// Shader kind value -> shading.
template <int Kind>
struct ShadeOf {
    using type = NoShade;  // function shaders 7, 8 until their shading is built
};
template <int Kind>
    requires(Kind >= 1 && Kind <= 6)
struct ShadeOf<Kind> {
    using type = TexShade<Kind>;
};
template <>
struct ShadeOf<0> {
    using type = NodalShade;
};

}  // namespace kavri
