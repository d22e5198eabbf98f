#include "cloud/json_read.hpp"

#include <set>
#include <vector>

namespace cloud::json_read {

Result<Json> parse_unique(std::string_view text) {
    // One set of keys per object being read, innermost last.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    const json_util::ParseCallback track = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string() &&
                !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    auto parsed = json_util::parse(text, track);
    if (!parsed) return parsed;
    if (duplicate) return fail("duplicate field `{}`", *duplicate);
    return parsed;
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key,
                                                 bool null_ok) {
    const auto found = object.find(key);
    if (found == object.end() || (null_ok && found->is_null())) return std::optional<std::string>();
    if (!found->is_string()) return fail("`{}` is not a string", key);
    return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> required_text(const Json& object, const char* key) {
    auto value = optional_text(object, key, false);
    if (!value) return Unexpected(std::move(value.error()));
    if (!*value) return fail("missing field `{}`", key);
    return std::move(**value);
}

} // namespace cloud::json_read
