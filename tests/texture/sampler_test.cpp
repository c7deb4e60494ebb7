// The 108 samplers against an independent reference (closed-form kernels,
// clamped taps, weighted mean in long double), and the properties that hold
// for whole families: constants, ramps and quadratics reproduced, storages
// alike, planes apart, borders clamped, and any fraction or origin safe.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tex_test_util.h"

namespace kavri {
namespace {

using namespace textest;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Axis weights of a member's weight mode, from the closed-form kernel: the
// exact distances, the row at or below the fraction, or the two rows around
// it blended.
void refWeights(int filter, int mode, double f, long double* w) {
    const int taps = kTapsOf[filter];
    const int o0 = taps == 4 ? -1 : -2;
    const long double p = static_cast<long double>(f) * 1023;
    const long double r0 = std::floor(p), t = p - r0;
    const long double r1 = r0 < 1023 ? r0 + 1 : r0;
    for (int k = 0; k < taps; ++k) {
        const int o = o0 + k;
        if (mode == kExact)
            w[k] = refKernel(filter, static_cast<long double>(f) - o);
        else if (mode == kLutNearest)
            w[k] = refKernel(filter, r0 / 1023 - o);
        else
            w[k] = (1 - t) * refKernel(filter, r0 / 1023 - o) + t * refKernel(filter, r1 / 1023 - o);
    }
}

template <class T>
long double reference(const TestTexture<T>& t, int plane, int filter, int mode, std::int64_t ix, std::int64_t iy,
                      double fx, double fy) {
    long double wx[6], wy[6];
    refWeights(filter, mode, fx, wx);
    refWeights(filter, mode, fy, wy);
    return refMeanWith(t, plane, kTapsOf[filter], ix, iy, wx, wy);
}

// Every member, mono (plane 0) and rgb (all planes), at every position of a
// list against the reference, relative to the texture's largest magnitude.
template <class T>
void checkAgainstReference(const TestTexture<T>& t, const std::vector<std::int64_t>& xs,
                           const std::vector<std::int64_t>& ys, const std::vector<double>& fs, double scale) {
    const auto v = t.view();
    forEachMember([&](int filter, int mode) {
        for (std::int64_t ix : xs)
            for (std::int64_t iy : ys)
                for (double fx : fs)
                    for (double fy : fs) {
                        const auto rgb = t.planes == 3 ? sampleRgb(filter, mode, v, ix, iy, fx, fy)
                                                       : std::array<double, 3>{};
                        const double mono = sampleMono(filter, mode, v, ix, iy, fx, fy, int(ix & 7));
                        for (int c = 0; c < t.planes; ++c) {
                            const double want = double(reference(t, c, filter, mode, ix, iy, fx, fy));
                            const double got = t.planes == 3 ? rgb[c] : mono;
                            ASSERT_NEAR(got, want, 1e-12 * scale)
                                << memberLabel(filter, mode) << (t.planes == 3 ? " rgb" : " mono") << " plane " << c
                                << " ix=" << ix << " iy=" << iy << " fx=" << fx << " fy=" << fy << " size "
                                << t.rows << "x" << t.cols;
                        }
                    }
    });
}

double speckle(std::int64_t p, std::int64_t y, std::int64_t x) {
    std::uint64_t h = std::uint64_t(p * 7919 + y * 104729 + x * 1299709) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    return double(h % 256);
}

// Pair reads (the bilinear rows): lane k gets the texels at e[k] and
// e[k] + 1 in every storage, up to the last pair of an array held in a
// buffer of exactly its size (the sanitizer build sees any read beyond).
template <class T>
void checkPairs() {
    const int n = 11;
    std::vector<T> texels(n);
    for (int i = 0; i < n; ++i) texels[i] = static_cast<T>((i * 5923 + 11) % 65536);
    const std::int64_t starts[2][8] = {{0, 9, 1, 8, 4, 0, 9, 5}, {3, 2, 7, 6, 0, 9, 1, 4}};
    for (const auto& st : starts) {
        I64x8 e;
        for (int k = 0; k < 4; ++k) {
            e.lo[k] = st[k];
            e.hi[k] = st[k + 4];
        }
        F64x8 lo, hi;
        tex::Texel<T>::pairs8(texels.data(), e, lo, hi);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(lo[k], static_cast<double>(texels[st[k]])) << k;
            EXPECT_EQ(hi[k], static_cast<double>(texels[st[k] + 1])) << k;
        }
    }
}

TEST(Samplers, PairReadsGiveBothTexelsOfEveryLane) {
    checkPairs<std::uint8_t>();
    checkPairs<std::uint16_t>();
    checkPairs<double>();
}

TEST(Samplers, MatchTheReferenceInsideAndAtEveryBorder) {
    const std::vector<double> fs = {0.0, 0.1, 0.5, 0.9375, 1.0};
    for (int planes : {1, 3}) {
        const TestTexture<double> t(planes, 9, 11, speckle);
        checkAgainstReference(t, {-100, -3, -1, 0, 1, 2, 4, 7, 8, 9, 10, 13, 200}, {-50, -2, 0, 1, 3, 6, 7, 8, 30},
                              fs, 255.0);
    }
}

TEST(Samplers, SmallTexturesStayInsideTheirBounds) {
    // 1 x 1 returns its texel; 4 x 4 and 6 x 6 have exactly one interior
    // position for four and six taps; 3 and 5 wide have none.
    const std::vector<double> fs = {0.0, 0.25, 1.0};
    for (int planes : {1, 3})
        for (std::int64_t n : {1, 2, 3, 4, 5, 6, 7}) {
            const TestTexture<std::uint16_t> t(planes, n, n, [](auto p, auto y, auto x) {
                return speckle(p, y, x) * 250;
            });
            std::vector<std::int64_t> pos;
            for (std::int64_t i = -4; i <= n + 3; ++i) pos.push_back(i);
            checkAgainstReference(t, pos, pos, fs, 65535.0);
        }
    const TestTexture<std::uint8_t> one(3, 1, 1, [](auto p, auto, auto) { return 40 + 100 * p; });
    forEachMember([&](int filter, int mode) {
        for (double f : {0.0, 0.3, 1.0}) {
            EXPECT_NEAR(sampleMono(filter, mode, one.view(), 0, 0, f, f), 40.0, 1e-12) << memberLabel(filter, mode);
            const auto c = sampleRgb(filter, mode, one.view(), 5, -7, f, 1 - f);
            EXPECT_NEAR(c[0], 40.0, 1e-12);
            EXPECT_NEAR(c[1], 140.0, 1e-12);
            EXPECT_NEAR(c[2], 240.0, 1e-12);
        }
    });
}

TEST(Samplers, FarOriginsReadOneEdgeFilteredAlongTheOtherAxis) {
    // Column 0 and the last column differ: wrapping would mix them.
    const TestTexture<double> t(1, 8, 8, [](auto, auto y, auto x) { return x == 0 ? 10.0 + y * y : (x == 7 ? 500.0 : 0.0); });
    forEachMember([&](int filter, int mode) {
        for (double fy : {0.0, 0.4, 0.75}) {
            long double wy[6];
            refWeights(filter, mode, fy, wy);
            const int o0 = kTapsOf[filter] == 4 ? -1 : -2;
            long double s = 0, a = 0;
            for (int j = 0; j < kTapsOf[filter]; ++j) {
                const std::int64_t row = std::min<std::int64_t>(7, std::max<std::int64_t>(0, 3 + o0 + j));
                s += wy[j];
                a += wy[j] * (10.0L + row * row);
            }
            for (std::int64_t ix : {std::int64_t{-100}, kMin, kMin + 1}) {
                EXPECT_NEAR(sampleMono(filter, mode, t.view(), ix, 3, 0.6, fy), double(a / s), 1e-12)
                    << memberLabel(filter, mode) << " ix=" << ix;
            }
            for (std::int64_t ix : {std::int64_t{100}, kMax, kMax - 1})
                EXPECT_NEAR(sampleMono(filter, mode, t.view(), ix, 3, 0.6, fy), 500.0, 1e-12)
                    << memberLabel(filter, mode) << " ix=" << ix;
        }
    });
}

template <class T>
void checkConstant(double value) {
    for (int planes : {1, 3}) {
        const TestTexture<T> t(planes, 9, 12, [&](auto, auto, auto) { return value; });
        forEachMember([&](int filter, int mode) {
            for (std::int64_t ix : {-9, -1, 0, 1, 2, 4, 8, 10, 11, 40})
                for (std::int64_t iy : {-3, 0, 2, 4, 7, 8, 20})
                    for (double f : {0.0, 0.2, 0.5, 0.8, 1.0}) {
                        if (planes == 1) {
                            EXPECT_NEAR(sampleMono(filter, mode, t.view(), ix, iy, f, 1 - f), value, value * 4e-15)
                                << memberLabel(filter, mode);
                        } else {
                            for (double c : sampleRgb(filter, mode, t.view(), ix, iy, 1 - f, f))
                                EXPECT_NEAR(c, value, value * 4e-15) << memberLabel(filter, mode);
                        }
                    }
        });
    }
}

TEST(Samplers, ConstantTexturesComeBackInEveryMember) {
    checkConstant<std::uint8_t>(255);
    checkConstant<std::uint16_t>(65535);
    checkConstant<double>(3.7);
}

TEST(Samplers, RampsAreReproducedByTheNonNegativeSumFilters) {
    // Texel = column (or row): Catmull-Rom, Mitchell and both B-splines give
    // the position back; the nearest row gives the position of its row.
    const TestTexture<double> byCol(3, 16, 16, [](auto, auto, auto x) { return double(x); });
    const TestTexture<double> byRow(3, 16, 16, [](auto, auto y, auto) { return double(y); });
    for (int filter : {kCatmullRom, kMitchell, kCubicBspline, kQuinticBspline})
        for (int mode = 0; mode < 3; ++mode)
            for (std::int64_t i = 3; i <= 11; ++i)
                for (double f : {0.0, 0.125, 0.3, 0.5, 0.77, 1.0}) {
                    const double want = mode == kLutNearest ? i + std::trunc(1023 * f) / 1023 : i + f;
                    SCOPED_TRACE(testing::Message() << memberLabel(filter, mode) << " i=" << i << " f=" << f);
                    EXPECT_NEAR(sampleMono(filter, mode, byCol.view(), i, 6, f, 0.4, int(i % 8)), want, 1e-11);
                    EXPECT_NEAR(sampleMono(filter, mode, byRow.view(), 6, i, 0.4, f), want, 1e-11);
                    for (double c : sampleRgb(filter, mode, byCol.view(), i, 7, f, 0.6)) EXPECT_NEAR(c, want, 1e-11);
                    for (double c : sampleRgb(filter, mode, byRow.view(), 5, i, 0.6, f)) EXPECT_NEAR(c, want, 1e-11);
                }
}

TEST(Samplers, CatmullRomExactReproducesAQuadratic) {
    auto q = [](double x, double y) { return 0.5 * (x - 5) * (x - 5) + 3 * y - 0.25 * (y - 2) * (y - 2); };
    const TestTexture<double> t(3, 14, 14, [&](auto, auto y, auto x) { return q(double(x), double(y)); });
    for (std::int64_t ix = 1; ix <= 11; ++ix)
        for (double fx : {0.0, 0.2, 0.5, 0.9})
            for (double fy : {0.1, 0.6}) {
                const double want = q(ix + fx, 6 + fy);
                EXPECT_NEAR(sampleMono(kCatmullRom, kExact, t.view(), ix, 6, fx, fy), want, 1e-11) << ix << " " << fx;
                for (double c : sampleRgb(kCatmullRom, kExact, t.view(), ix, 6, fx, fy)) EXPECT_NEAR(c, want, 1e-11);
            }
}

TEST(Samplers, IntegerTexelsGiveTheSameBitsInEveryStorage) {
    const TestTexture<std::uint8_t> t8(3, 10, 13, speckle);
    const TestTexture<std::uint16_t> t16(3, 10, 13, speckle);
    const TestTexture<double> t64(3, 10, 13, speckle);
    forEachMember([&](int filter, int mode) {
        for (std::int64_t ix : {-2, 0, 1, 3, 6, 9, 12, 15})
            for (std::int64_t iy : {-1, 1, 4, 8, 9})
                for (double f : {0.0, 0.33, 0.5, 0.999}) {
                    const double a = sampleMono(filter, mode, t8.view(), ix, iy, f, 1 - f);
                    EXPECT_EQ(a, sampleMono(filter, mode, t16.view(), ix, iy, f, 1 - f)) << memberLabel(filter, mode);
                    EXPECT_EQ(a, sampleMono(filter, mode, t64.view(), ix, iy, f, 1 - f)) << memberLabel(filter, mode);
                    const auto c = sampleRgb(filter, mode, t8.view(), ix, iy, 1 - f, f);
                    EXPECT_EQ(c, sampleRgb(filter, mode, t16.view(), ix, iy, 1 - f, f)) << memberLabel(filter, mode);
                    EXPECT_EQ(c, sampleRgb(filter, mode, t64.view(), ix, iy, 1 - f, f)) << memberLabel(filter, mode);
                }
    });
}

TEST(Samplers, QuantisedTexturesAgreeWithinOneStep) {
    auto smooth = [](auto p, auto y, auto x) {
        return 0.5 + 0.45 * std::sin(0.31 * double(x) + p) * std::cos(0.23 * double(y) - 0.5 * p);
    };
    const TestTexture<double> f8(3, 20, 20, [&](auto p, auto y, auto x) { return 255 * smooth(p, y, x); });
    const TestTexture<double> f16(3, 20, 20, [&](auto p, auto y, auto x) { return 65535 * smooth(p, y, x); });
    const TestTexture<std::uint8_t> q8(3, 20, 20, [&](auto p, auto y, auto x) { return std::round(255 * smooth(p, y, x)); });
    const TestTexture<std::uint16_t> q16(3, 20, 20,
                                         [&](auto p, auto y, auto x) { return std::round(65535 * smooth(p, y, x)); });
    forEachMember([&](int filter, int mode) {
        for (std::int64_t i : {-1, 0, 2, 7, 12, 18, 19})
            for (double f : {0.0, 0.25, 0.5, 0.8}) {
                EXPECT_NEAR(sampleMono(filter, mode, q8.view(), i, 19 - i, f, 1 - f),
                            sampleMono(filter, mode, f8.view(), i, 19 - i, f, 1 - f), 1.0)
                    << memberLabel(filter, mode);
                EXPECT_NEAR(sampleMono(filter, mode, q16.view(), i, 19 - i, f, 1 - f),
                            sampleMono(filter, mode, f16.view(), i, 19 - i, f, 1 - f), 1.0)
                    << memberLabel(filter, mode);
                const auto a = sampleRgb(filter, mode, q8.view(), i, i, f, f);
                const auto b = sampleRgb(filter, mode, f8.view(), i, i, f, f);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1.0) << memberLabel(filter, mode);
            }
    });
}

