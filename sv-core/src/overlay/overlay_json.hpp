#pragma once
// JSON form of overlay items and layer bodies.
//
// Writing: one compact object per item, "kind" first, then every field of the kind in declared
// order (absent optionals as null, non-finite numbers as null, whole numbers keep ".0").
// Reading: the object form (the "kind" member may stand anywhere), the positional array form,
// enumeration values as strings or one-member objects; unknown members are ignored. Refusals are
// one message with " at line {} column {}" appended.
#include "overlay/overlay_item.hpp"
#include "util/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace overlay_api {

// Appends one item as a compact JSON object.
void write_item(std::string& out, const Item& item);
// A compact JSON array of the items.
std::string items_json(std::span<const Item> items);

// The whole text must be one layer body (object or [name, default_ttl_s, items]).
Result<LayerBody> read_layer_body(std::string_view text);
// The whole text must be one JSON array of items.
Result<std::vector<Item>> read_item_list(std::string_view text);
// The whole text must be one item.
Result<Item> read_item(std::string_view text);

// The text as a JSON string literal, quotes included: '"' and '\' escaped, control characters as
// \b \t \n \f \r or \u00XX, everything else unchanged. Bytes that are not UTF-8 become U+FFFD so
// the result is always valid JSON.
std::string json_str(std::string_view text);

} // namespace overlay_api
