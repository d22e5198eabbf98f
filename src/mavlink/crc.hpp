#pragma once
// The MAVLink checksum: CRC-16/MCRF4XX (X.25 polynomial 0x1021 reflected, initial value 0xFFFF,
// no final XOR) over the frame after the start byte, followed by the message's CRC extra byte.
#include <array>
#include <cstdint>
#include <span>

namespace mavlink {

inline constexpr std::uint16_t crc_initial = 0xFFFF;

namespace detail {

constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1U) != 0 ? (c >> 1) ^ 0x8408U : c >> 1;
        table[i] = static_cast<std::uint16_t>(c);
    }
    return table;
}

inline constexpr std::array<std::uint16_t, 256> crc_table = make_crc_table();

} // namespace detail

// Adds one byte to a running checksum.
constexpr std::uint16_t crc_accumulate(std::uint8_t byte, std::uint16_t crc) {
    return static_cast<std::uint16_t>((crc >> 8) ^ detail::crc_table[(crc ^ byte) & 0xFFU]);
}

// Adds a run of bytes to a running checksum (eight bytes per step where it can).
std::uint16_t crc_accumulate(std::span<const std::uint8_t> bytes, std::uint16_t crc);

// Checksum of bytes from the initial value.
inline std::uint16_t crc_x25(std::span<const std::uint8_t> bytes) {
    return crc_accumulate(bytes, crc_initial);
}

} // namespace mavlink
