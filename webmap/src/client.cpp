/*
 * Feeds the map widget and the status strip from the backend's states. Each update drains the
 * backend, adds trail points and keeps the last state, from which feeds_of, home_of and strip
 * derive what is shown. Touch input takes a separate path: press changes the widget's zoom or
 * follow flag, while PinchTracker turns the distances of touch events into one factor per frame.
 */
#include "client.hpp"

#include "rules.hpp"

#include <utility>

namespace webmap {
namespace {

map::FeedPosition feed(std::string label, double lat, double lon, float heading, bool no_fix,
                       bool silent = false) {
    // Unset needs both coordinates at zero; a point on the equator with a nonzero longitude still
    // counts as set.
    return {std::move(label), lat, lon, heading, !(lat == 0.0 && lon == 0.0), no_fix, silent};
}

} // namespace

bool silent(std::optional<float> secs_ago) {
    return secs_ago && !protocol::age_live(secs_ago);
}

std::array<map::FeedPosition, 3> feeds_of(const protocol::FcState& s) {
    return {
        feed("AHRS", s.ahrs_lat, s.ahrs_lon, s.heading, false),
        feed("GPS1", s.gps_lat, s.gps_lon, s.heading, s.gps_fix < 2, silent(s.gps_raw_secs_ago)),
        feed("GPS2", s.gps2_lat, s.gps2_lon, s.heading, s.gps2_fix < 2,
             silent(s.gps2_raw_secs_ago))};
}

map::MapHome home_of(const protocol::FcState& s) {
    return {s.home_lat, s.home_lon, s.home_valid};
}

std::array<TouchControl, 3> touch_controls(float width, float height, bool following) {
    const float left = width - touch_from_right;
    const float top = height - touch_from_bottom;
    // With a width of 400 the buttons start at 230, 280 and 330, and the last one ends at 374.
    const float step = touch_button_size + touch_button_gap;
    return {
        TouchControl{TouchButton::ZoomIn, "+", left, top},
        TouchControl{TouchButton::ZoomOut, "\u2212", left + step, top},
        TouchControl{TouchButton::Follow, following ? "\u25ce" : "\u25cb", left + 2 * step, top}};
}

void press(map::MapWidget& widget, TouchButton button) {
    switch (button) {
    case TouchButton::ZoomIn:
        widget.zoom = static_cast<std::uint8_t>(
            rules::zoom_in(widget.zoom, widget.kind == tiles::MapKind::Terrain));
        break;
    case TouchButton::ZoomOut:
        widget.zoom = static_cast<std::uint8_t>(rules::zoom_out(widget.zoom));
        break;
    case TouchButton::Follow:
        widget.follow = !widget.follow;
        break;
    }
}

void PinchTracker::on_touches(int count, float distance) {
    // A zero distance is refused because it would become the divisor of the next frame's factor.
    pinching_ = count >= 2 && distance > 0;
    distance_ = distance;
    // Without this reset a new pinch would be measured against the distance of the one before and
    // make the zoom jump.
    if (!pinching_) frame_start_.reset();
}

std::optional<float> PinchTracker::take_frame_factor() {
    if (!pinching_) return std::nullopt;
    // The first frame of a pinch gives 1. After that, 100 points on one frame and 120 on the next
    // give 1.2, however many touch events came in between.
    const float factor = frame_start_ ? distance_ / *frame_start_ : 1.0f;
    frame_start_ = distance_;
    return factor;
}

Client::Client(std::unique_ptr<backend::Backend> backend, bool demo, map::MapWidgetConfig config)
    : backend_(std::move(backend)), widget_(start_zoom, 50.4501, 30.5234, std::move(config)),
      demo_(demo) {
    widget_.compass_lift = compass_lift;
}

void Client::update() {
    if (!backend_) return;
    for (protocol::FcState& s : backend_->recv_states()) {
        // Track numbers follow the order of feeds_of: 0 AHRS, 1 GPS1, 2 GPS2. The GPS tracks take
        // only live positions with at least a 2D fix.
        widget_.record_track(0, s.ahrs_lat, s.ahrs_lon);
        if (s.gps_fix >= 2 && !silent(s.gps_raw_secs_ago))
            widget_.record_track(1, s.gps_lat, s.gps_lon);
        if (s.gps2_fix >= 2 && !silent(s.gps2_raw_secs_ago))
            widget_.record_track(2, s.gps2_lat, s.gps2_lon);
        // Moved last, since the lines above still read it; an empty batch leaves the earlier state
        // shown.
        state_ = std::move(s);
    }
}

std::vector<StripLabel> Client::strip() const {
    return status_strip(state_, StripMode{demo_, backend_ && backend_->is_active(), refusal_});
}

} // namespace webmap