TEST(Samplers, PlanesNeverMix) {
    const TestTexture<double> alone(1, 9, 9, speckle);
    TestTexture<double> t(3, 9, 9, [](auto p, auto y, auto x) { return p == 2 ? speckle(0, y, x) : 0.0; });
    TestTexture<double> poisoned = t;
    poisoned.at(1, 4, 4) = kNaN;
    forEachMember([&](int filter, int mode) {
        for (std::int64_t ix : {-1, 1, 3, 4, 5, 8})
            for (double f : {0.0, 0.45, 1.0}) {
                const auto c = sampleRgb(filter, mode, t.view(), ix, 4, f, 0.3);
                EXPECT_EQ(c[0], 0.0);
                EXPECT_EQ(c[1], 0.0);
                // Table members compute each plane as the one-channel member does.
                if (mode != kExact) {
                    EXPECT_EQ(c[2], sampleMono(filter, mode, alone.view(), ix, 4, f, 0.3)) << memberLabel(filter, mode);
                }
                // A NaN texel in plane 1 spoils that plane only, where the window holds it.
                const auto p = sampleRgb(filter, mode, poisoned.view(), ix, 4, f, 0.3);
                EXPECT_EQ(p[0], 0.0);
                const std::int64_t first = ix + (kTapsOf[filter] == 4 ? -1 : -2);
                const bool holds = first <= 4 && 4 < first + kTapsOf[filter];
                EXPECT_EQ(std::isnan(p[1]), holds) << memberLabel(filter, mode) << " ix=" << ix;
                EXPECT_EQ(p[2], c[2]);
            }
    });
}

