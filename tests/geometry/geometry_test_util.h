// Meshes and cameras for the geometry tests: a structured grid of any
// element type, some elements turned away from the camera, and render
// cameras built from camera records.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "camera/render_camera.h"
#include "frame/render_mesh.h"

namespace kavri_geo_test {

using namespace kavri;

// Owns the arrays that rm points into. Growing or replacing a vector after finish() can leave the
// view on old storage, so the matching view must then be set again.
struct TestMesh {
    std::vector<double> coords;
    std::vector<std::uint64_t> conn;
    std::vector<double> fields;  // [frames, nodes, fields]
    std::vector<double> uvs;     // [elements, 2, npe]
    RenderMesh rm;

    // Expects coords and conn to be filled, since the node and element counts come from their
    // sizes. The view is reset first, so anything set on it earlier, such as a displacement, is
    // lost.
    void finish(MeshType type, std::uint64_t frames, std::uint64_t n_fields) {
        const std::uint64_t npe = nodesPerElement(type);
        const std::uint64_t n = coords.size() / 3, e = conn.size() / npe;
        MeshView& v = rm.view;
        v = MeshView{};
        v.mesh_type = type;
        v.coords = {coords.data(), coords.size(), n, 3};
        v.connectivity = {conn.data(), conn.size(), e, npe};
        // Fields the caller filled in are kept and must hold frames * n * n_fields values;
        // otherwise a fixed seed gives the same values in each run.
        if (fields.empty()) {
            std::mt19937_64 rng(7);
            std::uniform_real_distribution<double> u(-1, 1);
            fields.resize(frames * n * n_fields);
            for (double& f : fields) f = u(rng);
        }
        (void)makeNdView<const double>(fields.data(), {frames, n, n_fields}, &v.nodal_fields);
        v.shader_kind = ShaderKind::nodal_fields;
        uvs.resize(e * 2 * npe);
        // Runs through 0, 1/16, ... 1 and starts again: k = 16 gives 1.0, k = 17 gives 0.
        for (std::uint64_t k = 0; k < uvs.size(); ++k) uvs[k] = static_cast<double>(k % 17) / 16.0;
        (void)makeNdView<double>(uvs.data(), {e, 2, npe}, &rm.elem_uvs);
        rm.has_elem_uvs = true;
    }
};

// A (2k+1) x (2k+1) grid of nodes over [-s, s]^2 near z = 0, jittered, cut
// into elements of `type`; every fifth element is turned round.
inline TestMesh gridMesh(MeshType type, int k, double s, std::uint64_t seed, double z = 0) {
    TestMesh m;
    const int n = 2 * k + 1;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.15, 0.15);
    // Node spacing: k = 40 and s = 0.05 give n = 81 and h = 0.00125. Jitter of at most 0.15 h per
    // node leaves neighbours at least 0.7 h apart along their row or column, so they keep their
    // order.
    const double h = 2 * s / (n - 1);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.coords.push_back(-s + i * h + jitter(rng) * h);
            m.coords.push_back(-s + j * h + jitter(rng) * h);
            m.coords.push_back(z + jitter(rng) * h);
        }
    // Matches the push order above, i running fastest: with n = 3, id(1, 2) is 7.
    auto id = [n](int i, int j) { return static_cast<std::uint64_t>(j * n + i); };
    int count = 0;
    auto add = [&](std::vector<std::uint64_t> e, std::vector<int> flip) {
        // Picks elements 3, 8, 13 and so on. flip lists pairs of local nodes to swap, which
        // reverses the winding.
        if (count++ % 5 == 3)
            for (std::size_t a = 0; a < flip.size(); a += 2) std::swap(e[flip[a]], e[flip[a + 1]]);
        m.conn.insert(m.conn.end(), e.begin(), e.end());
    };
    // Steps of two nodes give k x k cells, each with its mid-side and centre nodes; the linear
    // types leave those out of conn.
    for (int j = 0; j + 2 < n + 1 && j + 2 <= n - 1; j += 2)
        for (int i = 0; i + 2 <= n - 1; i += 2) {
            const std::uint64_t c0 = id(i, j), c1 = id(i + 2, j), c2 = id(i + 2, j + 2), c3 = id(i, j + 2);
            const std::uint64_t m0 = id(i + 1, j), m1 = id(i + 2, j + 1), m2 = id(i + 1, j + 2), m3 = id(i, j + 1),
                                mc = id(i + 1, j + 1);
            switch (type) {
                case MeshType::tri3:
                case MeshType::tri3_opt:
                    add({c0, c1, c2}, {1, 2});
                    add({c0, c2, c3}, {1, 2});
                    break;
                case MeshType::tri6:
                    // The centre node is the mid-side of the diagonal both triangles share.
                    // Swapping corners 1 and 2 also swaps mid-sides 3 and 5, while 4 stays between
                    // them.
                    add({c0, c1, c2, m0, m1, mc}, {1, 2, 3, 5});
                    add({c0, c2, c3, mc, m2, m3}, {1, 2, 3, 5});
                    break;
                case MeshType::quad4: add({c0, c1, c2, c3}, {1, 3}); break;
                case MeshType::quad8: add({c0, c1, c2, c3, m0, m1, m2, m3}, {1, 3, 4, 7, 5, 6}); break;
                case MeshType::quad9: add({c0, c1, c2, c3, m0, m1, m2, m3, mc}, {1, 3, 4, 7, 5, 6}); break;
            }
        }
    m.finish(type, 3, 2);
    return m;
}

// A camera at (0, 0, dist) looking down -z at the origin.
inline CameraRecord downCamera(std::uint32_t w, std::uint32_t h, double dist, bool lens) {
    CameraRecord c;
    c.pixels_x = w;
    c.pixels_y = h;
    // With the focal length below, a pixel covers dist * 5e-6 / 0.01 at the origin: 0.001 m for
    // dist = 2.
    c.pixel_size_x_m = 5e-6;
    c.pixel_size_y_m = 5e-6;
    c.pos_z_m = dist;
    c.focal_length_m = 0.01;
    c.sub_sample = 2;
    if (lens) {
        c.distortion.model = DistortionModel::brown_conrady;
        c.distortion.bc = BrownConrady{-0.25, 0.05, 0, 0.001, -0.001};
    }
    return c;
}

struct OwnedCamera {
    RenderCamera cam;
    bool ok = false;
    // Check ok before using cam; the destructor frees only a camera that was built.
    explicit OwnedCamera(const CameraRecord& rec) { ok = buildRenderCamera(rec, &cam) == Err::Ok; }
    ~OwnedCamera() {
        if (ok) freeRenderCamera(cam);
    }
};

}  // namespace kavri_geo_test
