// Reading the forecast service's JSON answer.
#include "geodata/wind.hpp"
#include "util/json_util.hpp"

#include <algorithm>

namespace wind {
namespace {

using json_util::Json;

// One height level's keys in the "hourly" object. A null key makes member() return null, which
// number_at() turns into 0, so levels without gusts report a gust of 0.
struct LevelSource {
    const char* speed;
    const char* direction;
    const char* gust; // nullptr: the level has no gusts
};

// In the order of `level_heights`.
constexpr std::array<LevelSource, 6> level_sources = {{
    {"wind_speed_10m", "wind_direction_10m", "wind_gusts_10m"},
    {"wind_speed_80m", "wind_direction_80m", nullptr},
    {"wind_speed_120m", "wind_direction_120m", nullptr},
    {"wind_speed_180m", "wind_direction_180m", nullptr},
    {"wind_speed_975hPa", "wind_direction_975hPa", nullptr},
    {"wind_speed_950hPa", "wind_direction_950hPa", nullptr},
}};

// The returned pointer points into `object`, so it is good only while the parsed document lives. A
// null name, a non-object and a missing key all give nullptr.
const Json* member(const Json& object, const char* name) {
    if (name == nullptr || !object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Element i of the named array as a float; 0 for anything missing or not a number.
float number_at(const Json* array, std::size_t i) {
    // A value array shorter than the time list yields zeros for the missing hours; the frame
    // itself is kept.
    if (array == nullptr || !array->is_array() || i >= array->size()) return 0.0f;
    const Json& v = (*array)[i];
    return v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f;
}

// The text after the first 'T': "2030-01-01T13:00" gives "13:00". A non-string, or text without a
// 'T', gives an empty string.
std::string clock_part(const Json& time) {
    if (!time.is_string()) return {};
    const auto& text = time.get_ref<const std::string&>();
    const std::size_t t = text.find('T');
    return t == std::string::npos ? std::string() : text.substr(t + 1);
}

} // namespace

// Only a body that fails to parse is an error. Valid JSON without an "hourly" object or its "time"
// array gives an empty list.
Result<std::vector<WindFrame>> parse_forecast(std::string_view body) {
    auto json = json_util::parse(body);
    if (!json) return Unexpected(json.error());
    std::vector<WindFrame> frames;
    const Json* hourly = member(*json, "hourly");
    const Json* times = hourly != nullptr ? member(*hourly, "time") : nullptr;
    if (times == nullptr || !times->is_array()) return frames;

    struct Arrays {
        const Json* speed;
        const Json* direction;
        const Json* gust;
    };
    // Looked up once per level and reused for each hour; the pointers stay valid because `json`
    // lives until the function returns.
    std::array<Arrays, 6> arrays{};
    for (std::size_t l = 0; l < level_sources.size(); ++l)
        arrays[l] = {member(*hourly, level_sources[l].speed),
                     member(*hourly, level_sources[l].direction),
                     member(*hourly, level_sources[l].gust)};

    // The time list alone decides how many frames there are, capped at max_frames.
    const std::size_t count = std::min(times->size(), max_frames);
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        WindFrame frame;
        frame.time = clock_part((*times)[i]);
        // One index runs through the frame's levels, `level_heights` and `arrays`, so all three
        // must keep the same order.
        for (std::size_t l = 0; l < frame.levels.size(); ++l) {
            WindLevel& level = frame.levels[l];
            level.alt_m = level_heights[l];
            level.speed_ms = number_at(arrays[l].speed, i) / kmh_per_ms;
            level.dir_deg = number_at(arrays[l].direction, i);
            level.gust_ms = number_at(arrays[l].gust, i) / kmh_per_ms;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace wind
