// The six kernels: hand values at whole, quarter and half fractions, the
// closed forms at many distances, the knots and the rules for NaN and
// infinite distances, in the scalar and the four-wide evaluation.
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "tex_test_util.h"
#include "texture/filter_kernels.h"
#include "texture/weight_policy.h"

namespace kavri {
namespace {

using namespace textest;
using tex::NanWeight;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Scalar weight of a kernel by filter index.
template <NanWeight N = NanWeight::zero>
double kernel(int filter, double d) {
    switch (filter) {
        case kCatmullRom: return tex::CatmullRom::weight<double, N>(d);
        case kMitchell: return tex::Mitchell::weight<double, N>(d);
        case kLanczos3: return tex::Lanczos3::weight<double, N>(d);
        case kCubicBspline: return tex::CubicBspline::weight<double, N>(d);
        case kQuinticBspline: return tex::QuinticBspline::weight<double, N>(d);
        default: return tex::Lanczos2::weight<double, N>(d);
    }
}

// The same through the four-wide form (the eight-lane samplers' weights).
template <NanWeight N = NanWeight::zero>
double kernelLanes(int filter, double d) {
    const F64x8 v = F64x8::splat(d);
    F64x8 r;
    switch (filter) {
        case kCatmullRom: r = tex::kernelWeights<tex::CatmullRom, N>(v); break;
        case kMitchell: r = tex::kernelWeights<tex::Mitchell, N>(v); break;
        case kLanczos3: r = tex::lanczos3Weights(v); break;
        case kCubicBspline: r = tex::kernelWeights<tex::CubicBspline, N>(v); break;
        case kQuinticBspline: r = tex::kernelWeights<tex::QuinticBspline, N>(v); break;
        default: r = tex::lanczos2Weights(v); break;
    }
    return r[5];
}

// Axis weights at a fraction: the kernel at f - o for the offsets in order.
void axisWeights(int filter, double f, double* w) {
    const int taps = kTapsOf[filter];
    const int o0 = taps == 4 ? -1 : -2;
    for (int k = 0; k < taps; ++k) w[k] = kernel(filter, f + double(-(o0 + k)));
}

struct HandCase {
    int filter;
    double f;
    double w[6];
    bool bitExact;
};

const HandCase kHandCases[] = {
    {kCatmullRom, 0.0, {0, 1, 0, 0}, true},
    {kCatmullRom, 0.25, {-9.0 / 128, 111.0 / 128, 29.0 / 128, -3.0 / 128}, true},
    {kCatmullRom, 0.5, {-0.0625, 0.5625, 0.5625, -0.0625}, true},
    {kCatmullRom, 1.0, {0, 0, 1, 0}, true},
    {kCubicBspline, 0.0, {1.0 / 6, 2.0 / 3, 1.0 / 6, 0}, false},
    {kCubicBspline, 0.25, {9.0 / 128, 235.0 / 384, 121.0 / 384, 1.0 / 384}, false},
    {kCubicBspline, 0.5, {1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48}, false},
    {kCubicBspline, 1.0, {0, 1.0 / 6, 2.0 / 3, 1.0 / 6}, false},
    {kMitchell, 0.0, {1.0 / 18, 16.0 / 18, 1.0 / 18, 0}, false},
    {kMitchell, 0.25, {-0.023437500000000295, 0.7821180555555555, 0.25607638888888884, -0.014756944444444938}, false},
    {kMitchell, 0.5, {-5.0 / 144, 77.0 / 144, 77.0 / 144, -5.0 / 144}, false},
    {kMitchell, 1.0, {0, 1.0 / 18, 16.0 / 18, 1.0 / 18}, false},
    {kQuinticBspline, 0.0, {1.0 / 120, 26.0 / 120, 66.0 / 120, 26.0 / 120, 1.0 / 120, 0}, false},
    {kQuinticBspline, 0.5, {1.0 / 3840, 79.0 / 1280, 841.0 / 1920, 841.0 / 1920, 79.0 / 1280, 1.0 / 3840}, false},
    {kQuinticBspline, 1.0, {0, 1.0 / 120, 26.0 / 120, 66.0 / 120, 26.0 / 120, 1.0 / 120}, false},
    {kLanczos2, 0.0, {0, 1, 0, 0}, false},
    {kLanczos2, 0.5, {-0.06368435202786182, 0.5731591682507563, 0.5731591682507563, -0.06368435202786182}, false},
    {kLanczos2, 1.0, {0, 0, 1, 0}, false},
    {kLanczos3, 0.0, {0, 0, 1, 0, 0, 0}, false},
    {kLanczos3, 0.5,
     {0.024317084074161062, -0.13509491152311703, 0.6079271018540267, 0.6079271018540267, -0.13509491152311703,
      0.024317084074161062},
     false},
};

TEST(FilterKernels, HandValuesAtWholeQuarterAndHalfFractions) {
    for (const auto& c : kHandCases) {
        double w[6];
        axisWeights(c.filter, c.f, w);
        for (int k = 0; k < kTapsOf[c.filter]; ++k) {
            SCOPED_TRACE(testing::Message() << memberLabel(c.filter, 0) << " f=" << c.f << " tap " << k);
            if (c.bitExact)
                EXPECT_EQ(w[k], c.w[k]);
            else
                EXPECT_NEAR(w[k], c.w[k], 4e-16);
        }
    }
}

TEST(FilterKernels, MatchClosedFormsAcrossTheSupport) {
    for (int filter = 0; filter < 6; ++filter) {
        const double radius = kTapsOf[filter] / 2;
        for (int i = -4000; i <= 4000; ++i) {
            const double d = i * (radius + 0.5) / 4000.0;
            const double tol = 4e-15;
            EXPECT_NEAR(kernel(filter, d), double(refKernel(filter, d)), tol) << memberLabel(filter, 0) << " d=" << d;
        }
    }
}

// The cubic B-spline's inner piece shares the square of its first product;
// it must give the bits of the numerator written out, ((3a) a) a - (6a) a
// + 4, over 6, also where the products are subnormal or vanish.
TEST(FilterKernels, CubicBsplineInnerPieceMatchesTheWrittenOutNumerator) {
    auto written = [](double a) { return ((((3.0 * a) * a) * a - (6.0 * a) * a) + 4.0) / 6.0; };
    std::vector<double> as = {0.0, 1.0, 0.5, 0x1p-1074, 0x1p-1022, 1e-160, 1.3e-162, 2.7e-155, 1e-154,
                              std::nextafter(1.0, 0.0), 0x1p-26, 0x1.8p-27};
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // Every exponent of [0, 1] alike: uniform bit patterns up to 1.0.
        as.push_back(std::bit_cast<double>(rng() % (std::bit_cast<std::uint64_t>(1.0) + 1)));
    }
    for (double a : as) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tex::CubicBspline::piece<0>(a)), std::bit_cast<std::uint64_t>(written(a)))
            << "a=" << a;
        const V4d lanes = tex::CubicBspline::piece<0>(V4d{a, a, a, a});
        EXPECT_EQ(std::bit_cast<std::uint64_t>(lanes[2]), std::bit_cast<std::uint64_t>(written(a))) << "a=" << a;
    }
}

