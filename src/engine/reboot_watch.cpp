// The reboot watch of the target's autopilot.
#include "engine/reboot_watch.hpp"

#include "mavlink/messages.hpp"

#include <algorithm>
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

RebootWatch::Clock& RebootWatch::clock_of(std::uint32_t msgid) {
    if (msgid == mavlink::msg::SystemTime::msg_id) return clocks_[0];
    if (msgid == mavlink::msg::Attitude::msg_id) return clocks_[1];
    return clocks_[2];
}

bool RebootWatch::shown_boot_time() const {
    return std::any_of(clocks_.begin(), clocks_.end(), [](const Clock& c) { return c.last; });
}

bool RebootWatch::suspects() const {
    return std::any_of(clocks_.begin(), clocks_.end(),
                       [](const Clock& c) { return c.suspect || c.back; });
}

void RebootWatch::restart() {
    clocks_ = {};
    lost_ = false;
    heartbeat_back_.reset();
    restarted_back_.reset();
}

RebootWatch::Verdict RebootWatch::restart_from(Clock& clock, BootTime here) {
    restart();
    clock.last = here;
    return Verdict::Restarted;
}

RebootWatch::Verdict RebootWatch::restart_back(BootTime here) {
    for (Clock& c : clocks_) {
        c.boot_before = c.last;
        c.last.reset();
        if (c.back) c.last = c.back->newest;
        c.back.reset();
        c.suspect.reset();
    }
    lost_ = false;
    heartbeat_back_.reset();
    restarted_back_ = here.seen;
    return Verdict::Restarted;
}

bool RebootWatch::of_boot_before(const Clock& clock, BootTime here) {
    if (!clock.boot_before) return false;
    const BootTime& before = *clock.boot_before;
    // On that line: not behind its newest by more than the margin, nor ahead of what the station's
    // clock allows since it. (A late frame later than that is still told by the new line's clock:
    // it runs ahead of that line further than the station's clock allows, as no frame of it can.)
    const std::int64_t on = boot_ms_since(before.ms, here.ms);
    if (on > station_ms_since(before.seen, here.seen) + reboot_boot_time_margin_ms) return false;
    if (on >= -reboot_boot_time_margin_ms) return true;
    if (!clock.last) return false;
    return boot_ms_since(clock.last->ms, here.ms) >
           station_ms_since(clock.last->seen, here.seen) + reboot_boot_time_margin_ms;
}

RebootWatch::Verdict RebootWatch::went_back(Clock& clock, BootTime here) {
    if (!clock.back) {
        clock.back = Back{here, here};
        return Verdict::Nothing;
    }
    Back& back = *clock.back;
    const std::int64_t on = boot_ms_since(back.newest.ms, here.ms);
    // Further back still: the line furthest back is the one a restart would start (a late frame of
    // the line before lies between the two).
    if (on < -reboot_boot_time_margin_ms) {
        back = Back{here, here};
        return Verdict::Nothing;
    }
    // Not ahead of it, or ahead further than the station's clock allows: not of that line.
    if (on <= 0 || on > station_ms_since(back.newest.seen, here.seen) + reboot_boot_time_margin_ms)
        return Verdict::Nothing;
    back.newest = here;
    if (quiet_.heard_for(back.first.seen, here.seen) < reboot_back_confirm) return Verdict::Nothing;
    return restart_back(here);
}

RebootWatch::Verdict RebootWatch::boot_time(Clock& clock, BootTime here) {
    if (restarted_back_ && quiet_.heard_for(*restarted_back_, here.seen) >= reboot_confirm_window) {
        restarted_back_.reset();
        for (Clock& c : clocks_)
            c.boot_before.reset();
    }
    if (of_boot_before(clock, here)) return Verdict::Nothing;
    if (!clock.last) {
        clock.last = here;
        return Verdict::Nothing;
    }
    const std::int64_t ahead = boot_ms_since(clock.last->ms, here.ms);
    if (ahead < -reboot_boot_time_margin_ms) return went_back(clock, here);
    // A late frame, or one another overtook on the way: nothing the line did not show already.
    if (ahead <= 0) return Verdict::Nothing;
    // The line goes on: whatever went back from it was a frame that fell behind.
    clock.back.reset();
    const BootTime last = *std::exchange(clock.last, here);
    // The vehicle has shown its boot time; whether it kept running is judged from here on.
    lost_ = false;
    heartbeat_back_.reset();
    // Behind the one expected from the last one that kept up with the station's clock, by a
    // vehicle that could have started again since (one up for longer than the station's time
    // since then cannot have).
    const BootTime before = clock.suspect ? clock.suspect->before : last;
    const std::int64_t elapsed = station_ms_since(before.seen, here.seen);
    const std::int64_t lag = elapsed - boot_ms_since(before.ms, here.ms);
    if (lag <= reboot_boot_time_margin_ms ||
        std::int64_t{here.ms} > elapsed + reboot_boot_time_margin_ms) {
        clock.suspect.reset(); // kept running: the newest frame is the baseline
        return Verdict::Nothing;
    }
    if (!clock.suspect) {
        clock.suspect = Suspicion{before, here};
        return Verdict::Nothing;
    }
    // How far the vehicle's boot time ran ahead of the station's clock since the suspect frame:
    // a held-up backlog draining.
    const BootTime& first = clock.suspect->first;
    const std::int64_t gain =
        boot_ms_since(first.ms, here.ms) - station_ms_since(first.seen, here.seen);
    if (gain >= reboot_boot_time_margin_ms) {
        clock.suspect.reset();
        return Verdict::Nothing;
    }
    // A silence of the link (a frame held up comes after one) neither confirms nor clears it.
    if (quiet_.heard_for(first.seen, here.seen) >= reboot_confirm_window)
        return restart_from(clock, here);
    return Verdict::Nothing;
}

RebootWatch::Verdict RebootWatch::frame(const mavlink::Received& record, protocol::Instant now) {
    const bool heartbeat = record.header.msgid == mavlink::msg::Heartbeat::msg_id;
    quiet_.heard(now, heartbeat);
    if (const auto ms = frame_boot_time_ms(record)) {
        boot_time_since_heartbeat_ = true;
        return boot_time(clock_of(record.header.msgid), BootTime{*ms, now});
    }
    if (!heartbeat) return Verdict::Nothing;
    const bool streams = std::exchange(boot_time_since_heartbeat_, false);
    // Back from a lost link: the next boot time is compared with the one before the loss. A
    // vehicle that has shown none cannot be judged by its absence.
    const bool shown = shown_boot_time();
    if (std::exchange(lost_, false) && shown) {
        heartbeat_back_ = now;
        last_ask_ = now;
        return Verdict::AskBootTime;
    }
    // Waiting on a boot time asks at every heartbeat: after a loss, and while a suspect one is
    // judged unless boot times come by themselves (a backlog draining is not slowed by answers).
    // Learning the baseline asks now and then.
    const bool waiting = heartbeat_back_ || (suspects() && !streams);
    if (!waiting && (shown || (last_ask_ && now - *last_ask_ < reboot_ask_every)))
        return Verdict::Nothing;
    last_ask_ = now;
    return Verdict::AskBootTime;
}

bool RebootWatch::rebooted(protocol::Instant now) {
    if (!heartbeat_back_ || quiet_.heard_for(*heartbeat_back_, now) < reboot_boot_time_wait)
        return false;
    restart();
    return true;
}

} // namespace engine
