// The fast sine and cosine of the sinusoid_fast shader: exact values at the
// quadrant points, closeness to the runtime's functions, and bit-for-bit
// agreement with a scalar evaluation written step by step from the method
// (three fused reduction steps, fused Horner steps, a fused last sine step,
// quadrant from the low two bits of the 64-bit integer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "raster/fast_sincos.h"

namespace kavri {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

// A double converted to a signed 64-bit integer, where a value that does not
// fit (or NaN) becomes -2^63.
std::int64_t toI64OrMin(double k) {
    if (!(k >= -9223372036854775808.0 && k < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(k);
}

struct ScalarSinCos {
    double sin_r, cos_r, sin_r_unfused_last;
    std::int64_t q;
};

ScalarSinCos scalarReduce(double g) {
    const double t = g * 0.6366197723675814;
    const double k = std::trunc(t + std::copysign(0.49999999999999994, t));
    ScalarSinCos o;
    o.q = toI64OrMin(k);
    double r = std::fma(-k, 1.5707963267341256, g);
    r = std::fma(-k, 6.077100506506192e-11, r);
    r = std::fma(-k, 2.0222662487959506e-21, r);
    const double z = r * r;
    const double sc[] = {1.6059043836821613e-10, -2.505210838544172e-08, 2.7557319223985893e-06,
                         -0.0001984126984126984, 0.008333333333333333, -0.16666666666666666};
    double p = -7.647163731819816e-13;
    for (double c : sc) p = std::fma(p, z, c);
    o.sin_r = std::fma(z * r, p, r);
    o.sin_r_unfused_last = r + (z * r) * p;
    const double cc[] = {-1.1470745597729725e-11, 2.08767569878681e-09, -2.7557319223985894e-07,
                         2.48015873015873e-05, -0.001388888888888889, 0.041666666666666664, -0.5, 1.0};
    double q = 4.779477332387385e-14;
    for (double c : cc) q = std::fma(q, z, c);
    o.cos_r = q;
    return o;
}
double scalarSin(double g) {
    const ScalarSinCos s = scalarReduce(g);
    const double v = (s.q & 1) ? s.cos_r : s.sin_r;
    return (s.q & 2) ? -v : v;
}
double scalarCos(double g) {
    const ScalarSinCos s = scalarReduce(g);
    const double v = (s.q & 1) ? s.sin_r : s.cos_r;
    const std::int64_t quad = s.q & 3;
    return (quad == 1 || quad == 2) ? -v : v;
}

// The bits of a double, with every NaN folded into one pattern: which NaN an
// operation passes on depends on the operand order the compiler picks.
std::uint64_t bitsOf(double v) {
    if (std::isnan(v)) return 0x7ff8000000000000ull;
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double lane(F64x8 v, int k) { return v[k]; }

TEST(FastSinCos, ExactAtQuadrantPoints) {
    const struct { double g, sin, cos; } cases[] = {
        {0.0, 0.0, 1.0},
        {kPi / 2, 1.0, 0.0},
        {kPi, 0.0, -1.0},
        {-kPi, 0.0, -1.0},  // quadrant -2: the low bits 10 negate the cosine
        {-kPi / 2, -1.0, 0.0},
        {3 * kPi / 2, -1.0, 0.0},
        {2 * kPi, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        const double s = lane(fastSin8(F64x8::splat(c.g)), 0), co = lane(fastCos8(F64x8::splat(c.g)), 0);
        if (c.sin == 0.0) EXPECT_NEAR(s, 0.0, 1e-15) << c.g; else EXPECT_EQ(s, c.sin) << c.g;
        if (c.cos == 0.0) EXPECT_NEAR(co, 0.0, 1e-15) << c.g; else EXPECT_EQ(co, c.cos) << c.g;
    }
}

// For |g| up to 1000 both functions stay within one unit in the last place
// of 1 (2^-52) of the runtime's sine and cosine.
TEST(FastSinCos, CloseToTheRuntimeFunctions) {
    double worst = 0;
    for (int i = 0; i <= 400000; ++i) {
        double g[8];
        for (int k = 0; k < 8; ++k) g[k] = -1000.0 + 2000.0 * ((i * 8 + k) / 3200000.0) + 1e-9 * k;
        const F64x8 x = F64x8::load(g);
        const F64x8 s = fastSin8(x), c = fastCos8(x);
        for (int k = 0; k < 8; ++k) {
            worst = std::fmax(worst, std::fabs(s[k] - std::sin(g[k])));
            worst = std::fmax(worst, std::fabs(c[k] - std::cos(g[k])));
        }
    }
    EXPECT_LE(worst, std::ldexp(1.0, -52));
}

// Every lane is the scalar evaluation, bit for bit, including negative
// quadrants, arguments whose integer does not fit, infinities and NaN.
TEST(FastSinCos, MatchesTheStepByStepEvaluation) {
    const double table[] = {0.1, -0.1, 0.7853981633974483, 0.7853981633974484, -0.7853981633974483, 1.0, -1.0,
                            2.0, -2.0, 3.0, -3.0, 4.0, -4.0, 5.5, -5.5, 123.456, -123.456, 999.999, -999.999,
                            1e6, -1e6, 1e15, -1e15, 1e17, -3e17, 1e19, -1e19, 1.4e19, 6e22, -6e22, 1e300,
                            -1e300, 5e-324, -0.0, kInf, -kInf, kNaN, 0.49999999999999994 * 1.5707963267948966};
    const std::size_t n = sizeof table / sizeof table[0];
    for (std::size_t i = 0; i < n; i += 8) {
        double g[8];
        for (int k = 0; k < 8; ++k) g[k] = table[(i + k) % n];
        const F64x8 s = fastSin8(F64x8::load(g)), c = fastCos8(F64x8::load(g));
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(bitsOf(s[k]), bitsOf(scalarSin(g[k]))) << g[k];
            EXPECT_EQ(bitsOf(c[k]), bitsOf(scalarCos(g[k]))) << g[k];
        }
    }
    for (int i = -4000; i <= 4000; ++i) {
        const double g = i * 0.0123456789;
        EXPECT_EQ(bitsOf(lane(fastSin8(F64x8::splat(g)), 3)), bitsOf(scalarSin(g))) << g;
        EXPECT_EQ(bitsOf(lane(fastCos8(F64x8::splat(g)), 6)), bitsOf(scalarCos(g))) << g;
    }
}

// The last sine step is one fused multiply-add: there are arguments where the
// separately rounded form gives another double, and the result follows the
// fused one there.
TEST(FastSinCos, LastSineStepIsFused) {
    int differing = 0;
    for (int i = 1; i < 20000 && differing < 20; ++i) {
        const double g = i * 0.000731;
        const ScalarSinCos s = scalarReduce(g);
        if (s.q & 1) continue;  // the sine polynomial is the answer in even quadrants
        if (s.sin_r == s.sin_r_unfused_last) continue;
        ++differing;
        const double want = (s.q & 2) ? -s.sin_r : s.sin_r;
        EXPECT_EQ(bitsOf(lane(fastSin8(F64x8::splat(g)), 0)), bitsOf(want)) << g;
        EXPECT_NE(bitsOf(lane(fastSin8(F64x8::splat(g)), 0)),
                  bitsOf((s.q & 2) ? -s.sin_r_unfused_last : s.sin_r_unfused_last))
            << g;
    }
    EXPECT_GT(differing, 0);
}

TEST(FastSinCos, NonFiniteArgumentsGiveNaN) {
    const double g[8] = {kNaN, kInf, -kInf, -kNaN, kNaN, kInf, -kInf, 0.0};
    const F64x8 s = fastSin8(F64x8::load(g)), c = fastCos8(F64x8::load(g));
    for (int k = 0; k < 7; ++k) {
        EXPECT_TRUE(std::isnan(s[k])) << k;
        EXPECT_TRUE(std::isnan(c[k])) << k;
    }
}

}  // namespace
}  // namespace kavri
