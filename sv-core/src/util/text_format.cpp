/*
 * Lays out numbers as text, writes JSON strings, and cuts or masks short texts. Shortest-form
 * numbers pass through two steps: decompose splits a finite value into sign, digits and decimal
 * point position, then plain or json_layout places the point, so the digits are the same in
 * console lines and JSON. The public functions deal with NaN and infinities before that split. The
 * string functions work on bytes and look at UTF-8 lead or continuation bits where characters
 * matter.
 */
#include "util/text_format.hpp"

#include "util/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

namespace text {
namespace {

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS * 10^point (digits without
// leading zeros; point may be negative or larger than the digit count).
struct Decimal {
    bool negative = false;
    // Zero is the one value that starts with '0' here: its digits are exactly "0".
    std::string digits;
    int point = 0;
};

// Takes finite values only, as the text of an infinity has no exponent to split off. 1500 prints
// as "1.5e+03", which gives digits "15" and point 4, since 0.15 * 10^4 = 1500. F stays float for
// floats: widened to double, 0.1f would yield many more digits.
template <class F>
Decimal decompose(F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    Decimal d;
    if (!s.empty() && s.front() == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    const std::string_view mantissa = s.substr(0, e);
    const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    for (char c : mantissa)
        if (c != '.') d.digits.push_back(c);
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    d.point = exponent + 1;
    return d;
}

// Plain decimal layout of a decomposed value, never with an exponent.
std::string plain(const Decimal& d, bool keep_point_zero) {
    std::string out;
    if (d.negative) out.push_back('-');
    const int n = static_cast<int>(d.digits.size());
    if (d.digits == "0") {
        out += keep_point_zero ? "0.0" : "0";
        return out;
    }
    // Three positions of the point: digits "1" with point -6 give "0.0000001", "15" with point 4
    // gives "1500", and "125" with point 2 gives "12.5".
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - n), '0');
        if (keep_point_zero) out += ".0";
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.point));
    }
    return out;
}

// JSON layout: plain decimals inside a window of magnitudes, else "d.ddde[-]x".
std::string json_layout(const Decimal& d, int max_int_digits, int min_point) {
    const int n = static_cast<int>(d.digits.size());
    if (d.digits == "0") return d.negative ? "-0.0" : "0.0";
    // With json_f32's bounds 13 and -6, 1e12 (point 13) prints as "1000000000000.0" and 1e13 as
    // "1e13"; 1e-6 (point -5) prints as "0.000001" and 1e-7 as "1e-7".
    if (d.point <= max_int_digits && d.point > min_point) return plain(d, true);
    std::string out;
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    // One digit now stands before the point instead of none, so the exponent is one less than
    // `point`.
    out += std::to_string(d.point - 1);
    return out;
}

} // namespace

std::string shortest_f32(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return plain(decompose(value), false);
}

std::string shortest_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return plain(decompose(value), false);
}

std::string fixed(double value, int decimals) {
    // The inner braces take `decimals` as the precision. NaN comes out as fmt's "nan", not the
    // "NaN" of the shortest forms.
    return fmt::format("{:.{}f}", value, decimals);
}

std::string json_f32(float value) {
    if (!std::isfinite(value)) return "null";
    return json_layout(decompose(value), 13, -6);
}

std::string json_f64(double value) {
    if (!std::isfinite(value)) return "null";
    return json_layout(decompose(value), 16, -5);
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the run of characters that need no escape in one piece.
        std::size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        // The run may have reached the end of the text, where s[i] below would be out of range.
        if (i == s.size()) break;

        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8::sequence_length(s, i);
            if (n == 0) {
                out += utf8::replacement_text;
                ++i;
            } else {
                out.append(s.data() + i, n);
                i += n;
            }
            continue;
        }
        if (const auto escape = quote_escape(static_cast<char>(c)); !escape.empty()) {
            out += escape;
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else {
            const char escape[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
            out.append(escape, sizeof escape);
        }
        ++i;
    }
    out.push_back('"');
}

std::string_view quote_escape(char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return {};
    }
}

double f32_as_f64(float value) {
    // Infinities and NaN need no shortest text and convert directly. A direct cast of a finite
    // 0.1f would instead give 0.10000000149011612.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    double out = 0;
    std::from_chars(buf, end, out);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Runs of separators yield no empty words: " a,,b " with "," gives "a" and "b". The results are
// views into `s`, so its bytes must outlive them.
std::vector<std::string_view> words(std::string_view s, std::string_view also_between) {
    const auto between = [also_between](char c) {
        return is_ascii_space(c) || also_between.find(c) != std::string_view::npos;
    };
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && between(s[i]))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && !between(s[i]))
            ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string mask_pair_code(std::string_view pair_code) {
    // Count characters, not bytes, so a code typed with other letters is hidden just as well.
    std::size_t characters = 0;
    for (const char c : pair_code)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++characters;
    // Up to four characters are hidden whole, since showing two would reveal half or more: "ABCD"
    // gives "****" and "ABCDE" gives "AB***".
    if (characters <= 2 * pair_code_shown) return std::string(characters, '*');
    std::string out;
    std::size_t shown = 0;
    std::size_t i = 0;
    for (; i < pair_code.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(pair_code[i]) & 0xc0) != 0x80;
        // Stops at the start of the third character, not after two bytes, so a multi-byte second
        // character is copied complete.
        if (starts && shown == pair_code_shown) break;
        if (starts) ++shown;
        out.push_back(pair_code[i]);
    }
    out.append(characters - pair_code_shown, '*');
    return out;
}

std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
    return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

} // namespace text
