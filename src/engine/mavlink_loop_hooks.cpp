// The loop's steps that belong to the parameter download and writes, the MAVLink FTP clients,
// DroneCAN forwarding and message folding. Each is called at its fixed place in the pass.
#include "engine/log.hpp"
#include "engine/mavlink_loop.hpp"
#include "mavlink/messages.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <fmt/format.h>

namespace engine {

using protocol::LogLevel;

ParamMode SessionLoop::param_mode() const {
    return io_.kind == LinkKind::UdpIn || io_.kind == LinkKind::UdpOut ? ParamMode::ByIndex
                                                                       : ParamMode::List;
}

ParamContext SessionLoop::param_context() {
    return {link_,
            io_.state,
            st_.target_sys,
            st_.param_target,
            st_.fetch_active,
            param_mode(),
            st_.ftp_browser,
            st_.ftp,
            now()};
}

FtpCommandContext SessionLoop::ftp_context() {
    return {link_,           io_.state, st_.target_sys,          st_.ftp_target,
            st_.ftp_browser, st_.ftp,   ftp_running(st_.params), now()};
}

DroneCanContext SessionLoop::dronecan_context() {
    return {link_, io_.state, st_.target_sys, now()};
}

Flow SessionLoop::ended(const Result<void>& step) {
    if (step) return Flow::Continue;
    log_passed(step.error());
    return Flow::End;
}

// Auto-fetch on the first target heartbeat: the parameter download starts here.
bool SessionLoop::start_auto_fetch() {
    ParamContext cx = param_context();
    return ended(auto_fetch_params(st_.params, cx)) == Flow::Continue;
}

// PARAM_VALUE from the parameter target, before folding: the download's bookkeeping. The echo to
// judge pending writes by once the frame is folded, when it is one; `saves` when the echo changes a
// held list while no download runs (a download saves at its end).
std::optional<SessionLoop::ParamEcho> SessionLoop::param_echo(const mavlink::Received& record) {
    const auto* value = record.as<mavlink::msg::ParamValue>();
    if (!value) return std::nullopt;
    ParamContext cx = param_context();
    std::string name = param_value_received(st_.params, cx, *value);
    const bool changes = !st_.fetch_active && !io_.state.params.empty() &&
                         echo_changes_list(io_.state.params, name, value->param_value);
    return ParamEcho{std::move(name), value->param_value, changes};
}

// After folding: the echo judges the pending write of its name (or, with none, the given-up one),
// so the snapshot that carries the verdict holds the echoed value. True when the parameter list is
// to be saved: the echo changed it, or confirmed a write.
bool SessionLoop::judge_param_echo(const ParamEcho& echo) {
    const bool confirmed =
        param_write_echo(st_.pending_sets, st_.given_up_sets, link_, echo.name, echo.value);
    return confirmed || echo.saves;
}

// COMMAND_ACK of the CAN forwarding request, CAN_FRAME and CANFD_FRAME while forwarding. True when
// the frame was taken (the path continues at the recording step).
bool SessionLoop::dronecan_frame(const mavlink::Received& record) {
    return dronecan_receive(st_.can_session, dronecan_context(), record);
}

// FILE_TRANSFER_PROTOCOL replies for the parameter download and the FTP browser.
FrameFlow SessionLoop::ftp_frame(const mavlink::Received& record) {
    const auto* msg = record.as<mavlink::msg::FileTransferProtocol>();
    if (!msg) return FrameFlow::Continue;
    log()->debug("FTP reply: opcode={} size={}", msg->payload[3], msg->payload[4]);
    const mavlink_ftp::Peer from{record.header.sysid, record.header.compid};
    // The ledger knows which request it answers, if any: the late answer to a transfer that has
    // ended settles there and goes no further.
    const std::optional<mavlink_ftp::LedgerAnswer> answer = st_.ftp.match(*msg, from, now());
    if (!answer) return FrameFlow::Continue;
    if (st_.params.param_ftp && st_.params.param_ftp->handles(*answer)) {
        ParamContext cx = param_context();
        const Result<StepFlow> flow = param_ftp_frame(st_.params, cx, *answer);
        if (!flow) {
            log_passed(flow.error());
            return FrameFlow::End;
        }
        return *flow == StepFlow::SkipRest ? FrameFlow::SkipRest : FrameFlow::Continue;
    }
    FtpCommandContext fcx = ftp_context();
    if (ended(ftp_browser_frame(fcx, *answer)) == Flow::End) return FrameFlow::End;
    // The vehicle no longer holds the tab's file open: if it started again, its boot time shows
    // it (and the restart then ends the download, saying so).
    if (st_.ftp_browser && st_.ftp_browser->take_file_closed() && !io_.replay &&
        ask_boot_time() == Flow::End)
        return FrameFlow::End;
    return FrameFlow::Continue;
}

// Pass step 3: the FTP browser's state and results into the snapshot.
void SessionLoop::hand_over_ftp_results() {
    engine::hand_over_ftp_results(st_.ftp_browser, io_.state, link_);
}

// End-of-pass step 6: time-out of the parameter-file download (NextPass skips the rest).
Flow SessionLoop::param_ftp_timeout() {
    ParamContext cx = param_context();
    const Result<StepFlow> flow = engine::param_ftp_timeout(st_.params, cx);
    if (!flow) {
        log_passed(flow.error());
        return Flow::End;
    }
    return *flow == StepFlow::NextPass ? Flow::NextPass : Flow::Continue;
}

// End-of-pass step 7: the FTP browser's retry.
Flow SessionLoop::ftp_browser_timeout() {
    FtpCommandContext cx = ftp_context();
    return ended(engine::ftp_browser_timeout(cx));
}

// End-of-pass steps 8 to 13: UART labels, by-index window, retries, gap fill, completion, identity
// request and PARAM_SET retries.
Flow SessionLoop::param_timers() {
    ParamContext cx = param_context();
    if (ended(param_timer_steps(st_.params, cx)) == Flow::End) return Flow::End;
    return ended(resend_param_writes(st_.pending_sets, st_.given_up_sets, link_, st_.target_sys,
                                     st_.param_target, now()));
}

// End-of-pass step 15: CAN forwarding request and node status.
Flow SessionLoop::dronecan_timers() {
    const Result<void> sent = dronecan_periodic(st_.can_session, dronecan_context());
    if (sent) return Flow::Continue;
    log_line(LogLevel::Error, fmt::format("MAVLink: write error: {}", sent.error()));
    return Flow::End;
}

// Folds one frame into the vehicle state.
void SessionLoop::fold(const mavlink::Received& record, protocol::Instant now,
                       const std::string* param_name) {
    if (const auto* ack = record.as<mavlink::msg::CommandAck>();
        ack && st_.own_commands.take_ack(ack->command, now)) {
        log_passed(fmt::format("MAVLink: {}", vehicle::command_ack_text(*ack)));
        return;
    }
    vehicle::apply_message(record, io_.state, now, param_name);
}

} // namespace engine
