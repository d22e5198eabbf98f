#pragma once
// DroneCAN (UAVCAN v0) transfers as the station sees them through the autopilot's CAN forwarding:
// reassembly of multi-frame transfers, the transfer CRC, the payload decoders the link engine needs
// (NodeStatus, GetNodeInfo response, debug.LogMessage) and the station's own GetNodeInfo response.
// No input or output of its own; the session side (engine/dronecan_session.hpp) drives it.
//
// The 29-bit CAN identifier (bit 0 least significant):
//   24-28 priority; 7 service flag; 0-6 source node;
//   message: 8-23 data type id;
//   service: 16-23 service type id, 15 request (1) or response (0), 8-14 destination node.
// The last data byte of every frame is the tail byte: 7 start of transfer, 6 end of transfer,
// 5 toggle, 0-4 transfer id. A multi-frame transfer's first frame starts with the 16-bit transfer
// CRC (least significant byte first); the toggle starts at 0 and alternates frame by frame.
#include "util/clock.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dronecan {

using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;
using Instant = timebase::SteadyTime;

// The station's own node id on the bus.
inline constexpr std::uint8_t station_node_id = 127;
// Priority of every frame the station sends.
inline constexpr std::uint8_t station_priority = 16;

// Data type ids.
inline constexpr std::uint16_t node_status_id = 341;
inline constexpr std::uint8_t get_node_info_id = 1;
inline constexpr std::uint16_t log_message_id = 16383;

// Data type signatures (seed of the transfer CRC).
inline constexpr std::uint64_t node_status_signature = 0x0F0868D0C1A7C6F1;
inline constexpr std::uint64_t get_node_info_signature = 0xEE468A8121C46A9E;
inline constexpr std::uint64_t log_message_signature = 0xD654A48E0C049D75;

// Low 29 bits of a CAN_FRAME identifier; bit 31 marks an extended (29-bit) frame.
inline constexpr std::uint32_t can_id_mask = 0x1FFFFFFF;
inline constexpr std::uint32_t can_extended_flag = 0x80000000;

// Tail byte bits.
inline constexpr std::uint8_t tail_start = 0x80;
inline constexpr std::uint8_t tail_end = 0x40;
inline constexpr std::uint8_t tail_toggle = 0x20;
inline constexpr std::uint8_t tail_transfer_id = 0x1F;
// Start and end set, toggle 0: a single-frame transfer.
inline constexpr std::uint8_t tail_single = tail_start | tail_end;

// A continuation frame may arrive at most this long after its transfer's first frame; partial
// transfers older than this are purged.
inline constexpr auto transfer_timeout = 2s;

// Payload sizes.
inline constexpr std::size_t node_status_size = 7;
inline constexpr std::size_t node_info_fixed_size = 41; // through the certificate length byte
inline constexpr std::size_t classic_frame_payload = 7; // classic CAN: 8 bytes with the tail

// The name the station reports in its GetNodeInfo response.
inline constexpr std::string_view station_node_name = "io.skarnvelde";

// One completed transfer.
struct Transfer {
    Bytes payload;                  // CRC and tail bytes removed
    bool is_service = false;        // the identifier's service bit
    std::uint16_t data_type_id = 0; // message only
    std::uint8_t service_id = 0;    // service only
    std::uint8_t source_node = 0;
    std::uint8_t dest_node = 0; // service only
    bool is_request = false;    // service only
    std::uint8_t transfer_id = 0;
    bool operator==(const Transfer&) const = default;
};

// A multi-frame transfer being collected.
struct PartialTransfer {
    Bytes buffer;      // payload bytes so far
    Instant started{}; // when its first frame arrived
    std::uint16_t crc = 0;
    bool toggle = false; // toggle of the last accepted frame
    std::uint8_t transfer_id = 0;
};

// Partial transfers by 29-bit identifier, so frames of different sources, destinations, types or
// priorities never mix. Unbounded in size; bounded in time by `purge`.
class Reassembler {
public:
    // One received frame: `id` as the CAN message carries it (flag bits above bit 28 allowed),
    // `data` its first len bytes (the last is the tail byte). The completed transfer, or nothing
    // when the frame began, continued, broke or belonged to no transfer.
    std::optional<Transfer> feed(std::uint32_t id, std::span<const std::uint8_t> data, Instant now);
    // Drops every partial transfer whose first frame is more than `transfer_timeout` old.
    void purge(Instant now);

    const std::unordered_map<std::uint32_t, PartialTransfer>& partials() const { return partials_; }

private:
    std::unordered_map<std::uint32_t, PartialTransfer> partials_;
};

// The transfer CRC: CRC-16/CCITT-FALSE over the signature (eight bytes, least significant first),
// then the data.
std::uint16_t crc16(std::uint64_t signature, std::span<const std::uint8_t> data);
// The same register continued over more bytes (0xFFFF starts a fresh CRC).
std::uint16_t crc16_add(std::uint16_t crc, std::span<const std::uint8_t> data);
// The register after the signature alone.
std::uint16_t crc16_seed(std::uint64_t signature);

// A GetNodeInfo response.
struct NodeInfo {
    std::string name; // lossy UTF-8, may be empty
    std::uint32_t uptime_sec = 0;
    std::uint8_t health = 0;
    std::uint8_t mode = 0;
    std::uint8_t sub_mode = 0;
    std::uint16_t vendor_status = 0;
    std::uint8_t software_major = 0;
    std::uint8_t software_minor = 0;
    std::uint32_t vcs_commit = 0;
    std::uint64_t image_crc = 0;
    std::uint8_t hardware_major = 0;
    std::uint8_t hardware_minor = 0;
    std::array<std::uint8_t, 16> unique_id{};
};

// A NodeStatus.
struct NodeStatus {
    std::uint32_t uptime_sec = 0;
    std::uint8_t health = 0;
    std::uint8_t mode = 0;
    std::uint8_t sub_mode = 0;
    std::uint16_t vendor_status = 0;
};

// A debug.LogMessage.
struct LogMessage {
    std::string source; // lossy UTF-8
    std::string text;   // lossy UTF-8, may be empty
    std::uint8_t level = 0;
};

// Nothing for a payload shorter than 41 bytes or shorter than its certificate says.
std::optional<NodeInfo> decode_node_info(std::span<const std::uint8_t> payload);
// Nothing for fewer than 7 bytes.
std::optional<NodeStatus> decode_node_status(std::span<const std::uint8_t> payload);
// Nothing for an empty payload or a source length not below the payload length.
std::optional<LogMessage> decode_log_message(std::span<const std::uint8_t> payload);

// The 7-byte NodeStatus payload: uptime, then health OK, mode operational, vendor status 0.
std::array<std::uint8_t, node_status_size> node_status_payload(std::uint32_t uptime_sec);

// Identifiers of the frames the station sends (no flag bits).
std::uint32_t message_id(std::uint16_t data_type_id, std::uint8_t source);
std::uint32_t service_id(std::uint8_t service_type, bool request, std::uint8_t dest,
                         std::uint8_t source);

struct CanFrameOut {
    std::uint32_t id = 0; // 29 bits, no flag bits
    Bytes data;           // payload bytes and the tail byte
    bool operator==(const CanFrameOut&) const = default;
};

// The station's GetNodeInfo response to `requester` for request `transfer_id`, as eight 8-byte
// frames in sending order.
std::vector<CanFrameOut> node_info_response(std::uint8_t requester, std::uint8_t transfer_id,
                                            std::uint32_t uptime_sec);

} // namespace dronecan