TEST(FilterKernels, FourWideEvaluationIsBitIdenticalToScalar) {
    for (int filter = 0; filter < 6; ++filter)
        for (int i = -700; i <= 700; ++i) {
            const double d = i / 200.0 + 1e-3 * std::sin(double(i));
            EXPECT_EQ(kernelLanes(filter, d), kernel(filter, d)) << memberLabel(filter, 0) << " d=" << d;
            EXPECT_EQ(kernel<NanWeight::nan>(filter, d), kernel(filter, d)) << memberLabel(filter, 0) << " d=" << d;
        }
}

// The one-lane samplers evaluate only the piece a tap falls in, the
// eight-lane samplers every piece with a per-lane choice; both must give the
// bits of the full choice, also for fractions at and just beside the knots,
// mixed with other lanes.
template <class K, int Tap>
void checkTapPieces(int filter) {
    const int o = K::kFirstOffset + Tap;
    const double fs[] = {0.0, 1e-300, 5e-17, 1e-16, 0.1, 0.5, 0.999, 1 - 1e-16, 1.0, -1e-17, 1 + 1e-15};
    for (double f0 : fs)
        for (double f1 : fs) {
            const V4d d = {f0 - o, f1 - o, 0.3 - o, f0 + double(-o)};
            const V4d w = tex::kernelWeights<K>(F64x8{d, d}).hi;
            for (int l = 0; l < 4; ++l) {
                EXPECT_EQ(w[l], kernel(filter, d[l])) << memberLabel(filter, 0) << " tap " << Tap;
                EXPECT_EQ((tex::tapWeight<K, Tap, NanWeight::zero>(d[l])), kernel(filter, d[l]));
                const double viaNan = tex::tapWeight<K, Tap, NanWeight::nan>(d[l]);
                EXPECT_EQ(viaNan, kernel<NanWeight::nan>(filter, d[l])) << memberLabel(filter, 0) << " tap " << Tap;
            }
        }
}

template <class K, int... Tap>
void checkAllTapPieces(int filter, std::integer_sequence<int, Tap...>) {
    (checkTapPieces<K, Tap>(filter), ...);
}

