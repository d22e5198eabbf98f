// An idle window rests: connected to a link that wakes the window when a snapshot arrives, and with
// nothing new arriving, no frame asks for another once the first ones are drawn.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "ui/widgets/settle.hpp"
#include "whole_window.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

namespace app_idle_window_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;

class IdleWindow : public app_test::WholeWindow {
protected:
    // The repaint the next frame asks for.
    std::optional<std::chrono::milliseconds> next_repaint() {
        app::Frame frame;
        f.ui.raw_frame([&] {
            frame.now = f.clock.steady();
            a.update(frame);
        });
        return frame.repaint_after;
    }
};

TEST_F(IdleWindow, NoFrameAsksForAnotherWhileNothingArrives) {
    for (Tab tab : {Tab::Status, Tab::Map, Tab::Pid}) {
        SCOPED_TRACE(static_cast<int>(tab));
        a.shell.active_tab = tab;
        app_test::FakeBackend& backend = f.attach_backend();
        backend.wakes = true;
        protocol::FcState s = app_test::connected_state();
        s.detected_sysids = {{1, "Quadrotor"}};
        backend.pending.push_back(s);
        frames(3);
        // Past the status line's time on screen: only a clock that is shown may ask for frames.
        f.clock.advance(60s);
        frames(2);
        EXPECT_EQ(next_repaint(), std::nullopt);
        EXPECT_EQ(next_repaint(), std::nullopt);

        // The same link polled (it does not wake the window) keeps asking.
        backend.wakes = false;
        EXPECT_EQ(next_repaint(), backend::polled_backend_interval);
        a.disconnect();
        frames(2);
    }
}

// What a tab shows settles within a few frames on every tab: the frames asked for while a new
// table or window lays itself out end, so no tab keeps the window drawing.
TEST_F(IdleWindow, EveryTabSettlesWithinAFewFrames) {
    app_test::FakeBackend& backend = f.attach_backend();
    backend.wakes = true;
    protocol::FcState s = app_test::connected_state();
    s.detected_sysids = {{1, "Quadrotor"}};
    backend.pending.push_back(s);
    for (const app::TabRow& row : app::tab_table) {
        SCOPED_TRACE(std::string(row.label));
        a.shell.active_tab = row.tab;
        frames(8);
        EXPECT_FALSE(widgets::layout_settling());
    }
}

// The answer to a click in the tab (drawn after the status bar) shows at once in an idle window:
// the frame that set it asks for the next one.
TEST_F(IdleWindow, AStatusSetByTheTabIsDrawnWithoutWaitingForInput) {
    a.shell.active_tab = Tab::Logs;
    frames(3);
    f.clock.advance(60s);
    frames(2);
    ASSERT_EQ(next_repaint(), std::nullopt);
    const auto centre = test_support::text_centre("Open Logs Folder");
    ASSERT_TRUE(centre);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = *centre;
    io.MouseDown[0] = true;
    EXPECT_EQ(next_repaint(), std::nullopt);
    io.MouseDown[0] = false;
    EXPECT_EQ(next_repaint(), 0ms) << "the release set the status after the bar was drawn";
    frames(1);
    EXPECT_TRUE(drew("Opening ")) << f.ui.text();
}

} // namespace

} // namespace app_idle_window_test
