#pragma once
// Typed MAVLink messages and typed decoding of frames.
//
// The structs (mavlink::msg::Heartbeat, ParamValue, CommandLong, ...) are generated from the
// tables: one plain struct per message, named in PascalCase after the message, fields with their
// MAVLink names in wire order, arrays as std::array (char arrays are not NUL-terminated when full).
// Every field starts at zero except HEARTBEAT's mavlink_version, which starts at 3 (the protocol
// version, which senders fill in). Each struct has msg_id, msg_name, msg_crc_extra,
// msg_min_length and msg_max_length, pack() and unpack(). Enumeration constants are in
// mavlink/enums.hpp.
//
//   if (auto hb = mavlink::decode_as<mavlink::msg::Heartbeat>(frame)) { use(hb->type); }
#include "mavlink/counts.hpp"
#include "mavlink/frame.hpp"
#include "mavlink_gen/messages.hpp"

#include <optional>
#include <span>

namespace mavlink {

// The frame's message as Msg, or none when the frame carries another message. A short payload
// (MAVLink 1, or MAVLink 2 truncated) is zero-extended; bytes beyond the known fields are ignored.
template <class Msg>
std::optional<Msg> decode_as(const Frame& frame) {
    if (frame.msgid != Msg::msg_id) return std::nullopt;
    Msg msg;
    msg.unpack(frame.payload);
    ++codec_counts().decodes;
    return msg;
}

namespace detail {
// Unpacks the payload into the typed struct of message id and packs it again into out
// (max_length bytes). False for an unknown id. Lets tests and the fuzzer check every typed codec
// against the tables.
bool repack_typed(std::uint32_t id, std::span<const std::uint8_t> in, std::uint8_t* out);
} // namespace detail

} // namespace mavlink
