// One raster job of three-node triangles run directly on hand-made records:
// the weights of known samples, the depth and spans left in the scratch,
// only the passing samples of the frame-wide buffer written, and the sample
// grid built only for a type that reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/numconv.h"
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

struct Tri {
    double x[3], y[3];
};

// A Brown-Conrady camera of focal length fl pixels on job t.
void useBrownConrady(OneTriangleJob& t, const BrownConrady& bc, double fl) {
    t.cam.lens.model = DistortionModel::brown_conrady;
    t.cam.lens.bc = bc;
    t.cam.focal_length_m = fl;
    t.cam.pixel_size_x_m = t.cam.pixel_size_y_m = 1.0;
}

// Draws triangle k (node depths 1, 2, 4, values 0, 1, 2) with the general
// walk at the regular sub-pixel centres of a px x px job with n sub-pixels,
// its reference box the pixels [x0, x1) x [y0, y1), and checks it against a
// lane-free reference: every sub-pixel of the box whose three weights pass
// the inside test is drawn with the value the walk's arithmetic gives it,
// nothing else is, and each row's covered span runs from its first drawn
// column to its last. Returns the number drawn.
//
// With a Brown-Conrady lens bc (focal length fl pixels, centred on the
// job), the walk reads the job's sample grid: the reference takes each
// sub-pixel's position from the grid the job built (a NaN position, where
// the lens inverse failed, is never drawn).
int expectExactlyTheInsideSamples(const Tri& k, std::uint32_t px, std::uint32_t n, std::int32_t x0, std::int32_t x1,
                                  std::int32_t y0, std::int32_t y1, const BrownConrady* bc = nullptr,
                                  double fl = 0.0) {
    const std::uint64_t side = std::uint64_t(px) * n;
    OneTriangleJob t(0, {k.x[0], k.x[1], k.x[2], k.y[0], k.y[1], k.y[2], 1.0, 2.0, 4.0}, px, n, kBg);
    t.ref.x0 = x0;
    t.ref.x1 = x1;
    t.ref.y0 = y0;
    t.ref.y1 = y1;
    if (bc) useBrownConrady(t, *bc, fl);
    NoStats st;
    EXPECT_EQ(t.run(st), Err::Ok);
    const double X0 = k.x[0], X1 = k.x[1], X2 = k.x[2], Y0 = k.y[0], Y1 = k.y[1], Y2 = k.y[2];
    const double invD = 1.0 / ((X2 - X0) * (Y1 - Y0) - (X1 - X0) * (Y2 - Y0));
    const double q[3] = {1.0 / 1.0, 1.0 / 2.0, 1.0 / 4.0}, v[3] = {0.0, 1.0, 2.0};
    const double inv_n = 1.0 / n, half_n = 0.5 / n;
    int drawn = 0, wrong = 0;
    for (std::uint64_t r = 0; r < side; ++r) {
        // The row's covered span: its first and last drawn column, or
        // (side, 0) where nothing is drawn.
        std::uint64_t first = side, last = 0;
        for (std::uint64_t c = 0; c < side; ++c) {
            double sx = double(c) * inv_n + half_n, sy = double(r) * inv_n + half_n;
            if (bc) {
                sx = t.s.sample_grid[r * t.s.row_width + c];
                sy = t.s.sample_grid[t.s.plane_len + r * t.s.row_width + c];
            }
            const double b[3] = {invD * ((sx - X1) * (Y2 - Y1) - (sy - Y1) * (X2 - X1)),
                                 invD * ((sx - X2) * (Y0 - Y2) - (sy - Y2) * (X0 - X2)),
                                 invD * ((sx - X0) * (Y1 - Y0) - (sy - Y0) * (X1 - X0))};
            const bool in_box = c >= std::uint64_t(x0) * n && c < std::uint64_t(x1) * n &&
                                r >= std::uint64_t(y0) * n && r < std::uint64_t(y1) * n;
            const bool in = in_box && b[0] >= -1e-9 && b[1] >= -1e-9 && b[2] >= -1e-9;
            double W = 0.0, f = 0.0;
            for (int j = 0; j < 3; ++j) W = W + b[j] * q[j];
            for (int j = 0; j < 3; ++j) f = f + (b[j] * q[j]) * v[j];
            const double value = 0.0 + 1.0 * ((1.0 / W) * f);
            drawn += in;
            if (in) {
                first = std::min(first, c);
                last = c;
            }
            const double got = t.at(c, r);
            if (in ? got != value : got != kBg) {
                if (++wrong <= 4) ADD_FAILURE() << "sub-pixel " << c << "," << r << ": " << got;
            }
        }
        if (t.s.row_min_col[r] != first || t.s.row_max_col[r] != last) {
            if (++wrong <= 4)
                ADD_FAILURE() << "row " << r << ": span " << t.s.row_min_col[r] << ".." << t.s.row_max_col[r]
                              << ", drawn " << first << ".." << last;
        }
    }
    return drawn;
}

// expectExactlyTheInsideSamples on triangle k with its pixel box clipped
// to the px x px job as its reference box; 0 where that box is empty.
int expectExactlyTheInsideSamplesOfItsBox(const Tri& k, std::uint32_t px, std::uint32_t n,
                                          const BrownConrady* bc = nullptr, double fl = 0.0) {
    const auto lo = [](const double* v) { return std::max<std::int64_t>(0, f64ToI64(std::floor(std::min({v[0], v[1], v[2]})))); };
    const auto hi = [px](const double* v) { return std::min<std::int64_t>(px, f64ToI64(std::ceil(std::max({v[0], v[1], v[2]})))); };
    const std::int64_t x0 = lo(k.x), x1 = hi(k.x), y0 = lo(k.y), y1 = hi(k.y);
    if (x0 >= x1 || y0 >= y1) return 0;
    return expectExactlyTheInsideSamples(k, px, n, std::int32_t(x0), std::int32_t(x1), std::int32_t(y0),
                                         std::int32_t(y1), bc, fl);
}

