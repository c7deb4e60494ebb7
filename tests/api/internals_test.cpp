// Import, validation and core helpers tested below the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "api/import_camera.h"
#include "api/render_config.h"
#include "api/validate.h"
#include "core/alloc.h"
#include "core/ndarray.h"
#include "core/numconv.h"
#include "api/name_format.h"
#include "scene.h"

using namespace kavri;

namespace {

// A value-initialised record is all zeros with a null name template, so each expectation below is
// what the import puts in place of a zero or null. A zero override comes out as absent, not as a
// size of 0.
TEST(RenderOptions, ZerosTakeTheDefaults) {
    KavriRenderOptions o{};
    Arena a;
    RenderConfig c;
    ASSERT_EQ(importRenderOptions(a, &o, &c), Err::Ok);
    EXPECT_EQ(c.render_mode, RenderMode::frame_by_frame);
    EXPECT_EQ(c.parallel.mode, ParallelMode::cpu_count);
    EXPECT_EQ(c.save_strategy, SaveStrategy::files);
    EXPECT_EQ(c.image_mode, ImageMode::mono);
    EXPECT_EQ(c.hull_mode, HullMode::node_box);
    EXPECT_EQ(c.newton_seed_mode, NewtonSeedMode::origin);
    EXPECT_FALSE(c.newton_seed_reuse);
    EXPECT_EQ(c.validate_input_mode, ValidateInputMode::off);
    EXPECT_EQ(c.report_mode, ReportMode::none);
    EXPECT_EQ(c.buffer_mode, BufferMode::tile_local);
    EXPECT_EQ(c.tile_size_min, 1);
    EXPECT_EQ(c.tile_size_max, 256);
    EXPECT_FALSE(c.tile_size_override.present);
    EXPECT_EQ(c.global_subpx_tile_size_min, 64);
    EXPECT_EQ(c.global_subpx_tile_size_max, 1024);
    EXPECT_FALSE(c.global_subpx_tile_size_override.present);
    EXPECT_EQ(c.global_subpx_stripe_size_min, 256);
    EXPECT_EQ(c.global_subpx_stripe_size_max, 4096);
    EXPECT_FALSE(c.global_subpx_stripe_size_override.present);
    EXPECT_EQ(c.save_frame_buff_count, 3u);
    EXPECT_EQ(c.background_value, 0.0);
    EXPECT_FALSE(c.async_save);
    EXPECT_EQ(c.distort_edge_spacing, 0.0);
    EXPECT_EQ(c.output_name_format, "cam{camera}_frame{frame}_field{field}");
    // Asserted rather than expected, because the next line takes a reference to element 0.
    ASSERT_EQ(c.image_save_option_count, 1u);
    const ImageSaveOptions& iso = c.image_save_options[0];
    EXPECT_EQ(iso.image_format, ImageFormat::csv);
    EXPECT_EQ(iso.scale_strategy, ScaleStrategy::raw);
    EXPECT_EQ(iso.channels_per_image, 1u);
    EXPECT_FALSE(iso.bit_depth.present);
    EXPECT_EQ(c.full_stats_image_format_count, 2u);
    EXPECT_EQ(c.full_stats_image_formats[0].image_format, ImageFormat::bmp);
    EXPECT_EQ(c.full_stats_image_formats[1].image_format, ImageFormat::csv);
    EXPECT_FALSE(c.diag_solver_csv || c.diag_iters || c.diag_normals);
}

// Every value here differs from its default, so a field that the import skipped would show.
TEST(RenderOptions, ValuesAreCarried) {
    KavriRenderOptions o{};
    o.parallel_mode = 2;
    o.thread_count = 7;
    // 0x110 is 272, or 256 + 16. The import yields 16, which is the low byte alone.
    o.image_bit_depth = 0x110;
    o.scale_strategy = KAVRI_SCALE_MIN_MAX;
    // The bounds are nonzero so that the zeros expected below prove they were dropped for this
    // strategy, not merely left unset.
    o.scale_bounds[0] = 2;
    o.scale_bounds[1] = 5;
    o.tile_size_override = 16;
    // 200 instead of 1 shows that the flag is tested for nonzero, not compared with 1.
    o.diag_normals = 200;
    o.output_name_format = "img_{frame:04d}";
    Arena a;
    RenderConfig c;
    ASSERT_EQ(importRenderOptions(a, &o, &c), Err::Ok);
    EXPECT_EQ(c.parallel.mode, ParallelMode::explicit_count);
    EXPECT_EQ(c.parallel.thread_count, 7);
    EXPECT_TRUE(c.image_save_options[0].bit_depth.present);
    EXPECT_EQ(c.image_save_options[0].bit_depth.value, 16);
    // min_max carries no bounds.
    EXPECT_EQ(c.image_save_options[0].scale_min, 0.0);
    EXPECT_EQ(c.image_save_options[0].scale_max, 0.0);
    EXPECT_TRUE(c.tile_size_override.present);
    EXPECT_EQ(c.tile_size_override.value, 16);
    EXPECT_TRUE(c.diag_normals);
    EXPECT_EQ(c.output_name_format, "img_{frame:04d}");
}

TEST(CameraImport, RotationAndPayloads) {
    kavri_test::Scene s;
    CameraRecord r;
    ASSERT_EQ(importCamera(s.cam, &r), Err::Ok);
    // Zero angles give sines of exactly 0 and cosines of exactly 1, so plain equality is enough
    // here.
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.rot_matrix[i], id[i]);
    s.cam.rot_alpha_z = M_PI / 2;
    ASSERT_EQ(importCamera(s.cam, &r), Err::Ok);
    // Row-major quarter turn about z: the first column (0, 1, 0) is where the x axis lands. M_PI /
    // 2 is rounded, so its cosine is about 6e-17 and not 0, hence the tolerance.
    const double rz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.rot_matrix[i], rz[i], 1e-15);

    s.cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY_EXT;
    // Each value is the coefficient's place in the order k1 to k6, p1, p2, s1 to s4, tau_x, tau_y.
    // A coefficient copied into the wrong slot would therefore carry a telling number.
    s.cam.k1 = 1, s.cam.k6 = 6, s.cam.p2 = 8, s.cam.s4 = 12, s.cam.tau_y = 14;
    s.cam.psf_type = KAVRI_PSF_ANISOTROPIC_GAUSSIAN;
    s.cam.psf_sigma_x = 1.5, s.cam.psf_sigma_y = 2.5, s.cam.psf_angle = 0.1, s.cam.psf_radius = 3;
    s.cam.psf_separable = 1;
    s.cam.coord_sys = 1;
    ASSERT_EQ(importCamera(s.cam, &r), Err::Ok);
    EXPECT_EQ(r.distortion.model, DistortionModel::brown_conrady_ext);
    EXPECT_EQ(r.distortion.ext.k1, 1);
    EXPECT_EQ(r.distortion.ext.k6, 6);
    EXPECT_EQ(r.distortion.ext.p2, 8);
    EXPECT_EQ(r.distortion.ext.s4, 12);
    EXPECT_EQ(r.distortion.ext.tau_y, 14);
    EXPECT_EQ(r.psf.type, PsfType::anisotropic_gaussian);
    EXPECT_EQ(r.psf.aniso.sigma_y, 2.5);
    EXPECT_TRUE(r.psf.aniso.separable);
    EXPECT_EQ(r.coord_sys, CoordSys::opencv);
    // The pose is not converted by the import.
    EXPECT_EQ(r.pos_z_m, 2.0);

    // Degree 7 needs 72 coefficients.
    std::vector<double> poly(72, 0.0);
    s.cam.distortion_model = KAVRI_DISTORT_POLYNOMIAL;
    s.cam.poly_degree = 7;
    s.cam.poly_coeffs = poly.data();
    s.cam.poly_coeff_count = 72;
    ASSERT_EQ(importCamera(s.cam, &r), Err::Ok);
    EXPECT_EQ(r.distortion.poly.poly_degree, 7);
    // The import keeps the caller's pointer and makes no copy, so the coefficient array must
    // outlive the imported record.
    EXPECT_EQ(r.distortion.poly.poly_coeffs, poly.data());
    // Model 6 is rejected before its map would matter.
    s.cam.distortion_model = 6;
    s.cam.poly_degree = 9;
    EXPECT_EQ(importCamera(s.cam, &r), Err::InvalidDistortModel);
}

