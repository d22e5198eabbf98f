/*
 * Exercises the JSON helpers: wrapping numbers, turning map keys into text and back, printing, and
 * a parser that reports failure as a value instead of an exception. Most tests compare exact text,
 * so number format, member order and the wording of errors are fixed along with the content. The
 * parser is checked against its own extra rules, which are a NUL byte, a nesting limit and a
 * report of repeated keys, and then against the library's parser for everything else. The tests
 * share no state and can run in any order.
 */
#include "util/json_util.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace core_util_json_util_test {

using json_util::Json;

TEST(JsonUtil, FloatsWriteAsTheirOwnWidth) {
    Json j = Json::object();
    // The float 0.1f widened to a double prints as 0.10000000149011612; the expected 0.1 shows
    // that the short form of the float is kept.
    j["a"] = json_util::f32(0.1f);
    j["b"] = json_util::f32(1.0f);
    // JSON has no literal for NaN or infinity, so both are written as null and the text stays
    // valid.
    j["c"] = json_util::f32(std::numeric_limits<float>::quiet_NaN());
    j["d"] = json_util::f64(std::numeric_limits<double>::infinity());
    j["e"] = json_util::f64(50.4501);
    EXPECT_EQ(json_util::to_text(j), R"({"a":0.1,"b":1.0,"c":null,"d":null,"e":50.4501})");
}

TEST(JsonUtil, ReadsNullAsNaNAndRejectsText) {
    // Null is what a NaN is written as, so reading it as NaN closes the round trip. An infinity is
    // written as null too, and so comes back as NaN.
    EXPECT_TRUE(std::isnan(*json_util::read_f32(Json(nullptr))));
    // The value holds the double 0.1; narrowed to a float it is exactly 0.1f, so plain equality is
    // right here.
    EXPECT_EQ(*json_util::read_f32(Json(0.1)), 0.1f);
    // A string that holds a number is still a string: it gives an error, not 1.0.
    EXPECT_FALSE(json_util::read_f64(Json("1.0")).has_value());
}

TEST(JsonUtil, NumericKeysAreOrderedAsText) {
    // The map sorts 1, 2, 10 as numbers, while the object sorts its keys as text, where "10" comes
    // before "2".
    const std::map<int, std::string> m{{1, "a"}, {2, "b"}, {10, "c"}};
    const Json j = json_util::numeric_key_object(m, [](const std::string& s) { return Json(s); });
    EXPECT_EQ(json_util::to_text(j), R"({"1":"a","10":"c","2":"b"})");
    EXPECT_EQ(m.begin()->first, 1);
}

TEST(JsonUtil, IntKeysParseStrictly) {
    EXPECT_EQ(*json_util::parse_int_key<std::uint8_t>("255"), 255);
    EXPECT_EQ(*json_util::parse_int_key<std::int32_t>("-7"), -7);
    // An optional minus and then digits is the whole grammar: a lone sign, white space, a plus
    // sign and trailing letters all fail. 256 is well formed but one past the largest 8-bit value.
    for (const char* bad : {"", "-", "256", "1a", " 1", "+1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json_util::parse_int_key<std::uint8_t>(bad).has_value());
    }
}

// Keys of 19 and more digits are refused as out of range without overflowing on the way.
TEST(JsonUtil, IntKeysAtTheLimitsOfTheirType) {
    using I64 = std::int64_t;
    EXPECT_EQ(*json_util::parse_int_key<I64>("9223372036854775807"),
              std::numeric_limits<I64>::max());
    // The smallest value has a magnitude one larger than the largest, so it cannot be read as a
    // positive number of the same type and then negated.
    EXPECT_EQ(*json_util::parse_int_key<I64>("-9223372036854775808"),
              std::numeric_limits<I64>::min());
    EXPECT_EQ(*json_util::parse_int_key<std::uint64_t>("18446744073709551615"),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*json_util::parse_int_key<std::int8_t>("-128"), -128);
    // A minus sign is not refused by itself for an unsigned type; the value decides, and minus
    // zero is in range.
    EXPECT_EQ(*json_util::parse_int_key<std::uint8_t>("-0"), 0);
    // Leading zeros do not count against the range: the check is on the value 255, not on the six
    // digits.
    EXPECT_EQ(*json_util::parse_int_key<std::uint8_t>("000255"), 255);
    for (const char* big :
         {"10000000000000000000", "9223372036854775808", "99999999999999999999999999999999",
          "-9223372036854775809", "18446744073709551616", "-1"}) {
        SCOPED_TRACE(big);
        const auto key = json_util::parse_int_key<I64>(big);
        const auto small = json_util::parse_int_key<std::uint8_t>(big);
        // -1 is in the list for the unsigned 8-bit type only; it is a good 64-bit key, so the
        // 64-bit half is skipped for it.
        if (std::string_view(big) != "-1") {
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error(), fmt::format("map key out of range \"{}\"", big));
        }
        ASSERT_FALSE(small.has_value());
        EXPECT_EQ(small.error(), fmt::format("map key out of range \"{}\"", big));
    }
    // The whole text is looked at before the range is judged: this one is far too large and also
    // ends in a letter, and the bad form is what gets reported.
    EXPECT_FALSE(json_util::parse_int_key<std::uint8_t>("99999999999999999999x").has_value());
    EXPECT_EQ(json_util::parse_int_key<std::uint8_t>("99999999999999999999x").error(),
              "invalid map key \"99999999999999999999x\"");
}

