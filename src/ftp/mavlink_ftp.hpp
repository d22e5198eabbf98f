#pragma once
// MAVLink FTP on the wire: the payload the station's file-transfer clients speak, NAK texts,
// directory-listing entries and the size limits. The clients themselves live beside this file:
// the link's request ledger (mavlink_ftp_ledger.hpp), one file's download
// (mavlink_ftp_download.hpp), the FTP tab's client (mavlink_ftp_browser.hpp) and the packed
// parameter file's decoder (mavlink_ftp_param_pck.hpp).
//
// Requests and replies travel in FILE_TRANSFER_PROTOCOL messages whose 251-byte payload holds a
// 12-byte header and up to 239 data bytes:
//
//   0 u16 seq | 2 u8 session | 3 u8 opcode | 4 u8 size | 5 u8 req_opcode | 6 u8 burst_complete |
//   7 u8 padding | 8 u32 offset | 12 data[239]            (little-endian)
//
// The clients are passive state machines: they never read a clock, never block and do no I/O.
// The caller (the session loop on the link worker thread) sends the requests they return as
// MAVLink 2 frames from system 255, component 0, hands every FILE_TRANSFER_PROTOCOL message it
// receives to the ledger with the frame's sender, and passes the current time in.
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mavlink_ftp {

using Message = mavlink::msg::FileTransferProtocol;
using Bytes = std::vector<std::uint8_t>;
using Instant = protocol::Instant;

// ---------------------------------------------------------------------------------------------
// Wire format

inline constexpr std::size_t payload_size = 251;
inline constexpr std::size_t header_size = 12;
inline constexpr std::size_t max_data = payload_size - header_size; // 239
// Longest path a request can carry.
inline constexpr std::size_t max_path = max_data;
// The component that answers requests sent to component 0 (the autopilot). Replies are taken
// when addressed to the station (mavlink::station_system_id) or to all systems.
inline constexpr std::uint8_t autopilot_component_id = mavlink::enums::MAV_COMP_ID_AUTOPILOT1;
// The FTP browser reads files of at most this size.
inline constexpr std::uint64_t max_browser_file_size = 512ull * 1024 * 1024;
// The packed-parameter and serial-port-label downloads read files of at most this size.
inline constexpr std::uint64_t max_download_file_size = 16ull * 1024 * 1024;

enum class Opcode : std::uint8_t {
    None = 0,
    TerminateSession = 1,
    ResetSessions = 2,
    ListDirectory = 3,
    OpenFileRO = 4,
    ReadFile = 5,
    CreateFile = 6,
    WriteFile = 7,
    RemoveFile = 8,
    CreateDirectory = 9,
    RemoveDirectory = 10,
    OpenFileWO = 11,
    TruncateFile = 12,
    BurstReadFile = 15,
    Ack = 128,
    Nak = 129,
};

// NAK error codes.
enum class NakCode : std::uint8_t {
    None = 0,
    Fail = 1,
    FailErrno = 2,
    InvalidDataSize = 3,
    InvalidSession = 4,
    NoSessionsAvailable = 5,
    Eof = 6,
    UnknownCommand = 7,
    FileExists = 8,
    FileProtected = 9,
    FileNotFound = 10,
};

// One decoded payload. `data` holds the first min(size, 239) bytes of the data field.
struct Packet {
    std::uint16_t seq = 0;
    std::uint8_t session = 0;
    Opcode opcode = Opcode::None;
    std::uint8_t size = 0; // as sent; may claim more than 239
    Opcode req_opcode = Opcode::None;
    std::uint8_t burst_complete = 0;
    std::uint32_t offset = 0;
    std::array<std::uint8_t, max_data> data_field{};

    // The valid data bytes: min(size, 239).
    std::span<const std::uint8_t> data() const {
        return {data_field.data(), size < max_data ? size : max_data};
    }
};

// Reads a payload; a shorter one is zero-extended, bytes past 251 are ignored.
Packet decode(std::span<const std::uint8_t> payload);
// Writes the payload of a packet (unused data bytes zero).
std::array<std::uint8_t, payload_size> encode(const Packet& packet);

// Who a request goes to or a reply came from.
struct Peer {
    std::uint8_t system = 0;
    std::uint8_t component = 0;
    bool operator==(const Peer&) const = default;
};

// The `target_component` a request to `component` carries: the autopilot (1) is addressed as 0.
constexpr std::uint8_t wire_component(std::uint8_t component) {
    return component == autopilot_component_id ? 0 : component;
}

// True when a reply from `from`, as `msg` addresses it, belongs to an engine that talks to
// `target`: the sender is the target system and component, and the reply is addressed to this
// station (system 255) or to everyone (system 0).
bool reply_accepted(const Message& msg, Peer from, Peer target);

// A request message: `target_network` 0, the addressee (its component as `wire_component`), and a
// payload with `seq`, `session`, `opcode`, `offset` and `data` (size = data length, at most 239).
struct RequestFields {
    std::uint16_t seq = 0;
    std::uint8_t session = 0;
    Opcode opcode = Opcode::None;
    std::uint32_t offset = 0;
    std::span<const std::uint8_t> data{};
    std::uint8_t size = 0; // used instead of data's length when data is empty (reads)
};
Message make_request(Peer target, const RequestFields& fields);
// Data bytes of a path (no terminating NUL), cut to 239.
std::span<const std::uint8_t> path_bytes(std::string_view path);
// The refusal of a path longer than `max_path` ("Path too long (300 bytes, max 239)"): a path cut
// to fit could name another file. None for a path that fits.
std::optional<std::string> long_path_refusal(std::string_view path);

// The error code and errno of a NAK: code = data[0] when size >= 1, else Fail; errno = data[1]
// when the code is FailErrno and size >= 2, else 0.
struct NakError {
    std::uint8_t code = 1;
    std::uint8_t errno_value = 0;
    bool operator==(const NakError&) const = default;
};
NakError read_nak(const Packet& reply);
// The station's text for a NAK ("File not found", "System error (errno=30): read-only
// filesystem — SD card write-protected or mount failed", "Unknown error (code=11)", ...).
std::string nak_text(NakError error);
// True for the refusals that name the file (it exists, is protected, is not found): asking again
// cannot change them.
bool names_the_file(std::uint8_t code);

// File size carried by an OpenFileRO ACK (at least 4 data bytes), else none.
std::optional<std::uint32_t> reported_file_size(const Packet& ack);

// One ListDirectory reply: the directories and files it names (".", "..", skip entries and
// unknown types left out) and the number of non-empty entries it held, skipped ones included.
struct ListingChunk {
    std::vector<protocol::FtpDirEntry> entries;
    std::uint32_t raw_count = 0;
};
ListingChunk parse_listing(std::span<const std::uint8_t> data);

// Files the link engine reads.
inline constexpr std::string_view param_pck_path = "@PARAM/param.pck";
inline constexpr std::string_view uarts_path = "@SYS/uarts.txt";

} // namespace mavlink_ftp
