// The Calibration tab driven through the frame loop: reached through the tab strip, its commands
// sent over a fake link in click order, its console lines logged, the vehicle's result ending a
// run, and its state dropped when the connection closes.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "views/calibration/compass.hpp"
#include "views/calibration/model.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

namespace app_calibration_tab_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;
using protocol::Command;

class CalibrationTab : public app_test::WholeWindow {
protected:
    // The console's texts from `from` on.
    std::vector<std::string> console_from(std::size_t from) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < a.console.lines.size(); ++i)
            out.push_back(a.console.lines[i].text);
        return out;
    }
};

TEST_F(CalibrationTab, SixPointRunThroughTheTabStripEndsOnTheVehiclesResult) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state("MAVLink");
    backend.pending = {fc};
    frames();
    click("SETUP");
    if (a.shell.active_tab != Tab::Calibration) click("CALIBRATE");
    ASSERT_EQ(a.shell.active_tab, Tab::Calibration);
    ASSERT_TRUE(drew("ACCELEROMETER")) << f.ui.text();

    const std::size_t before = a.console.lines.size();
    click("Start 6-point");
    click("LEVEL");
    EXPECT_EQ(backend.sent_of<Command::CalibrateAccel6Point>().size(), 1u);
    EXPECT_EQ(backend.sent_of<Command::AccelCalAckPosition>(),
              (std::vector<Command>{Command::AccelCalAckPosition{1}}));
    // The vehicle reports success; a later snapshot with the same result logs nothing more.
    fc.accel_cal_requested_pos = 100;
    backend.pending = {fc, fc};
    frames(3);
    EXPECT_EQ(
        console_from(before),
        (std::vector<std::string>{"6-point accel calibration started", "Accel cal: LEVEL done",
                                  "6-point accelerometer calibration complete"}));
    EXPECT_FALSE(views::calibration::accel_running(a.calibration.ui));
}

TEST_F(CalibrationTab, ClosedConnectionResetsTheTab) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state("MAVLink");
    backend.pending = {fc};
    a.shell.active_tab = Tab::Calibration;
    frames();
    click("RADIO");
    click("Begin capture");
    ASSERT_EQ(a.calibration.ui.section, views::calibration::CalSection::Radio);
    ASSERT_EQ(a.calibration.ui.rc_state, views::calibration::RcCalState::Capturing);
    fc.connected = false;
    backend.pending = {fc};
    frames();
    EXPECT_EQ(a.calibration.ui.section, views::calibration::CalSection::Accelerometer);
    EXPECT_EQ(a.calibration.ui.rc_state, views::calibration::RcCalState::Idle);
    EXPECT_TRUE(drew("Connect to a flight controller to begin calibration.")) << f.ui.text();
}

// The fixed-yaw compass calibration needs a live 3D fix: the vehicle's fix opens it, and once that
// report is more than 3 s old on the window's clock (no snapshot came since) Apply is disabled
// with the fix's reason and a click sends nothing.
TEST_F(CalibrationTab, FixedYawNeedsALiveFix) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state("MAVLink");
    fc.gps_raw_seen = true;
    fc.gps_fix = 3;
    fc.gps_sats = 12;
    fc.gps_raw_secs_ago = 0.0f;
    backend.pending = {fc};
    a.shell.active_tab = Tab::Calibration;
    frames();
    click("COMPASS");
    click("Fixed-yaw cal (large vehicles)");
    click("Apply");
    EXPECT_EQ(backend.sent_of<Command::FixedMagCalYaw>().size(), 1u);

    f.clock.advance(3001ms);
    frames();
    click("Apply");
    EXPECT_EQ(backend.sent_of<Command::FixedMagCalYaw>().size(), 1u);
    f.ui.set_mouse_pos(test_support::expect_text_centre(f.ui, "Apply"));
    frames();
    // Said once, by the button.
    const std::string& text = f.ui.text();
    const std::string_view reason = views::calibration::fixed_yaw_gps_text;
    const auto first = text.find(reason);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(reason, first + 1), std::string::npos) << text;
}

TEST_F(CalibrationTab, CrsfLinkShowsOnlyTheMavlinkNote) {
    auto& backend = f.attach_backend();
    backend.pending = {connected_state("CRSF (RC Radio)")};
    a.shell.active_tab = Tab::Calibration;
    frames();
    EXPECT_TRUE(drew("Calibration is currently available for MAVLink (ArduPilot) only."));
}

} // namespace

} // namespace app_calibration_tab_test
