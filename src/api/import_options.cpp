/*
 * Translates the caller's render options into a RenderConfig. Selectors are range-checked and cast
 * first, then sizes are filled in with zero standing for "not given", then one image save entry is
 * allocated and completed, and last come the name template and the diagnostic switches. The
 * configuration is built in a local and assigned at the end, so an error leaves the caller's copy
 * unchanged. It keeps pointers to the allocated entry and to the caller's template string, and
 * both must stay alive as long as it is used.
 */
#include <cstring>

#include "api/render_config.h"

namespace kavri {
namespace {
// Zero means no override: 0 gives {false, 0} and 32 gives {true, 32}, so an override of zero
// cannot be expressed.
OptU16 optional16(std::uint16_t v) noexcept { return {v != 0, v}; }
// Zero picks the default, so a caller cannot ask for a limit of 0.
std::uint16_t orDefault(std::uint16_t v, std::uint16_t d) noexcept { return v ? v : d; }
}  // namespace

Err importRenderOptions(Allocator& a, const KavriRenderOptions* options, RenderConfig* out) noexcept {
    // Must come before the reference below is formed from the pointer.
    if (!options) return Err::NullPointer;
    const KavriRenderOptions& o = *options;
    RenderConfig c;
    if (o.render_mode > 1) return Err::InvalidRenderMode;
    c.render_mode = static_cast<RenderMode>(o.render_mode);
    // The thread count matters only for an explicit count, where zero is an error. The other two
    // modes store 0 and ignore what the caller passed.
    if (o.parallel_mode == 2) {
        if (o.thread_count == 0) return Err::InvalidThreadCount;
        c.parallel = {ParallelMode::explicit_count, o.thread_count};
    } else if (o.parallel_mode <= 1) {
        c.parallel = {static_cast<ParallelMode>(o.parallel_mode), 0};
    } else {
        return Err::InvalidParallelMode;
    }
    if (o.save_strategy > 3) return Err::InvalidSaveStrategy;
    c.save_strategy = static_cast<SaveStrategy>(o.save_strategy);
    if (o.image_mode > 4) return Err::InvalidImageMode;
    c.image_mode = static_cast<ImageMode>(o.image_mode);
    if (o.hull_mode > 2) return Err::InvalidHullMode;
    c.hull_mode = static_cast<HullMode>(o.hull_mode);
    if (o.newton_seed_mode > 1) return Err::InvalidNewtonSeedMode;
    c.newton_seed_mode = static_cast<NewtonSeedMode>(o.newton_seed_mode);
    // Accepts 0 or 1 only, unlike async_save and the diagnostic switches below, where any nonzero
    // value means true.
    if (o.newton_seed_reuse > 1) return Err::InvalidNewtonSeedReuse;
    c.newton_seed_reuse = o.newton_seed_reuse == 1;
    if (o.validate_input_mode > 2) return Err::InvalidValidateInputMode;
    c.validate_input_mode = static_cast<ValidateInputMode>(o.validate_input_mode);
    if (o.report_mode > 2) return Err::InvalidReportMode;
    c.report_mode = static_cast<ReportMode>(o.report_mode);
    if (o.buffer_mode > 2) return Err::InvalidBufferMode;
    c.buffer_mode = static_cast<BufferMode>(o.buffer_mode);

    c.tile_size_override = optional16(o.tile_size_override);
    // The defaults given here and in the lines below repeat the member initializers of
    // RenderConfig, so a change must be made in both places.
    c.tile_size_min = orDefault(o.tile_size_min, 1);
    c.tile_size_max = orDefault(o.tile_size_max, 256);
    c.global_subpx_tile_size_override = optional16(o.global_subpx_tile_size_override);
    c.global_subpx_tile_size_min = orDefault(o.global_subpx_tile_size_min, 64);
    c.global_subpx_tile_size_max = orDefault(o.global_subpx_tile_size_max, 1024);
    c.global_subpx_stripe_size_override = optional16(o.global_subpx_stripe_size_override);
    c.global_subpx_stripe_size_min = orDefault(o.global_subpx_stripe_size_min, 256);
    c.global_subpx_stripe_size_max = orDefault(o.global_subpx_stripe_size_max, 4096);
    c.save_frame_buff_count = o.save_frame_buff_count ? o.save_frame_buff_count : 3;
    c.background_value = o.background_value;
    c.async_save = o.async_save != 0;
    c.distort_edge_spacing = o.distort_edge_spacing;

    ImageSaveOptions* iso = nullptr;
    // The entry is allocated because the configuration holds only a pointer to it, and a local
    // would be gone after the return.
    KAVRI_TRY(allocZeroed(a, 1, &iso));
    if (o.image_format > 4) return Err::InvalidImageFormat;
    iso->image_format = static_cast<ImageFormat>(o.image_format);
    if (o.image_bit_depth != 0) iso->bit_depth = {true, static_cast<std::uint8_t>(o.image_bit_depth & 0xffu)};
    if (o.scale_strategy > 3) return Err::InvalidScaleStrategy;
    iso->scale_strategy = static_cast<ScaleStrategy>(o.scale_strategy);
    // The bounds are taken over for these two strategies only, by the same rule importOne applies
    // to meshes.
    if (iso->scale_strategy == ScaleStrategy::fixed_range || iso->scale_strategy == ScaleStrategy::min_max_to_range) {
        iso->scale_min = o.scale_bounds[0];
        iso->scale_max = o.scale_bounds[1];
    }
    iso->channels_per_image = 1;
    c.image_save_options = iso;
    c.image_save_option_count = 1;

    // The view leaves out the terminating zero. A null pointer keeps kDefaultNameFormat. The
    // template's syntax is not checked here; validateNameFormat does that.
    if (o.output_name_format) c.output_name_format = std::string_view(o.output_name_format, std::strlen(o.output_name_format));

    c.diag_solver_csv = o.diag_solver_csv != 0;
    c.diag_iters = o.diag_iters != 0;
    c.diag_xi = o.diag_xi != 0;
    c.diag_eta = o.diag_eta != 0;
    c.diag_conv = o.diag_conv != 0;
    c.diag_jac_det = o.diag_jac_det != 0;
    c.diag_tile_timing = o.diag_tile_timing != 0;
    c.diag_tile_density = o.diag_tile_density != 0;
    c.diag_tile_occupancy = o.diag_tile_occupancy != 0;
    c.diag_inv_z = o.diag_inv_z != 0;
    c.diag_earlyout = o.diag_earlyout != 0;
    c.diag_occupancy = o.diag_occupancy != 0;
    c.diag_normals = o.diag_normals != 0;
    *out = c;
    return Err::Ok;
}

}  // namespace kavri
