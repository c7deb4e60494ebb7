// The eight-lane batch: the vector mask (comparisons, select, masked and
// blended stores, conversions) and the lane-wise rounding helpers, on tables
// of lane patterns that include NaN, infinities and signed zeros; and the
// streaming fill against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "core/batch.h"

using namespace kavri;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

F64x8 lanes(const double (&v)[8]) { return F64x8::load(v); }

// Pairs of eight-lane operands: ordinary values, equal lanes, signed zeros,
// infinities and NaN on either side.
struct ComparePair {
    double a[8], b[8];
};
const ComparePair kPairs[] = {
    {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
    {{0.0, -0.0, 1, -1, 1e-300, -1e-300, 5, 5}, {-0.0, 0.0, 1, 1, 0, 0, 5, 4.999999999999999}},
    {{kNaN, 1, kNaN, kInf, -kInf, kInf, 0, kNaN}, {1, kNaN, kNaN, kInf, kInf, -kInf, kNaN, -kInf}},
    {{-kInf, -1e308, 1e308, kInf, 3, kNaN, -3, 2}, {-kInf, 1e308, -1e308, 1e308, 3, 3, -3, kNaN}},
};

TEST(LaneMaskVector, ComparisonsFollowIeeeLaneByLane) {
    for (const ComparePair& p : kPairs) {
        const F64x8 a = lanes(p.a), b = lanes(p.b);
        unsigned lt = 0, le = 0, gt = 0, ge = 0, eq = 0, ne = 0;
        for (int k = 0; k < 8; ++k) {
            lt |= unsigned(p.a[k] < p.b[k]) << k;
            le |= unsigned(p.a[k] <= p.b[k]) << k;
            gt |= unsigned(p.a[k] > p.b[k]) << k;
            ge |= unsigned(p.a[k] >= p.b[k]) << k;
            eq |= unsigned(p.a[k] == p.b[k]) << k;
            ne |= unsigned(p.a[k] != p.b[k]) << k;
        }
        EXPECT_EQ((a < b).laneMask().bits, lt);
        EXPECT_EQ((a <= b).laneMask().bits, le);
        EXPECT_EQ((a > b).laneMask().bits, gt);
        EXPECT_EQ((a >= b).laneMask().bits, ge);
        EXPECT_EQ((a == b).laneMask().bits, eq);
        EXPECT_EQ((a != b).laneMask().bits, ne);
        // The packed forms agree with the vector ones.
        EXPECT_EQ(cmpLt(a, b).bits, lt);
        EXPECT_EQ(cmpLe(a, b).bits, le);
        EXPECT_EQ(cmpGt(a, b).bits, gt);
        EXPECT_EQ(cmpGe(a, b).bits, ge);
        EXPECT_EQ(cmpEq(a, b).bits, eq);
        // Every lane of a comparison is all ones or all zeros.
        for (int k = 0; k < 8; ++k) {
            const M64x8 m = a < b;
            const std::int64_t v = k < 4 ? m.lo[k] : m.hi[k - 4];
            EXPECT_TRUE(v == 0 || v == -1);
            EXPECT_EQ(m.test(k), ((lt >> k) & 1u) != 0);
        }
    }
}

TEST(LaneMaskVector, FiniteLanes) {
    const double v[8] = {0.0, -0.0, kNaN, kInf, -kInf, 1e308, -5e-324, -kNaN};
    EXPECT_EQ(finiteLanes(lanes(v)).laneMask().bits, 0b01100011u);
    EXPECT_EQ(isFinite(lanes(v)).bits, 0b01100011u);
}

TEST(LaneMaskVector, PackingRoundTripsAndCountsEveryPattern) {
    for (unsigned bits = 0; bits < 256; ++bits) {
        const LaneMask lm{std::uint8_t(bits)};
        const M64x8 m = M64x8::fromLaneMask(lm);
        EXPECT_EQ(m.laneMask().bits, bits);
        EXPECT_EQ(m.any(), bits != 0);
        EXPECT_EQ(m.none_set(), bits == 0);
        EXPECT_EQ(m.all_set(), bits == 255);
        EXPECT_EQ((~m).laneMask().bits, (~bits) & 0xffu);
        const M64x8 o = M64x8::fromLaneMask(LaneMask{std::uint8_t(bits * 37u + 11u)});
        const unsigned ob = (bits * 37u + 11u) & 0xffu;
        EXPECT_EQ((m & o).laneMask().bits, bits & ob);
        EXPECT_EQ((m | o).laneMask().bits, bits | ob);
        EXPECT_EQ((m ^ o).laneMask().bits, bits ^ ob);
        EXPECT_EQ(andNot(m, o).laneMask().bits, bits & ~ob & 0xffu);
    }
    EXPECT_EQ(M64x8::all().laneMask().bits, 0xffu);
    EXPECT_EQ(M64x8::none().laneMask().bits, 0u);
    const struct { std::int64_t n; unsigned bits; } first[] = {
        {-3, 0x00}, {0, 0x00}, {1, 0x01}, {3, 0x07}, {4, 0x0f}, {5, 0x1f}, {8, 0xff}, {9, 0xff}, {1000, 0xff}};
    for (const auto& c : first) EXPECT_EQ(M64x8::firstLanes(c.n).laneMask().bits, c.bits) << c.n;
}

// Select, the masked store and the blended store on every lane pattern, with
// NaN payloads and signed zeros that must come through bit for bit.
TEST(LaneMaskVector, SelectAndStoresMoveExactBits) {
    const double a[8] = {1.5, -0.0, kNaN, kInf, -kInf, 5e-324, -2.25, 1e308};
    double nan_payload;
    const std::uint64_t payload = 0x7ff8dead0000beefull;
    std::memcpy(&nan_payload, &payload, sizeof payload);
    const double b[8] = {nan_payload, 0.0, 3.0, -kInf, 7.0, -0.0, kNaN, -1e-308};
    for (unsigned bits = 0; bits < 256; ++bits) {
        const M64x8 m = M64x8::fromLaneMask(LaneMask{std::uint8_t(bits)});
        double sel[8];
        select(m, lanes(a), lanes(b)).store(sel);
        double sel_packed[8];
        select(LaneMask{std::uint8_t(bits)}, lanes(a), lanes(b)).store(sel_packed);
        // Guard values around the eight lanes catch a store that spills.
        double masked[10], blended[10];
        for (int k = 0; k < 10; ++k) masked[k] = blended[k] = nan_payload;
        for (int k = 1; k < 9; ++k) masked[k] = blended[k] = b[k - 1];
        storeMasked(masked + 1, m, lanes(a));
        storeBlend(blended + 1, m, lanes(a));
        for (int k = 0; k < 8; ++k) {
            const double want = ((bits >> k) & 1u) ? a[k] : b[k];
            EXPECT_EQ(bitsOf(sel[k]), bitsOf(want)) << bits << " lane " << k;
            EXPECT_EQ(bitsOf(sel_packed[k]), bitsOf(want)) << bits << " lane " << k;
            EXPECT_EQ(bitsOf(masked[k + 1]), bitsOf(want)) << bits << " lane " << k;
            EXPECT_EQ(bitsOf(blended[k + 1]), bitsOf(want)) << bits << " lane " << k;
        }
        EXPECT_EQ(bitsOf(masked[0]), payload);
        EXPECT_EQ(bitsOf(masked[9]), payload);
        EXPECT_EQ(bitsOf(blended[0]), payload);
        EXPECT_EQ(bitsOf(blended[9]), payload);
    }
}

// A masked store neither reads nor writes a clear lane: the three set lanes
// end exactly at an inaccessible page, which the five clear lanes reach into.
TEST(LaneMaskVector, MaskedStoreNeverTouchesClearLanes) {
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, std::size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + page, std::size_t(page), PROT_NONE), 0);
    double* p = reinterpret_cast<double*>(base + page) - 3;
    p[-1] = p[0] = p[1] = p[2] = -1.0;
    storeMasked(p, M64x8::firstLanes(3), F64x8::splat(4.0));
    storeMasked(p, M64x8::fromLaneMask(LaneMask{0x02}), F64x8::splat(5.0));
    EXPECT_EQ(p[-1], -1.0);
    EXPECT_EQ(p[0], 4.0);
    EXPECT_EQ(p[1], 5.0);
    EXPECT_EQ(p[2], 4.0);
    munmap(map, std::size_t(2 * page));
}

