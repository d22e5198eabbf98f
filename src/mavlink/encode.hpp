#pragma once
// Writing MAVLink frames.
//
// MAVLink 1 (encode_v1): start byte 0xFE, the message's base payload (min_length bytes; extension
// fields do not exist in MAVLink 1), checksum with the CRC extra. Only ids up to 255 fit; larger
// ids are an error value.
// MAVLink 2 (encode_v2): start byte 0xFD, incompatibility and compatibility flags 0, 3-byte id,
// the full payload with trailing zero bytes dropped (the first byte always stays, as in the
// reference implementation), checksum with the CRC extra, no signature. The frame is the payload
// length plus 12 bytes. This cannot fail for a generated message.
//
//   mavlink::msg::Heartbeat hb;
//   hb.type = mavlink::enums::MAV_TYPE_GCS;
//   auto v1 = mavlink::encode_v1(station_system_id, station_component_id, seq, hb); //
//   Result<Bytes> auto v2 = mavlink::encode_v2(station_system_id, station_component_id, seq, hb);
//   // Bytes
#include "mavlink/frame.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mavlink {

using Bytes = std::vector<std::uint8_t>;

// The header identity of every frame the station builds: a ground station's system id, component
// 0. Replies addressed to the station carry it as their target.
inline constexpr std::uint8_t station_system_id = 255;
inline constexpr std::uint8_t station_component_id = 0;

// Raw forms: the payload is laid out as the message defines it (as pack() writes it or as a frame
// carried it). It is cut or zero-extended to the length the version carries (MAVLink 1:
// min_length; MAVLink 2: max_length, then trailing zeros dropped). Errors: unknown message id,
// and for MAVLink 1 an id above 255.
Result<Bytes> encode_v1_payload(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
                                std::uint32_t msgid, std::span<const std::uint8_t> payload);
Result<Bytes> encode_v2_payload(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
                                std::uint32_t msgid, std::span<const std::uint8_t> payload);

// The same message with the frame's header (system, component, sequence) as an unsigned
// MAVLink 2 frame, whatever version it arrived in (session recording and replay keep MAVLink 2).
Result<Bytes> reencode_v2(const Frame& frame);

// Length of the payload as MAVLink 2 sends it: trailing zero bytes dropped, at least one byte
// (an empty or all-zero payload goes out as one zero byte).
std::size_t v2_payload_length(std::span<const std::uint8_t> payload);
// The same for a received frame's message, whatever version it came in: its payload cut to the
// message's full length (bytes of fields the tables do not know are not counted), then trimmed.
std::size_t v2_payload_length(const Frame& frame);

namespace detail {
Bytes frame_v2(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq, std::uint32_t msgid,
               std::uint8_t crc_extra, std::span<const std::uint8_t> payload);
Bytes frame_v1(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq, std::uint8_t msgid,
               std::uint8_t crc_extra, std::span<const std::uint8_t> payload);
Unexpected no_v1_form(const char* name, std::uint32_t msgid);
} // namespace detail

// Typed forms for the structs of mavlink/messages.hpp.
template <class Msg>
Result<Bytes> encode_v1(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq, const Msg& msg) {
    if constexpr (Msg::msg_id > max_v1_message_id) {
        return detail::no_v1_form(Msg::msg_name, Msg::msg_id);
    } else {
        std::array<std::uint8_t, Msg::msg_max_length> payload;
        msg.pack(payload.data());
        return detail::frame_v1(sysid, compid, seq, static_cast<std::uint8_t>(Msg::msg_id),
                                Msg::msg_crc_extra, {payload.data(), Msg::msg_min_length});
    }
}

template <class Msg>
Bytes encode_v2(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq, const Msg& msg) {
    std::array<std::uint8_t, Msg::msg_max_length> payload;
    msg.pack(payload.data());
    return detail::frame_v2(sysid, compid, seq, Msg::msg_id, Msg::msg_crc_extra, payload);
}

// Payload of a typed message as MAVLink 2 sends it (trailing zeros dropped).
template <class Msg>
Bytes payload_v2(const Msg& msg) {
    std::array<std::uint8_t, Msg::msg_max_length> payload;
    msg.pack(payload.data());
    return Bytes(payload.begin(), payload.begin() + v2_payload_length(payload));
}

} // namespace mavlink
