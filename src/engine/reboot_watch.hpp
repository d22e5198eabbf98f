#pragma once
// Tells when the target's autopilot has started again while the link stayed open, and tells that
// from a frame the link held up or carried twice. Each message that carries a boot time
// (SYSTEM_TIME, ATTITUDE, GLOBAL_POSITION_INT) is judged against its own line of boot times only:
// a vehicle may fill them in from clocks seconds apart, and a restart sends every one of them
// back.
//
// A boot time that runs on from the newest of its line (ahead of it, the 32-bit counter's wrap
// counted) continues the line, however late it arrives. One that is not ahead of it (a frame the
// faster of two merged links lost and the slower delivered late, a frame overtaken on the way)
// changes nothing. (Copies of frames the station had already never reach the watch.) One that goes
// back by more than the margin starts a line of its own: a restart only when the frames after it go
// on from it, for `reboot_back_confirm` of heard time, while the line it went back from goes on no
// more. A restarted vehicle's frames all do; a frame that a slower second path delivers seconds
// late (two links merged into one) is followed by frames that go on from the line it fell behind.
// Once a restart has been seen that way, the late frames of the boot before (still on the slow
// path) change nothing either, for the confirmation window.
//
// One that runs on but falls more than the margin behind what the station's clock expects (the
// newest plus the time since) is a vehicle that started again during a silence after running only
// briefly, or a frame the link held up (a radio buffering through a fade, a stalled TCP stream).
// It is only a suspicion, and only when the vehicle could have started again since the newest one:
// its boot time is no longer than the station's time since then. The frames of that message after
// it decide: held-up frames catch up with the station's clock as the backlog drains (their boot
// times run ahead of it since the suspect frame), a restarted vehicle's stay behind it for the
// whole confirmation window.
//
// A heartbeat that returns after the link was declared lost, with no boot time to show that the
// vehicle kept running, is a restart too, but only for a vehicle that had shown one before: one
// that never did cannot be judged by its absence. A restart shown by any message is one restart:
// every message's clock starts over from it. The waits (the confirmations, the wait for a boot
// time after a heartbeat) count only the time the link carried the vehicle's messages: a silence
// is no evidence either way. The station then does for the vehicle what a new connection does.
#include "ftp/mavlink_ftp_pace.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/received.hpp"
#include "model/protocol.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace engine {

using namespace std::chrono_literals;

// A boot time this far behind the last one, or behind the one expected (the last one plus the
// time since), is not the jitter of the link or of messages sampled at slightly different moments.
inline constexpr std::int64_t reboot_boot_time_margin_ms = 2000;
// A boot time that went back is a restart once the frames after it have gone on from it for this
// much heard time, and the line it went back from has not. A frame that a slower path delivers
// late falls behind that line by its delay; it stays behind by more than the margin for the delay
// less the margin after the faster path last delivered, so frames up to this plus the margin late
// are told from a restart even while the faster path is down.
inline constexpr auto reboot_back_confirm = 2s;
// A suspect boot time is judged by the frames of its message within this much heard time after it
// (the link carrying the vehicle's messages): held up when one of them has gained the margin on
// the station's clock since it, or is back within the margin of the one expected; started again
// when none has.
inline constexpr auto reboot_confirm_window = 10s;
// After a heartbeat returns from a lost link the vehicle has this much heard time to show its boot
// time (the station asks for it at every heartbeat meanwhile); one that does not has started again.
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
    // A frame of the target's autopilot (every one: the waits count the time they kept coming):
    // Restarted when it shows the vehicle started again (the frame that confirms a line that went
    // back, or the one that ends the window of a suspect boot time), AskBootTime when the station
    // is to ask for SYSTEM_TIME (also at a heartbeat with no boot time since the one before while a
    // suspect boot time or a line that went back waits for the frames after it).
    Verdict frame(const mavlink::Received& record, protocol::Instant now);
    // The time step; true when a returned heartbeat went without the boot time that would have
    // shown the vehicle had kept running, for as long as the link carried the vehicle's messages.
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
    // A line of boot times that went back from the clock's line, waiting for the frames after it.
    struct Back {
        BootTime first;
        BootTime newest;
    };
    // The boot times of one message, judged against each other only.
    struct Clock {
        std::optional<BootTime> last;     // the newest of its line, and when it came
        std::optional<Suspicion> suspect; // one being judged
        std::optional<Back> back;         // one being judged
        // The newest of the boot before a restart that a line going back showed: its late frames
        // change nothing.
        std::optional<BootTime> boot_before;
    };

    // The clock of a message that carries a boot time (see `frame_boot_time_ms`).
    Clock& clock_of(std::uint32_t msgid);
    bool shown_boot_time() const;
    bool suspects() const;
    Verdict boot_time(Clock& clock, BootTime here);
    // A boot time more than the margin behind the newest of its clock's line.
    Verdict went_back(Clock& clock, BootTime here);
    // A late frame of the boot before the last restart.
    static bool of_boot_before(const Clock& clock, BootTime here);
    // Every clock starts over and nothing is waited on: the boot times before are of the boot
    // before.
    void restart();
    // The same, the boot time that showed the restart the new baseline of its clock (the other
    // clocks learn theirs from their next frame).
    Verdict restart_from(Clock& clock, BootTime here);
    // A line that went back is the vehicle's new boot: it becomes its clock's line (as does the
    // line that went back on any other clock), and the late frames of the boot before change
    // nothing for a while.
    Verdict restart_back(BootTime here);

    std::array<Clock, 3> clocks_;                     // SYSTEM_TIME, ATTITUDE, GLOBAL_POSITION_INT
    mavlink_ftp::LinkQuiet quiet_;                    // what the link carried of the vehicle
    bool lost_ = false;                               // declared lost, no heartbeat since
    std::optional<protocol::Instant> heartbeat_back_; // a heartbeat came back, waiting on boot time
    std::optional<protocol::Instant> last_ask_;
    std::optional<protocol::Instant> restarted_back_; // the last `restart_back`, while it counts
    bool boot_time_since_heartbeat_ = false;
};

} // namespace engine
