/*
 * Keeps three reasons for a frame: a count of input frames, a wake-up time and a repaint time. The
 * recording calls set them, `next_frame` takes the earliest without changing anything, and `drawn`
 * uses up one input frame, replaces both times and starts the refresh limit.
 */
#include "app/shell/frame_pacer.hpp"

#include <algorithm>

namespace app {

std::chrono::nanoseconds refresh_interval(int refresh_hz) {
    const int hz = refresh_hz > 0 ? refresh_hz : fallback_refresh_hz;
    return std::chrono::nanoseconds(std::chrono::seconds(1)) / hz;
}

FramePacer::FramePacer(std::chrono::nanoseconds refresh) : refresh_(refresh) {}

void FramePacer::input() {
    if (!hidden_) input_frames_ = frames_after_input;
}

void FramePacer::wake(Time now) {
    const Time due = now + wake_settle;
    // The earlier time stays, so steady wake-ups cannot push the frame back: wakes at 0 and 3 ms
    // still give 4 ms.
    if (!wake_due_ || due < *wake_due_) wake_due_ = due;
}

void FramePacer::set_hidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    // Nothing was drawn while hidden: the whole picture is due again.
    input_frames_ = hidden ? 0 : frames_after_input;
}

void FramePacer::drawn(Time now, std::optional<std::chrono::milliseconds> repaint_after) {
    last_drawn_ = now;
    input_frames_ = std::max(0, input_frames_ - 1);
    wake_due_.reset();
    repaint_due_.reset();
    if (repaint_after) repaint_due_ = now + *repaint_after;
}

std::optional<FramePacer::Time> FramePacer::next_frame() const {
    std::optional<Time> due;
    if (input_frames_ > 0) due = Time::min();
    for (const std::optional<Time>& at : {wake_due_, repaint_due_})
        if (at && (!due || *at < *due)) due = at;
    if (!due || !last_drawn_) return due;
    // Input makes `due` the minimum time, which this lifts to one refresh after the last frame.
    return std::max(*due, *last_drawn_ + refresh_);
}

} // namespace app
