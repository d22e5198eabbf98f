/*
 * Checks how values become text: floats for display and for JSON, fixed decimals, masked codes,
 * counted nouns and JSON strings, as well as the splitting of text into words. Display and JSON
 * numbers follow different rules for whole values, exponents and NaN, so each has its own table.
 * The functions take their input as arguments, and no test depends on another.
 */
#include "util/text_format.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core_util_text_format_test {

TEST(TextFormat, ShortestFloatForDisplay) {
    struct Case {
        float value;
        const char* want;
    };
    // The display form has the fewest digits that still name the float and avoids exponents: 1e-7
    // is written out in full, and a whole number has no decimal point. Minus zero keeps its sign.
    const Case cases[] = {
        {0.1f, "0.1"},         {1.0f, "1"},
        {-1.5f, "-1.5"},       {1e-7f, "0.0000001"},
        {0.0f, "0"},           {-0.0f, "-0"},
        {100.0f, "100"},       {1e10f, "10000000000"},
        {3.14159f, "3.14159"}, {16777216.0f, "16777216"},
        {0.3f, "0.3"},         {1234.5f, "1234.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(text::shortest_f32(c.value), c.want);
    }
    EXPECT_EQ(text::shortest_f32(std::numeric_limits<float>::quiet_NaN()), "NaN");
    EXPECT_EQ(text::shortest_f32(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(text::shortest_f64(50.4501), "50.4501");
    EXPECT_EQ(text::shortest_f64(1e21), "1000000000000000000000");
}

TEST(TextFormat, JsonNumbers) {
    struct Case {
        float value;
        const char* want;
    };
    // Here a whole number keeps ".0", which marks it as a float for a reader. Very small and very
    // large values change to an exponent: 1e12 is still written out, 1e13 is not.
    const Case cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-1.5f, "-1.5"},
        {0.0f, "0.0"},
        {1e-7f, "1e-7"},
        {1.5e-6f, "0.0000015"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {123456.7f, "123456.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(text::json_f32(c.value), c.want);
    }
    // Unlike the display form, which says NaN and -inf, this one must be valid JSON, where only
    // null is available.
    EXPECT_EQ(text::json_f32(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(text::json_f32(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(text::json_f64(50.4501), "50.4501");
    EXPECT_EQ(text::json_f64(1e-5), "0.00001");
    // The change to an exponent comes earlier for doubles: 1e-6 already has one, while the float
    // 1.5e-6 above is written out.
    EXPECT_EQ(text::json_f64(1e-6), "1e-6");
}

TEST(TextFormat, FixedDecimalsAreDecimalsNotSignificantDigits) {
    // One decimal of 12.345 is 12.3; one significant digit would lose the 2. Missing decimals are
    // filled with zeros, as in -3.00.
    EXPECT_EQ(text::fixed(12.345, 1), "12.3");
    EXPECT_EQ(text::fixed(0.05, 0), "0");
    EXPECT_EQ(text::fixed(-3.0, 2), "-3.00");
    EXPECT_EQ(text::fixed(1234.5678, 6), "1234.567800");
}

TEST(TextFormat, F32AsF64KeepsTheShortFormAndRoundTrips) {
    for (float v : {0.1f, 0.2f, 1.0f / 3.0f, 1e-7f, 123456.7f, -2.5e-30f, 3.4e38f}) {
        const double d = text::f32_as_f64(v);
        // Exact equality is meant: converting back must give the very same float, even near the
        // ends of the range.
        EXPECT_EQ(static_cast<float>(d), v);
    }
    // Plain widening would give 0.10000000149011612, which is not the double 0.1.
    EXPECT_EQ(text::f32_as_f64(0.1f), 0.1);
    EXPECT_TRUE(std::isnan(text::f32_as_f64(std::numeric_limits<float>::quiet_NaN())));
}

TEST(TextFormat, PairCodeMaskedInLogs) {
    // Two characters stay readable only from five characters up; shorter codes are masked
    // completely, since two out of four would give half away. Characters count, not bytes:
    // "ÄÖ12345" has 9 bytes but 7 characters, so five stars follow the two letters.
    const std::pair<std::string, std::string> cases[] = {
        {"AB3DEFGH9K", "AB********"}, {"ABCDE", "AB***"}, {"ABCD", "****"}, {"", ""},
        {"ÄÖ12345", "ÄÖ*****"},
    };
    for (const auto& [code, masked] : cases)
        EXPECT_EQ(text::mask_pair_code(code), masked) << code;
}

TEST(TextFormat, CountedNounsInTheSingularOnlyForOne) {
    // 11 and 21 end in 1 but are plural, which rules out a check of the last digit.
    const std::pair<std::size_t, std::string> cases[] = {{0, "0 sessions"},
                                                         {1, "1 session"},
                                                         {2, "2 sessions"},
                                                         {11, "11 sessions"},
                                                         {21, "21 sessions"}};
    for (const auto& [count, text] : cases)
        EXPECT_EQ(text::counted(count, "session", "sessions"), text);
}

TEST(TextFormat, JsonStringsAreEscapedAndAlwaysValidUtf8) {
    struct Case {
        const char* name;
        std::string value;
        std::string json;
    };
    // The control-character case passes its length because the first byte is NUL and would end a C
    // string. Bytes that are not UTF-8 turn into U+FFFD, written EF BF BD, one for each bad byte
    // here: the overlong pair and the cut sequence both give two.
    const Case cases[] = {
        {"plain", "abc", R"("abc")"},
        {"empty", "", R"("")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"DEL and slash stay", "\x7f/", "\"\x7f/\""},
        {"UTF-8 passes", "\xC3\xA9 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"stray byte", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
        {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut short at the end", "a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text starts with a bracket to show that the function appends and leaves what is
        // already there.
        std::string out = "[";
        text::append_json_string(out, c.value);
        EXPECT_EQ(out, "[" + c.json);
    }
}

TEST(TextFormat, WordsSplitOnWhiteSpaceAndTheGivenCharacters) {
    using Words = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        std::string_view also_between;
        Words want;
    };
    // Neighbouring separators make no empty words, so ",," gives an empty list. A comma separates
    // only when it is passed in: without it "52.1,21.0" is one word.
    const Case cases[] = {
        {"", "", {}},
        {" \t\r\n\f\v", "", {}},
        {"  BOARD_ID 140\tfmu-v5 ", "", {"BOARD_ID", "140", "fmu-v5"}},
        {"52.1,21.0", "", {"52.1,21.0"}},
        {"52.1,,21.0", ",", {"52.1", "21.0"}},
        {" 52.1 , 21.0 ", ",", {"52.1", "21.0"}},
        {",,", ",", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::words(c.text, c.also_between), c.want);
    }
}

} // namespace core_util_text_format_test
