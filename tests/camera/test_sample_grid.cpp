#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/sample_grid.h"

namespace kavri {
namespace {

constexpr double kSentinel = -12345.0;

// A render-camera-like record: the grid reads it through lensCameraOf.
struct TestCamera {
    LensModel lens;
    double focal_length_m = 0.05;
    double pixel_size_x_m = 1e-4;
    double pixel_size_y_m = 1.25e-4;
    std::uint32_t pixels_x = 40, pixels_y = 30;
    std::uint32_t sub_sample = 1;
};

TEST(SampleGrid, UndistortedCentres) {
    TestCamera cam;
    {
        std::vector<double> g(4, kSentinel);
        ASSERT_EQ(buildSubpxSampleGrid(cam, 3, 5, 7, 8, 2, g.data(), g.size()), Err::Ok);
        EXPECT_EQ(g, (std::vector<double>{3.5, 4.5, 7.5, 7.5}));
    }
    {
        cam.sub_sample = 2;
        std::vector<double> g(8, kSentinel);
        ASSERT_EQ(buildSubpxSampleGrid(cam, 0, 1, 0, 1, 2, g.data(), g.size()), Err::Ok);
        EXPECT_EQ(g, (std::vector<double>{0.25, 0.75, 0.25, 0.75, 0.25, 0.25, 0.75, 0.75}));
    }
    {
        // Stride wider than the row and an odd length: the y plane starts at
        // len / 2 and the gaps stay untouched.
        cam.sub_sample = 3;
        std::vector<double> g(2 * (2 * 5 + 3) + 1, kSentinel);
        ASSERT_EQ(buildSubpxSampleGrid(cam, 10, 11, 4, 5, 5, g.data(), g.size()), Err::Ok);
        const std::size_t half = g.size() / 2;
        for (int r = 0; r < 3; ++r) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(g[r * 5 + i], (30 + i) * (1.0 / 3) + 0.5 / 3);
                EXPECT_EQ(g[half + r * 5 + i], (12 + r) * (1.0 / 3) + 0.5 / 3);
            }
            if (r < 2)
                for (int i = 3; i < 5; ++i) {
                    EXPECT_EQ(g[r * 5 + i], kSentinel);
                    EXPECT_EQ(g[half + r * 5 + i], kSentinel);
                }
        }
        EXPECT_EQ(g.back(), kSentinel);
    }
}

TEST(SampleGrid, RectangleInTheHaloAboveAndLeftOfTheImage) {
    // A job rectangle starting two pixels left of and one above the image:
    // the positions continue the image's sub-pixel centres below zero.
    TestCamera cam;
    cam.sub_sample = 2;
    std::vector<double> g(2 * 8 * 4, kSentinel);
    ASSERT_EQ(buildSubpxSampleGrid(cam, -2, 2, -1, 1, 8, g.data(), g.size()), Err::Ok);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(g[r * 8 + i], -2 + (i + 0.5) / 2) << r << " " << i;
            EXPECT_EQ(g[32 + r * 8 + i], -1 + (r + 0.5) / 2) << r << " " << i;
        }
}

TEST(SampleGrid, EmptyRectangleWritesNothing) {
    TestCamera cam;
    double g[2] = {kSentinel, kSentinel};
    EXPECT_EQ(buildSubpxSampleGrid(cam, 4, 4, 0, 3, 0, g, 2), Err::Ok);
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 3, 9, 9, 0, nullptr, 0), Err::Ok);
    EXPECT_EQ(g[0], kSentinel);
    EXPECT_EQ(g[1], kSentinel);  // the y plane of the first call
}

