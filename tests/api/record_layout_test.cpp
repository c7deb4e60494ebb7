// The C records are the caller's ABI: every field must sit at its published
// byte offset with its published width, whatever the compiler chooses to do
// with the padding. One table row per field.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kavri.h"

namespace {

// Sets what the compiler laid out beside what callers rely on. The first two numbers are measured
// by offsetof and sizeof, while the last two are written by hand, so a change to a record cannot
// silently alter its own expectation.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    // Bytes from the start of the outer record, even for a field that is itself a record.
    std::size_t expected_offset;
    std::size_t expected_size;
};

// Builds one row from a record and a field. The two names are joined into a string such as
// "KavriMesh.coords" for the failure message. sizeof accepts `rec::field` without an object
// because its operand is not evaluated.
#define KF(rec, field, off, sz) {#rec "." #field, offsetof(rec, field), sizeof(rec::field), off, sz}

// The numbers assume 8-byte pointers and 8-byte alignment for doubles and 64-bit integers. Padding
// shows as a gap between rows: mesh_type ends at byte 4, but coords starts at 8. Likewise
// thread_count ends at 10 and save_strategy starts at 12. A field added to a record needs its own
// row here, since one that fits into existing padding would move no other field and change no
// record size.
const Field kFields[] = {
    KF(KavriArray2D, data, 0, 8), KF(KavriArray2D, rows, 8, 8), KF(KavriArray2D, cols, 16, 8),
    KF(KavriArray3D, data, 0, 8), KF(KavriArray3D, d0, 8, 8), KF(KavriArray3D, d1, 16, 8),
    KF(KavriArray3D, d2, 24, 8),
    KF(KavriVec3, x, 0, 8), KF(KavriVec3, y, 8, 8), KF(KavriVec3, z, 16, 8),
    KF(KavriPixels, x, 0, 4), KF(KavriPixels, y, 4, 4),

    KF(KavriMesh, mesh_type, 0, 4), KF(KavriMesh, coords, 8, 24), KF(KavriMesh, connectivity, 32, 24),
    KF(KavriMesh, displacement, 56, 32), KF(KavriMesh, shader_tag, 88, 4), KF(KavriMesh, uvs, 96, 24),
    KF(KavriMesh, texture_f64, 120, 32), KF(KavriMesh, texture_u8, 152, 32), KF(KavriMesh, texture_u16, 184, 32),
    KF(KavriMesh, texture_storage, 216, 4), KF(KavriMesh, tex_sample, 220, 4),
    KF(KavriMesh, tex_sample_mode, 224, 4), KF(KavriMesh, bits, 228, 4), KF(KavriMesh, scale_strategy, 232, 4),
    KF(KavriMesh, scale_bounds, 240, 16), KF(KavriMesh, nodal_fields, 256, 32), KF(KavriMesh, scale_over, 288, 4),
    KF(KavriMesh, func_shader_builtin, 292, 4), KF(KavriMesh, func_coord_mode, 296, 4),
    KF(KavriMesh, func_shader_params, 304, 48), KF(KavriMesh, constant_params, 352, 32),
    KF(KavriMesh, linear_params, 384, 96), KF(KavriMesh, quadratic_params, 480, 192),
    KF(KavriMesh, sinusoid_params, 672, 112), KF(KavriMesh, checkerboard_params, 784, 16),
    KF(KavriMesh, smooth_waves_params, 800, 8), KF(KavriMesh, normal_shade_params, 808, 64),
    KF(KavriMesh, raised_cosine_grid_params, 872, 48), KF(KavriMesh, reserved, 920, 32),
    KF(KavriMesh, normal_type, 952, 4),

    KF(KavriCamera, pixels_x, 0, 4), KF(KavriCamera, pixels_y, 4, 4), KF(KavriCamera, pixel_size_x_m, 8, 8),
    KF(KavriCamera, pixel_size_y_m, 16, 8), KF(KavriCamera, pos_x_m, 24, 8), KF(KavriCamera, pos_y_m, 32, 8),
    KF(KavriCamera, pos_z_m, 40, 8), KF(KavriCamera, rot_alpha_z, 48, 8), KF(KavriCamera, rot_beta_y, 56, 8),
    KF(KavriCamera, rot_gamma_x, 64, 8), KF(KavriCamera, roi_cent_x_m, 72, 8),
    KF(KavriCamera, roi_cent_y_m, 80, 8), KF(KavriCamera, roi_cent_z_m, 88, 8),
    KF(KavriCamera, focal_length_m, 96, 8), KF(KavriCamera, sub_sample, 104, 4),
    KF(KavriCamera, distortion_model, 112, 4), KF(KavriCamera, k1, 120, 8), KF(KavriCamera, k2, 128, 8),
    KF(KavriCamera, k3, 136, 8), KF(KavriCamera, k4, 144, 8), KF(KavriCamera, k5, 152, 8),
    KF(KavriCamera, k6, 160, 8), KF(KavriCamera, p1, 168, 8), KF(KavriCamera, p2, 176, 8),
    KF(KavriCamera, s1, 184, 8), KF(KavriCamera, s2, 192, 8), KF(KavriCamera, s3, 200, 8),
    KF(KavriCamera, s4, 208, 8), KF(KavriCamera, tau_x, 216, 8), KF(KavriCamera, tau_y, 224, 8),
    KF(KavriCamera, poly_degree, 232, 4), KF(KavriCamera, poly_mode, 236, 4), KF(KavriCamera, poly_coeffs, 240, 8),
    KF(KavriCamera, poly_coeff_count, 248, 8), KF(KavriCamera, psf_type, 256, 4),
    KF(KavriCamera, psf_sigma_x, 264, 8), KF(KavriCamera, psf_sigma_y, 272, 8), KF(KavriCamera, psf_angle, 280, 8),
    KF(KavriCamera, psf_radius, 288, 8), KF(KavriCamera, psf_separable, 296, 4), KF(KavriCamera, coord_sys, 304, 4),
    KF(KavriCamera, sub_pixel_center_map, 308, 4),

    KF(KavriRenderOptions, render_mode, 0, 4), KF(KavriRenderOptions, parallel_mode, 4, 4),
    KF(KavriRenderOptions, thread_count, 8, 2), KF(KavriRenderOptions, save_strategy, 12, 4),
    KF(KavriRenderOptions, image_mode, 16, 4), KF(KavriRenderOptions, hull_mode, 20, 4),
    KF(KavriRenderOptions, newton_seed_mode, 24, 4), KF(KavriRenderOptions, newton_seed_reuse, 28, 4),
    KF(KavriRenderOptions, validate_input_mode, 32, 4), KF(KavriRenderOptions, report_mode, 36, 4),
    KF(KavriRenderOptions, tile_size_min, 40, 2), KF(KavriRenderOptions, tile_size_max, 42, 2),
    KF(KavriRenderOptions, background_value, 48, 8), KF(KavriRenderOptions, async_save, 56, 1),
    KF(KavriRenderOptions, tile_size_override, 58, 2), KF(KavriRenderOptions, global_subpx_tile_size_min, 60, 2),
    KF(KavriRenderOptions, global_subpx_tile_size_max, 62, 2),
    KF(KavriRenderOptions, global_subpx_tile_size_override, 64, 2),
    KF(KavriRenderOptions, global_subpx_stripe_size_min, 66, 2),
    KF(KavriRenderOptions, global_subpx_stripe_size_max, 68, 2),
    KF(KavriRenderOptions, global_subpx_stripe_size_override, 70, 2),
    KF(KavriRenderOptions, save_frame_buff_count, 72, 8), KF(KavriRenderOptions, image_format, 80, 4),
    KF(KavriRenderOptions, image_bit_depth, 84, 4), KF(KavriRenderOptions, scale_strategy, 88, 4),
    KF(KavriRenderOptions, scale_bounds, 96, 16), KF(KavriRenderOptions, diag_solver_csv, 112, 1),
    KF(KavriRenderOptions, diag_iters, 113, 1), KF(KavriRenderOptions, diag_xi, 114, 1),
    KF(KavriRenderOptions, diag_eta, 115, 1), KF(KavriRenderOptions, diag_conv, 116, 1),
    KF(KavriRenderOptions, diag_jac_det, 117, 1), KF(KavriRenderOptions, diag_tile_timing, 118, 1),
    KF(KavriRenderOptions, diag_tile_density, 119, 1), KF(KavriRenderOptions, diag_tile_occupancy, 120, 1),
    KF(KavriRenderOptions, diag_inv_z, 121, 1), KF(KavriRenderOptions, diag_earlyout, 122, 1),
    KF(KavriRenderOptions, diag_occupancy, 123, 1), KF(KavriRenderOptions, diag_normals, 124, 1),
    KF(KavriRenderOptions, buffer_mode, 128, 4), KF(KavriRenderOptions, output_name_format, 136, 8),
    KF(KavriRenderOptions, distort_edge_spacing, 144, 8),

    KF(KavriOutputBuffer, data, 0, 8), KF(KavriOutputBuffer, dims, 8, 40),
};

