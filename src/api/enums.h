// Internal enumerations of the interface's selector fields.
#pragma once

#include <cstdint>

namespace kavri {

// The values double as indices into kNodesPerElement, so a new type needs a table entry at its own
// value. 3 is a gap, and importOne turns a caller's 3 away before it casts.
enum class MeshType : std::uint8_t { tri3 = 0, tri3_opt = 1, tri6 = 2, quad4 = 4, quad8 = 5, quad9 = 6 };

// Nodes per element, indexed by MeshType (entry 3 is not a type).
inline constexpr std::uint8_t kNodesPerElement[7] = {3, 3, 6, 0, 4, 8, 9};
// Does no range check, so t must be a declared type: quad8 is 5 and reads 8, while a cast value
// above 6 would index past the table.
inline constexpr std::uint8_t nodesPerElement(MeshType t) noexcept {
    return kNodesPerElement[static_cast<std::uint8_t>(t)];
}

// What the caller selects. importOne combines it with TextureStorage to get the ShaderKind, and
// both nodal tags end up as the one kind nodal_fields.
enum class ShaderTag : std::uint8_t {
    texture_mono = 0, texture_rgb = 1, nodal_field = 2, function_mono = 3, function_rgb = 4, nodal_field_rgb = 5,
};

// The order is relied on: importOne adds a storage offset of 0, 1 or 2 to the first kind of each
// texture triple, and isTextureKind tests a contiguous range.
enum class ShaderKind : std::uint8_t {
    nodal_fields = 0,
    tex_mono_u8 = 1, tex_mono_u16 = 2, tex_mono_f64 = 3,
    tex_rgb_u8 = 4, tex_rgb_u16 = 5, tex_rgb_f64 = 6,
    func_mono = 7, func_rgb = 8,
};

// Covers values 1 to 6, so a kind inserted between tex_mono_u8 and tex_rgb_f64 would count as a
// texture.
inline constexpr bool isTextureKind(ShaderKind k) noexcept {
    return k >= ShaderKind::tex_mono_u8 && k <= ShaderKind::tex_rgb_f64;
}
inline constexpr bool isFuncKind(ShaderKind k) noexcept {
    return k == ShaderKind::func_mono || k == ShaderKind::func_rgb;
}

enum class TextureStorage : std::uint8_t { uint8 = 0, uint16 = 1, float64 = 2 };
enum class TexSample : std::uint8_t {
    nearest = 0, bilinear = 1, catmull_rom = 2, mitchell = 3, lanczos3 = 4, cubic_bspline = 5, quintic_bspline = 6,
    lanczos2 = 7,
};
enum class TexSampleMode : std::uint8_t { exact = 0, lut_nearest = 1, lut_lerp = 2 };
// The values index kFuncBlockSize, so the two must be extended together.
enum class FuncShaderBuiltin : std::uint8_t {
    constant = 0, linear = 1, quadratic = 2, sinusoid = 3, sinusoid_fast = 4, checkerboard = 5, smooth_waves = 6,
    normal_shade = 7, raised_cosine_grid = 8,
};
enum class FuncCoordMode : std::uint8_t { uv = 0, element_coords = 1, world = 2, world_deformed = 3 };
enum class NormalType : std::uint8_t { none = 0, element = 1, nodal = 2 };
enum class ScaleStrategy : std::uint8_t { raw = 0, min_max = 1, fixed_range = 2, min_max_to_range = 3 };
enum class ScaleOver : std::uint8_t { frame = 0, all_frames = 1 };

// The importers compare the caller's integer with the highest value of an enumeration before
// casting. A value added here stays rejected until that limit is raised too.
enum class RenderMode : std::uint8_t { frame_by_frame = 0, job_queue = 1 };
enum class ParallelMode : std::uint8_t { cpu_count = 0, single_thread = 1, explicit_count = 2 };
enum class SaveStrategy : std::uint8_t { files = 0, memory = 1, files_and_memory = 2, no_output = 3 };
enum class ImageMode : std::uint8_t { mono = 0, rgb = 1, fields = 2, rgb_to_grey = 3, grey_to_rgb = 4 };
enum class HullMode : std::uint8_t { node_box = 0, hull = 1, hull_checked = 2 };
enum class NewtonSeedMode : std::uint8_t { origin = 0, corner_triangle = 1 };
enum class ValidateInputMode : std::uint32_t { off = 0, structure = 1, structure_and_data = 2 };
enum class ReportMode : std::uint8_t { none = 0, frame_stats = 1, full_stats = 2 };
enum class BufferMode : std::uint8_t { tile_local = 0, global_subpx_full = 1, global_subpx_stripe = 2 };
enum class ImageFormat : std::uint8_t { csv = 0, fimg = 1, ppm = 2, bmp = 3, tiff = 4 };

}  // namespace kavri
