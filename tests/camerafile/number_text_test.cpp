/*
 * Checks the conversions between numbers and the text of camera files. Two functions append a
 * double to a string, one with twelve decimals and one in scientific form with the shortest digits
 * that identify the value. Two others parse floats and bounded unsigned integers and report bad
 * text through an error code. The scientific form is also fed back to the float parser and
 * compared bit by bit, which ties the two directions together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "camerafile/number_text.h"

using kavri::Err;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// Negating it sets the sign bit, which is how the "-nan" cases below are made.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounding works on the decimal digits and not on the binary value: 0.1 + 0.2 has the shortest
// digits 0.30000000000000004 and gives 0.300000000000. The sign survives even when all the digits
// round to zero.
TEST(FixedText, TwelveDecimalsFromShortestDigits) {
    const struct {
        double v;
        const char* want;
    } cases[] = {
        {0.0, "0.000000000000"},
        {-0.0, "-0.000000000000"},
        {1.0, "1.000000000000"},
        {-2.5, "-2.500000000000"},
        {1e20, "100000000000000000000.000000000000"},
        {5e-6, "0.000005000000"},
        // Only the shortest digits count: 5e-13 is "5" at the 13th decimal,
        // rounded up although the double lies a little below 5e-13.
        {5e-13, "0.000000000001"},
        {4.9999e-13, "0.000000000000"},
        {-5e-13, "-0.000000000001"},
        {-1e-15, "-0.000000000000"},
        // Only the first dropped digit decides (no double rounding).
        {0.1234567890124999, "0.123456789012"},
        {0.1234567890125, "0.123456789013"},
        // Carry through every digit.
        {9.9999999999995, "10.000000000000"},
        {0.9999999999999, "1.000000000000"},
        {123456.789, "123456.789000000000"},
        {0.1 + 0.2, "0.300000000000"},
        {1.0 / 3.0, "0.333333333333"},
        {2.0 / 3.0, "0.666666666667"},
        {4000.000000000001, "4000.000000000001"},
        {5e-324, "0.000000000000"},
        {1.7976931348623157e308,
         "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000.000000000000"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
        {-kNaN, "-nan"},
    };
    for (const auto& c : cases) {
        // The prefix shows that the function appends and leaves earlier content of the string
        // alone.
        std::string s = "k,";
        kavri::appendFixed12(s, c.v);
        EXPECT_EQ(s, std::string("k,") + c.want) << c.v;
    }
}

// One digit stands before the point, and the point is dropped when no digits follow it: -20 is
// "-2e1" and 12.5 is "1.25e1".
TEST(ScientificText, ShortestDigitsWithoutPlusOrPadding) {
    const struct {
        double v;
        const char* want;
    } cases[] = {
        {0.0, "0e0"},         {-0.0, "-0e0"},     {1.0, "1e0"},       {0.5, "5e-1"},
        {-20.0, "-2e1"},      {12.5, "1.25e1"},   {1e100, "1e100"},   {1.0 / 3.0, "3.333333333333333e-1"},
        {5e-324, "5e-324"},   {123456789.0, "1.23456789e8"},          {1.7976931348623157e308, "1.7976931348623157e308"},
        {kInf, "inf"},        {-kNaN, "-nan"},
    };
    for (const auto& c : cases) {
        std::string s;
        kavri::appendScientificShortest(s, c.v);
        EXPECT_EQ(s, c.want) << c.v;
    }
}

TEST(FloatText, WrittenFormsReadBackExactly) {
    const double values[] = {0.0, -0.0, 1.0, -20.0, 12.5, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -kInf};
    for (double v : values) {
        std::string s;
        kavri::appendScientificShortest(s, v);
        double back = 1.0;
        ASSERT_EQ(kavri::parseFloatText(s, &back), Err::Ok) << s;
        // Compares the bits because -0.0 == 0.0 holds, so an ordinary comparison would miss a lost
        // sign.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
    }
    double n = 0.0;
    ASSERT_EQ(kavri::parseFloatText("nan", &n), Err::Ok);
    // NaN is not equal to itself, so the class and the sign are tested in place of the value.
    EXPECT_TRUE(std::isnan(n));
    ASSERT_EQ(kavri::parseFloatText("-nan", &n), Err::Ok);
    EXPECT_TRUE(std::isnan(n) && std::signbit(n));
}

// Numbers out of range are no error: 1e400 becomes infinity and 1e-400 becomes 0. Anything left
// over is one, including blanks, which this function does not trim, a second sign, a hexadecimal
// prefix and an exponent without digits.
TEST(FloatText, AcceptedAndRefusedTexts) {
    const struct {
        const char* text;
        Err err;
        double want;
    } cases[] = {
        {"1.5", Err::Ok, 1.5},
        {"+1.5", Err::Ok, 1.5},
        {"-1.5e-3", Err::Ok, -1.5e-3},
        {"2E2", Err::Ok, 200.0},
        {".5", Err::Ok, 0.5},
        {"7.", Err::Ok, 7.0},
        {"0.000000000001", Err::Ok, 1e-12},
        {"1e400", Err::Ok, kInf},
        {"-1e400", Err::Ok, -kInf},
        {"1e-400", Err::Ok, 0.0},
        {"1e99999", Err::Ok, kInf},
        {"", Err::InvalidCharacter, 0},
        {"+", Err::InvalidCharacter, 0},
        {"++1", Err::InvalidCharacter, 0},
        {"+-1", Err::InvalidCharacter, 0},
        {"1,5", Err::InvalidCharacter, 0},
        {" 1", Err::InvalidCharacter, 0},
        {"1 ", Err::InvalidCharacter, 0},
        {"0x10", Err::InvalidCharacter, 0},
        {"abc", Err::InvalidCharacter, 0},
        {"1e", Err::InvalidCharacter, 0},
    };
    for (const auto& c : cases) {
        double v = -123.0;
        EXPECT_EQ(kavri::parseFloatText(c.text, &v), c.err) << c.text;
        if (c.err == Err::Ok) {
            EXPECT_EQ(v, c.want) << c.text;
        }
    }
}

// The bound is inclusive and chosen by the caller: 255 passes for 255 and 256 overflows. Leading
// zeros and one plus sign are accepted; a minus sign is an invalid character and not an overflow.
// 2^64 must be refused before the sum wraps round to 0.
TEST(UnsignedText, WidthsAndErrors) {
    const struct {
        const char* text;
        std::uint64_t max;
        Err err;
        std::uint64_t want;
    } cases[] = {
        {"0", 255, Err::Ok, 0},
        {"255", 255, Err::Ok, 255},
        {"+7", 255, Err::Ok, 7},
        {"007", 255, Err::Ok, 7},
        {"256", 255, Err::Overflow, 0},
        {"4294967295", 0xffffffffu, Err::Ok, 0xffffffffu},
        {"4294967296", 0xffffffffu, Err::Overflow, 0},
        {"18446744073709551615", ~0ull, Err::Ok, ~0ull},
        {"18446744073709551616", ~0ull, Err::Overflow, 0},
        {"99999999999999999999999999", ~0ull, Err::Overflow, 0},
        {"", 255, Err::InvalidCharacter, 0},
        {"+", 255, Err::InvalidCharacter, 0},
        {"-1", 255, Err::InvalidCharacter, 0},
        {"64.0", 0xffffffffu, Err::InvalidCharacter, 0},
        {"1e3", 0xffffffffu, Err::InvalidCharacter, 0},
        {" 1", 255, Err::InvalidCharacter, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t v = 12345;
        EXPECT_EQ(kavri::parseUnsignedText(c.text, c.max, &v), c.err) << c.text;
        // The output is compared only on success, so the tests promise nothing about its value
        // after an error.
        if (c.err == Err::Ok) {
            EXPECT_EQ(v, c.want) << c.text;
        }
    }
}

}  // namespace
