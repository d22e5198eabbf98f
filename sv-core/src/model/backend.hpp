#pragma once
// The interface between the user interface and one vehicle link: the native backend over the link
// worker, the demo vehicle, or (in the browser client) a WebSocket viewer. The application holds
// at most one active backend and calls it on the user-interface thread only.
#include "model/command.hpp"
#include "model/protocol.hpp"

#include <chrono>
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

protected:
    Backend() = default;
    Backend(const Backend&) = default;
    Backend& operator=(const Backend&) = default;
};

} // namespace backend
