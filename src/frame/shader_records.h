// The shader inputs of one mesh and frame, packed in the order of the mesh's
// visible elements: one record per shader kind, the normals block they all
// carry, the data range of nodal-field meshes, and the per-element attribute
// record a job rasterizer fills from them.
#pragma once

#include <cstdint>

#include "core/ndarray.h"

namespace kavri {

// The data range of a nodal-field mesh, from which its value mapping is made.
struct FieldScale {
    double offset = 0;
    double range = 0;
    bool present = false;
};

struct OptionalNdArray {
    NdArray array;
    std::uint8_t present = 0;
};

// A bit depth byte and its present flag.
struct OptionalBits {
    std::uint8_t value = 0;
    std::uint8_t present = 0;
};

// Node normals of the visible elements: normals [rows, 3, npe] (x, y, z rows
// per element), normal_rows[i] the row of visible element i. has_normals 0:
// no normals were made and the other fields are empty.
struct ElementNormals {
    NdArray normals;
    const std::uint64_t* normal_rows = nullptr;
    std::uint64_t normal_row_count = 0;
    std::uint8_t has_normals = 0;
};

// ShaderKind nodal_fields. values: [visible, fields, npe] of the job's frame.
struct NodalFieldShader {
    NdArray values;
    double scale_bounds[2] = {};
    std::uint8_t scale_strategy = 0;
    double scale = 1, offset = 0;  // output = offset + scale x value
    ElementNormals normals;
    OptionalBits bits;
    std::uint8_t scale_over = 0;
    std::uint8_t normal_type = 0;
};

// The caller's texels [channels, rows, cols]; the shader kind tells which
// member holds them.
union TexelView {
    NdArrayT<const std::uint8_t> u8;
    NdArrayT<const std::uint16_t> u16;
    NdArrayT<const double> f64;
    TexelView() noexcept : f64{} {}
};

// ShaderKinds tex_mono_u8 to tex_rgb_f64. elem_uvs: [visible, 2, npe], dense.
struct TexturedShader {
    NdArray elem_uvs;
    TexelView texture;
    std::uint64_t rows = 0, cols = 0;
    double scale_bounds[2] = {};
    std::uint8_t scale_strategy = 0;
    double scale = 1, offset = 0;
    ElementNormals normals;
    std::uint8_t filter = 0;       // TexSample
    std::uint8_t weight_mode = 0;  // TexSampleMode
    OptionalBits bits;
    std::uint8_t normal_type = 0;
};

// ShaderKinds func_mono and func_rgb. The coordinate array of the mesh's
// coordinate mode is present (none in element_coords); each is dense,
// [visible, 2, npe] for uv and [visible, 3, npe] for the world arrays.
struct FuncShader {
    OptionalNdArray uv_coords;
    OptionalNdArray world_coords;           // reference coordinates (undeformed)
    OptionalNdArray world_deformed_coords;  // deformed world coordinates of the frame
    double scale_u = 0, scale_v = 0, offset_u = 0, offset_v = 0, gain = 0, bias = 0;
    double params[24] = {};
    std::uint8_t params_builtin = 0;
    double scale_bounds[2] = {};
    std::uint8_t scale_strategy = 0;
    double scale = 1, offset = 0;  // (value x gain + bias) x scale + offset
    ElementNormals normals;
    std::uint8_t coord_mode = 0;  // FuncCoordMode
    std::uint8_t builtin = 0;     // FuncShaderBuiltin
    OptionalBits bits;
    std::uint8_t normal_type = 0;
};

// One of the three records, chosen by the mesh's shader kind.
union ShaderRecord {
    NodalFieldShader nodal;
    TexturedShader textured;
    FuncShader func;
    ShaderRecord() noexcept : nodal{} {}
};

inline constexpr int kMaxNodesPerElement = 9;
inline constexpr int kElementAttrSlots = 14;

// The per-node inputs of the element being shaded: slots 0-7 nodal fields
// (or u, v in slots 0, 1 for textures), 8-9 function-shader coordinates,
// 11-13 normal x, y, z; each slot holds one value per node in node order.
// An element's shading fills only the slots it reads.
struct ElementAttrs {
    double slot[kElementAttrSlots][kMaxNodesPerElement];
    std::uint8_t slot_count;
};

}  // namespace kavri
