#include "util/json_util.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <map>

using json_util::Json;

TEST(JsonUtil, FloatsWriteAsTheirOwnWidth) {
    Json j = Json::object();
    j["a"] = json_util::f32(0.1f);
    j["b"] = json_util::f32(1.0f);
    j["c"] = json_util::f32(std::numeric_limits<float>::quiet_NaN());
    j["d"] = json_util::f64(std::numeric_limits<double>::infinity());
    j["e"] = json_util::f64(50.4501);
    EXPECT_EQ(json_util::to_text(j), R"({"a":0.1,"b":1.0,"c":null,"d":null,"e":50.4501})");
}

TEST(JsonUtil, ReadsNullAsNaNAndRejectsText) {
    EXPECT_TRUE(std::isnan(*json_util::read_f32(Json(nullptr))));
    EXPECT_EQ(*json_util::read_f32(Json(0.1)), 0.1f);
    EXPECT_FALSE(json_util::read_f64(Json("1.0")).has_value());
}

TEST(JsonUtil, NumericKeysAreOrderedAsText) {
    const std::map<int, std::string> m{{1, "a"}, {2, "b"}, {10, "c"}};
    const Json j = json_util::numeric_key_object(m, [](const std::string& s) { return Json(s); });
    EXPECT_EQ(json_util::to_text(j), R"({"1":"a","10":"c","2":"b"})");
    EXPECT_EQ(m.begin()->first, 1);
}

TEST(JsonUtil, IntKeysParseStrictly) {
    EXPECT_EQ(*json_util::parse_int_key<std::uint8_t>("255"), 255);
    EXPECT_EQ(*json_util::parse_int_key<std::int32_t>("-7"), -7);
    for (const char* bad : {"", "-", "256", "1a", " 1", "+1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json_util::parse_int_key<std::uint8_t>(bad).has_value());
    }
}

TEST(JsonUtil, StringsEscapeControlsAndKeepUtf8) {
    const Json j = std::string("q\"b\\n\n\x01 УСК —");
    EXPECT_EQ(json_util::to_text(j), "\"q\\\"b\\\\n\\n\\u0001 УСК —\"");
    // Invalid UTF-8 is replaced instead of throwing.
    EXPECT_NO_THROW(json_util::to_text(Json(std::string("\xff\xfe"))));
}

TEST(JsonUtil, ParseFailureIsAValue) {
    auto bad = json_util::parse("{\"a\":");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("invalid JSON"), std::string::npos);
    auto good = json_util::parse(R"({"z":1,"a":2})");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->begin().key(), "z");
}
