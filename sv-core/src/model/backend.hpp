#pragma once
// The interface between the user interface and one vehicle link: the native backend over the link
// worker, the demo vehicle, or (in the browser client) a WebSocket viewer. The application holds
// at most one active backend and calls it on the user-interface thread only.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "model/state_taps.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace backend {

// How often the window looks for snapshots of a backend that does not wake it.
inline constexpr std::chrono::milliseconds polled_backend_interval{33};

class Backend {
public:
    virtual ~Backend();

    // Queues the command for the link and returns at once. Never blocks and never fails visibly:
    // when the link behind the backend is gone the command is dropped.
    virtual void send_command(protocol::Command command) = 0;

    // Every snapshot produced since the previous call, oldest first (empty when none). Never
    // blocks. Callers use the console lines of every snapshot, so none may be skipped.
    virtual std::vector<protocol::FcState> recv_states() = 0;

    // Whether the backend is live.
    virtual bool is_active() const = 0;

    // How often the reader must call `recv_states`: none for a backend that wakes its reader when a
    // snapshot arrives, so that an idle window sleeps. By default `polled_backend_interval`.
    virtual std::optional<std::chrono::milliseconds> poll_interval() const;

    // Replaces the RC override the link repeats on its own clock; an absent frame stops it.
    // Backends without an RC-override path keep this default, which does nothing.
    virtual void set_rc_override(std::optional<protocol::RcOverrideFrame> frame);

    // Adds a receiver of the states this backend makes, beside `recv_states`: called on the
    // thread that makes them (see StateTaps), until the subscription goes. A backend that makes
    // no states of its own (a browser viewer's) never calls it.
    StateSubscription subscribe_states(StateSink sink);

protected:
    Backend() = default;
    // A copy has taps of its own.
    Backend(const Backend&) {}
    Backend& operator=(const Backend&) { return *this; }

    // For a backend that makes its states on the reader's thread: hands one to the taps.
    void notify_subscribers(const protocol::FcState& state) { taps_->offer(state); }
    // For a backend whose worker makes the states: the taps it offers them to.
    const std::shared_ptr<StateTaps>& state_taps() const { return taps_; }

private:
    std::shared_ptr<StateTaps> taps_ = std::make_shared<StateTaps>();
};

} // namespace backend
