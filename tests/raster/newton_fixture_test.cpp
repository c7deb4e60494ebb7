// A nine-node element on a cylinder segment, in perspective, against the
// sub-pixel values of an independent script (data/quad9_cylinder.py): which
// sub-pixels it covers, the interpolated nodal field and the reciprocal
// depth, for every seeding of the Newton passes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "raster/newton_passes.h"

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
    for (double* row : {f.X, f.Y, f.Z, f.V}) {
        for (int i = 0; i < 9; ++i) in >> row[i];
    }
    int c, r;
    Reference ref;
    while (in >> c >> r >> ref.status >> ref.xi >> ref.eta >> ref.value >> ref.inv_depth) f.refs[{c, r}] = ref;
    return !f.refs.empty();
}

TEST(NewtonCylinderQuad9, MatchesIndependentSubPixelValues) {
    Fixture f;
    ASSERT_TRUE(readFixture(f));
    const std::uint64_t rw = static_cast<std::uint64_t>(f.cols > f.rows ? f.cols : f.rows);
    const std::uint64_t len = rw * rw + 8;
    std::vector<double> gx(len, 0.0), gy(len, 0.0);
    for (int r = 0; r < f.rows; ++r) {
        for (int c = 0; c < f.cols; ++c) {
            gx[r * rw + c] = (f.n * f.x0 + c + 0.5) / f.n;
            gy[r * rw + c] = (f.n * f.y0 + r + 0.5) / f.n;
        }
    }
    // Hull: corners and the control points of the projected edges.
    double px[9], py[9];
    for (int i = 0; i < 9; ++i) px[i] = f.cx + f.X[i] / f.Z[i], py[i] = f.cy + f.Y[i] / f.Z[i];
    const int order[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    double hx[8], hy[8];
    for (int k = 0; k < 8; ++k) {
        const int i = order[k];
        hx[k] = px[i], hy[k] = py[i];
        if (k % 2 == 1) {
            const int a = order[k - 1], b = order[(k + 1) % 8];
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
        std::vector<NewtonBatch> batches(rw * rw / 8 + 1);
        std::vector<std::uint8_t> flag(len, 0);
        std::vector<double> sxi(len, 0.0), seta(len, 0.0);
        const NewtonPlanes planes{batches.data(), flag.data(), sxi.data(), seta.data(), rw};
        NewtonElement el;
        el.X = f.X, el.Y = f.Y, el.Z = f.Z;
        if (cs.hull) el.hull_x = hx, el.hull_y = hy;
        NewtonSeeding seeding;
        seeding.cx = f.cx, seeding.cy = f.cy;
        seeding.corner_triangle = cs.corner;
        seeding.reuse = cs.reuse;
        struct NoHooks {
            void pretest(const NewtonPretestCounts&) {}
            void batch(const NewtonBatch&, const InverseMapResult&, LaneMask) {}
        } hooks;
        const NewtonBox box{0, static_cast<std::uint64_t>(f.rows), 0, static_cast<std::uint64_t>(f.cols)};
        F64x8 shape[9];
        int checked = 0, drawn = 0;
        runNewtonPasses<Quad9Traits>(
            el, box, NewtonSamples{gx.data(), gy.data()}, seeding, planes, hooks, shape,
            [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 invDepth, F64x8, F64x8) {
                for (int k = 0; k < 8; ++k) {
                    if (!live.test(k)) continue;
                    ++drawn;
                    const int col = static_cast<int>(c) + k, r = static_cast<int>(row);
                    const auto it = f.refs.find({col, r});
                    EXPECT_TRUE(it != f.refs.end()) << "drawn off the element: " << col << "," << r;
                    if (it == f.refs.end() || it->second.status != 1) continue;
                    double value = 0.0;
                    for (int i = 0; i < 9; ++i) value += shape[i][k] * f.V[i];
                    EXPECT_NEAR(value, it->second.value, 1e-9) << col << "," << r;
                    EXPECT_NEAR(invDepth[k], it->second.inv_depth, 1e-12) << col << "," << r;
                    ++checked;
                }
            });
        int inside = 0;
        for (const auto& [key, ref] : f.refs) inside += ref.status == 1;
        EXPECT_EQ(checked, inside);
        EXPECT_GT(inside, 800);
        EXPECT_GE(drawn, checked);
    }
}

}  // namespace
}  // namespace kavri
