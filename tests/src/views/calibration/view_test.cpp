/*
 * Drives the calibration view through real drawn frames and checks what the user would see and
 * what the vehicle would be sent. Tests change the fake vehicle state, draw or click by visible
 * text, then compare the screen text, the commands and the console lines. The fixture collects
 * commands and lines over the whole test, while the latest frame's outcomes are kept apart and
 * overwritten by the next one. The clock stands still, so progress comes from clicks and from
 * changes to the vehicle state.
 */
#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/calibration/calibration.hpp"
#include "views/calibration/radio.hpp"

#include <gtest/gtest.h>

namespace views_calibration_view_test {

namespace {

namespace cal = views::calibration;
using namespace std::chrono_literals;
using protocol::Command;
using Commands = std::vector<Command>;

bool drew(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

// Like the demo vehicle: one compass, static RC input, no orientation trims yet.
protocol::FcState demo_like() {
    // Channels 1 to 5 rest at 1500 and channel 6, index 5, at 1000. Because they never move, a
    // radio capture finds no travel. The type 2 on AHRS_ORIENTATION matters too: the orientation
    // test expects it back in the SetParam command.
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    auto& p = fc.params.edit();
    p["AHRS_ORIENTATION"] = {.value = 0, .param_type = 2};
    p["COMPASS_DEV_ID"] = {.value = 97539, .param_type = 6};
    for (std::size_t ch = 0; ch < 5; ++ch)
        fc.rc_raw[ch] = 1500;
    fc.rc_raw[5] = 1000;
    return fc;
}

class CalibrationView : public ::testing::Test {
protected:
    CalibrationView() { theme::apply_theme(theme::Theme::Light); }
    // The returned callable captures this and reads fc when it runs, so a test can edit fc between
    // frames and the next frame sees it. It must not outlive the fixture.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            last = cal::draw(ui_state, fc, theme::Theme::Light, now);
            // Appending, not replacing, means a command sent in any frame of a click stays visible
            // to later checks; an exact comparison of sent therefore also proves that earlier
            // clicks sent nothing extra.
            for (Command& c : test_support::sent_commands(last))
                sent.push_back(std::move(c));
            for (std::string& line : test_support::logged(last))
                lines.push_back(std::move(line));
        };
    }
    // Draws one more frame after the click so that text checks see the state the click led to.
    // That frame also replaces last. The assertion leaves only this helper when the label is not
    // found; the test itself carries on.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frame(body());
    }
    // Empties the collected lines, so a second call returns only what was logged since the first.
    // The sent list has no such reset.
    std::vector<std::string> log() { return std::exchange(lines, {}); }
    // The repaint request of the last frame.
    std::optional<std::chrono::milliseconds> redraw_after() const {
        const auto requests = test_support::outcomes_of<views::RedrawAfter>(last);
        if (requests.empty()) return std::nullopt;
        return requests.back().after;
    }

    test_support::ImGuiFixture ui;
    cal::CalibrationUi ui_state;
    protocol::FcState fc = demo_like();
    timebase::SteadyTime now = timebase::SteadyTime(std::chrono::hours(24));
    cal::Outcomes last;
    Commands sent;
    std::vector<std::string> lines;
};

// Both conditions hold at once, a foreign protocol and no connection. Comparing the whole screen
// text shows that the connection message wins and nothing else is drawn.
TEST_F(CalibrationView, NoVehicleBeforeTheWrongLink) {
    fc.protocol = "CRSF (RC Radio)";
    fc.connected = false;
    ui.frame(body());
    EXPECT_EQ(ui.text(), std::string(cal::not_connected_text) + "\n");
    EXPECT_TRUE(sent.empty());
}

