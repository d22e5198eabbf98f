#pragma once
// The window shell's loop over a headless App, without SDL and on a time of the test's own: the
// frame pacer decides when a frame runs, as in the shell; a worker's wake-up reaches the pacer
// after the frame it came in (the shell takes it as an event); a hidden window runs its frames
// without a GUI frame. Jobs of the names the test holds wait until the loop would sleep, then
// run one by one on the test's thread, standing in for workers that finish while the window
// waits. Nothing waits on the machine: a loop with nothing due and no job left has come to rest.
#include "app/app.hpp"
#include "app/shell/frame_pacer.hpp"
#include "app_fakes.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace app_test {

class PacedWindow {
public:
    using Time = app::FramePacer::Time;
    static constexpr std::chrono::milliseconds refresh{16};

    // `setup` adjusts the fixture's services before the App is built; `held()` hands out the
    // starter that holds jobs.
    explicit PacedWindow(const std::function<void(PacedWindow&)>& setup = {}) {
        f.wake = [this] { ++wakes_; };
        if (setup) setup(*this);
        f.create();
    }

    // A job starter that holds the jobs of `names` (the others run in place).
    jobs::Starter held(std::set<std::string> names) {
        return
            [this, names = std::move(names)](std::string_view name, jobs::Job job) -> Result<void> {
                if (names.contains(std::string(name)))
                    jobs_.push_back(std::move(job));
                else
                    jobs::run(name, job);
                return {};
            };
    }

    // Runs every frame due up to `until` at the time it is due; while nothing is due, a held job
    // finishes. Then the time is `until`.
    void run_until(Time until) {
        for (;;) {
            for (; wakes_ > 0; --wakes_)
                pacer.wake(now_);
            const auto due = pacer.next_frame();
            if (due && *due <= until) {
                advance_to(std::max(now_, *due));
                run_frame();
            } else if (!jobs_.empty()) {
                jobs::Job job = std::move(jobs_.front());
                jobs_.pop_front();
                job();
            } else {
                break;
            }
        }
        advance_to(until);
    }
    // Runs until nothing is due and no job is left (at most a minute of the window's time).
    void run_to_rest() { run_until(now_ + std::chrono::minutes(1)); }
    // The loop would sleep: no frame due and no job left.
    bool at_rest() const { return !pacer.next_frame() && jobs_.empty(); }

    Time now() const { return now_; }
    // A worker's wake-up, now.
    void wake() { ++wakes_; }
    app::App& app() { return *f.app; }

    AppFixture f;
    app::FramePacer pacer{refresh};
    int drawn = 0;      // frames drawn
    int ran_hidden = 0; // frames run while hidden, drawing nothing

private:
    void advance_to(Time t) {
        f.clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(t - now_));
        now_ = t;
    }

    void run_frame() {
        app::Frame frame;
        frame.hidden = pacer.hidden();
        frame.now = f.clock.steady();
        if (frame.hidden) {
            f.app->update(frame);
            ++ran_hidden;
        } else {
            f.ui.raw_frame([&] { f.app->update(frame); });
            ++drawn;
        }
        pacer.drawn(now_, frame.repaint_after);
    }

    Time now_ = Time() + std::chrono::hours(1);
    int wakes_ = 0;
    std::deque<jobs::Job> jobs_;
};

} // namespace app_test
