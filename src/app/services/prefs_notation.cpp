/*
 * Reads a text notation of records, tuples, lists, quoted texts, numbers and names into a tree of
 * `Value`, and writes texts and floats in the same notation. `Parser` is a recursive descent over
 * one cursor: `value` chooses a branch by the first character, and `parens` and `list` come back
 * to it through `item`. The first error ends the whole parse. `quote` emits just the escapes that
 * the parser's `text` reads.
 */
#include "app/services/prefs_notation.hpp"

#include "util/text_format.hpp"
#include "util/utf8.hpp"

#include <cmath>
#include <fmt/format.h>

namespace prefs_notation {
namespace {

bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
    return is_ident_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The digit's value, or -1 for any other character; callers test for a negative result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each method starts at `pos_` and on success leaves it just behind what it read. After an error
// the position no longer matters, as nothing resumes.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // One value makes up the whole text; after it only blanks and comments may follow.
    Result<Value> document() {
        Value v;
        if (auto r = value(v); !r) return Unexpected(r.error());
        if (auto r = skip_blank(); !r) return Unexpected(r.error());
        if (pos_ < s_.size()) return error("trailing characters after the value");
        return v;
    }

private:
    using Status = Result<void>;

    // Finds line and column by counting from the start, which costs time only on failure. Both
    // begin at 1 and the column counts bytes: position 3 in "a\nbc" is reported as 2:2.
    Unexpected error(std::string_view what) const {
        int line = 1;
        int column = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return fail("{}:{}: {}", line, column, what);
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // The '\0' at the end matches no expected character, so callers can compare without a bounds
    // check.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    Status skip_blank() {
        while (!at_end()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                while (!at_end() && s_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                const auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return error("unclosed block comment");
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return {};
    }

    // Empty, with the cursor unmoved, when no name starts here. The view points into the source
    // text, so it stays valid as the cursor moves on.
    std::string_view ident() {
        const std::size_t start = pos_;
        if (!at_end() && is_ident_start(s_[pos_])) {
            ++pos_;
            while (!at_end() && is_ident_char(s_[pos_]))
                ++pos_;
        }
        return s_.substr(start, pos_ - start);
    }

    // Bounds the recursion, and with it the stack that deeply nested input can use. `parens` and
    // `list` lower the depth again on success; brackets side by side therefore do not add up.
    Status enter() {
        if (++depth_ > max_depth) return error("nesting deeper than 128 levels");
        return {};
    }

    Status value(Value& out) {
        if (auto r = skip_blank(); !r) return r;
        if (at_end()) return error("unexpected end of text, expected a value");
        const char c = peek();
        if (c == '(') return parens(out, {});
        if (c == '[') return list(out);
        if (c == '"') return text(out);
        if (c == '-' || c == '+' || is_digit(c)) return number(out);
        if (is_ident_start(c)) {
            const std::string_view name = ident();
            // Blanks and comments may stand between a name and its "(". If no "(" follows, the
            // cursor returns to the end of the name, and the name alone is the value.
            const std::size_t after = pos_;
            if (auto r = skip_blank(); !r) return r;
            if (peek() == '(') return parens(out, name);
            pos_ = after;
            out.kind = Value::Kind::Ident;
            out.text = std::string(name);
            return {};
        }
        return error(fmt::format("unexpected character `{}`", c));
    }

    // After an optional name: "(" starts a record when its first item is "key:", else a tuple.
    Status parens(Value& out, std::string_view name) {
        if (auto r = enter(); !r) return r;
        ++pos_; // '('
        out.text = std::string(name);
        if (auto r = skip_blank(); !r) return r;
        // Looks ahead and then rewinds: "(a: 1)" finds ':' after the name and is a record, while
        // "(a, 1)" finds ',' and is a tuple. "()" is a tuple without items.
        const std::size_t start = pos_;
        bool is_struct = false;
        if (is_ident_start(peek())) {
            ident();
            if (auto r = skip_blank(); !r) return r;
            is_struct = peek() == ':';
        }
        pos_ = start;
        out.kind = is_struct ? Value::Kind::Struct : Value::Kind::Tuple;
        for (;;) {
            if (auto r = skip_blank(); !r) return r;
            if (peek() == ')') break;
            if (is_struct) {
                if (!is_ident_start(peek())) return error("expected a field name");
                std::string key(ident());
                // Refuses a repeated key, so a field has one value. The scan is linear in the
                // number of fields.
                for (const auto& k : out.keys)
                    if (k == key) return error(fmt::format("duplicate field `{}`", key));
                if (auto r = skip_blank(); !r) return r;
                if (peek() != ':') return error("expected `:` after the field name");
                ++pos_;
                // The key is added just before `item` adds its value, so `keys[i]` belongs to
                // `items[i]`.
                out.keys.push_back(std::move(key));
            }
            if (auto r = item(out, ')'); !r) return r;
        }
        ++pos_; // ')'
        --depth_;
        return {};
    }

    Status list(Value& out) {
        if (auto r = enter(); !r) return r;
        ++pos_; // '['
        out.kind = Value::Kind::List;
        for (;;) {
            if (auto r = skip_blank(); !r) return r;
            if (peek() == ']') break;
            if (auto r = item(out, ']'); !r) return r;
        }
        ++pos_; // ']'
        --depth_;
        return {};
    }

    // One item of a record or list, then the `,` after it, unless `close` ends the items there.
    Status item(Value& out, char close) {
        Value v;
        if (auto r = value(v); !r) return r;
        out.items.push_back(std::move(v));
        if (auto r = skip_blank(); !r) return r;
        // After a comma the caller's loop looks for the closing bracket first, so "[1, 2,]" is
        // accepted with two items. "[1 2]" fails here, and so does text that ends early.
        if (peek() == ',') {
            ++pos_;
        } else if (peek() != close) {
            return error(fmt::format("expected `,` or `{}`", close));
        }
        return {};
    }

    // Checks the form and keeps the spelling; nothing is converted, so no digits are lost and no
    // range is checked here. "+5", "1." and "1.5e-3" pass, "-.5" does not.
    Status number(Value& out) {
        const std::size_t start = pos_;
        if (peek() == '-' || peek() == '+') ++pos_;
        // Reached for "-inf" and "+inf" only: without a sign, `value` sees a letter first and
        // returns "inf" as a name. The character after it is tested so that "-info" is not taken
        // as infinity.
        if (s_.substr(pos_, 3) == "inf" &&
            (pos_ + 3 >= s_.size() || !is_ident_char(s_[pos_ + 3]))) {
            pos_ += 3;
        } else {
            if (!is_digit(peek())) return error("expected digits");
            while (is_digit(peek()))
                ++pos_;
            if (peek() == '.') {
                ++pos_;
                while (is_digit(peek()))
                    ++pos_;
            }
            if (peek() == 'e' || peek() == 'E') {
                ++pos_;
                if (peek() == '-' || peek() == '+') ++pos_;
                if (!is_digit(peek())) return error("expected exponent digits");
                while (is_digit(peek()))
                    ++pos_;
            }
            // Stops "12ab" or "0x10" from being read as a number with a name stuck to it.
            if (is_ident_char(peek())) return error("unexpected character in number");
        }
        out.kind = Value::Kind::Number;
        out.text = std::string(s_.substr(start, pos_ - start));
        return {};
    }

    Status text(Value& out) {
        ++pos_; // '"'
        out.kind = Value::Kind::Text;
        std::string& t = out.text;
        for (;;) {
            if (at_end()) return error("unterminated text");
            const char c = s_[pos_++];
            if (c == '"') return {};
            if (c != '\\') {
                // Any other byte is taken as it stands, line breaks and invalid UTF-8 included.
                t.push_back(c);
                continue;
            }
            if (at_end()) return error("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
            case '\\':
            case '"':
            case '\'':
                t.push_back(e);
                break;
            case 'n':
                t.push_back('\n');
                break;
            case 'r':
                t.push_back('\r');
                break;
            case 't':
                t.push_back('\t');
                break;
            case '0':
                t.push_back('\0');
                break;
            case 'x': {
                const int hi = pos_ < s_.size() ? hex_value(s_[pos_]) : -1;
                const int lo = pos_ + 1 < s_.size() ? hex_value(s_[pos_ + 1]) : -1;
                // The first digit is at most 7, so the escape gives a single ASCII byte and cannot
                // leave half a UTF-8 sequence. "\x41" is 4 * 16 + 1 = 65, 'A'.
                if (hi < 0 || lo < 0 || hi > 7) return error("invalid \\x escape");
                pos_ += 2;
                t.push_back(static_cast<char>(hi * 16 + lo));
                break;
            }
            case 'u': {
                if (peek() != '{') return error("expected `{` after \\u");
                ++pos_;
                char32_t code = 0;
                int digits = 0;
                while (!at_end() && s_[pos_] != '}') {
                    const int h = hex_value(s_[pos_]);
                    if (h < 0 || ++digits > 6) return error("invalid \\u escape");
                    code = code * 16 + static_cast<char32_t>(h);
                    ++pos_;
                }
                if (at_end() || digits == 0) return error("invalid \\u escape");
                ++pos_; // '}'
                // Surrogates and values above the last code point are not characters and have no
                // valid UTF-8 form.
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return error("invalid \\u escape");
                utf8::append(t, code);
                break;
            }
            default:
                return error(fmt::format("unknown escape `\\{}`", e));
            }
        }
    }

    // A view: the source text must outlive the parser.
    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Keeps `float` and `double` apart, so a `float` is not widened before its text is made. "-inf"
// reads back as a number, but "inf" and "NaN" read back as names, which a reader of floats has to
// allow for.
template <class F>
std::string float_text_of(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string s;
    if constexpr (sizeof(F) == sizeof(float)) {
        s = text::shortest_f32(value);
    } else {
        s = text::shortest_f64(value);
    }
    // Marks the text as a float: a shortest form of "3" becomes "3.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

} // namespace

std::string_view kind_name(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Struct:
        return "a record";
    case Value::Kind::Tuple:
        return "a tuple";
    case Value::Kind::List:
        return "a list";
    case Value::Kind::Text:
        return "text";
    case Value::Kind::Number:
        return "a number";
    case Value::Kind::Ident:
        break;
    }
    return "a name";
}

// Names and texts are copied into the tree while parsing.
Result<Value> parse(std::string_view text) {
    return Parser(text).document();
}

bool needs_unicode_escape(char32_t c) {
    struct Range {
        char32_t lo, hi;
    };
    // Control and format characters, separators, private use, non-characters, and the common
    // combining marks (characters that only extend the preceding grapheme).
    static constexpr Range ranges[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0300, 0x036F},
        {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
        {0x05C4, 0x05C5}, {0x05C7, 0x05C7},   {0x0600, 0x0605},   {0x0610, 0x061A},
        {0x061C, 0x061C}, {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DD},
        {0x06DF, 0x06E4}, {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x070F, 0x070F},
        {0x180E, 0x180E}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
        {0x2028, 0x202E}, {0x2060, 0x206F},   {0x20D0, 0x20FF},   {0xD800, 0xF8FF},
        {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
        {0xFFFE, 0xFFFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    };
    // Both ends of a range are included. Each range is tried in turn, so the table does not depend
    // on its order.
    for (const Range& r : ranges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t len = utf8::decode(text, i, c);
        // A length of 0 means no character could be decoded at `i`. One byte is copied and
        // decoding tries again at the next, so a bad byte does not swallow the valid text behind
        // it.
        if (len == 0) {
            out.push_back(text[i]); // not UTF-8: kept byte for byte
            ++i;
            continue;
        }
        // The short escapes come first because tab, line breaks and the null character also lie in
        // the ranges of `needs_unicode_escape` and would otherwise get the longer form.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (needs_unicode_escape(c)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                out.append(text.substr(i, len));
            }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string float_text(float value) {
    return float_text_of(value);
}
std::string float_text(double value) {
    return float_text_of(value);
}

} // namespace prefs_notation
