/*
 * Checks the cameras, meshes and settings of a render call and works out its output dimensions in
 * a RenderPlan. validateByMode picks the path: one mode only plans, one runs the structural checks
 * of validateRenderInputs, and one adds scanMeshData, which reads the array contents. A path that
 * has found no fault ends in checkRenderSafety. Checks stop at the first fault and return its Err,
 * so their order decides which error a caller sees. Shape checks come ahead of the data scans,
 * which rely on the counts and widths stored in the views.
 */
#include "api/validate.h"

#include <cmath>

#include "api/name_format.h"
#include "camera/lens.h"
#include "core/numconv.h"

namespace kavri {
namespace {

bool finite(double v) noexcept { return !isNonFinite(v); }

template <std::size_t N>
bool allFinite(const double* p) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (!finite(p[i])) return false;
    return true;
}

// Both bounds are inclusive and lo == hi is allowed, which leaves one legal size. A bad range is
// reported before a bad override, and an absent override passes. With lo 16 and hi 64, an override
// of 64 passes and 65 returns override_err.
Err checkRange(std::uint16_t lo, std::uint16_t hi, OptU16 ov, Err range_err, Err override_err) noexcept {
    if (lo > hi) return range_err;
    if (ov.present && (ov.value < lo || ov.value > hi)) return override_err;
    return Err::Ok;
}

Err checkBitsAndBounds(const ValueMapping& m) noexcept {
    if (m.bits_present) {
        std::uint8_t b = m.bits;
        if (b != 8 && b != 10 && b != 12 && b != 14 && b != 16) return Err::InvalidShaderBitDepth;
    }
    const double lo = m.scale_min, hi = m.scale_max;
    // Only these two strategies test the bounds. fixed_range takes any finite ordered pair, while
    // min_max_to_range also keeps both inside 0 to 1, so 0.2 and 1.5 pass the first and fail the
    // second.
    if (m.scale_strategy == ScaleStrategy::fixed_range) {
        if (!finite(lo) || !finite(hi) || !(lo <= hi)) return Err::InvalidScalingBounds;
    } else if (m.scale_strategy == ScaleStrategy::min_max_to_range) {
        if (!finite(lo) || !finite(hi) || !(0.0 <= lo && lo <= hi && hi <= 1.0)) return Err::InvalidScalingBounds;
    }
    return Err::Ok;
}

bool uvsMatch(const MeshView& m) noexcept {
    return m.uvs.ndim == 2 && m.uvs.shape[0] == m.nodeCount() && m.uvs.shape[1] == 2;
}

bool displacementMatches(const MeshView& m) noexcept {
    const auto& d = m.displacement;
    if (d.ndim != 3 || d.shape[0] == 0 || d.shape[1] != m.nodeCount() || d.shape[2] != 3) return false;
    // The element count must equal the product of the shape: 100 nodes and a leading dimension of
    // 2 need 300 * 2 = 600. An overflowing product is refused, since a wrapped value could agree
    // with a small count.
    std::uint64_t n;
    return !mulOverflow(3 * m.nodeCount(), d.shape[0], &n) && d.count == n;
}

bool nodalFieldsMatch(const MeshView& m) noexcept {
    const auto& f = m.nodal_fields;
    return f.ndim == 3 && f.shape[0] != 0 && f.shape[1] == m.nodeCount() && f.shape[2] >= 1 && f.shape[2] <= 8;
}

// Texture layout is channels, height, width. The array must agree with tex_height and tex_width,
// so that the mesh's two descriptions of the image cannot differ.
template <class T>
bool textureMatches(const NdArrayT<const T>& t, std::uint64_t ch, const MeshView& m) noexcept {
    return t.ndim == 3 && t.shape[0] == ch && t.shape[1] != 0 && t.shape[2] != 0 && t.shape[1] == m.tex_height &&
           t.shape[2] == m.tex_width;
}

bool textureDimsOk(const MeshView& m) noexcept {
    switch (m.shader_kind) {
        case ShaderKind::tex_mono_u8: return textureMatches(m.texture_u8, 1, m);
        case ShaderKind::tex_mono_u16: return textureMatches(m.texture_u16, 1, m);
        case ShaderKind::tex_mono_f64: return textureMatches(m.texture_f64, 1, m);
        case ShaderKind::tex_rgb_u8: return textureMatches(m.texture_u8, 3, m);
        case ShaderKind::tex_rgb_u16: return textureMatches(m.texture_u16, 3, m);
        case ShaderKind::tex_rgb_f64: return textureMatches(m.texture_f64, 3, m);
        default: return false;
    }
}

bool anyLensModel(const CameraRecord* cams, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        if (cams[i].distortion.model != DistortionModel::none) return true;
    return false;
}

// Looks at shapes and parameters only; index and coordinate values are left to scanMeshData and
// checkRenderSafety. The cameras are needed for a single rule, which refuses tri3_opt as soon as
// one camera has a lens model.
Err validateMesh(const MeshView& m, const CameraRecord* cams, std::size_t n_cams) noexcept {
    if (m.nodeCount() == 0) return Err::ZeroCoordinateCount;
    if (m.coords.cols != 3 || m.coords.count != 3 * m.nodeCount()) return Err::InvalidCoordinateDimensions;
    if (m.elementCount() == 0) return Err::ZeroElementCount;
    const std::uint64_t npe = nodesPerElement(m.mesh_type);
    if (m.connectivity.cols != npe || m.connectivity.count != m.elementCount() * npe)
        return Err::InvalidConnectivityDimensions;
    if (m.has_displacement && !displacementMatches(m)) return Err::InvalidDisplacementDimensions;
    if (m.mesh_type == MeshType::tri3_opt && anyLensModel(cams, n_cams)) return Err::DistortNotSuppedWithTri3Opt;
    if (m.shader_kind == ShaderKind::nodal_fields) {
        if (!nodalFieldsMatch(m)) return Err::InvalidNodalFieldDimensions;
        return checkBitsAndBounds(m.mapping);
    }
    if (isTextureKind(m.shader_kind)) {
        if (!textureDimsOk(m)) return Err::InvalidTextureDimensions;
        // Tested without asking has_uvs: a textured mesh cannot do without one uv pair per node.
        if (!uvsMatch(m)) return Err::InvalidUvDimensions;
        // Nearest and bilinear sampling accept the exact mode only; other samplers may use any
        // mode.
        if ((m.tex_sample == TexSample::nearest || m.tex_sample == TexSample::bilinear) &&
            m.tex_sample_mode != TexSampleMode::exact)
            return Err::InvalidTexSampleConfig;
        return checkBitsAndBounds(m.mapping);
    }
    // What remains are kinds that are neither nodal nor textured. Their uvs are optional, but must
    // match if given, and func_coord_mode uv makes them compulsory.
    if (m.has_uvs && !uvsMatch(m)) return Err::InvalidUvDimensions;
    if (!m.has_uvs && m.func_coord_mode == FuncCoordMode::uv) return Err::MissingUvs;
    KAVRI_TRY(checkBitsAndBounds(m.mapping));
    return validateFuncShaderParams(m.func.builtin, m.func);
}

// Accepts r as a row-major rotation if its rows have unit length, are mutually perpendicular and
// give determinant +1, within 0.01. Finiteness is tested first because a NaN would make the >
// comparisons below false.
bool rotationOk(const double* r) noexcept {
    for (int i = 0; i < 9; ++i)
        if (!finite(r[i])) return false;
    for (int row = 0; row < 3; ++row) {
        const double* v = r + 3 * row;
        double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // The tolerance applies to the squared length: a row (1.004, 0, 0) gives 1.008 and passes,
        // (1.006, 0, 0) gives 1.012 and fails.
        if (std::fabs(len2 - 1.0) > 0.01) return false;
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (auto& p : pairs) {
        const double* a = r + 3 * p[0];
        const double* b = r + 3 * p[1];
        if (std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) > 0.01) return false;
    }
    double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                 r[2] * (r[3] * r[7] - r[4] * r[6]);
    // The determinant tells a rotation from a mirror. diag(1, 1, -1) passes both row tests, but
    // its determinant is -1, which is 2 away from 1.
    return std::fabs(det - 1.0) <= 0.01;
}

bool distortionOk(const Distortion& d) noexcept {
    // Five and fourteen are the numbers of doubles in BrownConrady and BrownConradyExt, read in
    // sequence from k1. A coefficient added to either struct goes untested until its count here is
    // raised.
    if (d.hasBrownConrady() && !allFinite<5>(&d.bc.k1)) return false;
    if (d.hasExt() && !allFinite<14>(&d.ext.k1)) return false;
    if (d.hasPoly() && checkPolyMap(d.poly) != Err::Ok) return false;
    return true;
}

// Looks only at the members that belong to the type. Sigmas must be positive, a radius of 0 is
// allowed, the angle may be any finite value, and an unknown type fails.
bool psfOk(const Psf& p) noexcept {
    switch (p.type) {
        case PsfType::pixel_box: return true;
        case PsfType::gaussian:
            return finite(p.gaussian.sigma) && p.gaussian.sigma > 0 && finite(p.gaussian.radius) &&
                   p.gaussian.radius >= 0;
        case PsfType::anisotropic_gaussian:
            return finite(p.aniso.sigma_x) && p.aniso.sigma_x > 0 && finite(p.aniso.sigma_y) && p.aniso.sigma_y > 0 &&
                   finite(p.aniso.angle) && finite(p.aniso.radius) && p.aniso.radius >= 0;
    }
    return false;
}

Err validateCamera(const CameraRecord& c, const RenderConfig& cfg) noexcept {
    if (c.pixels_x == 0 || c.pixels_y == 0) return Err::InvalidCameraPixels;
    if (!finite(c.pixel_size_x_m) || !(c.pixel_size_x_m > 0) || !finite(c.pixel_size_y_m) ||
        !(c.pixel_size_y_m > 0))
        return Err::InvalidCameraPixelSize;
    if (!finite(c.focal_length_m) || !(c.focal_length_m > 0)) return Err::InvalidCameraFocalLength;
    // A pixel so small that focal length / pixel size overflows leaves no
    // finite pixel scale: every projected point would be infinite.
    if (!finite(c.focal_length_m / c.pixel_size_x_m) || !finite(c.focal_length_m / c.pixel_size_y_m))
        return Err::InvalidCameraPixelSize;
    // Has to precede the alignment tests below, where sub_sample is the divisor of a modulo.
    if (c.sub_sample == 0) return Err::InvalidCameraSubSample;
    const double pts[6] = {c.pos_x_m, c.pos_y_m, c.pos_z_m, c.roi_cent_x_m, c.roi_cent_y_m, c.roi_cent_z_m};
    if (!allFinite<6>(pts)) return Err::InvalidCameraRoi;
    double dx = c.pos_x_m - c.roi_cent_x_m, dy = c.pos_y_m - c.roi_cent_y_m, dz = c.pos_z_m - c.roi_cent_z_m;
    // The limit is on the squared distance, so the camera must be at least about 1e-6 from the roi
    // centre. A gap of 1e-7 on one axis gives 1e-14 and is refused.
    if (dx * dx + dy * dy + dz * dz < 1e-12) return Err::InvalidCameraRoi;
    if (!rotationOk(c.rot_matrix)) return Err::InvalidCameraRotation;
    if (!distortionOk(c.distortion)) return Err::InvalidCameraDistort;
    if (!psfOk(c.psf)) return Err::InvalidCameraPsf;
    // Tile-local buffers skip the alignment rules. For the others a tile edge must hold whole
    // pixels: an edge of 64 with sub_sample 4 leaves no remainder, with sub_sample 3 it leaves 1.
    if (cfg.buffer_mode != BufferMode::tile_local) {
        if (cfg.globalSubpxTileEdge() % c.sub_sample != 0) return Err::GlobalSubpxTileSizeNotAligned;
        if (cfg.buffer_mode == BufferMode::global_subpx_stripe && cfg.globalSubpxStripeHeight() % c.sub_sample != 0)
            return Err::GlobalSubpxStripeSizeNotAligned;
    }
    return Err::Ok;
}

void planFramesAndFields(const MeshView* meshes, std::size_t n, RenderPlan* plan) noexcept {
    const MeshExtent e = meshExtent(meshes, n);
    plan->max_frames = e.frames;
    plan->max_mesh_fields = e.fields;
}

// Dimensions are ordered camera, frame, field, row, column; max_frames and output_fields must
// already be set. Width and height maxima are taken separately: cameras of 640 x 480 and 320 x 800
// give 800 rows of 640 columns.
void planPixels(const CameraRecord* cams, std::size_t n, RenderPlan* plan) noexcept {
    const ImageExtent e = largestImage(cams, n);
    plan->out_dims[0] = n;
    plan->out_dims[1] = plan->max_frames;
    plan->out_dims[2] = plan->output_fields;
    plan->out_dims[3] = e.pixels_y;
    plan->out_dims[4] = e.pixels_x;
}

// A buffer is demanded when the save strategy includes memory and refused otherwise. Its shape
// must equal the plan in all five dimensions; a larger buffer fails too.
Err checkOutputBuffer(const RenderConfig& cfg, const NdArray* output, const RenderPlan& plan) noexcept {
    const bool needs = cfg.save_strategy == SaveStrategy::memory || cfg.save_strategy == SaveStrategy::files_and_memory;
    if (!needs) return output ? Err::InvalidOutputBuff : Err::Ok;
    if (!output || output->ndim != 5) return Err::InvalidOutputBuff;
    for (int k = 0; k < 5; ++k)
        if (output->shape[k] != plan.out_dims[k]) return Err::InvalidOutputBuff;
    return Err::Ok;
}

}  // namespace

