#pragma once
// The WebSocket address the page's address names (its "ws=" query piece), or none: demo mode.
#include <optional>
#include <string>
#include <string_view>

namespace webmap {

// `search` is the page location's query text, with or without its leading "?". The value of
// the first "ws=" piece, with "ws://" put in front unless it already begins with it; the value
// is taken as it stands (no percent-decoding).
std::optional<std::string> ws_address(std::string_view search);

} // namespace webmap
