#pragma once
// The browser map client without its window: the backend it reads (the demo vehicle or the
// station's WebSocket), the newest vehicle state, the map widget fed from it and the touch
// controls over the map. The browser shell (wasm/main.cpp) calls `update` and `draw` once a frame.
#include "model/backend.hpp"
#include "model/protocol.hpp"
#include "strip.hpp"
#include "ui/map/map_widget.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace webmap {

// The view the page starts with (the demo vehicle's neighbourhood), until follow moves it.
inline constexpr std::uint8_t start_zoom = 16;

// A receiver's age as the station sent it: it reported, but too long ago to count
// (protocol::age_live). An unknown age (never reported, or a station that sends none) is not.
bool silent(std::optional<float> secs_ago);

// The map's position feeds (AHRS, GPS1, GPS2) and home from a vehicle state: a GPS feed below a
// 2D fix shows as "no fix", a silent one as silent; a feed at exactly 0, 0 is not set.
std::array<map::FeedPosition, 3> feeds_of(const protocol::FcState& state);
map::MapHome home_of(const protocol::FcState& state);

// The touch controls near the lower right corner of the map: zoom in, zoom out and follow.
enum class TouchButton : std::uint8_t { ZoomIn, ZoomOut, Follow };
inline constexpr float touch_button_size = 44; // points, a side
inline constexpr float touch_button_gap = 6;
inline constexpr float touch_from_right = 170; // left edge of the first button, from the right
inline constexpr float touch_from_bottom = 60; // top edge of the buttons, from the bottom
// The map's compass rose shares the lower right corner with the touch controls: it rises by their
// band's height and stands clear above them at any map size.
inline constexpr float compass_lift = touch_from_bottom;

struct TouchControl {
    TouchButton button;
    std::string label;
    float x = 0, y = 0; // top left, points
};

// The three controls for a map area `width` × `height` points (origin at its top left); the
// follow button reads "◎" while following, "○" otherwise.
std::array<TouchControl, 3> touch_controls(float width, float height, bool following);
// What a press on a control does to the widget: one zoom step (capped at 20, 15 on the terrain
// map; floor 0) or follow toggled.
void press(map::MapWidget& widget, TouchButton button);

// A two-finger pinch from the browser's touch events, as the map widget's zoom factor of one frame.
class PinchTracker {
public:
    // The touches on the canvas after a touch event: their count and, with two or more, the
    // distance between the first two (points).
    void on_touches(int count, float distance);
    // The distance's growth since the last frame while two fingers are down; none otherwise
    // (the widget then drops what it had accumulated).
    std::optional<float> take_frame_factor();

private:
    std::optional<float> frame_start_; // distance at the last frame, while pinching
    float distance_ = 0;
    bool pinching_ = false;
};

class Client {
public:
    // `backend` null: the WebSocket could not be created; the strip then shows "CONNECTING…".
    Client(std::unique_ptr<backend::Backend> backend, bool demo, map::MapWidgetConfig config);

    // Takes what the backend received since the last frame: the newest state becomes the shown
    // one, and every state adds its positions to the trails.
    void update();
    std::vector<StripLabel> strip() const;
    // Why the station refused the socket, while it does (the strip shows it).
    void set_refusal(std::optional<std::string> reason) { refusal_ = std::move(reason); }

    // Commands from the browser (none today) go to the backend, which drops them.
    backend::Backend* backend() { return backend_.get(); }
    const protocol::FcState& state() const { return state_; }
    map::MapWidget& widget() { return widget_; }
    bool demo() const { return demo_; }

private:
    std::unique_ptr<backend::Backend> backend_;
    protocol::FcState state_;
    map::MapWidget widget_;
    bool demo_;
    std::optional<std::string> refusal_;
};

} // namespace webmap