TEST(Samplers, CatmullRomOvershootIsExact) {
    // A lone texel among zeros, sampled half-way between the two texels left
    // of it: -1/16 of it; a ramp edge on one row: 255 * 17/16.
    const TestTexture<double> lone(3, 9, 9, [](auto, auto y, auto x) { return y == 4 && x == 4 ? 1.0 : 0.0; });
    const TestTexture<std::uint8_t> lone8(3, 9, 9, [](auto, auto y, auto x) { return y == 4 && x == 4 ? 255 : 0; });
    const TestTexture<std::uint8_t> edge(3, 1, 5, [](auto, auto, auto x) { return x == 0 ? 0 : 255; });
    EXPECT_EQ(sampleMono(kCatmullRom, kExact, lone.view(), 2, 4, 0.5, 0.0), -0.0625);
    EXPECT_EQ(sampleMono(kCatmullRom, kExact, lone8.view(), 2, 4, 0.5, 0.0, 3), -15.9375);
    EXPECT_EQ(sampleMono(kCatmullRom, kExact, edge.view(), 1, 0, 0.5, 0.0, 6), 270.9375);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(sampleRgb(kCatmullRom, kExact, lone.view(), 2, 4, 0.5, 0.0)[c], -0.0625);
        EXPECT_EQ(sampleRgb(kCatmullRom, kExact, lone8.view(), 2, 4, 0.5, 0.0)[c], -15.9375);
        EXPECT_EQ(sampleRgb(kCatmullRom, kExact, edge.view(), 1, 0, 0.5, 0.0)[c], 270.9375);
    }
    EXPECT_NEAR(sampleMono(kMitchell, kExact, lone.view(), 2, 4, 0.5, 0.0), -5.0 / 162, 4e-16);
    // At a whole position Catmull-Rom returns the texel exactly, the cubic
    // B-spline 4/9 of a lone texel.
    EXPECT_EQ(sampleMono(kCatmullRom, kExact, lone8.view(), 4, 4, 0.0, 0.0), 255.0);
    EXPECT_NEAR(sampleMono(kCubicBspline, kExact, lone.view(), 4, 4, 0.0, 0.0) * 9, 4.0, 1e-14);
}

