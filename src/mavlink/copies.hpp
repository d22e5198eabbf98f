#pragma once
// Frames that arrive again. Two links merged into one (a radio and a cellular modem behind one
// router) deliver every frame of the vehicle twice, the slower path seconds after the faster, and
// a radio may carry a frame twice. Such a copy is the same frame again, byte for byte: the same
// system and component, sequence number, message and payload. It states nothing the station has
// not had: the first arrival of each frame is the one taken.
//
// A frame is a copy when the station had the same bytes within `copy_window` before it (counted
// from the last time they came, so a third arrival of a frame is a copy too), and its sender's
// sequence number has moved since (any frame of the sender with another number came between the
// two), or it comes right behind that last arrival (within `repeat_after`: the radio carried it
// twice). The sequence number alone tells nothing: it comes round every 256 frames, and a frame
// with the same number and other content is news.
//
// A sender whose number never moves (some simple senders never advance it) sends frames that
// repeat identically on their own, and a copy of one cannot be told from a repeat: its frames are
// taken as they come, but for one right behind the same frame.
//
// Passive: the caller gives each frame's time, on a clock that never goes back (`clear` when it
// does, as a replay's does when it is sought back).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <utility>

namespace mavlink {

inline constexpr std::chrono::seconds copy_window{10};
inline constexpr std::chrono::milliseconds repeat_after{500};

class FrameCopies {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // True when `bytes` (the whole frame, as the station keeps it) from `sysid`/`compid` with
    // sequence number `seq`, arriving at `at`, is a copy of a frame had before. Every arrival is
    // remembered.
    bool copy(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
              std::span<const std::uint8_t> bytes, Instant at);
    // Nothing had before counts any more (the clock went back).
    void clear();
    // Frames remembered.
    std::size_t size() const { return seen_.size(); }

private:
    struct Sender {
        std::uint8_t seq = 0;    // of its last arrival
        std::uint64_t moves = 0; // arrivals whose number differed from the arrival's before
    };
    struct Seen {
        Instant at;          // its last arrival
        std::uint64_t moves; // its sender's moves then
    };
    void forget_before(Instant at);

    std::unordered_map<std::uint64_t, Seen> seen_; // by the frame's hash
    std::deque<std::pair<Instant, std::uint64_t>> arrivals_;
    std::unordered_map<std::uint16_t, Sender> senders_; // by (sysid << 8 | compid)
};

} // namespace mavlink
