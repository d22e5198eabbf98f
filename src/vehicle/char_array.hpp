#pragma once
// Text held in fixed MAVLink character arrays, and the message inspector's reading of byte lists
// as text.
//
// Character arrays (`param_id`, STATUSTEXT `text`, ...) carry one byte per character and end at
// the first zero byte or at the end of the array. Each byte is the character with that code
// (ISO 8859-1), stored as UTF-8: byte 0xB0 becomes the degree sign.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vehicle {

std::string char_array_text(std::span<const char> bytes);
std::string char_array_text(std::span<const std::uint8_t> bytes);

} // namespace vehicle

namespace vehicle {

// Reads the numbers between the brackets of a byte list ("72, 105, 0, 0") as text. Each piece
// between commas, trimmed, must be an unsigned decimal byte (optional leading "+"). None when a
// piece does not read, when fewer than two numbers were read, when the text up to the first zero
// byte is empty, or when it holds anything but printable ASCII (32 to 126).
std::optional<std::string> try_parse_char_array(std::string_view list);

} // namespace vehicle