MeshExtent meshExtent(const MeshView* meshes, std::size_t n) noexcept {
    MeshExtent e;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t f = meshes[i].frameCount();
        if (f > e.frames) e.frames = f;
        const std::uint8_t k = meshes[i].fieldCount();
        if (k > e.fields) e.fields = k;
    }
    return e;
}

// Modes other than fields accept a single value of m; rgb_to_grey, for example, takes 3 and writes
// 1. On an error *out is left untouched.
Err outputFieldsForImageMode(ImageMode mode, std::uint8_t m, std::uint8_t* out) noexcept {
    switch (mode) {
        case ImageMode::mono: if (m != 1) return Err::UnsuppedImageModeFieldCount; *out = 1; return Err::Ok;
        case ImageMode::rgb: if (m != 3) return Err::UnsuppedImageModeFieldCount; *out = 3; return Err::Ok;
        case ImageMode::fields: *out = m; return Err::Ok;
        case ImageMode::rgb_to_grey: if (m != 3) return Err::UnsuppedImageModeFieldCount; *out = 1; return Err::Ok;
        case ImageMode::grey_to_rgb: if (m != 1) return Err::UnsuppedImageModeFieldCount; *out = 3; return Err::Ok;
    }
    return Err::UnsuppedImageModeFieldCount;
}

