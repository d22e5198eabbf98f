#pragma once
// UTF-8 reading and writing shared by every parser and writer of text: one strict decoder (no
// overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence) and one encoder.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// The code point to put in place of bytes that are not UTF-8.
inline constexpr char32_t replacement = 0xFFFD;
// U+FFFD written out.
inline constexpr std::string_view replacement_text = "\xEF\xBF\xBD";

// Decodes the sequence starting at s[i] (i < s.size()) into `cp` and returns its length in bytes
// (1 to 4), or returns 0 and leaves `cp` alone when the bytes there are not valid UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

// Length of the valid sequence starting at s[i], or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t i);

// Whether the whole text is valid UTF-8.
bool valid(std::string_view s);

// Appends `cp` (at most U+10FFFF) in 1 to 4 bytes.
void append(std::string& out, char32_t cp);

} // namespace utf8
