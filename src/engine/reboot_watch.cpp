// The reboot watch of the target's autopilot.
#include "engine/reboot_watch.hpp"

#include "mavlink/boot_time.hpp"

#include <utility>

namespace engine {

RebootWatch::Verdict RebootWatch::frame(const mavlink::Received& record, bool unsure,
                                        protocol::Instant now) {
    const bool heartbeat = record.header.msgid == mavlink::msg::Heartbeat::msg_id;
    quiet_.heard(now, heartbeat);
    if (mavlink::boot_time_us(record)) {
        // The vehicle has shown its clock: whether it kept running is the clock's to tell.
        shown_ = true;
        boot_time_since_heartbeat_ = true;
        lost_ = false;
        heartbeat_back_.reset();
        return Verdict::Nothing;
    }
    if (!heartbeat) return Verdict::Nothing;
    const bool streams = std::exchange(boot_time_since_heartbeat_, false);
    // Back from a lost link: the next boot time tells. A vehicle that has shown none cannot be
    // judged by its absence.
    if (std::exchange(lost_, false) && shown_) {
        heartbeat_back_ = now;
        last_ask_ = now;
        return Verdict::AskBootTime;
    }
    // Waiting on a boot time asks at every heartbeat: after a loss, and while a later boot is
    // suspected unless boot times come by themselves. Learning the clock asks now and then.
    const bool waiting = heartbeat_back_ || (unsure && !streams);
    if (!waiting && (shown_ || (last_ask_ && now - *last_ask_ < reboot_ask_every)))
        return Verdict::Nothing;
    last_ask_ = now;
    return Verdict::AskBootTime;
}

bool RebootWatch::rebooted(protocol::Instant now) {
    if (!heartbeat_back_ || quiet_.heard_for(*heartbeat_back_, now) < reboot_boot_time_wait)
        return false;
    heartbeat_back_.reset();
    lost_ = false;
    return true;
}

} // namespace engine
