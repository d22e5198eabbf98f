#pragma once
// Receivers of vehicle states beside the user interface (the WebSocket server of web sharing). A
// backend hands every state it makes to its taps on the thread that makes it: the link worker for
// a real vehicle, the window for the demo. A tap is a "latest" reader, not a queue: it stores the
// pointer it gets and returns at once, so a slow reader skips states and never holds up the link.
#include "model/protocol.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace backend {

// Called with each state on the thread that makes it; must return at once (store the pointer,
// never wait for I/O) and must not add or remove taps.
using StateSink = std::function<void(std::shared_ptr<const protocol::FcState>)>;

// The taps of one backend. Thread-safe.
class StateTaps {
public:
    std::uint64_t add(StateSink sink);
    // Once it has returned, the sink is not called again.
    void remove(std::uint64_t id);
    // Hands `state` to every sink: one shared copy for all of them, none when there is no sink
    // (one atomic load).
    void offer(const protocol::FcState& state);
    bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, StateSink>> sinks_; // guarded by mutex_
    std::uint64_t next_id_ = 1;                              // guarded by mutex_
    std::atomic<std::size_t> count_{0};
};

// One sink on a backend's taps, removed when this is destroyed or reset. It may outlive the
// backend (it holds the taps weakly). Move-only; a default-constructed one holds nothing.
class StateSubscription {
public:
    StateSubscription() = default;
    StateSubscription(std::weak_ptr<StateTaps> taps, std::uint64_t id)
        : taps_(std::move(taps)), id_(id) {}
    ~StateSubscription() { reset(); }
    StateSubscription(StateSubscription&& other) noexcept
        : taps_(std::move(other.taps_)), id_(std::exchange(other.id_, 0)) {}
    StateSubscription& operator=(StateSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            taps_ = std::move(other.taps_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    StateSubscription(const StateSubscription&) = delete;
    StateSubscription& operator=(const StateSubscription&) = delete;

    void reset();
    explicit operator bool() const { return id_ != 0; }

private:
    std::weak_ptr<StateTaps> taps_;
    std::uint64_t id_ = 0;
};

} // namespace backend
