#pragma once
// Tells when the target's autopilot has started again where its clock cannot tell it, and asks
// for its clock when that settles a doubt.
//
// Each boot of the vehicle is told by its own clock as the frames arrive (mavlink/boots.hpp,
// through the judge of arrivals): the first frame of a later boot is the restart. What the clock
// cannot show is a vehicle that returns without it: a heartbeat that comes back after the link was
// declared lost, with no boot time to show that the vehicle kept running, is a restart, but only
// for a vehicle that had shown one before (one that never did cannot be judged by its absence).
// The station asks for SYSTEM_TIME at such a heartbeat and at every one after it while it waits;
// while a later boot is suspected and the frames bring no boot time of their own; and now and then
// while the vehicle has shown none. The wait counts only the time the link carried the vehicle's
// messages: a silence is no evidence either way.
#include "ftp/mavlink_ftp_pace.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/received.hpp"
#include "model/protocol.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace engine {

using namespace std::chrono_literals;

// After a heartbeat returns from a lost link the vehicle has this much heard time to show its boot
// time (the station asks for it at every heartbeat meanwhile); one that does not has started again.
inline constexpr auto reboot_boot_time_wait = 2500ms;
// While no boot time is known, it is asked for at most this often.
inline constexpr auto reboot_ask_every = 5s;
// The message whose boot time the station asks for.
inline constexpr float system_time_id = mavlink::msg::SystemTime::msg_id;

class RebootWatch {
public:
    enum class Verdict : std::uint8_t { Nothing, AskBootTime };

    // The link was declared lost (no frame of the target for a while).
    void link_lost() { lost_ = true; }
    // A frame of the target's autopilot that was news: AskBootTime when the station is to ask for
    // SYSTEM_TIME. `unsure`: a later boot is suspected, and the vehicle's clock settles it.
    Verdict frame(const mavlink::Received& record, bool unsure, protocol::Instant now);
    // The time step; true when a returned heartbeat went without the boot time that would have
    // shown the vehicle had kept running, for as long as the link carried the vehicle's messages.
    bool rebooted(protocol::Instant now);

private:
    mavlink_ftp::LinkQuiet quiet_;                    // what the link carried of the vehicle
    bool lost_ = false;                               // declared lost, no heartbeat since
    bool shown_ = false;                              // the vehicle ever showed its boot time
    std::optional<protocol::Instant> heartbeat_back_; // a heartbeat came back, waiting on boot time
    std::optional<protocol::Instant> last_ask_;
    bool boot_time_since_heartbeat_ = false;
};

} // namespace engine