// The general walk against the lane-free reference. The triangles reach the cases where a row's candidates are
// found without testing every lane: slivers, edges on sample centres and
// on the edges of eight-lane groups, horizontal and vertical edges, edges
// leaving the box, both windings, and rows bounded on one side by two
// edges in turn. Each is drawn with the whole job as its box, with a box
// that starts inside the job (columns and rows off the group grid of the
// job) and cuts the triangle, with a box of at most two groups a row (its
// column terms kept apart), and with boxes on both sides of the widest box
// walked two rows at a time (its last group of four reaching three columns
// past it, its passing lanes at the top bits of the pair's mask), at n = 4
// and, scaled to a 32-pixel job, at n = 1 (29 and 30 columns).
TEST(Tri3Job, RowSpansDrawExactlyTheInsideSamples) {
    constexpr std::uint32_t kPx = 16, kN = 4;
    const Tri cases[] = {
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
        // Past the limits of the row bounds: the rows probe their spans.
        {{1.0, 15.0, 3.0e8}, {1.0, 2.0, 6.0e8}},                // a node past 2^24 pixels
        {{2.0, 14.0, 8.0}, {3.0, 3.0 + 1e-12, 13.0}},           // an edge of slope past 2^40
        {{1.0, 15.0, 6.0}, {14.7, 14.7 + 1e-11, 0.2}},          // the same at the bottom
    };
    struct Box {
        std::int32_t x0, y0, x1, y1;
    };
    // The last box is just wider than the small boxes and spans the job's
    // rows: its rows' last groups reach up to seven columns past it.
    const Box boxes[] = {{0, 0, std::int32_t(kPx), std::int32_t(kPx)}, {3, 2, 13, 14}, {5, 1, 8, 15}, {4, 0, 9, 16},
                         {4, 1, 11, 16}, {3, 0, 11, 15}};
    // Boxes of 29 and 30 columns at n = 1, the first one ending at the
    // job's last column.
    const Box wide_boxes[] = {{3, 1, 32, 30}, {0, 0, 29, 31}, {1, 2, 31, 32}};
    for (int ci = 0; ci < int(std::size(cases)); ++ci) {
        for (const Box& box : boxes) {
            SCOPED_TRACE(testing::Message() << "case " << ci << ", box from " << box.x0 << "," << box.y0);
            const int drawn = expectExactlyTheInsideSamples(cases[ci], kPx, kN, box.x0, box.x1, box.y0, box.y1);
            if (&box == &boxes[0]) {  // a smaller box can miss a sliver
                EXPECT_GT(drawn, 0);
            }
        }
        Tri twice = cases[ci];
        for (int j = 0; j < 3; ++j) {
            twice.x[j] *= 2;
            twice.y[j] *= 2;
        }
        for (const Box& box : wide_boxes) {
            SCOPED_TRACE(testing::Message() << "case " << ci << " at n = 1, box from " << box.x0 << "," << box.y0);
            expectExactlyTheInsideSamples(twice, 2 * kPx, 1, box.x0, box.x1, box.y0, box.y1);
        }
    }
}

// The same on boxes of at most two groups a row, whose rows start their
// groups at the row's first possible candidate: the cases where the row
// bounds are tight (edges through sample centres and group edges, spans of
// eight and nine columns), slivers, nearly horizontal edges, edges and
// vertices outside a box clipped to the job, elements past the limits of
// the bounds (they test every lane), and both windings; then small
// triangles at seeded random places and sizes.
TEST(Tri3Job, SmallBoxRowsDrawExactlyTheInsideSamples) {
    struct Case {
        Tri t;
        std::uint32_t n;
        std::int32_t x0, x1, y0, y1;  // the box in pixels
    };
    const Case cases[] = {
        {{{1.125, 4.875, 1.125}, {1.125, 1.125, 4.875}}, 4, 1, 5, 1, 5},      // right angle on sample centres
        {{{1.125, 1.125, 4.875}, {1.125, 4.875, 1.125}}, 4, 1, 5, 1, 5},      // the same, other winding
        {{{1.25, 5.75, 3.0}, {1.25, 2.0, 6.75}}, 2, 1, 7, 1, 7},              // general, n = 2
        {{{2.0, 7.9, 7.0}, {2.0, 2.05, 2.1}}, 2, 2, 8, 2, 4},                 // horizontal sliver
        {{{3.0, 3.0, 3.1}, {1.0, 7.0, 4.0}}, 2, 3, 5, 1, 7},                  // vertical sliver
        {{{1.0, 7.0, 4.0}, {3.25, 3.2500001, 3.2499999}}, 2, 1, 7, 3, 5},     // nearly degenerate, on a sample row
        {{{1.0, 5.0, 3.0}, {1.0, 1.0 + 1e-7, 6.0}}, 2, 1, 5, 1, 6},           // nearly horizontal edge
        {{{1.25, 5.25, 1.25}, {1.0, 4.0, 7.0}}, 2, 1, 6, 1, 7},               // spans of eight and nine columns
        {{{2.0, 6.0, 2.0}, {1.0, 4.0, 7.0}}, 2, 2, 6, 1, 7},                  // edges on group edges
        {{{4.0, 8.0, 6.0}, {5.0, 5.0, 1.0}}, 2, 4, 8, 1, 5},                  // horizontal edge on a pixel row
        {{{-20.0, 30.0, 4.0}, {-10.0, 3.0, 40.0}}, 2, 0, 8, 0, 8},            // vertices outside the box
        {{{-40.0, 6.5, 50.0}, {2.6, 3.4, 2.9}}, 4, 0, 4, 2, 4},               // long sliver through a clipped box
        {{{1.0, 6.0, 3.0}, {1.0, 1.0, 6.0}}, 3, 1, 6, 1, 6},                  // n = 3
        {{{1.0, 6.0, 3.0e8}, {1.0, 1.0, 6.0e8}}, 2, 1, 7, 1, 7},              // a node past 2^24 pixels
        {{{1.0, 6.0, 3.0}, {1.0, 1.0 + 0x1p-30, 6.0}}, 2, 1, 7, 1, 7},        // past the margin limit
        // Boxes of more than sixteen rows (two blocks of row pairs), apexes
        // and crossings of two left or two right edges inside a pair.
        {{{2.0, 3.5, 2.6}, {0.3, 4.1, 7.9}}, 4, 2, 4, 0, 8},                  // two right edges, apex inside a pair
        {{{3.9, 2.1, 3.3}, {0.2, 3.6, 7.7}}, 4, 2, 4, 0, 8},                  // two left edges
        {{{2.0, 5.9, 2.0}, {0.1, 0.1, 7.9}}, 2, 2, 6, 0, 8},                  // horizontal top edge, n = 2
        {{{2.0, 5.9, 2.0}, {7.9, 7.9, 0.1}}, 4, 2, 6, 0, 8},                  // horizontal bottom edge, other winding
    };
    for (int ci = 0; ci < int(std::size(cases)); ++ci) {
        SCOPED_TRACE(ci);
        const Case& k = cases[ci];
        expectExactlyTheInsideSamples(k.t, 8, k.n, k.x0, k.x1, k.y0, k.y1);
    }
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return double(state >> 11) * 0x1p-53;
    };
    // Nodes within `reach_x` and `reach_y` pixels of a centre in [2, 2 +
    // spread): at n = 2 boxes of up to 16 columns, some clipped to the job;
    // at n = 3 boxes of an odd number of sub-pixel rows (rows walked two at
    // a time end on a lone row), some reaching the job's last row; at n = 4
    // narrow boxes of up to 32 rows.
    struct RandomSet {
        std::uint32_t n;
        double spread, reach_x, reach_y;
        int count;
    };
    for (const RandomSet& set :
         {RandomSet{2, 4.0, 3.0, 3.0, 300}, RandomSet{3, 5.5, 2.0, 2.0, 200}, RandomSet{4, 4.0, 1.8, 4.0, 200}}) {
        int drawn = 0;
        for (int i = 0; i < set.count; ++i) {
            SCOPED_TRACE(testing::Message() << "n = " << set.n << ", triangle " << i);
            const double cx = 2 + set.spread * next(), cy = 2 + set.spread * next();
            Tri t;
            for (int j = 0; j < 3; ++j) {
                t.x[j] = cx + 2 * set.reach_x * next() - set.reach_x;
                t.y[j] = cy + 2 * set.reach_y * next() - set.reach_y;
            }
            drawn += expectExactlyTheInsideSamplesOfItsBox(t, 8, set.n);
        }
        EXPECT_GT(drawn, 1000);
    }
}

