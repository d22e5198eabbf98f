/*
 * Parses JSON text strictly and fetches string members from it, reporting problems as error texts.
 * Callers parse with parse_unique first, then ask for members by key; required_text builds on
 * optional_text and adds the refusal of a missing key.
 */
#include "cloud/json_read.hpp"

namespace cloud::json_read {

Result<Json> parse_unique(std::string_view text) {
    std::optional<std::string> repeated; // the first one
    // The callback only notes the repeat, so a parse failure wins over a duplicate. {"a":1,"a":2}
    // parses, then fails with "duplicate field `a`".
    auto parsed = json_util::parse(text, [&](int, std::string_view key) {
        if (!repeated) repeated = std::string(key);
    });
    if (!parsed) return parsed;
    if (repeated) return fail("duplicate field `{}`", *repeated);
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
    // With null_ok false a null member fails as not a string; only an absent one counts as
    // missing.
    auto value = optional_text(object, key, false);
    if (!value) return Unexpected(std::move(value.error()));
    if (!*value) return fail("missing field `{}`", key);
    return std::move(**value);
}

} // namespace cloud::json_read
