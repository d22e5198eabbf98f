#pragma once
// JSON helpers shared by every record that reaches a file or the network. Include only from
// translation units that serialise (`*_json.cpp`): nlohmann/json is heavy.
//
// Rules: records are `ordered_json` objects in declared field order; f32 fields print as the f32
// they are (0.1f -> 0.1); NaN and infinities are null; maps with numeric keys become objects with
// decimal-text keys ordered as text ("1", "10", "2").
#include "util/result.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json_util {

using Json = nlohmann::ordered_json;

Json f32(float value);
Json f64(double value);

// Readers of numbers written by the functions above: null reads as NaN; a missing or non-numeric
// value is an error.
Result<float> read_f32(const Json& value);
Result<double> read_f64(const Json& value);

// Compact (indent < 0) or indented text. Invalid UTF-8 in strings is replaced, never thrown.
std::string to_text(const Json& value, int indent = -1);

// Arrays and objects nest at most this deep in text `parse` accepts: deeper text would only
// come from a broken or hostile writer, and copying, sorting or printing it recurses once per
// level.
inline constexpr int max_depth = 128;

// Told of every key given again inside one object: `depth` is 1 for the members of the top-level
// value, 2 for those of a value nested in it, and so on. The value read last stays, in the place
// of the first (as the JSON library's own parser has it).
using RepeatedKey = std::function<void(int depth, std::string_view key)>;

// Parses the whole text without throwing: exactly one value with only white space around it.
// Text nested deeper than `max_depth` and text holding a NUL byte (which the JSON library would
// take for the end of the text) are refused with a message. The time is linear in the length of
// the text, whatever its shape: the value is built from the library's event interface with an
// index of the keys of each open object (the library's own builder looks keys up one by one, and
// its callback form rescans the enclosing array at the end of every object).
Result<Json> parse(std::string_view text, const RepeatedKey& on_repeated = {});

// Object with the map's keys as decimal text, members ordered by that text.
template <class Map, class ToJson>
Json numeric_key_object(const Map& map, ToJson&& to_json) {
    std::vector<std::pair<std::string, const typename Map::mapped_type*>> rows;
    rows.reserve(map.size());
    for (const auto& [key, value] : map)
        rows.emplace_back(std::to_string(key), &value);
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, value] : rows)
        out[key] = to_json(*value);
    return out;
}

// Reads a decimal-text key back to its integer type; rejects text that is not exactly a number in
// range.
template <class Int>
Result<Int> parse_int_key(std::string_view key) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool> &&
                  sizeof(Int) <= sizeof(std::uint64_t));
    if (key.empty()) return fail("empty map key");
    std::size_t i = 0;
    const bool negative = key[0] == '-';
    if (negative) i = 1;
    if (i == key.size()) return fail("invalid map key \"{}\"", key);
    // The largest magnitude the type holds with this sign ("-0" is the only negative key of an
    // unsigned type).
    std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (negative) {
        if constexpr (std::is_signed_v<Int>) {
            limit += 1;
        } else {
            limit = 0;
        }
    }
    // The magnitude is checked against the limit before each step, so it never overflows.
    std::uint64_t magnitude = 0;
    bool out_of_range = false;
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return fail("invalid map key \"{}\"", key);
        const auto digit = static_cast<std::uint64_t>(key[i] - '0');
        if (out_of_range || digit > limit || magnitude > (limit - digit) / 10) {
            out_of_range = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (out_of_range) return fail("map key out of range \"{}\"", key);
    if (!negative || magnitude == 0) return static_cast<Int>(magnitude);
    if constexpr (std::is_signed_v<Int>) {
        // -(m - 1) - 1 stays within the type even for its minimum.
        return static_cast<Int>(-static_cast<Int>(magnitude - 1) - 1);
    } else {
        return Int{0}; // not reached: the limit of a negative unsigned key is 0
    }
}

} // namespace json_util