// Small boxes walked two rows at a time, against the lane-free reference:
// boxes of one to four groups of four columns at n = 1, 2, 3 and 4 (each
// pair's groups from its first possible candidate column), a triangle of
// one sub-pixel and one between sub-pixel centres, slivers along a row and
// a column, a tip in one row of a pair, an odd row count (a last pair of
// one row), boxes ending at the job's last row and column, a nearly
// edge-on element and a box of the job's last row alone (the rows whose
// spans a block of pairs merges reach fifteen rows past the job), boxes of
// eight, nine, ten, 24 and 26 rows (blocks of pairs on both sides of
// eight rows), each at the regular centres and through a mild lens.
TEST(Tri3Job, SmallPairBoxesDrawExactlyTheInsideSamples) {
    struct Case {
        Tri t;
        std::uint32_t n;
        std::int32_t x0, x1, y0, y1;  // the box in pixels, in a 16-pixel job
    };
    const Case cases[] = {
        {{{4.1, 15.9, 8.0}, {2.2, 3.1, 9.8}}, 1, 4, 16, 2, 10},            // twelve columns, n = 1
        {{{3.1, 15.9, 8.0}, {2.2, 3.1, 9.8}}, 1, 3, 16, 2, 10},            // thirteen columns
        {{{2.1, 3.9, 2.6}, {1.2, 2.3, 4.7}}, 2, 2, 4, 1, 5},               // four columns, n = 2
        {{{2.1, 5.9, 3.3}, {1.2, 2.3, 4.7}}, 2, 2, 6, 1, 5},               // eight columns
        {{{2.1, 7.9, 3.3}, {1.2, 2.3, 4.7}}, 2, 2, 8, 1, 5},               // twelve columns
        {{{2.1, 8.4, 3.3}, {1.2, 2.3, 4.7}}, 2, 2, 9, 1, 5},               // fourteen columns
        {{{1.05, 4.95, 1.4}, {6.1, 7.2, 8.9}}, 3, 1, 5, 6, 9},             // twelve columns, n = 3
        {{{1.05, 5.95, 1.4}, {6.1, 7.2, 8.9}}, 3, 1, 6, 6, 9},             // fifteen columns
        {{{9.1, 10.9, 9.5}, {3.05, 4.1, 6.95}}, 4, 9, 11, 3, 7},           // eight columns, n = 4
        {{{9.1, 11.9, 9.5}, {3.05, 4.1, 6.95}}, 4, 9, 12, 3, 7},           // twelve columns
        {{{9.1, 12.9, 9.5}, {3.05, 4.1, 6.95}}, 4, 9, 13, 3, 7},           // sixteen columns
        {{{5.2, 5.3, 5.2}, {7.2, 7.2, 7.3}}, 2, 5, 6, 7, 8},               // one sub-pixel
        {{{5.3, 5.4, 5.3}, {7.3, 7.3, 7.4}}, 2, 5, 6, 7, 8},               // between sub-pixel centres
        {{{3.0, 8.9, 8.5}, {4.25, 4.2, 4.3}}, 2, 3, 9, 4, 5},              // sliver along a row
        {{{3.24, 3.26, 3.3}, {1.0, 6.9, 4.0}}, 2, 3, 4, 1, 7},             // sliver along a column
        {{{2.1, 5.9, 4.0}, {2.2, 2.2, 2.8}}, 3, 2, 6, 2, 3},               // tip in one row of a pair
        {{{2.1, 3.9, 2.5}, {1.2, 1.4, 3.9}}, 3, 2, 4, 1, 4},               // odd row count
        {{{12.2, 15.9, 15.5}, {12.1, 13.0, 15.95}}, 2, 12, 16, 12, 16},    // the job's last row and column
        {{{12.1, 15.9, 14.0}, {13.2, 14.1, 15.9}}, 3, 12, 16, 13, 16},     // the same, twelve columns, odd rows
        {{{2.0, 4.0, 6.0}, {2.0, 3.0, 4.0 + 1e-9}}, 2, 2, 6, 2, 4},        // nearly edge-on
        {{{4.2, 9.8, 6.0}, {15.1, 15.3, 15.9}}, 1, 4, 10, 15, 16},         // the job's last row alone, n = 1
        // Blocks of row pairs on both sides of eight rows (a block forms
        // all eight of its pairs, of which those past the box's last row
        // are never walked), each with samples in its last rows.
        {{{2.1, 5.9, 2.3}, {1.1, 2.0, 4.95}}, 2, 2, 6, 1, 5},              // eight rows
        {{{2.1, 5.9, 2.3}, {1.1, 2.0, 5.95}}, 2, 2, 6, 1, 6},              // ten rows: a fifth pair
        {{{2.1, 5.9, 2.3}, {1.05, 2.0, 3.98}}, 3, 2, 6, 1, 4},             // nine rows: a fifth pair of one row
        {{{2.1, 5.9, 2.5}, {1.1, 6.0, 12.95}}, 2, 2, 6, 1, 13},            // 24 rows: a second block of eight
        {{{2.1, 5.9, 2.5}, {1.1, 6.0, 13.95}}, 2, 2, 6, 1, 14},            // 26 rows: a second block of ten
        {{{9.1, 11.9, 9.5}, {1.05, 4.1, 6.95}}, 4, 9, 12, 1, 7},           // 24 rows, n = 4
    };
    const BrownConrady mild{-0.12, 0.05, -0.01, 2e-4, -1e-4};
    for (int ci = 0; ci < int(std::size(cases)); ++ci)
        for (const BrownConrady* bc : {static_cast<const BrownConrady*>(nullptr), &mild}) {
            SCOPED_TRACE(testing::Message() << "case " << ci << (bc ? ", lens" : ""));
            const Case& k = cases[ci];
            const int drawn = expectExactlyTheInsideSamples(k.t, 16, k.n, k.x0, k.x1, k.y0, k.y1, bc, 40.0);
            if ((ci < 11 || ci >= 21) && !bc) {  // the boxes sure to hold a sample centre
                EXPECT_GT(drawn, 0);
            }
        }
}