TEST(JsonUtil, StringsEscapeControlsAndKeepUtf8) {
    // The input has both a backslash followed by the letter n and a real line break. The first
    // must come out as two backslashes and n, the second as one backslash and n, or the two could
    // not be told apart when read back.
    const Json j = std::string("q\"b\\n\n\x01 УСК —");
    EXPECT_EQ(json_util::to_text(j), "\"q\\\"b\\\\n\\n\\u0001 УСК —\"");
    // Invalid UTF-8 is replaced instead of throwing.
    EXPECT_NO_THROW(json_util::to_text(Json(std::string("\xff\xfe"))));
}

// The JSON library takes a NUL byte for the end of the text: the helper refuses it wherever it
// stands, so nothing after it goes unread. Only white space may follow the value.
TEST(JsonUtil, TextAfterTheValueIsRefused) {
    using namespace std::string_literals;
    // The text is a std::string built with the s suffix because a plain C string would end at the
    // embedded NUL, and the cases would lose the part they are about.
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":1})", true},         {" \t\r\n{\"a\":1} \n", true},
        {"{\"a\":1}\0"s, false},      {"{\"a\":\"A\"}\0,\"a\":\"B\"}"s, false},
        {"{\"a\":\"x\0y\"}"s, false}, {"\0"s, false},
        {R"({"a":1} x)", false},      {R"({"a":1}{})", false},
    };
    for (const auto& c : cases) {
        // PrintToString shows NUL and control bytes as escapes, so a failing case can be
        // recognised in the output.
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto parsed = json_util::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok);
    }
    // The object takes bytes 0 to 6, so the NUL is at offset 7.
    EXPECT_EQ(json_util::parse("{\"a\":1}\0x"s).error(), "invalid JSON: NUL byte at offset 7");
}

// Nesting is limited so that copying, sorting and printing a parsed value cannot exhaust the
// stack; brackets inside strings do not count.
TEST(JsonUtil, NestingDeeperThanTheLimitIsRefused) {
    // Two levels of square brackets give "[[]]".
    auto nested = [](int levels, char open, char close) {
        return std::string(static_cast<std::size_t>(levels), open) +
               std::string(static_cast<std::size_t>(levels), close);
    };
    EXPECT_TRUE(json_util::parse(nested(json_util::max_depth, '[', ']')));
    // The limit itself is allowed and one more is not. With 128 levels allowed, the bracket that
    // goes too deep is the 129th, which is at offset 128.
    const auto deep = json_util::parse(nested(json_util::max_depth + 1, '[', ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "invalid JSON: nested deeper than 128 levels at offset 128");
    const std::string objects = "{\"a\":" + nested(20000, '[', ']') + "}";
    EXPECT_FALSE(json_util::parse(objects));
    // Objects and arrays take turns, so both must count toward the same limit: two levels give
    // {"k":[1]}. Closing brackets are inserted at the front because the last one opened must be
    // closed first.
    auto mixed = [](int levels) {
        std::string open;
        std::string close;
        for (int i = 0; i < levels; ++i) {
            open += i % 2 ? "[" : "{\"k\":";
            close.insert(0, i % 2 ? "]" : "}");
        }
        return open + "1" + close;
    };
    EXPECT_TRUE(json_util::parse(mixed(json_util::max_depth)));
    const auto deep_mixed = json_util::parse(mixed(json_util::max_depth + 1));
    ASSERT_FALSE(deep_mixed);
    EXPECT_NE(deep_mixed.error().find("nested deeper than 128 levels"), std::string::npos);
    // The string holds 2000 opening and closing brackets, then an escaped quote and one more
    // bracket. A depth count that took the escaped quote for the end of the string would go wrong
    // from there on.
    const std::string in_string = "[\"" + nested(1000, '[', '{') + "\\\"[\"]";
    EXPECT_TRUE(json_util::parse(in_string)) << json_util::parse(in_string).error();
}

TEST(JsonUtil, ParseFailureIsAValue) {
    auto bad = json_util::parse("{\"a\":");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("invalid JSON"), std::string::npos);
    // Members keep the order of the text: "z" stays first although "a" sorts before it.
    auto good = json_util::parse(R"({"z":1,"a":2})");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->begin().key(), "z");
}

