#pragma once
// Tells when the target's autopilot has started again while the link stayed open: its boot time
// falls behind what a vehicle that kept running would report, or its heartbeat returns after the
// link was declared lost and no boot time shows that it kept running. The station then does for
// the vehicle what a new connection does.
#include "mavlink/messages.hpp"
#include "mavlink/received.hpp"
#include "model/protocol.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace engine {

using namespace std::chrono_literals;

// A boot time this far behind the one expected (the last one plus the time since) is a new boot;
// less is the jitter of the link.
inline constexpr std::int64_t reboot_boot_time_margin_ms = 2000;
// After a heartbeat returns from a lost link the vehicle has this long to show its boot time (the
// station asks for it at every heartbeat meanwhile); one that does not has started again.
inline constexpr auto reboot_boot_time_wait = 2500ms;
// While no boot time is known, it is asked for at most this often.
inline constexpr auto reboot_ask_every = 5s;
// The message whose boot time the station asks for.
inline constexpr float system_time_id = mavlink::msg::SystemTime::msg_id;

// The boot time (ms) a frame carries: SYSTEM_TIME, ATTITUDE, GLOBAL_POSITION_INT; none when zero.
std::optional<std::uint32_t> frame_boot_time_ms(const mavlink::Received& record);

class RebootWatch {
public:
    enum class Verdict : std::uint8_t { Nothing, AskBootTime, Restarted };

    // The link was declared lost (no frame of the target for a while).
    void link_lost() { lost_ = true; }
    // A frame of the target's autopilot: Restarted when it shows the vehicle started again,
    // AskBootTime when the station is to ask for SYSTEM_TIME.
    Verdict frame(const mavlink::Received& record, protocol::Instant now);
    // The time step; true when a returned heartbeat went without the boot time that would have
    // shown the vehicle had kept running.
    bool rebooted(protocol::Instant now);

private:
    Verdict restart();

    struct BootTime {
        std::uint32_t ms;
        protocol::Instant seen;
    };
    std::optional<BootTime> boot_;                    // the last boot time and when it came
    bool lost_ = false;                               // declared lost, no heartbeat since
    std::optional<protocol::Instant> heartbeat_back_; // a heartbeat came back, waiting on boot time
    std::optional<protocol::Instant> last_ask_;
};

} // namespace engine
