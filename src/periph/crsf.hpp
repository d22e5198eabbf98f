#pragma once
// CRSF, the serial protocol of RC radios, receivers and ELRS transmitter modules: the frame format
// and checksum, the telemetry decoder of `crsf:` links and the RC channel packer of the CRSF
// outputs.
//
// Frame (multi-byte fields big-endian):
//
//   offset 0      sync / address byte: 0xC8 flight controller, 0xEA handset, 0xEC receiver,
//                 0xEE transmitter module
//   offset 1      length L: the bytes that follow (type, payload, CRC), 2 ... 62
//   offset 2      frame type
//   offset 3      payload, L - 2 bytes (0 ... 60)
//   offset L + 1  CRC-8/DVB-S2 (polynomial 0xD5, initial 0, no reflection, no final XOR) over the
//                 type and the payload
//
// The decoder has no thread, clock or I/O: the link's read loop pushes every chunk it reads, with
// the time it read it (the arrival of a GPS frame), and publishes the state itself. Telemetry it
// understands (all other frames are counted and ignored):
//
//   0x02 GPS              lat/lon i32 (deg x 1e7), speed u16 (km/h x 10), heading u16 (deg x 100),
//                         altitude u16 (m + 1000), satellites u8
//   0x07 VARIO            vertical speed i16 (cm/s)
//   0x08 BATTERY_SENSOR   voltage u16 (V x 10), current u16 (A x 10), used u24 (mAh), remaining u8
//   0x14 LINK_STATISTICS  byte 2: uplink link quality (%)
//   0x1E ATTITUDE         pitch, roll, yaw i16 (rad x 1e4)
//   0x21 FLIGHT_MODE      text up to the first 0 byte; a trailing '*' means disarmed
//
// A frame whose payload is shorter than its type needs is counted but changes nothing.
#include "model/protocol.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace crsf {

inline constexpr std::uint8_t sync_flight_controller = 0xC8;
inline constexpr std::uint8_t sync_handset = 0xEA;
inline constexpr std::uint8_t sync_receiver = 0xEC;
inline constexpr std::uint8_t sync_tx_module = 0xEE;

inline constexpr std::size_t min_length = 2;
inline constexpr std::size_t max_length = 62;
inline constexpr std::size_t max_frame_size = max_length + 2;
// Unconsumed input a buffer may keep; beyond it the buffer is emptied.
inline constexpr std::size_t max_buffered = 4096;
inline constexpr std::size_t initial_capacity = 256;

namespace frame_type {
inline constexpr std::uint8_t gps = 0x02;
inline constexpr std::uint8_t vario = 0x07;
inline constexpr std::uint8_t battery_sensor = 0x08;
inline constexpr std::uint8_t link_statistics = 0x14;
inline constexpr std::uint8_t rc_channels_packed = 0x16;
inline constexpr std::uint8_t attitude = 0x1E;
inline constexpr std::uint8_t flight_mode = 0x21;
} // namespace frame_type

// CRC-8/DVB-S2 of the bytes ("123456789" gives 0xBC).
std::uint8_t crc8(std::span<const std::uint8_t> bytes);

// One of the four sync bytes the decoder accepts.
constexpr bool is_sync(std::uint8_t byte) {
    return byte == sync_flight_controller || byte == sync_handset || byte == sync_receiver ||
           byte == sync_tx_module;
}

// A complete frame with a good CRC inside a byte buffer.
struct FrameAt {
    std::size_t start = 0; // offset of the sync byte
    std::size_t size = 0;  // the whole frame, sync byte to CRC (4 ... 64 bytes)
};

// Scans `bytes` from `pos` for the first complete frame with a good CRC whose first byte
// `is_start` accepts, skipping anything else one byte at a time. Found: the frame, with `pos` at
// its start. Not found: nothing, with `pos` at the first byte to keep for later: the start of a
// frame (start byte and a valid length) that has not wholly arrived, or the last byte when only
// one is left.
std::optional<FrameAt> find_frame(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                  bool (*is_start)(std::uint8_t) = &is_sync);

// The telemetry decoder of one link.
class Decoder {
public:
    Decoder() { buffer_.reserve(initial_capacity); }

    // Appends the bytes and folds every complete frame with a good CRC into `state`, adding one
    // to `frames` per such frame (whatever its type); `now` stamps a GPS frame's arrival. Bytes of
    // a frame that has not wholly arrived stay for the next call; bytes that form no valid frame
    // are skipped silently.
    void push(std::span<const std::uint8_t> bytes, protocol::FcState& state, std::uint64_t& frames,
              protocol::Instant now);

    // Bytes held for the next call.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
};

// Folds one frame's payload into the state by type (a short payload changes nothing); a GPS
// frame's arrival is stamped `now`.
void apply_frame(std::uint8_t type, std::span<const std::uint8_t> payload, protocol::FcState& state,
                 protocol::Instant now);

// A FLIGHT_MODE text read: the mode without trailing '*' and white space, and the armed state it
// implies, which an empty text does not give.
struct FlightModeText {
    std::string mode;
    std::optional<bool> armed;
};
FlightModeText read_flight_mode(std::span<const std::uint8_t> payload);

inline constexpr std::size_t rc_channel_count = 16;
inline constexpr std::size_t rc_frame_size = 26;
inline constexpr std::uint16_t rc_min_us = 988;
inline constexpr std::uint16_t rc_max_us = 2012;

// A pulse width in microseconds as an 11-bit CRSF channel value: clamped to 988 ... 2012 us, then
// (us - 880) x 8 / 5, giving 172 ... 1811 (1500 us is 992).
constexpr std::uint16_t channel_value(std::uint16_t us) {
    const unsigned clamped = us < rc_min_us ? rc_min_us : us > rc_max_us ? rc_max_us : us;
    return static_cast<std::uint16_t>((clamped - 880U) * 8U / 5U);
}

// The RC_CHANNELS_PACKED frame (address 0xC8, length 24, type 0x16, 22 bytes of 16 channels x 11
// bits, least significant bit first, CRC) of 16 pulse widths in microseconds, channel 1 first.
std::array<std::uint8_t, rc_frame_size>
pack_rc_channels(const std::array<std::uint16_t, rc_channel_count>& channels_us);

} // namespace crsf
