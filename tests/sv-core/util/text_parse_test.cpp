/*
 * Checks the strict readers for numbers typed or received as text, and the helpers for UTF-8 and
 * white space. A number must fill the whole text, with no space around it, or the result is
 * nullopt. Values too large for the type are treated differently: floats become infinity, integers
 * are refused. The white space tests also feed in bytes that are not UTF-8, because trimming has
 * to cope with unchecked text.
 */
#include "util/text_parse.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace core_util_text_parse_test {

TEST(TextParse, FloatForms) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    // A value past the range is not an error: 1e50 is above the largest float, about 3.4e38, and
    // gives infinity, 1e-60 gives 0, and 1e400 exceeds even a double. 16777217 is 2^24 + 1, which
    // no float can hold, so it rounds to 16777216. A point needs a digit on at least one side, and
    // an exponent needs digits of its own.
    const Case cases[] = {
        {"1", 1.0f},
        {"-1.5", -1.5f},
        {"+2", 2.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e3", 1000.0f},
        {"1E-2", 0.01f},
        {"2e+1", 20.0f},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"0.1", 0.1f},
        {"1e50", inf},
        {"-1e50", -inf},
        {"1e-60", 0.0f},
        {"1e400", inf},
        {"16777217", 16777216.0f},
        {"", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"1 2", std::nullopt},
        {" 1", std::nullopt},
        {"1_000", std::nullopt},
        {"nan(1)", std::nullopt},
        {"infin", std::nullopt},
        {"--1", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_parse::f32(c.text), c.want);
    }
    // NaN is not equal to itself, so it cannot be a row in the table.
    const auto nan = text_parse::f32("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// The same forms as 64-bit floats, with the wider range.
TEST(TextParse, DoubleForms) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // 1e50 is an ordinary number here, so infinity starts only with cases such as 1e400, and
    // 1e-400 is below the smallest double and gives 0.
    const Case cases[] = {
        {"30.52", 30.52},      {"-0.1", -0.1},        {"+2", 2.0},          {"5.", 5.0},
        {"1e50", 1e50},        {"1e400", inf},        {"-1e400", -inf},     {"1e-400", 0.0},
        {"-Infinity", -inf},   {"", std::nullopt},    {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"0x1", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_parse::f64(c.text), c.want);
    }
    EXPECT_TRUE(std::isnan(*text_parse::f64("nan")));
}

