// Frame conversion by image mode, channel ranges and level rounding.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output/image_output.h"
#include "output_test_util.h"
#include "test_basics.h"

namespace kavri {
namespace {

using test::TestImage;

using kavri_test::kInf;
using kavri_test::kNaN;

// Halves go up, so 2.5 gives 3. The value just below 0.5 guards against rounding by floor(x +
// 0.5): that sum is rounded to exactly 1.0 in double arithmetic and would give level 1 instead of
// 0. Values beyond either end are clamped, and NaN of either sign gives the top level.
TEST(ToLevel, RoundsHalvesUpAndClamps) {
    struct Case {
        double x, max_level;
        std::uint32_t level;
    } cases[] = {
        {0.5, 255, 1},
        {254.5, 255, 255},
        {0.49999999999999994, 255, 0},
        {1.4999999999999998, 255, 1},
        {2.5, 255, 3},
        {-kInf, 255, 0},
        {kInf, 255, 255},
        {kNaN, 255, 255},
        {-kNaN, 65535, 65535},
        {-0.7, 255, 0},
        {-0.0, 255, 0},
        {256.0, 255, 255},
        {1e300, 4095, 4095},
        {4094.6, 4095, 4095},
        {65534.49, 65535, 65534},
        {0.6, 1, 1},
        {204.0, 255, 204},
    };
    for (const Case& c : cases) EXPECT_EQ(toLevel(c.x, c.max_level), c.level) << c.x << " L=" << c.max_level;
}

TEST(ToLevel, MaxLevelOfEveryDepth) {
    // A depth of d bits has 2^d levels counted from 0, so the highest is 1 at depth 1, 255 at
    // depth 8 and 65535 at depth 16.
    for (unsigned d = 1; d <= 16; ++d) EXPECT_EQ(maxLevel(d), (1u << d) - 1u) << d;
    // Options without a bit depth count as 8 bits.
    EXPECT_EQ(effectiveDepth(ImageSaveOptions{}), 8u);
}

// The offset is the low end and the range is the distance to the high end: samples from -3 to 5
// give -3 and 8. A distance of zero or less is replaced by 1, as for the flat channel (7 - 7) and
// the reversed bounds (2 - 5 = -3). The offset is kept in those cases.
TEST(ChannelRange, ByStrategy) {
    struct Case {
        const char* what;
        std::vector<double> samples;
        ScaleStrategy strategy;
        double lo, hi;
        double offset, range;
    } cases[] = {
        {"raw ignores data and bounds", {3, 9, 1, 2}, ScaleStrategy::raw, 2, 5, 0, 1},
        {"min_max", {0, 1, 2, 4}, ScaleStrategy::min_max, 0, 0, 0, 4},
        {"min_max with negatives", {-3, 5, 1, 0}, ScaleStrategy::min_max, 0, 0, -3, 8},
        {"flat channel", {7, 7, 7, 7}, ScaleStrategy::min_max, 0, 0, 7, 1},
        {"NaN first and inside", {kNaN, 2, kNaN, 6}, ScaleStrategy::min_max, 0, 0, 2, 4},
        {"NaN last", {1, 3, 2, kNaN}, ScaleStrategy::min_max, 0, 0, 1, 2},
        {"infinity takes part", {1, kInf, 2, 3}, ScaleStrategy::min_max, 0, 0, 1, kInf},
        {"min_max_to_range reads data not bounds", {2, 10, 4, 6}, ScaleStrategy::min_max_to_range, 0.2, 0.8, 2, 8},
        {"fixed_range", {100, 200, 300, 400}, ScaleStrategy::fixed_range, -1, 3, -1, 4},
        {"fixed_range reversed bounds", {0, 1, 2, 3}, ScaleStrategy::fixed_range, 5, 2, 5, 1},
        {"fixed_range equal bounds", {0, 1, 2, 3}, ScaleStrategy::fixed_range, 5, 5, 5, 1},
    };
    for (const Case& c : cases) {
        // The channel of interest is the second one: the first must not leak in.
        TestImage img(2, 2, 2);
        for (std::size_t i = 0; i < 4; ++i) {
            // Samples 0 to 3 are channel 0 and samples 4 to 7 are channel 1. If channel 0 were
            // read by mistake, -1000 would turn up as the minimum.
            img.samples[i] = -1000;
            img.samples[4 + i] = c.samples[i];
        }
        ImageSaveOptions o = test::options(ImageFormat::csv, c.strategy, 0, 1, c.lo, c.hi);
        ChannelRange r = channelRange(img.view, 1, o);
        EXPECT_EQ(r.offset, c.offset) << c.what;
        EXPECT_EQ(r.range, c.range) << c.what;
    }
}

TEST(ChannelRange, LongChannelsWithNaNsInEveryPosition) {
    // Long enough for the four-lane pass; the extremes and the NaNs move
    // through every lane and the tail.
    for (std::size_t len : {9u, 12u, 13u, 31u}) {
        // The lengths include a multiple of four as well as remainders of one and three.
        for (std::size_t at = 0; at < len; ++at) {
            std::vector<double> v(len);
            // The background stays within 1 to 5, which makes the -3 and 11 planted below the sole
            // extremes, with a range of 11 - (-3) = 14.
            for (std::size_t i = 0; i < len; ++i) v[i] = static_cast<double>((i * 7) % 5) + 1;  // 1..5
            v[at] = -3;
            // The offsets 0, 1, 3 and 5 are distinct modulo every length used, so the planted
            // values do not overwrite each other. With length 9 and at = 7, -3 goes to index 7, 11
            // to index 1 and the NaNs to 8 and 3.
            v[(at + 3) % len] = 11;
            v[(at + 1) % len] = kNaN;
            v[(at + 5) % len] = kNaN;
            TestImage img(1, 1, len, v);
            ChannelRange r = channelRange(img.view, 0, test::options(ImageFormat::csv, ScaleStrategy::min_max));
            EXPECT_EQ(r.offset, -3) << len << " " << at;
            EXPECT_EQ(r.range, 14) << len << " " << at;
        }
    }
}

TEST(ChannelRange, ZeroMinimumIsTheFirstZeroMet) {
    // A minimum of zero keeps the sign of the first zero in reading order,
    // wherever the lanes put it.
    struct Case {
        std::vector<double> samples;
        bool negative;
    } cases[] = {
        {{5, 1, 1, -0.0, 1, 0.0, 1, 1, 1, 1, 1, 1}, true},
        {{5, 1, 1, 0.0, 1, -0.0, 1, 1, 1, 1, 1, 1}, false},
        {{-0.0, 1, 0.0, 3, 1, 1, 1, 1, 1, 1, 1, 1}, true},
        {{kNaN, 1, 2, 3, 4, 0.0, 6, 7, 8, -0.0, 1}, false},
        {{kNaN, 1, 2, 3, 4, 5, 6, 7, -0.0, 0.0, 1}, true},
    };
    for (const Case& c : cases) {
        TestImage img(1, 1, c.samples.size(), c.samples);
        ChannelRange r = channelRange(img.view, 0, test::options(ImageFormat::csv, ScaleStrategy::min_max));
        EXPECT_EQ(r.offset, 0.0);
        // 0.0 == -0.0 holds, so the comparison above cannot tell the two apart; the sign bit has
        // to be checked separately.
        EXPECT_EQ(std::signbit(r.offset), c.negative);
    }
}

// With no number in the channel there is no minimum to find, so the offset stays NaN, while the
// range still falls back to 1 instead of becoming NaN as well.
TEST(ChannelRange, AllNaNChannelHasRangeOne) {
    TestImage img(1, 1, 3, {kNaN, kNaN, kNaN});
    ChannelRange r = channelRange(img.view, 0, test::options(ImageFormat::bmp, ScaleStrategy::min_max));
    EXPECT_TRUE(std::isnan(r.offset));
    EXPECT_EQ(r.range, 1.0);
}

// Counts what is taken from it, so that a pass-through is seen to allocate nothing.
class CountingAllocator final : public Allocator {
public:
    // The count goes up before the request is forwarded and release does not lower it, so memory
    // taken and given back within a call is still noticed.
    void* allocate(std::size_t bytes, std::size_t align) noexcept override {
        ++allocations;
        return gpa().allocate(bytes, align);
    }
    void release(void* p, std::size_t bytes, std::size_t align) noexcept override { gpa().release(p, bytes, align); }
    int allocations = 0;
};

TEST(FrameToImage, PassThroughModesShareTheFrame) {
    TestImage frame(3, 2, 2);
    // The frame has three fields in each round, so mono is accepted here with more than one: these
    // modes return the frame without checking its field count.
    for (ImageMode m : {ImageMode::mono, ImageMode::rgb, ImageMode::fields}) {
        CountingAllocator a;
        NdArray img;
        ASSERT_EQ(frameToImage(a, m, frame.view, &img), Err::Ok);
        // Equal pointers show that the samples were not copied. The image therefore depends on the
        // frame's memory staying alive.
        EXPECT_EQ(img.data, frame.view.data);
        EXPECT_EQ(img.count, frame.view.count);
        EXPECT_EQ(img.shape[0], 3u);
        EXPECT_EQ(img.strides[0], 4u);
        EXPECT_EQ(a.allocations, 0);
    }
}

TEST(FrameToImage, RgbToGreyFollowsTheAdditionOrder) {
    // Pixels: (1,1,1) gives 1 - 2^-53 because 0.299 + 0.587 is added first.
    TestImage frame(3, 1, 3, {1, 0, 2, 1, 0, 4, 1, 1, 8});
    Arena arena;
    NdArray img;
    ASSERT_EQ(frameToImage(arena, ImageMode::rgb_to_grey, frame.view, &img), Err::Ok);
    ASSERT_EQ(img.ndim, 3);
    EXPECT_EQ(img.shape[0], 1u);
    EXPECT_EQ(img.shape[1], 1u);
    EXPECT_EQ(img.shape[2], 3u);
    EXPECT_EQ(img.data[0], 1.0 - std::ldexp(1.0, -53));
    EXPECT_EQ(img.data[1], 0.114);
    // The comparison is exact, so the parentheses matter: another order of addition in the
    // conversion may differ in the last bit.
    EXPECT_EQ(img.data[2], (0.299 * 2 + 0.587 * 4) + 0.114 * 8);
}

TEST(FrameToImage, RgbToGreyReadsThroughStrides) {
    // A [3, 1, 2] frame that is a view with padded rows (row stride 3).
    std::vector<double> buf = {1, 2, -9, 3, 4, -9, 5, 6, -9};
    NdArray frame;
    frame.data = buf.data();
    frame.ndim = 3;
    frame.shape[0] = 3, frame.shape[1] = 1, frame.shape[2] = 2;
    frame.strides[0] = 3, frame.strides[1] = 3, frame.strides[2] = 1;
    frame.count = 9;
    Arena arena;
    NdArray img;
    ASSERT_EQ(frameToImage(arena, ImageMode::rgb_to_grey, frame, &img), Err::Ok);
    EXPECT_EQ(img.data[0], (0.299 * 1 + 0.587 * 3) + 0.114 * 5);
    EXPECT_EQ(img.data[1], (0.299 * 2 + 0.587 * 4) + 0.114 * 6);
    // The result is packed, with 1 row of 2 samples per channel, and does not take over the row
    // stride of 3.
    EXPECT_EQ(img.strides[0], 2u);
}

TEST(FrameToImage, GreyToRgbRepeatsTheChannel) {
    TestImage frame(1, 2, 2, {0.5, kNaN, -2, 7});
    Arena arena;
    NdArray img;
    ASSERT_EQ(frameToImage(arena, ImageMode::grey_to_rgb, frame.view, &img), Err::Ok);
    ASSERT_EQ(img.shape[0], 3u);
    EXPECT_EQ(img.strides[0], 4u);
    for (std::uint64_t c = 0; c < 3; ++c)
        for (std::uint64_t i = 0; i < 4; ++i) {
            const double want = frame.samples[i], got = img.data[c * 4 + i];
            // NaN does not compare equal to itself, so the repeated NaN sample needs its own test.
            EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << c << "," << i;
        }
}

// rgb_to_grey needs exactly three fields and grey_to_rgb exactly one. An unknown mode value is
// reported with the same error. The check has to come before the allocation for the count to stay
// at zero.
TEST(FrameToImage, WrongFieldCountsAllocateNothing) {
    struct Case {
        ImageMode mode;
        std::uint64_t fields;
    } cases[] = {
        {ImageMode::rgb_to_grey, 1}, {ImageMode::rgb_to_grey, 4}, {ImageMode::grey_to_rgb, 3},
        {ImageMode::grey_to_rgb, 2}, {static_cast<ImageMode>(5), 1},
    };
    for (const Case& c : cases) {
        TestImage frame(c.fields, 2, 2);
        CountingAllocator a;
        NdArray img;
        EXPECT_EQ(frameToImage(a, c.mode, frame.view, &img), Err::UnsuppedImageModeFieldCount)
            << static_cast<int>(c.mode) << " fields " << c.fields;
        EXPECT_EQ(a.allocations, 0);
    }
}

TEST(FrameToImage, AllocationFailureIsOutOfMemory) {
    class Refusing final : public Allocator {
    public:
        // allocate is noexcept, so failure is signalled by a null pointer, not by an exception.
        void* allocate(std::size_t, std::size_t) noexcept override { return nullptr; }
        void release(void*, std::size_t, std::size_t) noexcept override {}
    } refusing;
    TestImage frame(1, 2, 2);
    NdArray img;
    // One field is the right count for this mode, so the call gets past that check and reaches the
    // allocation.
    EXPECT_EQ(frameToImage(refusing, ImageMode::grey_to_rgb, frame.view, &img), Err::OutOfMemory);
}

}  // namespace
}  // namespace kavri
