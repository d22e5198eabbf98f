// When the window loop draws: at once after input, shortly after a wake-up, when a frame asked
// for a repaint, never twice within one display refresh, and not at all while nothing happens.
#include "app/shell/frame_pacer.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace app_shell_frame_pacer_test {

namespace {

using namespace std::chrono_literals;
using app::FramePacer;
using Time = FramePacer::Time;

constexpr auto refresh = 16ms;
const Time t0 = Time() + 1h;

TEST(FramePacer, RefreshIntervalFallsBackToSixtyHertz) {
    EXPECT_EQ(app::refresh_interval(144), std::chrono::nanoseconds(1s) / 144);
    EXPECT_EQ(app::refresh_interval(60), std::chrono::nanoseconds(16'666'666));
    EXPECT_EQ(app::refresh_interval(0), app::refresh_interval(60)); // the display does not say
    EXPECT_EQ(app::refresh_interval(-1), app::refresh_interval(60));
}

TEST(FramePacer, RestsOnceTheFirstFramesAreDrawn) {
    FramePacer p(refresh);
    ASSERT_TRUE(p.next_frame().has_value()); // the window's first frames draw at once
    p.drawn(t0, std::nullopt);
    ASSERT_TRUE(p.next_frame().has_value());
    p.drawn(t0 + 20ms, std::nullopt);
    EXPECT_FALSE(p.next_frame().has_value());
}

TEST(FramePacer, WhenTheNextFrameIsDue) {
    struct Case {
        const char* name;
        std::function<void(FramePacer&)> events; // after a frame drawn at t0, all settled
        std::optional<Time> want;
    };
    const Case cases[] = {
        {"nothing happened", [](FramePacer&) {}, std::nullopt},
        {"input draws as soon as a refresh has passed since the last frame",
         [](FramePacer& p) { p.input(); }, t0 + refresh},
        {"a wake-up waits for the rest of its burst", [](FramePacer& p) { p.wake(t0 + 100ms); },
         t0 + 100ms + app::wake_settle},
        {"a wake-up right after a frame waits for the refresh",
         [](FramePacer& p) { p.wake(t0 + 1ms); }, t0 + refresh},
        {"the earlier of two wake-ups counts",
         [](FramePacer& p) {
             p.wake(t0 + 100ms);
             p.wake(t0 + 102ms);
         },
         t0 + 100ms + app::wake_settle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer p(refresh);
        p.drawn(t0 - 1s, std::nullopt);
        p.drawn(t0, std::nullopt); // both start-up frames drawn
        c.events(p);
        EXPECT_EQ(p.next_frame(), c.want);
    }
}

TEST(FramePacer, RepaintRequestsAreKeptToTheRefresh) {
    struct Case {
        std::chrono::milliseconds after;
        Time want;
    };
    const Case cases[] = {
        {0ms, t0 + refresh}, // "at once" still waits for the display
        {5ms, t0 + refresh},
        {33ms, t0 + 33ms},
        {1000ms, t0 + 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.count());
        FramePacer p(refresh);
        p.drawn(t0 - 1s, std::nullopt);
        p.drawn(t0, c.after);
        EXPECT_EQ(p.next_frame(), c.want);
    }
}

TEST(FramePacer, InputDrawsTwoFramesThenRests) {
    FramePacer p(refresh);
    p.drawn(t0 - 1s, std::nullopt);
    p.drawn(t0, std::nullopt);
    p.input();
    p.drawn(t0 + 50ms, std::nullopt);
    EXPECT_EQ(p.next_frame(), t0 + 50ms + refresh); // hover and release settle
    p.drawn(t0 + 66ms, std::nullopt);
    EXPECT_FALSE(p.next_frame().has_value());
}

TEST(FramePacer, AFrameAnswersEveryPendingReason) {
    FramePacer p(refresh);
    p.drawn(t0 - 1s, std::nullopt);
    p.drawn(t0, 500ms);
    p.wake(t0 + 100ms);
    p.drawn(t0 + 104ms, std::nullopt); // drew the snapshot; this frame asked for nothing
    EXPECT_FALSE(p.next_frame().has_value());
}

// Hidden (minimised, unmapped), the window runs a frame only for a wake-up or a repaint that a
// frame asked for; input asks for none. Shown again, it draws at once and once more.
TEST(FramePacer, AHiddenWindowRunsFramesOnlyForWakeUpsAndRepaints) {
    struct Case {
        const char* name;
        std::function<void(FramePacer&)> events; // hidden, after a frame at t0, all settled
        std::optional<Time> want;
    };
    const Case cases[] = {
        {"nothing happened", [](FramePacer&) {}, std::nullopt},
        {"input asks for no frame", [](FramePacer& p) { p.input(); }, std::nullopt},
        {"a wake-up is taken in", [](FramePacer& p) { p.wake(t0 + 100ms); },
         t0 + 100ms + app::wake_settle},
        {"shown again, it draws at once", [](FramePacer& p) { p.set_hidden(false); }, t0 + refresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer p(refresh);
        p.drawn(t0 - 1s, std::nullopt);
        p.input(); // the window's last input before it was hidden
        p.set_hidden(true);
        EXPECT_TRUE(p.hidden());
        p.drawn(t0, std::nullopt);
        c.events(p);
        EXPECT_EQ(p.next_frame(), c.want);
    }

    FramePacer p(refresh);
    p.set_hidden(true);
    p.drawn(t0, 40ms); // a hidden frame asked for the gamepad's next output
    EXPECT_EQ(p.next_frame(), t0 + 40ms);
    p.drawn(t0 + 40ms, std::nullopt);
    EXPECT_FALSE(p.next_frame().has_value());
    p.set_hidden(false);
    p.drawn(t0 + 50ms, std::nullopt);
    EXPECT_EQ(p.next_frame(), t0 + 50ms + refresh) << "and once more, as after input";
    EXPECT_FALSE(p.hidden());
}

} // namespace

} // namespace app_shell_frame_pacer_test
