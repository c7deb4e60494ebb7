// A textured nine-node element on a cylinder segment, in perspective: the
// Newton passes give each sub-pixel's shape values, the nine-node kernel
// interpolates the texture coordinates from them, and a ramp texture turns u
// into the stored value, against the sub-pixel values of an independent
// script (tests/raster/data/quad9_cylinder.py).
#include <gtest/gtest.h>

#include <vector>

#include "cylinder_fixture.h"
#include "raster/newton_passes.h"
#include "shading/textured_kernels.h"

namespace kavri {
namespace {

using test::CylinderFixture;

TEST(TexturedCylinderQuad9, RampTextureFollowsTheIndependentSubPixelValues) {
    CylinderFixture f;
    ASSERT_TRUE(test::readCylinderFixture(f));
    const std::uint64_t rw = f.rowWidth();
    const std::uint64_t len = f.planeLength();
    const test::CylinderSamples samples(f);
    test::CylinderPlanes scratch(f);
    NewtonElement el;
    el.X = f.X, el.Y = f.Y, el.Z = f.Z;
    NewtonSeeding seeding;
    seeding.cx = f.cx, seeding.cy = f.cy;
    test::NoNewtonHooks hooks;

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
    int checked = 0;
    runNewtonPasses<Quad9Traits>(
        el, box, NewtonSamples{samples.x.data(), samples.y.data()}, seeding, scratch.planes, hooks,
        [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8, const ShapeWeights<9>& w) {
            ShapeValueBlock block;
            for (int k = 0; k < 9; ++k) block.setNode(k, w.n[k]);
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
    const int inside = f.insideCount();
    EXPECT_EQ(checked, inside);
    EXPECT_GT(inside, 800);
}

}  // namespace
}  // namespace kavri
