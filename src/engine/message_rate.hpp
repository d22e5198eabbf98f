#pragma once
// Receive rate of one message stream over a sliding window: the frames and bytes of the last
// `rate_window` in fixed slots, so a stream that stops falls to 0 Hz within one window and the
// memory per stream stays the same whatever the rate.
#include "model/protocol.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine {

inline constexpr std::chrono::milliseconds rate_slot{100};
inline constexpr std::size_t rate_slots = 30;
inline constexpr std::chrono::milliseconds rate_window = rate_slot * static_cast<int>(rate_slots);

struct Rate {
    float hz = 0;  // frames per second
    float bps = 0; // bytes per second
    bool operator==(const Rate&) const = default;
};

class MessageRate {
public:
    // A frame of `bytes` bytes arrived at `t` (not before the newest one).
    void add(protocol::Instant t, std::size_t bytes);
    // The rate at `now`: the frames of the last window over the window's length; while the stream
    // is younger than the window, the frames after the first over the time since the first.
    Rate at(protocol::Instant now) const;

private:
    struct Slot {
        std::uint32_t frames = 0;
        std::uint64_t bytes = 0;
    };
    std::array<Slot, rate_slots> slots_{};
    std::int64_t newest_ = 0; // index of the newest slot written
    std::optional<protocol::Instant> first_;
    std::size_t first_bytes_ = 0;
};

} // namespace engine
