// The text-headed formats: csv, fimg and ppm, byte for byte.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "output/image_file.h"
#include "output_test_util.h"
#include "test_basics.h"

namespace kavri {
namespace {

using test::options;
using test::ScratchDir;
using test::TestImage;

using kavri_test::kInf;
using kavri_test::kNaN;
using test::kRaw;
using test::kMinMax;
constexpr auto kFixed = ScaleStrategy::fixed_range;
constexpr auto kToRange = ScaleStrategy::min_max_to_range;

// The samples lie plane by plane: channel, then row, then column. Two channels of one row by two
// columns with {0, 10, 5, 7} hold 0 and 10 in channel 0, 5 and 7 in channel 1. field_start is the
// first channel the image takes, and the channel count in opts says how many follow.
struct TextCase {
    const char* what;
    std::uint64_t c, h, w;
    std::vector<double> samples;
    ImageSaveOptions opts;
    std::uint64_t field_start;
    std::string expected;
};

// Writes each case into a fresh scratch directory and compares the whole file as bytes. A failed
// write ends this helper at once, so the later cases of that table do not run, while a wrong
// listing or content lets the loop go on.
void checkCases(const std::vector<TextCase>& cases, const char* ext) {
    for (const TextCase& tc : cases) {
        ScratchDir d;
        TestImage img(tc.c, tc.h, tc.w, tc.samples);
        ASSERT_EQ(writeImageFile(d.dir(), "img", img.view, tc.field_start, tc.opts), Err::Ok) << tc.what;
        // The listing must hold exactly this one name, so a leftover working file or a wrong
        // extension fails here even when the content is right.
        EXPECT_EQ(d.files(), std::vector<std::string>{std::string("img") + ext}) << tc.what;
        EXPECT_EQ(d.read(std::string("img") + ext), tc.expected) << tc.what;
    }
}

TEST(CsvImage, Table) {
    // Negation flips the sign bit of the NaN, which the writer is expected to show as -nan.
    const double neg_nan = -kNaN;
    const std::vector<TextCase> cases = {
        {"raw keeps the doubles", 1, 2, 2, {0.5, 1, 2, 3.25}, options(ImageFormat::csv), 0, "0.5,1\n2,3.25\n"},
        {"min_max normalises", 1, 2, 2, {0, 1, 2, 4}, options(ImageFormat::csv, kMinMax), 0, "0,0.25\n0.5,1\n"},
        {"min_max with a depth spreads over the levels, unrounded", 1, 2, 2, {0, 1, 2, 4},
         options(ImageFormat::csv, kMinMax, 8), 0, "0,63.75\n127.5,255\n"},
        {"raw with a depth gives levels", 1, 1, 5, {0.5, 300, -1, kNaN, 2.4999}, options(ImageFormat::csv, kRaw, 8), 0,
         "1,255,0,255,2\n"},
        {"raw with 12 bits", 1, 1, 2, {5000, 4094.5}, options(ImageFormat::csv, kRaw, 12), 0, "4095,4095\n"},
        {"fixed_range", 1, 1, 3, {5, 15, -5}, options(ImageFormat::csv, kFixed, 0, 1, 0, 10), 0, "0.5,1.5,-0.5\n"},
        {"min_max_to_range", 1, 1, 3, {4, 6, 8}, options(ImageFormat::csv, kToRange, 0, 1, 1, 3), 0, "1,2,3\n"},
        {"min_max_to_range reversed bounds", 1, 1, 3, {4, 6, 8}, options(ImageFormat::csv, kToRange, 0, 1, 3, 1), 0,
         "3,2,1\n"},
        {"min_max_to_range with a depth", 1, 1, 3, {4, 6, 8}, options(ImageFormat::csv, kToRange, 4, 1, 0, 1), 0,
         "0,7.5,15\n"},
        // Values whose last digits tell t x L from (v - offset) x (L / range),
        // and (lo + t x span) x L from lo x L + t x span x L or a fused form.
        {"min_max with a depth: t times L", 1, 1, 3, {0.685, 4.056, 7.132}, options(ImageFormat::csv, kMinMax, 8), 0,
         "0,133.33410888785485,255\n"},
        {"min_max_to_range with a depth: the bound plus t times the span, then times L", 1, 1, 3,
         {0.685, 4.056, 7.132}, options(ImageFormat::csv, kToRange, 8, 1, 0.2, 0.8), 0, "51,131.00046533271293,204\n"},
        {"positional notation and non-finite values", 1, 1, 8, {1e-7, -2.5, kNaN, neg_nan, kInf, -kInf, -0.0, 1e22},
         options(ImageFormat::csv), 0, "0.0000001,-2.5,nan,-nan,inf,-inf,-0,10000000000000000000000\n"},
        {"shortest round trip", 1, 1, 3, {0.1, 1.0 / 3.0, 123456.789}, options(ImageFormat::csv), 0,
         "0.1,0.3333333333333333,123456.789\n"},
        {"NaN under min_max stays nan", 1, 1, 3, {2, kNaN, 4}, options(ImageFormat::csv, kMinMax), 0, "0,nan,1\n"},
        {"three channels per cell", 3, 1, 2, {0.25, 2, 0.5, 3, 1, 4}, options(ImageFormat::csv, kRaw, 0, 3), 0,
         "0.25:0.5:1,2:3:4\n"},
        {"each channel its own range", 2, 1, 2, {0, 10, 5, 7}, options(ImageFormat::csv, kMinMax, 0, 2), 0,
         "0:0,1:1\n"},
        {"at most eight channels", 9, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, options(ImageFormat::csv, kRaw, 0, 9), 0,
         "1:2:3:4:5:6:7:8\n"},
        {"block from a field start", 3, 1, 2, {1, 2, 3, 4, 5, 6}, options(ImageFormat::csv, kRaw, 0, 1), 1, "3,4\n"},
    };
    checkCases(cases, ".csv");
}

// Twenty cells per row alternate between 326 characters (tiny) and 310 (huge). With 19 commas and
// the newline a row takes 3260 + 3100 + 20 = 6380 bytes.
TEST(CsvImage, ExtremeMagnitudesInFull) {
    // The longest positional forms: the smallest subnormal and the largest
    // finite magnitude, many of them in one buffer. Among the 309-digit
    // integers that read back as the largest double, the exact one is
    // written.
    const std::string tiny = "0." + std::string(323, '0') + "5";
    const std::string huge = std::string("-") +
                             "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781"
                             "7154045895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586"
                             "8508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184"
                             "124858368";
    TestImage img(1, 2, 20);
    std::string expected;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Adding y shifts the pattern by one cell per row: row 0 starts with the tiny value,
            // row 1 with the huge one, so the two lengths meet the buffer ends at different
            // places.
            const bool t = (x + y) % 2 == 0;
            img.samples[y * 20 + x] = t ? 5e-324 : -1.7976931348623157e308;
            expected += (x ? "," : "") + (t ? tiny : huge);
        }
        expected += "\n";
    }
    ScratchDir d;
    ASSERT_EQ(writeImageFile(d.dir(), "x", img.view, 0, options(ImageFormat::csv)), Err::Ok);
    EXPECT_EQ(d.read("x.csv"), expected);
}

