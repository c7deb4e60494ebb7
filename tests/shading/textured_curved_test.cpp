// A textured nine-node element on a cylinder segment, in perspective: the
// Newton passes give each sub-pixel's shape values, the nine-node kernel
// interpolates the texture coordinates from them, and a ramp texture turns u
// into the stored value, against the sub-pixel values of an independent
// script (tests/raster/data/quad9_cylinder.py).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "raster/newton_passes.h"
#include "shading/textured_kernels.h"

namespace kavri {
namespace {

struct Reference {
    int status;  // 1 inside, 2 within the script's band of the boundary
    double xi, eta, value, inv_depth;
};

struct Fixture {
    double cx = 0, cy = 0;
    int n = 0, x0 = 0, y0 = 0, cols = 0, rows = 0;
    double X[9], Y[9], Z[9], V[9];
    std::map<std::pair<int, int>, Reference> refs;  // (col, row)
};

bool readFixture(Fixture& f) {
    std::ifstream in(std::string(KAVRI_SOURCE_DIR) + "/tests/raster/data/quad9_cylinder.txt");
    if (!in) return false;
    in >> f.cx >> f.cy >> f.n >> f.x0 >> f.y0 >> f.cols >> f.rows;
    for (double* row : {f.X, f.Y, f.Z, f.V})
        for (int i = 0; i < 9; ++i) in >> row[i];
    int c, r;
    Reference ref;
    while (in >> c >> r >> ref.status >> ref.xi >> ref.eta >> ref.value >> ref.inv_depth) f.refs[{c, r}] = ref;
    return !f.refs.empty();
}

TEST(TexturedCylinderQuad9, RampTextureFollowsTheIndependentSubPixelValues) {
    Fixture f;
    ASSERT_TRUE(readFixture(f));
    const std::uint64_t rw = static_cast<std::uint64_t>(f.cols > f.rows ? f.cols : f.rows);
    const std::uint64_t len = rw * rw + 8;
    std::vector<double> gx(len, 0.0), gy(len, 0.0);
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            gx[r * rw + c] = (f.n * f.x0 + c + 0.5) / f.n;
            gy[r * rw + c] = (f.n * f.y0 + r + 0.5) / f.n;
        }
    std::vector<NewtonBatch> batches(rw * rw / 8 + 1);
    std::vector<std::uint8_t> flag(len, 0);
    std::vector<double> sxi(len, 0.0), seta(len, 0.0);
    const NewtonPlanes planes{batches.data(), flag.data(), sxi.data(), seta.data(), rw};
    NewtonElement el;
    el.X = f.X, el.Y = f.Y, el.Z = f.Z;
    NewtonSeeding seeding;
    seeding.cx = f.cx, seeding.cy = f.cy;
    struct NoHooks {
        void pretest(const NewtonPretestCounts&) {}
        void batch(const NewtonBatch&, const InverseMapResult&, LaneMask) {}
    } hooks;

    // The node field shifted into [0, 1] as u (v = 0), a two-texel ramp 0, 1
    // (bilinear returns u itself), and offset -0.5 to shift it back.
    const double shift = 0.5;
    ElementAttrs attrs{};
    for (int k = 0; k < 9; ++k) attrs.slot[0][k] = f.V[k] + shift;
    const double ramp[2] = {0, 1};
    TexturedShader sh;
    sh.texture.f64.data = ramp;
    sh.texture.f64.count = 2;
    sh.texture.f64.ndim = 3;
    sh.texture.f64.shape[0] = sh.texture.f64.shape[1] = 1;
    sh.texture.f64.shape[2] = 2;
    sh.texture.f64.strides[0] = sh.texture.f64.strides[1] = 2;
    sh.texture.f64.strides[2] = 1;
    sh.rows = 1;
    sh.cols = 2;
    sh.scale = 1;
    sh.offset = -shift;
    sh.filter = static_cast<std::uint8_t>(TexSample::bilinear);

    std::vector<double> values(len + 8, -1e9);
    const PlaneSet out{values.data(), values.size(), 1, values.size()};
    const NewtonBox box{0, static_cast<std::uint64_t>(f.rows), 0, static_cast<std::uint64_t>(f.cols)};
    F64x8 shape[9];
    int checked = 0;
    runNewtonPasses<Quad9Traits>(
        el, box, NewtonSamples{gx.data(), gy.data()}, seeding, planes, hooks, shape,
        [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8, F64x8, F64x8) {
            ShapeValueBlock block;
            for (int k = 0; k < 9; ++k) block.setNode(k, shape[k]);
            ShadeBatch b;
            b.out_index = row * rw + c;
            b.store_by_lane = 1;
            shadeTexQuad9MonoF64(b, block, kNoInverseDepth, attrs, sh, out, live, F64x8::splat(1.0));
            for (int k = 0; k < 8; ++k) {
                if (!live.test(k)) continue;
                const auto it = f.refs.find({static_cast<int>(c) + k, static_cast<int>(row)});
                if (it == f.refs.end() || it->second.status != 1) continue;
                EXPECT_NEAR(values[b.out_index + k], it->second.value, 1e-9) << c + k << "," << row;
                ++checked;
            }
        });
    int inside = 0;
    for (const auto& [key, ref] : f.refs) inside += ref.status == 1;
    EXPECT_EQ(checked, inside);
    EXPECT_GT(inside, 800);
}

}  // namespace
}  // namespace kavri
