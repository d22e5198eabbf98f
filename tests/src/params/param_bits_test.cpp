// The bits of a parameter value: from a float, and from the digits of its text without a float
// between, at the edges where a float stops holding whole numbers and where the word saturates.
#include "params/param_bits.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace params_param_bits_test {

namespace {

using param_bits::text_to_bits;
using param_bits::value_to_bits;

constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();

TEST(ParamBits, FromTextTakesTheDigitsNotTheirFloat) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> bits;
    };
    const Case cases[] = {
        {"0", 0u},
        {"16777215", 16777215u},          // 2^24 - 1: a float holds it
        {"16777216", 16777216u},          // 2^24
        {"16777217", 16777217u},          // a float would make it 2^24
        {"144180505", 144180505u},        // 0x8980519; its float is 0x8980520
        {"144180505.000000", 144180505u}, // as a preset file writes it
        {"2147483649", 2147483649u},      // 2^31 + 1
        {"4294967295", most},             // 2^32 - 1; its float is 2^32
        {"4294967296", most},             // saturated
        {"99999999999999999999", most},
        {"0000000000000000000012", 12u}, // leading zeros are not digits of worth
        {"+7", 7u},
        {"5.9", 5u}, // the fraction dropped
        {"16777217.9", 16777217u},
        {".5", 0u},
        {"5.", 5u},
        {"0.99999999999", 0u}, // its float is 1
        {"-1", 0u},            // below 0: 0
        {"-0", 0u},
        {"-0.5", 0u},
        {"1.44180505e8", 144180505u},
        {"144180505E0", 144180505u},
        {"1e3", 1000u},
        {"1E-3", 0u},
        {"12345678901234567890e-10", 1234567890u},
        {"1e1000000", most},
        {"0e1000000", 0u},
        {"inf", std::nullopt}, // not digits: the caller takes its float
        {"nan", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"0x10", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_to_bits(c.text), c.bits);
    }
}

// A word as a float that holds no bit the word lacks: its 24 highest bits.
TEST(ParamBits, ToAValueWithinTheWord) {
    struct Case {
        std::uint32_t word;
        std::uint32_t kept;
    };
    const Case cases[] = {
        {0u, 0u},
        {16777215u, 16777215u},     // 2^24 - 1: 24 bits, all kept
        {16777216u, 16777216u},     // 2^24
        {16777217u, 16777216u},     // 25 bits: the lowest dropped
        {16777219u, 16777218u},     // the nearest float, 16777220, would set bit 2
        {0x8980519u, 0x8980510u},   // the nearest, 0x8980520, would set bit 5
        {0x0FFFFFFFu, 0x0FFFFFF0u}, // the nearest, 0x10000000, would carry into bit 28
        {most, 0xFFFFFF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const float value = param_bits::bits_to_value_truncated(c.word);
        EXPECT_EQ(value_to_bits(value), c.kept);
        EXPECT_EQ(value_to_bits(value) & ~c.word, 0u);
    }
}

TEST(ParamBits, FromAValue) {
    EXPECT_EQ(value_to_bits(5.9f), 5u);
    EXPECT_EQ(value_to_bits(-1.0f), 0u);
    EXPECT_EQ(value_to_bits(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(value_to_bits(4294967295.0f), most) << "2^32 as a float saturates";
    EXPECT_EQ(value_to_bits(144180505.0f), 0x8980520u) << "the float of 0x8980519";
}

} // namespace

} // namespace params_param_bits_test