Err validateFuncShaderParams(FuncShaderBuiltin builtin, const FuncParams& p) noexcept {
    const double* c = p.common;
    if (!finite(c[0]) || c[0] == 0 || !finite(c[1]) || c[1] == 0) return Err::InvalidFuncShaderParams;
    if (!allFinite<4>(c + 2)) return Err::InvalidFuncShaderParams;
    if (p.builtin != builtin) return Err::InvalidFuncShaderParams;
    // The table gives the number of block entries to test for this builtin, so leftover values
    // behind them do not cause an error.
    const std::uint8_t nb = kFuncBlockSize[static_cast<std::uint8_t>(builtin)];
    for (std::uint8_t i = 0; i < nb; ++i)
        if (!finite(p.block[i])) return Err::InvalidFuncShaderParams;
    // Rules beyond finiteness: smooth_waves needs a strictly positive first entry, while
    // raised_cosine_grid only excludes zero in entries 2 and 3.
    if (builtin == FuncShaderBuiltin::smooth_waves && !(p.block[0] > 0)) return Err::InvalidFuncShaderParams;
    if (builtin == FuncShaderBuiltin::raised_cosine_grid && (p.block[2] == 0 || p.block[3] == 0))
        return Err::InvalidFuncShaderParams;
    return Err::Ok;
}

