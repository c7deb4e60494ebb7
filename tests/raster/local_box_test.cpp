// An element's box in a job's local sub-pixels: JobOrigin::box, which takes
// the first row and column as the first frame sub-pixel less the job's
// origin, gives the rows and columns n (v - px) of every end and the frame
// sub-pixels n v, modulo 2^64 where an end lies before the job (a box left of
// or above the rectangle, a rectangle left of or above the image) and for
// coordinates far out; and the regular sub-pixel positions a job takes once
// (JobState::regular) are those each element's first frame sub-pixel less
// its first local one gives, as are the job's tables of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/alloc.h"
#include "raster/job_stats.h"
#include "raster/raster_body.h"

namespace kavri {
namespace local_box_test {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct NoBuf {};

TEST(LocalBox, EndsAndFirstSubpixelsMatchTheProductsOfTheirOffsets) {
    const std::uint64_t factors[] = {1, 2, 3, 5, 8, 16};
    // Job rectangles: at the image origin, with a halo before it, far out.
    const SignedRect rects[] = {{0, 0, 64, 64}, {-3, -2, 61, 62}, {1000, 2048, 1064, 2112},
                                {-(1 << 29), 1 << 29, -(1 << 29) + 64, (1 << 29) + 64}};
    // Element boxes relative to the rectangle's first pixel: inside, one
    // pixel wide, starting before it, ending before it, and far off.
    struct Offset {
        std::int32_t x0, x1, y0, y1;
    };
    const Offset offsets[] = {{0, 1, 0, 1},     {5, 9, 7, 30},   {-2, 4, -1, 3},
                              {-9, -4, -7, -1}, {63, 64, 0, 64}, {-(1 << 28), 1 << 28, 1 << 27, (1 << 27) + 3}};
    RasterFrameParams params;
    RasterJob job;
    RasterScratch scratch{};
    NoBuf buf;
    NoStats stats;
    int cases = 0;
    for (std::uint64_t n : factors)
        for (const SignedRect& px : rects) {
            const JobOrigin origin = JobOrigin::of(n, px);
            const JobState<NoBuf, NoStats> js(params, job, scratch, buf, stats, n, px);
            EXPECT_EQ(bitsOf(js.regular.inv_n), bitsOf(1.0 / double(n)));
            EXPECT_EQ(bitsOf(js.regular.half_n), bitsOf(0.5 / double(n)));
            for (const Offset& o : offsets) {
                ElementRef ref;
                ref.x0 = px.x0 + o.x0;
                ref.x1 = px.x0 + o.x1;
                ref.y0 = px.y0 + o.y0;
                ref.y1 = px.y0 + o.y1;
                const LocalBox b = origin.box(ref);
                EXPECT_EQ(b.row0, n * std::uint64_t(std::int64_t(ref.y0) - px.y0)) << n << " " << ref.y0;
                EXPECT_EQ(b.row1, n * std::uint64_t(std::int64_t(ref.y1) - px.y0)) << n << " " << ref.y1;
                EXPECT_EQ(b.col0, n * std::uint64_t(std::int64_t(ref.x0) - px.x0)) << n << " " << ref.x0;
                EXPECT_EQ(b.col1, n * std::uint64_t(std::int64_t(ref.x1) - px.x0)) << n << " " << ref.x1;
                EXPECT_EQ(b.gx, std::int64_t(n) * ref.x0);
                EXPECT_EQ(b.gy, std::int64_t(n) * ref.y0);
                // The positions of local (0, 0), as each element's walk
                // would take them from its own box.
                EXPECT_EQ(bitsOf(js.regular.col_base), bitsOf(double(b.gx - std::int64_t(b.col0))));
                EXPECT_EQ(bitsOf(js.regular.row_base), bitsOf(double(b.gy - std::int64_t(b.row0))));
                ++cases;
            }
        }
    EXPECT_EQ(cases, 6 * 4 * 6);
}

// A job's tables of regular centres hold, bit for bit, the x of every column
// and the y of every row that the walks would form from the job's positions
// (sx, rowY), up to the pad past the square; the rows of eight pairs read
// from them (PairRowsY) are those rowsY gives for boxes starting at any row
// of the square and blocks of sixteen rows past it. The planes start as NaN,
// so an entry the fill leaves out shows.
TEST(LocalBox, RegularCentreTablesHoldThePositionsTheWalksForm) {
    struct Case {
        std::uint64_t n, row_width;
        SignedRect px;
    } cases[] = {
        {2, 64, {0, 0, 32, 32}},   {1, 13, {-3, -2, 10, 11}},         {3, 27, {1000, 2048, 1009, 2057}},
        {4, 40, {-7, 5, 3, 15}},   {5, 1, {0, 0, 1, 1}},              {16, 96, {-(1 << 26), 1 << 26, 6, 6}},
    };
    const F64x8 upper_rows = {V4d{0, 2, 4, 6}, V4d{8, 10, 12, 14}}, lower_rows = {V4d{1, 3, 5, 7}, V4d{9, 11, 13, 15}};
    RasterFrameParams params;
    RasterJob job;
    NoBuf buf;
    NoStats stats;
    for (const Case& c : cases) {
        Arena arena;
        RasterScratch s;
        ASSERT_EQ(allocRasterScratch(arena, 1, c.row_width, &s), Err::Ok);
        const std::uint64_t cols = c.row_width + kCentrePad;
        for (std::uint64_t i = 0; i < cols; ++i) s.centre_x[i] = __builtin_nan("");
        for (std::uint64_t i = 0; i < 2 * s.centre_run; ++i) s.centre_y[i] = __builtin_nan("");
        const JobState<NoBuf, NoStats> js(params, job, s, buf, stats, c.n, c.px);
        tri3::fillRegularCentres(s, js.regular);
        for (std::uint64_t col = 0; col < cols; ++col)
            ASSERT_EQ(bitsOf(s.centre_x[col]), bitsOf(js.regular.sx(0, col)[0])) << c.row_width << " column " << col;
        for (std::uint64_t row = 0; row < 2 * s.centre_run; ++row)
            ASSERT_EQ(bitsOf(s.centre_y[(row & 1) * s.centre_run + (row >> 1)]), bitsOf(js.regular.rowY(row)))
                << c.row_width << " row " << row;
        // Every row a box may start at, and its blocks of sixteen rows while
        // their first row lies in the square.
        for (std::uint64_t row0 = 0; row0 < c.row_width; ++row0) {
            const tri3::PairRowsY rows = tri3::PairRowsY::of(s, row0);
            for (std::uint64_t base = row0; base < c.row_width; base += 16) {
                const F64x8 yu = rows.upperY(base), yl = rows.lowerY(base);
                const F64x8 wu = js.regular.rowsY(base, upper_rows), wl = js.regular.rowsY(base, lower_rows);
                for (int k = 0; k < 8; ++k) {
                    ASSERT_EQ(bitsOf(yu[k]), bitsOf(wu[k])) << c.row_width << " " << row0 << " " << base << " " << k;
                    ASSERT_EQ(bitsOf(yl[k]), bitsOf(wl[k])) << c.row_width << " " << row0 << " " << base << " " << k;
                }
            }
        }
    }
}

}  // namespace local_box_test
}  // namespace kavri