// Carries one scene through import and validation. Tests change `s` before import(), and may
// change `cam` or `cfg` after it to reach states directly. import() must come before validate(),
// since `meshes` is null until then.
struct ValidationFixture : ::testing::Test {
    kavri_test::Scene s;
    Arena arena;
    MeshView* meshes = nullptr;
    CameraRecord cam;
    RenderConfig cfg;
    // ASSERT_EQ returns from the enclosing void function only, so a failed import ends this helper
    // while the calling test runs on.
    void import() {
        ASSERT_EQ(importMeshes(arena, &s.mesh, 1, &meshes), Err::Ok);
        ASSERT_EQ(importCamera(s.cam, &cam), Err::Ok);
        ASSERT_EQ(importRenderOptions(arena, &s.opts, &cfg), Err::Ok);
    }
    // Passing no plan sends the result to a local that is dropped, for tests that look only at the
    // error code.
    Err validate(RenderPlan* plan = nullptr) {
        RenderPlan p;
        return validateRenderInputs(&cam, 1, meshes, 1, cfg, nullptr, plan ? plan : &p);
    }
};

TEST_F(ValidationFixture, RotationTolerance) {
    import();
    // Row 0 is cleared first, so its squared length depends on the one element set next: 1.004
    // squared is 0.008016 above 1, and 1.006 squared is 0.012036 above it. The limit of 0.01 lies
    // between them.
    cam.rot_matrix[0] = cam.rot_matrix[1] = cam.rot_matrix[2] = 0;
    cam.rot_matrix[0] = 1.004;  // squared length 1.008016, determinant 1.004
    EXPECT_EQ(validate(), Err::Ok);
    cam.rot_matrix[0] = 1.006;  // squared length 1.012036
    EXPECT_EQ(validate(), Err::InvalidCameraRotation);
    cam.rot_matrix[0] = 1;
    // Row 0 is now (1, 0.005, 0) against row 1 (0, 1, 0), which gives a dot product of 0.005 and a
    // squared length of 1.000025.
    cam.rot_matrix[1] = 0.005;  // rows 0 and 1 slightly skewed, within the tolerance
    cam.rot_matrix[4] = 1;
    EXPECT_EQ(validate(), Err::Ok);
    // The squared length is only 1.0004 and the determinant is still 1, so the skew alone causes
    // the refusal.
    cam.rot_matrix[1] = 0.02;  // dot product of rows 0 and 1 above 0.01
    EXPECT_EQ(validate(), Err::InvalidCameraRotation);
}

