#pragma once
// Reading the JSON that the cloud service sends and the settings file: json_util's parser, with
// a key given twice inside one object refused (the parser alone would keep the last one).
#include "util/json_util.hpp"
#include "util/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace cloud::json_read {

using json_util::Json;

// The whole text as one JSON value; "duplicate field `{}`" for a key repeated in any object.
Result<Json> parse_unique(std::string_view text);

// The member `key` of `object` as text: absent when missing (or null, with `null_ok`), an error
// naming the key for any other type.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key, bool null_ok);
// The member `key` as text, required.
Result<std::string> required_text(const Json& object, const char* key);

} // namespace cloud::json_read
