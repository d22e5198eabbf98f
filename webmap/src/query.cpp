#include "query.hpp"

#include "rules.hpp"

#include <climits>

namespace webmap {

std::optional<std::string> ws_address(std::string_view search) {
    // The rules count in int, so a longer text would not survive the casts below.
    if (search.size() > INT_MAX) return std::nullopt;
    const auto span = rules::ws_value(search.data(), static_cast<int>(search.size()));
    if (!span.found) return std::nullopt;
    const std::string_view value =
        search.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.length));
    if (rules::has_ws_scheme(value.data(), static_cast<int>(value.size())))
        return std::string(value);
    return "ws://" + std::string(value);
}

} // namespace webmap