TEST(BatchRounding, FloorTruncCopysignMatchTheScalarFunctions) {
    const double table[][8] = {
        {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5},
        {2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 4503599627370495.5, -4503599627370495.5,
         4503599627370497.0, -9007199254740993.0},
        {kNaN, kInf, -kInf, 1e300, -1e300, 5e-324, -5e-324, 9.2233720368547758e18},
    };
    const double signs[8] = {1.0, -1.0, -0.0, 0.0, kNaN, -kNaN, -kInf, 3.0};
    for (const auto& row : table) {
        const F64x8 x = F64x8::load(row);
        double fl[8], tr[8], cs[8];
        floor(x).store(fl);
        trunc(x).store(tr);
        copysign(x, F64x8::load(signs)).store(cs);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(bitsOf(fl[k]), bitsOf(std::floor(row[k]))) << row[k];
            EXPECT_EQ(bitsOf(tr[k]), bitsOf(std::trunc(row[k]))) << row[k];
            EXPECT_EQ(bitsOf(cs[k]), bitsOf(std::copysign(row[k], signs[k]))) << row[k];
        }
    }
}

// fma rounds once: with a = b = 1 + 2^-30 and c = -(1 + 2^-29), a*b + c is
// 2^-60 exactly, which the separately rounded product loses.
TEST(BatchRounding, FmaRoundsOnce) {
    const double a = 1.0 + std::ldexp(1.0, -30), c = -(1.0 + std::ldexp(1.0, -29));
    const F64x8 r = fma(F64x8::splat(a), F64x8::splat(a), F64x8::splat(c));
    const F64x8 unfused = F64x8::splat(a) * F64x8::splat(a) + F64x8::splat(c);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r[k], std::ldexp(1.0, -60));
        EXPECT_EQ(unfused[k], 0.0);
    }
}

