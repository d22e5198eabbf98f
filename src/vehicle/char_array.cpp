#include "vehicle/char_array.hpp"

#include "util/text_format.hpp"
#include "util/utf8.hpp"

#include <vector>

namespace mavlink {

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
    return char_array_text(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace mavlink

namespace mavlink {

namespace {

constexpr std::size_t min_numbers = 2;
constexpr unsigned max_byte = 255;
constexpr unsigned char first_printable = 32;
constexpr unsigned char last_printable = 126;

// An unsigned decimal byte with an optional leading "+"; none for anything else.
std::optional<std::uint8_t> read_byte(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max_byte) return std::nullopt; // also stops any overflow of long inputs
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::optional<std::string> try_parse_char_array(std::string_view list) {
    if (list.empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    while (true) {
        const auto comma = list.find(',');
        const auto value = read_byte(text::trim(list.substr(0, comma)));
        if (!value) return std::nullopt;
        bytes.push_back(*value);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (bytes.size() < min_numbers) return std::nullopt;
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (b == 0) break;
        if (b < first_printable || b > last_printable) return std::nullopt;
        out.push_back(static_cast<char>(b));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

} // namespace mavlink
