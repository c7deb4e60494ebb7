/*
 * Checks two preparation steps of the camera code: turning lens tilt angles into a matrix with its
 * inverse, and turning a blur description into normalised weights. The tilt tests rebuild the
 * expected matrix from sines and cosines and also look at what an error leaves in the output. The
 * kernel tests pass small Psf records to preparePsfKernel or buildPsfKernel and compare tap
 * counts, halo and weights with values worked out independently. The callee allocates the weights,
 * so the tests hand them back through freePsfKernel, mostly by way of a guard object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/psf.h"
#include "camera/tilt.h"

namespace kavri {
namespace {

// The comparison is exact: -0.0 passes as zero, while a NaN entry fails because NaN != 0.0 is
// true.
bool allZero(const double m[9]) {
    for (int i = 0; i < 9; ++i)
        if (m[i] != 0.0) return false;
    return true;
}

TEST(Tilt, SmallOrNaNAnglesMeanNoTilt) {
    const double taus[][2] = {{0, 0}, {1e-12, 0}, {0, -1e-12}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& t : taus) {
        // The twelve coefficients all differ, so a copy that mixes up fields shows in the k6 and
        // s4 checks below.
        BrownConradyExt e{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, t[0], t[1]};
        TiltedBrownConradyExt out;
        ASSERT_EQ(buildTiltProjection(e, &out), Err::Ok);
        EXPECT_FALSE(out.has_tilt);
        EXPECT_TRUE(allZero(out.tilt_matrix));
        EXPECT_TRUE(allZero(out.tilt_matrix_inv));
        EXPECT_EQ(out.coeffs.k6, 0.6);
        EXPECT_EQ(out.coeffs.s4, 1.2);
    }
}

TEST(Tilt, MatrixTimesInverseIsIdentityAndCentreStays) {
    const double taus[][2] = {{0.01, -0.02}, {0.3, 0.0}, {0.0, -0.5}, {-0.7, 0.6}};
    for (const auto& t : taus) {
        BrownConradyExt e{};
        e.k1 = 0.25;
        e.tau_x = t[0];
        e.tau_y = t[1];
        TiltedBrownConradyExt out;
        ASSERT_EQ(buildTiltProjection(e, &out), Err::Ok);
        ASSERT_TRUE(out.has_tilt);
        EXPECT_EQ(out.coeffs.k1, 0.25);
        const double* T = out.tilt_matrix;
        const double* Ti = out.tilt_matrix_inv;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0;
                // Both matrices are row-major, so element (i, k) sits at 3 * i + k.
                for (int k = 0; k < 3; ++k) s += T[3 * i + k] * Ti[3 * k + j];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
            }
        // Closed form [[ctx, 0, 0], [-stx sty, cty, 0], [sty, -stx cty, ctx cty]].
        const double ctx = std::cos(t[0]), stx = std::sin(t[0]), cty = std::cos(t[1]), sty = std::sin(t[1]);
        // For angles (0.3, 0) the rows are about (0.955, 0, 0), (0, 1, 0) and (0, -0.296, 0.955).
        const double closed[9] = {ctx, 0, 0, -stx * sty, cty, 0, sty, -stx * cty, ctx * cty};
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(T[i], closed[i], 1e-15) << i;
        // (0, 0, 1) maps to (0, 0, ctx cty): the image centre stays fixed.
        EXPECT_EQ(T[2], 0.0);
        EXPECT_EQ(T[5], 0.0);
        // Compared exactly, so the builder's entry must round just as the plain product of the two
        // cosines does.
        EXPECT_EQ(T[8], ctx * cty);
    }
}

TEST(Tilt, RightAngleIsSingular) {
    // cos(M_PI / 2) is about 6e-17 in double, not zero. The determinant, ctx^2 cty^2, is then
    // about 4e-33, so an exact test against zero would not report the matrix as singular.
    for (double ty : {M_PI / 2, -M_PI / 2}) {
        BrownConradyExt e{};
        e.k1 = 1;
        e.tau_y = ty;
        TiltedBrownConradyExt out;
        // Stale values are planted first, to show that a failed build clears the output instead of
        // leaving an earlier result in it.
        out.has_tilt = true;
        out.coeffs.k1 = 5;
        EXPECT_EQ(buildTiltProjection(e, &out), Err::SingularTiltProjection);
        EXPECT_FALSE(out.has_tilt);
        EXPECT_EQ(out.coeffs.k1, 0.0);
        EXPECT_TRUE(allZero(out.tilt_matrix));
        EXPECT_TRUE(allZero(out.tilt_matrix_inv));
    }
    BrownConradyExt e{};
    // Unlike NaN, which counts as no tilt, an infinite angle is an error; its sine and cosine are
    // NaN.
    e.tau_x = std::numeric_limits<double>::infinity();
    TiltedBrownConradyExt out;
    EXPECT_EQ(buildTiltProjection(e, &out), Err::SingularTiltProjection);
}

// ---------------------------------------------------------------------------

struct KernelGuard {
    PsfKernel k;
    // A failed ASSERT returns from the test body at once, so the weights are released here and not
    // at the end of each test.
    ~KernelGuard() { freePsfKernel(&k); }
};

// Sigma and radius are in pixels, not in sub-pixel taps.
Psf gaussian(double sigma, double radius, bool separable) {
    Psf p;
    p.type = PsfType::gaussian;
    p.gaussian = {sigma, radius, separable};
    return p;
}

Psf aniso(double sx, double sy, double angle, double radius, bool separable) {
    Psf p;
    p.type = PsfType::anisotropic_gaussian;
    p.aniso = {sx, sy, angle, radius, separable};
    return p;
}

double sum(const F64Slice& s) {
    double t = 0;
    for (std::uint64_t i = 0; i < s.len; ++i) t += s.ptr[i];
    return t;
}

TEST(Psf, PixelBoxHasNoKernel) {
    KernelGuard g;
    Psf p;
    ASSERT_EQ(preparePsfKernel(p, 4, &g.k), Err::Ok);
    EXPECT_EQ(g.k.kind, PsfKernelKind::none);
    EXPECT_EQ(g.k.radius_x, 0u);
    EXPECT_EQ(g.k.halo_px, 0);
    EXPECT_EQ(g.k.halo_subpx, 0u);
    EXPECT_EQ(g.k.weights_x.len + g.k.weights_y.len + g.k.weights_2d.len, 0u);
}

TEST(Psf, SeparableGaussianWeights) {
    KernelGuard g;
    // The second argument is the number of samples per pixel, n. Radius 2 at n = 1 gives 2 taps on
    // each side of the centre, 5 in all.
    ASSERT_EQ(preparePsfKernel(gaussian(1.0, 2.0, true), 1, &g.k), Err::Ok);
    EXPECT_EQ(g.k.kind, PsfKernelKind::separable);
    EXPECT_EQ(g.k.radius_x, 2u);
    EXPECT_EQ(g.k.radius_y, 2u);
    EXPECT_EQ(g.k.halo_px, 2);
    EXPECT_EQ(g.k.halo_subpx, 2u);
    ASSERT_EQ(g.k.weights_x.len, 5u);
    ASSERT_EQ(g.k.weights_y.len, 5u);
    EXPECT_EQ(g.k.weights_2d.len, 0u);
    // Raw weights are exp(-d^2 / 2) at d = -2 ... 2. They add up to about 2.484, so the centre
    // weight becomes about 0.403.
    const double raw[5] = {std::exp(-2.0), std::exp(-0.5), 1.0, std::exp(-0.5), std::exp(-2.0)};
    const double s = raw[0] + raw[1] + raw[2] + raw[3] + raw[4];
    for (int j = 0; j < 5; ++j) {
        EXPECT_NEAR(g.k.weights_x.ptr[j], raw[j] / s, 1e-16);
        EXPECT_EQ(g.k.weights_y.ptr[j], g.k.weights_x.ptr[j]);
    }
    EXPECT_NEAR(sum(g.k.weights_x), 1.0, 1e-15);
}

TEST(Psf, SubPixelTapsAndCutOff) {
    // n = 3, radius 0.5 pixel: r = ceil(1.5) = 2 taps at -2/3 ... 2/3; the
    // outer taps lie beyond the radius and are zero.
    KernelGuard g;
    ASSERT_EQ(preparePsfKernel(gaussian(0.4, 0.5, true), 3, &g.k), Err::Ok);
    EXPECT_EQ(g.k.radius_x, 2u);
    EXPECT_EQ(g.k.halo_px, 1);
    // The halo is rounded up to whole pixels: 2 taps at n = 3 need 1 pixel, which is 3 sub-pixels
    // and so more than the tap radius.
    EXPECT_EQ(g.k.halo_subpx, 3u);
    ASSERT_EQ(g.k.weights_x.len, 5u);
    EXPECT_EQ(g.k.weights_x.ptr[0], 0.0);
    EXPECT_EQ(g.k.weights_x.ptr[4], 0.0);
    // The exponent is -(1/3)^2 / (2 * 0.4^2), so a is about 0.707; the centre weight is about
    // 0.414 and each neighbour about 0.293.
    const double a = std::exp(((1.0 / 3) * (1.0 / 3) * -0.5) / 0.16);
    EXPECT_NEAR(g.k.weights_x.ptr[1], a / (1 + 2 * a), 1e-15);
    EXPECT_NEAR(g.k.weights_x.ptr[2], 1 / (1 + 2 * a), 1e-15);
}

TEST(Psf, AnisotropicKindFollowsTheAngle) {
    {
        KernelGuard g;
        ASSERT_EQ(preparePsfKernel(aniso(1.0, 2.0, 0.0, 3.0, true), 2, &g.k), Err::Ok);
        EXPECT_EQ(g.k.kind, PsfKernelKind::separable);
        ASSERT_EQ(g.k.weights_x.len, 13u);
        // Different widths: the y vector is flatter.
        EXPECT_LT(g.k.weights_y.ptr[6], g.k.weights_x.ptr[6]);
        // Tap 6 is the centre and tap 0 the end. Both vectors sum to one, so the wider one is
        // lower in the middle and higher at the ends.
        EXPECT_GT(g.k.weights_y.ptr[0], g.k.weights_x.ptr[0]);
        EXPECT_NEAR(sum(g.k.weights_y), 1.0, 1e-15);
    }
    // A rotated Gaussian with unequal widths does not split into an x and a y vector, so the
    // separable flag has no effect here.
    for (bool sep : {true, false}) {
        KernelGuard g;
        ASSERT_EQ(preparePsfKernel(aniso(1.0, 2.0, 0.3, 3.0, sep), 2, &g.k), Err::Ok);
        EXPECT_EQ(g.k.kind, PsfKernelKind::full_2d);
        EXPECT_EQ(g.k.weights_x.len + g.k.weights_y.len, 0u);
        ASSERT_EQ(g.k.weights_2d.len, 13u * 13u);
        EXPECT_NEAR(sum(g.k.weights_2d), 1.0, 1e-14);
        // Rotated axes: the kernel is symmetric under (dx, dy) -> (-dx, -dy)
        // but not under a mirror of one axis.
        const double* w = g.k.weights_2d.ptr;
        // Taps run 0 to 12 with the centre at 6, so (2, 3) has its point mirror at (12 - 2, 12 -
        // 3) = (10, 9).
        EXPECT_NEAR(w[2 * 13 + 3], w[10 * 13 + 9], 1e-17);
        EXPECT_GT(std::fabs(w[2 * 13 + 3] - w[2 * 13 + 9]), 1e-6);
    }
}

TEST(Psf, FullGaussianIsTheOuterProductOnASquareSupport) {
    KernelGuard full, sep;
    ASSERT_EQ(preparePsfKernel(gaussian(0.8, 1.0, false), 2, &full.k), Err::Ok);
    ASSERT_EQ(preparePsfKernel(gaussian(0.8, 1.0, true), 2, &sep.k), Err::Ok);
    ASSERT_EQ(full.k.kind, PsfKernelKind::full_2d);
    ASSERT_EQ(full.k.weights_2d.len, 25u);
    // The sum of an outer product is the product of the two sums, so normalising before or after
    // multiplying agrees as long as both kernels keep the same taps.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(full.k.weights_2d.ptr[i * 5 + j], sep.k.weights_y.ptr[i] * sep.k.weights_x.ptr[j], 1e-16);
    // The corner tap (1, 1) pixel is outside the disc but inside the square.
    EXPECT_GT(full.k.weights_2d.ptr[0], 0.0);
}

TEST(Psf, BuildKernelShapeAndSizeLimits) {
    F64Slice s;
    ASSERT_EQ(buildPsfKernel(gaussian(1.0, 10.0, false), 3, 1, 1, &s), Err::Ok);
    ASSERT_EQ(s.len, 7u * 3u);
    // Row-major with 2b + 1 rows: the centre tap is row 1, column 3.
    double best = 0;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < s.len; ++i)
        if (s.ptr[i] > best) best = s.ptr[i], at = i;
    EXPECT_EQ(at, 1u * 7u + 3u);
    // The slice is lent to a PsfKernel because freePsfKernel takes the whole kernel; s itself
    // keeps its old pointer and length.
    PsfKernel k;
    k.weights_2d = s;
    freePsfKernel(&k);
    EXPECT_EQ(k.weights_2d.len, 0u);

    // Each side has 2^41 + 1 taps. Their product would wrap in 64 bits to 2^42 + 1, so the size
    // has to be checked before it is used.
    EXPECT_EQ(buildPsfKernel(gaussian(1.0, 1.0, false), std::uint64_t{1} << 40, std::uint64_t{1} << 40, 1, &s),
              Err::OutOfMemory);
    EXPECT_EQ(s.len, 0u);
    PsfKernel big;
    EXPECT_EQ(preparePsfKernel(gaussian(1.0, 1e30, true), 4, &big), Err::OutOfMemory);
    EXPECT_EQ(big.weights_x.ptr, nullptr);
    // 2^58 pixels at n = 4 are 2^60 taps a side, or 2^61 + 1 doubles. The count fits in 64 bits,
    // but the byte size, 2^64 + 8, does not.
    EXPECT_EQ(preparePsfKernel(gaussian(1.0, std::ldexp(1.0, 58), true), 4, &big), Err::OutOfMemory);
    // A radius the 16-bit halo cannot cover is refused rather than truncated.
    EXPECT_EQ(preparePsfKernel(gaussian(1.0, 65535.5, true), 1, &big), Err::InvalidCameraPsf);
    EXPECT_EQ(big.weights_x.len, 0u);
    {
        KernelGuard g;
        // The largest radius the halo can hold: 2 * 65535 + 1 = 131071 taps. The 65535.5 above
        // rounds up to 65536 and is one too many.
        ASSERT_EQ(preparePsfKernel(aniso(1.0, 1.0, 0.0, 65535.0, true), 1, &g.k), Err::Ok);
        EXPECT_EQ(g.k.halo_px, 65535);
        EXPECT_EQ(g.k.weights_x.len, 131071u);
    }
}

TEST(Psf, ZeroSumKernelIsLeftUndivided) {
    // A radius that excludes every tap gives an all-zero sum; dividing by it
    // would turn the weights into NaN.
    KernelGuard g;
    // ceil(-0.5) is 0, which leaves only the centre tap, and its distance 0 is already beyond a
    // radius of -0.5.
    ASSERT_EQ(preparePsfKernel(gaussian(1.0, -0.5, true), 1, &g.k), Err::Ok);
    ASSERT_EQ(g.k.weights_x.len, 1u);
    EXPECT_EQ(g.k.weights_x.ptr[0], 0.0);
}

}  // namespace
}  // namespace kavri
