/*
 * Checks the caller's mesh records and turns them into MeshView values that point into the
 * caller's arrays. importMeshes allocates the view array and runs importOne on each mesh in order,
 * dropping everything at the first error. importOne checks geometry first, then displacement and
 * value mapping, then only the inputs that the shader tag calls for, and finally settles the
 * shader kind. fieldCount and frameCount later read that kind and the wrapped shapes. Because the
 * views borrow, the caller's arrays must outlive them.
 */
#include <cstring>

#include "api/mesh_record.h"

namespace kavri {

std::uint8_t MeshView::fieldCount() const noexcept {
    switch (shader_kind) {
        case ShaderKind::nodal_fields:
            // The field count is the last extent of [frames, nodes, fields]. The ndim test gives 0
            // for a view that was never filled instead of reading a missing extent.
            return static_cast<std::uint8_t>(nodal_fields.ndim == 3 ? nodal_fields.shape[2] : 0);
        case ShaderKind::tex_mono_u8:
        case ShaderKind::tex_mono_u16:
        case ShaderKind::tex_mono_f64:
        case ShaderKind::func_mono:
            return 1;
        // What remains are the three RGB texture kinds and func_rgb, each with three channels.
        default:
            return 3;
    }
}

std::uint64_t MeshView::frameCount() const noexcept {
    // Displacement wins when both are present: 10 displacement frames and 5 nodal-field frames
    // give 10.
    if (has_displacement) return displacement.shape[0];
    if (shader_kind == ShaderKind::nodal_fields && nodal_fields.ndim >= 1) return nodal_fields.shape[0];
    return 0;
}

Err wrapArray2D(const KavriArray2D& arr, NdArrayT<const double>* out) noexcept {
    // Two columns are required even when there are no rows. A null pointer is accepted only for
    // zero rows.
    if (arr.cols != 2) return Err::InvalidArray2DShape;
    if (!arr.data && arr.rows > 0) return Err::NullPointer;
    return makeNdView(static_cast<const double*>(arr.data), {arr.rows, 2}, out);
}

template <class T>
Err wrapTexture(const KavriArray3D& arr, std::uint64_t channels, NdArrayT<const T>* out) noexcept {
    // Channels come first in the layout, so d1 is the height and d2 the width. Empty images are
    // refused here, which is why a null pointer is an error without any further condition.
    if (arr.d0 != channels || arr.d1 == 0 || arr.d2 == 0) return Err::InvalidTexShape;
    if (!arr.data) return Err::NullPointer;
    return makeNdView(static_cast<const T*>(arr.data), {arr.d0, arr.d1, arr.d2}, out);
}

// The template body lives in this source file and the header only declares it, so other sources
// link against these instantiations. A new texel type needs its own line here.
template Err wrapTexture<std::uint8_t>(const KavriArray3D&, std::uint64_t, NdArrayT<const std::uint8_t>*) noexcept;
template Err wrapTexture<std::uint16_t>(const KavriArray3D&, std::uint64_t, NdArrayT<const std::uint16_t>*) noexcept;
template Err wrapTexture<double>(const KavriArray3D&, std::uint64_t, NdArrayT<const double>*) noexcept;

namespace {

// A zero extent is how a caller leaves an array out. Displacement is then skipped, while a nodal
// shader reports MissingNodalField.
bool anyZero(const KavriArray3D& a) noexcept { return a.d0 == 0 || a.d1 == 0 || a.d2 == 0; }

// Does not look at the pointer; importOne checks for null before both of its calls.
Err wrap3D(const KavriArray3D& a, NdArrayT<const double>* out) noexcept {
    return makeNdView(static_cast<const double*>(a.data), {a.d0, a.d1, a.d2}, out);
}

// Element count of a caller 2-D array; OutOfMemory when it overflows.
Err count2D(const KavriArray2D& a, std::uint64_t* n) noexcept {
    // Both arrays counted here hold 8-byte elements, so 2^61 of them would need 2^64 bytes.
    // Stopping below that keeps the byte size within 64 bits as well as the count.
    if (mulOverflow(a.rows, a.cols, n) || *n >= (std::uint64_t{1} << 61)) return Err::OutOfMemory;
    return Err::Ok;
}

// Returns a pointer into m, so m must outlive its use. The plain and the fast sinusoid share one
// parameter block.
const double* builtinBlock(const KavriMesh& m, FuncShaderBuiltin b) noexcept {
    switch (b) {
        case FuncShaderBuiltin::constant: return m.constant_params;
        case FuncShaderBuiltin::linear: return m.linear_params;
        case FuncShaderBuiltin::quadratic: return m.quadratic_params;
        case FuncShaderBuiltin::sinusoid:
        case FuncShaderBuiltin::sinusoid_fast: return m.sinusoid_params;
        case FuncShaderBuiltin::checkerboard: return m.checkerboard_params;
        case FuncShaderBuiltin::smooth_waves: return m.smooth_waves_params;
        case FuncShaderBuiltin::normal_shade: return m.normal_shade_params;
        case FuncShaderBuiltin::raised_cosine_grid: return m.raised_cosine_grid_params;
    }
    return m.constant_params;
}

// Works on a local view and assigns *out last, so a failed import leaves the caller's slot as it
// was.
Err importOne(const KavriMesh& src, MeshView* out) noexcept {
    KavriMesh m;
    std::memcpy(&m, &src, sizeof m);  // a private copy of the caller's record
    MeshView v;
    // Has to precede the cast and the nodesPerElement call below, whose table ends at index 6.
    if (m.mesh_type == 3 || m.mesh_type > 6) return Err::InvalidMeshType;
    v.mesh_type = static_cast<MeshType>(m.mesh_type);
    if (m.coords.cols != 3) return Err::InvalidCoordsShape;
    // The column count must match the type exactly: tri6 needs 6 columns and quad9 needs 9.
    if (m.connectivity.cols != nodesPerElement(v.mesh_type)) return Err::InvalidConnectShape;
    if (!m.coords.data && m.coords.rows > 0) return Err::NullPointer;
    if (!m.connectivity.data && m.connectivity.rows > 0) return Err::NullPointer;
    std::uint64_t n;
    KAVRI_TRY(count2D(m.coords, &n));
    // The stored count is rows times columns, so 100 nodes give 300 values.
    v.coords = {static_cast<const double*>(m.coords.data), n, m.coords.rows, m.coords.cols};
    KAVRI_TRY(count2D(m.connectivity, &n));
    v.connectivity = {static_cast<const std::uint64_t*>(m.connectivity.data), n, m.connectivity.rows,
                      m.connectivity.cols};
    // Displacement is optional. With any extent at zero its pointer is not examined and
    // has_displacement stays false.
    if (!anyZero(m.displacement)) {
        if (!m.displacement.data) return Err::NullPointer;
        // The extents are kept as given; nothing here compares them with the node count in coords.
        KAVRI_TRY(wrap3D(m.displacement, &v.displacement));
        v.has_displacement = true;
    }
    if (m.bits > 255) return Err::InvalidBits;
    // A negative value means no bit depth and leaves bits_present false. Zero counts as a given
    // value, so it is stored as present.
    if (m.bits >= 0) v.mapping.bits_present = true, v.mapping.bits = static_cast<std::uint8_t>(m.bits);
    if (m.scale_strategy > 3) return Err::InvalidScaleStrategy;
    v.mapping.scale_strategy = static_cast<ScaleStrategy>(m.scale_strategy);
    // Only these two strategies use the caller's bounds. For the others both stay 0, whatever
    // scale_bounds holds.
    if (v.mapping.scale_strategy == ScaleStrategy::fixed_range ||
        v.mapping.scale_strategy == ScaleStrategy::min_max_to_range) {
        v.mapping.scale_min = m.scale_bounds[0];
        v.mapping.scale_max = m.scale_bounds[1];
    }
    if (m.normal_type > 2) return Err::InvalidNormalType;
    v.normal_type = static_cast<NormalType>(m.normal_type);
    // Checked for every shader tag, although only the texture tags use it: a function shader with
    // storage 3 is refused too.
    if (m.texture_storage > 2) return Err::InvalidTextureStorage;
    if (m.shader_tag > 5) return Err::InvalidShaderTag;
    auto tag = static_cast<ShaderTag>(m.shader_tag);
    switch (tag) {
        case ShaderTag::texture_mono:
        case ShaderTag::texture_rgb: {
            // wrapArray2D tests the columns as well, but testing here first reports InvalidUVShape
            // instead of the general InvalidArray2DShape.
            if (m.uvs.cols != 2) return Err::InvalidUVShape;
            KAVRI_TRY(wrapArray2D(m.uvs, &v.uvs));
            v.has_uvs = true;
            if (m.tex_sample > 7) return Err::InvalidTexSample;
            if (m.tex_sample_mode > 2) return Err::InvalidTexSampleMode;
            v.tex_sample = static_cast<TexSample>(m.tex_sample);
            v.tex_sample_mode = static_cast<TexSampleMode>(m.tex_sample_mode);
            // Nearest and bilinear sampling go only with exact mode; the two lookup-table modes
            // are left to the other six filters.
            if ((v.tex_sample == TexSample::nearest || v.tex_sample == TexSample::bilinear) &&
                v.tex_sample_mode != TexSampleMode::exact)
                return Err::InvalidTexSampleConfig;
            const bool rgb = tag == ShaderTag::texture_rgb;
            const std::uint64_t ch = rgb ? 3 : 1;
            // The first kind of the mono or RGB triple. RGB with uint16 storage gives 4 + 1 = 5,
            // which is tex_rgb_u16.
            const std::uint8_t base = rgb ? 4 : 1;
            // Only the array that matches the storage is wrapped. The other two texture arrays are
            // ignored, even if the caller filled them.
            switch (static_cast<TextureStorage>(m.texture_storage)) {
                case TextureStorage::uint8:
                    KAVRI_TRY(wrapTexture<std::uint8_t>(m.texture_u8, ch, &v.texture_u8));
                    v.tex_height = m.texture_u8.d1, v.tex_width = m.texture_u8.d2;
                    v.shader_kind = static_cast<ShaderKind>(base);
                    break;
                case TextureStorage::uint16:
                    KAVRI_TRY(wrapTexture<std::uint16_t>(m.texture_u16, ch, &v.texture_u16));
                    v.tex_height = m.texture_u16.d1, v.tex_width = m.texture_u16.d2;
                    v.shader_kind = static_cast<ShaderKind>(base + 1);
                    break;
                case TextureStorage::float64:
                    KAVRI_TRY(wrapTexture<double>(m.texture_f64, ch, &v.texture_f64));
                    v.tex_height = m.texture_f64.d1, v.tex_width = m.texture_f64.d2;
                    v.shader_kind = static_cast<ShaderKind>(base + 2);
                    break;
            }
            break;
        }
        case ShaderTag::nodal_field:
        case ShaderTag::nodal_field_rgb:
            // Unlike displacement, this array is required, so a zero extent is an error and not a
            // sign to skip it.
            if (anyZero(m.nodal_fields)) return Err::MissingNodalField;
            if (!m.nodal_fields.data) return Err::NullPointer;
            KAVRI_TRY(wrap3D(m.nodal_fields, &v.nodal_fields));
            // The RGB tag adds only this demand for exactly three fields. Afterwards both tags
            // share one kind, and fieldCount returns the 3 taken from the shape.
            if (tag == ShaderTag::nodal_field_rgb && m.nodal_fields.d2 != 3) return Err::InvalidNodalRgbFieldCount;
            if (m.scale_over > 1) return Err::InvalidScaleOver;
            v.scale_over = static_cast<ScaleOver>(m.scale_over);
            v.shader_kind = ShaderKind::nodal_fields;
            break;
        case ShaderTag::function_mono:
        case ShaderTag::function_rgb: {
            // UVs are optional for function shaders, so an array of 0 rows counts as absent. Once
            // both extents are nonzero, the two-column rule applies as it does for textures.
            if (m.uvs.rows != 0 && m.uvs.cols != 0) {
                KAVRI_TRY(wrapArray2D(m.uvs, &v.uvs));
                v.has_uvs = true;
            }
            // Guards the cast and also the kFuncBlockSize lookup below, which has nine entries.
            if (m.func_shader_builtin > 8) return Err::InvalidFuncShaderBuiltin;
            if (m.func_coord_mode > 3) return Err::InvalidFuncCoordMode;
            v.func_coord_mode = static_cast<FuncCoordMode>(m.func_coord_mode);
            auto b = static_cast<FuncShaderBuiltin>(m.func_shader_builtin);
            v.func.builtin = b;
            std::memcpy(v.func.common, m.func_shader_params, sizeof v.func.common);
            const std::uint8_t nb = kFuncBlockSize[m.func_shader_builtin];
            if (b == FuncShaderBuiltin::checkerboard) {
                // Two caller values, then black and white filled in.
                v.func.block[0] = m.checkerboard_params[0];
                v.func.block[1] = m.checkerboard_params[1];
                // The two colours take three values each, and together with the caller's two they
                // make up the 8 listed for checkerboard in kFuncBlockSize.
                for (int k = 2; k < 5; ++k) v.func.block[k] = 0.0;
                for (int k = 5; k < 8; ++k) v.func.block[k] = 1.0;
            } else {
                // Copies only as many values as the builtin has, 1 for normal_shade and 24 for
                // quadratic. The rest of the block stays 0 from its initializer.
                std::memcpy(v.func.block, builtinBlock(m, b), nb * sizeof(double));
            }
            v.shader_kind = tag == ShaderTag::function_mono ? ShaderKind::func_mono : ShaderKind::func_rgb;
            break;
        }
    }
    *out = v;
    return Err::Ok;
}

}  // namespace

// The caller gets all meshes or none: *out is cleared first and set only after the last import
// succeeds.
Err importMeshes(Allocator& a, const KavriMesh* meshes, std::size_t count, MeshView** out) noexcept {
    *out = nullptr;
    if (!meshes && count > 0) return Err::NullPointer;
    MeshView* views = nullptr;
    KAVRI_TRY(allocZeroed(a, count, &views));
    for (std::size_t i = 0; i < count; ++i) {
        // Meshes are imported in index order, so the error returned belongs to the first bad one.
        Err e = importOne(meshes[i], &views[i]);
        if (e != Err::Ok) {
            freeArray(a, views, count);
            return e;
        }
    }
    *out = views;
    return Err::Ok;
}

}  // namespace kavri
