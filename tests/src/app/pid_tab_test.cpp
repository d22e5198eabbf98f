// The PID tab driven through the frame loop: reached through the tab strip with the demo vehicle
// (which never confirms a write), gain writes handed to the link in order and confirmed by the
// simulated vehicle behind a loopback TCP socket, and the Map tab's autotune read-out following
// the tab's axis.
#include "app_fakes.hpp"
#include "native_link.hpp"
#include "sim_vehicle_server.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace app_pid_tab_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using protocol::Command;

class PidTab : public app_test::WholeWindow {
protected:
    bool shown(std::string_view text) const { return test_support::text_centre(text).has_value(); }
    // One frame through the loop, returning what the frame asked of the window.
    app::Frame frame_with_result() {
        app::Frame frame;
        f.ui.raw_frame([&] {
            frame.now = f.clock.steady();
            a.update(frame);
        });
        return frame;
    }
};

TEST_F(PidTab, DemoVehicleThroughTheTabStrip) {
    ASSERT_TRUE(start_demo_with_params());
    frames();
    click("SETUP");
    click("PID");
    ASSERT_EQ(a.shell.active_tab, Tab::Pid);
    for (const char* text : {"Roll Rate (°/s)", "Roll actual", "Roll Gains", "0.1350", "0.0036"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    // The histories are fed by the loop; the window redraws as often as the demo vehicle is polled,
    // the tab asks for nothing faster.
    EXPECT_FALSE(a.tuning.histories.rates.empty());
    EXPECT_EQ(frame_with_result().repaint_after, backend::polled_backend_interval);

    // A gain staged (here as the Parameters tab stages it) and written. The demo vehicle refuses
    // writes: its verdict keeps the gain staged with the failure recorded, and a second Write drops
    // the old failure while it waits again.
    a.parameters.ui.edits["ATC_RAT_RLL_P"] = 0.15f;
    frames();
    click("Write 1");
    EXPECT_TRUE(a.parameters.ui.pending_writes.contains("ATC_RAT_RLL_P"));
    for (int i = 0; i < 8; ++i) {
        f.clock.advance(1s);
        frames(1);
    }
    EXPECT_FALSE(a.parameters.ui.pending_writes.contains("ATC_RAT_RLL_P"));
    EXPECT_EQ(a.parameters.ui.write_errors.at("ATC_RAT_RLL_P"), "not confirmed — FC reports 0.135");
    EXPECT_TRUE(shown("Write 1"));
    click("Write 1");
    EXPECT_TRUE(a.parameters.ui.pending_writes.contains("ATC_RAT_RLL_P"));
    EXPECT_FALSE(a.parameters.ui.write_errors.contains("ATC_RAT_RLL_P"));

    // Paused: no redraw request, no samples.
    click("⏸ Pause");
    ASSERT_TRUE(a.tuning.ui.paused);
    const std::size_t held = a.tuning.histories.rates.size();
    f.clock.advance(500ms);
    EXPECT_FALSE(frame_with_result().repaint_after == std::chrono::milliseconds(0));
    for (int i = 0; i < 5; ++i) {
        f.clock.advance(100ms);
        frames(1);
    }
    EXPECT_EQ(a.tuning.histories.rates.size(), held);
}

TEST_F(PidTab, GainWritesReachTheLinkInSuffixOrder) {
    auto& backend = f.attach_backend();
    protocol::FcState s = app_test::connected_state();
    auto& params = s.params.edit();
    params["ATC_RAT_PIT_D"] = {.value = 0.003f, .param_type = 9};
    params["ATC_RAT_PIT_P"] = {.value = 0.1f, .param_type = 9};
    params["ATC_RAT_PIT_FLTD"] = {.value = 20, .param_type = 9};
    backend.pending = {s};
    a.shell.active_tab = Tab::Pid;
    frames();
    click("Pitch");
    a.parameters.ui.edits = {{"ATC_RAT_PIT_FLTD", 25}, {"ATC_RAT_PIT_P", 0.12f}};
    a.parameters.ui.write_errors["ATC_RAT_PIT_P"] = "no response from FC";
    frames();
    backend.sent.clear(); // the new link's stream rates
    click("Write 2");
    EXPECT_EQ(backend.sent, (std::vector<Command>{Command::SetParam{"ATC_RAT_PIT_P", 0.12f, 9},
                                                  Command::SetParam{"ATC_RAT_PIT_FLTD", 25, 9}}));
    EXPECT_FALSE(a.parameters.ui.write_errors.contains("ATC_RAT_PIT_P"));
    EXPECT_EQ(a.parameters.ui.pending_writes.at("ATC_RAT_PIT_P"), 0.12f);
}

TEST_F(PidTab, MapAutotuneReadOutFollowsTheAxis) {
    auto& backend = f.attach_backend();
    protocol::FcState s = app_test::connected_state();
    s.flight_mode = "AUTOTUNE";
    auto& params = s.params.edit();
    params["ATC_RAT_RLL_P"] = {.value = 0.1f, .param_type = 9};
    params["ATC_RAT_YAW_P"] = {.value = 0.2f, .param_type = 9};
    backend.pending = {s};
    a.shell.active_tab = Tab::Pid;
    frames();
    click("Yaw");
    ASSERT_EQ(a.tuning.ui.axis, views::pid::PidAxis::Yaw);
    a.shell.active_tab = Tab::Map;
    frames();
    EXPECT_TRUE(drew("ATC_RAT_YAW_P")) << f.ui.text();
    EXPECT_FALSE(drew("ATC_RAT_RLL_P"));
}

class PidTabOverTcp : public app_test::WholeWindow {
protected:
    PidTabOverTcp() : WholeWindow(app_test::use_native_link) {}
};

// Over a real socket to the simulated copter: two roll gains written from the tab reach the
// vehicle as one PARAM_SET each, in suffix order, and its echo confirms them (the staged values
// go, the Write row disappears).
TEST_F(PidTabOverTcp, GainWritesConfirmedByTheEcho) {
    auto vehicle = test_support::SimVehicleServer::start();
    ASSERT_TRUE(vehicle) << vehicle.error();
    auto& sim = **vehicle;
    a.shell.active_tab = Tab::Pid;
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", sim.port()));
    ASSERT_TRUE(wait_for([&] {
        return a.state.connected && !a.state.params_loading && a.state.param_count != 0 &&
               a.state.params->size() == a.state.param_count;
    })) << f.ui.text();
    frames();
    EXPECT_TRUE(drew("0.0036")) << f.ui.text();

    a.parameters.ui.edits = {{"ATC_RAT_RLL_D", 0.005f}, {"ATC_RAT_RLL_P", 0.15f}};
    frames(1);
    click("Write 2");
    ASSERT_TRUE(wait_for([&] {
        const auto p = sim.param("ATC_RAT_RLL_P");
        const auto d = sim.param("ATC_RAT_RLL_D");
        return p && p->value == 0.15f && d && d->value == 0.005f &&
               a.parameters.ui.pending_writes.empty();
    })) << f.ui.text();
    EXPECT_TRUE(a.parameters.ui.edits.empty());
    EXPECT_TRUE(a.parameters.ui.write_errors.empty());
    std::vector<std::string> sets;
    for (const auto& r : sim.received())
        if (r.name == "PARAM_SET") sets.push_back(r.text);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_NE(sets[0].find("ATC_RAT_RLL_P"), std::string::npos) << sets[0];
    EXPECT_NE(sets[1].find("ATC_RAT_RLL_D"), std::string::npos) << sets[1];
    frames(1);
    EXPECT_FALSE(drew("Write"));
    EXPECT_TRUE(test_support::text_centre("0.1500").has_value());
    a.disconnect();
}

} // namespace

} // namespace app_pid_tab_test
