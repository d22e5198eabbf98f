#include "../sv-core/ui/map/recording_painter.hpp"
#include "client.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <deque>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace webmap_client_test {

namespace {

using namespace std::chrono_literals;
using webmap::TouchButton;

// A backend that hands out the states a test queued, one batch per recv_states.
class ScriptedBackend final : public backend::Backend {
public:
    std::deque<std::vector<protocol::FcState>> batches;
    std::vector<protocol::Command> commands;
    bool active = true;

    void send_command(protocol::Command command) override { commands.push_back(command); }
    std::vector<protocol::FcState> recv_states() override {
        if (batches.empty()) return {};
        auto out = std::move(batches.front());
        batches.pop_front();
        return out;
    }
    bool is_active() const override { return active; }
};

protocol::FcState at(double lat, double lon, std::uint8_t gps_fix, std::string mode) {
    protocol::FcState s;
    s.connected = true;
    s.flight_mode = std::move(mode);
    s.ahrs_lat = lat;
    s.ahrs_lon = lon;
    s.gps_lat = lat + 0.001;
    s.gps_lon = lon;
    s.gps_fix = gps_fix;
    s.gps2_lat = lat - 0.001;
    s.gps2_lon = lon;
    s.gps2_fix = 3;
    return s;
}

map::MapWidgetConfig on_clock(const timebase::Clock& clock) {
    map::MapWidgetConfig config;
    config.clock = &clock;
    config.cache_root = "/nonexistent/webmap-test";
    return config;
}

struct ClientFixture {
    timebase::ManualClock clock;
    ScriptedBackend* backend = nullptr;
    std::unique_ptr<webmap::Client> client;

    explicit ClientFixture(bool demo = false) {
        auto b = std::make_unique<ScriptedBackend>();
        backend = b.get();
        client = std::make_unique<webmap::Client>(std::move(b), demo, on_clock(clock));
    }
};

std::vector<std::string> texts(const std::vector<webmap::StripLabel>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels)
        out.push_back(l.text);
    return out;
}

// Every received state feeds the trails (GPS only from a 2D fix on), the newest one is shown.
TEST(WebmapClient, NewestStateShownEveryStateTrailed) {
    ClientFixture f;
    f.backend->batches.push_back({at(50.1, 30.1, 3, "LOITER"), at(50.2, 30.2, 1, "GUIDED")});
    f.client->update();
    EXPECT_EQ(f.client->state().flight_mode, "GUIDED");
    const auto& tracks = f.client->widget().tracks;
    // Trails take one point per 2 s: the first of the batch.
    ASSERT_EQ(tracks[0].points.size(), 1u);
    EXPECT_DOUBLE_EQ(tracks[0].points.back().lat, 50.1);
    EXPECT_EQ(tracks[1].points.size(), 1u);
    EXPECT_EQ(tracks[2].points.size(), 1u);

    f.clock.advance(3s);
    f.backend->batches.push_back({at(50.3, 30.3, 1, "RTL")});
    f.client->update();
    EXPECT_EQ(f.client->state().flight_mode, "RTL");
    EXPECT_EQ(tracks[0].points.size(), 2u);
    EXPECT_EQ(tracks[1].points.size(), 1u) << "GPS1 below a 2D fix is not trailed";
    EXPECT_EQ(tracks[2].points.size(), 2u);

    // Nothing new: the last state stays.
    f.client->update();
    EXPECT_EQ(f.client->state().flight_mode, "RTL");
}

// The strip follows the backend: a closed socket shows only "CONNECTING…" while the last state
// is kept for when it opens again; the demo always leads with "DEMO".
TEST(WebmapClient, StripFollowsTheBackend) {
    ClientFixture f;
    f.backend->batches.push_back({at(50.1, 30.1, 3, "AUTO")});
    f.client->update();
    EXPECT_EQ(texts(f.client->strip())[1], "AUTO");
    f.backend->active = false;
    EXPECT_EQ(texts(f.client->strip()), std::vector<std::string>{"CONNECTING…"});
    EXPECT_EQ(f.client->state().flight_mode, "AUTO");
    f.backend->active = true;
    EXPECT_EQ(texts(f.client->strip())[1], "AUTO");

    ClientFixture demo(true);
    EXPECT_EQ(texts(demo.client->strip()).front(), "DEMO");

    // A socket the browser refused: no backend at all.
    webmap::Client none(nullptr, false, on_clock(f.clock));
    none.update();
    EXPECT_EQ(texts(none.strip()), std::vector<std::string>{"CONNECTING…"});
}

TEST(WebmapClient, FeedsFromTheState) {
    protocol::FcState s = at(50.1, 30.1, 1, "LOITER");
    s.gps2_fix = 2;
    s.gps2_lat = 0.0;
    s.gps2_lon = 0.0;
    s.heading = 270;
    s.home_lat = 50.0;
    s.home_lon = 30.0;
    s.home_valid = true;
    const auto feeds = webmap::feeds_of(s);
    EXPECT_EQ(feeds[0].label, "AHRS");
    EXPECT_TRUE(feeds[0].valid);
    EXPECT_FALSE(feeds[0].no_fix);
    EXPECT_FLOAT_EQ(feeds[0].heading, 270);
    EXPECT_TRUE(feeds[1].no_fix) << "fix 1 is no fix";
    EXPECT_FALSE(feeds[2].no_fix) << "a 2D fix counts";
    EXPECT_FALSE(feeds[2].valid) << "exactly 0, 0 is no position";
    const auto home = webmap::home_of(s);
    EXPECT_TRUE(home.valid);
    EXPECT_DOUBLE_EQ(home.lat, 50.0);
}