// The value is built from the library's events: it must equal what the library's own parser
// builds, repeated keys included (the last value in the place of the first), and a refusal must
// carry the library's own message.
TEST(JsonUtil, ParsesAsTheLibraryDoes) {
    // Forty members, then repeats of the first, the last and a middle one. The result must still
    // have forty members with "k0" in front, and the new value of "k17" has a repeat of its own
    // inside.
    std::string wide = "{";
    for (int k = 0; k < 40; ++k)
        wide += fmt::format("\"k{}\":{},", k, k);
    wide += R"("k0":"again","k39":[],"k17":{"k17":1,"k17":2}})";
    const std::string texts[] = {
        "null",
        R"([1,-2,3.5,18446744073709551615,-9223372036854775808,"s",true,false,null,[],{}])",
        R"({"z":1,"a":{"b":[{"c":1},{"c":2,"c":3}],"b":0},"z":[1,{"z":2}]})",
        R"({"a":1,"b":2,"a":{"x":1},"a":3})",
        R"({"\u00e9":"\ud83d\ude00","":"","":1})",
        wide,
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto parsed = json_util::parse(text);
        ASSERT_TRUE(parsed) << parsed.error();
        const Json want = Json::parse(text);
        EXPECT_EQ(*parsed, want);
        EXPECT_EQ(parsed->dump(), want.dump()); // member order too
    }
    const std::string refused[] = {"", "{", R"({"a":})", "[1,]", "1e999", R"({"a" 1})", "\"\\x\""};
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        const auto parsed = json_util::parse(text);
        ASSERT_FALSE(parsed);
        // If the library accepted the text, this would stay empty and the comparison below would
        // fail, so a text that only the helper refuses is noticed as well.
        std::string library;
        try {
            (void)Json::parse(text);
        } catch (const Json::exception& e) {
            library = e.what();
        }
        EXPECT_EQ(parsed.error(), "invalid JSON: " + library);
    }
}

TEST(JsonUtil, RepeatedKeysAreToldWithTheirDepth) {
    // Every member of a wide object is unique until the last few: the index that large objects
    // use finds repeats as the member-by-member search of small ones does.
    std::string wide = R"({"head":{)";
    // These keys are at depth 2, inside "head"; the repeat of "head" itself comes after that
    // object has closed and is told at depth 1.
    for (int k = 0; k < 1000; ++k)
        wide += fmt::format("\"k{}\":{},", k, k);
    wide += R"("k999":0,"k0":0,"k500":0},"head":1})";
    struct Case {
        std::string text;
        std::vector<std::pair<int, std::string>> want;
    };
    // The callback runs for each repeat but not for the first use, so three "a" give two entries.
    // Arrays count as levels: in [{"a":{"b":1,"b":2}}] the array is 1, the outer object 2 and the
    // inner one 3. A repeated key is told before anything inside its value, which is why {1, "a"}
    // precedes {2, "a"}.
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"a":1,"a":2,"a":3})", {{1, "a"}, {1, "a"}}},
        {R"([{"a":1},{"a":2}])", {}}, // one key in each of two objects
        {R"([{"a":{"b":1,"b":2}}])", {{3, "b"}}},
        {R"({"a":{"a":1},"a":{"a":2,"a":3}})", {{1, "a"}, {2, "a"}}},
        {wide, {{2, "k999"}, {2, "k0"}, {2, "k500"}, {1, "head"}}},
    };
    for (const auto& c : cases) {
        // The wide text is thousands of characters long; its start is enough to name the case.
        SCOPED_TRACE(c.text.substr(0, 60));
        std::vector<std::pair<int, std::string>> told;
        const auto parsed = json_util::parse(
            c.text, [&](int depth, std::string_view key) { told.emplace_back(depth, key); });
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(told, c.want);
    }
}

} // namespace core_util_json_util_test