TEST_F(ValidationFixture, PlanFramesFieldsAndPixels) {
    // Both changes must precede import(), which reads the scene. Seven displacement frames set the
    // frame count, and grey_to_rgb turns the single mesh field into three output fields.
    s.useDisplacement(7);
    s.opts.image_mode = KAVRI_IMAGE_GREY_TO_RGB;
    import();
    RenderPlan plan;
    ASSERT_EQ(validate(&plan), Err::Ok);
    EXPECT_EQ(plan.max_frames, 7u);
    EXPECT_EQ(plan.max_mesh_fields, 1);
    EXPECT_EQ(plan.output_fields, 3);
    // The order is cameras, frames, fields, rows, columns.
    const std::uint64_t dims[5] = {1, 7, 3, 24, 32};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(plan.out_dims[k], dims[k]);
    // Mode off plans the same shape without checking.
    cfg.distort_edge_spacing = 0;
    RenderPlan off;
    ASSERT_EQ(planRenderOff(&cam, 1, meshes, 1, cfg, nullptr, &off), Err::Ok);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(off.out_dims[k], dims[k]);
}

TEST(NameFormat, ValidityTable) {
    struct Case {
        const char* tmpl;
        bool valid;
    };
    // In the padded rows a 0 follows the colon, then a number that may have a sign and inner
    // underscores, then an optional d. The number is read after that first 0, so 01_0 means width
    // 10, 0+3_2 means 32 and passes, and 0+3_3 means 33 and fails. A minus sign passes only when
    // the number is zero.
    const Case cases[] = {
        {"cam{camera}_frame{frame}_field{field}", true},
        {"img_{frame:04d}", true},
        {"{camera:032}", true},
        {"{camera:033}", false},
        {"{camera:0}", false},
        {"{camera:0d}", false},
        {"{camera:}", true},
        {"{camera:5d}", false},
        {"{frame:05}", true},
        {"{Camera}", false},
        {"{cam}", false},
        {"{camera", false},
        {"x}y", false},
        {"{{camera}}", false},
        {"a/b", false},
        {"a\\b", false},
        {"", false},
        {"{frame:01_0}", true},
        {"{frame:00_5}", true},
        {"{frame:0_5}", false},
        {"{frame:05_}", false},
        {"{frame:0+5}", true},
        {"{frame:0-0}", true},
        {"{frame:0-1}", false},
        {"{frame:0__5}", false},
        {"{frame:01__0}", true},  // a run of underscores between digits
        {"{frame:03___2d}", true},
        {"{frame:01_0_}", false},
        {"{frame:0+_5}", false},  // the sign does not make the underscore inner
        {"{frame:0+}", false},
        {"{frame:0-}", false},
        {"{frame:0-0__0}", true},
        {"{frame:0-0_1}", false},
        {"{frame:0+3_2}", true},
        {"{frame:0+3_3}", false},  // width 33
        {"{frame:0x5}", false},
        {"{frame:0 5}", false},
        {"plain name: no placeholders", true},
    };
    // Only success or failure is compared; the kind of error is left open, and the template is
    // printed to identify a failing row.
    for (const auto& c : cases)
        EXPECT_EQ(validateNameFormat(c.tmpl) == Err::Ok, c.valid) << c.tmpl;
}

