// The thirty textured shading kernels: instances of shadeTexturedBatch.
#include "shading/textured_kernels.h"

#include "shading/textured_kernel.h"

namespace kavri {

namespace {
using InterpTri3 = shade::Perspective3;
using InterpTri6 = shade::Affine<6>;
using InterpQuad4 = shade::Affine<4>;
using InterpQuad8 = shade::Affine<8>;
using InterpQuad9 = shade::Affine<9>;
using TexelF64 = double;
using TexelU16 = std::uint16_t;
using TexelU8 = std::uint8_t;
// The suffixes Rgb and Mono must match the channel words of KAVRI_TEXTURED_KERNEL_LIST, since the
// macros below paste them onto kChannels; the Interp and Texel aliases follow the same rule.
constexpr int kChannelsRgb = 3;
constexpr int kChannelsMono = 1;
}  // namespace

// X(Quad8, Mono, U16), for example, defines shadeTexQuad8MonoU16, which calls
// shadeTexturedBatch<InterpQuad8, TexelU16, 1>. The parameter types must stay equal to
// KAVRI_TEXTURED_KERNEL_PARAMS: a differing type would define an overload and leave the declared
// kernel, whose address the table takes, undefined at link time.
#define KAVRI_DEFINE_TEXTURED_KERNEL(E, C, S)                                                                   \
    void shadeTex##E##C##S(const ShadeBatch& batch, const ShapeValueBlock& shape,                              \
                           const InverseDepthBlock& inverse_depth, const ElementAttrs& attrs,                  \
                           const TexturedShader& shader, const PlaneSet& values, LaneMask mask,                \
                           const F64x8& lane_depth) noexcept {                                                 \
        shadeTexturedBatch<Interp##E, Texel##S, kChannels##C>(batch, shape, inverse_depth, attrs, shader,      \
                                                              values, mask, lane_depth);                       \
    }
KAVRI_TEXTURED_KERNEL_LIST(KAVRI_DEFINE_TEXTURED_KERNEL)
#undef KAVRI_DEFINE_TEXTURED_KERNEL

template <class Interp, class Texel, int Channels>
void shadeLanesShared(const shade::TexSampling<Texel>& ts, const ElementAttrs& attrs, const F64x8* w,
                      const F64x8* q, const F64x8& lane_depth, LaneMask mask, F64x8 (&s)[Channels]) noexcept {
    // The filter is fixed to kAnyFilter here rather than being a template parameter, so there is
    // one instance per element, texel and channel combination, not one per filter as well.
    shadeLanes<Interp, Texel, Channels, shade::kAnyFilter>(ts, attrs, w, q, lane_depth, mask, s);
}

// Explicit instantiation emits these bodies in this object file, so callers that see only a
// declaration of the template can link to them.
#define KAVRI_INSTANTIATE_SHARED_LANES(E, C, S)                                                                 \
    template void shadeLanesShared<Interp##E, Texel##S, kChannels##C>(                                          \
        const shade::TexSampling<Texel##S>&, const ElementAttrs&, const F64x8*, const F64x8*, const F64x8&,     \
        LaneMask, F64x8 (&)[kChannels##C]) noexcept;
KAVRI_TEXTURED_KERNEL_LIST(KAVRI_INSTANTIATE_SHARED_LANES)
#undef KAVRI_INSTANTIATE_SHARED_LANES

}  // namespace kavri