// Row 0 runs from 0.5 to 1299.5 and takes 7990 bytes with its separators. Row 1 starts at
// 100000.5, has six integer digits per cell and takes 11700 bytes.
TEST(CsvImage, LongRowsCrossEveryBuffer) {
    // 1300 cells of several digits: more than one conversion chunk and
    // more than one 4096-byte buffer per line.
    const std::uint64_t w = 1300;
    TestImage img(1, 2, w);
    std::string expected;
    for (std::uint64_t y = 0; y < 2; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            // A half is exact in binary, so the shortest text of the value is the integer followed
            // by .5 and the expected string needs no floating-point formatting. The row offset of
            // 100000 makes a cell from the wrong row show up.
            img.samples[y * w + x] = static_cast<double>(y * 100000 + x) + 0.5;
            if (x) expected += ',';
            expected += std::to_string(y * 100000 + x) + ".5";
        }
        expected += '\n';
    }
    ScratchDir d;
    ASSERT_EQ(writeImageFile(d.dir(), "long", img.view, 0, options(ImageFormat::csv)), Err::Ok);
    EXPECT_EQ(d.read("long.csv"), expected);
}

// Serialises doubles as little-endian 8-byte values whatever the byte order of the host. 1.0 has
// the bits 0x3FF0000000000000 and becomes six zero bytes, then F0 and 3F.
std::string doubles(const std::vector<double>& v) {
    std::string s(v.size() * 8, '\0');
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint64_t bits;
        // Copying the bits, not converting the value, keeps the sign and payload of a NaN.
        std::memcpy(&bits, &v[i], 8);
        for (int b = 0; b < 8; ++b) s[i * 8 + b] = static_cast<char>(bits >> (8 * b));
    }
    return s;
}

