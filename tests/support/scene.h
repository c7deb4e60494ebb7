// A small valid scene for tests: meshes, cameras and options that pass
// validation, with the arrays they point to kept alive by the fixture.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavri.h"
#include "test_basics.h"

namespace kavri_test {

struct Scene {
    // Unit square in z = 0 as two triangles; one nodal field over 2 frames.
    std::vector<double> coords{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::vector<std::uint64_t> conn{0, 1, 2, 0, 2, 3};
    std::vector<double> field{0.0, 0.25, 0.5, 1.0, 1.0, 0.5, 0.25, 0.0};
    std::vector<double> disp = std::vector<double>(2 * 4 * 3, 0.0);
    std::vector<double> uvs{0, 0, 1, 0, 1, 1, 0, 1};
    std::vector<double> texels = std::vector<double>(4 * 4, 0.5);
    KavriMesh mesh{};
    KavriCamera cam{};
    KavriRenderOptions opts{};

    Scene() {
        std::memset(&mesh, 0, sizeof mesh);
        mesh.mesh_type = KAVRI_MESH_TRI3;
        mesh.coords = {coords.data(), 4, 3};
        mesh.connectivity = {conn.data(), 2, 3};
        mesh.shader_tag = KAVRI_SHADER_NODAL_FIELD;
        mesh.nodal_fields = {field.data(), 2, 4, 1};
        mesh.bits = -1;

        std::memset(&cam, 0, sizeof cam);
        cam.pixels_x = 32;
        cam.pixels_y = 24;
        cam.pixel_size_x_m = 5e-6;
        cam.pixel_size_y_m = 5e-6;
        cam.pos_x_m = 0.5;
        cam.pos_y_m = 0.5;
        cam.pos_z_m = 2.0;
        cam.roi_cent_x_m = 0.5;
        cam.roi_cent_y_m = 0.5;
        cam.focal_length_m = 0.01;
        cam.sub_sample = 2;

        std::memset(&opts, 0, sizeof opts);
        opts.save_strategy = KAVRI_SAVE_NO_OUTPUT;
        opts.validate_input_mode = KAVRI_VALIDATE_STRUCTURE_AND_DATA;
        opts.parallel_mode = KAVRI_PARALLEL_SINGLE_THREAD;
        opts.distort_edge_spacing = 1.0;
    }

    void useTextureMonoF64() {
        mesh.shader_tag = KAVRI_SHADER_TEXTURE_MONO;
        mesh.nodal_fields = {};
        mesh.uvs = {uvs.data(), 4, 2};
        mesh.texture_storage = KAVRI_TEX_FLOAT64;
        mesh.texture_f64 = {texels.data(), 1, 4, 4};
    }

    void useFunction(std::uint32_t builtin) {
        mesh.shader_tag = KAVRI_SHADER_FUNCTION_MONO;
        mesh.nodal_fields = {};
        mesh.func_shader_builtin = builtin;
        mesh.func_coord_mode = KAVRI_COORD_WORLD;
        mesh.func_shader_params[0] = 1.0;  // scale_u
        mesh.func_shader_params[1] = 1.0;  // scale_v
        mesh.smooth_waves_params[0] = 1.0;
        mesh.raised_cosine_grid_params[2] = 1.0;
        mesh.raised_cosine_grid_params[3] = 1.0;
    }

    void useDisplacement(std::uint64_t frames) {
        disp.assign(frames * 4 * 3, 0.0);
        mesh.displacement = {disp.data(), frames, 4, 3};
    }
};

// Adds the NaN values of an image to a hash (FNV-1a over each one's index
// and bits; start from kNaNHashStart) and to a count: one number that shows
// where the NaNs of a set of images lie and which NaNs they are.
inline constexpr std::uint64_t kNaNHashStart = 0xcbf29ce484222325ull;
inline void hashNaNs(const std::vector<double>& image, std::uint64_t& hash, std::size_t& count) {
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (!std::isnan(image[i])) continue;
        ++count;
        for (std::uint64_t word : {std::uint64_t(i), std::bit_cast<std::uint64_t>(image[i])})
            for (int byte = 0; byte < 8; ++byte) hash = (hash ^ ((word >> (8 * byte)) & 0xff)) * 0x100000001b3ull;
    }
}

}  // namespace kavri_test
