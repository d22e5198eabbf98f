#pragma once
// Drawing the overlay layers of the shared store on the map: per layer a shapes pass (circles,
// lines, polylines, sectors) and then a markers pass (markers, pulses, arrows, distance markers),
// expired items hidden, pulses animated.
#include "overlay/overlay_api.hpp"
#include "ui/map/markers.hpp"
#include "ui/map/painter.hpp"

#include <optional>
#include <string_view>

namespace map {

inline constexpr theme::Rgba magenta = theme::rgb(0xff, 0x00, 0xff);
// Circles and sectors smaller or larger than this on screen are not drawn.
inline constexpr float min_shape_px = 2.0f;
inline constexpr float max_shape_px = 20000.0f;
// A pulse ring grows over this many seconds, clamped.
inline constexpr float min_pulse_s = 0.1f;
inline constexpr float max_pulse_s = 5.0f;
// While a pulse animates the map is drawn again this soon.
inline constexpr auto pulse_redraw_delay = std::chrono::milliseconds(16);

// What the overlay drawing needs of the frame.
struct OverlayView {
    ScreenRect rect;
    Projection projection;
    std::optional<tiles::LatLon> home;  // when the home position is valid
    std::optional<tiles::LatLon> feed0; // when feed 0 is valid
    timebase::SteadyTime now{};         // on the overlay store's clock
};

// The premultiplied colour of an item's colour text; magenta when it cannot be read.
theme::Rgba item_colour(std::string_view text);
// An outline colour: the colour's bytes with alpha at most 150.
theme::Rgba edge_colour(theme::Rgba c);

// Draws one item in its pass (shapes: circle, line, polyline, sector; markers: the rest).
// Returns true when the item is a pulse that animated this frame.
bool draw_overlay_shape(Painter& p, const overlay_api::Item& item, const OverlayView& view);
bool draw_overlay_marker(Painter& p, const overlay_api::StoredItem& item, const OverlayView& view);

// Every layer not hidden, in id order, each with its live items. Returns true when a pulse
// animated (the caller asks for another frame 16 ms later).
bool draw_overlay_layers(Painter& p, const overlay_api::LayerMap& layers,
                         const HiddenLayers& hidden, const OverlayView& view);

} // namespace map
