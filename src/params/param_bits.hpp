#pragma once
// The bits of a parameter value. Bitmask parameters travel as 32-bit floats: a value is taken as a
// 32-bit word by dropping its fraction and saturating at 0 and 2^32 - 1 (NaN is 0), and a word goes
// back as the nearest float, which can lose bits from 2^24 up. A word read from text is taken from
// the digits themselves, so a whole number above 2^24 keeps every bit until it becomes a float.
#include "util/saturate.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace param_bits {

// The bits of a value: the fraction dropped, saturated to 0 .. 2^32-1, NaN -> 0.
inline std::uint32_t value_to_bits(float value) {
    return numeric::saturating_cast<std::uint32_t>(value);
}

// A word back as the nearest float (bits above 2^24 can be lost).
inline float bits_to_value(std::uint32_t bits) {
    return static_cast<float>(bits);
}

// A word as a float that holds no bit the word lacks: its 24 highest significant bits (all a
// float holds), the bits below them dropped. The nearest float can carry into higher bits instead
// (0x8980519 is nearest to 0x8980520, bit 5 set); a preset's masked word becomes a value so.
inline float bits_to_value_truncated(std::uint32_t bits) {
    constexpr int float_bits = std::numeric_limits<float>::digits; // 24
    const int width = std::bit_width(bits);
    if (width > float_bits) bits &= ~((std::uint32_t{1} << (width - float_bits)) - 1);
    return static_cast<float>(bits);
}

// The bits of a decimal number written as text, by the rule of `value_to_bits` (fraction dropped,
// a negative number 0, saturated at 2^32 - 1) but from the digits, without a float between: an
// optional sign, digits with an optional point and fraction (".5" and "5." too), an optional
// exponent ("e" or "E", an optional sign, digits). Nothing for any other text (inf, nan, blanks).
std::optional<std::uint32_t> text_to_bits(std::string_view text);

// `reference` with the bits of `mask` replaced by those of `row_bits`.
inline std::uint32_t apply_mask(std::uint32_t reference, std::uint32_t row_bits,
                                std::uint32_t mask) {
    return (reference & ~mask) | (row_bits & mask);
}

// The weight of a bit number (taken modulo 32).
inline std::uint32_t bit_weight(unsigned bit) {
    return std::uint32_t{1} << (bit % 32);
}

} // namespace param_bits
