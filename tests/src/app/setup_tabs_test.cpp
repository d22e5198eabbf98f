// The Sensors, RC input and Servo outputs tabs driven through the frame loop: the demo vehicle's
// sensor inventory reached through the tab strip, its parameter refresh, and the writes and test
// outputs of the other two sent over a fake link.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

namespace app_setup_tabs_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;
using protocol::Command;

class SetupTabs : public app_test::WholeWindow {
protected:
    // Whether the last frame drew `text`, blanks ignored (grid cells are spaced apart).
    static bool shown(std::string_view text) { return test_support::text_centre(text).has_value(); }
};

TEST_F(SetupTabs, DemoSensorInventoryThroughTheTabStrip) {
    ASSERT_TRUE(start_demo_with_params());
    frames();
    click("SETUP");
    click("SENSORS");
    ASSERT_EQ(a.shell.active_tab, Tab::Sensors);
    for (const char* text :
         {"Compass HMC5883 CAN:0 0x7D", "Airspeed MS4525 (not detected) I2C:1 0x00", "GPS1 uBlox —",
          "DIAGNOSTICS"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    click_last("▼ CAN SENSORS (1)");
    EXPECT_TRUE(a.sensors.ui.collapsed[2]);
    EXPECT_FALSE(drew("HMC5883"));
}

// The receiver's count and the EKF's variances show while their reports are live; once those are
// more than 3 s old on the window's clock (no snapshot came since) the tab says they are silent.
TEST_F(SetupTabs, SensorsShowASilentReceiverAndEkfAsSilent) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state();
    auto& p = fc.params.edit();
    p["SERIAL3_PROTOCOL"] = {.value = 5, .param_type = 2};
    p["GPS_TYPE"] = {.value = 2, .param_type = 1};
    fc.detected_sysids = {{1, "Quadrotor"}};
    fc.health_gps = true;
    fc.gps_raw_seen = true;
    fc.gps_fix = 3;
    fc.gps_sats = 12;
    fc.gps_hdop = 0.8f;
    fc.gps_raw_secs_ago = 0.0f;
    fc.ekf_vel_variance = 0.2f;
    fc.ekf_report_secs_ago = 0.0f;
    backend.pending = {fc};
    a.shell.active_tab = Tab::Sensors;
    frames();
    for (const char* text : {"GPS1 uBlox SERIAL3 — 12 ✔ ✔ GPS_TYPE", "HDOP: 0.80", "Vel: 0.20"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }

    f.clock.advance(3001ms);
    frames();
    for (const char* text :
         {"GPS1 uBlox SERIAL3 — silent 3s ✔ GPS_TYPE", "EKF silent 3s", "GPS Accuracy silent 3s"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    EXPECT_FALSE(drew("HDOP:")) << f.ui.text();
    EXPECT_FALSE(drew("Vel:")) << f.ui.text();
}

TEST_F(SetupTabs, SensorRefreshAsksForTheParameters) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state();
    fc.params.edit()["COMPASS_DEV_ID"] = {.value = 0, .param_type = 6};
    fc.detected_sysids = {{1, "Quadrotor"}};
    backend.pending = {fc};
    a.shell.active_tab = Tab::Sensors;
    frames();
    click("Refresh Params");
    EXPECT_EQ(backend.sent_of<Command::FetchParams>(),
              (std::vector<Command>{Command::FetchParams{}}));
}

TEST_F(SetupTabs, RcOptionWriteIsLoggedAndSent) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state();
    fc.params.edit()["RC7_OPTION"] = {.value = 0, .param_type = 2};
    fc.detected_sysids = {{1, "Quadrotor"}};
    backend.pending = {fc};
    a.shell.active_tab = Tab::Rcin;
    frames();
    click_last("Do Nothing");
    frames(1);
    // The list's filter has the focus (typed through the frame loop's own frames).
    f.ui.io().AddInputCharactersUTF8("GPS Disable");
    frames(1);
    f.ui.set_key(ImGuiKey_Enter, true);
    frames(1);
    f.ui.set_key(ImGuiKey_Enter, false);
    frames(1);
    EXPECT_EQ(backend.sent_of<Command::SetParam>(),
              (std::vector<Command>{Command::SetParam{"RC7_OPTION", 65, 2}}));
    ASSERT_FALSE(a.console.lines.empty());
    EXPECT_EQ(a.console.lines.back().text, "RC7_OPTION → 65");
}

TEST_F(SetupTabs, ServoTestOutputIsSent) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state();
    fc.detected_sysids = {{1, "Quadrotor"}};
    fc.servo_raw[0] = 1500;
    backend.pending = {fc};
    frames();
    click("SETUP");
    click("SERVOS");
    ASSERT_EQ(a.shell.active_tab, Tab::Servos);
    ASSERT_TRUE(test_support::click_text(f.ui, "TEST", body(), 2, // output 3
                                         test_support::Frames::raw));
    EXPECT_EQ(a.servos.ui.test_channel, 3);
    EXPECT_EQ(backend.sent_of<Command::SetServo>(),
              (std::vector<Command>{Command::SetServo{3, 1500}}));
}

} // namespace

} // namespace app_setup_tabs_test
