// Covered spans of rows: one group's passing lanes merged at once
// (RowCover::mergeGroup) widen a row's span exactly as a cover built from
// that group and merged (RowCover::add, mergeInto) does, for every pattern of
// passing lanes, at columns near zero and far out, into empty, narrow and
// wide spans; a cover without a passing lane leaves the span as it is.
#include <gtest/gtest.h>

#include <cstdint>

#include "raster/raster_body.h"

namespace kavri {
namespace row_cover_test {

struct Span {
    std::uint64_t lo, hi;
};

TEST(RowCover, OneGroupMergedAtOnceMatchesTheCoverOfThatGroup) {
    const std::uint64_t cols[] = {0, 1, 7, 8, 13, 4096, std::uint64_t(1) << 40};
    // (lo, hi) before the merge: empty, inside every group's lanes, and
    // wider than any of them.
    const Span starts[] = {{~std::uint64_t(0), 0}, {10, 11}, {0, ~std::uint64_t(0) - 1}};
    for (std::uint64_t c : cols) {
        for (const Span& start : starts) {
            for (unsigned bits = 1; bits < 256; ++bits) {
                std::uint64_t min_a[2] = {start.lo, start.lo}, max_a[2] = {start.hi, start.hi};
                std::uint64_t min_b[2] = {start.lo, start.lo}, max_b[2] = {start.hi, start.hi};
                RowCover cover;
                cover.add(c, LaneMask{static_cast<std::uint8_t>(bits)});
                cover.mergeInto(min_a, max_a, 1);
                RowCover::mergeGroup(min_b, max_b, 1, c, bits);
                ASSERT_EQ(min_a[1], min_b[1]) << "c " << c << " bits " << bits << " start " << start.lo;
                ASSERT_EQ(max_a[1], max_b[1]) << "c " << c << " bits " << bits << " start " << start.hi;
                // The span holds exactly the group's first and last passing
                // lane, and the other row is left alone.
                const std::uint64_t first = c + std::uint64_t(__builtin_ctz(bits));
                const std::uint64_t last = c + std::uint64_t(31 - __builtin_clz(bits));
                ASSERT_EQ(min_b[1], start.lo < first ? start.lo : first);
                ASSERT_EQ(max_b[1], start.hi > last ? start.hi : last);
                ASSERT_EQ(min_b[0], start.lo);
                ASSERT_EQ(max_b[0], start.hi);
            }
        }
    }
}

TEST(RowCover, ACoverWithoutPassingLanesLeavesTheSpan) {
    const Span starts[] = {{~std::uint64_t(0), 0}, {10, 11}, {0, ~std::uint64_t(0) - 1}};
    for (const Span& start : starts) {
        std::uint64_t lo[1] = {start.lo}, hi[1] = {start.hi};
        RowCover cover;
        cover.add(40, LaneMask{0});
        cover.mergeInto(lo, hi, 0);
        EXPECT_EQ(lo[0], start.lo);
        EXPECT_EQ(hi[0], start.hi);
    }
}

}  // namespace row_cover_test
}  // namespace kavri
