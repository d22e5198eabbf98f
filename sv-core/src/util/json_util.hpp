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
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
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

// Parses text without throwing.
Result<Json> parse(std::string_view text);

// Object with the map's keys as decimal text, members ordered by that text.
template <class Map, class ToJson>
Json numeric_key_object(const Map& map, ToJson&& to_json) {
    std::vector<std::pair<std::string, const typename Map::mapped_type*>> rows;
    rows.reserve(map.size());
    for (const auto& [key, value] : map) rows.emplace_back(std::to_string(key), &value);
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, value] : rows) out[key] = to_json(*value);
    return out;
}

// Reads a decimal-text key back to its integer type; rejects text that is not exactly a number in
// range.
template <class Int>
Result<Int> parse_int_key(std::string_view key) {
    if (key.empty()) return fail("empty map key");
    long long value = 0;
    std::size_t i = 0;
    const bool negative = key[0] == '-';
    if (negative) i = 1;
    if (i == key.size()) return fail("invalid map key \"{}\"", key);
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return fail("invalid map key \"{}\"", key);
        value = value * 10 + (key[i] - '0');
        if (value > (1LL << 62)) return fail("map key out of range \"{}\"", key);
    }
    if (negative) value = -value;
    if (value < static_cast<long long>(std::numeric_limits<Int>::min()) ||
        value > static_cast<long long>(std::numeric_limits<Int>::max()))
        return fail("map key out of range \"{}\"", key);
    return static_cast<Int>(value);
}

} // namespace json_util