// Returns an empty string on failure, so a test that expects an error must read it through `err`,
// which is set on success too. The result is built from `n` and not from a terminator.
std::string expand(std::string_view t, std::uint64_t cam, std::uint64_t frame, std::uint64_t field, Err* err = nullptr) {
    char buf[kMaxNameBytes];
    std::size_t n = 0;
    Err e = expandNameFormat(t, cam, frame, field, buf, &n);
    if (err) *err = e;
    return e == Err::Ok ? std::string(buf, n) : std::string();
}

TEST(NameFormat, Expansion) {
    EXPECT_EQ(expand("cam{camera}_frame{frame}_field{field}", 2, 17, 0), "cam2_frame17_field0");
    EXPECT_EQ(expand("img_{frame:04d}", 0, 7, 0), "img_0007");
    // The width is a minimum: six digits in a width of 4 are written in full.
    EXPECT_EQ(expand("img_{frame:04d}", 0, 123456, 0), "img_123456");
    EXPECT_EQ(expand("{field:01_0}", 0, 0, 42), "0000000042");
    EXPECT_EQ(expand("{field:01__0d}", 0, 0, 42), "0000000042");
    // 0-0__0 is a width of zero, so nothing is padded.
    EXPECT_EQ(expand("{frame:0-0__0}", 0, 5, 0), "5");
    EXPECT_EQ(expand("{frame:0+3_2}", 0, 5, 0), std::string(31, '0') + "5");
    // The largest 64-bit value has 20 digits, so the widest allowed field adds 12 zeros.
    EXPECT_EQ(expand("{camera:032}", 18446744073709551615ull, 0, 0), "00000000000018446744073709551615");
    Err e;
    std::string t1024(1024, 'x');
    // The size alone proves success, as a failed expansion would give an empty string. 1024 bytes
    // fit and 1025 do not.
    EXPECT_EQ(expand(t1024, 0, 0, 0, &e).size(), 1024u);
    std::string t1025(1025, 'x');
    expand(t1025, 0, 0, 0, &e);
    EXPECT_EQ(e, Err::NoSpaceLeft);
    // The padded number counts towards the limit: 1020 + 8 is 1028 bytes.
    std::string t1020 = std::string(1020, 'x') + "{frame:08}";
    expand(t1020, 0, 3, 0, &e);
    EXPECT_EQ(e, Err::NoSpaceLeft);
    expand("{frame", 0, 0, 0, &e);
    EXPECT_EQ(e, Err::InvalidOutputNameFormat);
}

// A strip of quads long enough to span several scan blocks.
TEST(DataScan, FirstFaultAcrossBlocks) {
    const std::uint64_t n_el = 3000;
    std::vector<double> coords(3 * 2 * (n_el + 1), 0.0);
    std::vector<std::uint64_t> conn;
    // Nodes come in pairs along the strip, and each quad walks round its four corners. Element 0
    // is 0, 2, 3, 1, and element 1 is 2, 4, 5, 3.
    for (std::uint64_t e = 0; e < n_el; ++e) conn.insert(conn.end(), {2 * e, 2 * e + 2, 2 * e + 3, 2 * e + 1});
    std::vector<double> field(2 * (n_el + 1), 1.0);
    KavriMesh m{};
    m.mesh_type = KAVRI_MESH_QUAD4;
    m.coords = {coords.data(), 2 * (n_el + 1), 3};
    m.connectivity = {conn.data(), n_el, 4};
    m.shader_tag = KAVRI_SHADER_NODAL_FIELD;
    m.nodal_fields = {field.data(), 1, 2 * (n_el + 1), 1};
    m.bits = -1;
    Arena a;
    MeshView* v = nullptr;
    ASSERT_EQ(importMeshes(a, &m, 1, &v), Err::Ok);
    // All coordinates are zero, so every quad has no area, yet the scan passes: the degenerate
    // error below comes from repeated indices, not from geometry.
    EXPECT_EQ(scanMeshData(v, 1), Err::Ok);
    // The edits go into the caller's arrays after the import and the scan still sees them, so the
    // views refer to those arrays. The strip has 6002 nodes, far fewer than this index.
    conn[4 * 2600 + 3] = 1u << 30;  // index fault after...
    conn[4 * 2500 + 1] = conn[4 * 2500];  // ...a repeated node
    // Both faults are present, and the one in the lower element, 2500, is reported.
    EXPECT_EQ(scanMeshData(v, 1), Err::DegenerateElementIndices);
    // Restores node 5002, which leaves the fault in element 2600 as the first.
    conn[4 * 2500 + 1] = 2 * 2500 + 2;
    EXPECT_EQ(scanMeshData(v, 1), Err::InvalidConnectivityIndex);
    conn[4 * 2600 + 3] = 2 * 2600 + 1;
    // The very last coordinate is used, so a scan that stopped short of the end would miss it.
    coords[coords.size() - 1] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(scanMeshData(v, 1), Err::NonFiniteCoordinates);
}

}  // namespace
