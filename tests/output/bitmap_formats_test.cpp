// The bitmap formats: bmp and tiff headers, sizes, padding, row order and
// samples.
#include <limits>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output_test_util.h"

namespace kavri {
namespace {

using test::byteAt;
using test::le16;
using test::le32;
using test::options;
using test::ScratchDir;
using test::TestImage;

using test::kRaw;
using test::kMinMax;

// Saves the block that starts at field s into a fresh scratch directory and returns the file's
// bytes. The checks are EXPECT and not ASSERT because gtest's ASSERT returns without a value,
// which a function returning a string cannot do.
std::string writeOne(const TestImage& img, const ImageSaveOptions& o, std::uint64_t s = 0) {
    ScratchDir d;
    const std::string name = std::string("img") + std::string(imageExtension(o.image_format));
    EXPECT_EQ(writeImageFile(d.dir(), "img", img.view, s, o), Err::Ok);
    // The whole directory listing is compared, so a leftover temporary or a second image fails
    // here too.
    EXPECT_EQ(d.files(), std::vector<std::string>{name});
    return d.read(name);
}

TEST(BmpImage, HeaderSizesAndPadding) {
    struct Case {
        std::uint64_t w, h;
        int depth;  // 0: unset
        std::uint32_t row_bytes, data_bytes, bits_per_pixel;
    } cases[] = {
        {1, 1, 8, 4, 4, 24},     // 3 bytes and 1 padding byte
        {3, 1, 8, 12, 12, 24},   // 9 bytes and 3 padding bytes
        {4, 2, 0, 12, 24, 24},   // no padding; no depth declares 24 bits
        {2, 2, 16, 12, 24, 48},  // 6 bytes per pixel
        {1, 3, 12, 8, 24, 48},   // 12 bits are kept in 16-bit samples
        {5, 1, 3, 16, 16, 24},
    };
    for (const Case& c : cases) {
        // TestImage takes channels, rows, columns, so the height comes before the width.
        TestImage img(1, c.h, c.w);
        const std::string f = writeOne(img, options(ImageFormat::bmp, kRaw, c.depth));
        // 54 is the 14-byte file header plus the 40-byte info header. For 5 x 1 at 24 bits the row
        // is 15 bytes, padded to 16, and the file is 70 bytes.
        const std::uint32_t file_size = 54 + c.data_bytes;
        ASSERT_EQ(f.size(), file_size) << c.w << "x" << c.h;
        EXPECT_EQ(f.substr(0, 2), "BM");
        // The height at offset 22 is positive, which in bmp declares bottom-up rows; the row order
        // test below relies on the same convention. Offset 10 must agree with the place where the
        // samples really start.
        const std::uint32_t fields[][3] = {
            // offset, size, value
            {2, 4, file_size}, {6, 2, 0},  {8, 2, 0},    {10, 4, 54},           {14, 4, 40},    {18, 4, uint32_t(c.w)},
            {22, 4, uint32_t(c.h)}, {26, 2, 1}, {28, 2, c.bits_per_pixel}, {30, 4, 0}, {34, 4, c.data_bytes},
            {38, 4, 2835}, {42, 4, 2835}, {46, 4, 0}, {50, 4, 0},
        };
        // Two-byte fields need le16: a four-byte read at offset 26 would take in the bit count at
        // 28 as well.
        for (const auto& fld : fields)
            EXPECT_EQ(fld[1] == 2 ? le16(f, fld[0]) : le32(f, fld[0]), fld[2]) << "offset " << fld[0];
    }
}

TEST(BmpImage, BottomRowFirstInBlueGreenRedWithPadding) {
    // Three channels, one column and two rows, so that every row pads.
    // Levels: red 10/20, green 30/40, blue 50/60 for rows 0/1.
    TestImage img(3, 2, 1, {10, 20, 30, 40, 50, 60});
    const std::string f = writeOne(img, options(ImageFormat::bmp, kRaw, 0, 3));
    ASSERT_EQ(f.size(), 54u + 8u);
    // Samples are given channel by channel, so the bottom row is red 20, green 40, blue 60 and is
    // stored first as 60, 40, 20. The fourth byte of each row is padding and must be zero.
    const std::uint8_t expected[] = {60, 40, 20, 0, 50, 30, 10, 0};
    for (std::size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(byteAt(f, 54 + i), expected[i]) << i;
}

TEST(BmpImage, ChannelsOfTheBlock) {
    struct Case {
        const char* what;
        // c is the channels in the image, k the fields per saved image and s the first field of
        // the block. With c = 4, k = 3, s = 1 the sample 100 of channel 0 must not appear, and
        // channels 1 to 3 become red, green and blue.
        std::uint64_t c, k, s;
        std::vector<double> samples;  // one pixel per channel
        std::uint8_t bgr[3];
    } cases[] = {
        {"one channel gives grey", 1, 1, 0, {77}, {77, 77, 77}},
        {"two channels: blue and red from channel 0", 2, 2, 0, {5, 9}, {5, 9, 5}},
        {"three channels", 3, 3, 0, {1, 2, 3}, {3, 2, 1}},
        {"block from a field start", 4, 3, 1, {100, 1, 2, 3}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        TestImage img(c.c, 1, 1, c.samples);
        const std::string f = writeOne(img, options(ImageFormat::bmp, kRaw, 0, c.k), c.s);
        // One 3-byte pixel padded to 4 bytes after the 54 header bytes.
        ASSERT_EQ(f.size(), 58u) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(byteAt(f, 54 + i), c.bgr[i]) << c.what << " byte " << i;
    }
}

TEST(BmpImage, LevelsByStrategyAndDepth) {
    struct Case {
        const char* what;
        std::vector<double> samples;
        ImageSaveOptions opts;
        // Halves round up and results are clamped. For min_max over 2 to 10, sample 4 gives 2/8 *
        // 255 = 63.75, stored as 64, and sample 6 gives 127.5, stored as 128. At 10 bits the top
        // stays 1023: levels are not shifted up to fill the 16-bit sample.
        std::vector<std::uint32_t> levels;  // of the first pixels in file order
    } cases[] = {
        {"raw samples are levels, never multiplied", {0.8, 254.5, -3, 1e9}, options(ImageFormat::bmp), {1, 255, 0, 255}},
        {"min_max at 8 bits", {2, 4, 6, 10}, options(ImageFormat::bmp, kMinMax), {0, 64, 128, 255}},
        {"min_max at 16 bits", {0, 1, 0.5, 2}, options(ImageFormat::bmp, kMinMax, 16), {0, 32768, 16384, 65535}},
        {"min_max at 10 bits", {0, 1, 0.5, 2}, options(ImageFormat::bmp, kMinMax, 10), {0, 512, 256, 1023}},
        {"min_max_to_range at 8 bits", {0, 1, 0, 1}, options(ImageFormat::bmp, ScaleStrategy::min_max_to_range, 8, 1, 0.2, 0.8), {51, 204, 51, 204}},
    };
    for (const Case& c : cases) {
        // One row of four pixels (no padding): the file row is the image row.
        TestImage img(1, 1, 4, c.samples);
        const std::string f = writeOne(img, c.opts);
        // effectiveDepth also settles the cases that leave the depth unset; above 8 bits a sample
        // takes two bytes.
        const bool wide = effectiveDepth(c.opts) > 8;
        for (std::size_t px = 0; px < 4; ++px)
            for (std::size_t ch = 0; ch < 3; ++ch) {
                // A single channel is written as grey, so the three colour samples of a pixel must
                // all hold the same level.
                const std::size_t at = 54 + (px * 3 + ch) * (wide ? 2 : 1);
                EXPECT_EQ(wide ? le16(f, at) : byteAt(f, at), c.levels[px]) << c.what << " pixel " << px;
            }
    }
}

TEST(TiffImage, LayoutAndDirectory) {
    struct Case {
        std::uint64_t w, h;
        int depth;
        // The samples start at byte 8 and the directory at the next even offset. The directory
        // takes 2 + 10 * 12 + 4 = 126 bytes, so file_size is ifd_offset + 126: for 5 x 1 at 8 bits
        // or less, 8 + 5 = 13 becomes 14 and the file is 140 bytes.
        std::uint32_t data_bytes, ifd_offset, bits, file_size;
    } cases[] = {
        {2, 2, 8, 4, 12, 8, 138},
        {3, 1, 8, 3, 12, 8, 138},  // odd: one zero byte before the directory
        {3, 1, 16, 6, 14, 16, 140},
        {2, 2, 0, 4, 12, 8, 138},   // no depth declares 8 bits
        {3, 3, 12, 18, 26, 16, 152},  // 12-bit levels in 16-bit samples
        {5, 1, 4, 5, 14, 8, 140},
    };
    for (const Case& c : cases) {
        TestImage img(1, c.h, c.w);
        const std::string f = writeOne(img, options(ImageFormat::tiff, kRaw, c.depth));
        ASSERT_EQ(f.size(), c.file_size) << c.w << "x" << c.h << " d" << c.depth;
        EXPECT_EQ(f.substr(0, 2), "II");
        EXPECT_EQ(le16(f, 2), 42u);
        EXPECT_EQ(le32(f, 4), c.ifd_offset);
        // Only an odd sample count in bytes leaves a gap, because tiff wants the directory on an
        // even offset.
        if (c.data_bytes & 1) {
            EXPECT_EQ(byteAt(f, 8 + c.data_bytes), 0);
        }
        const std::size_t ifd = c.ifd_offset;
        EXPECT_EQ(le16(f, ifd), 10u);
        // Each row is tag, type, count, value, with type 3 a 16-bit and type 4 a 32-bit number.
        // Tiff requires ascending tags, so a new entry must go in at its sorted place. Rows per
        // strip (278) equals the height, which makes the image one strip starting at byte 8.
        const std::uint32_t entries[10][4] = {
            {256, 3, 1, uint32_t(c.w)}, {257, 3, 1, uint32_t(c.h)}, {258, 3, 1, c.bits}, {259, 3, 1, 1},
            {262, 3, 1, 1},             {273, 4, 1, 8},             {277, 3, 1, 1},      {278, 3, 1, uint32_t(c.h)},
            {279, 4, 1, c.data_bytes},  {296, 3, 1, 2},
        };
        for (std::size_t i = 0; i < 10; ++i) {
            const std::size_t at = ifd + 2 + 12 * i;
            EXPECT_EQ(le16(f, at), entries[i][0]) << "entry " << i;
            EXPECT_EQ(le16(f, at + 2), entries[i][1]) << "entry " << i;
            EXPECT_EQ(le32(f, at + 4), entries[i][2]) << "entry " << i;
            // Reading 32 bits for the 16-bit values too checks that the unused upper half of the
            // value field is zero.
            EXPECT_EQ(le32(f, at + 8), entries[i][3]) << "entry " << i;
        }
        // The offset of the next directory follows the ten entries; zero ends the chain.
        EXPECT_EQ(le32(f, ifd + 2 + 120), 0u);
    }
}

TEST(TiffImage, SamplesTopRowFirst) {
    struct Case {
        const char* what;
        std::uint64_t c, k, s;
        std::vector<double> samples;
        ImageSaveOptions opts;
        std::vector<std::uint32_t> levels;
    } cases[] = {
        {"raw levels in reading order", 1, 1, 0, {1, 2, 3, 4, 5, 6}, options(ImageFormat::tiff), {1, 2, 3, 4, 5, 6}},
        {"rgb keeps its first channel", 3, 3, 0, {1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8},
         options(ImageFormat::tiff, kRaw, 0, 3), {1, 2, 3, 4, 5, 6}},
        {"block from a field start", 2, 1, 1, {0, 0, 0, 0, 0, 0, 6, 5, 4, 3, 2, 1}, options(ImageFormat::tiff),
         {6, 5, 4, 3, 2, 1}},
        {"16 bits little-endian", 1, 1, 0, {0, 1, 2, 3, 4, 5}, options(ImageFormat::tiff, kMinMax, 16),
         {0, 13107, 26214, 39321, 52428, 65535}},
        {"12 bits", 1, 1, 0, {0, 1, 2, 3, 4, 5}, options(ImageFormat::tiff, kMinMax, 12),
         {0, 819, 1638, 2457, 3276, 4095}},
    };
    for (const Case& c : cases) {
        // The samples of one channel are six in a row, so field 1 starts at sample 6. That is why
        // the block case expects 6, 5, 4, 3, 2, 1 and none of the leading zeros.
        TestImage img(c.c, 2, 3, c.samples);  // rows (a, b, c) and (d, e, f)
        const std::string f = writeOne(img, c.opts, c.s);
        const bool wide = effectiveDepth(c.opts) > 8;
        for (std::size_t i = 0; i < 6; ++i) {
            // Tiff rows are not padded: the three-sample rows follow each other directly, and
            // sample i sits at i times its size after the 8-byte header.
            const std::size_t at = 8 + i * (wide ? 2 : 1);
            EXPECT_EQ(wide ? le16(f, at) : byteAt(f, at), c.levels[i]) << c.what << " sample " << i;
        }
    }
}

TEST(TiffImage, LargeImagesKeepEverySampleInPlace) {
    // Several buffers' worth of samples in rows that do not divide them.
    struct Case {
        int depth;
        // Levels stay below the modulus, so they fit the depth and raw saving keeps them as they
        // are. The steps share no factor with their modulus, and 251 is no divisor of a power of
        // two, so data displaced by a power-of-two buffer size reads as different levels.
        std::uint32_t modulus, step;
    } cases[] = {{8, 251, 1}, {16, 65536, 7919}, {12, 4096, 37}};
    for (const Case& c : cases) {
        const auto level = [&c](std::size_t i) { return static_cast<std::uint32_t>((i * c.step) % c.modulus); };
        TestImage img(1, 3, 2001);
        for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = level(i);
        const std::string f = writeOne(img, options(ImageFormat::tiff, kRaw, c.depth));
        const bool wide = c.depth > 8;
        // There are 3 * 2001 = 6003 samples. At 8 bits that is odd and needs the padding byte: 8 +
        // 6003 + 1 + 126 = 6138. Two-byte samples always end on an even offset.
        ASSERT_EQ(f.size(), 8 + img.samples.size() * (wide ? 2 : 1) + (wide ? 0 : 1) + 126);
        for (std::size_t i = 0; i < img.samples.size(); ++i) {
            const std::uint32_t got = wide ? le16(f, 8 + 2 * i) : byteAt(f, 8 + i);
            // ASSERT stops at the first wrong sample, where one displaced buffer would otherwise
            // print thousands of failures.
            ASSERT_EQ(got, level(i)) << "depth " << c.depth << " sample " << i;
        }
    }
}

TEST(TiffImage, EverySampleOfARowRoundsLikeToLevel) {
    // Rows are converted several samples at a time with a scalar tail; each
    // stored level must equal toLevel of its sample, wherever it sits.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Values where a fast conversion can part from toLevel: exact halves, signed zero, infinities,
    // NaN of both signs, and numbers too big for a 32-bit integer. Adding 0.5 to
    // 0.49999999999999994 gives 1.0 in double arithmetic, so it tells careless rounding apart.
    const std::vector<double> edge_values = {0.5,   254.5, 0.49999999999999994, 1.5,    2.5,     -0.0,  -inf, inf,
                                          nan,   -nan,  255.49999999999997,  65534.5, 65535.5, 1e300, -1e-300,
                                          4.5e15, 3.7,  1023.5};
    for (int depth : {8, 10, 16}) {
        const double top = static_cast<double>(maxLevel(static_cast<unsigned>(depth)));
        // Shifts 0 to 3 move each edge value through all four positions of a group of four, and
        // change the length of the tail.
        for (std::size_t shift = 0; shift < 4; ++shift) {
            TestImage img(1, 1, edge_values.size() + shift);
            for (std::size_t i = 0; i < edge_values.size(); ++i) img.samples[shift + i] = edge_values[i];
            const std::string f = writeOne(img, options(ImageFormat::tiff, kRaw, depth));
            for (std::size_t i = 0; i < img.samples.size(); ++i) {
                const std::uint32_t got = depth > 8 ? le16(f, 8 + 2 * i) : byteAt(f, 8 + i);
                EXPECT_EQ(got, toLevel(img.samples[i], top)) << "depth " << depth << " sample " << img.samples[i];
            }
        }
    }
}

TEST(BitmapSamples, EveryPositionOfLongRowsMatchesToLevel) {
    // Rows are converted in groups of sixteen and of four with a scalar
    // tail; a sample stored in the wrong place, or a level cut short, shows
    // as a mismatch with toLevel of the sample at that position.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double edges[] = {0.5, 254.5, 255.49999999999997, 65534.5, 65535.5, -0.0, -inf, inf, nan, 1e300, 4095.5};
    // The widths cover the group boundaries: 15 has no group of sixteen, 16 is exactly one, 17 and
    // 33 leave one sample over, and 50 is three groups and two samples.
    for (std::size_t w : {15u, 16u, 17u, 33u, 50u}) {
        for (int depth : {1, 8, 12, 16}) {
            const double top = static_cast<double>(maxLevel(static_cast<unsigned>(depth)));
            TestImage img(1, 2, w);
            // Every fifth sample from index 3 is an edge value: sample 3 is 0.5, sample 8 is
            // 254.5. The others are scattered from 0 to about 69930, so some exceed the top level
            // even at 16 bits and must be clamped.
            for (std::size_t i = 0; i < img.samples.size(); ++i)
                img.samples[i] = i % 5 == 3 ? edges[(i / 5) % std::size(edges)]
                                            : static_cast<double>((i * 2654435761u) % 70001) * 0.999;
            const bool wide = depth > 8;
            const std::string tiff = writeOne(img, options(ImageFormat::tiff, kRaw, depth));
            const std::string bmp = writeOne(img, options(ImageFormat::bmp, kRaw, depth));
            // The bmp row length rounded up to four bytes: at width 15, 45 bytes become 48, and 90
            // become 92 with two-byte samples.
            const std::size_t bytes = wide ? 2 : 1, row = (w * 3 * bytes + 3) / 4 * 4;
            for (std::size_t y = 0; y < 2; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t i = y * w + x;
                    const std::uint32_t want = toLevel(img.samples[i], top);
                    // The index runs on across both rows because tiff has no row padding, unlike
                    // the bmp offset below.
                    const std::uint32_t t = wide ? le16(tiff, 8 + 2 * i) : byteAt(tiff, 8 + i);
                    ASSERT_EQ(t, want) << "tiff w " << w << " depth " << depth << " sample " << i;
                    // bmp stores the bottom row first, blue, green, red.
                    const std::size_t at = 54 + (1 - y) * row + x * 3 * bytes;
                    for (std::size_t c = 0; c < 3; ++c) {
                        const std::uint32_t b = wide ? le16(bmp, at + 2 * c) : byteAt(bmp, at + c);
                        ASSERT_EQ(b, want) << "bmp w " << w << " depth " << depth << " sample " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kavri
