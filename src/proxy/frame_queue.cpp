/*
 * Frames are appended at the back and taken from the front under one mutex, with a condition
 * variable to wake waiting takers. Each push trims the front until the bounds hold. The byte total
 * changes with every entry added or removed, so it need not be recounted. Closing refuses new
 * frames but leaves the queued ones to be taken.
 */
#include "proxy/frame_queue.hpp"

#include <algorithm>

namespace proxy {

bool FrameQueue::over_bounds() const {
    // Tested first, so the other bounds apply only beyond the floor.
    if (items_.size() <= bounds_.floor) return false;
    if (bytes_ > bounds_.max_bytes) return true;
    // Ages are measured against the newest frame, not the clock, so an idle queue loses nothing. A
    // gap of exactly 250 ms is already too long.
    return items_.back().arrived - items_.front().arrived >= bounds_.span;
}

FrameQueue::Pushed FrameQueue::push(FrameBytes frame, timebase::SteadyTime now) {
    Pushed out;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return out;
        bytes_ += frame ? frame->size() : 0;
        items_.push_back(Entry{std::move(frame), now});
        while (over_bounds()) {
            bytes_ -= items_.front().frame ? items_.front().frame->size() : 0;
            items_.pop_front();
            ++out.dropped;
        }
        out.queued = true;
    }
    // Notified after unlocking, so the woken worker does not run straight into a held mutex.
    ready_.notify_one();
    return out;
}

std::size_t FrameQueue::take(std::vector<FrameBytes>& out, std::size_t max) {
    // The caller must hold the lock.
    const std::size_t n = std::min(max, items_.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The size is read before the move below empties the pointer.
        bytes_ -= items_.front().frame ? items_.front().frame->size() : 0;
        out.push_back(std::move(items_.front().frame));
        items_.pop_front();
    }
    return n;
}

std::size_t FrameQueue::pop_batch(std::vector<FrameBytes>& out, std::size_t max) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping too, so a push or close that came earlier is not
    // missed.
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    return take(out, max);
}

std::size_t FrameQueue::pop_batch_for(std::vector<FrameBytes>& out, std::size_t max,
                                      std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    return take(out, max);
}

std::optional<FrameBytes> FrameQueue::try_pop() {
    std::vector<FrameBytes> one;
    std::lock_guard lock(mutex_);
    if (take(one, 1) == 0) return std::nullopt;
    return std::move(one.front());
}

void FrameQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Every waiting worker has to learn of the close, whereas one frame needs just one.
    ready_.notify_all();
}

bool FrameQueue::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t FrameQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t FrameQueue::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool FrameQueue::within_bounds() const {
    std::lock_guard lock(mutex_);
    return !over_bounds();
}

} // namespace proxy