TEST(WebmapTouch, ControlsSitAtTheLowerRight) {
    const auto controls = webmap::touch_controls(800, 570, true);
    EXPECT_EQ(controls[0].label, "+");
    EXPECT_EQ(controls[1].label, "\u2212");
    EXPECT_EQ(controls[2].label, "\u25ce");
    EXPECT_EQ(webmap::touch_controls(800, 570, false)[2].label, "\u25cb");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(controls[i].x, 630 + 50 * i);
        EXPECT_FLOAT_EQ(controls[i].y, 510);
    }
}

// The client's map draws its compass rose clear of the touch controls, a few points apart, on a
// phone held either way and on small to large screens (the map starts below the strip).
TEST(WebmapTouch, ClearOfTheCompassRose) {
    ClientFixture f;
    const ImVec2 maps[] = {{1280, 690}, {390, 814}, {844, 360}, {900, 670}, {1920, 1050}};
    for (const ImVec2 size : maps) {
        SCOPED_TRACE(fmt::format("{} x {}", size.x, size.y));
        const map::ScreenRect rect{{0, 30}, {size.x, 30 + size.y}};
        map_test::RecordingPainter p;
        map::draw_compass_rose(p, rect, map::FeedPosition{"AHRS", 50, 30, 90, true, false}, 45.0f,
                               f.client->widget().compass_lift);
        const map::ScreenRect rose = p.bounds();
        EXPECT_GE(rose.min.y, rect.min.y) << "the rose stays below the strip";
        for (const webmap::TouchControl& c : webmap::touch_controls(size.x, size.y, true)) {
            const map::ScreenRect button{{rect.min.x + c.x, rect.min.y + c.y},
                                         {rect.min.x + c.x + webmap::touch_button_size,
                                          rect.min.y + c.y + webmap::touch_button_size}};
            constexpr float gap = 4;
            const bool apart = button.min.y >= rose.max.y + gap ||
                               button.max.y + gap <= rose.min.y ||
                               button.min.x >= rose.max.x + gap || button.max.x + gap <= rose.min.x;
            EXPECT_TRUE(apart) << "button at " << c.x << ", " << c.y << "; rose down to "
                               << rose.max.y - rect.min.y;
        }
    }
}

// Zoom steps from the buttons: capped at 20 (15 on the terrain map, where a deeper zoom comes
// back to 15), floored at 0.
TEST(WebmapTouch, ZoomButtonsStopAtTheLimits) {
    struct Case {
        std::uint8_t zoom;
        tiles::MapKind kind;
        TouchButton button;
        std::uint8_t want;
    };
    const Case cases[] = {
        {19, tiles::MapKind::Hybrid, TouchButton::ZoomIn, 20},
        {20, tiles::MapKind::Hybrid, TouchButton::ZoomIn, 20},
        {14, tiles::MapKind::Terrain, TouchButton::ZoomIn, 15},
        {15, tiles::MapKind::Terrain, TouchButton::ZoomIn, 15},
        {18, tiles::MapKind::Terrain, TouchButton::ZoomIn, 15},
        {1, tiles::MapKind::Map, TouchButton::ZoomOut, 0},
        {0, tiles::MapKind::Map, TouchButton::ZoomOut, 0},
    };
    timebase::ManualClock clock;
    for (const Case& c : cases) {
        map::MapWidget widget(c.zoom, 50, 30, on_clock(clock));
        widget.kind = c.kind;
        webmap::press(widget, c.button);
        EXPECT_EQ(widget.zoom, c.want) << int(c.zoom) << " kind " << int(c.kind);
    }
    map::MapWidget widget(10, 50, 30, on_clock(clock));
    webmap::press(widget, TouchButton::Follow);
    EXPECT_FALSE(widget.follow);
    webmap::press(widget, TouchButton::Follow);
    EXPECT_TRUE(widget.follow);
}

// A pinch is the distance's growth from frame to frame; lifting a finger ends it, and a new
// pinch starts from its own first distance.
TEST(WebmapTouch, PinchFactorPerFrame) {
    webmap::PinchTracker pinch;
    EXPECT_EQ(pinch.take_frame_factor(), std::nullopt);
    pinch.on_touches(1, 0);
    EXPECT_EQ(pinch.take_frame_factor(), std::nullopt) << "one finger pans, it does not zoom";
    pinch.on_touches(2, 100);
    EXPECT_EQ(pinch.take_frame_factor(), 1.0f);
    pinch.on_touches(2, 120);
    pinch.on_touches(2, 150); // two events in one frame
    EXPECT_FLOAT_EQ(*pinch.take_frame_factor(), 1.5f);
    EXPECT_EQ(pinch.take_frame_factor(), 1.0f) << "no movement this frame";
    pinch.on_touches(2, 75);
    EXPECT_FLOAT_EQ(*pinch.take_frame_factor(), 0.5f);
    pinch.on_touches(1, 0);
    EXPECT_EQ(pinch.take_frame_factor(), std::nullopt);
    pinch.on_touches(2, 40);
    EXPECT_EQ(pinch.take_frame_factor(), 1.0f) << "a new pinch does not continue the old one";
    pinch.on_touches(2, 0);
    EXPECT_EQ(pinch.take_frame_factor(), std::nullopt) << "fingers on one spot give no factor";
}

} // namespace

} // namespace webmap_client_test
