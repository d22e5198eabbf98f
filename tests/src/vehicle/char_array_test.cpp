// Character-array texts and the message inspector's reading of byte lists.
#include "vehicle/char_array.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vehicle_char_array_test {

namespace {

// Each byte is one Latin-1 character, so 0xB0 becomes the two UTF-8 bytes of U+00B0. Without a
// zero the whole array is used, and a zero at the start gives an empty text even if bytes follow.
TEST(CharArrayText, Latin1ToUtf8UpToTheFirstZero) {
    const std::array<char, 6> with_zero = {'A', 'b', '\0', 'X', 'Y', 'Z'};
    EXPECT_EQ(vehicle::char_array_text(with_zero), "Ab");
    const std::array<char, 3> full = {'\xB0', 'C', '\xFF'};
    EXPECT_EQ(vehicle::char_array_text(full), "\u00B0C\u00FF");
    const std::array<std::uint8_t, 2> empty = {0, 65};
    EXPECT_EQ(vehicle::char_array_text(empty), "");
}

// A list counts as text only with at least two numbers and with printable ASCII, 32 to 126, before
// the first zero; that part must not be empty. Spaces, tabs, a plus sign and leading zeros are
// accepted, and 072 is decimal 72, the letter H. Values above 255 are refused and not wrapped: 256
// does not become 0.
TEST(TryParseCharArray, Cases) {
    struct Case {
        const char* input;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"65, 66, 0, 0", "AB"},
        {"72, 105, 0, 0", "Hi"},
        {"72,105", "Hi"},
        {" +72 ,\t105 ", "Hi"},
        {"32, 126", " ~"},
        {"072, 105", "Hi"},
        {"65, 0, 7", "A"}, // bytes after the first zero are not looked at
        {"65", std::nullopt},
        {"", std::nullopt},
        {"0, 65", std::nullopt},
        {"0, 0", std::nullopt},
        {"-1, 65", std::nullopt},
        {"300, 65", std::nullopt},
        {"256, 65", std::nullopt},
        {"7, 65", std::nullopt},
        {"65, 127", std::nullopt},
        {"65, 176", std::nullopt},
        {"65, , 66", std::nullopt},
        {"65, 66,", std::nullopt},
        {"65, x", std::nullopt},
        {"65, 6 6", std::nullopt},
        {"65, +", std::nullopt},
        {"65, 1.5", std::nullopt},
        {"65, 99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(vehicle::try_parse_char_array(c.input), c.want);
    }
}

} // namespace

} // namespace vehicle_char_array_test
