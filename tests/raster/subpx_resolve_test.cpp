// The frame-wide sub-pixel buffer and its resolve against the definitions:
// the box average, the full kernel with background outside the buffer, the
// separable kernel, row ranges and worker counts; the worker scratch sizes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/task_pool.h"
#include "psf_nans.h"
#include "raster/raster_scratch.h"
#include "raster/subpx_buffer.h"

namespace kavri {
namespace {

// Checks how sub-pixel samples are resolved to pixels. A fixture fills a padded sample buffer,
// lays a view over a frame of NaN and passes both to the resolve; the tests then compare the frame
// with sums built through the fixture's own sample lookup, or with the frame of another resolve. A
// kernel has to be set before resolving, and its weights live in vectors that the fixture keeps. A
// second resolve writes over the same frame, so a test comparing two runs copies the first. The
// last two tests use no fixture and check sizes, layout and refusals.
struct Fixture {
    TaskPool pool;
    RenderCamera cam;
    std::vector<double> wx, wy, w2;
    GlobalSubpxBuffer buf;
    std::vector<double> frame;
    NdArray view;
    Fixture(std::uint32_t W, std::uint32_t H, std::uint32_t n, std::uint64_t halo_px, std::uint8_t fields = 1) {
        EXPECT_EQ(pool.start(4), Err::Ok);
        cam.pixels_x = W;
        cam.pixels_y = H;
        cam.sub_sample = n;
        cam.psf_kernel.halo_px = std::uint16_t(halo_px);
        // The buffer is laid out in sub-pixels, so both image and halo are scaled by n: W = 9, n =
        // 3 and a halo of 2 pixels give 27 samples plus 6 on either side, 39 to a row.
        EXPECT_EQ(allocGlobalSubpxBuffer(0.0, gpa(), fields, W * n, H * n, halo_px * n, halo_px * n, &buf), Err::Ok);
        // Every sample of the buffer gets its own value.
        for (std::uint64_t i = 0; i < buf.count; ++i) buf.data[i] = std::sin(0.37 * double(i)) + 0.01 * double(i % 7);
        // NaN marks pixels that no resolve has written. The vector gets its full size before the
        // view takes its address, and must not be resized afterwards.
        frame.assign(std::size_t(fields) * W * H, std::nan(""));
        EXPECT_EQ(makeNdView(frame.data(), {fields, H, W}, &view), Err::Ok);
    }
    ~Fixture() {
        freeGlobalSubpxBuffer(gpa(), buf);
        cam.psf_kernel = PsfKernel{};  // the weights belong to the fixture
    }
    // Sample of plane f at image sub-pixel (X, Y), bg outside the buffer.
    double at(std::uint64_t f, std::int64_t X, std::int64_t Y, double bg) const {
        // The origin is minus the halo, so subtracting it turns image coordinates into buffer
        // ones: with an origin of -2, X = -2 is column 0, while X = -3 gives -1 and so the
        // background.
        const std::int64_t bx = X - buf.origin_x, by = Y - buf.origin_y;
        if (bx < 0 || by < 0 || bx >= std::int64_t(buf.row_stride) || by >= std::int64_t(buf.padded_height)) return bg;
        return buf.data[f * buf.plane_size + std::uint64_t(by) * buf.row_stride + std::uint64_t(bx)];
    }
    void setSeparable(std::vector<double> x, std::vector<double> y) {
        // The weights move into the fixture first, because the kernel is given pointers into these
        // vectors. Each length must be odd and not zero, or the radius below comes out wrong; 5
        // taps give radius 2.
        wx = std::move(x);
        wy = std::move(y);
        cam.psf_kernel.kind = PsfKernelKind::separable;
        cam.psf_kernel.radius_x = (wx.size() - 1) / 2;
        cam.psf_kernel.radius_y = (wy.size() - 1) / 2;
        cam.psf_kernel.weights_x = {wx.data(), wx.size()};
        cam.psf_kernel.weights_y = {wy.data(), wy.size()};
    }
    void setFull(std::vector<double> w, std::uint64_t r) {
        w2 = std::move(w);
        cam.psf_kernel.kind = PsfKernelKind::full_2d;
        // With both radii at r, w needs (2r + 1) squared weights, row by row. A caller whose
        // kernel is not square has to correct a radius before resolving.
        cam.psf_kernel.radius_x = cam.psf_kernel.radius_y = r;
        cam.psf_kernel.weights_2d = {w2.data(), w2.size()};
    }
    Err resolve(std::uint64_t row0, std::uint64_t row1, std::uint16_t workers, std::uint64_t* parts, double bg = 0) {
        return resolveGlobalSubpxBuffer(bg, gpa(), &pool, buf, cam, view, row0, row1, workers, parts);
    }
};

TEST(SubpxResolve, BoxAverageAndCopy) {
    for (std::uint32_t n : {1u, 2u, 3u, 5u}) {
        // The halo samples and the second field hold values of their own, so a resolve that starts
        // at a wrong offset or reads the wrong plane shows up.
        Fixture fx(7, 5, n, 1, 2);
        std::uint64_t parts = 0;
        ASSERT_EQ(fx.resolve(0, 5, 3, &parts), Err::Ok);
        EXPECT_EQ(parts, 3u);
        for (std::uint64_t f = 0; f < 2; ++f)
            for (std::int64_t y = 0; y < 5; ++y)
                for (std::int64_t x = 0; x < 7; ++x) {
                    double s = 0;
                    for (std::int64_t sy = 0; sy < n; ++sy)
                        for (std::int64_t sx = 0; sx < n; ++sx) s += fx.at(f, x * n + sx, y * n + sy, 0);
                    const double want = n == 1 ? fx.at(f, x, y, 0) : s / double(n * n);
                    // The compare is exact, so the resolve's sum has to round like the loop above,
                    // which adds the block row by row, each from left to right.
                    EXPECT_EQ(fx.frame[(f * 5 + y) * 7 + x], want) << n << " " << x << "," << y;
                }
    }
}

TEST(SubpxResolve, RowRangesAndParts) {
    Fixture fx(6, 9, 2, 0);
    // Starts at 7 so that the 0 expected below has to come from the call.
    std::uint64_t parts = 7;
    ASSERT_EQ(fx.resolve(4, 4, 4, &parts), Err::Ok);  // no rows: nothing written
    EXPECT_EQ(parts, 0u);
    for (double v : fx.frame) ASSERT_TRUE(std::isnan(v));
    ASSERT_EQ(fx.resolve(2, 4, 8, &parts), Err::Ok);  // more workers than rows
    // Rows are not split further: two rows give two parts, though 8 workers were allowed.
    EXPECT_EQ(parts, 2u);
    for (std::uint64_t y = 0; y < 9; ++y)
        for (std::uint64_t x = 0; x < 6; ++x) EXPECT_EQ(std::isnan(fx.frame[y * 6 + x]), y < 2 || y >= 4) << y;
}

TEST(SubpxResolve, FullKernelReadsBackgroundBeyondTheBuffer) {
    // No halo and a 3 x 3 kernel: the corner pixel's taps above and left of
    // the image read the background.
    Fixture fx(4, 3, 1, 0);
    std::vector<double> w(9);
    // The weights all differ and add up to 0.81, not 1, so a flipped or normalised kernel would
    // give other pixels.
    for (int i = 0; i < 9; ++i) w[i] = 0.05 + 0.01 * i;
    fx.setFull(w, 1);
    const double bg = 7.5;
    std::uint64_t parts = 0;
    ASSERT_EQ(fx.resolve(0, 3, 2, &parts, bg), Err::Ok);
    for (std::int64_t y = 0; y < 3; ++y)
        for (std::int64_t x = 0; x < 4; ++x) {
            double a = 0;
            // Tap t sits t % 3 - 1 columns and t / 3 - 1 rows away from the pixel. At pixel (0,
            // 0), taps 0, 1, 2, 3 and 6 fall outside and add 0.37 * 7.5 = 2.775.
            for (std::int64_t t = 0; t < 9; ++t) a += w[t] * fx.at(0, x + t % 3 - 1, y + t / 3 - 1, bg);
            EXPECT_EQ(fx.frame[y * 4 + x], (0 + a) / 1.0) << x << "," << y;
        }
}

TEST(SubpxResolve, SeparableKernelMatchesItsFullForm) {
    for (std::uint32_t n : {1u, 2u, 3u}) {
        Fixture sep(9, 7, n, 2);
        std::vector<double> wx{0.1, 0.2, 0.4, 0.2, 0.1}, wy{0.25, 0.5, 0.25};
        sep.setSeparable(wx, wy);
        Fixture full(9, 7, n, 2);
        std::vector<double> w2(wx.size() * wy.size());
        // The outer product, stored as 3 rows of 5: the middle weight, at 1 * 5 + 2 = 7, is 0.4 *
        // 0.5 = 0.2.
        for (std::size_t ty = 0; ty < wy.size(); ++ty)
            for (std::size_t tx = 0; tx < wx.size(); ++tx) w2[ty * wx.size() + tx] = wx[tx] * wy[ty];
        full.setFull(w2, 2);
        // setFull has set both radii to 2, which would mean 25 taps; w2 holds only 15, so the
        // vertical radius must be 1 before the resolve runs.
        full.cam.psf_kernel.radius_y = 1;
        std::uint64_t parts = 0;
        ASSERT_EQ(sep.resolve(0, 7, 4, &parts), Err::Ok);
        EXPECT_EQ(parts, 4u);
        ASSERT_EQ(full.resolve(0, 7, 4, &parts), Err::Ok);
        // Both fixtures fill their buffers alike. The tolerance is there because the two forms add
        // and multiply in different orders.
        for (std::size_t i = 0; i < sep.frame.size(); ++i) EXPECT_NEAR(sep.frame[i], full.frame[i], 1e-12) << n;
        // Any worker count gives the same bits.
        std::vector<double> first = sep.frame;
        ASSERT_EQ(sep.resolve(0, 7, 1, &parts), Err::Ok);
        EXPECT_EQ(std::memcmp(first.data(), sep.frame.data(), first.size() * sizeof(double)), 0);
    }
}

// NaN samples of different payloads near each other, and infinities that
// meet zero taps: a NaN pixel takes the first NaN, rows top to bottom and
// each left to right, of the samples its kernel reaches (its n x n block
// widened by the radii), quieted, or the default NaN where none of them is
// NaN, as in the resolve of a worker's tile; every pixel whose reach holds
// a NaN is NaN; one worker and four give the same bits.
TEST(SubpxResolve, PointSpreadNaNPixelsTakeTheFirstNaNTheirKernelReaches) {
    struct Case {
        bool separable;
        std::uint32_t n;
        std::int64_t r;
        bool zero_taps;  // the first tap along x and the last along y weigh 0
    };
    const Case cases[] = {{false, 1, 1, false}, {true, 1, 1, false}, {false, 2, 2, true},
                          {true, 2, 2, true},   {false, 3, 2, true}, {true, 3, 4, true}};
    const double bg = 0.5;
    std::size_t default_nans = 0;
    for (const Case& cs : cases) {
        const std::int64_t n = cs.n, r = cs.r, taps = 2 * r + 1;
        // The halo is r / n rounded up, so no pixel's reach leaves the buffer: r = 4 with n = 3
        // needs 2 pixels, which is 6 samples.
        Fixture fx(5, 6, cs.n, std::uint64_t((r + n - 1) / n), 2);
        std::vector<double> wx(std::size_t(taps), 0.0), wy(std::size_t(taps), 0.0), w2;
        for (std::int64_t k = 0; k < taps; ++k) {
            wx[std::size_t(k)] = 0.1 + 0.03 * double(k);
            wy[std::size_t(k)] = 0.2 - 0.01 * double(k);
        }
        // Zero times infinity is NaN, so these taps can make a NaN pixel out of samples that are
        // not NaN.
        if (cs.zero_taps) wx.front() = wy.back() = 0;
        for (double y : wy)
            for (double x : wx) w2.push_back(y * x);
        if (cs.separable)
            fx.setSeparable(wx, wy);
        else
            fx.setFull(w2, std::uint64_t(r));
        // Spots are given in image sub-pixels and shifted by the origin here. The index is not
        // checked, so a spot must lie within the padded buffer.
        for (std::uint64_t f = 0; f < 2; ++f)
            for (const kavri_test::SampleSpot& s : kavri_test::psfNaNSpots(n, f))
                fx.buf.data[f * fx.buf.plane_size + std::uint64_t(s.row - fx.buf.origin_y) * fx.buf.row_stride +
                            std::uint64_t(s.col - fx.buf.origin_x)] = s.value;
        std::uint64_t parts = 0;
        ASSERT_EQ(fx.resolve(0, 6, 4, &parts, bg), Err::Ok);
        const std::vector<double> four = fx.frame;
        ASSERT_EQ(fx.resolve(0, 6, 1, &parts, bg), Err::Ok);
        // Bytes are compared because NaN never equals itself, and because payloads must match too.
        EXPECT_EQ(std::memcmp(four.data(), fx.frame.data(), four.size() * sizeof(double)), 0);
        std::size_t nan_pixels = 0;
        for (std::uint64_t f = 0; f < 2; ++f)
            for (std::int64_t y = 0; y < 6; ++y)
                for (std::int64_t x = 0; x < 5; ++x) {
                    const double got = fx.frame[(f * 6 + std::uint64_t(y)) * 5 + std::uint64_t(x)];
                    // Side of the square of samples one pixel depends on: n = 3 and r = 4 give 11,
                    // so 121 samples.
                    const std::int64_t w = n + 2 * r;
                    bool reaches_nan = false;
                    const std::uint64_t want = kavri_test::firstNaNBits(std::uint64_t(w * w), [&](std::uint64_t t) {
                        // Counting t row by row sets the order in which NaNs are looked for. With
                        // n = 3, r = 4 and x = 1, t = 0 is column -1.
                        const double v = fx.at(f, x * n - r + std::int64_t(t) % w, y * n - r + std::int64_t(t) / w, bg);
                        reaches_nan |= v != v;
                        return v;
                    });
                    EXPECT_TRUE(!reaches_nan || std::isnan(got)) << cs.separable << " n=" << n << " at " << x << "," << y;
                    // A numeric pixel has no payload to compare; the check above has already made
                    // sure that no NaN was in its reach.
                    if (!std::isnan(got)) continue;
                    ++nan_pixels;
                    default_nans += !reaches_nan;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), want)
                        << std::hex << cs.separable << " n=" << n << " r=" << r << " field " << f << " at " << x << ","
                        << y;
                }
        // Keeps the payload check from passing just because hardly any pixel was NaN.
        EXPECT_GE(nan_pixels, 12u) << cs.separable << " n=" << n;
    }
    EXPECT_GT(default_nans, 0u) << "infinities alone make NaN pixels";
}

