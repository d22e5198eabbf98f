// The loop's steps that belong to the parameter download and writes, the MAVLink FTP clients,
// DroneCAN forwarding and message folding. Each is called at its fixed place in the pass; the
// ones whose subsystem is not part of the link yet do nothing.
#include "mavlink_apply.hpp"
#include "serial/mavlink_loop.hpp"

namespace serial {

// Auto-fetch on the first target heartbeat: the parameter download starts here.
void SessionLoop::start_auto_fetch() {}

// PARAM_VALUE from the parameter target: activity time and pending-write confirmation. True when
// a pending write was confirmed by this frame.
bool SessionLoop::param_echo(const mavlink::Frame&) {
    return false;
}

// COMMAND_ACK of the CAN forwarding request, CAN_FRAME and CANFD_FRAME while forwarding. True when
// the frame was taken (the path continues at the recording step).
bool SessionLoop::dronecan_frame(const mavlink::Frame&) {
    return false;
}

// FILE_TRANSFER_PROTOCOL replies for the parameter download and the FTP browser.
FrameFlow SessionLoop::ftp_frame(const mavlink::Frame&) {
    return FrameFlow::Continue;
}

// Pass step 3: the FTP browser's state and results into the snapshot.
void SessionLoop::hand_over_ftp_results() {}

// End-of-pass step 6: time-out of the parameter-file download (NextPass skips the rest).
Flow SessionLoop::param_ftp_timeout() {
    return Flow::Continue;
}

// End-of-pass step 7: the FTP browser's retry.
Flow SessionLoop::ftp_browser_timeout() {
    return Flow::Continue;
}

// End-of-pass steps 8 to 13: UART labels, by-index window, retries, gap fill, completion, identity
// request and PARAM_SET retries.
Flow SessionLoop::param_timers() {
    return Flow::Continue;
}

// End-of-pass step 15: CAN forwarding request and node status.
Flow SessionLoop::dronecan_timers() {
    return Flow::Continue;
}

// Folds one frame into the vehicle state.
void SessionLoop::fold(const mavlink::Frame& frame, protocol::Instant now) {
    mavlink::apply_message(frame, io_.state, now);
}

} // namespace serial