// Settings are checked first, then meshes, then cameras, and the output buffer last because its
// expected shape comes from the finished plan. p is local, so *plan changes only if every step
// here succeeds.
Err validateRenderInputs(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                         const RenderConfig& cfg, const NdArray* output, RenderPlan* plan) noexcept {
    if (!finite(cfg.distort_edge_spacing) || !(cfg.distort_edge_spacing > 0)) return Err::InvalidDistortEdgeSpacing;
    KAVRI_TRY(checkRange(cfg.tile_size_min, cfg.tile_size_max, cfg.tile_size_override, Err::InvalidTileSizeRange,
                         Err::InvalidTileSizeOverride));
    KAVRI_TRY(checkRange(cfg.global_subpx_tile_size_min, cfg.global_subpx_tile_size_max,
                         cfg.global_subpx_tile_size_override, Err::InvalidGlobalSubpxTileSizeRange,
                         Err::InvalidGlobalSubpxTileSizeOverride));
    KAVRI_TRY(checkRange(cfg.global_subpx_stripe_size_min, cfg.global_subpx_stripe_size_max,
                         cfg.global_subpx_stripe_size_override, Err::InvalidGlobalSubpxStripeSizeRange,
                         Err::InvalidGlobalSubpxStripeSizeOverride));
    if (!finite(cfg.background_value)) return Err::InvalidBackgroundValue;
    KAVRI_TRY(validateNameFormat(cfg.output_name_format));
    if (n_meshes == 0) return Err::NoMeshes;
    for (std::size_t i = 0; i < n_meshes; ++i) KAVRI_TRY(validateMesh(meshes[i], cams, n_cams));
    if (n_cams == 0) return Err::NoCameras;
    for (std::size_t i = 0; i < n_cams; ++i) KAVRI_TRY(validateCamera(cams[i], cfg));
    RenderPlan p;
    planFramesAndFields(meshes, n_meshes, &p);
    // Needs max_mesh_fields from the call before and sets output_fields for planPixels after it;
    // another order would put default values into out_dims.
    KAVRI_TRY(outputFieldsForImageMode(cfg.image_mode, p.max_mesh_fields, &p.output_fields));
    planPixels(cams, n_cams, &p);
    KAVRI_TRY(checkOutputBuffer(cfg, output, p));
    *plan = p;
    return Err::Ok;
}