// The spans a job that ran the row-pair walk takes from its depth plane
// against a sample-by-sample merge of every sample above minus infinity:
// samples at a row's first and last column, columns not a multiple of
// eight, covered samples just past the job's columns and in the next row's
// first columns (which the last group of a row reads and must leave out),
// rows past the job's rows, every depth a walk can store (negative, zero,
// +inf) and a NaN, which is not above minus infinity; spans empty, narrower
// and wider than the samples, as other walks of the job leave them; and a
// job that did not run the walk, whose spans stay as they are. Then seeded
// random planes over squares of several widths.
TEST(Tri3Job, SpansFromDepthHoldEverySampleAboveMinusInfinity) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Sample {
        std::uint64_t row, col;
        double depth;
    };
    struct Case {
        std::uint64_t side, rows, cols;
        bool walked;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {16, 16, 16, true, {}},                                                     // nothing covered
        {16, 16, 16, true, {{0, 0, 1.0}, {0, 15, 2.0}, {3, 7, 0.5}, {3, 8, 0.25}}},  // first and last columns
        {40, 37, 35, true, {{2, 34, 1.0}, {2, 35, 9.0}, {5, 0, -0.5}, {36, 12, 0.0}, {37, 3, 1.0}}},  // past cols and rows
        {20, 20, 20, true, {{4, 19, 1.0}, {5, 0, 1.0}, {5, 1, 1.0}, {9, 0, 1.0}, {8, 19, inf}}},  // the next row's first columns
        {16, 16, 13, true, {{1, 12, std::nan("")}, {1, 5, -1e300}, {2, 12, 3.0}, {6, 6, 1e-300}}},  // NaN, extremes
        {16, 16, 16, false, {{0, 0, 1.0}, {7, 9, 1.0}}},                             // the walk did not run
        {70, 70, 70, true, {{69, 69, 1.0}, {0, 64, 1.0}, {31, 1, 2.0}, {31, 66, 2.0}, {32, 0, 1.0}, {32, 1, 1.0}}},
    };
    const auto check = [&](const Case& k, std::uint64_t seed) {
        Arena arena;
        RasterScratch s, ref;
        ASSERT_EQ(allocRasterScratch(arena, 1, k.side, &s), Err::Ok);
        ASSERT_EQ(allocRasterScratch(arena, 1, k.side, &ref), Err::Ok);
        std::fill(s.depth, s.depth + s.plane_len, -inf);
        for (const Sample& p : k.samples) s.depth[p.row * k.side + p.col] = p.depth;
        for (std::uint64_t r = 0; r < k.side + kSpanRowPad; ++r) {
            // Spans empty, narrower and wider by row.
            const std::uint64_t m = (r + seed) % 3;
            s.row_min_col[r] = ref.row_min_col[r] = m == 0 ? k.side : (r * 5 + seed) % k.side;
            s.row_max_col[r] = ref.row_max_col[r] = m == 0 ? 0 : std::min(k.side - 1, s.row_min_col[r] + m * 3);
        }
        if (k.walked)
            for (std::uint64_t r = 0; r < k.rows; ++r)
                for (std::uint64_t c = 0; c < k.cols; ++c)
                    if (s.depth[r * k.side + c] > -inf) RowCover::widen(ref.row_min_col, ref.row_max_col, r, c, c);
        s.pair_walked = k.walked;
        tri3::spansFromDepth(s, k.rows, k.cols);
        EXPECT_FALSE(s.pair_walked);
        for (std::uint64_t r = 0; r < k.side + kSpanRowPad; ++r) {
            EXPECT_EQ(s.row_min_col[r], ref.row_min_col[r]) << "side " << k.side << " row " << r;
            EXPECT_EQ(s.row_max_col[r], ref.row_max_col[r]) << "side " << k.side << " row " << r;
        }
    };
    for (int ci = 0; ci < int(std::size(cases)); ++ci) {
        SCOPED_TRACE(ci);
        check(cases[ci], std::uint64_t(ci));
    }
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto next = [&](std::uint64_t m) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % m;
    };
    for (std::uint64_t side : {8u, 16u, 40u, 64u, 70u, 96u}) {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(testing::Message() << "side " << side << ", trial " << trial);
            Case k{side, 1 + next(side), 1 + next(side), true, {}};
            const std::uint64_t count = next(3 * side);
            for (std::uint64_t i = 0; i < count; ++i)
                k.samples.push_back({next(side), next(side), next(4) == 0 ? -double(next(9)) : double(1 + next(9))});
            check(k, std::uint64_t(trial));
        }
    }
}

// The general walk through a lens, whose rows walk only the groups that
// can hold a candidate (bounded through the grid's offsets from the regular
// centres), against the same reference: strong barrel and pincushion
// lenses over a job that reaches the image's corners (where the strong
// barrel has no inverse and leaves NaN positions), triangles of one
// group, slivers, triangles leaving the box, degenerate and NaN elements
// and nodes past the bounds' limits (they test every lane), then seeded
// random triangles of the sizes of a real mesh's elements. The boxes of at
// most 29 columns are walked two rows at a time in groups of four columns
// over the grid: boxes whose last group of four reaches past their last
// column (where the grid holds real positions, not NaN), with an odd row
// count (a last pair of one row), and ending at the job's last row and
// column (a lower row past the scratch is never read).
// The lenses of the walks under a lens: coefficients and focal length.
struct JobLens {
    BrownConrady bc;
    double fl;
};
const JobLens kJobLenses[] = {
    {{-0.5, 0.0, 0.0, 0.0, 0.0}, 10.0},          // strong barrel, no inverse at the corners
    {{0.6, 0.3, 0.0, 2e-3, -3e-3}, 10.0},        // strong pincushion
    {{-0.12, 0.05, -0.01, 2e-4, -1e-4}, 40.0},   // mild, nearly regular positions
};

