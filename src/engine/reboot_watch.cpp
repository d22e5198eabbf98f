// The reboot watch of the target's autopilot.
#include "engine/reboot_watch.hpp"

#include "mavlink/messages.hpp"

#include <utility>

namespace engine {

namespace {

// How far boot time `ms` runs on from `from` (negative: behind it). The counter wraps after
// 2^32 ms, so ahead by less than 2^31 is ahead.
std::int64_t boot_ms_since(std::uint32_t from, std::uint32_t ms) {
    return static_cast<std::int32_t>(ms - from);
}

std::int64_t station_ms_since(protocol::Instant from, protocol::Instant now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

} // namespace

std::optional<std::uint32_t> frame_boot_time_ms(const mavlink::Received& record) {
    std::uint32_t ms = 0;
    if (const auto* m = record.as<mavlink::msg::SystemTime>())
        ms = m->time_boot_ms;
    else if (const auto* a = record.as<mavlink::msg::Attitude>())
        ms = a->time_boot_ms;
    else if (const auto* g = record.as<mavlink::msg::GlobalPositionInt>())
        ms = g->time_boot_ms;
    // Zero is a sender that does not fill the field in.
    if (ms == 0) return std::nullopt;
    return ms;
}

RebootWatch::Verdict RebootWatch::restart() {
    lost_ = false;
    heartbeat_back_.reset();
    suspect_.reset();
    return Verdict::Restarted;
}

RebootWatch::Verdict RebootWatch::boot_time(BootTime here) {
    const std::optional<BootTime> last = std::exchange(boot_, here);
    if (!last) return Verdict::Nothing;
    // Back from the last one: the counter started over.
    if (boot_ms_since(last->ms, here.ms) < -reboot_boot_time_margin_ms) return restart();
    // The vehicle has shown its boot time; whether it kept running is judged from here on.
    lost_ = false;
    heartbeat_back_.reset();
    // Behind the one expected from the last one that kept up with the station's clock, by a
    // vehicle that could have started again since (one up for longer than the station's time
    // since then cannot have).
    const BootTime before = suspect_ ? suspect_->before : *last;
    const std::int64_t elapsed = station_ms_since(before.seen, here.seen);
    const std::int64_t lag = elapsed - boot_ms_since(before.ms, here.ms);
    if (lag <= reboot_boot_time_margin_ms ||
        std::int64_t{here.ms} > elapsed + reboot_boot_time_margin_ms) {
        suspect_.reset(); // kept running: the newest frame is the baseline
        return Verdict::Nothing;
    }
    if (!suspect_) {
        suspect_ = Suspicion{before, here};
        return Verdict::Nothing;
    }
    // How far the vehicle's boot time ran ahead of the station's clock since the suspect frame:
    // a held-up backlog draining.
    const BootTime& first = suspect_->first;
    const std::int64_t gain =
        boot_ms_since(first.ms, here.ms) - station_ms_since(first.seen, here.seen);
    if (gain >= reboot_boot_time_margin_ms) {
        suspect_.reset();
        return Verdict::Nothing;
    }
    if (here.seen - first.seen >= reboot_confirm_window) return restart();
    return Verdict::Nothing;
}

RebootWatch::Verdict RebootWatch::frame(const mavlink::Received& record, protocol::Instant now) {
    if (const auto ms = frame_boot_time_ms(record)) {
        boot_time_since_heartbeat_ = true;
        return boot_time(BootTime{*ms, now});
    }
    if (record.header.msgid != mavlink::msg::Heartbeat::msg_id) return Verdict::Nothing;
    const bool streams = std::exchange(boot_time_since_heartbeat_, false);
    if (lost_) {
        lost_ = false;
        heartbeat_back_ = now; // the next boot time is compared with the one before the loss
        last_ask_ = now;
        return Verdict::AskBootTime;
    }
    // Waiting on a boot time asks at every heartbeat: after a loss, and while a suspect one is
    // judged unless boot times come by themselves (a backlog draining is not slowed by answers).
    // Learning the baseline asks now and then.
    const bool waiting = heartbeat_back_ || (suspect_ && !streams);
    if (!waiting && (boot_ || (last_ask_ && now - *last_ask_ < reboot_ask_every)))
        return Verdict::Nothing;
    last_ask_ = now;
    return Verdict::AskBootTime;
}

bool RebootWatch::rebooted(protocol::Instant now) {
    if (!heartbeat_back_ || now - *heartbeat_back_ < reboot_boot_time_wait) return false;
    boot_.reset(); // the boot time before it, from the boot before
    restart();
    return true;
}

} // namespace engine
