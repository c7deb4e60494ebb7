/*
 * Checks the parser that turns "key,value" lines into a KeyMap, from bytes in memory and from
 * files opened relative to a directory descriptor. The tables of small texts go through
 * parseBytes, which copies the map into a std::map for comparison and frees it. Other tests work
 * on the KeyMap itself to cover growth, lookups, the line length limit and the state left behind
 * by a failed read. Values are handed out as string views, so they are compared before freeKeyMap
 * is called.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>

#include "camerafile/key_value.h"
#include "core/alloc.h"
#include "test_util.h"

using kavri::Err;

namespace {

using Pairs = std::map<std::string, std::string>;

// Copies the views into strings so that the pairs outlive the map. emplace keeps the first of two
// equal keys, so a key stored twice in the map would make the result smaller than m.count.
Pairs toPairs(const kavri::KeyMap& m) {
    Pairs p;
    m.forEach([&](std::string_view k, std::string_view v) { p.emplace(std::string(k), std::string(v)); });
    return p;
}

// Sets out and frees the map only on success; after an error out keeps its earlier content.
Err parseBytes(const std::string& text, Pairs* out) {
    kavri::KeyMap m;
    Err e = kavri::parseKeyValueBytes(kavri::gpa(), text, &m);
    if (e == Err::Ok) {
        *out = toPairs(m);
        EXPECT_EQ(m.count, out->size());
        kavri::freeKeyMap(kavri::gpa(), m);
    }
    return e;
}

TEST(KeyValueReader, LineRules) {
    // These three bytes are not trimmed and become part of the first key. The line then no longer
    // equals the header and is stored as a pair.
    const std::string bom = "\xEF\xBB\xBF";
    // The header is skipped only as the first non-empty line; further down, "key,value" is an
    // ordinary pair. The last text passes its length of 6 because it contains a NUL, at which
    // construction from a plain C string would stop.
    const struct {
        const char* name;
        std::string text;
        Pairs want;
    } cases[] = {
        {"empty file", "", {}},
        {"blank lines only", "\n   \n\t\r\n \r\n", {}},
        {"header only", "key,value\n", {}},
        {"header then pairs", "key,value\na,1\nb,2\n", {{"a", "1"}, {"b", "2"}}},
        {"blank lines before the header", "\n \nkey,value\na,1\n", {{"a", "1"}}},
        {"header is only the first non-empty line", "a,1\nkey,value\n", {{"a", "1"}, {"key", "value"}}},
        {"byte-order mark is no whitespace", bom + "key,value\n", {{bom + "key", "value"}}},
        {"trimming around key and value", " pixels_x , 640 \n", {{"pixels_x", "640"}}},
        {"inner spaces stay", "pixel size,1 2\n", {{"pixel size", "1 2"}}},
        {"tabs and carriage returns trimmed", "\ta\t,\t1\r\n", {{"a", "1"}}},
        {"last line without line feed", "a,1\nb,2", {{"a", "1"}, {"b", "2"}}},
        {"empty key", ",5\n", {{"", "5"}}},
        {"empty value", "k1,\n", {{"k1", ""}}},
        {"last repeated key wins", "a,1\na,2\nb,3\na,4\n", {{"a", "4"}, {"b", "3"}}},
        {"case-sensitive keys", "Pixels_X,1\npixels_x,2\n", {{"Pixels_X", "1"}, {"pixels_x", "2"}}},
        {"form feed and NUL are not trimmed", std::string("\fa,1\0\n", 6), {{"\fa", std::string("1\0", 2)}}},
    };
    for (const auto& c : cases) {
        Pairs got;
        ASSERT_EQ(parseBytes(c.text, &got), Err::Ok) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// A line that is not blank must hold exactly one comma, and there is no comment syntax. A lone
// carriage return does not end a line, so "a,1\rb,2" counts as one line with two commas.
TEST(KeyValueReader, MalformedLines) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no comma", "a,1\nabc\n"},
        {"comment line", "# camera\na,1\n"},
        {"three fields", "a,1,2\n"},
        {"two pairs split by a lone carriage return", "a,1\rb,2\n"},
        {"header with trailing field", "key,value,x\n"},
    };
    for (const auto& c : cases) {
        Pairs got;
        EXPECT_EQ(parseBytes(c.text, &got), Err::InvalidCameraCsv) << c.name;
    }
}

TEST(KeyValueReader, ManyKeysSurviveTableGrowth) {
    std::string text;
    // The value differs from the number in the key (key3 holds 21), so a pair that lands under the
    // wrong key while the table grows is noticed.
    for (int i = 0; i < 5000; ++i) text += "key" + std::to_string(i) + "," + std::to_string(i * 7) + "\n";
    kavri::KeyMap m;
    ASSERT_EQ(kavri::parseKeyValueBytes(kavri::gpa(), text, &m), Err::Ok);
    EXPECT_EQ(m.count, 5000u);
    for (int i = 0; i < 5000; ++i) {
        std::string_view v;
        ASSERT_EQ(kavri::getRequiredKey(m, "key" + std::to_string(i), &v), Err::Ok);
        EXPECT_EQ(v, std::to_string(i * 7));
    }
    // One past the last key inserted, while the shorter key500 does exist, so matching by prefix
    // would fail here.
    EXPECT_FALSE(kavri::hasKey(m, "key5000"));
    kavri::freeKeyMap(kavri::gpa(), m);
}

TEST(KeyValueReader, Lookups) {
    kavri::KeyMap m;
    ASSERT_EQ(kavri::parseKeyValueBytes(kavri::gpa(), "a,1.5\nempty,\nword,abc\n", &m), Err::Ok);
    std::string_view v;
    // A key with an empty value is present, and differs from a missing key, which gives
    // MissingCameraField.
    EXPECT_EQ(kavri::getRequiredKey(m, "empty", &v), Err::Ok);
    EXPECT_EQ(v, "");
    EXPECT_EQ(kavri::getRequiredKey(m, "A", &v), Err::MissingCameraField);
    EXPECT_TRUE(kavri::hasKey(m, "empty"));
    EXPECT_FALSE(kavri::hasKey(m, "b"));
    double d = -1;
    EXPECT_EQ(kavri::getOptionalFloatKey(m, "a", &d), Err::Ok);
    EXPECT_EQ(d, 1.5);
    // A missing optional key is no error and overwrites the 1.5 from the previous call with 0. A
    // key that is present must still hold a number, so the empty value below fails.
    EXPECT_EQ(kavri::getOptionalFloatKey(m, "missing", &d), Err::Ok);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(kavri::getOptionalFloatKey(m, "empty", &d), Err::InvalidCharacter);
    EXPECT_EQ(kavri::getOptionalFloatKey(m, "word", &d), Err::InvalidCharacter);
    kavri::freeKeyMap(kavri::gpa(), m);
}

// The line limit counts the line feed; the files go through the same
// buffered reader as every camera file.
TEST(KeyValueReader, LineLengthLimitThroughFiles) {
    kavri_test::ScratchDir dir;
    const std::size_t lim = kavri::kKeyValueLineMax;
    const std::string value_at_limit(lim - 3, 'v');  // "a," + value + "\n" = lim bytes
    const struct {
        const char* name;
        std::string text;
        Err err;
        // Length expected for the value of "a". Without a line feed the value may be one byte
        // longer: 2 + (lim - 2) = lim bytes.
        std::size_t a_len;
    } cases[] = {
        {"line of exactly the limit", "a," + value_at_limit + "\nb,1\n", Err::Ok, lim - 3},
        {"line one byte over", "a," + value_at_limit + "v\nb,1\n", Err::StreamTooLong, 0},
        {"last line of the limit without line feed", "b,1\na," + value_at_limit + "v", Err::Ok, lim - 2},
        {"last line over the limit without line feed", "b,1\na," + value_at_limit + "vv", Err::StreamTooLong, 0},
        {"long line after a long line", "a," + value_at_limit + "\nc," + value_at_limit + "\n", Err::Ok, lim - 3},
    };
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        kavri_test::writeFile(dir / "f.csv", c.text);
        kavri::KeyMap m;
        EXPECT_EQ(kavri::parseKeyValueFile(kavri::gpa(), fd, "f.csv", &m), c.err) << c.name;
        if (c.err == Err::Ok) {
            std::string_view v;
            ASSERT_EQ(kavri::getRequiredKey(m, "a", &v), Err::Ok) << c.name;
            EXPECT_EQ(v.size(), c.a_len) << c.name;
            // Both lines must be stored, so the line after a long one is read from its proper
            // start.
            EXPECT_EQ(m.count, 2u) << c.name;
        } else {
            // A failed read leaves the map empty, even where the short line "b,1" came before the
            // one that is too long.
            EXPECT_EQ(m.count, 0u) << c.name;
            EXPECT_EQ(m.slots, nullptr) << c.name;
        }
        // Also runs after failures, so freeKeyMap has to accept an empty map.
        kavri::freeKeyMap(kavri::gpa(), m);
    }
    ::close(fd);
}

TEST(KeyValueReader, FileEndingsAndOpenErrors) {
    kavri_test::ScratchDir dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    kavri_test::writeFile(dir / "lf.csv", "key,value\npixels_x,640\nfocal_length_m,0.05\n");
    kavri_test::writeFile(dir / "crlf.csv", "key,value\r\npixels_x,640\r\nfocal_length_m,0.05\r\n");
    Pairs maps[2];
    const char* names[2] = {"lf.csv", "crlf.csv"};
    for (int i = 0; i < 2; ++i) {
        kavri::KeyMap m;
        ASSERT_EQ(kavri::parseKeyValueFile(kavri::gpa(), fd, names[i], &m), Err::Ok);
        maps[i] = toPairs(m);
        kavri::freeKeyMap(kavri::gpa(), m);
    }
    // The carriage return is trimmed from the value and from the header line; otherwise the header
    // would be stored and the maps would have three pairs.
    EXPECT_EQ(maps[0], maps[1]);
    EXPECT_EQ(maps[0].size(), 2u);

    kavri::KeyMap m;
    EXPECT_EQ(kavri::parseKeyValueFile(kavri::gpa(), fd, "missing.csv", &m), Err::FileNotFound);
    EXPECT_EQ(m.capacity, 0u);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
    // On Linux a directory can be opened for reading and only the read fails, with EISDIR, so this
    // error must be told apart from a missing file at a later step.
    EXPECT_EQ(kavri::parseKeyValueFile(kavri::gpa(), fd, "sub", &m), Err::IsDir);
    ::close(fd);
}

}  // namespace
