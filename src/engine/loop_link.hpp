#pragma once
// The session loop as the command, parameter and file-transfer steps see it: one frame writer, the
// sequence counter shared with the transmit thread, console lines and snapshot publication.
//
// The steps are plain functions over their own state records; the loop adapts itself to this
// interface once, and tests hand them a fake that records what was sent.
#include "engine/dronecan_session.hpp"
#include "mavlink/encode.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace engine {

class LoopLink : public DroneCanLink {
public:
    // Publishes a copy of the live state at once.
    virtual void publish() = 0;
    // Publishes at once a snapshot that carries the verdict on one parameter write and, unless
    // the text of `line` is empty, a console line (`send_param_write`).
    virtual void report_param_write(protocol::ParamWrite write, protocol::ConsoleLine line) = 0;
    // Writes the parameter list to the connection's recording; nothing when there is none.
    virtual void save_params(const protocol::ParamTable& params) = 0;
    // The station sent a COMMAND_LONG on its own account (own_commands.hpp): its acknowledgement
    // goes to the console only. Nothing by default.
    virtual void own_command_sent(std::uint16_t /*command*/) {}
};

// A message as a MAVLink 1 frame with the next sequence number. Errors: the codec's or the
// writer's text.
template <class Msg>
Result<void> write_v1_frame(DroneCanLink& link, const Msg& msg) {
    auto frame = mavlink::encode_v1(mavlink::station_system_id, mavlink::station_component_id,
                                    link.next_seq(), msg);
    if (!frame) return fail("{}", frame.error());
    return link.write_frame(*frame);
}

// A message as a MAVLink 2 frame (trailing zero bytes of the payload dropped).
template <class Msg>
Result<void> write_v2_frame(DroneCanLink& link, const Msg& msg) {
    return link.write_frame(mavlink::encode_v2(
        mavlink::station_system_id, mavlink::station_component_id, link.next_seq(), msg));
}

} // namespace engine
