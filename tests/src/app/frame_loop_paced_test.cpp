// The frame loop run as the window shell runs it, paced and with no input at all: what a frame
// leaves pending runs without input, and a hidden window draws nothing while what the link and
// the workers deliver is still taken in.
#include "../params/param_test_support.hpp"
#include "app/startup.hpp"
#include "paced_window.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_frame_loop_paced_test {

namespace {

using namespace std::chrono_literals;
using app_test::PacedWindow;

bool console_has(const app::App& a, std::string_view prefix) {
    return std::ranges::any_of(a.console.lines, [&](const protocol::ConsoleLine& line) {
        return line.text.starts_with(prefix);
    });
}

// Built-in definitions for every ArduCopter release a file session may choose: one parameter.
const std::vector<unsigned char>& stub_defs() {
    static const std::vector<unsigned char> gz = param_test::gzip(param_test::defs_xml("STUB"));
    return gz;
}
const param_meta::BakedRow copter_rows[] = {{"ArduCopter", "4.5", stub_defs()},
                                            {"ArduCopter", "4.6", stub_defs()},
                                            {"ArduCopter", "4.7", stub_defs()}};

// `--params FILE` at start, nothing touched: the file is read and its definitions loaded, both on
// workers that finish while the window waits. The file's result lands after the start-up frames
// have polled the definitions; the frame that opens the session leaves the definitions job to
// the next frame, which must come without input.
TEST(PacedFrameLoop, AParameterFileGivenAtStartGetsItsDefinitionsWithoutInput) {
    PacedWindow w([](PacedWindow& w) {
        w.f.services.spawn = w.held({"param-file"});
        w.f.services.param_jobs.spawn = w.held({std::string(param_meta::job_thread_name)});
        w.f.services.param_jobs.sources.baked = copter_rows;
    });
    const auto path = w.f.tmp.path() / "copter.param";
    param_test::write_text(
        path, "MOT_THST_HOVER,0.35\nPILOT_SPEED_UP,250\nATC_RAT_RLL_P,0.135\nFLTMODE1,5\n");
    app::App& a = w.app();
    const std::vector<std::string> args = {"skarnvelde", "--params", path.string()};
    app::apply_options(a, args);

    w.run_to_rest();

    ASSERT_TRUE(a.parameters.file_session);
    EXPECT_TRUE(console_has(a, "Editing " + path.string() + " offline: 4 params, ArduCopter "));
    EXPECT_TRUE(console_has(a, "Loading param descriptions for ArduCopter "));
    EXPECT_TRUE(console_has(a, "Loaded 1 param descriptions (ArduCopter "));
    EXPECT_EQ(a.parameters.defs.installed.size(), 1U);
    EXPECT_TRUE(w.at_rest()) << "the loop sleeps once it is done";
}

// A link that publishes ten snapshots a second (each wakes the window) and a status message on
// screen. Shown, the window draws once per snapshot; hidden, it draws nothing and still takes
// every snapshot in, one frame per wake-up; shown again, it draws at once.
TEST(PacedFrameLoop, AHiddenWindowDrawsNothingAndStillTakesInTheLink) {
    PacedWindow w;
    app::App& a = w.app();
    w.run_to_rest();
    app_test::FakeBackend& backend = w.f.attach_backend();
    backend.wakes = true;
    a.shell.active_tab = app::Tab::Video;
    int published = 0;
    const auto publish_for = [&](std::chrono::milliseconds span) {
        const auto end = w.now() + span;
        while (w.now() + 100ms <= end) {
            w.run_until(w.now() + 100ms);
            protocol::FcState s = app_test::connected_state();
            s.detected_sysids = {{1, "Quadrotor"}};
            s.roll = static_cast<float>(++published);
            s.log_messages = {{app::LogLevel::Info, fmt::format("line {}", published)}};
            backend.pending.push_back(std::move(s));
            w.wake();
        }
        w.run_until(end + 50ms); // the last snapshot's frame
    };

    a.set_status("Armed", protocol::FeedbackLevel::Ok); // on screen for 8 s
    publish_for(3s);
    const int shown_drawn = w.drawn;
    EXPECT_GE(shown_drawn, 30);
    EXPECT_EQ(w.ran_hidden, 0);

    w.pacer.set_hidden(true);
    w.pacer.input(); // the window's own events ask for nothing while it is hidden
    a.set_status("Mode changed", protocol::FeedbackLevel::Ok);
    publish_for(10s);
    EXPECT_EQ(w.drawn, shown_drawn);
    EXPECT_GE(w.ran_hidden, 99);
    // One frame per wake-up, and the one the status line had asked for before the window hid.
    EXPECT_LE(w.ran_hidden, 101);
    EXPECT_EQ(a.state.roll, static_cast<float>(published)) << "every snapshot taken in";
    EXPECT_TRUE(console_has(a, fmt::format("line {}", published)));
    EXPECT_EQ(w.f.video->pumped_shown, false) << "the Video tab is not shown";
    EXPECT_TRUE(w.at_rest());

    w.pacer.set_hidden(false);
    const int before = w.drawn;
    w.run_until(w.now() + 1ms);
    EXPECT_EQ(w.drawn, before + 1) << "shown again, the window draws at once";
    EXPECT_EQ(w.f.video->pumped_shown, true);
}

// What a hidden frame still asks for: the gamepad's output (the link repeats the last one on its
// own clock, so it must stay current), and the next snapshots of a link that is polled.
TEST(PacedFrameLoop, AHiddenFrameStillAsksForTheGamepadAndAPolledLink) {
    const auto hidden_frame_asks = [](PacedWindow& w) {
        app::Frame frame;
        frame.hidden = true;
        frame.now = w.f.clock.steady();
        w.app().update(frame);
        return frame.repaint_after;
    };
    PacedWindow polled;
    polled.run_to_rest();
    polled.f.attach_backend(); // it does not wake the window
    EXPECT_EQ(hidden_frame_asks(polled), backend::polled_backend_interval);

    app_test::FakeJoystick* pad = nullptr;
    PacedWindow gamepad([&pad](PacedWindow& w) {
        auto fake = std::make_unique<app_test::FakeJoystick>(w.f.journal);
        pad = fake.get();
        w.f.services.joystick = std::move(fake);
    });
    gamepad.run_to_rest();
    pad->current.mode = input::JoystickMode::RcOverride;
    pad->current.rate_hz = 50;
    pad->is_sending = true;
    EXPECT_EQ(hidden_frame_asks(gamepad), app::repaint_gamepad_fast);
}

} // namespace

} // namespace app_frame_loop_paced_test
