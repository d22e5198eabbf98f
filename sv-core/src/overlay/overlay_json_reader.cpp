/*
 * Parses JSON text held in a string_view with one forward-moving byte index, either into an
 * untyped Content tree or straight into strings, floats and name indexes. Every read returns false
 * after recording a fault, and callers pass the false upwards, so message() describes the last
 * fault recorded. Containers follow a fixed order: enter, eat the opening byte, step with seq_next
 * or map_next_key until End or a failure, leave, then finish_seq or finish_map, which consumes the
 * closing byte. Call end() last to refuse text after the value.
 */
#include "overlay/overlay_json_reader.hpp"

#include "util/text_format.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <system_error>

namespace overlay_api::json_reader {
namespace {

// A text ending inside an array right after an element gets this message; one ending right after a
// comma gets eof_value instead, because a value was due there.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = eof_while_parsing_value;
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for a byte that is no hex digit, so the result must be tested before it is shifted
// into a code unit.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a decimal number text (no sign) that failed to convert lies beyond the largest double
// rather than below the smallest one.
bool magnitude_overflows(std::string_view t) {
    // The conversion has already failed, so the number is either huge or tiny, and the sign of its
    // decimal exponent in scientific form is enough to tell which.
    const auto e = t.find_first_of("eE");
    const std::string_view mantissa = t.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = t.substr(e + 1);
        bool negative = false;
        if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) {
            negative = ex.front() == '-';
            ex.remove_prefix(1);
        }
        // Capping after each digit keeps an exponent of any length from overflowing the
        // accumulator; the capped value still decides the sign for texts of realistic size. The
        // characters are known to be digits because parse_number has checked the grammar.
        for (char c : ex) {
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    const auto dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const auto first = whole.find_first_not_of('0');
    if (first != std::string_view::npos) {
        // Digits after the first non-zero one, plus the written exponent, give the power of ten:
        // 120e300 yields 3 - 0 - 1 + 300 = 302, so it overflows.
        return static_cast<long long>(whole.size() - first) - 1 + exponent >= 0;
    }
    if (dot == std::string_view::npos) return false; // zero
    const std::string_view frac = mantissa.substr(dot + 1);
    const auto nz = frac.find_first_not_of('0');
    if (nz == std::string_view::npos) return false; // zero
    // Zeros after the point push the power down: 0.001e5 has nz = 2 and gives -2 - 1 + 5 = 2,
    // while 0.001e-400 gives -403 and counts as underflow.
    return -static_cast<long long>(nz) - 1 + exponent >= 0;
}

} // namespace

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Unsigned comparison matters: where char is signed, bytes of multi-byte UTF-8 characters
        // would be negative and be taken for control characters below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        if (const auto escape = text::quote_escape(ch); !escape.empty()) {
            out += escape;
        } else if (c == '\0') {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string describe(const Content& value) {
    switch (value.type) {
    case Content::Type::Null:
        return "null";
    case Content::Type::Bool:
        return fmt::format("boolean `{}`", value.b);
    case Content::Type::U64:
        return fmt::format("integer `{}`", value.u);
    case Content::Type::I64:
        return fmt::format("integer `{}`", value.i);
    case Content::Type::F64:
        return fmt::format("floating point `{}`", text::json_f64(value.f));
    case Content::Type::String:
        return "string " + debug_quote(value.s);
    case Content::Type::Seq:
        return "sequence";
    case Content::Type::Map:
        return "map";
    }
    // Unreachable for the listed types, but it keeps control from running off the end if the enum
    // holds some other value.
    return "map";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name) {
    return fmt::format("duplicate field `{}`", name);
}

// Names are listed in table order: for the names a and b, an input of x gives "unknown variant
// `x`, expected one of `a`, `b`".
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t n) {
    std::string list;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) list += ", ";
        list += fmt::format("`{}`", names[k]);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

// ---- faults -------------------------------------------------------------------------------