TEST(Tri3Job, LensRowsDrawExactlyTheInsideSamples) {
    constexpr std::uint32_t kPx = 16;
    const auto& lenses = kJobLenses;
    const double nan = std::nan("");
    const Tri cases[] = {
        {{1.3, 15.2, 14.1}, {8.2, 0.7, 15.4}},            // general, apex left
        {{14.6, 0.9, 2.2}, {7.7, 1.1, 15.3}},             // apex right, other winding
        {{2.0, 14.0, 14.0}, {3.0, 3.0, 3.5}},             // horizontal sliver
        {{8.0, 8.0, 8.3}, {0.2, 15.8, 8.0}},              // vertical sliver
        {{-5.0, 30.0, 4.0}, {-3.0, 6.0, 25.0}},           // edges leave the box
        {{0.0, 16.0, 0.0}, {0.0, 0.0, 16.0}},             // corner to corner
        {{5.1, 6.9, 5.3}, {5.2, 5.6, 7.0}},               // within one group of a row
        {{2.0, 14.0, 8.0}, {3.0, 9.0, 6.0}},              // degenerate: three nodes on a line
        {{2.0, nan, 8.0}, {3.0, 9.0, 13.0}},              // a NaN node
        {{1.0, 15.0, 3.0e8}, {1.0, 2.0, 6.0e8}},          // a node past 2^24 pixels
    };
    struct Box {
        std::int32_t x0, y0, x1, y1;
    };
    const Box boxes[] = {{0, 0, std::int32_t(kPx), std::int32_t(kPx)}, {3, 2, 13, 14}, {4, 4, 9, 9},
                         {7, 5, 16, 16}, {0, 9, 5, 16}, {11, 0, 16, 7}};
    for (const std::uint32_t n : {2u, 3u})
        for (int li = 0; li < int(std::size(lenses)); ++li)
            for (int ci = 0; ci < int(std::size(cases)); ++ci)
                for (const Box& box : boxes) {
                    SCOPED_TRACE(testing::Message() << "n " << n << ", lens " << li << ", case " << ci << ", box from "
                                                    << box.x0 << "," << box.y0);
                    expectExactlyTheInsideSamples(cases[ci], kPx, n, box.x0, box.x1, box.y0, box.y1,
                                                  &lenses[li].bc, lenses[li].fl);
                }
    // The strong barrel leaves NaN positions in the grid, which bound
    // nothing.
    {
        OneTriangleJob t(0, {1.0, 15.0, 8.0, 1.0, 2.0, 15.0, 1.0, 2.0, 4.0}, kPx, 2, kBg);
        t.ref.x1 = t.ref.y1 = std::int32_t(kPx);
        useBrownConrady(t, lenses[0].bc, lenses[0].fl);
        NoStats st;
        EXPECT_EQ(t.run(st), Err::Ok);
        int nans = 0;
        for (std::uint64_t r = 0; r < t.side; ++r)
            for (std::uint64_t c = 0; c < t.side; ++c) nans += std::isnan(t.s.sample_grid[r * t.s.row_width + c]);
        EXPECT_GT(nans, 0);
        EXPECT_TRUE(t.s.grid_offsets.bounded);  // the NaN positions stay out of the offsets' box
    }
    std::uint64_t state = 0x2545f4914f6cdd1du;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return double(state >> 11) * 0x1p-53;
    };
    int drawn = 0;
    for (int i = 0; i < 240; ++i) {
        SCOPED_TRACE(testing::Message() << "random triangle " << i);
        const JobLens& lens = lenses[i % 3];
        const double cx = 1 + 14 * next(), cy = 1 + 14 * next(), reach = 0.5 + 5 * next();
        Tri t;
        for (int j = 0; j < 3; ++j) {
            t.x[j] = cx + 2 * reach * next() - reach;
            t.y[j] = cy + 2 * reach * next() - reach;
        }
        drawn += expectExactlyTheInsideSamplesOfItsBox(t, kPx, 2, &lens.bc, lens.fl);
    }
    EXPECT_GT(drawn, 1000);
}

// Gives the job's camera a table of the image's sub-pixel centres, made as
// the render camera makes it (each pixel row through the grid builder);
// false, with no table, where the lens inverse fails somewhere in the image
// (such a camera has none).
bool giveCentreTable(OneTriangleJob& t) {
    const std::uint64_t n = t.cam.sub_sample, cols = t.cam.pixels_x * n;
    NdArray& table = t.cam.subpx_center_table;
    if (createNdArray(gpa(), {t.cam.pixels_y * n, cols, 2}, &table) != Err::Ok) return false;
    table.strides[0] = 2 * cols;
    table.strides[1] = 1;
    table.strides[2] = cols;
    std::vector<double> row(2 * n * cols);
    for (std::uint32_t py = 0; py < t.cam.pixels_y; ++py) {
        if (buildSubpxSampleGrid(t.cam, 0, std::int32_t(t.cam.pixels_x), std::int32_t(py), std::int32_t(py + 1), cols,
                                 row.data(), row.size()) != Err::Ok) {
            freeNdArrayData(gpa(), table);
            return false;
        }
        for (std::uint64_t r = 0; r < n; ++r)
            for (std::uint64_t c = 0; c < cols; ++c) {
                table.at(py * n + r, c, 0) = row[r * cols + c];
                table.at(py * n + r, c, 1) = row[n * cols + r * cols + c];
            }
    }
    return true;
}

