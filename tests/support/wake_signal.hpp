#pragma once
// Waiting for another thread without sleeping: `callback()` is handed to whatever announces new
// work (the wake callback of a `chan::Channel`, for instance) and `wait_until` blocks until it has
// run since the previous wait, or until the deadline. The callback keeps the shared state alive,
// so a thread that calls it late (after the test) does no harm.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace test_support {

class WakeSignal {
public:
    std::function<void()> callback() const {
        return [state = state_] {
            {
                std::lock_guard lock(state->mutex);
                state->woken = true;
            }
            state->changed.notify_all();
        };
    }

    // True when the callback ran since the last wait; false when the deadline passed first.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(state_->mutex);
        const bool woken =
            state_->changed.wait_until(lock, deadline, [&] { return state_->woken; });
        state_->woken = false;
        return woken;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool woken = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace test_support
