#pragma once
// The struct-literal notation of the preferences: a record is "(key:value,...)", a list
// "[a,b]", a fixed tuple "(a,b)", text "\"...\"" with backslash escapes, an enumeration value its
// variant name (a variant with a number "Name(n)"), an optional value "None" or "Some(v)".
//
// Reading happens in two steps: `parse` turns the text into a generic value tree (accepting white
// space, "//" and "/* */" comments, type names before records and trailing commas), then the typed
// reader of each record (prefs.cpp) takes what it knows from the tree. Writing is done by the
// typed writer with the token helpers below, and produces one line without white space.
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace prefs_notation {

// Deepest nesting of brackets ("(", "[", "Name(") the reader accepts.
inline constexpr int max_depth = 128;

struct Value {
    enum class Kind : std::uint8_t {
        Struct, // "(k:v,...)" or "Name(k:v,...)"; keys[i] belongs to items[i]
        Tuple,  // "(a,b)", "Name(a)" (variants with data, Some), "()" and "Name()"
        List,   // "[a,b]"
        Text,   // decoded text
        Number, // the token as written: digits with optional sign, point and exponent
        Ident,  // a bare name: true, false, None, inf, NaN, a variant name
    };
    Kind kind = Kind::Ident;
    std::string text;              // Text: decoded; Number/Ident: the token; Struct/Tuple: name
    std::vector<std::string> keys; // Struct only
    std::vector<Value> items;      // Struct, Tuple, List
};

std::string_view kind_name(Value::Kind kind);

// Parses exactly one value; only white space and comments may follow it.
Result<Value> parse(std::string_view text);

// --- Writer tokens -------------------------------------------------------------------------------

// "\"...\"" with \\ \" \' \t \r \n \0 and \u{hex} for characters that are not printable or that
// only extend the preceding grapheme. Bytes that are not valid UTF-8 are written unchanged.
std::string quote(std::string_view text);
// Shortest round-trip decimal, never with an exponent, ".0" appended to whole numbers;
// "inf", "-inf", "NaN".
std::string float_text(float value);
std::string float_text(double value);
inline std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

// True for code points written as \u{...}.
bool needs_unicode_escape(char32_t c);

} // namespace prefs_notation