Err planRenderOff(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                  const RenderConfig& cfg, const NdArray* output, RenderPlan* plan) noexcept {
    RenderPlan p;
    planFramesAndFields(meshes, n_meshes, &p);
    // Without meshes the largest field count would be 0 and the output would have an empty field
    // dimension.
    if (n_meshes == 0) p.max_mesh_fields = 1;
    // Unlike in outputFieldsForImageMode, a field count that does not suit the mode is no error
    // here. mono and rgb follow the meshes, so mono with a 3-field mesh plans 3 output fields.
    switch (cfg.image_mode) {
        case ImageMode::rgb_to_grey: p.output_fields = 1; break;
        case ImageMode::grey_to_rgb: p.output_fields = 3; break;
        default: p.output_fields = p.max_mesh_fields; break;
    }
    planPixels(cams, n_cams, &p);
    KAVRI_TRY(checkOutputBuffer(cfg, output, p));
    *plan = p;
    return Err::Ok;
}

Err checkRenderSafety(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                      const RenderConfig& cfg, bool indices_scanned) noexcept {
    // Shapes of every mesh first, then the indices, as the structural checks
    // precede the data scan in the checking modes: an input with faults of
    // both kinds gets the same name whatever the mode.
    for (std::size_t i = 0; i < n_meshes; ++i) {
        const MeshView& m = meshes[i];
        if (m.has_displacement && !displacementMatches(m)) return Err::InvalidDisplacementDimensions;
        if (m.shader_kind == ShaderKind::nodal_fields && !nodalFieldsMatch(m)) return Err::InvalidNodalFieldDimensions;
        if ((isTextureKind(m.shader_kind) || m.has_uvs) && !uvsMatch(m)) return Err::InvalidUvDimensions;
    }
    if (!indices_scanned) {
        for (std::size_t i = 0; i < n_meshes; ++i) {
            const MeshView& m = meshes[i];
            const std::uint64_t nn = m.nodeCount();
            const std::uint64_t total = m.connectivity.count;
            const std::uint64_t* idx = m.connectivity.data;
            // An index equal to the node count is already out of range, as nodes are numbered from
            // 0.
            for (std::uint64_t k = 0; k < total; ++k)
                if (idx[k] >= nn) return Err::InvalidConnectivityIndex;
        }
    }
    const bool lens = anyLensModel(cams, n_cams);
    for (std::size_t i = 0; i < n_cams; ++i) {
        const CameraRecord& c = cams[i];
        if (c.pixels_x > 65535 || c.pixels_y > 65535) return Err::InvalidCameraPixels;
        const std::uint64_t wide = c.pixels_x > c.pixels_y ? c.pixels_x : c.pixels_y;
        // A sub-pixel factor of 0 renders as 2; only the structure checks
        // refuse it.
        const std::uint64_t n = c.sub_sample == 0 ? 2 : c.sub_sample;
        // The longer image side in sub-pixels must stay below 2^31. At 65535 pixels a factor of
        // 32768 gives 2147450880 and passes; 32769 gives 2147516415 and fails. The 64-bit product
        // cannot wrap before the comparison.
        if (wide * n >= (std::uint64_t{1} << 31)) return Err::InvalidCameraSubSample;
        // Stripes must hold whole pixel rows, or a stripe's jobs would write
        // before the start of its buffer.
        if (cfg.buffer_mode == BufferMode::global_subpx_stripe && cfg.globalSubpxStripeHeight() % n != 0)
            return Err::GlobalSubpxStripeSizeNotAligned;
        double radius = c.psf.type == PsfType::gaussian ? c.psf.gaussian.radius
                        : c.psf.type == PsfType::anisotropic_gaussian ? c.psf.aniso.radius
                                                                      : 0.0;
        // Written as a negated <= so that a NaN radius is refused as well. The radius is rounded
        // up first: 65534.5 passes as 65535, while 65535.2 becomes 65536 and fails.
        if (c.psf.type != PsfType::pixel_box && !(std::ceil(radius) <= 65535.0)) return Err::InvalidCameraPsf;
    }
    if (lens && (!finite(cfg.distort_edge_spacing) || !(cfg.distort_edge_spacing > 0)))
        return Err::InvalidDistortEdgeSpacing;
    // The structural checks do not look at the save options, so this test serves all modes. An
    // absent bit depth passes.
    for (std::uint64_t k = 0; k < cfg.image_save_option_count; ++k) {
        const OptU8& b = cfg.image_save_options[k].bit_depth;
        if (b.present && (b.value < 1 || b.value > 16)) return Err::InvalidBits;
    }
    return Err::Ok;
}

