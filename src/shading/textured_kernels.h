// The textured shading kernels: thirty members of one kernel family, one per
// element group (tri3 and tri3_opt share theirs), channel count and texel
// storage, all with one argument list, and the table the job rasterizers
// select them from.
//
// A member shades one batch of eight lanes with at least one live lane: it
// interpolates the element's texture coordinates at the lanes, samples the
// texture with the shader's filter and weight mode, maps every value through
// scale and offset and stores the live lanes into planes 0 (one channel) or
// 0-2 (three channels) at batch.out_index + lane. With bit 0 of
// batch.store_by_lane set only the live lanes' slots are written; clear, each
// plane gets two four-wide read-blend-write stores (slots out_index to
// out_index + 7 must then exist and belong to the caller).
#pragma once

#include <cstdint>

#include "api/enums.h"
#include "core/batch.h"
#include "frame/plane_set.h"
#include "frame/shader_records.h"
#include "shading/shade_batch.h"

namespace kavri {

// inverse_depth and lane_depth (per lane 1 / interpolated reciprocal depth)
// are read by the three-node triangle members only; the other members ignore
// them (pass kNoInverseDepth and any lane_depth).
#define KAVRI_TEXTURED_KERNEL_PARAMS                                                                       \
    const ShadeBatch &batch, const ShapeValueBlock &shape, const InverseDepthBlock &inverse_depth,         \
        const ElementAttrs &attrs, const TexturedShader &shader, const PlaneSet &values, LaneMask mask,    \
        const F64x8 &lane_depth

using TexturedKernel = void (*)(KAVRI_TEXTURED_KERNEL_PARAMS) noexcept;

// X(element word, channel word, storage word)
#define KAVRI_TEXTURED_KERNEL_LIST(X)                                                                      \
    X(Tri3, Rgb, F64) X(Tri3, Rgb, U16) X(Tri3, Rgb, U8) X(Tri3, Mono, F64) X(Tri3, Mono, U16)             \
    X(Tri3, Mono, U8) X(Tri6, Rgb, F64) X(Tri6, Rgb, U16) X(Tri6, Rgb, U8) X(Tri6, Mono, F64)               \
    X(Tri6, Mono, U16) X(Tri6, Mono, U8) X(Quad4, Rgb, F64) X(Quad4, Rgb, U16) X(Quad4, Rgb, U8)           \
    X(Quad4, Mono, F64) X(Quad4, Mono, U16) X(Quad4, Mono, U8) X(Quad8, Rgb, F64) X(Quad8, Rgb, U16)       \
    X(Quad8, Rgb, U8) X(Quad8, Mono, F64) X(Quad8, Mono, U16) X(Quad8, Mono, U8) X(Quad9, Rgb, F64)        \
    X(Quad9, Rgb, U16) X(Quad9, Rgb, U8) X(Quad9, Mono, F64) X(Quad9, Mono, U16) X(Quad9, Mono, U8)

#define KAVRI_DECLARE_TEXTURED_KERNEL(E, C, S) void shadeTex##E##C##S(KAVRI_TEXTURED_KERNEL_PARAMS) noexcept;
KAVRI_TEXTURED_KERNEL_LIST(KAVRI_DECLARE_TEXTURED_KERNEL)
#undef KAVRI_DECLARE_TEXTURED_KERNEL

// Placeholder inverse depths for the members that do not read them.
inline constexpr InverseDepthBlock kNoInverseDepth{};

// Element groups in table order.
enum class TexElementGroup : std::uint8_t { tri3 = 0, tri6 = 1, quad4 = 2, quad8 = 3, quad9 = 4 };

inline constexpr TexElementGroup texElementGroup(MeshType t) noexcept {
    switch (t) {
        case MeshType::tri3:
        case MeshType::tri3_opt: return TexElementGroup::tri3;
        case MeshType::tri6: return TexElementGroup::tri6;
        case MeshType::quad4: return TexElementGroup::quad4;
        case MeshType::quad8: return TexElementGroup::quad8;
        case MeshType::quad9: return TexElementGroup::quad9;
    }
    return TexElementGroup::tri3;
}

// [element group][shader kind - 1]: kinds tex_mono_u8 (1) to tex_rgb_f64 (6).
inline constexpr TexturedKernel kTexturedKernels[5][6] = {
    {shadeTexTri3MonoU8, shadeTexTri3MonoU16, shadeTexTri3MonoF64, shadeTexTri3RgbU8, shadeTexTri3RgbU16,
     shadeTexTri3RgbF64},
    {shadeTexTri6MonoU8, shadeTexTri6MonoU16, shadeTexTri6MonoF64, shadeTexTri6RgbU8, shadeTexTri6RgbU16,
     shadeTexTri6RgbF64},
    {shadeTexQuad4MonoU8, shadeTexQuad4MonoU16, shadeTexQuad4MonoF64, shadeTexQuad4RgbU8, shadeTexQuad4RgbU16,
     shadeTexQuad4RgbF64},
    {shadeTexQuad8MonoU8, shadeTexQuad8MonoU16, shadeTexQuad8MonoF64, shadeTexQuad8RgbU8, shadeTexQuad8RgbU16,
     shadeTexQuad8RgbF64},
    {shadeTexQuad9MonoU8, shadeTexQuad9MonoU16, shadeTexQuad9MonoF64, shadeTexQuad9RgbU8, shadeTexQuad9RgbU16,
     shadeTexQuad9RgbF64},
};

// The member for a mesh type and a texture shader kind (kinds 1-6 only).
inline constexpr TexturedKernel texturedKernelFor(MeshType t, ShaderKind k) noexcept {
    return kTexturedKernels[static_cast<int>(texElementGroup(t))][static_cast<int>(k) - 1];
}

}  // namespace kavri