// The box of a job grid's offsets from the regular sub-pixel centres, which
// bounds the rows of every walk under a lens, is the fold of every offset
// one by one (NaN ones left out), widened by 2^-16 pixels: grids with NaN
// positions (a barrel lens whose inverse fails at the corners), jobs that
// reach past the image's top and left (negative centres), one to three
// sub-pixels a pixel and rows of several remainders of eight sub-pixels.
// With the camera's table of centres the job's positions are the table's
// (bit for bit the positions the job builds itself), and a job inside the
// image takes its offsets from the copy as it goes.
TEST(Tri3Job, GridOffsetsAreTheFoldOfEveryOffset) {
    constexpr std::uint32_t kPx = 16;
    const auto& lenses = kJobLenses;
    const SignedRect rects[] = {{0, 0, 16, 16}, {-3, -2, 9, 7}, {5, 1, 6, 16}, {2, 3, 13, 5}, {-1, -1, 15, 15},
                                {7, 0, 10, 3}};
    const double inf = std::numeric_limits<double>::infinity();
    int nan_grids = 0, tables = 0;
    for (const bool table : {false, true})
    for (const std::uint32_t n : {1u, 2u, 3u})
        for (int li = 0; li < int(std::size(lenses)); ++li)
            for (const SignedRect& r : rects) {
                SCOPED_TRACE(testing::Message() << "table " << table << ", n " << n << ", lens " << li
                                                << ", job from " << r.x0 << "," << r.y0 << " to " << r.x1 << ","
                                                << r.y1);
                OneTriangleJob t(0, {1.0, 15.0, 8.0, 1.0, 2.0, 15.0, 1.0, 2.0, 4.0}, kPx, n, kBg);
                useBrownConrady(t, lenses[li].bc, lenses[li].fl);
                if (table && !giveCentreTable(t)) continue;
                tables += table;
                (void)buildJobSampleGrid(t.cam, r, t.s);
                // The positions the job would build itself.
                const std::uint64_t ws = n * std::uint64_t(r.x1 - r.x0), hs = n * std::uint64_t(r.y1 - r.y0);
                std::vector<double> own(2 * ws * hs);
                (void)buildSubpxSampleGrid(t.cam, r.x0, r.x1, r.y0, r.y1, ws, own.data(), own.size(),
                                           GridFailure::nan_and_continue);
                int moved = 0;
                for (std::uint64_t row = 0; row < hs; ++row)
                    for (std::uint64_t col = 0; col < ws; ++col) {
                        const std::uint64_t i = row * t.s.row_width + col;
                        moved += std::bit_cast<std::uint64_t>(t.s.sample_grid[i]) !=
                                     std::bit_cast<std::uint64_t>(own[row * ws + col]) ||
                                 std::bit_cast<std::uint64_t>(t.s.sample_grid[t.s.plane_len + i]) !=
                                     std::bit_cast<std::uint64_t>(own[ws * hs + row * ws + col]);
                    }
                EXPECT_EQ(moved, 0);
                freeNdArrayData(gpa(), t.cam.subpx_center_table);
                const double inv_n = 1.0 / double(n), half_n = 0.5 / double(n);
                double xl = inf, xh = -inf, yl = inf, yh = -inf;
                bool nan = false;
                for (std::int64_t row = 0; row < std::int64_t(n) * (r.y1 - r.y0); ++row)
                    for (std::int64_t col = 0; col < std::int64_t(n) * (r.x1 - r.x0); ++col) {
                        const std::uint64_t i = std::uint64_t(row) * t.s.row_width + std::uint64_t(col);
                        const double dx = t.s.sample_grid[i] - (double(std::int64_t(n) * r.x0 + col) * inv_n + half_n);
                        const double dy =
                            t.s.sample_grid[t.s.plane_len + i] - (double(std::int64_t(n) * r.y0 + row) * inv_n + half_n);
                        nan |= std::isnan(dx) || std::isnan(dy);
                        if (!std::isnan(dx)) xl = std::min(xl, dx), xh = std::max(xh, dx);
                        if (!std::isnan(dy)) yl = std::min(yl, dy), yh = std::max(yh, dy);
                    }
                nan_grids += nan;
                const double want[4] = {xl - 0x1p-16, xh + 0x1p-16, yl - 0x1p-16, yh + 0x1p-16};
                const GridOffsets& o = t.s.grid_offsets;
                const double got[4] = {o.x_lo, o.x_hi, o.y_lo, o.y_hi};
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k])) << k;
                bool bounded = true;
                for (const double v : want) bounded = bounded && std::fabs(v) <= 0x1p16;
                EXPECT_EQ(o.bounded, bounded);
            }
    EXPECT_GT(nan_grids, 0);
    EXPECT_EQ(tables, 2 * 3 * int(std::size(rects)));  // the two lenses whose inverse holds everywhere
}

