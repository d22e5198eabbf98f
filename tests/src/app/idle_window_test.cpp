// An idle window rests: connected to a link that wakes the window when a snapshot arrives, and with
// nothing new arriving, no frame asks for another once the first ones are drawn.
#include "app_fakes.hpp"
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

} // namespace

} // namespace app_idle_window_test
