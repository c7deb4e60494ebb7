// The shader record of a textured mesh, prepared once per mesh and frame and
// read-only while the frame is rasterized. The job rasterizer reads the
// per-element texture coordinates (and normals); the textured shading kernels
// read the texture, its size, the value mapping, the filter and weight mode.
#pragma once

#include <cstdint>

#include "core/ndarray.h"

namespace kavri {

// A texel array of any storage (uint8, uint16 or double), [channels, rows,
// cols], row-major; the kernels know the element type from the shader kind.
struct TexelArray {
    const void* data = nullptr;
    std::uint64_t count = 0;
    std::uint64_t shape[3] = {};
    std::uint64_t strides[3] = {};  // in texels: plane, row, column (1)
};

struct TexturedShader {
    NdArray elem_uvs;          // [visible elements, 2, n]: u row then v row, dense
    TexelArray texture;
    std::int64_t rows = 0;     // texture height H (>= 1)
    std::int64_t cols = 0;     // texture width W (>= 1)
    double scale = 1;          // value = texel * scale + offset
    double offset = 0;
    NdArray normals;           // [rows, 3, n] nodal normals when has_normals
    const std::uint64_t* normal_rows = nullptr;  // per visible element
    std::uint8_t has_normals = 0;
    std::uint8_t filter = 0;       // low 3 bits: TexSample
    std::uint8_t weight_mode = 0;  // low 2 bits: TexSampleMode (3 taken as lut_lerp)
};

}  // namespace kavri
