#pragma once
// Number-to-text rules used across console lines, logs, labels and JSON.
//
//  - `shortest_f32` / `shortest_f64`: the shortest decimal text that reads back as the same value,
//    never with an exponent, and without a trailing ".0" (1.0f -> "1", 1e-7f -> "0.0000001").
//    This is how floats appear in console lines and log records.
//  - `fixed(v, n)`: exactly n decimals ("{:.1f}"-style; note fmt's "{:.1}" means significant
//  digits).
//  - `json_f32` / `json_f64`: a JSON number text in the shortest round-trip form, always with a
//    fraction or exponent for floats ("1.0", "0.1", "1e-7"), "null" for NaN and infinities.
//  - `append_json_string`: a JSON string literal, escaped, with invalid UTF-8 replaced.
//  - `mask_pair_code`: a peer-to-peer pair code as logs and console lines may show it.
//  - `counted`: a count with its noun in the singular or the plural.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

std::string shortest_f32(float value);
std::string shortest_f64(double value);
std::string fixed(double value, int decimals);

std::string json_f32(float value);
std::string json_f64(double value);

// Appends `s` as a JSON string: in double quotes, with '"', '\\' and the control characters
// escaped (\b \f \n \r \t, others as \u00XX) and every byte that is not valid UTF-8 replaced
// by U+FFFD, so the result is valid JSON whatever bytes came in (texts from a vehicle may hold
// any).
void append_json_string(std::string& out, std::string_view s);
// The backslash escape that JSON and the debug quoting of error messages share for `c` (quote,
// backslash, line feed, carriage return, tab), or empty for any other character.
std::string_view quote_escape(char c);

// The double whose shortest text equals the float's shortest text (0.1f -> 0.1), so a JSON writer
// that prints doubles shows an f32 field as the f32 it is.
double f32_as_f64(float value);

// ASCII white space: space, tab, line feed, carriage return, form feed, vertical tab.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);
// The words of the text: its runs of characters other than ASCII white space and the characters of
// `also_between`, in order.
std::vector<std::string_view> words(std::string_view s, std::string_view also_between = {});

// Leading characters of a pair code that the log and the console may show.
inline constexpr std::size_t pair_code_shown = 2;
// The pair code as logs and console lines show it: the first two characters, then one '*' for
// each further character ("AB********"). Short codes are hidden whole. Counts characters, not
// bytes.
std::string mask_pair_code(std::string_view pair_code);

// A count with its noun: "1 session", "0 sessions", "2 sessions" (`plural` for every count but 1).
std::string counted(std::size_t count, std::string_view singular, std::string_view plural);

} // namespace text
