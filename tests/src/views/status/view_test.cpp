/*
 * Draws the status view through an ImGui fixture and checks what a user would see. Each test
 * renders a few frames, clicks on visible labels, and looks for text in the last frame or counts
 * vertices of a colour. Which tiles are open is kept between frames, so the clicks within a test
 * build on one another.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/status/status.hpp"

#include <gtest/gtest.h>

namespace views_status_view_test {

namespace {

// Whether the last frame drew `text`, blanks ignored (their widths differ between fonts).
bool drew(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

namespace st = views::status;

// A state that shows something in every tile: 1000 of 5000 mAh drawn gives the 80% in the labels,
// and the single pre-arm failure makes the banner amber.
protocol::FcState demo_like() {
    protocol::FcState fc;
    fc.connected = true;
    fc.armed = false;
    fc.flight_mode = "STABILIZE";
    fc.voltage = 16.2f;
    fc.battery_cells = 4;
    fc.battery_capacity = 5000;
    fc.mah_drawn = 1000;
    fc.gps_fix = 3;
    fc.gps_sats = 12;
    fc.gps_raw_seen = true;
    fc.gps_raw_at = timebase::SteadyTime{}; // the frame's time of the test: live
    fc.link_stats.packets_rx = 500;
    fc.link_stats.uptime_secs = 125;
    fc.sensor_acc = fc.sensor_gyro = fc.sensor_mag = fc.sensor_baro = true;
    fc.firmware = "ArduPilot";
    fc.prearm_failures.insert("Compass not calibrated");
    fc.params.edit()["COMPASS_DEV_ID"].value = 97539;
    fc.bus_systems = {{{1, 1}, "1:1 Quadrotor (ArduPilot)"}};
    return fc;
}

class StatusView : public ::testing::Test {
protected:
    StatusView() { theme::apply_theme(theme::Theme::Dark); }
    // The callback captures the fixture and reads the state when a frame is drawn, so an edit
    // between two frames shows up in the next one.
    test_support::ImGuiFixture::Body body() {
        return [this] { st::draw(fc, 0, {}); };
    }
    // The extra frame draws the result of the click. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void click(std::string_view label) {
        ASSERT_TRUE(test_support::click_text(ui, label, body()));
        ui.frame(body());
    }

    // Members are built before the constructor body runs, so the fixture is already there when the
    // theme is applied.
    test_support::ImGuiFixture ui;
    protocol::FcState fc = demo_like();
};

TEST_F(StatusView, BannerAndClosedTilesWithPrearmOpen) {
    ui.frames(2, body());
    for (const char* text :
         {"NOT READY", "STABILIZE", "16.2 V · 80%", "GPS 3D · 12", "Link 100%", "2m 05s",
          "PRE-ARM (1 issue)", "! Compass not calibrated", "VEHICLE", "POWER  —  16.2 V · 80%",
          "GPS  —  3D · 12 sats", "SENSORS", "LINK  —  100%", "SYSTEM  —  CPU 0%"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    EXPECT_FALSE(drew("Autopilot")); // VEHICLE is closed at first
    // The banner is framed in the state colour at alpha 30.
    EXPECT_GT(ui.vertex_count(theme::to_u32(theme::scaled(views::toolkit::amber, 30.0f / 255))), 0);
}

TEST_F(StatusView, TilesOpenOnClickAndDetailsShowTheCompass) {
    ui.frames(2, body());
    click("VEHICLE");
    EXPECT_TRUE(drew("Autopilot ArduPilot")) << ui.text();
    click("SENSORS");
    EXPECT_TRUE(drew("GYRO OK · ACC OK")) << ui.text();
    EXPECT_FALSE(drew("Compass 1"));
    click("Show details");
    EXPECT_TRUE(drew("Compass 1")) << ui.text();
    EXPECT_TRUE(drew("Sensor HMC5883 via CAN"));
    click("VEHICLE"); // closes again
    EXPECT_FALSE(drew("Autopilot ArduPilot"));
    EXPECT_TRUE(drew("Compass 1")); // the other tile keeps its state
}

TEST_F(StatusView, PrearmTileOpensAgainWhenTheCountChanges) {
    ui.frames(2, body());
    // Closing the tile first is what gives the test its meaning; the second failure then has to
    // bring it back open.
    click("PRE-ARM (1 issue)");
    EXPECT_FALSE(drew("Compass not calibrated"));
    fc.prearm_failures.insert("Battery low");
    ui.frames(2, body());
    EXPECT_TRUE(drew("PRE-ARM (2 issues)"));
    EXPECT_TRUE(drew("! Battery low")) << ui.text();
}

TEST_F(StatusView, LinkComponentsHighlightTheAdoptedSystem) {
    ui.frames(2, body());
    click("LINK  —  100%");
    click("Components (1)");
    const ImU32 green = theme::to_u32(views::toolkit::green);
    const ImU32 dim = theme::to_u32(views::toolkit::dim_grey);
    EXPECT_GT(ui.vertex_count(dim), 0);
    // Green is used elsewhere in the view too, so only the increase tells. With system 1 the one
    // listed component changes from dim to green, which leaves no dim vertices.
    const int green_before = ui.vertex_count(green);
    ui.frame([this] { st::draw(fc, 1, {}); });
    EXPECT_EQ(ui.vertex_count(dim), 0);
    EXPECT_GT(ui.vertex_count(green), green_before);
}

} // namespace

} // namespace views_status_view_test
