#include "params/param_bits.hpp"

#include <algorithm>
#include <string>

namespace param_bits {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Past any exponent this large the whole part is 0 or saturated either way.
constexpr long long exponent_cap = 1000;

} // namespace

std::optional<std::uint32_t> text_to_bits(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits; // the significant digits, whole part first
    long long whole_length = 0;
    while (i < text.size() && is_digit(text[i])) {
        digits += text[i++];
        ++whole_length;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            digits += text[i++];
    }
    if (digits.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            exponent_negative = text[i++] == '-';
        if (i == text.size() || !is_digit(text[i])) return std::nullopt;
        long long exponent = 0;
        while (i < text.size() && is_digit(text[i])) {
            exponent = std::min(exponent * 10 + (text[i++] - '0'), exponent_cap);
        }
        whole_length += exponent_negative ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;
    if (negative) return 0; // a negative number, or -0, is 0

    constexpr std::uint64_t most = 0xFFFFFFFFu;
    std::uint64_t whole = 0;
    for (long long k = 0; k < whole_length; ++k) {
        const auto at = static_cast<std::size_t>(k);
        const unsigned digit = at < digits.size() ? static_cast<unsigned>(digits[at] - '0') : 0;
        // Zeros past the written digits only multiply: 0 stays 0, anything else soon saturates.
        if (at >= digits.size() && whole == 0) break;
        whole = whole * 10 + digit;
        if (whole > most) return static_cast<std::uint32_t>(most);
    }
    return static_cast<std::uint32_t>(whole);
}

} // namespace param_bits