#undef KF

// Uses EXPECT and not ASSERT, so one run lists every field that moved. A field inserted in the
// middle shifts those behind it, and the first name reported for a record shows where the shift
// begins.
TEST(RecordLayout, EveryFieldAtItsOffset) {
    for (const Field& f : kFields) {
        EXPECT_EQ(f.offset, f.expected_offset) << f.name;
        // The size is checked apart from the offset because a narrowed field followed by padding
        // can leave every later offset unchanged.
        EXPECT_EQ(f.size, f.expected_size) << f.name;
    }
}

// Covers what the table cannot: padding after the last field, and signedness. The total size
// matters because kavriRaster takes meshes and cameras as arrays, so the second mesh must start
// exactly 960 bytes after the first.
TEST(RecordLayout, RecordSizesAndSignedness) {
    // An 8-byte pointer and two 8-byte extents; the 3D form has one extent more, which gives 32.
    EXPECT_EQ(sizeof(KavriArray2D), 24u);
    EXPECT_EQ(sizeof(KavriArray3D), 32u);
    EXPECT_EQ(sizeof(KavriVec3), 24u);
    EXPECT_EQ(sizeof(KavriPixels), 8u);
    // The last field, normal_type, ends at 952 + 4 = 956. Four bytes of padding bring the record
    // to a multiple of 8.
    EXPECT_EQ(sizeof(KavriMesh), 960u);
    // No padding at the end here: sub_pixel_center_map ends at 308 + 4 = 312, already a multiple
    // of 8.
    EXPECT_EQ(sizeof(KavriCamera), 312u);
    EXPECT_EQ(sizeof(KavriRenderOptions), 152u);
    // An 8-byte pointer and five 8-byte dimensions, 8 + 40.
    EXPECT_EQ(sizeof(KavriOutputBuffer), 48u);
    // `bits` is the one signed selector: negative means unset.
    EXPECT_TRUE(std::is_signed_v<decltype(KavriMesh::bits)>);
    // Signed and unsigned fields of one width have the same offset and size, so only a type check
    // can tell them apart. The bit pattern of -1 in an unsigned 32-bit selector reads as
    // 4294967295, which is a large value and not a negative one.
    EXPECT_TRUE(std::is_unsigned_v<decltype(KavriMesh::mesh_type)>);
    EXPECT_TRUE(std::is_unsigned_v<decltype(KavriRenderOptions::image_bit_depth)>);
    EXPECT_TRUE(std::is_unsigned_v<decltype(KavriCamera::pixels_x)>);
}

}  // namespace
