#pragma once
// Waiting for what another thread, a socket or a server does when nothing announces it: the
// condition is checked again every few milliseconds, so the wait ends as soon as it holds. The
// deadline only guards against a broken build; a test never relies on how long the wait takes.
#include <chrono>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds eventually_deadline = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds eventually_pause = std::chrono::milliseconds(2);

// True once `done` holds; false when it still does not at the deadline.
template <class Pred>
bool eventually(Pred&& done, std::chrono::milliseconds deadline = eventually_deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(eventually_pause);
    }
    return true;
}

} // namespace test_support
