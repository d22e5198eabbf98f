#pragma once
// The queue between the router and one MAVLink row's worker: frame bytes, oldest first.
//
// A row may fall behind the router by what arrives in a quarter of a second, so that a burst (a
// radio that buffered, a second vehicle, a replay) or a worker held off its core for a moment
// costs nothing:
//  - the newest 64 frames are always kept, whatever their age;
//  - beyond those, a frame stays while it came in less than 250 ms before the newest one;
//  - and the frames queued never add up to more than 4 MiB.
// A push that breaks a bound drops the oldest frames until it holds again and says how many: a
// row that truly cannot keep up loses its stalest frames, never the router's time.
//
// The worker takes the frames in batches (several per wake) and waits on the queue itself, not on
// a time-out: closing the queue wakes it.
#include "util/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

// One MAVLink 2 frame as the router queues it for a row; rows share the bytes.
using FrameBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t frame_queue_floor = 64;
inline constexpr auto frame_queue_span = 250ms;
inline constexpr std::size_t frame_queue_max_bytes = std::size_t{4} << 20;
// The most frames a worker takes at one wake.
inline constexpr std::size_t frame_batch_max = 64;

struct FrameQueueBounds {
    std::size_t floor = frame_queue_floor;
    std::chrono::nanoseconds span = frame_queue_span;
    std::size_t max_bytes = frame_queue_max_bytes;
};

class FrameQueue {
public:
    explicit FrameQueue(FrameQueueBounds bounds = {}) : bounds_(bounds) {}

    struct Pushed {
        bool queued = false;     // false: the queue is closed
        std::size_t dropped = 0; // the oldest frames dropped to make room
    };
    // Never waits. `now` is when the frame came in.
    Pushed push(FrameBytes frame, timebase::SteadyTime now);

    // Worker: waits until frames are queued or the queue is closed, then moves up to `max` of the
    // oldest into `out` (appended). 0 only once the queue is closed and empty.
    std::size_t pop_batch(std::vector<FrameBytes>& out, std::size_t max = frame_batch_max);
    // The same, giving up after `timeout` (then 0 with the queue still open).
    std::size_t pop_batch_for(std::vector<FrameBytes>& out, std::size_t max,
                              std::chrono::nanoseconds timeout);
    std::optional<FrameBytes> try_pop();

    void close();
    bool is_closed() const;
    std::size_t size() const;
    // The bytes of the frames queued.
    std::size_t bytes() const;
    // Whether what is queued keeps the bounds (it always does after a push).
    bool within_bounds() const;
    const FrameQueueBounds& bounds() const { return bounds_; }

private:
    struct Entry {
        FrameBytes frame;
        timebase::SteadyTime arrived;
    };
    bool over_bounds() const; // the lock is held
    std::size_t take(std::vector<FrameBytes>& out, std::size_t max);

    const FrameQueueBounds bounds_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Entry> items_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

} // namespace proxy