TEST(SubpxBuffer, LayoutAndRefusals) {
    GlobalSubpxBuffer b;
    // The halo counts twice along each axis: 10 + 2 * 2 = 14 and 4 + 2 * 1 = 6, so 84 samples a
    // plane and 252 for three fields.
    ASSERT_EQ(allocGlobalSubpxBuffer(2.5, gpa(), 3, 10, 4, 2, 1, &b), Err::Ok);
    EXPECT_EQ(b.row_stride, 14u);
    EXPECT_EQ(b.padded_height, 6u);
    EXPECT_EQ(b.plane_size, 84u);
    EXPECT_EQ(b.count, 252u);
    EXPECT_EQ(b.origin_x, -2);
    EXPECT_EQ(b.origin_y, -1);
    for (std::uint64_t i = 0; i < b.count; ++i) ASSERT_EQ(b.data[i], 2.5);
    freeGlobalSubpxBuffer(gpa(), b);
    // Adding the halo on both sides to this width passes the 64-bit range and would wrap to 0.
    EXPECT_EQ(allocGlobalSubpxBuffer(0, gpa(), 1, UINT64_MAX - 1, 1, 1, 0, &b), Err::Overflow);
    // The count, 8 * 2^60 = 2^63, still fits in 64 bits, but its size in bytes does not.
    EXPECT_EQ(allocGlobalSubpxBuffer(0, gpa(), 8, std::uint64_t{1} << 30, 1u << 30, 0, 0, &b), Err::OutOfMemory);
}