bool Reader::error_here(std::string_view message) {
    fault_ = Fault{std::string(message), i_};
    return false;
}

// Use this while the offending byte is still ahead: the extra 1 counts it, so a lone x reports
// column 1 rather than 0. At the end of the text there is no byte to count, hence the cap.
bool Reader::error_peeked(std::string_view message) {
    fault_ = Fault{std::string(message), std::min(s_.size(), i_ + 1)};
    return false;
}

bool Reader::custom(std::string message) {
    fault_ = Fault{std::move(message), std::nullopt};
    return false;
}

// Does nothing when the fault already has a position, so it can be called at each enclosing level
// without moving a syntax error.
void Reader::fix_position() {
    if (fault_ && !fault_->at) fault_->at = i_;
}

std::string Reader::message() const {
    if (!fault_) return {};
    if (!fault_->at) return fault_->message;
    const std::size_t at = std::min(*fault_->at, s_.size());
    const std::string_view before = s_.substr(0, at);
    const auto nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const auto line = 1 + std::count(before.begin(), before.begin() + line_start, '\n');
    return fmt::format("{} at line {} column {}", fault_->message, line, at - line_start);
}

// ---- syntax -------------------------------------------------------------------------------

std::optional<unsigned char> Reader::peek_ws() {
    while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++i_;
    }
    return std::nullopt;
}

bool Reader::enter() {
    // The count starts at max_depth, 128, so the 128th nested level brings it to 0 and is refused.
    // This bounds the recursion of parse_any and with it the stack use.
    if (--depth_left_ == 0) return error_peeked(recursion_limit);
    return true;
}

// The first letter was consumed by the caller, so rest is "ull" for null. The mismatching byte is
// consumed before the fault, which makes "nulx" report column 4. What follows the word is left for
// the next step to judge.
bool Reader::parse_ident(std::string_view rest) {
    for (char want : rest) {
        if (i_ == s_.size()) return error_here(eof_value);
        const char got = s_[i_++];
        if (got != want) return error_here(expected_ident);
    }
    return true;
}

// Checks the JSON grammar by hand before any conversion, since from_chars accepts forms JSON
// forbids, such as a leading zero or "inf". On entry i_ is at the first digit, past any minus
// sign, while start is at the sign or at that same digit.
bool Reader::parse_number(bool positive, std::size_t start, Content& out) {
    const std::size_t n = s_.size();
    auto digit_at = [&](std::size_t k) {
        return k < n && is_digit(static_cast<unsigned char>(s_[k]));
    };
    if (i_ == n) return error_here(eof_value);
    const auto first = static_cast<unsigned char>(s_[i_++]);
    if (first == '0') {
        // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
        if (digit_at(i_)) return error_peeked(invalid_number);
    } else if (first >= '1' && first <= '9') {
        while (digit_at(i_))
            ++i_;
    } else {
        return error_here(invalid_number);
    }
    bool is_float = false;
    if (i_ < n && s_[i_] == '.') {
        ++i_;
        is_float = true;
        // At least one digit must follow the point; "1." at the end of the text is reported as
        // unfinished, "1.x" as invalid.
        if (!digit_at(i_)) return error_peeked(i_ < n ? invalid_number : eof_value);
        while (digit_at(i_))
            ++i_;
    }
    if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        is_float = true;
        if (i_ < n && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
        if (i_ == n) return error_here(eof_value);
        if (!is_digit(static_cast<unsigned char>(s_[i_++]))) return error_here(invalid_number);
        while (digit_at(i_))
            ++i_;
    }
    const std::string_view textual = s_.substr(start, i_ - start);
    // The sign is cut off because from_chars refuses a minus sign for unsigned types.
    const std::string_view magnitude = positive ? textual : textual.substr(1);
    if (!is_float) {
        std::uint64_t value = 0;
        const auto [p, ec] =
            std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
        (void)p;
        if (ec == std::errc()) {
            if (positive) {
                out = Content{};
                out.type = Content::Type::U64;
                out.u = value;
                return true;
            }
            constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
            // Zero is left out so that -0 falls through to the float path and keeps its sign,
            // which an integer cannot hold.
            if (value != 0 && value <= min_magnitude) {
                out = Content{};
                out.type = Content::Type::I64;
                // 2^63 does not fit a positive int64_t, so negating it would overflow; the minimum
                // is named directly. -9223372036854775808 is thus still I64, and one less becomes
                // F64.
                out.i = value == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(value);
                return true;
            }
        }
        // Beyond 64 bits, below the smallest signed value, or minus zero: a float.
    }
    double value = 0.0;
    const auto [p, ec] = std::from_chars(textual.data(), textual.data() + textual.size(), value);
    (void)p;
    // from_chars reports overflow and underflow with the same code and leaves value unset.
    // Overflow such as 1e400 is refused, while 1e-400 is accepted as zero with its sign kept.
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_overflows(magnitude)) return error_here(number_out_of_range);
        value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc() || !std::isfinite(value)) {
        return error_here(number_out_of_range);
    }
    out = Content{};
    out.type = Content::Type::F64;
    out.f = value;
    return true;
}