TEST(SampleGrid, RefusesOutputThatCannotHoldTheGrid) {
    TestCamera cam;
    cam.sub_sample = 2;
    // 3 x 2 pixels at n = 2: 6 sub-pixel columns, 4 rows.
    struct Case {
        std::int32_t x0, x1, y0, y1;
        std::uint64_t stride, len;
        Err want;
    } cases[] = {
        {0, 3, 0, 2, 6, 48, Err::Ok},
        {0, 3, 0, 2, 5, 48, Err::BufferTooSmall},   // stride below the row width
        {0, 3, 0, 2, 6, 47, Err::BufferTooSmall},   // y plane one short
        {0, 3, 0, 2, 7, 48, Err::BufferTooSmall},   // wider rows do not fit
        {0, 3, 0, 2, 7, 54, Err::Ok},
        {5, 3, 0, 2, 6, 48, Err::BufferTooSmall},   // inverted rectangle
        {0, 3, 0, 2, std::uint64_t{1} << 62, 48, Err::BufferTooSmall},  // stride product overflows
        // 2^32 - 1 columns at n = 2 is more than 2^32 sub-pixels: no wrap in
        // 32-bit arithmetic lets it pass.
        {INT32_MIN, INT32_MAX, 0, 1, 8, 64, Err::BufferTooSmall},
    };
    for (const Case& c : cases) {
        std::vector<double> g(c.len, kSentinel);
        EXPECT_EQ(buildSubpxSampleGrid(cam, c.x0, c.x1, c.y0, c.y1, c.stride, g.data(), g.size()), c.want)
            << c.stride << " " << c.len;
        if (c.want != Err::Ok) {
            for (double v : g) ASSERT_EQ(v, kSentinel);
        }
    }
    // The same refusal under a lens model.
    cam.lens.model = DistortionModel::brown_conrady;
    std::vector<double> g(47, kSentinel);
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 3, 0, 2, 6, g.data(), g.size()), Err::BufferTooSmall);
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 3, 0, 2, 6, nullptr, 48), Err::NullPointer);
}

TestCamera lensCamera(DistortionModel m) {
    TestCamera cam;
    cam.sub_sample = 3;
    Distortion d;
    d.model = m;
    d.bc = {-0.2, 0.05, 0.0, 1e-3, -2e-3};
    d.ext = {0.1, -0.02, 0.0, 0.05, 0.0, 0.0, 1e-3, 5e-4, 1e-3, 0.0, -1e-3, 0.0, 0.02, -0.01};
    static const double disp[12] = {1e-3, -1e-3, 0.01, 0.0, 0.0, -0.01, 0.02, 0.0, 0.0, 0.01, -0.01, 0.02};
    d.poly = {disp, 12, 2, PolyMode::displacement};
    EXPECT_EQ(buildLensModel(d, &cam.lens), Err::Ok);
    return cam;
}

TEST(SampleGrid, LensGridMatchesScalarUndistortion) {
    const DistortionModel models[] = {DistortionModel::brown_conrady, DistortionModel::brown_conrady_ext,
                                      DistortionModel::polynomial, DistortionModel::brown_conrady_polynomial,
                                      DistortionModel::brown_conrady_ext_polynomial};
    for (DistortionModel m : models) {
        TestCamera cam = lensCamera(m);
        // 5 pixels at n = 3: 15 columns, groups of 8 and 7; stride 16 leaves
        // one untouched element per row.
        const std::uint32_t x0 = 33, x1 = 38, y0 = 2, y1 = 4;
        const std::uint64_t stride = 16, hs = 6, len = 2 * stride * hs;
        std::vector<double> g(len, kSentinel);
        ASSERT_EQ(buildSubpxSampleGrid(cam, x0, x1, y0, y1, stride, g.data(), len), Err::Ok) << int(m);
        for (std::uint64_t r = 0; r < hs; ++r) {
            for (std::uint64_t i = 0; i < 15; ++i) {
                const double sx = (3.0 * x0 + i) * (1.0 / 3) + 0.5 / 3;
                const double sy = (3.0 * y0 + r) * (1.0 / 3) + 0.5 / 3;
                UndistortResult u = undistortPixel(cam, sx, sy);
                ASSERT_EQ(u.err, Err::Ok);
                EXPECT_NEAR(g[r * stride + i], u.x, 1e-6) << int(m);
                EXPECT_NEAR(g[len / 2 + r * stride + i], u.y, 1e-6) << int(m);
                // The lens really moves the point (pixels at the image edge).
                EXPECT_GT(std::fabs(u.x - sx) + std::fabs(u.y - sy), 1e-3) << int(m);
            }
            EXPECT_EQ(g[r * stride + 15], kSentinel);
            EXPECT_EQ(g[len / 2 + r * stride + 15], kSentinel);
        }
    }
}