TEST(RasterScratchAlloc, PlaneSizes) {
    struct Case {
        std::uint64_t b, plane_len, batches;
    } cases[] = {{1, 16, 2}, {3, 24, 3}, {8, 72, 9}, {12, 152, 19}};
    // The expected lengths fit b * b rounded up to a multiple of 8, plus 8 more: b = 3 gives 9,
    // then 16, then 24. The batch count is that length divided by 8.
    for (const Case& c : cases) {
        Arena a;
        RasterScratch s;
        ASSERT_EQ(allocRasterScratch(a, 2, c.b, &s), Err::Ok);
        EXPECT_EQ(s.plane_len, c.plane_len) << c.b;
        EXPECT_EQ(s.newton_batch_count, c.batches) << c.b;
        EXPECT_EQ(s.values.plane_stride, c.plane_len);
        EXPECT_EQ(s.values.plane_count, 2u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.depth) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.sample_grid) % 64, 0u);
    }
    Arena a;
    RasterScratch s;
    // The square of 2^32 wraps to 0 in 64 bits, so this must be refused rather than pass for a
    // tiny plane.
    EXPECT_EQ(allocRasterScratch(a, 1, std::uint64_t{1} << 32, &s), Err::OutOfMemory);
}

}  // namespace
}  // namespace kavri
