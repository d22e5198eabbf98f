#pragma once
// Strict readers for text from files and the network: UTF-8 validation, Unicode white space and
// number forms that accept exactly one spelling each (no locale, no hexadecimal, no blanks inside).
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_parse {

// Ok when `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); else
// the reason with the byte offset of the first bad sequence.
Result<void> check_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Unicode White_Space code points (tabs, line breaks, no-break spaces, the U+2000 block, ...).
bool is_whitespace(char32_t code_point);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

// Byte offset and length of the first Unicode white-space character, or nothing.
struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
};
std::optional<Span> find_whitespace(std::string_view text);

// A 32-bit float: optional sign, then digits with an optional point and fraction (".5" and "5."
// included) and an optional exponent, or one of inf, infinity, nan in any letter case. The nearest
// float is taken; magnitudes beyond the float range give infinity, tiny ones zero.
std::optional<float> f32(std::string_view text);
// The same forms read as a 64-bit float.
std::optional<double> f64(std::string_view text);

// One or more ASCII digits and nothing else.
bool all_digits(std::string_view text);

// Decimal integers: an optional sign ('+' only for the unsigned forms), digits only, in range.
std::optional<std::int32_t> i32(std::string_view text);
std::optional<std::uint8_t> u8(std::string_view text);
std::optional<std::uint16_t> u16(std::string_view text);
std::optional<std::uint32_t> u32(std::string_view text);
std::optional<std::uint64_t> u64(std::string_view text);

} // namespace text_parse
