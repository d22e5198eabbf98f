#include "engine/message_rate.hpp"

#include <algorithm>

namespace engine {
namespace {

std::int64_t slot_index(protocol::Instant t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count() /
           rate_slot.count();
}

float seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<float>(d).count();
}

constexpr auto slot_count = static_cast<std::int64_t>(rate_slots);

} // namespace

void MessageRate::add(protocol::Instant t, std::size_t bytes) {
    const std::int64_t index = slot_index(t);
    if (!first_) {
        first_ = t;
        first_bytes_ = bytes;
        newest_ = index;
        slots_ = {};
    } else if (index > newest_) {
        // Clear the slots passed over since the newest one.
        for (std::int64_t i = newest_ + 1; i <= std::min(index, newest_ + slot_count); ++i)
            slots_[static_cast<std::size_t>(i % slot_count)] = {};
        newest_ = index;
    } else if (index <= newest_ - slot_count) {
        return; // older than the window
    }
    Slot& slot = slots_[static_cast<std::size_t>(index % slot_count)];
    slot.frames += 1;
    slot.bytes += bytes;
}

Rate MessageRate::at(protocol::Instant now) const {
    if (!first_ || now <= *first_) return {};
    const std::int64_t current = slot_index(now);
    const std::int64_t oldest = current - slot_count + 1;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    for (std::int64_t i = std::max(oldest, newest_ - slot_count + 1);
         i <= std::min(current, newest_); ++i) {
        const Slot& slot = slots_[static_cast<std::size_t>(i % slot_count)];
        frames += slot.frames;
        bytes += slot.bytes;
    }
    const protocol::Instant window_start{
        std::chrono::duration_cast<protocol::Instant::duration>(rate_slot * oldest)};
    if (*first_ >= window_start) {
        // Younger than the window: every frame is in it; the first one starts the span.
        const float span = seconds(now - *first_);
        if (frames <= 1) return {};
        return {static_cast<float>(frames - 1) / span,
                static_cast<float>(bytes - std::min<std::uint64_t>(bytes, first_bytes_)) / span};
    }
    // The slots cover between 29 and 30 slots' time; over the whole window a steady stream reads
    // its rate whatever part of the newest slot has passed.
    const float span = seconds(rate_window);
    return {static_cast<float>(frames) / span, static_cast<float>(bytes) / span};
}

} // namespace engine
