#pragma once
// One MAVLink message with the header it travels with inside the proxy: decoded, not wire bytes.
// It becomes bytes at an output row's socket and at the vehicle link, always as MAVLink 2.
#include <cstdint>
#include <vector>

namespace proxy {

struct MavFrame {
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint8_t seq = 0;
    std::uint32_t msgid = 0;
    std::vector<std::uint8_t> payload; // as laid out by the message (may be cut short)
    bool operator==(const MavFrame&) const = default;
};

} // namespace proxy
