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