TEST(Samplers, WeightSumsBelowTheFloorLeaveTheSumUnnormalised) {
    const TestTexture<double> t(1, 9, 9, [](auto, auto, auto) { return 100.0; });
    // Quintic: only the tap +3 at distance 2.99 is non-zero along x.
    const double w = std::pow(0.01L, 5) / 120;
    EXPECT_NEAR(sampleMono(kQuinticBspline, kExact, t.view(), 4, 4, 5.99, 0.5), 100 * w, 1e-4 * 100 * w);
    // Cubic B-spline at x fraction 3.5: one tap weighs 1/48, normalised.
    EXPECT_NEAR(sampleMono(kCubicBspline, kExact, t.view(), 4, 4, 3.5, 0.0), 100.0, 1e-13);
    const double c = 1e-21 / 6;
    EXPECT_NEAR(sampleMono(kCubicBspline, kExact, t.view(), 4, 4, 4 - 1e-7, 0.0), 100 * c, 1e-3 * 100 * c);
}

TEST(Samplers, NonFiniteFractionsFollowEachFamilysRule) {
    const TestTexture<double> t(3, 9, 9, [](auto, auto y, auto x) { return 1.0 + x + 2 * y; });
    forEachMember([&](int filter, int mode) {
        const bool lanczos = filter == kLanczos2 || filter == kLanczos3;
        SCOPED_TRACE(memberLabel(filter, mode));
        for (double bad : {kNaN, kInf, -kInf}) {
            const double m = sampleMono(filter, mode, t.view(), 4, 4, bad, 0.5, 2);
            const auto c = sampleRgb(filter, mode, t.view(), 4, 4, 0.5, bad);
            if (mode == kExact) {
                const bool nan = bad != bad;
                // Eight-lane members: NaN only under Lanczos; three-channel: also the quintic.
                if (nan && lanczos)
                    EXPECT_TRUE(std::isnan(m));
                else
                    EXPECT_EQ(m, 0.0);
                for (double v : c) {
                    if (nan && (lanczos || filter == kQuinticBspline))
                        EXPECT_TRUE(std::isnan(v));
                    else
                        EXPECT_EQ(v, 0.0);
                }
            } else {
                // Table members read the first or last row.
                const double f = bad > 0 ? 1.0 : 0.0;
                EXPECT_EQ(m, sampleMono(filter, mode, t.view(), 4, 4, f, 0.5, 2));
                EXPECT_EQ(c, sampleRgb(filter, mode, t.view(), 4, 4, 0.5, f));
            }
        }
        // Huge fractions put every tap beyond the kernel (exact) or read the
        // last or first row (tables).
        for (double big : {1e300, 18446744073709551616.0, -2048.0, -1e300}) {
            const double m = sampleMono(filter, mode, t.view(), 4, 4, big, 0.5);
            if (mode == kExact)
                EXPECT_EQ(m, 0.0);
            else
                EXPECT_EQ(m, sampleMono(filter, mode, t.view(), 4, 4, big > 0 ? 1.0 : 0.0, 0.5));
        }
    });
}