namespace {

// True when any value of p[0..n) is non-finite. Branch-free so that it
// vectorises and runs at memory speed.
bool anyNonFinite(const double* p, std::uint64_t n) noexcept {
    std::uint64_t bad = 0;
    for (std::uint64_t k = 0; k < n; ++k) bad |= static_cast<std::uint64_t>(isNonFinite(p[k]));
    return bad != 0;
}

// The exact per-element check: indices first, then pairs in order.
Err checkElement(const std::uint64_t* el, std::uint64_t npe, std::uint64_t nn) noexcept {
    for (std::uint64_t a = 0; a < npe; ++a)
        if (el[a] >= nn) return Err::InvalidConnectivityIndex;
    // Compares each pair once. With el = {4, 7, 4} and nn = 10, the pair (0, 2) returns
    // DegenerateElementIndices; with nn = 7 the range loop reports index 7 first.
    for (std::uint64_t a = 0; a < npe; ++a)
        for (std::uint64_t b = a + 1; b < npe; ++b)
            if (el[a] == el[b]) return Err::DegenerateElementIndices;
    return Err::Ok;
}

// Branch-free screen of a block of elements; a block that fails is
// re-checked element by element so the first fault keeps its name.
template <int NPE>
bool blockSuspect(const std::uint64_t* el, std::uint64_t n_el, std::uint64_t nn) noexcept {
    std::uint64_t bad = 0;
    for (std::uint64_t e = 0; e < n_el; ++e, el += NPE) {
        for (int a = 0; a < NPE; ++a) bad |= static_cast<std::uint64_t>(el[a] >= nn);
        for (int a = 0; a < NPE; ++a)
            for (int b = a + 1; b < NPE; ++b) bad |= static_cast<std::uint64_t>(el[a] == el[b]);
    }
    return bad != 0;
}

template <int NPE>
Err scanConnectivity(const std::uint64_t* idx, std::uint64_t n_el, std::uint64_t nn) noexcept {
    constexpr std::uint64_t kBlock = 1024;
    for (std::uint64_t first = 0; first < n_el; first += kBlock) {
        // The last block may be short: 2500 elements give blocks of 1024, 1024 and 452.
        const std::uint64_t count = n_el - first < kBlock ? n_el - first : kBlock;
        const std::uint64_t* block = idx + first * NPE;
        if (!blockSuspect<NPE>(block, count, nn)) continue;
        // checkElement tests the same conditions as the screen, so a suspect block does return an
        // error from this loop, and it is that of its earliest bad element.
        for (std::uint64_t e = 0; e < count; ++e) KAVRI_TRY(checkElement(block + e * NPE, NPE, nn));
    }
    return Err::Ok;
}

Err scanConnectivityOf(const MeshView& m) noexcept {
    const std::uint64_t nn = m.nodeCount(), ne = m.elementCount();
    const std::uint64_t* idx = m.connectivity.data;
    switch (m.connectivity.cols) {
        case 3: return scanConnectivity<3>(idx, ne, nn);
        case 4: return scanConnectivity<4>(idx, ne, nn);
        case 6: return scanConnectivity<6>(idx, ne, nn);
        case 8: return scanConnectivity<8>(idx, ne, nn);
        case 9: return scanConnectivity<9>(idx, ne, nn);
        default:
            for (std::uint64_t e = 0; e < ne; ++e)
                KAVRI_TRY(checkElement(idx + e * m.connectivity.cols, m.connectivity.cols, nn));
            return Err::Ok;
    }
}

}  // namespace

