/*
 * Checks the UTF-8 helpers against hand-written byte sequences and against each other. The first
 * test feeds one table of good and bad sequences to decode, sequence_length and valid, which must
 * agree on every row. The second goes the other way: it appends code points at the edges of each
 * encoded length and decodes them again.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>
#include <string>

namespace core_util_utf8_test {

TEST(Utf8, DecodeTakesOnlyStrictSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length = 0; // 0: not UTF-8
        char32_t cp = 0;
    };
    const Case cases[] = {
        {"ASCII", "A", 1, U'A'},
        {"NUL", std::string(1, '\0'), 1, 0},
        {"two bytes", "\xC3\xA9", 2, 0xE9},
        {"smallest two-byte", "\xC2\x80", 2, 0x80},
        {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
        {"last before surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"first after surrogates", "\xEE\x80\x80", 3, 0xE000},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"largest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"stray continuation", "\x80", 0},
        {"overlong two-byte", "\xC0\xAF", 0},
        {"overlong two-byte C1", "\xC1\xBF", 0},
        {"overlong three-byte", "\xE0\x80\xAF", 0},
        {"overlong four-byte", "\xF0\x80\x80\xAF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"lead F5", "\xF5\x80\x80\x80", 0},
        {"lead FF", "\xFF", 0},
        {"cut short", "\xE2\x82", 0},
        {"continuation missing", "\xC3("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char32_t cp = U'?';
        EXPECT_EQ(utf8::decode(c.bytes, 0, cp), c.length);
        EXPECT_EQ(cp, c.length ? c.cp : U'?'); // left alone when not UTF-8
        EXPECT_EQ(utf8::sequence_length(c.bytes, 0), c.length);
        // Each row holds at most one sequence, so the text is valid when that sequence spans it
        // all. A refused row has length 0 but some bytes, so valid must return false.
        EXPECT_EQ(utf8::valid(c.bytes), c.length == c.bytes.size());
    }
    // A sequence cut by the end of the text, at an offset.
    EXPECT_EQ(utf8::sequence_length("ab\xF0\x9F\x98", 2), 0u);
    // The result counts from the offset: 4 bytes, not 6.
    EXPECT_EQ(utf8::sequence_length("ab\xF0\x9F\x98\x80", 2), 4u);
    EXPECT_TRUE(utf8::valid(""));
    EXPECT_FALSE(utf8::valid("ok\xE2\x82"));
}

TEST(Utf8, AppendWritesWhatDecodeReads) {
    const char32_t points[] = {0,      0x7F,   0x80,   0x7FF,   0x800,
                               0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    // Runs parallel to points: 0x7F is the last value that fits one byte, 0x80 the first that
    // needs two.
    const std::size_t lengths[] = {1, 1, 2, 2, 3, 3, 3, 3, 4, 4};
    for (std::size_t k = 0; k < std::size(points); ++k) {
        SCOPED_TRACE(k);
        // The leading "x" shows that append keeps earlier text, and makes decode start at offset
        // 1.
        std::string out = "x";
        utf8::append(out, points[k]);
        ASSERT_EQ(out.size(), 1 + lengths[k]);
        char32_t back = 0;
        EXPECT_EQ(utf8::decode(out, 1, back), lengths[k]);
        EXPECT_EQ(back, points[k]);
    }
    std::string euro;
    utf8::append(euro, 0x20AC);
    EXPECT_EQ(euro, "\xE2\x82\xAC");
}

} // namespace core_util_utf8_test
