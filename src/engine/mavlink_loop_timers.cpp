// The end-of-pass block: pre-arm expiry, the info record, the link doctor, link health (silence),
// the inspector rows' rates, the timed publication with the transmit-drop report, the recording
// flush, the parameter, FTP and DroneCAN timers and the station's heartbeat.
#include "engine/log.hpp"
#include "engine/mavlink_loop.hpp"
#include "link/stream_classify.hpp"
#include "link/tlog_replay.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

namespace engine {

using protocol::LogLevel;
namespace {

namespace enums = mavlink::enums;

constexpr std::uint8_t mavlink_protocol_version = 3;

constexpr std::string_view peripheral_only_line =
    "Link doctor: MAVLink flows but no autopilot heartbeat yet — peripheral-only traffic? (check "
    "FC boot / SERIALx_PROTOCOL)";
constexpr std::string_view silence_3s_line =
    "Link: no packets from vehicle for 3s (transport still open)";
constexpr std::string_view silence_30s_line =
    "Link: no packets for 30s — modem may be wedged; consider Disconnect/reconnect or a modem "
    "power-cycle";
constexpr std::string_view flush_failed_line =
    "Session: tlog flush failed (disk?) — logging disabled";

// Moves the arrival of every report forward by `d`: their age stands still.
void hold_reports(protocol::FcState& s, protocol::Instant::duration d) {
    for (std::optional<protocol::Instant>* at : {&s.gps_raw_at, &s.gps2_raw_at, &s.ekf_report_at})
        if (*at) **at += d;
}

} // namespace

bool SessionLoop::send_heartbeat() {
    mavlink::msg::Heartbeat hb;
    hb.type = enums::MAV_TYPE_GCS;
    hb.autopilot = enums::MAV_AUTOPILOT_INVALID;
    hb.base_mode = 0;
    hb.custom_mode = 0;
    hb.system_status = enums::MAV_STATE_ACTIVE;
    hb.mavlink_version = mavlink_protocol_version;
    return send_v1(hb);
}

Flow SessionLoop::end_of_pass() {
    protocol::Instant t = now();
    protocol::FcState& state = io_.state;

    state.expire_prearm(t);

    if (timebase::whole_seconds(st_.last_info_log, t) > info_record_after_secs) {
        if (log()->should_log(spdlog::level::info))
            log()->info("MAVLink: {} msgs | roll={:.1f} pitch={:.1f} yaw={:.1f} | {:.1f}V | fw={}",
                        st_.msg_count, state.roll, state.pitch, state.yaw, state.voltage,
                        state.firmware);
        st_.last_info_log = t;
    }

    if (!st_.doctor_done && timebase::whole_seconds(st_.link_start, t) >= doctor_wait_secs)
        run_link_doctor();

    // Silence is judged at every pass, so a vehicle that goes quiet is reported even while other
    // systems on the link keep the per-frame publications going.
    link_health(now());
    refresh_rates(now());
    if (!io_.replay && st_.target_sys != 0 && st_.reboot.rebooted(now())) {
        // Its clock, when it shows it, starts the boot this was.
        st_.arrivals.restarted(st_.target_sys, enums::MAV_COMP_ID_AUTOPILOT1);
        if (vehicle_restarted() == Flow::End) return Flow::End;
    }
    if (now() - st_.last_publish >= publish_interval) timed_publication(now());

    flush_recording(now());

    if (const Flow f = param_ftp_timeout(); f != Flow::Continue) return f;
    if (ftp_browser_timeout() == Flow::End) return Flow::End;
    if (param_timers() == Flow::End) return Flow::End;

    t = now();
    if (timebase::whole_seconds(st_.last_heartbeat, t) >= heartbeat_secs) {
        if (!send_heartbeat()) return Flow::End;
        st_.last_heartbeat = t;
    }

    return dronecan_timers();
}

void SessionLoop::run_link_doctor() {
    protocol::FcState& state = io_.state;
    if (st_.msg_count == 0) {
        const std::vector<std::uint8_t> bytes =
            io_.capture ? io_.capture->copy() : std::vector<std::uint8_t>{};
        const stream_classify::StreamDiagnosis d = stream_classify::classify(bytes);
        log_line(LogLevel::Info, fmt::format("Link doctor: {}", d.diagnosis));
        log_line(LogLevel::Info, fmt::format("Link doctor: {}", d.hint));
        if (d.verdict == stream_classify::StreamVerdict::CrsfElrsNormal) state.elrs_detected = true;
        state.feedback = protocol::Feedback{fmt::format("No MAVLink: {}", d.diagnosis),
                                            protocol::FeedbackLevel::Warn};
        publish();
        state.feedback.reset();
    } else if (st_.target_sys == 0) {
        log_line(LogLevel::Info, peripheral_only_line);
    }
    st_.doctor_done = true;
}

void SessionLoop::link_health(protocol::Instant t) {
    protocol::FcState& state = io_.state;
    if (io_.replay) {
        const protocol::ReplayStatus status = io_.replay->status();
        // A paused or finished replay is quiet on purpose: never count it as silence, and its
        // reports keep the age they had when it stopped.
        if (status.paused || status.finished) {
            if (st_.last_rx) st_.last_rx = t;
            if (st_.last_health && t > *st_.last_health) hold_reports(state, t - *st_.last_health);
        }
        state.replay = status;
    }
    st_.last_health = t;
    protocol::LinkStats& stats = state.link_stats;
    stats.uptime_secs = secs_f32(t - st_.link_start);
    stats.last_rx_secs_ago = secs_f32(t - st_.last_rx.value_or(st_.link_start));

    if (!st_.last_rx) return;
    if (!st_.silence_warned_3s && stats.last_rx_secs_ago > silence_warn_secs) {
        log_line(LogLevel::Info, silence_3s_line);
        st_.silence_warned_3s = true;
        st_.reboot.link_lost();
    }
    // Lost, the silence counts from the newest the vehicle stated, however late a slower way
    // delivered it.
    if (st_.silence_warned_3s && st_.newest_stated && *st_.newest_stated < *st_.last_rx)
        stats.last_rx_secs_ago = secs_f32(t - *st_.newest_stated);
    if (!st_.silence_warned_30s && stats.last_rx_secs_ago > silence_wedged_secs) {
        log_line(LogLevel::Info, silence_30s_line);
        st_.silence_warned_30s = true;
    }
}

void SessionLoop::timed_publication(protocol::Instant t) {
    const std::uint64_t drops = io_.tx_drops.load(std::memory_order_relaxed);
    if (drops > st_.tx_drops_reported &&
        (!st_.last_tx_drop_report ||
         timebase::whole_seconds(*st_.last_tx_drop_report, t) >= tx_drop_report_secs)) {
        log_line(LogLevel::Info, fmt::format("Link: TX full — {} frames dropped (uplink saturated)",
                                             drops - st_.tx_drops_reported));
        st_.last_tx_drop_report = t;
        st_.tx_drops_reported = drops;
    }
    publish();
    st_.last_publish = t;
}

void SessionLoop::flush_recording(protocol::Instant t) {
    const std::int64_t period = io_.state.armed ? flush_armed_secs : flush_disarmed_secs;
    if (timebase::whole_seconds(st_.last_tlog_flush, t) < period) return;
    if (io_.recorder && io_.recorder->logging_frames()) {
        if (auto flushed = io_.recorder->flush_frames(); !flushed) {
            log()->error("Session: tlog flush failed: {}", flushed.error());
            io_.recorder->drop_frame_writers();
            log_line(LogLevel::Error, flush_failed_line);
        }
    }
    st_.last_tlog_flush = t;
}

} // namespace engine