TEST(Samplers, ExtremeOriginsAndFractionsTogetherStayInside) {
    // Under the address sanitizer a read outside the exactly sized texture
    // fails; the value is that of a far origin on the same side.
    const TestTexture<std::uint8_t> t(3, 5, 7, speckle);
    const std::int64_t origins[] = {kMin, kMin + 1, kMin + 3, -1000, kMax - 3, kMax - 1, kMax};
    const double fractions[] = {0.0, 0.5, 1.0, kNaN, kInf, -kInf, 1e300, -2048.0};
    forEachMember([&](int filter, int mode) {
        for (std::int64_t ix : origins)
            for (std::int64_t iy : origins)
                for (double f : fractions) {
                    const std::int64_t fx = ix < 0 ? -1000 : 1000, fy = iy < 0 ? -1000 : 1000;
                    const double a = sampleMono(filter, mode, t.view(), ix, iy, f, 0.25, 7);
                    const double b = sampleMono(filter, mode, t.view(), fx, fy, f, 0.25, 7);
                    EXPECT_TRUE(a == b || (a != a && b != b)) << memberLabel(filter, mode);
                    const auto c = sampleRgb(filter, mode, t.view(), ix, iy, 0.75, f);
                    const auto d = sampleRgb(filter, mode, t.view(), fx, fy, 0.75, f);
                    for (int k = 0; k < 3; ++k)
                        EXPECT_TRUE(c[k] == d[k] || (c[k] != c[k] && d[k] != d[k])) << memberLabel(filter, mode);
                }
    });
}

// The eight-lane members: lanes are independent, and a run of eight
// neighbouring texels (read as one run) gives what scattered lanes give.
template <class T>
void checkLanes() {
    const TestTexture<T> t(1, 12, 30, speckle);
    const auto v = t.view();
    for (int filter = 0; filter < 6; ++filter) {
        const auto fn = kMonoSamplers<T>[filter][kExact].batch;
        alignas(32) double run[8], scattered[8], single[8];
        std::int64_t ix[8], iy[8], six[8], siy[8];
        F64x8 fx, fy, sfx, sfy;
        for (int l = 0; l < 8; ++l) {
            ix[l] = 10 + l;
            iy[l] = 5;
            fx.set(l, 0.37);
            fy.set(l, 0.81);
        }
        fn(run, v, ix, iy, fx, fy);
        // Reversed lane order, with lane 0 poisoned by a NaN fraction and an
        // extreme origin in a lane that is then dropped.
        for (int l = 0; l < 8; ++l) {
            six[l] = ix[7 - l];
            siy[l] = iy[7 - l];
            sfx.set(l, 0.37);
            sfy.set(l, 0.81);
        }
        fn(scattered, v, six, siy, sfx, sfy);
        for (int l = 0; l < 8; ++l) EXPECT_EQ(scattered[l], run[7 - l]) << memberLabel(filter, 0) << " lane " << l;
        for (int l = 0; l < 8; ++l) {
            single[l] = sampleMono(filter, kExact, v, ix[l], iy[l], 0.37, 0.81, (l + 3) % 8);
            EXPECT_EQ(single[l], run[l]) << memberLabel(filter, 0) << " lane " << l;
        }
        six[2] = kMin;
        sfx.set(2, kNaN);
        sfy.set(5, kInf);
        fn(scattered, v, six, siy, sfx, sfy);
        for (int l = 0; l < 8; ++l)
            if (l != 2 && l != 5) {
                EXPECT_EQ(scattered[l], run[7 - l]) << memberLabel(filter, 0) << " lane " << l;
            }
    }
}

