#pragma once
// The commands the station sends on its own account: the identity and message-interval requests
// after the first heartbeat, the GPS interval of the stream rates, the boot-time question after a
// reboot, the launch wizard's origin query. The vehicle acknowledges them like the operator's;
// their acknowledgements belong in the console only, so that the status bar keeps answering what
// the operator did.
//
// A COMMAND_ACK names the command but not the request it answers: it is taken as the answer to the
// oldest own request of that command sent within `own_ack_window`.
#include "model/protocol.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace engine {

using namespace std::chrono_literals;

// How long an own request waits for its acknowledgement; a later one answers someone else.
inline constexpr auto own_ack_window = 10s;
// At most this many own requests are remembered (the oldest is forgotten first).
inline constexpr std::size_t own_commands_kept = 32;

class OwnCommands {
public:
    // The station sent `command` on its own at `now`.
    void sent(std::uint16_t command, protocol::Instant now);
    // True when an acknowledgement of `command` received at `now` answers an own request, which
    // is then answered; false for every other acknowledgement (the operator's commands).
    bool take_ack(std::uint16_t command, protocol::Instant now);
    std::size_t waiting() const { return sent_.size(); }

private:
    struct Sent {
        std::uint16_t command = 0;
        protocol::Instant at{};
    };
    std::deque<Sent> sent_;
};

} // namespace engine
