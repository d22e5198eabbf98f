#pragma once
// A redraw request that workers may hold longer than the window lives. Workers keep a
// shared_ptr<Waker> and call `wake()`; the owner calls `clear()` before the window goes away,
// after which `wake()` does nothing. `clear()` waits for a wake that is running, so the callback
// never runs once `clear()` has returned.
#include <functional>
#include <mutex>
#include <utility>

namespace util {

class Waker {
public:
    Waker() = default;
    explicit Waker(std::function<void()> wake) : wake_(std::move(wake)) {}
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake() const {
        std::lock_guard lock(mutex_);
        if (wake_) wake_();
    }

    void set(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    void clear() { set({}); }

private:
    mutable std::mutex mutex_;
    std::function<void()> wake_;
};

} // namespace util
