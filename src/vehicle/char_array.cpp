/*
 * Converts between byte arrays and text in two ways. One takes raw array bytes and accepts every
 * value; the other parses a written list of numbers and gives up unless the result is plain
 * printable text.
 */
#include "vehicle/char_array.hpp"

#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "util/utf8.hpp"

#include <vector>

namespace vehicle {

std::string char_array_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b == 0) break;
        utf8::append(out, b); // Latin-1: the byte is the code point
    }
    return out;
}

std::string char_array_text(std::span<const char> bytes) {
    // Going through unsigned bytes keeps values from 128 up positive where char is signed.
    return char_array_text(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace vehicle

namespace vehicle {

namespace {

// Counts zeros too: "72" alone is refused, "72, 0" reads as "H".
constexpr std::size_t min_numbers = 2;
constexpr unsigned char first_printable = 32;
constexpr unsigned char last_printable = 126;

} // namespace

std::optional<std::string> try_parse_char_array(std::string_view list) {
    if (list.empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    while (true) {
        const auto comma = list.find(',');
        const auto value = text_parse::u8(text::trim(list.substr(0, comma)));
        if (!value) return std::nullopt;
        bytes.push_back(*value);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (bytes.size() < min_numbers) return std::nullopt;
    std::string out;
    for (const std::uint8_t b : bytes) {
        // Bytes after the first zero are not checked, so "72, 0, 200" is still "H".
        if (b == 0) break;
        if (b < first_printable || b > last_printable) return std::nullopt;
        out.push_back(static_cast<char>(b));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace vehicle
