#pragma once
// Tells when the target's autopilot has started again while the link stayed open, and tells that
// from a frame the link held up. A boot time that runs on from the last one (ahead of it, the
// 32-bit counter's wrap counted) is never a restart by itself, however late it arrives; one that
// goes back by more than the margin is a restart at once. One that runs on but falls more than the
// margin behind what the station's clock expects (the last one plus the time since) is a vehicle
// that started again during a silence after running only briefly, or a frame the link held up (a
// radio buffering through a fade, a stalled TCP stream). It is only a suspicion, and only when the
// vehicle could have started again since the last one: its boot time is no longer than the
// station's time since then. The frames after it decide: held-up frames catch up with the
// station's clock as the backlog drains (their boot times run ahead of it since the suspect
// frame), a restarted vehicle's stay behind it for the whole confirmation window. A heartbeat that
// returns after the link was declared lost, with no boot time to show that the vehicle kept
// running, is a restart too. The station then does for the vehicle what a new connection does.
#include "mavlink/messages.hpp"
#include "mavlink/received.hpp"
#include "model/protocol.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace engine {

using namespace std::chrono_literals;

// A boot time this far behind the last one, or behind the one expected (the last one plus the
// time since), is not the jitter of the link or of messages sampled at slightly different moments.
inline constexpr std::int64_t reboot_boot_time_margin_ms = 2000;
// A suspect boot time is judged by the frames within this much of the station's clock after it:
// held up when one of them has gained the margin on the station's clock since it, or is back
// within the margin of the one expected; started again when none has.
inline constexpr auto reboot_confirm_window = 10s;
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
    // A frame of the target's autopilot: Restarted when it shows the vehicle started again (a
    // boot time that goes back, or the frame that ends the window of a suspect one), AskBootTime
    // when the station is to ask for SYSTEM_TIME (also at a heartbeat with no boot time since the
    // one before while a suspect boot time waits for the frames after it).
    Verdict frame(const mavlink::Received& record, protocol::Instant now);
    // The time step; true when a returned heartbeat went without the boot time that would have
    // shown the vehicle had kept running.
    bool rebooted(protocol::Instant now);

private:
    struct BootTime {
        std::uint32_t ms;
        protocol::Instant seen;
    };
    // A boot time that fell behind the station's clock, waiting for the frames after it.
    struct Suspicion {
        BootTime before; // the last boot time that kept up with the station's clock
        BootTime first;  // the first one that fell behind
    };

    Verdict boot_time(BootTime here);
    Verdict restart();

    std::optional<BootTime> boot_;                    // the last boot time and when it came
    std::optional<Suspicion> suspect_;                // a boot time being judged
    bool lost_ = false;                               // declared lost, no heartbeat since
    std::optional<protocol::Instant> heartbeat_back_; // a heartbeat came back, waiting on boot time
    std::optional<protocol::Instant> last_ask_;
    bool boot_time_since_heartbeat_ = false;
};

} // namespace engine