TEST(SampleGrid, IdentityLensGivesTheCentres) {
    TestCamera cam;
    cam.sub_sample = 2;
    cam.lens.model = DistortionModel::brown_conrady;  // all coefficients zero
    // 6 pixels at n = 2 is 12 columns, 2 rows.
    std::vector<double> h(2 * 12 * 2 + 2, kSentinel);
    ASSERT_EQ(buildSubpxSampleGrid(cam, 20, 26, 5, 6, 12, h.data(), h.size()), Err::Ok);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 12; ++i) {
            EXPECT_NEAR(h[r * 12 + i], 20 + (i + 0.5) / 2, 1e-12);
            EXPECT_NEAR(h[25 + r * 12 + i], 5 + (r + 0.5) / 2, 1e-12);
        }
    EXPECT_EQ(h[24], kSentinel);
    EXPECT_EQ(h[49], kSentinel);
}

TEST(SampleGrid, OneFailingCentreFailsTheCall) {
    // k1 = k4 = -1 makes the lens the identity except on the unit circle,
    // where the rational term is 0 / 0. With fx = fy = 3.5, cx = 0 and
    // cy = 0.5, the centre of pixel (3, 0) normalises to exactly (1, 0).
    TestCamera cam;
    cam.focal_length_m = 3.5;
    cam.pixel_size_x_m = cam.pixel_size_y_m = 1.0;
    cam.pixels_x = 0;
    cam.pixels_y = 1;
    cam.sub_sample = 1;
    cam.lens.model = DistortionModel::brown_conrady_ext;
    cam.lens.ext.coeffs.k1 = -1;
    cam.lens.ext.coeffs.k4 = -1;
    EXPECT_EQ(undistortPixel(cam, 3.5, 0.5).err, Err::NonFiniteDistort);

    std::vector<double> g(2 * 13, kSentinel);
    // Pixels 4 .. 12: every centre converges (nine lanes, two groups).
    ASSERT_EQ(buildSubpxSampleGrid(cam, 4, 13, 0, 1, 9, g.data(), 18), Err::Ok);
    EXPECT_NEAR(g[0], 4.5, 1e-12);
    EXPECT_NEAR(g[8], 12.5, 1e-12);
    EXPECT_NEAR(g[9], 0.5, 1e-12);
    // Pixels 0 .. 12: the first group holds the bad lane and the call fails
    // although its seven other lanes converge.
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 13, 0, 1, 13, g.data(), 26), Err::NonFiniteDistort);
    // In the last, partly filled group (columns 8 .. 10) it fails the same way.
    cam.focal_length_m = 10.5;  // centre of pixel 10 -> (1, 0)
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 10, 0, 1, 10, g.data(), 20), Err::Ok);
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 11, 0, 1, 11, g.data(), 22), Err::NonFiniteDistort);

    // Going on past the failure: the failing group (columns 8 .. 10) is NaN,
    // the group before it holds its positions, the error is still reported.
    std::vector<double> h(2 * 11, kSentinel);
    EXPECT_EQ(buildSubpxSampleGrid(cam, 0, 11, 0, 1, 11, h.data(), 22, GridFailure::nan_and_continue),
              Err::NonFiniteDistort);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(h[i], i + 0.5, 1e-9) << i;
        EXPECT_NEAR(h[11 + i], 0.5, 1e-9) << i;
    }
    for (int i = 8; i < 11; ++i) {
        EXPECT_TRUE(std::isnan(h[i])) << i;
        EXPECT_TRUE(std::isnan(h[11 + i])) << i;
    }
}

}  // namespace
}  // namespace kavri