bool Reader::decode_hex(std::uint32_t& out) {
    if (i_ + 4 > s_.size()) {
        // Moving to the end makes the fault point at the end of the text. The length is tested
        // before the digits, so fewer than four remaining bytes count as an unfinished string even
        // if one of them is a quote.
        i_ = s_.size();
        return error_here(eof_string);
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_value(static_cast<unsigned char>(s_[i_]));
        ++i_;
        if (v < 0) return error_here(invalid_escape);
        out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

bool Reader::parse_escape(std::string& out) {
    if (i_ == s_.size()) return error_here(eof_string);
    const char c = s_[i_++];
    switch (c) {
    case '"':
        out.push_back('"');
        return true;
    case '\\':
        out.push_back('\\');
        return true;
    case '/':
        out.push_back('/');
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        break;
    default:
        return error_here(invalid_escape);
    }
    std::uint32_t n = 0;
    if (!decode_hex(n)) return false;
    // The low half of a pair cannot come first, and a surrogate by itself has no UTF-8 form.
    if (n >= 0xDC00 && n <= 0xDFFF) return error_here(lone_leading_surrogate);
    if (n >= 0xD800 && n <= 0xDBFF) {
        if (i_ == s_.size()) return error_here(eof_string);
        if (s_[i_++] != '\\') return error_here(unexpected_end_of_hex);
        if (i_ == s_.size()) return error_here(eof_string);
        if (s_[i_++] != 'u') return error_here(unexpected_end_of_hex);
        std::uint32_t n2 = 0;
        if (!decode_hex(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here(lone_leading_surrogate);
        n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    }
    if (n > 0x10FFFF) return error_here(invalid_code_point);
    utf8::append(out, n);
    return true;
}

// Replaces the contents of out, and may leave a partial text there when it fails. The UTF-8 check
// runs once, at the closing quote, so its fault is positioned just after that quote.
bool Reader::parse_str(std::string& out) {
    out.clear();
    for (;;) {
        if (i_ == s_.size()) return error_here(eof_string);
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            // Raw bytes are copied as they are; text that is not UTF-8 is refused here.
            if (!utf8::valid(out)) {
                return error_here(invalid_code_point);
            }
            return true;
        }
        // The byte is consumed before it is judged, so a raw newline inside a string is reported
        // at column 0 of the following line.
        ++i_;
        if (c == '\\') {
            if (!parse_escape(out)) return false;
        } else if (c < 0x20) {
            return error_here(control_character);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

// The step every container takes before an element: past the `,` that separates it from the one
// before (none before the first), or End at the closing byte. On Element, `next` is the byte the
// element starts with (not consumed).
Reader::Next Reader::element_start(bool& first, unsigned char close, std::string_view eof_container,
                                   std::string_view expected_comma_or_end, unsigned char& next) {
    auto p = peek_ws();
    if (!p) {
        error_peeked(eof_container);
        return Next::Fail;
    }
    // The closing byte is left in place for finish_seq or finish_map to consume.
    if (*p == close) return Next::End;
    // A comma before the first element is not skipped: in [,1] it is handed on as the start of an
    // element, and the value parser refuses it.
    if (*p == ',' && !first) {
        eat();
        p = peek_ws();
    } else if (first) {
        first = false;
    } else {
        error_peeked(expected_comma_or_end);
        return Next::Fail;
    }
    if (!p) {
        error_peeked(eof_value);
        return Next::Fail;
    }
    next = *p;
    return Next::Element;
}

Reader::Next Reader::seq_next(bool& first) {
    unsigned char next = 0;
    const Next step = element_start(first, ']', eof_list, expected_list_comma_or_end, next);
    if (step != Next::Element) return step;
    // A closing byte here can only come after a comma, as in [1,], because element_start returns
    // End for one that follows an element.
    if (next == ']') {
        error_peeked(trailing_comma);
        return Next::Fail;
    }
    return Next::Element;
}

// Repeated keys are not detected here; whoever collects the members decides what a duplicate
// means. The colon is left for object_colon.
Reader::Next Reader::map_next_key(bool& first, std::string& key) {
    unsigned char next = 0;
    const Next step = element_start(first, '}', eof_object, expected_object_comma_or_end, next);
    if (step != Next::Element) return step;
    if (next == '"') {
        eat();
        return parse_str(key) ? Next::Element : Next::Fail;
    }
    error_peeked(next == '}' ? trailing_comma : key_must_be_string);
    return Next::Fail;
}

bool Reader::object_colon() {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_object);
    if (*p != ':') return error_peeked(expected_colon);
    eat();
    return true;
}

bool Reader::end_seq() {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_list);
    if (*p == ']') {
        eat();
        return true;
    }
    // Reached when a caller stops before seq_next returned End, or when finish cleans up after a
    // failure. With one element read, [1,] gives the trailing comma message and [1,2] the trailing
    // characters one.
    if (*p == ',') {
        eat();
        const auto q = peek_ws();
        return error_peeked(q && *q == ']' ? trailing_comma : trailing_characters);
    }
    return error_peeked(trailing_characters);
}

bool Reader::end_map() {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_object);
    if (*p == '}') {
        eat();
        return true;
    }
    // Unlike end_seq, this does not look past the comma, so unread members are also reported as a
    // trailing comma.
    return error_peeked(*p == ',' ? trailing_comma : trailing_characters);
}

bool Reader::finish(bool ok, bool (Reader::*end_container)()) {
    if (ok) return (this->*end_container)();
    // The closing step can record a fault of its own, so the first one is set aside and put back.
    // The step still runs because it moves the index past the closing byte: if a caller raises a
    // missing field after reading all of {"a":1}, the fault lands on column 7 instead of 6. Faults
    // that already have a position keep it.
    auto kept = std::move(fault_);
    (this->*end_container)();
    fault_ = std::move(kept);
    fix_position();
    return false;
}

bool Reader::finish_seq(bool ok) {
    return finish(ok, &Reader::end_seq);
}

bool Reader::finish_map(bool ok) {
    return finish(ok, &Reader::end_map);
}

bool Reader::end() {
    if (peek_ws()) return error_peeked(trailing_characters);
    return true;
}

// Overwrites out with the value ahead and recurses for nested ones. After a failure out may hold a
// partly built tree and should not be used.
bool Reader::parse_any(Content& out) {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_value);
    switch (*p) {
    case 'n':
        eat();
        out = Content{};
        return parse_ident("ull");
    case 't':
    case 'f':
        eat();
        out = Content{};
        out.type = Content::Type::Bool;
        out.b = *p == 't';
        return parse_ident(out.b ? "rue" : "alse");
    case '-': {
        const std::size_t start = i_;
        eat();
        return parse_number(false, start, out);
    }
    case '"':
        eat();
        out = Content{};
        out.type = Content::Type::String;
        return parse_str(out.s);
    case '[': {
        // enter comes before eat because its fault counts the bracket as the peeked byte.
        if (!enter()) return false;
        eat();
        out = Content{};
        out.type = Content::Type::Seq;
        bool first = true;
        bool ok = true;
        for (;;) {
            const Next next = seq_next(first);
            if (next == Next::End) break;
            // The new element is filled in place. The reference stays valid because the recursion
            // grows the element's own vectors, not the one that holds it.
            if (next == Next::Fail || !parse_any(out.elems.emplace_back())) {
                ok = false;
                break;
            }
        }
        // The level is given back on failure as well, which keeps the count matched with enter
        // before the closing step runs.
        leave();
        return finish_seq(ok);
    }
    case '{': {
        if (!enter()) return false;
        eat();
        out = Content{};
        out.type = Content::Type::Map;
        bool first = true;
        bool ok = true;
        for (;;) {
            std::string key;
            const Next next = map_next_key(first, key);
            if (next == Next::End) break;
            if (next == Next::Fail || !object_colon()) {
                ok = false;
                break;
            }
            // The key is added only once its colon is read, and its value slot follows at once, so
            // keys and elems keep equal length even when the value fails to parse.
            out.keys.push_back(std::move(key));
            if (!parse_any(out.elems.emplace_back())) {
                ok = false;
                break;
            }
        }
        leave();
        return finish_map(ok);
    }
    default:
        // The first digit is not consumed here, since parse_number reads it itself to check for a
        // leading zero.
        if (is_digit(*p)) return parse_number(true, i_, out);
        return error_peeked(expected_value);
    }
}

bool Reader::peek_invalid_type(std::string_view expected) {
    const auto p = peek_ws();
    const unsigned char c = p ? *p : 0;
    std::string found;
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_digit(c)) {
        Content value;
        if (!parse_any(value)) return false;
        found = describe(value);
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else {
        return error_peeked(expected_value);
    }
    custom(invalid_type(found, expected));
    // Positioned at once, so an enclosing finish will not move this fault to the end of its
    // container.
    fix_position();
    return false;
}

bool Reader::read_string(std::string& out) {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_value);
    if (*p != '"') return peek_invalid_type("a string");
    eat();
    return parse_str(out);
}

bool Reader::read_f32(float& out) {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_value);
    if (*p != '-' && !is_digit(*p)) return peek_invalid_type("f32");
    Content value;
    if (!parse_any(value)) return false;
    // A value starting with a minus sign or digit parses to U64, I64 or F64, so the default case
    // is F64. The integer cases need no range test: even 2^64 is far below the largest float,
    // though large integers may lose precision.
    switch (value.type) {
    case Content::Type::U64:
        out = static_cast<float>(value.u);
        break;
    case Content::Type::I64:
        out = static_cast<float>(value.i);
        break;
    default:
        if (!fits_f32(value.f)) return error_here(number_out_of_range);
        out = static_cast<float>(value.f);
        break;
    }
    return true;
}

// On success index is the name's place in the table, so the order of names must match what the
// caller maps it to. On failure index is left untouched. Matching is exact, including case.
bool Reader::read_identifier(const std::string_view* names, std::size_t n, std::size_t& index,
                             std::string_view expected) {
    const auto p = peek_ws();
    if (!p) return error_peeked(eof_value);
    if (*p != '"') return peek_invalid_type(expected);
    eat();
    std::string name;
    if (!parse_str(name)) return false;
    const auto* found = std::find(names, names + n, name);
    if (found == names + n) {
        custom(unknown_variant(name, names, n));
        fix_position();
        return false;
    }
    index = static_cast<std::size_t>(found - names);
    return true;
}

} // namespace overlay_api::json_reader
