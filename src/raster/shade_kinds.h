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
#include "raster/function_shaders.h"
#include "raster/nodal_shading.h"
#include "raster/raster_scratch.h"
#include "shading/textured_kernels.h"

namespace kavri {

// Nodal fields: the element's fields interpolated with the walk's weights,
// offset + scale * value into planes 0 .. min(planes, 8) - 1.
struct NodalShade {
    static constexpr bool available = true;
    ElementAttrs attrs;
    const NodalFieldShader* shader = nullptr;

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        // The planes shadeNodalFieldBatch writes, one slot each.
        gatherElementAttrs(e.prep, Walk::nodes, e.ref.element_index, e.j.s.values.plane_count, attrs);
        shader = &e.prep.shader.nodal;
    }
    template <class Store, class Weights>
    void batch(const Weights& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) const noexcept {
        shadeNodalFieldBatch<Store>(attrs, *shader, w, pass, values, out_index);
    }
};

// Function shaders: the builtin pattern of the mesh at the lanes'
// coordinates, one plane (mono) or three (rgb).
template <bool Rgb>
struct FuncShade {
    static constexpr bool available = true;
    FuncShaderInputs in;
    FuncShadeElement el;

    template <class Walk, class E>
    void prepare(const E& e) noexcept {
        gatherFuncShaderInputs(e.prep, Walk::nodes, e.ref.element_index, in);
        el = FuncShadeElement{&e.prep.shader.func, in.u, in.v, in.has_normals ? in.nz : nullptr};
    }
    template <class Store, class Weights>
    void batch(const Weights& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) const noexcept {
        // The builtin is chosen per batch from a constant table: one
        // indirect call, no test of the kind per sample.
        funcShadeFn<Store, Weights, PlaneSet>(el.shader->builtin, Rgb)(el, w, pass, values, out_index);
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
        gatherElementAttrs(e.prep, Walk::nodes, e.ref.element_index, 2, attrs);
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

    // The batch's col and row stay 0: a position clamped to the frame would
    // put a halo lane's value on an in-frame sample, and nothing reads them
    // (the diagnostic planes take the signed BatchPos of the walk).
    void fill(LaneMask pass, std::uint64_t out_index) noexcept {
        sb.out_index = out_index;
        sb.lane_bits = pass.bits;
    }

    template <class Store>
    void batch(const Tri3Weights& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) noexcept {
        fill(pass, out_index);
        ShapeValueBlock shape;
        for (int k = 0; k < 3; ++k) shape.setNode(k, w.b[k]);
        kernel(sb, shape, inv_depth, attrs, *shader, values, pass, w.inv_W);
    }

    template <class Store, int N>
    void batch(const ShapeWeights<N>& w, LaneMask pass, std::uint64_t out_index, const PlaneSet& values,
               const BatchPos&) noexcept {
        fill(pass, out_index);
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
    using type = NoShade;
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
template <>
struct ShadeOf<7> {
    using type = FuncShade<false>;
};
template <>
struct ShadeOf<8> {
    using type = FuncShade<true>;
};

}  // namespace kavri
