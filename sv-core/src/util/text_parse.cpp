/*
 * Parses numbers strictly and walks text as UTF-8. A number parser accepts the whole string or
 * returns nullopt: it takes off at most one sign, checks the form of the rest itself and only then
 * converts, so surrounding blanks and trailing characters are refused. The white-space functions
 * step by code point through decode and decode_last, which read a malformed byte as U+FFFD of
 * length one, so every step advances and none fails. Nothing here keeps state between calls.
 */
#include "util/text_parse.hpp"

#include "util/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace text_parse {
namespace {

// Decodes one code point at `pos` (< s.size()) and returns its length; a byte that is not UTF-8
// reads as U+FFFD of length 1.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
    if (const std::size_t n = utf8::decode(s, pos, cp); n != 0) return n;
    cp = utf8::replacement;
    return 1;
}

// Decodes the code point that ends at `end` (exclusive, > `begin`) without looking before
// `begin`, and returns its length: a whole valid sequence, or else the last byte alone, which reads
// as U+FFFD (a stray continuation byte never joins the bytes before it).
std::size_t decode_last(std::string_view s, std::size_t begin, std::size_t end, char32_t& cp) {
    std::size_t start = end - 1;
    // Goes back over continuation bytes to a possible lead byte, four bytes at most, the longest
    // UTF-8 sequence.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u)
        --start;
    // The sequence must end exactly at `end`. The bytes C2 A0 decode as two and are taken
    // together; an 'x' followed by a stray A0 decodes as one byte against a span of two, so A0 is
    // reported alone.
    if (utf8::decode(s, start, cp) == end - start) return end - start;
    cp = utf8::replacement;
    return 1;
}

// Lowers the ASCII letters of `a` only, so `b` must be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// digits [ '.' digits ] | '.' digits, then [ (e|E) [sign] digits ].
bool is_decimal_form(std::string_view s) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++frac_digits;
    }
    // One digit on either side is enough: "5." and ".5" pass, "." and the empty text do not.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // Empty text is not all digits, so "1e" and "1e+" fail. f32 and f64 rely on this when they
        // read the character after the 'e'.
        if (!all_digits(s.substr(i))) return false;
        return true;
    }
    return i == s.size();
}

} // namespace

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Stops at the first malformed sequence and reports its offset in bytes from zero; empty text
// passes.
Result<void> check_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto n = utf8::sequence_length(s, i);
        if (n == 0) return fail("invalid UTF-8 at byte {}", i);
        i += n;
    }
    return {};
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto n = utf8::sequence_length(s, i);
        // Replaces one byte and tries again at the next, so valid text right after a broken
        // sequence survives.
        if (n == 0) {
            out += utf8::replacement_text;
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The code points of Unicode's White_Space property, a wider set than text::is_ascii_space. The
// zero-width space U+200B is not among them.
bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t cp = 0;
        const auto n = decode(s, start, cp);
        if (!is_whitespace(cp)) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        char32_t cp = 0;
        // `start` is the floor, so the backward walk cannot reach into what the forward loop
        // removed. For text that is all white space the loop does not run and the result is empty.
        const auto n = decode_last(s, start, end, cp);
        if (!is_whitespace(cp)) break;
        end -= n;
    }
    return s.substr(start, end - start);
}

std::optional<Span> find_whitespace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        const auto n = decode(s, i, cp);
        // Gives the byte length along with the position, because white space may take several
        // bytes: a caller that splits here must skip all of them.
        if (is_whitespace(cp)) return Span{i, n};
        i += n;
    }
    return std::nullopt;
}

std::optional<float> f32(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    // The sign is taken off by hand because from_chars refuses a leading '+'.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return negative ? -inf : inf;
    if (equals_ignore_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
    // Needed before from_chars, which would itself accept a '-' and so let "+-1" through.
    if (!is_decimal_form(body)) return std::nullopt;

    float value = 0;
    const auto [ptr, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the float range: overflow gives infinity, underflow zero. A double tells which
        // unless the text is beyond the double range too; then the exponent's sign decides.
        double wide = 0;
        const auto r = std::from_chars(body.data(), body.data() + body.size(), wide,
                                       std::chars_format::general);
        bool huge = false;
        if (r.ec == std::errc{}) {
            // 1e39 is too large for a float but reads as a double above 1, so it becomes infinity;
            // 1e-60 reads as a double below 1 and becomes zero.
            huge = std::fabs(wide) > 1.0;
        } else {
            const auto e = body.find_first_of("eE");
            huge = e != std::string_view::npos ? body.substr(e + 1).front() != '-'
                                               : body.find_first_of("123456789") < body.find('.');
        }
        value = huge ? inf : 0.0f;
    } else if (ec != std::errc{} || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating last keeps the sign of zero, so "-0" gives -0.0, and turns "-1e39" into negative
    // infinity.
    return negative ? -value : value;
}

std::optional<double> f64(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return negative ? -inf : inf;
    if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (!is_decimal_form(body)) return std::nullopt;

    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: the exponent's sign (or, without one, a large integer part)
        // tells overflow, which gives infinity, from underflow, which gives zero.
        const auto e = body.find_first_of("eE");
        // Without a point, find returns npos, which is above any digit's position, so a plain
        // integer of 400 digits counts as huge. With "0." and 400 zeros before a 1, the first
        // nonzero digit lies after the point and the result is zero.
        const bool huge = e != std::string_view::npos
                              ? body.substr(e + 1).front() != '-'
                              : body.find_first_of("123456789") < body.find('.');
        value = huge ? inf : 0.0;
    } else if (ec != std::errc{} || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int32_t> i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        // Allows 2^31 itself, one above the largest positive value, so that "-2147483648" can
        // still be negated below. Leaving early also keeps the 64-bit sum from overflowing on long
        // input.
        if (v > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) v = -v;
    // Catches the case let through above: 2147483648 without a minus.
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

namespace {

// Decimal digits after an optional '+', at most `max`; the check comes before each step, so no
// length of input wraps.
std::optional<std::uint64_t> bounded_unsigned(std::string_view s, std::uint64_t max) {
    // A '-' is not taken off and fails the digit check, so even "-0" is refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rearranged from v * 10 + digit > max. With max 255, "255" reaches v = 25 and digit 5,
        // where 250 / 10 = 25 lets it pass; "256" gives 249 / 10 = 24 and stops. `max` must be at
        // least 9, or the subtraction could wrap.
        if (v > (max - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

} // namespace

std::optional<std::uint8_t> u8(std::string_view s) {
    if (const auto v = bounded_unsigned(s, 255)) return static_cast<std::uint8_t>(*v);
    return std::nullopt;
}

std::optional<std::uint16_t> u16(std::string_view s) {
    if (const auto v = bounded_unsigned(s, 65535)) return static_cast<std::uint16_t>(*v);
    return std::nullopt;
}

std::optional<std::uint32_t> u32(std::string_view s) {
    if (const auto v = bounded_unsigned(s, std::numeric_limits<std::uint32_t>::max()))
        return static_cast<std::uint32_t>(*v);
    return std::nullopt;
}

std::optional<std::uint64_t> u64(std::string_view s) {
    // The bound is the type's own maximum, so a sum that wrapped could not be noticed afterwards:
    // 18446744073709551616 is refused before its last digit is added.
    return bounded_unsigned(s, std::numeric_limits<std::uint64_t>::max());
}

} // namespace text_parse
