// The internal render configuration, built from KavriRenderOptions.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/enums.h"
#include "core/alloc.h"
#include "core/error.h"
#include "kavri.h"

namespace kavri {

// The flag keeps "not given" apart from a value; value should be read only when present is true.
struct OptU16 {
    bool present = false;
    std::uint16_t value = 0;
};

struct OptU8 {
    bool present = false;
    std::uint8_t value = 0;
};

// The member order matters: kFullStatsImageFormats below fills these members by position, so
// reordering them would change its meaning or break the build.
struct ImageSaveOptions {
    // Both bounds carry the caller's values only for fixed_range and min_max_to_range;
    // importRenderOptions leaves them unset for the other strategies.
    double scale_min = 0;
    double scale_max = 0;
    ScaleStrategy scale_strategy = ScaleStrategy::raw;
    std::uint64_t channels_per_image = 1;
    ImageFormat image_format = ImageFormat::csv;
    OptU8 bit_depth;  // unset means 8 to the writers
};

// The two formats every full-statistics map is written in.
inline constexpr ImageSaveOptions kFullStatsImageFormats[2] = {
    {0, 0, ScaleStrategy::min_max, 1, ImageFormat::bmp, {true, 8}},
    {0, 0, ScaleStrategy::raw, 1, ImageFormat::csv, {false, 0}},
};

// Camera 0, frame 12 and field 1 expand to cam0_frame12_field1. There is no zero fill, so names do
// not sort by frame number as text.
inline constexpr std::string_view kDefaultNameFormat = "cam{camera}_frame{frame}_field{field}";

// importRenderOptions fills this by position, mode first and then count.
struct ParallelConfig {
    ParallelMode mode = ParallelMode::cpu_count;
    std::uint16_t thread_count = 0;  // explicit_count only
};

// Copying this copies pointers and a string view, not what they refer to, so every copy depends on
// the same save entry and template text. The member initializers for sizes and counts match the
// values importRenderOptions uses for a zero field.
struct RenderConfig {
    double background_value = 0;
    std::string_view output_name_format = kDefaultNameFormat;
    const ImageSaveOptions* image_save_options = nullptr;  // one entry
    std::uint64_t image_save_option_count = 0;
    std::uint64_t save_frame_buff_count = 3;
    ImageMode image_mode = ImageMode::mono;
    bool async_save = false;
    // Points at the constant table above and is not set from the caller's options. The count on
    // the next line must equal the table's length.
    const ImageSaveOptions* full_stats_image_formats = kFullStatsImageFormats;
    std::uint64_t full_stats_image_format_count = 2;
    bool diag_solver_csv = false, diag_iters = false, diag_xi = false, diag_eta = false, diag_conv = false,
         diag_jac_det = false, diag_tile_timing = false, diag_tile_density = false, diag_tile_occupancy = false,
         diag_inv_z = false, diag_earlyout = false, diag_occupancy = false, diag_normals = false;
    ReportMode report_mode = ReportMode::none;
    double distort_edge_spacing = 0;
    OptU16 tile_size_override;
    std::uint16_t tile_size_min = 1;
    std::uint16_t tile_size_max = 256;
    OptU16 global_subpx_tile_size_override;
    std::uint16_t global_subpx_tile_size_min = 64;
    std::uint16_t global_subpx_tile_size_max = 1024;
    OptU16 global_subpx_stripe_size_override;
    std::uint16_t global_subpx_stripe_size_min = 256;
    std::uint16_t global_subpx_stripe_size_max = 4096;
    BufferMode buffer_mode = BufferMode::tile_local;
    HullMode hull_mode = HullMode::node_box;
    NewtonSeedMode newton_seed_mode = NewtonSeedMode::origin;
    bool newton_seed_reuse = false;
    ValidateInputMode validate_input_mode = ValidateInputMode::off;
    ParallelConfig parallel;
    RenderMode render_mode = RenderMode::frame_by_frame;
    SaveStrategy save_strategy = SaveStrategy::files;

    // An override is returned as it is; otherwise the minimum is the edge. The maximum plays no
    // part: the defaults give 64, and an override of 200 gives 200.
    std::uint16_t globalSubpxTileEdge() const noexcept {
        return global_subpx_tile_size_override.present ? global_subpx_tile_size_override.value
                                                       : global_subpx_tile_size_min;
    }
    // Follows the same rule as globalSubpxTileEdge, so it gives 256 by default.
    std::uint16_t globalSubpxStripeHeight() const noexcept {
        return global_subpx_stripe_size_override.present ? global_subpx_stripe_size_override.value
                                                         : global_subpx_stripe_size_min;
    }
};

// The ImageSaveOptions entry is allocated from `a`; the name template is
// borrowed from the caller's string (or the constant default).
Err importRenderOptions(Allocator& a, const KavriRenderOptions* options, RenderConfig* out) noexcept;

}  // namespace kavri