// Many small triangles of one mesh drawn in one job, one over the other, as
// the elements of a fine mesh meet in a tile: a patch of a jittered grid
// split into triangle pairs that share their edges (depth ties along them),
// random small triangles over it at random depths (depth tests both ways),
// slivers, an edge-on triangle, nodes on sub-pixel centres and tips that
// reach into one row of a pair. A lane-free reference takes the elements in
// reference order: each sub-pixel of an element's box that passes the
// inside test and the depth test against what the elements before it left
// (stored <= W + 1e-12) takes the element's depth W and value, and each
// row's covered span runs over every sub-pixel any element drew. A walk
// that loses an earlier element's span, writes a lane that did not pass (a
// half of a group without passing lanes, a lower row past the box), or
// skips or repeats a pair of rows differs. Regular centres at n = 2, 3 and
// 4, and through a mild lens (the grid's positions).
TEST(Tri3Job, OverlappingSmallTrianglesDrawAsOneAfterAnother) {
    constexpr std::uint32_t kPx = 16;
    std::uint64_t state = 0x853c49e6748fea9bu;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return double(state >> 11) * 0x1p-53;
    };
    std::vector<double> xyz, values;
    const auto add = [&](const Tri& t, const double (&z)[3]) {
        for (const double* row : {t.x, t.y, z}) xyz.insert(xyz.end(), row, row + 3);
        const double v = double(values.size() / 3);
        values.insert(values.end(), {v, v + 0.5, v + 0.25});
    };
    // The patch: a 6 x 6 grid of 2.5-pixel cells, jittered, at depths of a
    // tilted plane.
    double gx[7][7], gy[7][7], gz[7][7];
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            gx[i][j] = 0.6 + 2.5 * j + 0.8 * (next() - 0.5);
            gy[i][j] = 0.6 + 2.5 * i + 0.8 * (next() - 0.5);
            gz[i][j] = 2.0 + 0.05 * i + 0.03 * j;
        }
    // A cell's corners clockwise from its top left, split along either
    // diagonal (alternating).
    const int split[2][2][3] = {{{0, 1, 2}, {0, 2, 3}}, {{0, 1, 3}, {1, 2, 3}}};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const int corner[4][2] = {{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}};
            for (const auto& tri : split[(i + j) & 1]) {
                Tri t;
                double z[3];
                for (int m = 0; m < 3; ++m) {
                    const int* at = corner[tri[m]];
                    t.x[m] = gx[at[0]][at[1]];
                    t.y[m] = gy[at[0]][at[1]];
                    z[m] = gz[at[0]][at[1]];
                }
                add(t, z);
            }
        }
    // Random small triangles at depths around the patch's.
    for (int i = 0; i < 60; ++i) {
        const double cx = 1 + 14 * next(), cy = 1 + 14 * next(), reach = 0.4 + 2.6 * next();
        Tri t;
        double z[3];
        for (int m = 0; m < 3; ++m) {
            t.x[m] = cx + 2 * reach * next() - reach;
            t.y[m] = cy + 2 * reach * next() - reach;
            z[m] = 1.6 + 0.9 * next();
        }
        add(t, z);
    }
    add({{3.0, 9.0, 9.0}, {5.0, 5.0, 5.2}}, {1.5, 1.5, 1.5});                // horizontal sliver
    add({{7.0, 7.0, 7.15}, {2.0, 9.0, 5.0}}, {1.5, 1.5, 1.5});               // vertical sliver
    add({{2.0, 6.0, 10.0}, {2.0, 4.0, 6.0}}, {1.5, 1.5, 1.5});               // edge-on: nodes on a line
    add({{10.25, 13.75, 10.25}, {10.25, 10.25, 13.75}}, {1.2, 1.4, 1.8});    // nodes on sub-pixel centres
    add({{4.1, 6.9, 5.5}, {12.1, 12.1, 12.4}}, {1.1, 1.1, 1.1});             // a tip in one row
    add({{12.0, 14.9, 13.2}, {1.05, 1.2, 4.95}}, {1.1, 1.3, 1.2});           // reaching the box's last rows
    const std::size_t count = values.size() / 3;
    struct Lens {
        const BrownConrady* bc;
        double fl;
    };
    const BrownConrady mild{-0.12, 0.05, -0.01, 2e-4, -1e-4};
    for (const std::uint32_t n : {2u, 3u, 4u})
        for (const Lens lens : {Lens{nullptr, 0.0}, Lens{&mild, 40.0}}) {
            SCOPED_TRACE(testing::Message() << "n " << n << (lens.bc ? ", lens" : ""));
            OneTriangleJob t(0, xyz, kPx, n, kBg, values);
            if (lens.bc) useBrownConrady(t, *lens.bc, lens.fl);
            for (std::size_t e = 0; e < count; ++e) {
                const double* x = &xyz[9 * e];
                const auto lo = [](const double* v) {
                    return std::clamp<std::int64_t>(f64ToI64(std::floor(std::min({v[0], v[1], v[2]}))), 0, kPx);
                };
                const auto hi = [](const double* v) {
                    return std::clamp<std::int64_t>(f64ToI64(std::ceil(std::max({v[0], v[1], v[2]}))), 0, kPx);
                };
                t.refs.push_back(ElementRef{0, std::uint32_t(e), std::int32_t(lo(x)), std::int32_t(hi(x)), std::int32_t(lo(x + 3)),
                                            std::int32_t(hi(x + 3))});
            }
            t.job.ref_count = count;
            NoStats st;
            ASSERT_EQ(t.run(st), Err::Ok);
            const std::uint64_t side = t.side;
            std::vector<double> depth(side * side, -std::numeric_limits<double>::infinity()),
                value(side * side, kBg);
            std::vector<std::uint64_t> first(side, side), last(side, 0);
            const double inv_n = 1.0 / n, half_n = 0.5 / n;
            for (std::size_t e = 0; e < count; ++e) {
                const ElementRef& r = t.refs[e];
                const double* X = &xyz[9 * e];
                const double* Y = X + 3;
                const double q[3] = {1.0 / X[6], 1.0 / X[7], 1.0 / X[8]};
                const double* v = &values[3 * e];
                const double invD = 1.0 / ((X[2] - X[0]) * (Y[1] - Y[0]) - (X[1] - X[0]) * (Y[2] - Y[0]));
                for (std::uint64_t row = std::uint64_t(r.y0) * n; row < std::uint64_t(r.y1) * n; ++row)
                    for (std::uint64_t c = std::uint64_t(r.x0) * n; c < std::uint64_t(r.x1) * n; ++c) {
                        double sx = double(c) * inv_n + half_n, sy = double(row) * inv_n + half_n;
                        if (lens.bc) {
                            sx = t.s.sample_grid[row * t.s.row_width + c];
                            sy = t.s.sample_grid[t.s.plane_len + row * t.s.row_width + c];
                        }
                        const double b[3] = {invD * ((sx - X[1]) * (Y[2] - Y[1]) - (sy - Y[1]) * (X[2] - X[1])),
                                             invD * ((sx - X[2]) * (Y[0] - Y[2]) - (sy - Y[2]) * (X[0] - X[2])),
                                             invD * ((sx - X[0]) * (Y[1] - Y[0]) - (sy - Y[0]) * (X[1] - X[0]))};
                        if (!(b[0] >= -1e-9 && b[1] >= -1e-9 && b[2] >= -1e-9)) continue;
                        double W = 0.0, f = 0.0;
                        for (int k = 0; k < 3; ++k) W = W + b[k] * q[k];
                        for (int k = 0; k < 3; ++k) f = f + (b[k] * q[k]) * v[k];
                        double& d = depth[row * side + c];
                        if (!(d <= W + 1e-12)) continue;
                        d = W;
                        value[row * side + c] = 0.0 + 1.0 * ((1.0 / W) * f);
                        first[row] = std::min(first[row], c);
                        last[row] = std::max(last[row], c);
                    }
            }
            // Equal, or both NaN (an edge-on element's weights).
            const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
            int wrong = 0, drawn = 0;
            for (std::uint64_t row = 0; row < side; ++row) {
                for (std::uint64_t c = 0; c < side; ++c) {
                    const std::uint64_t i = row * side + c;
                    drawn += value[i] != kBg;
                    if (!same(t.at(c, row), value[i]) || !same(t.s.depth[row * t.s.row_width + c], depth[i])) {
                        if (++wrong <= 4)
                            ADD_FAILURE() << "sub-pixel " << c << "," << row << ": " << t.at(c, row) << " depth "
                                          << t.s.depth[row * t.s.row_width + c] << ", expected " << value[i]
                                          << " depth " << depth[i];
                    }
                }
                if (t.s.row_min_col[row] != first[row] || t.s.row_max_col[row] != last[row]) {
                    if (++wrong <= 4)
                        ADD_FAILURE() << "row " << row << ": span " << t.s.row_min_col[row] << ".."
                                      << t.s.row_max_col[row] << ", drawn " << first[row] << ".." << last[row];
                }
            }
            EXPECT_GT(drawn, int(side * side / 2));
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

// One triangle in two meshes of the two three-node types, all at one
// depth: mesh 0 the grid walk with node values 0, 1, 2, mesh 1 the exact
// walk with 5, 5, 5. alone is mesh 0 drawn on its own over alone_ref; draw
// rasterizes refs in one job of t over a frame-wide buffer.
struct TwoTypeMeshes {
    static inline const std::vector<double> tri{0, 0, 8, 0, 8, 0, 1, 1, 1};
    OneTriangle alone{0, tri}, t{0, tri};
    std::vector<double> fives{5, 5, 5};
    MeshPrep preps[2];
    explicit TwoTypeMeshes(const ElementRef& alone_ref) : preps{t.prep, t.prep} {
        alone.ref = alone_ref;
        EXPECT_EQ(alone.run(), Err::Ok);
        preps[1].mesh_type = 1;
        EXPECT_EQ(makeNdView(fives.data(), {1, 1, 3}, &preps[1].shader.nodal.values), Err::Ok);
    }
    Err draw(const ElementRef* refs, std::uint64_t n) {
        t.job.ref_count = n;
        FrameWideBuf fw{BufferPlacement{t.side, 0, 0, 0, 0}};
        NoStats st;
        return rasterJob<FrameWideBuf, NoStats>(t.params, t.job, refs, preps, nullptr, 0, t.s, fw, st);
    }
};

TEST(Tri3Job, ReferencesOfSeveralMeshesDrawInReferenceOrder) {
    // A later reference wins. References: mesh 0 over the whole box, mesh 1
    // over it, mesh 0 again over pixels [0, 2) x [0, 2): runs of one mesh,
    // a mesh seen twice, a type change.
    TwoTypeMeshes m(ElementRef{0, 0, 0, 8, 0, 8});
    const OneTriangle &alone = m.alone, &t = m.t;
    const ElementRef refs[3] = {{0, 0, 0, 8, 0, 8}, {1, 0, 0, 8, 0, 8}, {0, 0, 0, 2, 0, 2}};
    ASSERT_EQ(m.draw(refs, 3), Err::Ok);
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

TEST(Tri3Job, CentresAreMadeForTheFirstMeshWhoseWalkReadsThem) {
    // The job's tables of regular centres start as NaN. Its first run is
    // of the exact walk (mesh 1, node values 5, 5, 5), which reads no
    // table; the second, over pixels [0, 2) x [0, 2), of the row-pair walk
    // (mesh 0, node values 0, 1, 2), which does: it draws as on its own.
    TwoTypeMeshes m(ElementRef{0, 0, 0, 2, 0, 2});
    const OneTriangle &alone = m.alone, &t = m.t;
    for (std::uint64_t i = 0; i < t.s.row_width + kCentrePad; ++i) t.s.centre_x[i] = __builtin_nan("");
    for (std::uint64_t i = 0; i < 2 * t.s.centre_run; ++i) t.s.centre_y[i] = __builtin_nan("");
    const ElementRef refs[2] = {{1, 0, 0, 8, 0, 8}, {0, 0, 0, 2, 0, 2}};
    ASSERT_EQ(m.draw(refs, 2), Err::Ok);
    int from_second = 0;
    for (std::uint64_t r = 0; r < 4; ++r)
        for (std::uint64_t c = 0; c < 4; ++c) {
            if (alone.at(c, r) == kBg) continue;
            EXPECT_EQ(t.at(c, r), alone.at(c, r)) << c << "," << r;
            ++from_second;
        }
    EXPECT_GT(from_second, 0);
}

// The nodal-field attributes an element's shading reads: slots 0 ..
// min(slots read, 8) - 1 from fields 0 .. F - 1 of its row and zeros past
// the mesh's field count, the first `nodes` values of a slot only and no
// other slot; by the mesh's field count and the slots read (one field into
// one slot, the case of most meshes, among them), for elements of three
// and six nodes, and rows whose fields lie further apart than their nodes.
TEST(ElementAttrs, NodalFieldSlotsHoldTheElementsFieldRows) {
    struct Case {
        int nodes;
        std::uint64_t fields, slots_read, field_stride;
    };
    const Case cases[] = {
        {3, 1, 1, 3}, {6, 1, 1, 6}, {3, 1, 1, 5},  // one field into one slot
        {3, 1, 3, 3},                              // one field, zeros in the slots past it
        {3, 2, 1, 3}, {3, 3, 2, 4}, {6, 2, 2, 7},  // fewer slots than fields
        {3, 0, 1, 3}, {3, 0, 2, 3},                // no field: zeros
        {3, 9, 12, 3}, {3, 1, 0, 3},               // at most eight slots; none
    };
    constexpr double kUntouched = -123.5;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nodes << " nodes, " << k.fields << " fields, " << k.slots_read
                                        << " slots, field stride " << k.field_stride);
        constexpr std::uint64_t kElements = 4;
        const std::uint64_t row_len = std::max<std::uint64_t>(1, k.fields) * k.field_stride + 2;
        std::vector<double> data(kElements * row_len);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = 0.25 * double(i) + 1.0;
        MeshPrep prep;
        prep.shader_kind = std::uint8_t(ShaderKind::nodal_fields);
        NdArray& v = prep.shader.nodal.values;
        v.data = data.data();
        v.ndim = 3;
        v.shape[0] = kElements;
        v.shape[1] = k.fields;
        v.shape[2] = std::uint64_t(k.nodes);
        v.strides[0] = row_len;
        v.strides[1] = k.field_stride;
        v.strides[2] = 1;
        for (std::uint64_t e = 0; e < kElements; ++e) {
            ElementAttrs attrs;
            for (auto& slot : attrs.slot)
                for (double& x : slot) x = kUntouched;
            gatherElementAttrs(prep, k.nodes, e, k.slots_read, attrs);
            for (std::uint64_t f = 0; f < std::uint64_t(kElementAttrSlots); ++f)
                for (int j = 0; j < kMaxNodesPerElement; ++j) {
                    const bool read = f < std::min<std::uint64_t>(k.slots_read, 8) && j < k.nodes;
                    const double want = !read             ? kUntouched
                                        : f < k.fields    ? data[e * row_len + f * k.field_stride + std::uint64_t(j)]
                                                          : 0.0;
                    EXPECT_EQ(attrs.slot[f][j], want) << "element " << e << " slot " << f << " node " << j;
                }
        }
    }
}

}  // namespace
}  // namespace kavri
