#pragma once
// The ELRS link-mode fixer: switches an ELRS transmitter module on a serial port from its default
// CRSF link mode to MAVLink, so that it passes the vehicle's MAVLink through to the station.
//
// It speaks the CRSF parameter protocol with extended frames (CRSF framing and CRC of crsf.hpp):
//
//   0   0xC8
//   1   length = payload length + 4
//   2   frame type
//   3   destination address
//   4   origin address, always 0xEA (handset)
//   5   payload
//   ..  CRC-8/DVB-S2 over type ... payload
//
//   0x28 DEVICE_PING               sent to 0x00 (broadcast), no payload
//   0x29 DEVICE_INFO               received: name ending in 0, 12 bytes, field count u8, ...
//   0x2C PARAMETER_READ            sent to 0xEE: field index, chunk index
//   0x2B PARAMETER_SETTINGS_ENTRY  received: field index, chunks remaining, chunk data
//   0x2D PARAMETER_WRITE           sent to 0xEE: field index, new value
//
// A received frame is handed on as its content: type, destination, origin and payload (no sync,
// length or CRC). A field's data (its chunks concatenated) is: parent folder, type (low 7 bits;
// 9 = text selection), name ending in 0, for a selection the options separated by ';' ending in
// 0, then the current option index.
//
// The run (`fix_link_mode`): ping up to three times; read fields 1 ... count until the one named
// "Link Mode"; find its first option containing "mavlink"; write it; after 800 ms ping once more.
// A module that still answers has not switched. A silent one is not taken as proof (a reset or a
// dropped USB port is silent too): the port is reopened at 460800 baud and the switch counts only
// once a MAVLink frame with a good checksum arrives there within 2 s.
//
// Frame waits keep the bytes of a frame that has not wholly arrived (USB serial adapters split
// frames over reads), with at most 4096 bytes held.
#include "periph/elrs_port.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elrs {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The extended header's broadcast destination; the devices are crsf.hpp's addresses (the station
// speaks as the handset to the transmitter module).
inline constexpr std::uint8_t address_broadcast = 0x00;

namespace frame_type {
inline constexpr std::uint8_t device_ping = 0x28;
inline constexpr std::uint8_t device_info = 0x29;
inline constexpr std::uint8_t parameter_settings_entry = 0x2B;
inline constexpr std::uint8_t parameter_read = 0x2C;
inline constexpr std::uint8_t parameter_write = 0x2D;
} // namespace frame_type

inline constexpr std::uint8_t field_type_text_selection = 9;

inline constexpr auto port_read_timeout = 100ms;
inline constexpr int open_attempts = 6;
inline constexpr auto open_retry_wait = 500ms;
inline constexpr int ping_attempts = 3;
inline constexpr auto device_info_timeout = 1500ms;
inline constexpr int chunk_attempts = 3;
inline constexpr auto chunk_timeout = 1s;
// Chunks are requested while the last one read had an index up to this (31 chunks at most).
inline constexpr std::uint8_t last_chunk_to_follow = 29;
inline constexpr auto settle_after_write = 800ms;
inline constexpr std::uint32_t mavlink_baud = 460800;
inline constexpr auto mavlink_confirm_timeout = 2s;
inline constexpr std::size_t read_size = 256;
inline constexpr std::size_t max_buffered = 4096;
inline constexpr auto timed_out_wait = 5ms;
inline constexpr auto empty_read_wait = 20ms;

// The answer to a device ping.
struct DeviceInfo {
    std::string name;
    std::uint8_t field_count = 0;
};

// A parameter field of the text-selection kind.
struct TextSelection {
    std::string name;
    std::vector<std::string> options; // trimmed, empty ones kept
    std::uint8_t current = 0;         // may lie outside `options`
};

// A 0-terminated text inside a byte run.
struct CText {
    std::string text; // invalid UTF-8 replaced by U+FFFD
    std::size_t next; // index just past the 0 byte
};

// Progress lines of a run.
using Progress = std::function<void(std::string)>;

// An extended frame to a device, from the handset address. `payload` holds at most 58 bytes.
Bytes build_ext_frame(std::uint8_t type, std::uint8_t destination,
                      std::span<const std::uint8_t> payload);

// The text from `start` up to the next 0 byte; nothing when `start` lies past the data or no 0
// byte follows.
std::optional<CText> cstr_at(std::span<const std::uint8_t> data, std::size_t start);

// A field's data read as a text selection; nothing when any part is missing or it is another kind.
std::optional<TextSelection> parse_text_selection(std::span<const std::uint8_t> field_data);

// Reads until a frame of `type` arrives (its content) or `deadline` passes (nothing). Frames of
// other types are dropped; `buffer` keeps what arrived after the frame for the next wait. A read
// failure other than a time-out ends the wait with nothing.
std::optional<Bytes> wait_frame(ByteSource& source, Bytes& buffer, std::uint8_t type,
                                timebase::SteadyTime deadline, const Timing& timing);

// Sends one DEVICE_PING and waits 1.5 s for the DEVICE_INFO.
Result<DeviceInfo> ping_once(BytePort& port, Bytes& buffer, const Timing& timing);

// The protocol run on an open port (named `port_name`, for the reopen at 460800 baud). Result: a
// success text or an error text. Blocking: runs on a thread of its own.
Result<std::string> fix_link_mode(BytePort& port, const std::string& port_name,
                                  const Progress& progress, const Timing& timing);

// The whole run on a port that is not open yet: up to six attempts to open it at `baud` (500 ms
// before each), then `fix_link_mode`, then the port is closed.
Result<std::string> run_fix(BytePort& port, const std::string& port_name, std::uint32_t baud,
                            const Progress& progress, const Timing& timing);

} // namespace elrs
