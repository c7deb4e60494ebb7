// Fuzzes the render entry point through the C interface. The bytes are
// decoded into bounded records: every mesh type and shader kind, textures of
// each storage and channel count, each lens model with any coefficients,
// tilt, each point-spread function, 1-6 sub-samples, images up to 64 x 64,
// 1-4 threads, every buffer, report and render mode. The checking modes see
// any values; with checks off only in-range shapes and indices are made (the
// caller's side of that mode's contract). Whatever the input:
//  - a return of 1 leaves a named error, a return of 0 none;
//  - the caller's buffer is never written outside its shape (guard values
//    on both sides of it);
//  - a successful render of tame values (all finite and moderate) leaves
//    every value of the buffer finite or the background value.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kavri.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Reads the input front to back; an exhausted input reads as zeros.
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
    bool wild = false;  // a non-finite or extreme value was handed out

    std::uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t below(std::uint32_t k) { return k <= 1 ? 0 : u8() % k; }
    std::uint32_t range(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    bool flag() { return u8() & 1; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | u8();
        return v;
    }
    // A moderate value in [lo, hi] on a grid of 1/255 of the range.
    double tame(double lo, double hi) { return lo + (hi - lo) * (u8() / 255.0); }
    // Mostly a moderate value; now and then an edge value, or any bits.
    double any(double lo, double hi) {
        const std::uint8_t k = u8();
        if (k < 224) return tame(lo, hi);
        static const double kEdge[] = {0.0, -0.0, 1e300, -1e300, 5e-324, 1e-300, INFINITY, -INFINITY, NAN};
        wild = true;
        if (k < 224 + 9) return kEdge[k - 224];
        double v;
        const std::uint64_t bits = u64();
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

constexpr std::uint32_t kMeshTypes[] = {KAVRI_MESH_TRI3, KAVRI_MESH_TRI3_OPT, KAVRI_MESH_TRI6,
                                        KAVRI_MESH_QUAD4, KAVRI_MESH_QUAD8,     KAVRI_MESH_QUAD9};
constexpr std::uint64_t kNodesPerElement[] = {3, 3, 6, 4, 8, 9};

// One mesh and the arrays it points to.
struct FuzzMesh {
    std::vector<double> coords, disp, uvs, fields, tex_f64;
    std::vector<std::uint64_t> conn;
    std::vector<std::uint8_t> tex_u8;
    std::vector<std::uint16_t> tex_u16;
    KavriMesh rec{};

    void decode(Bytes& b, bool checked) {
        const std::uint32_t type = b.below(6);
        const std::uint64_t npe = kNodesPerElement[type];
        const std::uint64_t nodes = b.range(std::uint32_t(npe), 18), elements = b.range(1, 6), frames = b.range(1, 3);
        rec.mesh_type = kMeshTypes[type];
        // Nodes scattered over a 1 x 1 patch of the z = 0 plane, near the
        // camera's target.
        for (std::uint64_t i = 0; i < nodes; ++i)
            coords.insert(coords.end(), {b.any(-0.5, 0.5), b.any(-0.5, 0.5), b.any(-0.05, 0.05)});
        // Distinct nodes per element, now and then any node; in the checking
        // modes now and then any index at all.
        for (std::uint64_t e = 0; e < elements; ++e) {
            const std::uint64_t base = b.below(std::uint32_t(nodes));
            for (std::uint64_t k = 0; k < npe; ++k) {
                const std::uint8_t pick = b.u8();
                conn.push_back(pick < 240   ? (base + k) % nodes
                               : checked && pick >= 250 ? b.u64()
                                                        : b.below(std::uint32_t(nodes)));
            }
        }
        rec.coords = {coords.data(), nodes, 3};
        rec.connectivity = {conn.data(), elements, npe};
        if (b.flag()) {
            for (std::uint64_t i = 0; i < frames * nodes * 3; ++i) disp.push_back(b.any(-0.05, 0.05));
            rec.displacement = {disp.data(), frames, nodes, 3};
        }
        const std::uint32_t tag = b.below(6);
        rec.shader_tag = tag;
        const bool uv = tag <= 1 || b.flag();
        if (uv) {
            for (std::uint64_t i = 0; i < nodes * 2; ++i) uvs.push_back(b.any(-0.25, 1.25));
            rec.uvs = {uvs.data(), nodes, 2};
        }
        if (tag <= 1) {
            const std::uint64_t ch = tag == 1 ? 3 : 1, h = b.range(1, 8), w = b.range(1, 8), count = ch * h * w;
            rec.texture_storage = b.below(3);
            if (rec.texture_storage == KAVRI_TEX_UINT8) {
                for (std::uint64_t i = 0; i < count; ++i) tex_u8.push_back(b.u8());
                rec.texture_u8 = {tex_u8.data(), ch, h, w};
            } else if (rec.texture_storage == KAVRI_TEX_UINT16) {
                for (std::uint64_t i = 0; i < count; ++i) tex_u16.push_back(std::uint16_t(b.u8() << 8 | b.u8()));
                rec.texture_u16 = {tex_u16.data(), ch, h, w};
            } else {
                for (std::uint64_t i = 0; i < count; ++i) tex_f64.push_back(b.any(0, 1));
                rec.texture_f64 = {tex_f64.data(), ch, h, w};
            }
            rec.tex_sample = b.below(8);
            rec.tex_sample_mode = rec.tex_sample <= KAVRI_TEX_BILINEAR ? 0 : b.below(3);
        } else if (tag == KAVRI_SHADER_NODAL_FIELD || tag == KAVRI_SHADER_NODAL_FIELD_RGB) {
            const std::uint64_t nf = tag == KAVRI_SHADER_NODAL_FIELD_RGB ? 3 : b.range(1, 4);
            const std::uint64_t field_frames = b.range(1, 3);
            for (std::uint64_t i = 0; i < field_frames * nodes * nf; ++i) fields.push_back(b.any(-1, 1));
            rec.nodal_fields = {fields.data(), field_frames, nodes, nf};
            rec.scale_over = b.below(2);
        } else {
            rec.func_shader_builtin = b.below(9);
            rec.func_coord_mode = b.below(4);
            rec.func_shader_params[0] = b.any(0.5, 4);
            rec.func_shader_params[1] = b.any(0.5, 4);
            for (int i = 2; i < 6; ++i) rec.func_shader_params[i] = b.any(-1, 1);
            double* blocks[] = {rec.constant_params,     rec.linear_params,      rec.quadratic_params,
                                rec.sinusoid_params,     rec.checkerboard_params, rec.smooth_waves_params,
                                rec.normal_shade_params, rec.raised_cosine_grid_params};
            const int sizes[] = {4, 12, 24, 14, 2, 1, 8, 6};
            for (int k = 0; k < 8; ++k)
                for (int i = 0; i < sizes[k]; ++i) blocks[k][i] = b.any(0.1, 2);
        }
        const std::uint8_t bits = b.u8();
        rec.bits = bits < 128 ? -1 : (bits < 248 ? std::int32_t(8 + 2 * (bits % 5)) : std::int32_t(bits % 20));
        rec.scale_strategy = b.below(4);
        rec.scale_bounds[0] = b.any(0, 0.5);
        rec.scale_bounds[1] = b.any(0.5, 1);
        rec.normal_type = b.below(3);
    }
};

struct FuzzCamera {
    std::vector<double> poly;
    KavriCamera rec{};

    void decode(Bytes& b) {
        rec.pixels_x = b.range(1, 64);
        rec.pixels_y = b.range(1, 64);
        rec.pixel_size_x_m = b.any(2e-6, 8e-6);
        rec.pixel_size_y_m = b.any(2e-6, 8e-6);
        // Looking down at the patch from 0.5-2 m, slightly off its centre.
        rec.roi_cent_x_m = b.any(-0.1, 0.1);
        rec.roi_cent_y_m = b.any(-0.1, 0.1);
        rec.pos_x_m = rec.roi_cent_x_m + b.any(-0.2, 0.2);
        rec.pos_y_m = rec.roi_cent_y_m + b.any(-0.2, 0.2);
        rec.pos_z_m = b.any(0.5, 2);
        rec.rot_alpha_z = b.any(-0.3, 0.3);
        rec.rot_beta_y = b.any(-0.2, 0.2);
        rec.rot_gamma_x = b.any(-0.2, 0.2);
        rec.focal_length_m = b.any(0.004, 0.05);
        rec.sub_sample = b.range(1, 6);
        rec.distortion_model = b.below(6);
        double* coeffs[] = {&rec.k1, &rec.k2, &rec.k3, &rec.k4, &rec.k5, &rec.k6, &rec.p1,
                            &rec.p2, &rec.s1, &rec.s2, &rec.s3, &rec.s4, &rec.tau_x, &rec.tau_y};
        for (double* c : coeffs) *c = b.any(-0.1, 0.1);
        if (rec.distortion_model >= KAVRI_DISTORT_POLYNOMIAL) {
            rec.poly_degree = b.range(1, 3);
            rec.poly_mode = b.below(2);
            const std::uint64_t count = (rec.poly_degree + 1) * (rec.poly_degree + 2);
            for (std::uint64_t i = 0; i < count; ++i) poly.push_back(b.any(-0.05, 0.05));
            // The coordinate form starts near the identity map.
            if (rec.poly_mode == KAVRI_POLY_COORDINATE) poly[2] += 1.0, poly[5] += 1.0;
            rec.poly_coeffs = poly.data();
            rec.poly_coeff_count = count;
        }
        rec.psf_type = b.below(3);
        rec.psf_sigma_x = b.any(0.2, 1.5);
        rec.psf_sigma_y = b.any(0.2, 1.5);
        rec.psf_angle = b.any(-1.5, 1.5);
        rec.psf_radius = b.tame(0, 3);
        rec.psf_separable = b.flag();
        rec.coord_sys = b.below(2);
        rec.sub_pixel_center_map = b.flag();
    }
};

void decodeOptions(Bytes& b, std::uint32_t validate, KavriRenderOptions& o) {
    o.render_mode = b.below(2);
    o.parallel_mode = b.flag() ? KAVRI_PARALLEL_SINGLE_THREAD : KAVRI_PARALLEL_EXPLICIT_COUNT;
    o.thread_count = std::uint16_t(b.range(1, 4));
    o.image_mode = b.below(5);
    o.hull_mode = b.below(3);
    o.newton_seed_mode = b.below(2);
    o.newton_seed_reuse = b.flag();
    o.validate_input_mode = validate;
    o.report_mode = b.below(3);
    o.buffer_mode = b.below(3);
    o.tile_size_min = std::uint16_t(b.range(1, 32));
    o.tile_size_max = std::uint16_t(o.tile_size_min + b.below(64));
    o.global_subpx_tile_size_min = std::uint16_t(b.range(1, 8) * 12);
    o.global_subpx_tile_size_max = std::uint16_t(o.global_subpx_tile_size_min + 12 * b.below(8));
    o.global_subpx_stripe_size_min = std::uint16_t(b.range(1, 8) * 60);
    o.global_subpx_stripe_size_max = std::uint16_t(o.global_subpx_stripe_size_min + 60 * b.below(8));
    o.save_frame_buff_count = b.range(1, 3);
    o.background_value = b.any(-1, 1);
    o.scale_strategy = b.below(4);
    o.scale_bounds[0] = b.any(0, 0.5);
    o.scale_bounds[1] = b.any(0.5, 1);
    // Without checks the spacing stays moderate: a vanishing one makes every
    // lens box cost the cap of its sample count, by the caller's choice.
    o.distort_edge_spacing = validate == KAVRI_VALIDATE_OFF ? b.tame(0.25, 4) : b.any(0.25, 4);
}

constexpr std::size_t kGuard = 64;
// Signalling NaNs: no render computes them.
constexpr std::uint64_t kGuardBits = 0x7ff4a5a5deadbeefULL;
constexpr std::uint64_t kUnwrittenBits = 0x7ff5c3c3c0ffee00ULL;

double fromBits(std::uint64_t v) {
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

bool hasBits(double d, std::uint64_t v) { return std::memcmp(&d, &v, sizeof d) == 0; }

void checkErrorContract(int rc) {
    char text[256];
    std::memset(text, 0x55, sizeof text);
    const std::size_t len = kavriGetLastError(text, sizeof text);
    check(rc == 0 || rc == 1);
    if (rc == 0) {
        check(len == 0 && text[0] == '\0');
        return;
    }
    // A name: a capital letter, then letters and digits.
    check(len > 0 && len < sizeof text && text[len] == '\0' && text[0] >= 'A' && text[0] <= 'Z');
    for (std::size_t i = 0; i < len; ++i) {
        const char c = text[i];
        check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Report modes print a summary on standard output; the fuzzer reports on
    // standard error.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes b{data, size};
    const std::uint32_t validate = b.below(3);
    const bool checked = validate != KAVRI_VALIDATE_OFF;

    const std::size_t n_meshes = b.range(1, 2), n_cams = b.range(1, 2);
    FuzzMesh meshes_store[2];
    FuzzCamera cams_store[2];
    KavriMesh meshes[2];
    KavriCamera cams[2];
    for (std::size_t i = 0; i < n_meshes; ++i) {
        meshes_store[i].decode(b, checked);
        meshes[i] = meshes_store[i].rec;
    }
    for (std::size_t i = 0; i < n_cams; ++i) {
        cams_store[i].decode(b);
        cams[i] = cams_store[i].rec;
    }
    KavriRenderOptions opts{};
    decodeOptions(b, validate, opts);
    const bool memory = b.u8() < 192;
    opts.save_strategy = memory ? KAVRI_SAVE_MEMORY : KAVRI_SAVE_NO_OUTPUT;

    KavriOutputBuffer out{};
    std::vector<double> store;
    std::uint64_t count = 0;
    if (memory) {
        std::uint64_t dims[5] = {1, 1, 1, 1, 1};
        const int dims_rc = kavriCalcOutputDimsScene(meshes, n_meshes, cams, n_cams, &opts, dims);
        checkErrorContract(dims_rc);
        // Now and then a shape one off in one dimension: refused, untouched.
        if (b.u8() >= 240) dims[b.below(5)] += 1;
        count = 1;
        for (std::uint64_t d : dims) count *= d;
        check(count <= 2ull * 3 * 8 * 64 * 64);
        store.assign(count + 2 * kGuard, fromBits(kGuardBits));
        for (std::uint64_t i = 0; i < count; ++i) store[kGuard + i] = fromBits(kUnwrittenBits);
        out.data = store.data() + kGuard;
        std::memcpy(out.dims, dims, sizeof dims);
    }

    const int rc = kavriRaster(meshes, n_meshes, cams, n_cams, &opts, nullptr, memory ? &out : nullptr);
    checkErrorContract(rc);

    for (std::size_t i = 0; i < kGuard; ++i) {
        check(store.empty() || hasBits(store[i], kGuardBits));
        check(store.empty() || hasBits(store[kGuard + count + i], kGuardBits));
    }
    if (rc == 0 && memory && !b.wild) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const double v = store[kGuard + i];
            check(std::isfinite(v) || std::memcmp(&v, &opts.background_value, sizeof v) == 0);
        }
    }
    return 0;
}
