// Imported meshes: array views over the caller's memory (never copied) and
// the shading parameters. MeshView is what the render reads of a mesh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/enums.h"
#include "core/alloc.h"
#include "core/error.h"
#include "core/ndarray.h"
#include "kavri.h"

namespace kavri {

// A two-dimensional record over caller memory: values (pointer and element
// count), rows, columns.
template <class T>
struct Array2DRec {
    const T* data = nullptr;
    std::uint64_t count = 0;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    const T& at(std::uint64_t r, std::uint64_t c) const noexcept { return data[r * cols + c]; }
};

// Value mapping of the shaded values.
struct ValueMapping {
    bool bits_present = false;
    std::uint8_t bits = 0;
    ScaleStrategy scale_strategy = ScaleStrategy::raw;
    double scale_min = 0;  // 0 unless fixed_range or min_max_to_range
    double scale_max = 0;
};

// Function-shader parameter array: six common values, then the block of the
// selected builtin (at most 24 values).
inline constexpr int kFuncCommonParams = 6;
inline constexpr int kFuncMaxBlock = 24;
// Block sizes by builtin.
inline constexpr std::uint8_t kFuncBlockSize[9] = {4, 12, 24, 14, 14, 8, 1, 8, 6};

struct FuncParams {
    FuncShaderBuiltin builtin = FuncShaderBuiltin::constant;  // tags the block
    double common[kFuncCommonParams] = {};  // scale_u, scale_v, offset_u, offset_v, gain, bias
    double block[kFuncMaxBlock] = {};
};

struct MeshView {
    Array2DRec<double> coords;              // [n_nodes, 3]
    Array2DRec<std::uint64_t> connectivity; // [n_elements, nodes per element]
    bool has_displacement = false;
    NdArrayT<const double> displacement;    // [frames, n_nodes, 3] (as given)

    // Texture kinds 1-6.
    bool has_uvs = false;                   // always true for texture kinds
    NdArrayT<const double> uvs;             // [rows, 2]
    NdArrayT<const std::uint8_t> texture_u8;    // [channels, height, width]
    NdArrayT<const std::uint16_t> texture_u16;
    NdArrayT<const double> texture_f64;
    std::uint64_t tex_height = 0, tex_width = 0;
    TexSample tex_sample = TexSample::nearest;
    TexSampleMode tex_sample_mode = TexSampleMode::exact;

    // Kind 0.
    NdArrayT<const double> nodal_fields;    // [frames, n_nodes, fields] (as given)
    ScaleOver scale_over = ScaleOver::frame;

    // Kinds 7-8 (uvs above are optional here).
    FuncCoordMode func_coord_mode = FuncCoordMode::uv;
    FuncParams func;

    NormalType normal_type = NormalType::none;
    ValueMapping mapping;
    ShaderKind shader_kind = ShaderKind::nodal_fields;
    MeshType mesh_type = MeshType::tri3;

    std::uint64_t nodeCount() const noexcept { return coords.rows; }
    std::uint64_t elementCount() const noexcept { return connectivity.rows; }
    // Field count by shader kind (the nodal field count for kind 0).
    std::uint8_t fieldCount() const noexcept;
    // Frames contributed to the plan: displacement frames, else nodal-field
    // frames for kind 0, else 0 (none).
    std::uint64_t frameCount() const noexcept;
};

// Imports `count` meshes into an array allocated from `a` (nullptr for 0).
// The records borrow the caller's arrays; their shapes live inline, so
// nothing else needs releasing.
Err importMeshes(Allocator& a, const KavriMesh* meshes, std::size_t count, MeshView** out) noexcept;

// Wrappers of caller arrays.
Err wrapArray2D(const KavriArray2D& arr, NdArrayT<const double>* out) noexcept;
template <class T>
Err wrapTexture(const KavriArray3D& arr, std::uint64_t channels, NdArrayT<const T>* out) noexcept;

}  // namespace kavri
