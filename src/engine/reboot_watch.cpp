// The reboot watch of the target's autopilot.
#include "engine/reboot_watch.hpp"

#include "mavlink/messages.hpp"

namespace engine {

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
    return Verdict::Restarted;
}

RebootWatch::Verdict RebootWatch::frame(const mavlink::Received& record, protocol::Instant now) {
    if (const auto ms = frame_boot_time_ms(record)) {
        const std::optional<BootTime> before = boot_;
        boot_ = BootTime{*ms, now};
        if (before) {
            // Counted on the station's clock from the last one (a 32-bit counter that wrapped
            // reads as far ahead, not behind).
            const std::int64_t expected =
                std::int64_t{before->ms} +
                std::chrono::duration_cast<std::chrono::milliseconds>(now - before->seen).count();
            if (std::int64_t{*ms} + reboot_boot_time_margin_ms < expected &&
                expected - std::int64_t{*ms} < std::int64_t{1} << 31)
                return restart();
            // The vehicle kept running through whatever the link went through.
            lost_ = false;
            heartbeat_back_.reset();
        }
        return Verdict::Nothing;
    }
    if (record.header.msgid != mavlink::msg::Heartbeat::msg_id) return Verdict::Nothing;
    if (lost_) {
        lost_ = false;
        heartbeat_back_ = now; // the next boot time is compared with the one before the loss
        last_ask_ = now;
        return Verdict::AskBootTime;
    }
    const bool ask = heartbeat_back_ || !boot_; // waiting, or a baseline still to learn
    if (!ask || (last_ask_ && !heartbeat_back_ && now - *last_ask_ < reboot_ask_every))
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
