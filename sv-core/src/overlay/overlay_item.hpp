#pragma once
// Overlay drawing records: the eight item kinds other programs send over the local web API and
// the station keeps for its own markers, KML imports and system feeds, and the body of a layer
// upload. Their JSON form (writer and the exact reader) is in overlay_json.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace overlay_api {

// Symbol of a marker.
enum class MarkerShape : std::uint8_t { Circle, Diamond, Square, Cross, Flag, Label };
// Side of a marker on which its label is drawn.
enum class LabelPos : std::uint8_t { Above, Below, Right, Left };
// Ring drawn around a marker.
enum class RingStyle : std::uint8_t { None, Solid, Bright };

// A geographic point in degrees (WGS84).
struct PointLL {
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const PointLL&) const = default;
};

// The eight item kinds. Every kind keeps its fields in the order they are written and read
// positionally; required fields come first.
namespace items {

struct Marker {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
    std::string color;
    MarkerShape shape = MarkerShape::Circle;
    std::string label;
    LabelPos label_pos = LabelPos::Above;
    RingStyle ring = RingStyle::Solid;
    std::optional<float> ttl_s;
    bool operator==(const Marker&) const = default;
};
struct Circle {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
    double radius_m = 0.0;
    std::string color;
    std::string label;
    bool fill = false;
    std::optional<float> ttl_s;
    bool operator==(const Circle&) const = default;
};
struct Line {
    std::string id;
    PointLL a;
    PointLL b;
    std::string color;
    bool dash = false;
    std::string label;
    float label_at = 0.08f;
    std::optional<float> ttl_s;
    bool operator==(const Line&) const = default;
};
struct Polyline {
    std::string id;
    std::vector<std::array<double, 2>> points; // latitude, longitude
    std::string color;
    float width = 2.0f;
    bool fade = false;
    std::optional<float> ttl_s;
    bool operator==(const Polyline&) const = default;
};
struct Pulse {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
    std::string color;
    float duration_s = 1.5f;
    std::optional<float> ttl_s;
    bool operator==(const Pulse&) const = default;
};
struct Arrow {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
    float bearing_deg = 0.0f;
    std::string color;
    std::optional<double> length_m;
    std::string label;
    std::optional<float> ttl_s;
    bool operator==(const Arrow&) const = default;
};
struct Range {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
    std::string color;
    std::optional<float> ttl_s;
    bool operator==(const Range&) const = default;
};
struct Sector {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
    float bearing_deg = 0.0f;
    float fov_deg = 0.0f;
    double radius_m = 0.0;
    std::string color;
    std::string label;
    std::optional<float> ttl_s;
    bool operator==(const Sector&) const = default;
};

} // namespace items

// One overlay drawing, one of the eight kinds.
struct Item {
    using Marker = items::Marker;
    using Circle = items::Circle;
    using Line = items::Line;
    using Polyline = items::Polyline;
    using Pulse = items::Pulse;
    using Arrow = items::Arrow;
    using Range = items::Range;
    using Sector = items::Sector;

    // Variant order is the order of the kind names below.
    using Kind = std::variant<Marker, Circle, Line, Polyline, Pulse, Arrow, Range, Sector>;
    Kind v;

    const std::string& id() const;
    const std::string& color() const;
    std::optional<float> ttl_s() const;
    // The kind's name as written in "kind" ("marker" ... "sector").
    std::string_view kind_name() const;

    bool operator==(const Item&) const = default;
};

// Names of the kinds in variant order.
inline constexpr std::array<std::string_view, 8> item_kind_names = {
    "marker", "circle", "line", "polyline", "pulse", "arrow", "range", "sector"};
inline constexpr std::array<std::string_view, 6> marker_shape_names = {
    "circle", "diamond", "square", "cross", "flag", "label"};
inline constexpr std::array<std::string_view, 4> label_pos_names = {"above", "below", "right",
                                                                    "left"};
inline constexpr std::array<std::string_view, 3> ring_style_names = {"none", "solid", "bright"};

// The body of a layer upload (only read, never written).
struct LayerBody {
    std::string name;           // empty: the layer takes its id as its name
    float default_ttl_s = 5.0f; // lifetime of items without their own ttl_s
    std::vector<Item> items;
    bool operator==(const LayerBody&) const = default;
};

} // namespace overlay_api
