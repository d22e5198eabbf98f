// The session loop's skeleton: start, the order of a pass, the receive path and publication.
#include "engine/mavlink_loop.hpp"

#include "engine/log.hpp"
#include "link/recording.hpp"
#include "link/tlog_replay.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/tables.hpp"
#include "util/log.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <fmt/format.h>

namespace engine {

namespace enums = mavlink::enums;

using protocol::LogLevel;
namespace {

constexpr std::uint32_t heartbeat_id = mavlink::msg::Heartbeat::msg_id;
constexpr std::uint32_t param_value_id = mavlink::msg::ParamValue::msg_id;
constexpr std::uint32_t gps2_raw_id = mavlink::msg::Gps2Raw::msg_id;
constexpr std::uint32_t ftp_id = mavlink::msg::FileTransferProtocol::msg_id;
// GPS fix types from which a second GPS counts as usable (2-D fix or better).
constexpr std::uint8_t gps_fix_2d = 2;

} // namespace

// ---- Recorder over the session recording --------------------------------------------------------

bool SessionRecorder::logging_frames() const {
    return session_.logging_frames();
}

Result<void> SessionRecorder::log_frame(std::span<const std::uint8_t> frame) {
    return session_.log_mavlink_frame(frame);
}

Result<void> SessionRecorder::flush_frames() {
    return session_.flush_frames();
}

void SessionRecorder::drop_frame_writers() {
    session_.drop_frame_writers();
}

void SessionRecorder::save_params(const protocol::ParamTable& params) {
    session_.save_params(params);
}

// ---- Frame reader -----------------------------------------------------------------------------

FrameReader::Outcome FrameReader::next() {
    if (std::optional<mavlink::Frame> frame = parser_.next())
        return {Kind::Frame, *frame, transport::IoResult::bytes(frame->bytes.size())};
    transport::IoResult result = reader_.read(buffer_);
    if (result.ok()) {
        parser_.push(std::span<const std::uint8_t>(buffer_).first(result.count));
        if (std::optional<mavlink::Frame> frame = parser_.next())
            return {Kind::Frame, *frame, transport::IoResult::bytes(frame->bytes.size())};
        // One read at most: a stream that never ends and never forms a frame (another protocol
        // on the port) must not keep the loop from its timers and commands.
        return {Kind::Idle, {}, std::move(result)};
    }
    if (result.status == transport::IoStatus::TimedOut) return {Kind::Idle, {}, std::move(result)};
    return {Kind::Failed, {}, std::move(result)};
}

// ---- The loop ---------------------------------------------------------------------------------

SessionLoop::SessionLoop(LinkIo io) : io_(std::move(io)), frames_(io_.reader) {
    const auto t = now();
    st_.link_start = st_.last_publish = st_.last_heartbeat = st_.last_info_log =
        st_.last_tlog_flush = t;
    st_.params.last_param_activity = t;
}

SessionLoop::~SessionLoop() = default;

void SessionLoop::log_line(protocol::LogLevel level, std::string_view text) {
    send_log(io_.state, io_.snapshots, level, text);
}

void SessionLoop::log_passed(std::string_view text) {
    log_line(vehicle::level_from_words(text), text);
}

void SessionLoop::publish() {
    engine::publish(io_.state, io_.snapshots);
}

Result<void> SessionLoop::write_bytes(std::span<const std::uint8_t> frame) {
    const transport::IoResult written = io_.writer.write_all(frame);
    if (!written.ok()) return fail("{}", describe(written));
    return {};
}

bool SessionLoop::report_write(const Result<void>& written, std::string_view line) {
    if (written) return true;
    log_line(LogLevel::Error, fmt::format(fmt::runtime(line), written.error()));
    return false;
}

bool SessionLoop::start() {
    log_line(LogLevel::Info, "MAVLink: sending GCS heartbeat...");
    if (!send_heartbeat()) return false;
    const auto t = now();
    // The state is new: one loop serves one connection.
    st_.link_start = st_.last_publish = st_.last_heartbeat = st_.last_info_log =
        st_.last_tlog_flush = t;
    st_.params.last_param_activity = t;
    return true;
}

Flow SessionLoop::run_pass() {
    io_.slot.set_target_system(st_.target_sys);

    if (drain_commands() == Flow::End) return Flow::End;
    hand_over_ftp_results();

    const std::shared_ptr<proxy::ProxyHandle> proxy = io_.proxy ? io_.proxy() : proxy::existing();
    if (proxy && inject_proxy_frames(proxy.get()) == Flow::End) return Flow::End;

    for (int attempt = 0; attempt < max_reads_per_pass; ++attempt) {
        FrameReader::Outcome read = frames_.next();
        if (read.kind == FrameReader::Kind::Idle) break;
        if (read.kind == FrameReader::Kind::Failed) {
            log_line(LogLevel::Error, fmt::format("MAVLink: read error: {}", describe(read.io)));
            return Flow::End;
        }
        if (receive(read.frame, proxy.get()) == Flow::End) return Flow::End;
    }

    return end_of_pass() == Flow::End ? Flow::End : Flow::Continue;
}

Flow SessionLoop::drain_commands() {
    for (std::size_t taken = 0; taken < max_commands_per_pass; ++taken) {
        std::optional<protocol::Command> command = io_.commands.try_pop();
        if (!command) break;
        if (handle_command(std::move(*command)) == Flow::End) return Flow::End;
    }
    return Flow::Continue;
}

Flow SessionLoop::inject_proxy_frames(proxy::ProxyHandle* proxy) {
    for (std::size_t taken = 0; taken < max_injects_per_pass; ++taken) {
        // Forwarded frames go as the router has them: MAVLink 2 with the header they came with
        // (the station's counter is not used).
        const std::optional<mavlink::SharedBytes> bytes = proxy->poll_inject();
        if (!bytes) break;
        if (!*bytes) continue;
        if (!report_write(write_bytes(**bytes), "MAVLink: proxy inject write error: {}"))
            return Flow::End;
    }
    return Flow::Continue;
}

Flow SessionLoop::receive(const mavlink::Frame& frame, proxy::ProxyHandle* proxy) {
    const protocol::Instant t = now();
    ++st_.msg_count;

    // The one record of this frame: every step below reads its decoded message, and the router
    // and the recording take its MAVLink 2 bytes.
    const mavlink::ReceivedPtr shared = mavlink::receive_shared(frame);
    const mavlink::Received& record = *shared;
    const mavlink::Header& header = record.header;

    if (proxy) proxy->broadcast_from_fc(shared);

    if (log()->should_log(spdlog::level::trace)) {
        const mavlink::MessageInfo* info = mavlink::find_message(header.msgid);
        log()->trace("MAV rx {}:{} seq={} {} (target={})", header.sysid, header.compid, header.seq,
                     info ? info->name : "?", st_.target_sys);
    }

    // A frame the station has had already (a slower second path's copy, the radio's), and one that
    // states what is older than what the station took (a port or path that lags, a boot before
    // the latest), count on the link and in the recording, as they arrived, and change nothing.
    const mavlink::Arrivals::Judged judged = judge(record, frame);
    const bool news = judged.verdict == mavlink::Arrivals::Verdict::News;
    update_inspector(record, t, judged);
    if (judged.verdict == mavlink::Arrivals::Verdict::Copy) {
        record_frame(record);
        publish_frame(t);
        return Flow::Continue;
    }
    // The FTP client tells a silence of the whole link from a stream's by what the vehicle sends.
    if (header.sysid == st_.target_sys)
        st_.ftp.heard({header.sysid, header.compid}, header.msgid == heartbeat_id, t);

    // A replay's time moves back whenever it is sought back: only a live vehicle restarts.
    if (!io_.replay && st_.target_sys != 0 && header.sysid == st_.target_sys &&
        header.compid == enums::MAV_COMP_ID_AUTOPILOT1 && watch_reboot(record, judged) == Flow::End)
        return Flow::End;
    if (!news) {
        record_frame(record);
        publish_frame(t);
        return Flow::Continue;
    }

    std::optional<ParamEcho> echo;
    if (!dronecan_frame(record)) {
        if (header.msgid == heartbeat_id && on_heartbeat(record) == Flow::End) return Flow::End;
        if (header.msgid == param_value_id &&
            protocol::BusKey{header.sysid, header.compid} == st_.param_target)
            echo = param_echo(record);
    }

    record_frame(record);

    if (header.msgid == ftp_id) {
        const FrameFlow ftp = ftp_frame(record);
        if (ftp == FrameFlow::End) return Flow::End;
        if (ftp == FrameFlow::SkipRest) return Flow::Continue;
    }

    if (should_fold(record, t)) fold(record, t, echo ? &echo->name : nullptr);

    const bool save_params_after_fold = echo && judge_param_echo(*echo);
    if (save_params_after_fold && io_.recorder) io_.recorder->save_params(io_.state.params);
    publish_frame(t);
    return Flow::Continue;
}

void SessionLoop::publish_frame(protocol::Instant t) {
    if (io_.replay) io_.state.replay = io_.replay->status();
    publish();
    io_.state.log_messages.clear();
    io_.state.ftp_results = {};
    st_.last_publish = t;
}

mavlink::Arrivals::Judged SessionLoop::judge(const mavlink::Received& record,
                                             const mavlink::Frame& frame) {
    const protocol::Instant t = now();
    protocol::Instant at = t;
    if (io_.replay) {
        // A replay's frames are judged on the log's clock, as they were live; a replay sought back
        // (or starting over) has had none of what comes.
        at = protocol::Instant{} + std::chrono::microseconds(io_.replay->status().pos_us);
        if (st_.arrivals_clock && at < *st_.arrivals_clock) st_.arrivals.clear();
        st_.arrivals_clock = at;
    }
    const std::span<const std::uint8_t> bytes =
        record.wire ? std::span<const std::uint8_t>(*record.wire) : frame.bytes;
    mavlink::Arrivals::Judged judged = st_.arrivals.judge(record, bytes, at);
    judged.stated = t - (at - judged.stated);
    return judged;
}

void SessionLoop::record_frame(const mavlink::Received& record) {
    // The recording holds MAVLink 2 frames with the received header, whatever version arrived.
    if (!io_.recorder || !record.wire || !io_.recorder->logging_frames()) return;
    if (auto logged = io_.recorder->log_frame(*record.wire); !logged) {
        io_.recorder->drop_frame_writers();
        log_line(LogLevel::Error,
                 fmt::format("Session: tlog write failed: {} — logging disabled", logged.error()));
    }
}

bool SessionLoop::should_fold(const mavlink::Received& record, protocol::Instant now) {
    const mavlink::Header& header = record.header;
    const bool from_target = st_.target_sys == 0 || st_.target_sys == header.sysid;
    if (header.msgid == gps2_raw_id) {
        const auto& source = st_.gps2_source;
        const bool qualifies =
            from_target && (!source || source->first == header.compid ||
                            timebase::whole_seconds(source->second, now) > gps2_hold_secs);
        if (!qualifies) return false;
        if (const auto* gps2 = record.as<mavlink::msg::Gps2Raw>();
            gps2 && gps2->fix_type >= gps_fix_2d)
            st_.gps2_source = std::pair{header.compid, now};
        return true;
    }
    if (header.msgid == param_value_id)
        return protocol::BusKey{header.sysid, header.compid} == st_.param_target;
    return from_target && header.compid == enums::MAV_COMP_ID_AUTOPILOT1;
}

void run_mavlink_inner(LinkIo io) {
    SessionLoop loop(std::move(io));
    if (!loop.start()) return;
    while (loop.run_pass() != Flow::End) {
    }
}

} // namespace engine
