// Every error name that import and validation can produce, reached through
// the C interface with one small bad input each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "scene.h"

using kavri_test::lastError;
using kavri_test::Scene;

namespace {

// Static storage lets the captureless lambdas below use these constants without naming them in a
// capture list.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Twelve values fit degree 2: a polynomial of that degree in two variables has (2 + 1)(2 + 2) / 2
// = 6 terms, and two such polynomials make 12. The case with a count of 10 is refused for that
// reason.
const double kPoly2[12] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
// The NaN sits at index 7, in the second group of six, so a scan that stopped after the first
// group would miss it.
const double kPoly2NaN[12] = {0, 0, 1, 0, 0, 1, 0, kNaN, 0, 0, 0, 0};

// One bad input and the error name it must produce. The mutation is a plain function pointer, so
// its lambda cannot capture; whatever it needs comes from the scene or from static data. The label
// only identifies the case in a failure message.
struct Case {
    const char* label;
    void (*mutate)(Scene&);
    const char* expected;
};

// Renders the scene and returns the error name, or an empty string on success. The scene holds one
// mesh and one camera, so the counts may only be 0 or 1; a count of 0 also passes a null record
// pointer.
std::string renderError(Scene& s, std::size_t n_meshes = 1, std::size_t n_cams = 1,
                        const KavriOutputBuffer* out = nullptr) {
    int rc = kavriRaster(n_meshes ? &s.mesh : nullptr, n_meshes, n_cams ? &s.cam : nullptr, n_cams, &s.opts,
                         nullptr, out);
    // Read straight after the render, before another library call can replace the text.
    std::string text = lastError();
    // Ties the two error channels together for every caller: return code 0 must come with an empty
    // text and 1 with a name. EXPECT is needed because the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(rc, text.empty() ? 0 : 1);
    return text;
}

// Selects the polynomial lens model with a degree and a count that may disagree on purpose. The
// camera keeps only the pointer, so the coefficients must outlive the render; the callers pass
// static arrays or null.
void usePoly(Scene& s, std::uint32_t degree, const double* coeffs, std::uint64_t count) {
    s.cam.distortion_model = KAVRI_DISTORT_POLYNOMIAL;
    s.cam.poly_degree = degree;
    s.cam.poly_coeffs = coeffs;
    s.cam.poly_coeff_count = count;
}

// Inputs refused while the C records are being imported. Where a scene helper is used it runs
// first, so nothing it sets can overwrite the bad value. The degree 300 case also carries a bad
// mode 5 yet expects the degree's name, which pins the degree check ahead of the mode check.
const Case kImportCases[] = {
    {"mesh type 3", [](Scene& s) { s.mesh.mesh_type = 3; }, "InvalidMeshType"},
    {"mesh type 7", [](Scene& s) { s.mesh.mesh_type = 7; }, "InvalidMeshType"},
    {"coords 2 columns", [](Scene& s) { s.mesh.coords.cols = 2; }, "InvalidCoordsShape"},
    {"connectivity 4 columns for tri3", [](Scene& s) { s.mesh.connectivity.cols = 4; }, "InvalidConnectShape"},
    {"coords NULL", [](Scene& s) { s.mesh.coords.data = nullptr; }, "NullPointer"},
    {"connectivity NULL", [](Scene& s) { s.mesh.connectivity.data = nullptr; }, "NullPointer"},
    {"displacement NULL", [](Scene& s) { s.mesh.displacement = {nullptr, 2, 4, 3}; }, "NullPointer"},
    {"bits 256", [](Scene& s) { s.mesh.bits = 256; }, "InvalidBits"},
    {"mesh scale strategy 4", [](Scene& s) { s.mesh.scale_strategy = 4; }, "InvalidScaleStrategy"},
    {"normal type 3", [](Scene& s) { s.mesh.normal_type = 3; }, "InvalidNormalType"},
    {"texture storage 3 on a nodal mesh", [](Scene& s) { s.mesh.texture_storage = 3; }, "InvalidTextureStorage"},
    {"shader tag 6", [](Scene& s) { s.mesh.shader_tag = 6; }, "InvalidShaderTag"},
    {"texture uvs 3 columns", [](Scene& s) { s.useTextureMonoF64(); s.mesh.uvs.cols = 3; }, "InvalidUVShape"},
    {"texture uvs NULL", [](Scene& s) { s.useTextureMonoF64(); s.mesh.uvs.data = nullptr; }, "NullPointer"},
    {"tex sample 8", [](Scene& s) { s.useTextureMonoF64(); s.mesh.tex_sample = 8; }, "InvalidTexSample"},
    {"tex sample mode 3", [](Scene& s) { s.useTextureMonoF64(); s.mesh.tex_sample_mode = 3; },
     "InvalidTexSampleMode"},
    {"bilinear with lut_lerp",
     [](Scene& s) {
         // Both values are valid by themselves and only the pair is refused: bilinear is not among
         // the six kernels that have a weight table. Catmull-Rom with the same mode is accepted
         // further down.
         s.useTextureMonoF64();
         s.mesh.tex_sample = KAVRI_TEX_BILINEAR;
         s.mesh.tex_sample_mode = KAVRI_TEX_LUT_LERP;
     },
     "InvalidTexSampleConfig"},
    {"rgb tag with 1-channel texture", [](Scene& s) { s.useTextureMonoF64(); s.mesh.shader_tag = 1; },
     "InvalidTexShape"},
    {"texture width 0", [](Scene& s) { s.useTextureMonoF64(); s.mesh.texture_f64.d2 = 0; }, "InvalidTexShape"},
    {"texels NULL", [](Scene& s) { s.useTextureMonoF64(); s.mesh.texture_f64.data = nullptr; }, "NullPointer"},
    {"nodal fields missing", [](Scene& s) { s.mesh.nodal_fields.d2 = 0; }, "MissingNodalField"},
    {"nodal fields NULL", [](Scene& s) { s.mesh.nodal_fields.data = nullptr; }, "NullPointer"},
    {"nodal rgb with 1 field", [](Scene& s) { s.mesh.shader_tag = 5; }, "InvalidNodalRgbFieldCount"},
    {"scale over 2", [](Scene& s) { s.mesh.scale_over = 2; }, "InvalidScaleOver"},
    {"function uvs 3 columns",
     [](Scene& s) {
         // Data and row count are fine, so the column count alone is refused. The name differs
         // from the InvalidUVShape that a textured mesh gets for the same mistake.
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.uvs = {s.uvs.data(), 4, 3};
     },
     "InvalidArray2DShape"},
    {"function uvs NULL",
     [](Scene& s) {
         // The declared shape 4 x 2 is right, so the null data pointer is what gets named. Having
         // no uvs at all is a different matter, accepted in world mode below.
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.uvs = {nullptr, 4, 2};
     },
     "NullPointer"},
    {"function builtin 9", [](Scene& s) { s.useFunction(9); }, "InvalidFuncShaderBuiltin"},
    {"function coord mode 4",
     [](Scene& s) {
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.func_coord_mode = 4;
     },
     "InvalidFuncCoordMode"},
    // Cameras.
    {"poly degree 0", [](Scene& s) { usePoly(s, 0, kPoly2, 12); }, "InvalidPolyDegree"},
    {"poly degree 300", [](Scene& s) { usePoly(s, 300, kPoly2, 12); s.cam.poly_mode = 5; }, "InvalidPolyDegree"},
    {"poly mode 2", [](Scene& s) { usePoly(s, 2, kPoly2, 12); s.cam.poly_mode = 2; }, "InvalidPolyMode"},
    {"poly count 10 for degree 2", [](Scene& s) { usePoly(s, 2, kPoly2, 10); }, "InvalidPolyCoeffCount"},
    {"poly coeffs NULL", [](Scene& s) { usePoly(s, 2, nullptr, 12); }, "NullPointer"},
    {"poly coeff NaN", [](Scene& s) { usePoly(s, 2, kPoly2NaN, 12); }, "NonFinitePolyCoeff"},
    {"distortion model 6", [](Scene& s) { s.cam.distortion_model = 6; }, "InvalidDistortModel"},
    {"gaussian separable 7",
     [](Scene& s) {
         // The type has to be set as well, because the separable field is ignored for the
         // pixel-box type: the same value 7 appears among the accepted cases.
         s.cam.psf_type = KAVRI_PSF_GAUSSIAN;
         s.cam.psf_separable = 7;
     },
     "InvalidSeparablePSF"},
    {"psf type 3", [](Scene& s) { s.cam.psf_type = 3; }, "InvalidPsfType"},
    {"coord sys 2", [](Scene& s) { s.cam.coord_sys = 2; }, "InvalidCoordSys"},
    {"sub-pixel centre map 2", [](Scene& s) { s.cam.sub_pixel_center_map = 2; }, "InvalidSubPixelCenterMap"},
    // Options.
    {"render mode 2", [](Scene& s) { s.opts.render_mode = 2; }, "InvalidRenderMode"},
    {"explicit count without threads", [](Scene& s) { s.opts.parallel_mode = 2; }, "InvalidThreadCount"},
    {"parallel mode 3", [](Scene& s) { s.opts.parallel_mode = 3; s.opts.thread_count = 4; }, "InvalidParallelMode"},
    {"save strategy 4", [](Scene& s) { s.opts.save_strategy = 4; }, "InvalidSaveStrategy"},
    {"image mode 5", [](Scene& s) { s.opts.image_mode = 5; }, "InvalidImageMode"},
    {"hull mode 3", [](Scene& s) { s.opts.hull_mode = 3; }, "InvalidHullMode"},
    {"seed mode 2", [](Scene& s) { s.opts.newton_seed_mode = 2; }, "InvalidNewtonSeedMode"},
    {"seed reuse 2", [](Scene& s) { s.opts.newton_seed_reuse = 2; }, "InvalidNewtonSeedReuse"},
    {"validate mode 3", [](Scene& s) { s.opts.validate_input_mode = 3; }, "InvalidValidateInputMode"},
    {"report mode 3", [](Scene& s) { s.opts.report_mode = 3; }, "InvalidReportMode"},
    {"buffer mode 3", [](Scene& s) { s.opts.buffer_mode = 3; }, "InvalidBufferMode"},
    {"image format 5", [](Scene& s) { s.opts.image_format = 5; }, "InvalidImageFormat"},
    {"options scale strategy 4", [](Scene& s) { s.opts.scale_strategy = 4; }, "InvalidScaleStrategy"},
};

// Inputs that import accepts and validation refuses. They run in the scene's own validation mode
// unless a case sets another, and most change a single field so that no other check can claim the
// name.
const Case kValidationCases[] = {
    {"edge spacing 0", [](Scene& s) { s.opts.distort_edge_spacing = 0; }, "InvalidDistortEdgeSpacing"},
    {"edge spacing NaN", [](Scene& s) { s.opts.distort_edge_spacing = kNaN; }, "InvalidDistortEdgeSpacing"},
    {"tile min above max",
     [](Scene& s) {
         // Only the order of the pair is wrong: 10 as the minimum against 5 as the maximum.
         s.opts.tile_size_min = 10;
         s.opts.tile_size_max = 5;
     },
     "InvalidTileSizeRange"},
    {"tile override above max", [](Scene& s) { s.opts.tile_size_override = 300; }, "InvalidTileSizeOverride"},
    {"frame-wide tile range", [](Scene& s) { s.opts.global_subpx_tile_size_min = 2000; },
     "InvalidGlobalSubpxTileSizeRange"},
    {"frame-wide tile override", [](Scene& s) { s.opts.global_subpx_tile_size_override = 32; },
     "InvalidGlobalSubpxTileSizeOverride"},
    {"stripe range", [](Scene& s) { s.opts.global_subpx_stripe_size_max = 100; },
     "InvalidGlobalSubpxStripeSizeRange"},
    {"stripe override", [](Scene& s) { s.opts.global_subpx_stripe_size_override = 5000; },
     "InvalidGlobalSubpxStripeSizeOverride"},
    {"background NaN", [](Scene& s) { s.opts.background_value = kNaN; }, "InvalidBackgroundValue"},
    {"name format with slash", [](Scene& s) { s.opts.output_name_format = "a/b"; }, "InvalidOutputNameFormat"},
    {"mesh without nodes",
     [](Scene& s) {
         // With zero rows the null pointer gets through import, and the empty mesh is named here
         // instead. A null pointer with rows left in place is a NullPointer, as the import cases
         // show.
         s.mesh.coords = {nullptr, 0, 3};
     },
     "ZeroCoordinateCount"},
    {"mesh without elements", [](Scene& s) { s.mesh.connectivity = {nullptr, 0, 3}; }, "ZeroElementCount"},
    {"displacement of 3 nodes",
     [](Scene& s) {
         // The helper builds a matching array first; then the node dimension alone is cut to 3,
         // against the four nodes of the mesh.
         s.useDisplacement(2);
         s.mesh.displacement.d1 = 3;
     },
     "InvalidDisplacementDimensions"},
    {"tri3_opt with a lens model",
     [](Scene& s) {
         // Either setting is legal alone; the check is on the combination of mesh type and lens
         // model.
         s.mesh.mesh_type = KAVRI_MESH_TRI3_OPT;
         s.cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
     },
     "DistortNotSuppedWithTri3Opt"},
    {"nine nodal fields",
     [](Scene& s) {
         // The array must be static because the mesh stores just its address and the render runs
         // after this lambda has returned. Its 2 x 4 x 9 = 72 values are zero, so no finiteness
         // check can interfere with the field count.
         static double nine[2 * 4 * 9] = {};
         s.mesh.nodal_fields = {nine, 2, 4, 9};
     },
     "InvalidNodalFieldDimensions"},
    {"shader bits 9", [](Scene& s) { s.mesh.bits = 9; }, "InvalidShaderBitDepth"},
    {"fixed range reversed",
     [](Scene& s) {
         // Both bounds are finite, so it is their order, 5 before 2, that is refused.
         s.mesh.scale_strategy = KAVRI_SCALE_FIXED_RANGE;
         s.mesh.scale_bounds[0] = 5;
         s.mesh.scale_bounds[1] = 2;
     },
     "InvalidScalingBounds"},
    {"min_max_to_range above 1",
     [](Scene& s) {
         // The bounds are in order here, so the upper one exceeding 1 is the cause. The accepted
         // range 0.2 to 1.0 shows that 1 itself is allowed.
         s.mesh.scale_strategy = KAVRI_SCALE_MIN_MAX_TO_RANGE;
         s.mesh.scale_bounds[0] = 0.5;
         s.mesh.scale_bounds[1] = 1.5;
     },
     "InvalidScalingBounds"},
    {"texture uvs of 3 rows", [](Scene& s) { s.useTextureMonoF64(); s.mesh.uvs.rows = 3; }, "InvalidUvDimensions"},
    {"function in uv mode without uvs",
     [](Scene& s) {
         // UV mode turns the coordinates from optional into required; without them a function
         // shader is still accepted in world mode.
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.func_coord_mode = KAVRI_COORD_UV;
     },
     "MissingUvs"},
    {"function scale_u 0",
     [](Scene& s) {
         // Position 0 is one of the two scales of the common transform, which must be non-zero as
         // well as finite.
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.func_shader_params[0] = 0;
     },
     "InvalidFuncShaderParams"},
    {"smooth waves p0 0",
     [](Scene& s) {
         // This parameter has to be strictly positive, so 0 is the boundary value that must be
         // refused.
         s.useFunction(KAVRI_FUNC_SMOOTH_WAVES);
         s.mesh.smooth_waves_params[0] = 0;
     },
     "InvalidFuncShaderParams"},
    {"raised cosine zero period",
     [](Scene& s) {
         // Zero is the refused value for this period, not a small or a negative one.
         s.useFunction(KAVRI_FUNC_RAISED_COSINE_GRID);
         s.mesh.raised_cosine_grid_params[3] = 0;
     },
     "InvalidFuncShaderParams"},
    {"quadratic NaN", [](Scene& s) { s.useFunction(KAVRI_FUNC_QUADRATIC); s.mesh.quadratic_params[23] = kNaN; },
     "InvalidFuncShaderParams"},
    {"camera 0 pixels", [](Scene& s) { s.cam.pixels_x = 0; }, "InvalidCameraPixels"},
    {"negative pixel size", [](Scene& s) { s.cam.pixel_size_y_m = -1e-6; }, "InvalidCameraPixelSize"},
    {"focal length 0", [](Scene& s) { s.cam.focal_length_m = 0; }, "InvalidCameraFocalLength"},
    // Positive and finite, but focal length / pixel size overflows.
    {"pixel height 5e-324", [](Scene& s) { s.cam.pixel_size_y_m = 5e-324; }, "InvalidCameraPixelSize"},
    {"pixel width 5e-324 under structure checks",
     [](Scene& s) {
         // Repeats the overflow with structure checks only, so the pixel scale must be tested
         // there and not in the data scan.
         s.opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE;
         s.cam.pixel_size_x_m = 5e-324;
     },
     "InvalidCameraPixelSize"},
    {"pixel 1e-300 with a 1e10 m focal length", [](Scene& s) {
         // Both values are finite and positive, but 1e10 / 1e-300 = 1e310 lies beyond the largest
         // double, about 1.8e308.
         s.cam.pixel_size_x_m = 1e-300;
         s.cam.focal_length_m = 1e10;
     }, "InvalidCameraPixelSize"},
    {"focal length checked before the pixel scale",
     [](Scene& s) {
         // Either value alone would make the quotient infinite. Expecting the focal length's name
         // fixes the order: the length is tested first, then the quotient.
         s.cam.pixel_size_y_m = 5e-324;
         s.cam.focal_length_m = kInf;
     },
     "InvalidCameraFocalLength"},
    {"sub-sample 0", [](Scene& s) { s.cam.sub_sample = 0; }, "InvalidCameraSubSample"},
    {"stripe of half a pixel row",
     [](Scene& s) {
         // The stripe height counts sub-pixel rows. At two of them to a pixel, 257 / 2 = 128.5, so
         // the stripe would end in the middle of a pixel row.
         s.opts.buffer_mode = KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE;
         s.opts.global_subpx_stripe_size_override = 257;
     },
     "GlobalSubpxStripeSizeNotAligned"},
    {"camera 5e-7 m from its ROI",
     [](Scene& s) {
         // Matching y and z leaves x as the whole distance, 5e-7 m. The accepted twin at 2e-6 m
         // brackets the limit from the other side.
         s.cam.pos_x_m = s.cam.roi_cent_x_m + 5e-7;
         s.cam.pos_y_m = s.cam.roi_cent_y_m;
         s.cam.pos_z_m = s.cam.roi_cent_z_m;
     },
     "InvalidCameraRoi"},
    {"position infinite", [](Scene& s) { s.cam.pos_z_m = kInf; }, "InvalidCameraRoi"},
    {"NaN angle", [](Scene& s) { s.cam.rot_beta_y = kNaN; }, "InvalidCameraRotation"},
    {"brown-conrady NaN k1",
     [](Scene& s) {
         s.cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
         s.cam.k1 = kNaN;
     },
     "InvalidCameraDistort"},
    {"ext NaN tau_y",
     [](Scene& s) {
         s.cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY_EXT;
         s.cam.tau_y = kNaN;
     },
     "InvalidCameraDistort"},
    {"gaussian sigma 0", [](Scene& s) { s.cam.psf_type = KAVRI_PSF_GAUSSIAN; s.cam.psf_radius = 1; },
     "InvalidCameraPsf"},
    {"anisotropic negative radius",
     [](Scene& s) {
         // Both sigmas are valid, which leaves the negative radius as the only reason for refusal.
         s.cam.psf_type = KAVRI_PSF_ANISOTROPIC_GAUSSIAN;
         s.cam.psf_sigma_x = s.cam.psf_sigma_y = 1;
         s.cam.psf_radius = -1;
     },
     "InvalidCameraPsf"},
    {"frame-wide tile not aligned",
     [](Scene& s) {
         // A factor of 3 is legal with tile-local buffers, as an accepted case shows. The
         // frame-wide buffer adds the demand that a tile hold whole pixels.
         s.opts.buffer_mode = KAVRI_BUFFER_GLOBAL_SUBPX_FULL;
         s.cam.sub_sample = 3;
     },
     "GlobalSubpxTileSizeNotAligned"},
    {"stripe not aligned",
     [](Scene& s) {
         s.opts.buffer_mode = KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE;
         s.opts.global_subpx_stripe_size_override = 257;
     },
     "GlobalSubpxStripeSizeNotAligned"},
    {"rgb image of one field", [](Scene& s) { s.opts.image_mode = KAVRI_IMAGE_RGB; }, "UnsuppedImageModeFieldCount"},
    {"memory without a buffer", [](Scene& s) { s.opts.save_strategy = KAVRI_SAVE_MEMORY; }, "InvalidOutputBuff"},
    // The data scan.
    {"index past the nodes", [](Scene& s) { s.conn[4] = 99; }, "InvalidConnectivityIndex"},
    {"repeated node", [](Scene& s) { s.conn[2] = 1; }, "DegenerateElementIndices"},
    {"NaN coordinate", [](Scene& s) { s.coords[7] = kNaN; }, "NonFiniteCoordinates"},
    {"infinite displacement",
     [](Scene& s) {
         // Index 23 is the last of the 2 x 4 x 3 = 24 values, so the scan has to cover the whole
         // array, and the negative sign shows that both infinities count.
         s.useDisplacement(2);
         s.disp[23] = -kInf;
     },
     "NonFiniteDisplacements"},
    {"NaN nodal field", [](Scene& s) { s.field[7] = kNaN; }, "NonFiniteNodalFields"},
    {"NaN texture coordinate", [](Scene& s) { s.useTextureMonoF64(); s.uvs[3] = kNaN; }, "NonFiniteUvs"},
    {"NaN texel", [](Scene& s) { s.useTextureMonoF64(); s.texels[15] = kNaN; }, "NonFiniteTexels"},
    {"NaN function coordinate",
     [](Scene& s) {
         // The mesh has to be given the coordinates before a scan can reach them. Writing the NaN
         // afterwards still works, because the mesh points into the scene's own array.
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.uvs = {s.uvs.data(), 4, 2};
         s.uvs[0] = kNaN;
     },
     "NonFiniteUvs"},
};

// Checks that run in every validation mode, also off, since the render
// reads through these values.
const Case kSafetyCases[] = {
    {"index past the nodes", [](Scene& s) { s.conn[5] = 4; }, "InvalidConnectivityIndex"},
    {"displacement of 3 nodes",
     [](Scene& s) {
         // Three declared nodes against four in the mesh: a read for node 3 would leave the
         // declared range of its frame, so switching validation off must not let this through.
         s.useDisplacement(2);
         s.mesh.displacement.d1 = 3;
     },
     "InvalidDisplacementDimensions"},
    {"nodal fields of 3 nodes", [](Scene& s) { s.mesh.nodal_fields.d1 = 3; }, "InvalidNodalFieldDimensions"},
    {"texture uvs of 3 rows", [](Scene& s) { s.useTextureMonoF64(); s.mesh.uvs.rows = 3; }, "InvalidUvDimensions"},
    {"function uvs of 3 rows",
     [](Scene& s) {
         // Same reasoning for coordinates: the mesh's fourth node would have no row.
         s.useFunction(KAVRI_FUNC_CONSTANT);
         s.mesh.uvs = {s.uvs.data(), 3, 2};
     },
     "InvalidUvDimensions"},
    {"70000 pixels", [](Scene& s) { s.cam.pixels_x = 70000; }, "InvalidCameraPixels"},
    {"sub-sample overflow",
     [](Scene& s) {
         // The product 40000 x 60000 = 2.4e9 is past 2147483647, the signed 32-bit maximum. The
         // pixel count passes by itself, so the sub-sample factor gets the blame.
         s.cam.pixels_y = 40000;
         s.cam.sub_sample = 60000;
     },
     "InvalidCameraSubSample"},
    {"stripe of half a pixel row",
     [](Scene& s) {
         s.opts.buffer_mode = KAVRI_BUFFER_GLOBAL_SUBPX_STRIPE;
         s.opts.global_subpx_stripe_size_override = 257;
     },
     "GlobalSubpxStripeSizeNotAligned"},
    {"psf halo too wide",
     [](Scene& s) {
         // The sigma is valid, so the name can only come from the radius, whose halo would be far
         // larger than a frame.
         s.cam.psf_type = KAVRI_PSF_GAUSSIAN;
         s.cam.psf_sigma_x = 1;
         s.cam.psf_radius = 1e6;
     },
     "InvalidCameraPsf"},
    {"psf radius NaN",
     [](Scene& s) {
         // NaN compares false with everything, so a plain "greater than the limit" test would let
         // it pass; this case demands an explicit refusal.
         s.cam.psf_type = KAVRI_PSF_GAUSSIAN;
         s.cam.psf_sigma_x = 1;
         s.cam.psf_radius = kNaN;
     },
     "InvalidCameraPsf"},
    {"lens model with spacing 0",
     [](Scene& s) {
         // With a lens model active the render uses the edge spacing, so a zero is refused even
         // when validation is off.
         s.cam.distortion_model = KAVRI_DISTORT_BROWN_CONRADY;
         s.opts.distort_edge_spacing = 0;
     },
     "InvalidDistortEdgeSpacing"},
    {"image bit depth 17", [](Scene& s) { s.opts.image_bit_depth = 17; }, "InvalidBits"},
    {"image bit depth low byte 0", [](Scene& s) { s.opts.image_bit_depth = 0x100; }, "InvalidBits"},
    {"memory with a wrong buffer",
     [](Scene& s) {
         // The test body sees this strategy and supplies a buffer of the wrong size.
         s.opts.save_strategy = KAVRI_SAVE_MEMORY;
     },
     "InvalidOutputBuff"},
};

class InputErrors : public ::testing::TestWithParam<Case> {};

// Each case starts from a fresh scene, so mutations never add up. No output buffer is passed,
// which is exactly what the case of memory saving without a buffer relies on.
TEST_P(InputErrors, NamedError) {
    Scene s;
    GetParam().mutate(s);
    EXPECT_EQ(renderError(s), GetParam().expected) << GetParam().label;
}

// The prefix becomes part of the suite name, as in Import/InputErrors, so both tables can share
// one test body and failures still show which table they came from.
INSTANTIATE_TEST_SUITE_P(Import, InputErrors, ::testing::ValuesIn(kImportCases));
INSTANTIATE_TEST_SUITE_P(Validation, InputErrors, ::testing::ValuesIn(kValidationCases));

// A fixture of its own, since these cases run through a different body, once per validation mode.
class SafetyChecks : public ::testing::TestWithParam<Case> {};

TEST_P(SafetyChecks, RejectedInEveryMode) {
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        // The scene is rebuilt for each mode because the mutation alters it. The mode is set
        // before the mutation, and none of the safety cases changes it, so all three modes are
        // really exercised.
        Scene s;
        s.opts.validate_input_mode = mode;
        GetParam().mutate(s);
        double buf[1] = {};
        // The descriptor agrees with its storage, 1 x 1 x 1 x 1 x 1 = 1 double, but not with the
        // frames to be written. It is passed only for memory saving, so the other cases run
        // without any output buffer.
        KavriOutputBuffer wrong{buf, {1, 1, 1, 1, 1}};
        const bool needs_buffer = s.opts.save_strategy == KAVRI_SAVE_MEMORY;
        EXPECT_EQ(renderError(s, 1, 1, needs_buffer ? &wrong : nullptr), GetParam().expected)
            << GetParam().label << " in mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, SafetyChecks, ::testing::ValuesIn(kSafetyCases));

// A plain TEST may reuse the name InputErrors because the parameterised suites are registered
// under their prefixes.
TEST(InputErrors, MissingRecords) {
    Scene s;
    // A count of 0 comes with a null pointer here, and the missing record is still what gets
    // named, so the count is looked at before the pointer.
    EXPECT_EQ(renderError(s, 0, 1), "NoMeshes");
    EXPECT_EQ(renderError(s, 1, 0), "NoCameras");
    // Called directly because renderError sends a null pointer only together with a count of 0,
    // while these need a count of 1.
    EXPECT_EQ(kavriRaster(nullptr, 1, &s.cam, 1, &s.opts, nullptr, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriRaster(&s.mesh, 1, nullptr, 1, &s.opts, nullptr, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    EXPECT_EQ(kavriRaster(&s.mesh, 1, &s.cam, 1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(lastError(), "NullPointer");
    // The shape is plausible and only the data pointer is null, so the expected name is
    // NullPointer and not the InvalidOutputBuff of a buffer with the wrong size.
    KavriOutputBuffer nulldata{nullptr, {1, 2, 1, 24, 32}};
    s.opts.save_strategy = KAVRI_SAVE_MEMORY;
    EXPECT_EQ(renderError(s, 1, 1, &nulldata), "NullPointer");
}

// With several faults, the fixed order decides the name.
TEST(InputErrors, FirstFaultInFixedOrderWins) {
    // Each entry plants at least two faults that would be reported under different names and
    // expects the one checked earlier. Reordering checks in the library therefore shows up here,
    // even if every single-fault case still passes.
    const Case cases[] = {
        {"meshes are checked before cameras",
         [](Scene& s) {
             s.cam.pixels_x = 0;
             s.mesh.coords = {nullptr, 0, 3};
         },
         "ZeroCoordinateCount"},
        {"render mode before parallel mode",
         [](Scene& s) {
             s.opts.render_mode = 2;
             s.opts.parallel_mode = 9;
         },
         "InvalidRenderMode"},
        {"image format before scale strategy",
         [](Scene& s) {
             s.opts.image_format = 5;
             s.opts.scale_strategy = 4;
         },
         "InvalidImageFormat"},
        {"edge spacing before any mesh",
         [](Scene& s) {
             // The mesh is retyped consistently, one row of four indices, so import accepts it and
             // the spacing is left to be named before any check on the mesh itself.
             s.opts.distort_edge_spacing = 0;
             s.mesh.mesh_type = KAVRI_MESH_QUAD4;
             s.mesh.connectivity.cols = 4;
             s.mesh.connectivity.rows = 1;
         },
         "InvalidDistortEdgeSpacing"},
        {"index before repeated node", [](Scene& s) { s.conn[0] = 0, s.conn[1] = 0, s.conn[2] = 99; },
         "InvalidConnectivityIndex"},
        {"uvs scanned before texels",
         [](Scene& s) {
             // Both arrays belong to the same mesh, so this fixes the order within one mesh's data
             // scan.
             s.useTextureMonoF64();
             s.uvs[0] = kNaN;
             s.texels[0] = kNaN;
         },
         "NonFiniteUvs"},
        {"structure checks before the added safety checks",
         [](Scene& s) {
             // Index 99 is refused in every mode, but under structure checks that test comes after
             // the structural ones, so the negative focal length is named first.
             s.opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE;
             s.conn[0] = 99;
             s.cam.focal_length_m = -1;
         },
         "InvalidCameraFocalLength"},
        {"meshes are imported before cameras",
         [](Scene& s) {
             // Three bad records at once; the next case drops the mesh fault, and together they
             // fix the import order as meshes, cameras, options.
             s.mesh.mesh_type = 3;
             s.cam.distortion_model = 9;
             s.opts.render_mode = 5;
         },
         "InvalidMeshType"},
        {"cameras are imported before options",
         [](Scene& s) {
             s.cam.distortion_model = 9;
             s.opts.render_mode = 5;
         },
         "InvalidDistortModel"},
    };
    for (const auto& c : cases) {
        Scene s;
        c.mutate(s);
        EXPECT_EQ(renderError(s), c.expected) << c.label;
    }
}

// A bad index in one mesh and a bad shape in a later one: the shape fault
// is structural and is named first in every validation mode, off included.
TEST(InputErrors, ShapeFaultsBeforeIndexFaultsInEveryMode) {
    // The shape mutation is applied to the second mesh only; the first always carries the bad
    // index.
    struct Two {
        const char* label;
        void (*break_shape)(Scene&);
        const char* expected;
    };
    const Two cases[] = {
        {"displacement", [](Scene& s) { s.useDisplacement(2); s.mesh.displacement.d1 = 3; },
         "InvalidDisplacementDimensions"},
        {"nodal fields", [](Scene& s) { s.mesh.nodal_fields.d1 = 3; }, "InvalidNodalFieldDimensions"},
        {"texture uvs", [](Scene& s) { s.useTextureMonoF64(); s.mesh.uvs.rows = 3; }, "InvalidUvDimensions"},
    };
    for (const auto& c : cases) {
        for (std::uint32_t mode : {0u, 1u, 2u}) {
            // Two scenes, since each owns the arrays its mesh points to. Both must stay alive
            // until the render returns, as the records copied into the array below still refer to
            // them.
            Scene first, second;
            // A validator that finished one mesh before starting the next would report this index
            // first, which is what the test rules out.
            first.conn[4] = 99;
            c.break_shape(second);
            KavriMesh meshes[2] = {first.mesh, second.mesh};
            // Camera and options come from the second scene, so the mode has to be set there.
            second.opts.validate_input_mode = mode;
            int rc = kavriRaster(meshes, 2, &second.cam, 1, &second.opts, nullptr, nullptr);
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(lastError(), c.expected) << c.label << " in mode " << mode;
        }
    }
}

// A sub-pixel factor of 0 renders as 2: with validation off the frame
// renders; the structure checks name it.
TEST(InputErrors, SubSampleZeroIsRefusedOnlyByTheStructureChecks) {
    // An empty expected name means success, and renderError then also demands return code 0.
    const struct {
        std::uint32_t mode;
        const char* expected;
    } cases[] = {{KAVRI_VALIDATE_OFF, ""},
                 {KAVRI_VALIDATE_STRUCTURE, "InvalidCameraSubSample"},
                 {KAVRI_VALIDATE_STRUCTURE_AND_DATA, "InvalidCameraSubSample"}};
    for (const auto& c : cases) {
        Scene s;
        s.cam.sub_sample = 0;
        s.opts.validate_input_mode = c.mode;
        EXPECT_EQ(renderError(s), c.expected) << "mode " << c.mode;
    }
}

TEST(InputErrors, AcceptedEdgeCases) {
    // There is no expected name, because every entry must render without an error.
    struct Ok {
        const char* label;
        void (*mutate)(Scene&);
    };
    // Near neighbours of refused inputs, which keep the checks from growing too strict. Bit depths
    // 8 and 12 stand against the refused 9, and displacement with a zero dimension may have null
    // data although a non-empty one may not.
    const Ok cases[] = {
        {"displacement with a zero dimension and NULL data", [](Scene& s) { s.mesh.displacement = {nullptr, 0, 4, 3}; }},
        {"bits 8", [](Scene& s) { s.mesh.bits = 8; }},
        {"bits 12", [](Scene& s) { s.mesh.bits = 12; }},
        {"camera 2e-6 m from its ROI",
         [](Scene& s) {
             // Four times the refused distance of 5e-7 m, again along x alone.
             s.cam.pos_x_m = s.cam.roi_cent_x_m + 2e-6;
             s.cam.pos_y_m = s.cam.roi_cent_y_m;
             s.cam.pos_z_m = s.cam.roi_cent_z_m;
         }},
        {"catmull-rom with lut_lerp",
         [](Scene& s) {
             s.useTextureMonoF64();
             s.mesh.tex_sample = KAVRI_TEX_CATMULL_ROM;
             s.mesh.tex_sample_mode = KAVRI_TEX_LUT_LERP;
         }},
        {"min_max_to_range 0.2..1", [](Scene& s) {
             s.mesh.scale_strategy = KAVRI_SCALE_MIN_MAX_TO_RANGE;
             s.mesh.scale_bounds[0] = 0.2;
             s.mesh.scale_bounds[1] = 1.0;
         }},
        {"pixel-box psf ignores its fields", [](Scene& s) { s.cam.psf_separable = 7; s.cam.psf_radius = kNaN; }},
        {"brown-conrady ignores a NULL map", [](Scene& s) { s.cam.distortion_model = 1; }},
        {"tile-local ignores frame-wide alignment", [](Scene& s) { s.cam.sub_sample = 3; }},
        {"function without uvs in world mode", [](Scene& s) { s.useFunction(KAVRI_FUNC_CHECKERBOARD); }},
        {"image bit depth 0x108 reads as 8", [](Scene& s) { s.opts.image_bit_depth = 0x108; }},
        {"reserved bytes and padding hold anything",
         [](Scene& s) {
             // Non-zero patterns are used so that a check on these bytes, or a use of them as
             // settings, could turn up as an error.
             std::memset(s.mesh.reserved, 0xAB, sizeof s.mesh.reserved);
             s.mesh.pad0_ = s.mesh.pad1_ = s.mesh.pad2_ = s.mesh.pad3_ = s.mesh.pad4_ = 0xFFFFFFFFu;
             s.cam.pad0_ = s.cam.pad1_ = s.cam.pad2_ = s.cam.pad3_ = 0xFFFFFFFFu;
             s.opts.pad0_ = 0xFFFF;
             s.opts.pad1_ = s.opts.pad3_ = s.opts.pad5_ = 0xFFFFFFFFu;
             s.opts.pad2_ = 0xFF;
             std::memset(s.opts.pad4_, 0xFF, sizeof s.opts.pad4_);
         }},
        {"fields of other shader tags are not read",
         [](Scene& s) {
             // The scene's default shader is nodal, so texture and function settings must be
             // ignored, even a null coordinate array of shape 5 x 7. Texture storage is the
             // exception: a bad value is refused on a nodal mesh too.
             s.mesh.tex_sample = 99;
             s.mesh.tex_sample_mode = 99;
             s.mesh.func_shader_builtin = 99;
             s.mesh.func_coord_mode = 99;
             s.mesh.uvs = {nullptr, 5, 7};
         }},
    };
    for (const auto& c : cases) {
        Scene s;
        c.mutate(s);
        std::string err = renderError(s);
        // Valid input renders without an error.
        EXPECT_EQ(err, "") << c.label;
    }
}

}  // namespace
