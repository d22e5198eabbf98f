#pragma once
// When the window loop runs its next frame. A frame is due after input (and one more, so that
// hover and release states settle), a little after a worker's wake-up (so that a burst of
// snapshots lands in one frame), and when the last frame asked for a repaint; never sooner than
// one display refresh after the previous frame. With nothing due the loop sleeps until an event.
//
// While the window is hidden (minimised, unmapped) a frame draws nothing, and input makes none
// due: only wake-ups and the repaints that the hidden frames ask for do, so that what workers
// and the link deliver is still taken in. Shown again, the window draws at once.
//
// Pure: the loop tells it what happened and when, and asks when to run a frame.
#include <chrono>
#include <optional>

namespace app {

using PacerClock = std::chrono::steady_clock;

// Frames drawn after an input event, so that hover and release states settle.
inline constexpr int frames_after_input = 2;
// How long a wake-up waits for the rest of its burst (the link publishes once per message).
inline constexpr auto wake_settle = std::chrono::milliseconds(4);
// The refresh assumed when the display does not say.
inline constexpr int fallback_refresh_hz = 60;

// One display refresh at `refresh_hz` (the fallback rate for 0 or less).
std::chrono::nanoseconds refresh_interval(int refresh_hz);

class FramePacer {
public:
    using Time = PacerClock::time_point;

    explicit FramePacer(std::chrono::nanoseconds refresh);

    // Input reached the window: draw now and once more (nothing while hidden).
    void input();
    // A worker woke the loop at `now`.
    void wake(Time now);
    // The window was hidden (true) or shown (false). Shown again, it draws now and once more.
    void set_hidden(bool hidden);
    // Whether the next frame only does the frame's work, drawing nothing.
    bool hidden() const { return hidden_; }
    // A frame ran at `now` (drawn, or only its work while hidden); it asked for another after
    // `repaint_after`, or for none.
    void drawn(Time now, std::optional<std::chrono::milliseconds> repaint_after);

    // When the next frame is due; none while nothing is pending.
    std::optional<Time> next_frame() const;

private:
    std::chrono::nanoseconds refresh_;
    std::optional<Time> last_drawn_;
    int input_frames_ = frames_after_input; // the first frames draw at once
    std::optional<Time> wake_due_;
    std::optional<Time> repaint_due_;
    bool hidden_ = false;
};

} // namespace app