TEST(Samplers, EightLaneMembersComputeEveryLaneOnItsOwn) {
    checkLanes<std::uint8_t>();
    checkLanes<std::uint16_t>();
    checkLanes<double>();
}

// 8-bit lanes whose halves each lie on one texel row (a walk's batch may
// hold two rows of four lanes), with all taps inside the texture and within
// one window, are sampled from their positions directly
// (insideWindowLanes, both of its forms: the two halves summed at once and
// one after the other); the live lanes must get exactLanes's bits from the
// split positions. Lanes it leaves (an edge within reach of a tap, a tap on
// the last texel row, a second row within a half, lanes too far apart, a
// non-finite position, a texture whose row stride lets a window read pass
// its end) go to exactLanes. Placements at each edge and around each limit,
// with the second half on the first's row, below it or above it, and random rows; the
// textures are allocated to their last texel, so that the sanitizer builds
// see any read past it.
template <class K>
void checkInsideWindow(int filter) {
    constexpr int n = K::kTaps, o0 = K::kFirstOffset;
    const std::int64_t sizes[][2] = {{4, 4}, {6, 6}, {5, 20}, {9, 17}, {33, 64}, {7, 40}, {12, 13}, {20, 11}, {8, 12}};
    std::mt19937_64 rng(91 + filter);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int inside = 0, left = 0;
    for (const auto& sz : sizes) {
        const TestTexture<std::uint8_t> t(1, sz[0], sz[1], speckle);
        const auto v = t.view();
        const double cm = double(t.cols - 1), rm = double(t.rows - 1);
        const auto reach = tex::WindowReach::of(v);
        // Whole positions where the taps just reach an edge, and beyond.
        const double lo = double(-o0), col_hi = cm - double(n - 1 + o0), row_hi = rm - double(n - 1 + o0);
        const double xs[] = {lo - 1, lo, lo + 0.5, col_hi - 12, col_hi - 1, col_hi, col_hi + 1, cm / 2};
        const double ys[] = {lo - 1, lo, row_hi - 1, row_hi, row_hi + 1, rm / 2};
        auto run = [&](F64x8 x, F64x8 y, LaneMask live) {
            F64x8 got, got_by_half;
            const bool taken = tex::insideWindowLanes<K, true>(v, reach, x, y, live, got);
            ASSERT_EQ(taken, (tex::insideWindowLanes<K, false>(v, reach, x, y, live, got_by_half)))
                << memberLabel(filter, 0);
            if (!taken) {
                ++left;
                return;
            }
            ++inside;
            const F64x8 flx = floor(x), fly = floor(y);
            const F64x8 want = tex::exactLanes<K, true>(v, flx, fly, x - flx, y - fly, live);
            for (int l = 0; l < 8; ++l)
                if (live.test(l)) {
                    for (const F64x8* form : {&got, &got_by_half})
                        ASSERT_EQ(std::bit_cast<std::uint64_t>((*form)[l]), std::bit_cast<std::uint64_t>(want[l]))
                            << memberLabel(filter, 0) << (form == &got ? " halves at once" : " half by half")
                            << " lane " << l << " x=" << x[l] << " y=" << y[l] << " size " << t.rows << "x"
                            << t.cols;
                }
        };
        for (double x0 : xs)
            for (double y0 : ys)
                for (double dx : {0.0, 0.25, 1.0, 12.0 / 7, 13.0 / 7})
                    for (double below : {0.0, 0.5, 1.0, 3.0, -1.0, -2.0}) {
                        // Lanes rising to the right from x0, or falling to it;
                        // the second half on the first's row, below it or above it.
                        for (double from : {x0, x0 + 7 * dx}) {
                            F64x8 x, y;
                            for (int l = 0; l < 8; ++l) {
                                x.set(l, from + (from == x0 ? l : -l) * dx + 0.375);
                                y.set(l, y0 + 0.625 + (l >= 4 ? below : 0.0));
                            }
                            // Both halves live, each alone, and both in part.
                            for (std::uint8_t live : {0xff, 0x0f, 0x80, 0xf0, 0x21}) run(x, y, LaneMask{live});
                        }
                    }
        for (int i = 0; i < 400; ++i) {
            const double x0 = -2 + u(rng) * (cm + 4), y0 = -2 + u(rng) * (rm + 4), dx = u(rng) * 2.0;
            F64x8 x, y;
            for (int l = 0; l < 8; ++l) {
                x.set(l, x0 + l * dx);
                y.set(l, y0 + (i % 5 == 0 ? l * 0.1 : i % 5 == 1 && l >= 4 ? 1.0 : 0.0));
            }
            if (i % 7 == 0) x.set(int(i % 8), i % 2 ? kNaN : kInf);
            if (i % 11 == 0) y.set(int(i % 8), kNaN);
            // The first lane (where the window's start comes from) or a
            // half's first row beyond the 64-bit range, near its end, or
            // just below 0, the other lanes inside.
            if (i % 13 == 0) {
                const double far[] = {1e19, -1e19, 0x1p62, -0.5};
                (i % 26 == 0 ? x : y).set(i % 39 == 0 ? 4 : 0, far[(i / 13) % 4]);
            }
            run(x, y, LaneMask{std::uint8_t(i % 3 == 0 ? 0xff : (rng() | 1))});
        }
    }
    EXPECT_GT(inside, 300) << memberLabel(filter, 0);
    EXPECT_GT(left, 300) << memberLabel(filter, 0);
    // Fewer rows than taps, however wide: no row keeps every tap inside, so
    // every placement, each row on its own and both halves on one row, goes
    // to exactLanes.
    for (const std::int64_t rows : {std::int64_t(1), std::int64_t(n - 1)}) {
        const TestTexture<std::uint8_t> t(1, rows, 48, speckle);
        const auto v = t.view();
        const auto reach = tex::WindowReach::of(v);
        for (double y0 = -double(n) - 1; y0 <= double(n) + 1; y0 += 0.5)
            for (const double below : {0.0, 1.0}) {
                F64x8 x, y, got;
                for (int l = 0; l < 8; ++l) {
                    x.set(l, 8.25 + 0.5 * l);
                    y.set(l, y0 + (l >= 4 ? below : 0.0));
                }
                EXPECT_FALSE(tex::insideWindowLanes<K>(v, reach, x, y, LaneMask{0xff}, got))
                    << memberLabel(filter, 0) << " rows " << rows << " y=" << y0;
            }
    }
}

