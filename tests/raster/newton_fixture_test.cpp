// A nine-node element on a cylinder segment, in perspective, against the
// sub-pixel values of an independent script (data/quad9_cylinder.py): which
// sub-pixels it covers, the interpolated nodal field and the reciprocal
// depth, for every seeding of the Newton passes.
#include <gtest/gtest.h>

#include <vector>

#include "cylinder_fixture.h"
#include "raster/newton_passes.h"

namespace kavri {
namespace {

using test::CylinderFixture;

// Runs the same element through five seedings. Each run gets its own planes and looks up every
// drawn lane in the fixture's table by column and row, so a seeding that loses, adds or shifts a
// sub-pixel fails under its own case name.
TEST(NewtonCylinderQuad9, MatchesIndependentSubPixelValues) {
    CylinderFixture f;
    ASSERT_TRUE(test::readCylinderFixture(f));
    const test::CylinderSamples samples(f);
    // Hull: corners and the control points of the projected edges.
    double px[9], py[9];
    // X / Z is already an offset in pixels from the image centre, so no focal length appears here.
    for (int i = 0; i < 9; ++i) px[i] = f.cx + f.X[i] / f.Z[i], py[i] = f.cy + f.Y[i] / f.Z[i];
    const int order[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    double hx[8], hy[8];
    // Even k are corners and odd k the edge nodes between them; node 8, the centre, is not part of
    // the hull. At k = 7 the next corner wraps round to order[0].
    for (int k = 0; k < 8; ++k) {
        const int i = order[k];
        hx[k] = px[i], hy[k] = py[i];
        if (k % 2 == 1) {
            const int a = order[k - 1], b = order[(k + 1) % 8];
            // A quadratic edge passes its middle node m at (a + 2c + b) / 4, so its control point
            // is c = 2m - (a + b) / 2. With a = b = 0 and m = 1 this gives c = 2, which encloses
            // the bulge that m alone would cut off.
            hx[k] = 2.0 * px[i] - 0.5 * (px[a] + px[b]);
            hy[k] = 2.0 * py[i] - 0.5 * (py[a] + py[b]);
        }
    }

    struct Case {
        const char* name;
        bool hull, corner, reuse;
    };
    const Case cases[] = {{"node box, origin", false, false, false},
                          {"node box, reuse", false, false, true},
                          {"hull, origin", true, false, false},
                          {"hull, corner triangles", true, true, false},
                          {"hull, corner triangles, reuse", true, true, true}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        test::CylinderPlanes scratch(f);
        NewtonElement el;
        el.X = f.X, el.Y = f.Y, el.Z = f.Z;
        // Without hull points there is no pre-test, and every sample of the box goes to the
        // solver.
        if (cs.hull) el.hull_x = hx, el.hull_y = hy;
        NewtonSeeding seeding;
        seeding.cx = f.cx, seeding.cy = f.cy;
        seeding.corner_triangle = cs.corner;
        seeding.reuse = cs.reuse;
        test::NoNewtonHooks hooks;
        const NewtonBox box{0, static_cast<std::uint64_t>(f.rows), 0, static_cast<std::uint64_t>(f.cols)};
        int checked = 0, drawn = 0;
        runNewtonPasses<Quad9Traits>(
            el, box, NewtonSamples{samples.x.data(), samples.y.data()}, seeding, scratch.planes, hooks,
            [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 invDepth, const ShapeWeights<9>& w) {
                const F64x8* shape = w.n;
                for (int k = 0; k < 8; ++k) {
                    if (!live.test(k)) continue;
                    ++drawn;
                    const int col = static_cast<int>(c) + k, r = static_cast<int>(row);
                    const auto it = f.refs.find({col, r});
                    EXPECT_TRUE(it != f.refs.end()) << "drawn off the element: " << col << "," << r;
                    // Sub-pixels with another status may be drawn but are not compared, which is
                    // why drawn can exceed checked.
                    if (it == f.refs.end() || it->second.status != 1) continue;
                    double value = 0.0;
                    // The weights belong to the solved natural coordinates, so the sum needs no
                    // division by depth.
                    for (int i = 0; i < 9; ++i) value += shape[i][k] * f.V[i];
                    EXPECT_NEAR(value, it->second.value, 1e-9) << col << "," << r;
                    EXPECT_NEAR(invDepth[k], it->second.inv_depth, 1e-12) << col << "," << r;
                    ++checked;
                }
            });
        const int inside = f.insideCount();
        EXPECT_EQ(checked, inside);
        // Keeps a nearly empty fixture from passing on equal small counts.
        EXPECT_GT(inside, 800);
        EXPECT_GE(drawn, checked);
    }
}

}  // namespace
}  // namespace kavri