TEST(FilterKernels, SinglePieceShortcutGivesTheSameBits) {
    checkAllTapPieces<tex::CatmullRom>(kCatmullRom, std::make_integer_sequence<int, 4>{});
    checkAllTapPieces<tex::Mitchell>(kMitchell, std::make_integer_sequence<int, 4>{});
    checkAllTapPieces<tex::CubicBspline>(kCubicBspline, std::make_integer_sequence<int, 4>{});
    checkAllTapPieces<tex::QuinticBspline>(kQuinticBspline, std::make_integer_sequence<int, 6>{});
    checkAllTapPieces<tex::Lanczos2>(kLanczos2, std::make_integer_sequence<int, 4>{});
}

// Fractions in [0, 1] (the shading's eight-lane path): a tap may take its
// own piece only where that gives the bits of the full choice, knots and
// their neighbours included.
// The tap's distance is formed from the fraction with its sign known
// (f + c, f, or -c - f), so the fractions include ones whose sums with the
// tap offsets round: fine bits near 0 and 1 and the fractions of large
// positions.
std::vector<double> unitFractions() {
    std::vector<double> fs = {0.0, 1e-300, 5e-17, 1e-16, 0.1, 0.5, 0.999, 1 - 1e-16, 1.0, 0.25, 0.75, 1 - 0x1p-53};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 24; ++i) {
        fs.push_back(u(rng));
        fs.push_back(std::ldexp(u(rng), -(i + 1)));
        fs.push_back(1.0 - std::ldexp(u(rng), -(2 * i + 1)));
        const double x = std::ldexp(u(rng), i);
        fs.push_back(x - std::floor(x));
        fs.push_back(-x - std::floor(-x));
    }
    return fs;
}

template <class K, int Tap>
void checkUnitTapWeights(int filter) {
    static const std::vector<double> fs = unitFractions();
    for (double f0 : fs)
        for (double f1 : fs) {
            const F64x8 f = {V4d{f0, f1, 0.3, f0}, V4d{f1, f0, 1.0, 0.0}};
            const F64x8 d = f + F64x8::splat(double(-(K::kFirstOffset + Tap)));
            const F64x8 one = {tex::unitTapWeights<K, Tap>(f.lo), tex::unitTapWeights<K, Tap>(f.hi)};
            const F64x8 full = tex::kernelWeights<K>(d);
            for (int l = 0; l < 8; ++l)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(one[l]), std::bit_cast<std::uint64_t>(full[l]))
                    << memberLabel(filter, 0) << " tap " << Tap << " d=" << d[l];
        }
}

template <class K, int... Tap>
void checkAllUnitTapWeights(int filter, std::integer_sequence<int, Tap...>) {
    (checkUnitTapWeights<K, Tap>(filter), ...);
}

TEST(FilterKernels, SinglePiecesOnUnitFractionsGiveTheFullChoiceBits) {
    // The two kernels the check admits take their pieces; the others keep
    // the full choice (and pass trivially).
    static_assert(tex::piecesHoldOnUnitFractions<tex::CubicBspline>());
    static_assert(tex::piecesHoldOnUnitFractions<tex::CatmullRom>());
    checkAllUnitTapWeights<tex::CatmullRom>(kCatmullRom, std::make_integer_sequence<int, 4>{});
    checkAllUnitTapWeights<tex::Mitchell>(kMitchell, std::make_integer_sequence<int, 4>{});
    checkAllUnitTapWeights<tex::CubicBspline>(kCubicBspline, std::make_integer_sequence<int, 4>{});
    checkAllUnitTapWeights<tex::QuinticBspline>(kQuinticBspline, std::make_integer_sequence<int, 6>{});
}