// A window's picks at any four places give their texels, and the
// differences of two patterns' texels (taken on the integers) give the
// bits of the difference of the texels as doubles: the full range -255 to
// 255 either way, +0 where the texels are equal, at every place of the
// window including its two ends. Two windows side by side (lanes 0-3 from
// the first, 4-7 from the second) give each half the picks and
// differences of its own window.
TEST(Samplers, WindowPicksAndTheirDifferencesAreTheTexelsAsDoubles) {
    using W = tex::ByteWindow;
    using P = tex::ByteWindowPair;
    struct Row {
        const char* name;
        std::uint8_t bytes[W::kSpan];
    };
    const Row rows[] = {
        {"ramp", {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        {"falling ramp", {255, 238, 221, 204, 187, 170, 153, 136, 119, 102, 85, 68, 51, 34, 17, 0}},
        {"extremes apart", {0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0}},
        {"one value", {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}},
        {"ends only", {255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}},
    };
    for (const Row& r : rows) {
        const W w = W::at(r.bytes);
        const Row& r2 = rows[(&r - rows + 1) % (sizeof rows / sizeof rows[0])];
        const W w2 = W::at(r2.bytes);
        const P pair = P::at(r.bytes, r2.bytes);
        for (int a = 0; a < W::kSpan; ++a)
            for (int b = 0; b < W::kSpan; ++b) {
                // Lanes at places a, b, then each one further right (wrapping).
                const int pa[4] = {a, b, (a + 1) % W::kSpan, (b + 3) % W::kSpan};
                const int pb[4] = {b, a, (b + 5) % W::kSpan, (a + 7) % W::kSpan};
                const W::V4w ia = {pa[0], pa[1], pa[2], pa[3]}, ib = {pb[0], pb[1], pb[2], pb[3]};
                const W::Pattern qa = W::pattern<0>(ia), qb = W::pattern<0>(ib);
                const V4d got_a = w.pick(qa), got_b = w.pick(qb), diff = w.pickDifference(qa, qb);
                for (int l = 0; l < 4; ++l) {
                    const double ta = r.bytes[pa[l]], tb = r.bytes[pb[l]];
                    EXPECT_EQ(got_a[l], ta) << r.name << " place " << pa[l];
                    EXPECT_EQ(got_b[l], tb) << r.name << " place " << pb[l];
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(diff[l]), std::bit_cast<std::uint64_t>(tb - ta))
                        << r.name << " places " << pa[l] << ", " << pb[l];
                }
                // The second half at the first half's places the other way round.
                const P::V8w i8a = P::places(ia, ib), i8b = P::places(ib, ia);
                const P::Pattern pqa = P::pattern<0>(i8a), pqb = P::pattern<0>(i8b);
                const V8d pair_a = pair.pick(pqa), pair_diff = pair.pickDifference(pqa, pqb);
                const V4d half_a = w2.pick(W::pattern<0>(ib)), half_diff = w2.pickDifference(W::pattern<0>(ib), qa);
                for (int l = 0; l < 8; ++l) {
                    const double want_a = l < 4 ? got_a[l] : half_a[l - 4];
                    const double want_diff = l < 4 ? diff[l] : half_diff[l - 4];
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(pair_a[l]), std::bit_cast<std::uint64_t>(want_a))
                        << r.name << " and " << r2.name << ", lane " << l;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(pair_diff[l]), std::bit_cast<std::uint64_t>(want_diff))
                        << r.name << " and " << r2.name << ", lane " << l;
                }
            }
    }
}

