#pragma once
// A MAVLink frame as it came off the wire.
//
// MAVLink 1: 0xFE, len, seq, sysid, compid, msgid (1 byte), payload, checksum (2 bytes LE).
// MAVLink 2: 0xFD, len, incompat flags, compat flags, seq, sysid, compid, msgid (3 bytes LE),
//            payload (trailing zero bytes dropped by the sender), checksum, and a 13-byte signature
//            when incompat flag 0x01 is set.
// The checksum covers everything after the start byte up to the checksum, then the message's CRC
// extra byte.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mavlink {

static_assert(std::endian::native == std::endian::little,
              "the codec copies little-endian wire fields straight into host values");

inline constexpr std::uint8_t magic_v1 = 0xFE;
inline constexpr std::uint8_t magic_v2 = 0xFD;
inline constexpr std::size_t header_size_v1 = 6;
inline constexpr std::size_t header_size_v2 = 10;
inline constexpr std::size_t checksum_size = 2;
inline constexpr std::size_t signature_size = 13;
inline constexpr std::size_t max_payload_size = 255;
inline constexpr std::size_t max_frame_size =
    header_size_v2 + max_payload_size + checksum_size + signature_size;
inline constexpr std::uint8_t incompat_signed = 0x01;
// The largest message id a MAVLink 1 frame can carry.
inline constexpr std::uint32_t max_v1_message_id = 255;

// The size of a whole frame (start byte to checksum, and the signature when flagged) from its
// first three bytes: the start byte, the payload length and the byte after it (MAVLink 2's
// incompatibility flags). Nothing for a byte that starts no frame.
constexpr std::optional<std::size_t> frame_size(std::uint8_t start, std::uint8_t payload_len,
                                                std::uint8_t third) {
    if (start == magic_v1) return header_size_v1 + payload_len + checksum_size;
    if (start == magic_v2)
        return header_size_v2 + payload_len + checksum_size +
               ((third & incompat_signed) != 0 ? signature_size : 0);
    return std::nullopt;
}

// A view of one frame. `payload` and `bytes` point into the buffer the frame was parsed from
// (the parser's buffer stays valid until its next push/feed; parse_frame's input is the caller's).
struct Frame {
    std::uint8_t version = 2;        // 1 or 2
    std::uint8_t incompat_flags = 0; // MAVLink 2 only
    std::uint8_t compat_flags = 0;   // MAVLink 2 only
    std::uint8_t seq = 0;
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint32_t msgid = 0;
    std::span<const std::uint8_t> payload; // as received (len bytes)
    std::span<const std::uint8_t> bytes;   // the whole frame: start byte to checksum (signature)

    bool is_signed() const { return (incompat_flags & incompat_signed) != 0; }
};

} // namespace mavlink
