#pragma once
// DroneCAN frames as a node on the vehicle's bus would send them, built independently of the
// station's own frame builder.
#include "vehicle/dronecan.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dronecan_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Identifiers (priority 16) of a message and of a service transfer.
inline std::uint32_t msg_id(std::uint16_t type, std::uint8_t source) {
    return 0x10000000u | (std::uint32_t{type} << 8) | source;
}
inline std::uint32_t srv_id(std::uint8_t service, bool request, std::uint8_t dest,
                            std::uint8_t source) {
    return 0x10000000u | (std::uint32_t{service} << 16) | (request ? 0x8000u : 0u) |
           (std::uint32_t{dest} << 8) | 0x80u | source;
}

// Bitwise CRC-16/CCITT-FALSE, deliberately not table-driven like the code under test.
inline std::uint16_t reference_crc(std::uint64_t signature, std::span<const std::uint8_t> data) {
    std::uint16_t reg = 0xFFFF;
    auto step = [&](std::uint8_t b) {
        reg = static_cast<std::uint16_t>(reg ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            reg = static_cast<std::uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    };
    for (int i = 0; i < 8; ++i)
        step(static_cast<std::uint8_t>(signature >> (8 * i)));
    for (const std::uint8_t b : data)
        step(b);
    return reg;
}

// The frames (data bytes with their tail byte) of one transfer on classic CAN: a single frame for
// up to 7 payload bytes, else the CRC first and 7 bytes per frame with alternating toggles.
inline std::vector<Bytes> transfer_frames(std::uint64_t signature,
                                          std::span<const std::uint8_t> payload,
                                          std::uint8_t transfer_id) {
    if (payload.size() <= 7) {
        Bytes frame(payload.begin(), payload.end());
        frame.push_back(static_cast<std::uint8_t>(0xC0 | transfer_id));
        return {frame};
    }
    const std::uint16_t crc = reference_crc(signature, payload);
    Bytes stream{static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
    stream.insert(stream.end(), payload.begin(), payload.end());
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        const std::size_t to = std::min(at + 7, stream.size());
        Bytes frame(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(to));
        std::uint8_t tail = transfer_id;
        if (at == 0) tail |= 0x80;
        if (to == stream.size()) tail |= 0x40;
        if (frames.size() % 2 == 1) tail |= 0x20;
        frame.push_back(tail);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// NodeStatus payload: uptime, health/mode/sub-mode byte, vendor status.
inline Bytes node_status(std::uint32_t uptime, std::uint8_t health, std::uint8_t mode,
                         std::uint8_t sub_mode, std::uint16_t vendor) {
    return {static_cast<std::uint8_t>(uptime),
            static_cast<std::uint8_t>(uptime >> 8),
            static_cast<std::uint8_t>(uptime >> 16),
            static_cast<std::uint8_t>(uptime >> 24),
            static_cast<std::uint8_t>((health << 6) | (mode << 3) | sub_mode),
            static_cast<std::uint8_t>(vendor),
            static_cast<std::uint8_t>(vendor >> 8)};
}

struct NodeInfoFields {
    std::uint8_t sw_major = 0, sw_minor = 0;
    std::uint32_t vcs_commit = 0;
    std::uint8_t hw_major = 0, hw_minor = 0;
    Bytes unique_id = Bytes(16, 0);
    Bytes certificate{};
    Bytes name{};
};

// GetNodeInfo response payload (status part: uptime 7, everything else as given).
inline Bytes node_info(const NodeInfoFields& f) {
    Bytes p = node_status(7, 0, 0, 0, 0);
    p.push_back(f.sw_major);
    p.push_back(f.sw_minor);
    p.push_back(0); // optional-field flags
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<std::uint8_t>(f.vcs_commit >> (8 * i)));
    p.insert(p.end(), 8, 0); // image CRC
    p.push_back(f.hw_major);
    p.push_back(f.hw_minor);
    p.insert(p.end(), f.unique_id.begin(), f.unique_id.end());
    p.push_back(static_cast<std::uint8_t>(f.certificate.size()));
    p.insert(p.end(), f.certificate.begin(), f.certificate.end());
    p.insert(p.end(), f.name.begin(), f.name.end());
    return p;
}

// debug.LogMessage payload.
inline Bytes log_message(std::uint8_t level, std::string_view source, std::string_view text) {
    Bytes p{static_cast<std::uint8_t>((level << 5) | (source.size() & 0x1F))};
    p.insert(p.end(), source.begin(), source.end());
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

} // namespace dronecan_test
