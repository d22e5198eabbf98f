/*
 * Decides whether an uploaded layer body may be installed, and turns a refusal into an HTTP
 * response. validate_body checks the body's own limits first, then walks the items in order and
 * stops at the first failure. For each item it tests id, colour and lifetime, then visits the
 * variant with KindCheck for the rules of that kind. Nothing is modified, so a refused body leaves
 * no partial result. parse_color serves as the colour test here and also yields the colour value
 * itself.
 */
#include "overlay/overlay_validate.hpp"

#include "overlay/overlay_json.hpp"

#include <cmath>
#include <fmt/format.h>
#include <variant>

namespace overlay_api {
namespace {

template <class F>
bool positive(F v) {
    // The isfinite test matters for infinity, which would pass the comparison alone; NaN fails
    // both.
    return std::isfinite(v) && v > 0;
}

bool position_valid(double lat, double lon) {
    // The limits are inclusive, so the poles and both 180-degree meridians are accepted.
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 &&
           std::fabs(lon) <= 180.0;
}

constexpr std::string_view out_of_range = "lat/lon out of range";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The kind's own checks after the lifetime: a message, or nothing.
struct KindCheck {
    // A second way out for the visitor: a returned string becomes an invalid-item error (400),
    // while filling this reference reports an exceeded limit (413). It refers to a local of
    // validate_body, so the visitor must not outlive that loop pass.
    std::optional<BodyError>& too_large;

    std::optional<std::string> operator()(const Item::Marker& m) const {
        if (!position_valid(m.lat, m.lon)) return std::string(out_of_range);
        // Only the label shape needs text; other shapes may leave the label empty.
        if (m.shape == MarkerShape::Label && m.label.empty()) {
            return std::string("shape \"label\" requires a non-empty label");
        }
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Circle& c) const {
        if (!position_valid(c.lat, c.lon)) return std::string(out_of_range);
        if (!positive(c.radius_m)) return std::string("radius_m must be a positive number");
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Line& l) const {
        if (!position_valid(l.a.lat, l.a.lon) || !position_valid(l.b.lat, l.b.lon)) {
            return std::string(out_of_range);
        }
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(l.label_at >= 0.0f && l.label_at <= 1.0f)) {
            return std::string("label_at must be in [0,1]");
        }
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Polyline& p) const {
        // Counting before the loop avoids scanning an oversized list. The empty return is not a
        // success here: validate_body looks at too_large before the message.
        if (p.points.size() > max_points_per_polyline) {
            too_large = BodyError::too_large(
                fmt::format("{} points, max {}", p.points.size(), max_points_per_polyline));
            return std::nullopt;
        }
        for (const auto& pt : p.points) {
            if (!position_valid(pt[0], pt[1])) return std::string(out_of_range);
        }
        if (!positive(p.width)) return std::string("width must be a positive number");
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Pulse& p) const {
        if (!position_valid(p.lat, p.lon)) return std::string(out_of_range);
        // Unlike the lengths and widths, a zero or negative duration passes.
        if (!std::isfinite(p.duration_s)) return std::string("duration_s must be a finite number");
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Arrow& a) const {
        if (!position_valid(a.lat, a.lon)) return std::string(out_of_range);
        if (!std::isfinite(a.bearing_deg))
            return std::string("bearing_deg must be a finite number");
        // The length is optional, and an absent one is accepted.
        if (a.length_m && !positive(*a.length_m)) {
            return std::string("length_m must be a positive number");
        }
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Range& r) const {
        if (!position_valid(r.lat, r.lon)) return std::string(out_of_range);
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Item::Sector& s) const {
        if (!position_valid(s.lat, s.lon)) return std::string(out_of_range);
        if (!std::isfinite(s.bearing_deg))
            return std::string("bearing_deg must be a finite number");
        // A full circle of 360 is allowed and zero is not.
        if (!(std::isfinite(s.fov_deg) && s.fov_deg > 0.0f && s.fov_deg <= 360.0f)) {
            return std::string("fov_deg must be in (0, 360]");
        }
        if (!positive(s.radius_m)) return std::string("radius_m must be a positive number");
        return std::nullopt;
    }
};

} // namespace

ApiResponse BodyError::to_response() const {
    switch (kind) {
    case Kind::InvalidItem:
        // Doubled braces are literal braces to fmt. The message goes through json_str, which
        // supplies its quotes, so the placeholder has none. For item 2 the text ends with
        // "item":2}.
        return {400, fmt::format(R"({{"error":{},"item":{}}})", json_str(message), item)};
    case Kind::TooLarge:
        return {413, fmt::format(R"({{"error":{}}})", json_str(message))};
    case Kind::Invalid:
        break;
    }
    // Also the return for a kind value outside the enumerators.
    return {400, fmt::format(R"({{"error":{}}})", json_str(message))};
}

std::optional<BodyError> validate_body(const LayerBody& body) {
    if (!positive(body.default_ttl_s)) {
        return BodyError::invalid("default_ttl_s must be a positive number");
    }
    if (body.items.size() > max_items_per_body) {
        return BodyError::too_large(
            fmt::format("{} items, max {}", body.items.size(), max_items_per_body));
    }
    for (std::size_t i = 0; i < body.items.size(); ++i) {
        const Item& item = body.items[i];
        const std::size_t id_bytes = item.id().size();
        // The size is counted in bytes, so a non-ASCII character in UTF-8 uses up several of the
        // 64.
        if (id_bytes == 0 || id_bytes > max_item_id_bytes) {
            return BodyError::invalid_item(i, "id must be 1-64 chars");
        }
        if (!parse_color(item.color())) {
            return BodyError::invalid_item(i, "color must be #rrggbb or #rrggbbaa");
        }
        // An absent lifetime is fine; only a given one must be positive.
        if (const auto ttl = item.ttl_s(); ttl && !positive(*ttl)) {
            return BodyError::invalid_item(i, "ttl_s must be a positive number");
        }
        std::optional<BodyError> too_large;
        const auto message = std::visit(KindCheck{too_large}, item.v);
        // Must be tested before the message, which is empty in this case and would let the item
        // through.
        if (too_large) return too_large;
        if (message) return BodyError::invalid_item(i, *message);
    }
    return std::nullopt;
}

std::optional<OverlayColor> parse_color(std::string_view text) {
    if (text.empty() || text.front() != '#') return std::nullopt;
    const std::string_view digits = text.substr(1);
    for (char c : digits) {
        if (hex_digit(c) < 0) return std::nullopt;
    }
    if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
    // Reads the k-th pair of hex digits. In "#ff800040", byte(1) takes "80" and gives 8 * 16 + 0 =
    // 128, and byte(3) gives the alpha 64.
    auto byte = [&](std::size_t k) {
        return static_cast<std::uint8_t>(hex_digit(digits[2 * k]) * 16 +
                                         hex_digit(digits[2 * k + 1]));
    };
    const std::uint8_t alpha = digits.size() == 8 ? byte(3) : 0xFF;
    // Colour digits are dropped at zero alpha, so "#ff800000" and "#00000000" compare equal.
    if (alpha == 0) return OverlayColor{0, 0, 0, 0};
    return OverlayColor{byte(0), byte(1), byte(2), alpha};
}

} // namespace overlay_api