TEST(TextParse, Integers) {
    EXPECT_EQ(text_parse::i32("-1"), -1);
    EXPECT_EQ(text_parse::i32("+7"), 7);
    // The magnitude 2147483648 is accepted with a minus sign only: the largest positive value is
    // one less.
    EXPECT_EQ(text_parse::i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(text_parse::i32("2147483648"), std::nullopt);
    EXPECT_EQ(text_parse::i32("0.5"), std::nullopt);
    EXPECT_EQ(text_parse::i32(" 1"), std::nullopt);
    EXPECT_EQ(text_parse::i32(""), std::nullopt);
    EXPECT_EQ(text_parse::u8("255"), 255);
    EXPECT_EQ(text_parse::u8("+3"), 3);
    EXPECT_EQ(text_parse::u8("256"), std::nullopt);
    EXPECT_EQ(text_parse::u8("-1"), std::nullopt);
    EXPECT_EQ(text_parse::u16("65535"), 65535);
    // A leading zero does not mean octal: the digits are read as decimal 5800.
    EXPECT_EQ(text_parse::u16("+05800"), 5800);
    EXPECT_EQ(text_parse::u16("65536"), std::nullopt);
    // This value does not fit in 32 bits either, so it must be refused and not wrapped into the
    // 16-bit range.
    EXPECT_EQ(text_parse::u16("99999999999"), std::nullopt);
    EXPECT_EQ(text_parse::u16("+"), std::nullopt);
    EXPECT_EQ(text_parse::u16("5800 "), std::nullopt);
}

TEST(TextParse, WideUnsigned) {
    constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::optional<std::uint32_t> want32;
        std::optional<std::uint64_t> want64;
    };
    // A minus sign is refused outright, even for zero, unlike the JSON map keys, where "-0" is
    // read as 0. Leading zeros are free, so a long text alone is no reason to refuse: 32 digits
    // can still be 4294967295.
    const Case cases[] = {
        {"0", 0, 0},
        {"-0", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+7", 7, 7},
        {"++1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"4294967295", u32_max, u32_max},
        {"4294967296", std::nullopt, std::uint64_t{u32_max} + 1},
        {"00000000000000000000004294967295", u32_max, u32_max},
        // 20 digits: the largest 64-bit value and one past it.
        {"18446744073709551615", std::nullopt, u64_max},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"+18446744073709551615", std::nullopt, u64_max},
        {"99999999999999999999", std::nullopt, std::nullopt},
        // 21 digits would wrap a reader without a check to a small value.
        {"100000000000000000000", std::nullopt, std::nullopt},
        {"184467440737095516150", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text goes through both widths, so a value such as 4294967296 shows the narrow
        // reader refusing what the wide one accepts.
        EXPECT_EQ(text_parse::u32(c.text), c.want32);
        EXPECT_EQ(text_parse::u64(c.text), c.want64);
    }
}

TEST(TextParse, Utf8AndWhitespace) {
    // One character of each length, from one byte to four.
    EXPECT_TRUE(text_parse::check_utf8("abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(text_parse::check_utf8("\xFF"));
    EXPECT_FALSE(text_parse::check_utf8("\xC0\xAF"));     // overlong '/'
    EXPECT_FALSE(text_parse::check_utf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(text_parse::check_utf8("ok\xE2\x82"));   // cut short
    // The stray byte becomes U+FFFD, and the good bytes around it stay.
    EXPECT_EQ(text_parse::lossy_utf8("a\xFFz"), "a\xEF\xBF\xBDz");

    // Tabs, no-break spaces and the ideographic space are white space; letters are not.
    EXPECT_EQ(text_parse::trim("\t\xC2\xA0 A = 1 \xE3\x80\x80\r"), "A = 1");
    // The last byte of this letter is a continuation byte, like the last byte of the no-break
    // space, so trim has to judge whole characters and not single bytes.
    EXPECT_EQ(text_parse::trim(" \xC3\xA9 "), "\xC3\xA9");
    // The literal is split because the hex escape would otherwise take the C as another digit.
    const auto ws = text_parse::find_whitespace("AB\xE2\x80\x83"
                                                "C");
    ASSERT_TRUE(ws.has_value());
    // Offset and length are in bytes: the space follows two letters and is three bytes long.
    EXPECT_EQ(ws->offset, 2u);
    EXPECT_EQ(ws->length, 3u);
    EXPECT_FALSE(text_parse::find_whitespace("ABC").has_value());
}

TEST(TextParse, TrimKeepsStrayBytesBesideWhiteSpace) {
    // A byte that is not UTF-8 is kept as it stands and never joins the white space before it
    // (text from the clipboard is not checked before it is trimmed).
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view want;
    };
    // Going back from the end over continuation bytes, a scan of "a \xa3" would land on the space;
    // taking both for one white space character would lose the stray byte. In the cut sequence the
    // final E3 80 is not a full character, so it stays, and the ideographic space before it is
    // then no longer at the end.
    const Case cases[] = {
        {"two stray bytes between spaces", " \xa3\xa3 ", "\xa3\xa3"},
        {"a stray byte after a space", "a \xa3", "a \xa3"},
        {"a stray byte before a space", "\xa3 a", "\xa3 a"},
        {"only a stray byte", "\xa3", "\xa3"},
        {"a stray byte after a no-break space", "\xC2\xA0\xa3\xC2\xA0", "\xa3"},
        {"a cut sequence after an ideographic space", "x\xE3\x80\x80\xE3\x80",
         "x\xE3\x80\x80\xE3\x80"},
        {"four continuation bytes", " \x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
        {"white space only", " \t\xE3\x80\x80 ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_parse::trim(c.text), c.want);
    }
}

} // namespace core_util_text_parse_test