// min and max are the choices a < b ? a : b and a > b ? a : b, lane by
// lane: the second operand wherever the comparison fails (a NaN on either
// side, or equal values such as 0 and -0).
TEST(BatchRounding, MinAndMaxKeepTheSecondOperandWhereTheComparisonFails) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double as[8] = {nan, 1.0, -0.0, 0.0, 2.0, -3.0, nan, 5.0};
    const double bs[8] = {1.0, nan, 0.0, -0.0, -2.0, 3.0, nan, 5.0};
    F64x8 a, b;
    for (int k = 0; k < 8; ++k) {
        a.set(k, as[k]);
        b.set(k, bs[k]);
    }
    const F64x8 lo = min(a, b), hi = max(a, b);
    for (int k = 0; k < 8; ++k) {
        const double want_lo = as[k] < bs[k] ? as[k] : bs[k], want_hi = as[k] > bs[k] ? as[k] : bs[k];
        std::uint64_t g, w;
        const double got_lo = lo[k], got_hi = hi[k];
        std::memcpy(&g, &got_lo, 8);
        std::memcpy(&w, &want_lo, 8);
        EXPECT_EQ(g, w) << "min lane " << k;
        std::memcpy(&g, &got_hi, 8);
        std::memcpy(&w, &want_hi, 8);
        EXPECT_EQ(g, w) << "max lane " << k;
    }
}

// The streaming fill writes exactly what the plain fill writes, for every
// start inside a cache line and lengths around whole lines (no line, a
// part line, whole lines with and without both ends), and nothing outside
// the range.
TEST(StreamFill, WritesWhatThePlainFillWritesAndNothingElse) {
    constexpr double kGuard = -7.25, kValue = -0.0;
    const std::uint64_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 23, 24, 31, 40, 64, 65, 100};
    alignas(64) double got[160], want[160];
    for (std::uint64_t start = 0; start < 8; ++start)
        for (std::uint64_t n : lengths) {
            SCOPED_TRACE(testing::Message() << "start " << start << " length " << n);
            for (std::uint64_t i = 0; i < 160; ++i) got[i] = want[i] = kGuard;
            fillDoubles(want + 8 + start, n, kValue);
            streamDoubles(got + 8 + start, n, kValue);
            streamFence();
            for (std::uint64_t i = 0; i < 160; ++i) ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << "index " << i;
        }
}

}  // namespace
