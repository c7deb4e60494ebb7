// The nine built-in function shaders, one batch of eight sub-pixels at a
// time: coordinates by the mesh's coordinate mode (interpolated node rows or
// the lanes' natural coordinates), the coordinate transform, the pattern, the
// output mapping (value x gain + bias) x scale + offset, and one masked store
// per output plane (plane 0 for one output, planes 0-2 for three). The
// builtin and the output count are chosen once per element (funcShadeFn),
// never per sample.
#pragma once

#include <cstdint>

#include "api/enums.h"
#include "core/batch.h"
#include "raster/plane_set.h"
#include "raster/shade_weights.h"

namespace kavri {

inline constexpr int kFuncShaderParams = 24;

// The mesh's function shader as the shading reads it.
struct FuncShadeParams {
    double scale_u = 1.0, scale_v = 1.0, offset_u = 0.0, offset_v = 0.0;  // u' = u scale_u + offset_u
    double gain = 1.0, bias = 0.0;     // applied to the pattern value first
    double scale = 1.0, offset = 0.0;  // applied last
    double params[kFuncShaderParams] = {};
    FuncCoordMode coord_mode = FuncCoordMode::uv;
};

// What an element contributes, gathered once before its first batch.
struct FuncShadeElement {
    const FuncShadeParams* shader = nullptr;
    const double* u_row = nullptr;   // node values of the u coordinate (not read for element_coords)
    const double* v_row = nullptr;   // node values of the v coordinate
    const double* normal_z = nullptr;  // node normal z values; null: the normal factor is 1
};

// Shades the lanes set in pass: plane c at out_index + lane for each output
// channel c; nothing else is read or written.
template <class Wt>
using FuncShadeFn = void (*)(const FuncShadeElement& el, const Wt& wt, M64x8 pass, PlaneSet out,
                             std::uint64_t out_index) noexcept;

// The batch routine of a builtin with one (rgb false) or three outputs, for
// the weights family Wt (TriLaneWeights, ShapeLaneWeights<4|6|8|9>); null
// for a builtin outside the nine.
template <class Wt>
FuncShadeFn<Wt> funcShadeFn(FuncShaderBuiltin builtin, bool rgb) noexcept;

// The pattern of a builtin at transformed coordinates (u', v') with normal
// factor s, before the output mapping: channel values into ch[0] (one output)
// or ch[0..2]. The runtime's sine and cosine are evaluated only in the lanes
// set in live (others hold 0 there).
void evalFuncPattern(FuncShaderBuiltin builtin, bool rgb, const double* params, F64x8 u, F64x8 v, F64x8 s,
                     M64x8 live, F64x8* ch) noexcept;

}  // namespace kavri