TEST_F(CalibrationView, SixPointRunFollowsTheVehicle) {
    ui.frames(2, body());
    for (const char* text : {"BOARD ORIENTATION", "AHRS_ORIENTATION: 0: None", "(params loading…)",
                             "LEVEL", "ON BACK", "Start 6-point", "Level horizon"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    // Nothing pulses before the run starts, so no repaint is requested; the prompt after the start
    // brings the request.
    EXPECT_FALSE(redraw_after());
    click("Start 6-point");
    EXPECT_EQ(sent, (Commands{Command::CalibrateAccel6Point{}}));
    EXPECT_TRUE(drew("Place vehicle LEVEL and click the button above")) << ui.text();
    EXPECT_EQ(redraw_after(), cal::pulse_redraw_every);

    click("LEFT"); // not asked for yet
    click("LEVEL");
    // The click on LEFT added no command, and LEVEL is acknowledged as position 1.
    EXPECT_EQ(sent, (Commands{Command::CalibrateAccel6Point{}, Command::AccelCalAckPosition{1}}));
    EXPECT_TRUE(drew("LEVEL ✓"));
    EXPECT_TRUE(drew("LEVEL done — waiting for the vehicle to ask for LEFT")) << ui.text();
    EXPECT_FALSE(drew("Place vehicle LEVEL"));
    EXPECT_FALSE(drew("Next:"));
    // Request numbers differ from acknowledgement numbers: LEVEL was acknowledged with 1, yet a
    // request of 1 prompts for LEFT.
    fc.accel_cal_requested_pos = 1;
    ui.frame(body());
    EXPECT_TRUE(drew("Place vehicle LEFT and click the button above")) << ui.text();
    EXPECT_FALSE(drew("Next:"));
    // A request of 100 ends the run: ON BACK gets its tick without having been clicked, and the
    // start button returns.
    fc.accel_cal_requested_pos = 100;
    ui.frame(body());
    EXPECT_TRUE(drew("ON BACK ✓"));
    EXPECT_TRUE(drew("Start 6-point"));
    EXPECT_EQ(log(), (std::vector<std::string>{"6-point accel calibration started",
                                               "Accel cal: LEVEL done",
                                               "6-point accelerometer calibration complete"}));
}

// One frame's outcomes: the commands of its clicks first, then its console lines in the order
// they arose (the vehicle's result, the click's line, the echo of the vehicle's text); no repaint
// once nothing pulses.
TEST_F(CalibrationView, FrameSendsBeforeItsLines) {
    ui.frames(2, body());
    click("Start 6-point");
    click("BARO");
    // The mouse is driven by hand because click() draws a further frame, which would overwrite
    // last. Move and press get their own frames; the feedback is set just before the release, so
    // both events land in the frame under test.
    const auto at = test_support::text_centre("Calibrate baro");
    ASSERT_TRUE(at) << ui.text();
    ui.set_mouse_pos(*at);
    ui.frame(body());
    ui.set_mouse_down(true);
    ui.frame(body());
    fc.feedback = protocol::Feedback{"Accel cal complete", {}};
    ui.set_mouse_down(false);
    ui.frame(body()); // the click and the vehicle's result in one frame
    using protocol::ConsoleLine;
    using protocol::LogLevel;
    EXPECT_EQ(last, (cal::Outcomes{
                        views::Send{Command::CalibrateBaro{}},
                        ConsoleLine{LogLevel::Info, "6-point accelerometer calibration complete"},
                        ConsoleLine{LogLevel::Info, "Baro ground-pressure calibration sent"},
                        ConsoleLine{LogLevel::Info, "[FC] Accel cal complete"},
                    }));
}

TEST_F(CalibrationView, ArmedBannerDisablesButCancelStays) {
    ui.frames(2, body());
    click("Start 6-point");
    // Arming comes after the start, since an armed vehicle would block starting the run. Restart
    // then sends nothing while Cancel still does.
    fc.armed = true;
    ui.frames(2, body());
    EXPECT_TRUE(drew("VEHICLE ARMED — DISARM BEFORE CALIBRATION"));
    click("Restart");
    click("Cancel");
    EXPECT_EQ(sent, (Commands{Command::CalibrateAccel6Point{}, Command::CancelAccelCal{}}));
    click("Start 6-point");
    click("GYRO");
    click("Calibrate gyro");
    // Still the two commands from before: neither the accel start nor the gyro button sent
    // anything while armed.
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(CalibrationView, OrientationPickAndApply) {
    ui.frames(2, body());
    click("0: None");
    ui.frames(2, body());
    click("4: Yaw180", -1);
    // Picking only changes the choice held in the view state; the parameter is written by Apply.
    EXPECT_EQ(ui_state.orientation_choice, 4);
    click("Apply");
    EXPECT_EQ(sent, (Commands{Command::SetParam{"AHRS_ORIENTATION", 4, 2}}));
    EXPECT_EQ(log(), (std::vector<std::string>{"[GCS] Set AHRS_ORIENTATION=4 (Yaw180)"}));
    click("Reboot FC");
    EXPECT_EQ(sent.back(), Command{Command::Reboot{}});
}

TEST_F(CalibrationView, GyroWaitsForItsAcknowledgement) {
    ui.frame(body());
    click("GYRO");
    click("Calibrate gyro");
    EXPECT_EQ(sent, (Commands{Command::CalibrateGyro{}}));
    EXPECT_TRUE(drew("Calibrating gyro — keep vehicle still...")) << ui.text();
    EXPECT_TRUE(redraw_after());
    fc.feedback = protocol::Feedback{"PREFLIGHT_CALIBRATION — accepted", {}};
    // The feedback ends the wait, as the clock never moves. Two frames are drawn with it, yet the
    // log below holds a single [FC] line.
    ui.frames(2, body());
    EXPECT_TRUE(drew("Calibrate gyro"));
    EXPECT_EQ(log(), (std::vector<std::string>{"Gyro calibration started — keep vehicle still",
                                               "[FC] PREFLIGHT_CALIBRATION — accepted"}));
}

TEST_F(CalibrationView, BaroAndCompassButtons) {
    ui.frame(body());
    click("BARO");
    click("Calibrate baro");
    click("COMPASS");
    // The id is drawn as eight hex digits: 97539 is 0x17D03. The offsets show dashes because
    // demo_like sets no such parameters.
    EXPECT_TRUE(drew("COMPASS 1 DEV_ID 0x00017D03")) << ui.text();
    EXPECT_TRUE(drew("Offsets: — — —")) << ui.text();
    click("Calibrate");
    click("Accept");
    fc.armed = true; // stopping stays possible
    ui.frame(body());
    click("Cancel");
    EXPECT_EQ(sent, (Commands{Command::CalibrateBaro{}, Command::StartMagCal{},
                              Command::AcceptMagCal{}, Command::CancelMagCal{}}));
}

TEST_F(CalibrationView, CompassProgressWhileTheVehicleCalibrates) {
    ui_state.section = cal::CalSection::Compass;
    fc.mag_cal_active = true;
    fc.mag_cal_pct = {42, 0, 0};
    // 0x0F sets four of the eight bits in each mask byte, so half of the 80 directions count as
    // covered: 40/80.
    fc.mag_cal_mask[0].fill(0x0F);
    ui.frames(2, body());
    for (const char* text : {"Compass 1: 42%", "coverage: 40/80 directions", "Compass 3: 0%",
                             "Rotate vehicle slowly in all directions...", "Restart"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    click("Restart");
    // Restart is two commands, and the cancel has to precede the start.
    EXPECT_EQ(sent, (Commands{Command::CancelMagCal{}, Command::StartMagCal{}}));
}

TEST_F(CalibrationView, RadioCaptureOfStaticInputEndsWithTheValidationMessage) {
    ui.frame(body());
    click("RADIO");
    EXPECT_TRUE(drew("Idle"));
    click("Begin capture");
    EXPECT_TRUE(drew("CAPTURING")) << ui.text();
    // Row 6 is rc_raw[5]. Its last column stays a dash until the trim is captured; row 1 shows it
    // filled at the end.
    EXPECT_TRUE(drew("6 1000 1000 1000 —")) << ui.text();
    click("Capture trim (center sticks)");
    EXPECT_TRUE(drew("READY — review values below, then click Commit"));
    EXPECT_TRUE(drew(cal::no_valid_channel_text)) << ui.text();
    EXPECT_TRUE(drew("Commit 0 channels"));
    click("Commit 0 channels");
    // With no valid channel the commit sends nothing and leaves the capture open, so Abort is
    // still there to return to Idle.
    EXPECT_TRUE(sent.empty());
    click("Abort");
    EXPECT_TRUE(drew("Idle"));
    EXPECT_TRUE(drew("1 1500 1500 1500 1500")) << ui.text(); // the table keeps the capture
}

} // namespace

} // namespace views_calibration_view_test
