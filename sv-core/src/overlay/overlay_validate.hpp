#pragma once
// Whole-body checks of a layer upload before it is installed: limits, ranges, colours, ids.
#include "model/api_types.hpp"
#include "overlay/overlay_item.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace overlay_api {

inline constexpr std::size_t max_items_per_body = 512;
inline constexpr std::size_t max_points_per_polyline = 4096;
inline constexpr std::size_t max_item_id_bytes = 64;

// Why a body was refused.
struct BodyError {
    enum class Kind : std::uint8_t {
        Invalid,     // about the body as a whole (400)
        InvalidItem, // about the item at `item` (400, with its position)
        TooLarge,    // a limit was exceeded (413)
    };
    Kind kind = Kind::Invalid;
    std::size_t item = 0; // 0-based position, for InvalidItem
    std::string message;

    static BodyError invalid(std::string message) { return {Kind::Invalid, 0, std::move(message)}; }
    static BodyError invalid_item(std::size_t item, std::string message) {
        return {Kind::InvalidItem, item, std::move(message)};
    }
    static BodyError too_large(std::string message) {
        return {Kind::TooLarge, 0, std::move(message)};
    }

    ApiResponse to_response() const;
    bool operator==(const BodyError&) const = default;
};

// The first failure of the body in check order, or nothing when it may be installed.
std::optional<BodyError> validate_body(const LayerBody& body);

// An item colour, straight (unmultiplied) 8-bit RGBA as the map painter draws it; a fully
// transparent colour is all zero.
struct OverlayColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const OverlayColor&) const = default;
};

// "#rrggbb" (opaque) or "#rrggbbaa"; anything else is no colour.
std::optional<OverlayColor> parse_color(std::string_view text);

} // namespace overlay_api