// Fractions on the grid (multiples of 2^-52 in [0, 1], those of positions
// at or above 1): the short forms of gridTapWeights give the bits of each
// tap's own piece, at the knots 0 and 1, next to them and between.
TEST(FilterKernels, GridFractionsGiveTheUnitFractionBits) {
    std::vector<double> fs = {0.0, 0x1p-52, 0x1p-51, 3 * 0x1p-52, 0.5, 0.5 - 0x1p-52, 0.5 + 0x1p-52, 1 - 0x1p-52, 1.0};
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 400; ++i) {
        // The fraction of a position between 1 and 2^(i % 40 + 1).
        const double x = 1.0 + std::ldexp(u(rng), i % 40 + 1);
        fs.push_back(x - std::floor(x));
        fs.push_back(std::ldexp(std::floor(std::ldexp(u(rng), 52 - i % 53)), i % 53 - 52));  // few low bits
    }
    auto check = [&]<class K, int... Tap>(int filter, std::integer_sequence<int, Tap...>) {
        for (std::size_t i = 0; i + 3 < fs.size(); i += 2) {
            const V4d f = {fs[i], fs[i + 1], fs[i + 2], fs[i + 3]};
            V4d grid[K::kTaps];
            tex::gridTapWeights<K>(f, grid);
            const V4d unit[K::kTaps] = {tex::unitTapWeights<K, Tap>(f)...};
            for (int k = 0; k < K::kTaps; ++k)
                for (int l = 0; l < 4; ++l)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(grid[k][l]), std::bit_cast<std::uint64_t>(unit[k][l]))
                        << memberLabel(filter, 0) << " tap " << k << " f=" << f[l];
            // Kernels taken as positive: no weight below +0 (nor -0), and
            // each lane's sum at least 1/3.
            if constexpr (tex::kPositiveGridWeights<K>)
                for (int l = 0; l < 4; ++l) {
                    double sum = 0.0;
                    for (int k = 0; k < K::kTaps; ++k) {
                        ASSERT_FALSE(std::signbit(grid[k][l])) << memberLabel(filter, 0) << " f=" << f[l];
                        sum = sum + grid[k][l];
                    }
                    ASSERT_GE(sum, 1.0 / 3.0) << memberLabel(filter, 0) << " f=" << f[l];
                }
        }
    };
    static_assert(tex::HasGridWeights<tex::CubicBspline>);
    static_assert(tex::kPositiveGridWeights<tex::CubicBspline> && !tex::kPositiveGridWeights<tex::CatmullRom>);
    check.operator()<tex::CubicBspline>(kCubicBspline, std::make_integer_sequence<int, 4>{});
    check.operator()<tex::CatmullRom>(kCatmullRom, std::make_integer_sequence<int, 4>{});
    check.operator()<tex::QuinticBspline>(kQuinticBspline, std::make_integer_sequence<int, 6>{});
}

TEST(FilterKernels, KnotsTakeThePieceTheirTestsGive) {
    // Mitchell and the cubic B-spline take the outer piece at distance 1.
    EXPECT_EQ(kernel(kMitchell, 1.0), 0.05555555555555536);
    EXPECT_EQ(kernel(kMitchell, -1.0), 0.05555555555555536);
    EXPECT_EQ(kernel(kCubicBspline, 1.0), 0.16666666666666666);
    // Catmull-Rom: exactly 0 at 1 and 2.
    EXPECT_EQ(kernel(kCatmullRom, 1.0), 0.0);
    EXPECT_EQ(kernel(kCatmullRom, 2.0), 0.0);
    // The quintic B-spline takes its first piece at 1 and its second at 2.
    EXPECT_EQ(kernel(kQuinticBspline, 1.0), 0.21666666666666673);
    EXPECT_EQ(kernel(kQuinticBspline, 2.0), 0.008333333333333304);
    // Exactly 0 at the radius.
    for (int filter = 0; filter < 6; ++filter) {
        const double r = kTapsOf[filter] / 2;
        EXPECT_EQ(kernel(filter, r), 0.0) << memberLabel(filter, 0);
        EXPECT_EQ(kernel(filter, -r), 0.0) << memberLabel(filter, 0);
        EXPECT_EQ(kernel(filter, 1e300), 0.0) << memberLabel(filter, 0);
    }
    // Lanczos: exactly 1 below 1e-6, through the sines at 1e-6.
    for (int filter : {kLanczos2, kLanczos3}) {
        EXPECT_EQ(kernel(filter, std::nextafter(1e-6, 0.0)), 1.0);
        EXPECT_EQ(kernel(filter, 0.0), 1.0);
        const double at = kernel(filter, 1e-6);
        EXPECT_LT(at, 1.0);
        EXPECT_GT(at, 1.0 - 1e-11);
        EXPECT_EQ(kernel(filter, -1e-6), at);
    }
}

TEST(FilterKernels, NaNAndInfiniteDistances) {
    for (int filter = 0; filter < 6; ++filter) {
        SCOPED_TRACE(memberLabel(filter, 0));
        EXPECT_EQ(kernel(filter, kInf), 0.0);
        EXPECT_EQ(kernel(filter, -kInf), 0.0);
        EXPECT_EQ(kernelLanes(filter, kInf), 0.0);
        const bool lanczos = filter == kLanczos2 || filter == kLanczos3;
        // The eight-lane form: NaN only for the Lanczos kernels.
        EXPECT_EQ(std::isnan(kernel(filter, kNaN)), lanczos);
        EXPECT_EQ(std::isnan(kernelLanes(filter, kNaN)), lanczos);
        if (!lanczos) {
            EXPECT_EQ(kernel(filter, kNaN), 0.0);
        }
        // The three-channel form: NaN also for the quintic B-spline.
        EXPECT_EQ(std::isnan(kernel<NanWeight::nan>(filter, kNaN)), lanczos || filter == kQuinticBspline);
    }
}

}  // namespace
}  // namespace kavri