// The reciprocal of the weight sums of positive grid weights (the window
// sums of the cubic B-spline, all within a few units in the last place of
// 1) gives the division's bits in every lane: at 1 and steps either side
// of it (below 1, an odd step's quotient rounds up past a midpoint, an
// even one's does not), at the ends of the range it serves and just past
// them, and far from 1, where it divides. Eight lanes and four, each value
// in every lane of a vector, then beside values near 1 and far from it.
TEST(Samplers, NearOneReciprocalsAreTheQuotients) {
    const double lo = 0x1.ffffffep-1, hi = 0x1.0000001p+0;  // 1 - 2^-28, 1 + 2^-28
    std::vector<double> values = {1.0,
                                  lo,
                                  hi,
                                  std::nextafter(lo, 0.0),
                                  std::nextafter(hi, 2.0),
                                  1.0 - 0x1p-27,
                                  1.0 + 0x1p-27,
                                  0.5,
                                  0.75,
                                  1.5,
                                  2.0,
                                  3.0,
                                  1e-3,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    for (int k = 1; k <= 12; ++k) {
        values.push_back(1.0 + k * 0x1p-52);
        values.push_back(1.0 - k * 0x1p-53);
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        const double step = double(std::int64_t(rng() % (std::uint64_t(1) << 26)) - (std::int64_t(1) << 25));
        values.push_back(1.0 + step * (step < 0 ? 0x1p-53 : 0x1p-52));
    }
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i)
        for (const bool alone : {true, false}) {
            V8d s8;
            V4d s4;
            for (int l = 0; l < 8; ++l) s8[l] = values[alone ? i : (i + std::size_t(l) * 17) % n];
            for (int l = 0; l < 4; ++l) s4[l] = s8[l];
            const V8d r8 = tex::nearOneReciprocal(s8);
            const V4d r4 = tex::nearOneReciprocal(s4);
            for (int l = 0; l < 8; ++l) {
                volatile double s = s8[l];
                const double want = 1.0 / s;
                EXPECT_EQ(bits(r8[l]), bits(want)) << "eight lanes, lane " << l << ": " << std::hexfloat << s8[l];
                if (l < 4) {
                    EXPECT_EQ(bits(r4[l]), bits(want)) << "four lanes, lane " << l << ": " << std::hexfloat << s8[l];
                }
            }
        }
}

// n / 6 without the divider (sixthByResidual) gives the division's bits in
// every lane: at the cubic B-spline's grid numerators of fractions with
// many and few low bits and of their knots, at 0, the least numerator
// (2^-156) and the greatest (4), next to multiples of 6 (quotients
// within a few units of a whole double times 6), and at random values of
// every exponent the numerators reach.
TEST(Samplers, SixthsByResidualAreTheQuotients) {
    std::vector<double> values = {0.0, 0x1p-156, 0x1.8p-155, 4.0, std::nextafter(4.0, 0.0), 1.0, 6.0 * 0x1p-53, 1.0 / 6.0};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> fs = {0.0, 0x1p-52, 0x1p-51, 0.5, 0.5 - 0x1p-52, 0.5 + 0x1p-52, 1 - 0x1p-52, 1.0};
    for (int i = 0; i < 4000; ++i) {
        const double x = 1.0 + std::ldexp(u(rng), i % 40 + 1);
        fs.push_back(x - std::floor(x));
        fs.push_back(std::ldexp(std::floor(std::ldexp(u(rng), 52 - i % 53)), i % 53 - 52));
    }
    for (std::size_t i = 0; i + 7 < fs.size(); i += 8) {
        V8d f;
        for (int l = 0; l < 8; ++l) f[l] = fs[i + std::size_t(l)];
        V8d n[4];
        tex::CubicBspline::gridNumerators(f, n);
        for (const V8d& v : n)
            for (int l = 0; l < 8; ++l) values.push_back(v[l]);
    }
    for (int i = 0; i < 20000; ++i) {
        // A quotient of random bits times 6, moved by up to four units.
        const double q = std::ldexp(1.0 + u(rng), -int(rng() % 150) - 3);
        const std::uint64_t b = std::bit_cast<std::uint64_t>(q * 6.0) + (rng() % 9) - 4;
        values.push_back(std::bit_cast<double>(b));
        values.push_back(std::ldexp(1.0 + u(rng), 1 - int(rng() % 158)));
    }
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    for (std::size_t i = 0; i < values.size(); i += 8) {
        V8d n;
        for (int l = 0; l < 8; ++l) n[l] = values[(i + std::size_t(l)) % values.size()];
        const V8d q = tex::sixthByResidual(n);
        for (int l = 0; l < 8; ++l) {
            volatile double v = n[l];
            const double want = v / 6.0;
            ASSERT_EQ(bits(q[l]), bits(want)) << "lane " << l << ": " << std::hexfloat << n[l];
        }
    }
}

TEST(Samplers, LanesInsideOneWindowGiveTheBitsOfTheClampedTaps) {
    checkInsideWindow<tex::CatmullRom>(kCatmullRom);
    checkInsideWindow<tex::Mitchell>(kMitchell);
    checkInsideWindow<tex::Lanczos3>(kLanczos3);
    checkInsideWindow<tex::CubicBspline>(kCubicBspline);
    checkInsideWindow<tex::QuinticBspline>(kQuinticBspline);
    checkInsideWindow<tex::Lanczos2>(kLanczos2);
}

}  // namespace
}  // namespace kavri
