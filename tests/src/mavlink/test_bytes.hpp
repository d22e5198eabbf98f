#pragma once
// Small byte helpers shared by the MAVLink codec tests.
#include "mavlink/frame.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mavlink_test {

// "fe 09 00" or "fe0900" -> bytes (blanks ignored).
inline std::vector<std::uint8_t> from_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

inline std::vector<std::uint8_t> copy(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// A parsed frame with its bytes copied out of the parser's buffer.
struct OwnedFrame {
    mavlink::Frame header;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> bytes;
};

inline OwnedFrame own(const mavlink::Frame& frame) {
    return {frame, copy(frame.payload), copy(frame.bytes)};
}

} // namespace mavlink_test