// The header gives width, height and channels in that order, and the planes follow without
// separators. The first case asks for min_max and 16 bits yet expects its input doubles back,
// since this format stores the samples as they are. Nine requested channels are cut to eight, in
// the header as well as in the data.
TEST(FimgImage, Table) {
    // A NaN with a payload of its own tells a bitwise copy from a writer that puts out some
    // default NaN.
    const double payload_nan = std::nan("0x5");
    const std::vector<TextCase> cases = {
        {"one channel, scaling ignored", 1, 1, 3, {0.5, -kInf, 1e300}, options(ImageFormat::fimg, kMinMax, 16), 0,
         "FIMG\n3 1 1\n" + doubles({0.5, -kInf, 1e300})},
        {"NaN bits kept", 1, 1, 1, {payload_nan}, options(ImageFormat::fimg), 0, "FIMG\n1 1 1\n" + doubles({payload_nan})},
        {"planes one after another", 2, 2, 1, {1, 2, 3, 4}, options(ImageFormat::fimg, kRaw, 0, 2), 0,
         "FIMG\n1 2 2\n" + doubles({1, 2, 3, 4})},
        {"block from a field start", 3, 1, 1, {1, 2, 3}, options(ImageFormat::fimg, kRaw, 0, 2), 1,
         "FIMG\n1 1 2\n" + doubles({2, 3})},
        {"at most eight channels", 9, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, options(ImageFormat::fimg, kRaw, 0, 9), 0,
         "FIMG\n1 1 8\n" + doubles({1, 2, 3, 4, 5, 6, 7, 8})},
        {"no rows: the header alone", 1, 0, 5, {}, options(ImageFormat::fimg), 0, "FIMG\n5 0 1\n"},
    };
    checkCases(cases, ".fimg");
}

TEST(FimgImage, ThreeChannelVgaBlock) {
    const std::uint64_t w = 640, h = 480;
    TestImage img(3, h, w);
    // Multiples of 0.25 are exact and differ for each sample, so a swapped plane, row or block
    // cannot go unnoticed.
    for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = static_cast<double>(i) * 0.25;
    ScratchDir d;
    ASSERT_EQ(writeImageFile(d.dir(), "vga", img.view, 0, options(ImageFormat::fimg, kRaw, 0, 3)), Err::Ok);
    const std::string f = d.read("vga.fimg");
    const std::string header = "FIMG\n640 480 3\n";
    // The size is 15 header bytes plus 8 x 3 x 640 x 480 = 7372800. It is asserted first because
    // the substr calls below throw on a file shorter than the header.
    ASSERT_EQ(f.size(), header.size() + 8 * 3 * w * h);
    EXPECT_EQ(f.substr(0, header.size()), header);
    EXPECT_EQ(f.substr(header.size()), doubles(img.samples));
}

TEST(PpmImage, Table) {
    const std::vector<TextCase> cases = {
        {"min_max, grey, space before newline", 1, 1, 2, {0, 1}, options(ImageFormat::ppm, kMinMax), 0,
         "P3\n2 1\n255\n0 0 0 255 255 255 \n"},
        {"raw without a depth reads fractions of 255", 1, 1, 3, {0.5, 0.8, 2}, options(ImageFormat::ppm), 0,
         "P3\n3 1\n255\n128 128 128 204 204 204 255 255 255 \n"},
        {"raw with 8 bits reads levels", 1, 1, 2, {0.5, 0.8}, options(ImageFormat::ppm, kRaw, 8), 0,
         "P3\n2 1\n255\n1 1 1 1 1 1 \n"},
        {"12 bits: maximum 4095", 1, 2, 1, {0, 4}, options(ImageFormat::ppm, kMinMax, 12), 0,
         "P3\n1 2\n4095\n0 0 0 \n4095 4095 4095 \n"},
        {"min_max_to_range 0.2..0.8 at 8 bits", 1, 1, 2, {-3, 9}, options(ImageFormat::ppm, kToRange, 8, 1, 0.2, 0.8),
         0, "P3\n2 1\n255\n51 51 51 204 204 204 \n"},
        {"flat channel gives level 0", 1, 1, 2, {7, 7}, options(ImageFormat::ppm, kMinMax), 0,
         "P3\n2 1\n255\n0 0 0 0 0 0 \n"},
        {"NaN gives the maximum level", 1, 1, 3, {0, kNaN, 2}, options(ImageFormat::ppm, kMinMax), 0,
         "P3\n3 1\n255\n0 0 0 255 255 255 255 255 255 \n"},
        {"rgb: each channel its own range", 3, 1, 2, {0, 1, 10, 20, 5, 5}, options(ImageFormat::ppm, kMinMax, 0, 3), 0,
         "P3\n2 1\n255\n0 0 0 255 255 0 \n"},
        {"two channels: blue from channel 0", 2, 1, 2, {0, 255, 10, 20}, options(ImageFormat::ppm, kRaw, 8, 2), 0,
         "P3\n2 1\n255\n0 10 0 255 20 255 \n"},
        {"block from a field start", 4, 1, 1, {9, 1, 2, 3}, options(ImageFormat::ppm, kRaw, 8, 3), 1,
         "P3\n1 1\n255\n1 2 3 \n"},
    };
    checkCases(cases, ".ppm");
}

}  // namespace
}  // namespace kavri
