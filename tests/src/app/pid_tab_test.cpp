// The PID tab driven through the frame loop: reached through the tab strip with the demo vehicle
// (which never confirms a write), gain writes handed to the link in order, and
// the Map tab's autotune read-out following the tab's axis.
#include "../views/text_locator.hpp"
#include "app_fakes.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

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
    a.start_demo();
    for (int i = 0; i < 200 && a.state.params->empty(); ++i) {
        f.ui.raw_frame(body());
        f.clock.advance(100ms);
    }
    ASSERT_FALSE(a.state.params->empty());
    frames();
    click("SETUP");
    click("PID");
    ASSERT_EQ(a.shell.active_tab, Tab::Pid);
    for (const char* text : {"Roll Rate (°/s)", "Roll actual", "Roll Gains", "0.1350", "0.0036"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    // The histories are fed by the loop, and the tab keeps the window redrawing.
    EXPECT_FALSE(a.tuning.histories.rates.empty());
    EXPECT_EQ(frame_with_result().repaint_after, std::chrono::milliseconds(0));

    // A gain staged (here as the Parameters tab stages it) and written. The demo vehicle does not
    // answer writes: after the time-out the gain stays staged with the failure recorded, and a
    // second Write drops the old failure while it waits again.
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
    EXPECT_EQ(a.parameters.ui.write_sent_at.at("ATC_RAT_PIT_P"), f.clock.steady());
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

} // namespace
