// One raster job of three-node triangles run directly on hand-made records:
// the weights of known samples, the depth and spans left in the scratch,
// only the passing samples of the frame-wide buffer written, and the sample
// grid built only for a type that reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "one_triangle_job.h"

namespace kavri {
namespace {

constexpr double kBg = -1.0;
constexpr double kSentinel = 12345.0;

// A one-triangle mesh, a 8 x 8 pixel job at the image origin with n = 2, a
// frame-wide buffer of the same size without halo, the box from pixel
// (1, 1) to (3, 3), and a sample grid filled with a sentinel.
struct OneTriangle : OneTriangleJob {
    OneTriangle(std::uint8_t type, std::vector<double> xyz) : OneTriangleJob(type, std::move(xyz), 8, 2, kBg) {
        ref.x0 = ref.y0 = 1;
        ref.x1 = ref.y1 = 3;
        for (std::uint64_t i = 0; i < 2 * s.plane_len; ++i) s.sample_grid[i] = kSentinel;
    }
    Err run() {
        NoStats st;
        return OneTriangleJob::run(st);
    }
};

TEST(Tri3Job, WeightsOfKnownSamples) {
    // Nodes (1, 1), (1, 3), (3, 1) pixels at depth 1, n = 2, box from pixel
    // (1, 1): the first sample (5/4, 5/4) has weights (3/4, 1/8, 1/8), the
    // next to the right (1/2, 1/8, 3/8), the next down (1/2, 3/8, 1/8). With
    // node values 0, 1, 2 the field is b1 + 2 b2.
    for (std::uint8_t type : {std::uint8_t(0), std::uint8_t(1)}) {
        OneTriangle t(type, {1, 1, 3, 1, 3, 1, 1, 1, 1});
        ASSERT_EQ(t.run(), Err::Ok);
        EXPECT_NEAR(t.at(2, 2), 3.0 / 8, 1e-15) << int(type);
        EXPECT_NEAR(t.at(3, 2), 7.0 / 8, 1e-15) << int(type);
        EXPECT_NEAR(t.at(2, 3), 5.0 / 8, 1e-15) << int(type);
        if (type == 1) {  // exact walk: exact weights, W = 1/Z0 exactly
            EXPECT_EQ(t.at(2, 2), 3.0 / 8);
            EXPECT_EQ(t.at(3, 2), 7.0 / 8);
            EXPECT_EQ(t.at(2, 3), 5.0 / 8);
            EXPECT_EQ(t.s.depth[2 * 16 + 2], 1.0);
        }
        // Samples of the box outside the triangle, and everything outside the
        // box, keep the background; the covered spans of the box's rows.
        int drawn = 0;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const bool in_box = r >= 2 && r < 6 && c >= 2 && c < 6;
                if (t.at(c, r) != kBg) {
                    ++drawn;
                    EXPECT_TRUE(in_box) << c << "," << r;
                    EXPECT_LE(c + r, 7) << c << "," << r;  // centre x + y <= 4 pixels
                }
            }
        // Sub-pixel centres (c + 0.5) / 2, (r + 0.5) / 2 with x + y <= 4:
        // c + r <= 7, over the box columns and rows 2 .. 5.
        EXPECT_EQ(drawn, 10) << int(type);
        EXPECT_EQ(t.s.row_min_col[2], 2u);
        EXPECT_EQ(t.s.row_max_col[2], 5u);
        EXPECT_EQ(t.s.row_min_col[5], 2u);
        EXPECT_EQ(t.s.row_max_col[5], 2u);
        EXPECT_EQ(t.s.row_min_col[6], 16u);  // a row the box does not reach
        EXPECT_EQ(t.s.row_max_col[6], 0u);
        EXPECT_EQ(t.s.depth[6 * 16 + 2], -INFINITY);
        // Without a lens model neither walk reads the job's grid: it is not built.
        EXPECT_EQ(t.s.sample_grid[0], kSentinel) << int(type);
    }
}

TEST(Tri3Job, EmptyBoxAndEmptyJobDrawNothing) {
    for (int variant = 0; variant < 3; ++variant) {
        OneTriangle t(0, {1, 1, 3, 1, 3, 1, 1, 1, 1});
        if (variant == 0) t.ref.x1 = t.ref.x0;  // no columns
        if (variant == 1) t.ref.y1 = t.ref.y0;  // no rows
        if (variant == 2) t.job.ref_count = 0;  // no references: no grid either
        ASSERT_EQ(t.run(), Err::Ok);
        for (std::uint64_t i = 0; i < t.buf.count; ++i) ASSERT_EQ(t.buf.data[i], kBg) << variant;
        for (int r = 0; r < 16; ++r) EXPECT_GT(t.s.row_min_col[r], t.s.row_max_col[r]);
        EXPECT_EQ(t.s.sample_grid[0], kSentinel);
    }
}

// The general walk at the regular sub-pixel centres against a lane-free
// reference: every sub-pixel of the box whose three weights pass the inside
// test is drawn with the value the walk's arithmetic gives it, and nothing
// else is. The triangles reach the cases where a row's candidates are
// found without testing every lane: slivers, edges on sample centres and
// on the edges of eight-lane groups, horizontal and vertical edges, edges
// leaving the box, both windings, and rows bounded on one side by two
// edges in turn. Each is drawn with the whole job as its box, with a box
// that starts inside the job (columns and rows off the group grid of the
// job) and cuts the triangle, and with a box of at most two groups a row
// (every lane tested, from the same per-column terms).
TEST(Tri3Job, RowSpansDrawExactlyTheInsideSamples) {
    constexpr std::uint32_t kPx = 16, kN = 4;
    constexpr std::uint64_t kSide = std::uint64_t(kPx) * kN;
    struct Case {
        double x[3], y[3];
    };
    const Case cases[] = {
        {{1.125, 14.875, 1.125}, {1.125, 1.125, 14.875}},       // right angle on sample centres
        {{1.125, 1.125, 14.875}, {1.125, 14.875, 1.125}},       // the same, other winding
        {{0.3, 15.7, 8.0}, {0.4, 7.9, 15.6}},                   // general
        {{2.0, 14.0, 14.0}, {3.0, 3.0, 3.5}},                   // horizontal sliver
        {{8.0, 8.0, 8.3}, {0.2, 15.8, 8.0}},                    // vertical sliver
        {{2.0, 14.0, 8.0}, {2.125, 2.1251, 2.1249}},            // nearly degenerate, on a sample row
        {{1.875, 3.875, 1.875}, {1.0, 8.0, 15.0}},              // edges on group edges (column 8 = 2 px)
        {{-5.0, 30.0, 4.0}, {-3.0, 6.0, 25.0}},                 // edges leave the box
        {{4.0, 12.0, 8.0}, {12.0, 12.0, 4.0}},                  // horizontal edge on a pixel row
        {{0.0, 16.0, 0.0}, {0.0, 0.0, 16.0}},                   // along the box's border
        {{1.3, 15.2, 14.1}, {8.2, 0.7, 15.4}},                  // apex left: two left edges
        {{14.6, 0.9, 2.2}, {7.7, 1.1, 15.3}},                   // apex right: two right edges
    };
    struct Box {
        std::int32_t x0, y0, x1, y1;
    };
    const Box boxes[] = {{0, 0, std::int32_t(kPx), std::int32_t(kPx)}, {3, 2, 13, 14}, {5, 1, 8, 15}};
    for (int ci = 0; ci < int(std::size(cases)); ++ci)
        for (const Box& box : boxes) {
            const Case& k = cases[ci];
            SCOPED_TRACE(testing::Message() << "case " << ci << ", box from " << box.x0 << "," << box.y0);
            OneTriangleJob t(0, {k.x[0], k.x[1], k.x[2], k.y[0], k.y[1], k.y[2], 1.0, 2.0, 4.0}, kPx, kN, kBg);
            t.ref.x0 = box.x0;
            t.ref.y0 = box.y0;
            t.ref.x1 = box.x1;
            t.ref.y1 = box.y1;
            NoStats st;
            ASSERT_EQ(t.run(st), Err::Ok);
            const double X0 = k.x[0], X1 = k.x[1], X2 = k.x[2], Y0 = k.y[0], Y1 = k.y[1], Y2 = k.y[2];
            const double invD = 1.0 / ((X2 - X0) * (Y1 - Y0) - (X1 - X0) * (Y2 - Y0));
            const double q[3] = {1.0 / 1.0, 1.0 / 2.0, 1.0 / 4.0}, v[3] = {0.0, 1.0, 2.0};
            const double inv_n = 1.0 / kN, half_n = 0.5 / kN;
            int drawn = 0;
            for (std::uint64_t r = 0; r < kSide; ++r)
                for (std::uint64_t c = 0; c < kSide; ++c) {
                    const double sx = double(c) * inv_n + half_n, sy = double(r) * inv_n + half_n;
                    const double b[3] = {invD * ((sx - X1) * (Y2 - Y1) - (sy - Y1) * (X2 - X1)),
                                         invD * ((sx - X2) * (Y0 - Y2) - (sy - Y2) * (X0 - X2)),
                                         invD * ((sx - X0) * (Y1 - Y0) - (sy - Y0) * (X1 - X0))};
                    const bool in_box = c >= std::uint64_t(box.x0) * kN && c < std::uint64_t(box.x1) * kN &&
                                        r >= std::uint64_t(box.y0) * kN && r < std::uint64_t(box.y1) * kN;
                    const bool in = in_box && b[0] >= -1e-9 && b[1] >= -1e-9 && b[2] >= -1e-9;
                    double W = 0.0, f = 0.0;
                    for (int j = 0; j < 3; ++j) W = W + b[j] * q[j];
                    for (int j = 0; j < 3; ++j) f = f + (b[j] * q[j]) * v[j];
                    const double value = 0.0 + 1.0 * ((1.0 / W) * f);
                    if (in) {
                        ++drawn;
                        ASSERT_EQ(t.at(c, r), value) << c << "," << r;
                    } else {
                        ASSERT_EQ(t.at(c, r), kBg) << c << "," << r;
                    }
                }
            if (&box == &boxes[0]) {  // a smaller box can miss a sliver
                EXPECT_GT(drawn, 0);
            }
        }
}

TEST(Tri3Job, PerspectiveWeightsFavourTheNearerNode) {
    // Node 0 much nearer than nodes 1 and 2: the field 0, 1, 1 at a sample
    // whose screen-space weights average it to 1/2 comes out far lower (the
    // nearer node weighs more).
    for (std::uint8_t type : {std::uint8_t(0), std::uint8_t(1)}) {
        OneTriangle t(type, {1, 1, 4, 1, 4, 1, 0.5, 4, 4});
        t.values[2] = 1.0;
        t.ref.x1 = t.ref.y1 = 4;
        ASSERT_EQ(t.run(), Err::Ok);
        // Sub-pixel (3, 3) has centre (1.75, 1.75): b = (0.5, 0.25, 0.25),
        // w = b / z = (1, 1/16, 1/16), value = (1/8) / (9/8) = 1/9.
        EXPECT_NEAR(t.at(3, 3), 1.0 / 9, 1e-15) << int(type);
        EXPECT_NEAR(t.s.depth[3 * 16 + 3], 9.0 / 8, 1e-15) << int(type);
    }
}

TEST(Tri3Job, ReferencesOfSeveralMeshesDrawInReferenceOrder) {
    // One triangle in two meshes of the two three-node types (mesh 0 the
    // grid walk with node values 0, 1, 2; mesh 1 the exact walk with 5, 5,
    // 5), all at one depth, so a later reference wins. References: mesh 0
    // over the whole box, mesh 1 over it, mesh 0 again over pixels [0, 2)
    // x [0, 2): runs of one mesh, a mesh seen twice, a type change.
    const std::vector<double> tri{0, 0, 8, 0, 8, 0, 1, 1, 1};
    OneTriangle alone(0, tri);  // mesh 0 drawn on its own
    alone.ref = ElementRef{0, 0, 0, 8, 0, 8};
    ASSERT_EQ(alone.run(), Err::Ok);
    OneTriangle t(0, tri);
    std::vector<double> fives{5, 5, 5};
    MeshPrep preps[2] = {t.prep, t.prep};
    preps[1].mesh_type = 1;
    ASSERT_EQ(makeNdView(fives.data(), {1, 1, 3}, &preps[1].shader.nodal.values), Err::Ok);
    const ElementRef refs[3] = {{0, 0, 0, 8, 0, 8}, {1, 0, 0, 8, 0, 8}, {0, 0, 0, 2, 0, 2}};
    t.job.ref_count = 3;
    FrameWideBuf fw{BufferPlacement{t.side, 0, 0, 0, 0}};
    NoStats st;
    ASSERT_EQ((rasterJob<FrameWideBuf, NoStats>(t.params, t.job, refs, preps, nullptr, 0, t.s, fw, st)), Err::Ok);
    int from_last = 0, from_second = 0;
    for (std::uint64_t r = 0; r < 16; ++r)
        for (std::uint64_t c = 0; c < 16; ++c) {
            if (alone.at(c, r) == kBg) {
                EXPECT_EQ(t.at(c, r), kBg) << c << "," << r;
            } else if (r < 4 && c < 4) {
                EXPECT_EQ(t.at(c, r), alone.at(c, r)) << c << "," << r;
                ++from_last;
            } else {
                EXPECT_EQ(t.at(c, r), 5.0) << c << "," << r;
                ++from_second;
            }
        }
    EXPECT_GT(from_last, 0);
    EXPECT_GT(from_second, from_last);
}

}  // namespace
}  // namespace kavri
