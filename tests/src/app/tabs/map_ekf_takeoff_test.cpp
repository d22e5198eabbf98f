// The assisted launch inside the application: opened with --ekf-takeoff, the wizard drawn by the
// frame loop over a scripted plane, START feeding the vehicle through the backend, the feed paced
// by the frame clock, the close button ending the feed, and each opening asking for the origin.
#include "../app_fakes.hpp"
#include "../whole_window.hpp"
#include "app/app.hpp"
#include "app/startup.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_tabs_map_ekf_takeoff_test {

using protocol::Command;
using namespace std::chrono_literals;

namespace {

protocol::ParamTable ready_params() {
    protocol::ParamTable p;
    for (const auto& [name, value] :
         std::initializer_list<std::pair<const char*, float>>{{"GPS1_TYPE", 14},
                                                              {"GPS2_TYPE", 0},
                                                              {"GPS_PRIMARY", 0},
                                                              {"GPS_AUTO_SWITCH", 0},
                                                              {"GPS1_RATE_MS", 200},
                                                              {"AHRS_GPS_USE", 1},
                                                              {"AHRS_GPS_MINSATS", 6},
                                                              {"AHRS_OPTIONS", 4},
                                                              {"ARSPD_TYPE", 1},
                                                              {"ARSPD_USE", 1},
                                                              {"ARSPD_OPTIONS", 0},
                                                              {"COMPASS_DEV_ID", 97539},
                                                              {"COMPASS_USE", 1},
                                                              {"EK3_SRC1_YAW", 1}})
        p[name] = protocol::Parameter{.value = value, .param_type = 9};
    return p;
}

class EkfTakeoffWindow : public app_test::WholeWindow {
protected:
    EkfTakeoffWindow() {
        const std::vector<std::string> args = {"skarnvelde", "--ekf-takeoff"};
        app::apply_options(a, args);
    }

    app_test::FakeBackend& connect_plane() {
        app_test::FakeBackend& backend = f.attach_backend();
        protocol::FcState s = app_test::connected_state();
        s.vehicle_type = 1;
        s.detected_sysids = {{1, "ArduPlane"}};
        s.home_valid = true;
        s.home_lat = 47;
        s.home_lon = 30;
        s.home_alt = 120;
        s.sensor_airspeed = s.health_airspeed = true;
        s.params = ready_params();
        plane = s;
        backend.pending.push_back(s);
        frames();
        return backend;
    }
    bool console_has(std::string_view text) const {
        return std::any_of(a.console.lines.begin(), a.console.lines.end(),
                           [&](const auto& line) { return line.text == text; });
    }
    // Advances the clock and draws one frame.
    void after(std::chrono::milliseconds d) {
        f.clock.advance(d);
        frames(1);
    }

    protocol::FcState plane;
};

} // namespace

TEST_F(EkfTakeoffWindow, FeedsThePlaneFromTheWizardUntilClosed) {
    app_test::FakeBackend& backend = connect_plane();
    ASSERT_TRUE(drew("EKF Takeoff")) << f.ui.text();
    EXPECT_EQ(backend.sent_of<Command::RequestGlobalOrigin>().size(), 1u);

    // Step 1 shows its checklist: AHRS_OPTIONS 4 lacks bit 0; "Set" writes 5.
    EXPECT_TRUE(drew("1 Parameters"));
    EXPECT_TRUE(drew("NOT READY: step 1 — AHRS_OPTIONS"));
    click_last("Set");
    EXPECT_EQ(backend.sent_of<Command::SetParam>(),
              (std::vector<Command>{Command::SetParam{"AHRS_OPTIONS", 5, 9}}));
    EXPECT_TRUE(console_has("EKF takeoff: set AHRS_OPTIONS = 5"));

    // The vehicle's echo of the write: the first unfinished step is now the feed.
    protocol::FcState s = plane;
    protocol::ParamTable p = ready_params();
    p["AHRS_OPTIONS"].value = 5;
    s.params = p;
    backend.pending.push_back(s);
    frames();
    ASSERT_TRUE(drew("START GPS FEED")) << f.ui.text();
    EXPECT_TRUE(drew("querying FC…"));
    after(2s);
    EXPECT_TRUE(drew("none yet — START FEED plants it"));

    backend.sent.clear();
    click("START GPS FEED");
    ASSERT_GE(backend.sent.size(), 5u);
    EXPECT_EQ(backend.sent[0], (Command{Command::DoAuxFunction{65, 0}}));
    EXPECT_EQ(backend.sent[1], (Command{Command::SetOrigin{47, 30, 120}}));
    EXPECT_EQ(backend.sent[2], (Command{Command::SetHome{47, 30, 120}}));
    EXPECT_EQ(backend.sent[3], (Command{Command::ExternalPositionEstimate{47, 30, 0.1f}}));
    EXPECT_EQ(backend.sent[4], (Command{Command::GpsInput{47, 30, 120, 0, 0.5f, 1}}));
    EXPECT_TRUE(console_has("EKF takeoff: feeding — AUX 65 low, source set 1, origin/home "
                            "47.000000,30.000000 alt 120m, GPS_INPUT 5 Hz as GPS1"));

    // Paced by the frame clock: frames without time add nothing, 200 ms add one.
    const auto fed = [&] { return backend.sent_of<Command::GpsInput>().size(); };
    const std::size_t before = fed();
    frames(3);
    EXPECT_EQ(fed(), before);
    after(200ms);
    EXPECT_EQ(fed(), before + 1);
    EXPECT_TRUE(drew("Position estimate"));

    // Clicking the shown step closes its body until the first unfinished step changes.
    click("3 GPS feed");
    EXPECT_FALSE(drew("Position estimate")) << f.ui.text();
    EXPECT_EQ(a.map.takeoff.selected_step, views::ekf_takeoff::no_step);
    frames(1); // the window takes the steps' new height in the next frame

    // The close button ends the feed on the next tick, with its warning.
    click("STOP FEED & CLOSE");
    EXPECT_FALSE(a.map.ui.show_ekf_takeoff);
    EXPECT_FALSE(a.map.takeoff.origin_query_at);
    EXPECT_EQ(a.map.takeoff.feed_state, views::ekf_takeoff::FeedState::Idle);
    EXPECT_TRUE(console_has("EKF takeoff: feed stopped — wizard closed"));
    const std::size_t after_close = fed();
    after(1s);
    EXPECT_EQ(fed(), after_close);
    EXPECT_FALSE(drew("EKF Takeoff"));

    // Opening it again asks for the origin once more.
    const std::size_t queries = backend.sent_of<Command::RequestGlobalOrigin>().size();
    a.map.ui.show_ekf_takeoff = true;
    frames(3);
    EXPECT_EQ(backend.sent_of<Command::RequestGlobalOrigin>().size(), queries + 1);
}

// The demo vehicle's parameters pass the checklist; its feed row is offered.
TEST_F(EkfTakeoffWindow, OpensOverTheDemoVehicle) {
    ASSERT_TRUE(start_demo_with_params());
    frames();
    EXPECT_TRUE(drew("EKF Takeoff"));
    for (const char* row : {"1 Parameters", "2 Takeoff location", "3 GPS feed", "4 EKF",
                            "5 After launch", "6 Arm & launch"})
        EXPECT_TRUE(drew(row)) << row << "\n" << f.ui.text();
}

} // namespace app_tabs_map_ekf_takeoff_test