Err scanMeshData(const MeshView* meshes, std::size_t n_meshes) noexcept {
    for (std::size_t i = 0; i < n_meshes; ++i) {
        const MeshView& m = meshes[i];
        KAVRI_TRY(scanConnectivityOf(m));
        if (anyNonFinite(m.coords.data, m.coords.count)) return Err::NonFiniteCoordinates;
        if (m.has_displacement && anyNonFinite(m.displacement.data, m.displacement.count))
            return Err::NonFiniteDisplacements;
        // The arrays read follow the shader kind as in validateMesh: uvs of a nodal-field mesh are
        // not scanned, while a textured mesh has its uvs scanned whatever has_uvs says.
        if (m.shader_kind == ShaderKind::nodal_fields) {
            if (anyNonFinite(m.nodal_fields.data, m.nodal_fields.count)) return Err::NonFiniteNodalFields;
        } else if (isTextureKind(m.shader_kind)) {
            if (anyNonFinite(m.uvs.data, m.uvs.count)) return Err::NonFiniteUvs;
            if ((m.shader_kind == ShaderKind::tex_mono_f64 || m.shader_kind == ShaderKind::tex_rgb_f64) &&
                anyNonFinite(m.texture_f64.data, m.texture_f64.count))
                return Err::NonFiniteTexels;
        } else if (m.has_uvs && anyNonFinite(m.uvs.data, m.uvs.count)) {
            return Err::NonFiniteUvs;
        }
    }
    return Err::Ok;
}

Err validateByMode(const CameraRecord* cams, std::size_t n_cams, const MeshView* meshes, std::size_t n_meshes,
                   const RenderConfig& cfg, const NdArray* output, RenderPlan* plan) noexcept {
    // *plan may be filled even if a later step fails, so callers must look at the Err before using
    // it.
    switch (cfg.validate_input_mode) {
        case ValidateInputMode::off:
            KAVRI_TRY(planRenderOff(cams, n_cams, meshes, n_meshes, cfg, output, plan));
            break;
        case ValidateInputMode::structure:
            KAVRI_TRY(validateRenderInputs(cams, n_cams, meshes, n_meshes, cfg, output, plan));
            break;
        case ValidateInputMode::structure_and_data:
            KAVRI_TRY(validateRenderInputs(cams, n_cams, meshes, n_meshes, cfg, output, plan));
            KAVRI_TRY(scanMeshData(meshes, n_meshes));
            break;
    }
    // The flag is true only where scanMeshData has range-tested the indices; passing true in other
    // modes would let out-of-range indices through.
    return checkRenderSafety(cams, n_cams, meshes, n_meshes, cfg,
                             cfg.validate_input_mode == ValidateInputMode::structure_and_data);
}

}  // namespace kavri
