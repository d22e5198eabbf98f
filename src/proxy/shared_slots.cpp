#include "proxy/shared_slots.hpp"

#include <algorithm>
#include <iterator>

namespace proxy {
namespace {

bool expired(timebase::SteadyTime stored, timebase::SteadyTime now) {
    return timebase::whole_seconds(stored, now) >=
           std::chrono::duration_cast<std::chrono::seconds>(input_lifetime).count();
}

} // namespace

// --- TrackMap ------------------------------------------------------------------------------------

void TrackMap::drop_oldest() {
    const Cat062Track& oldest = by_age_.front().track;
    by_key_.erase(TrackKey{oldest.sac, oldest.sic, oldest.track_number});
    by_age_.pop_front();
}

void TrackMap::expire_locked(timebase::SteadyTime now) {
    while (!by_age_.empty() && expired(by_age_.front().heard, now))
        drop_oldest();
}

std::size_t TrackMap::store(std::span<const Cat062Track> tracks, timebase::SteadyTime now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    // Rows store with the time they read before taking the lock: the list stays in order of time.
    const timebase::SteadyTime heard = by_age_.empty() ? now : std::max(now, by_age_.back().heard);
    for (const Cat062Track& track : tracks) {
        const TrackKey key{track.sac, track.sic, track.track_number};
        if (const auto known = by_key_.find(key); known != by_key_.end()) {
            *known->second = Entry{track, heard};
            by_age_.splice(by_age_.end(), by_age_, known->second); // updated last now
            continue;
        }
        if (capacity_ == 0) break;
        while (by_age_.size() >= capacity_)
            drop_oldest();
        by_age_.push_back(Entry{track, heard});
        by_key_.emplace(key, std::prev(by_age_.end()));
    }
    return by_age_.size();
}

std::size_t TrackMap::expire(timebase::SteadyTime now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    return by_age_.size();
}

std::vector<Cat062Track> TrackMap::tracks(timebase::SteadyTime now) {
    std::vector<Cat062Track> out;
    std::lock_guard lock(mutex_);
    expire_locked(now);
    out.reserve(by_key_.size());
    // The map's key order is the order asked for.
    for (const auto& [key, entry] : by_key_)
        out.push_back(entry->track);
    return out;
}

std::size_t TrackMap::size() const {
    std::lock_guard lock(mutex_);
    return by_age_.size();
}

// --- Fix and RC values
// ----------------------------------------------------------------------------

std::optional<AgedFix> nmea_fix(FixSlot& slot, timebase::SteadyTime now) {
    std::lock_guard lock(slot.mutex);
    if (!slot.fix || expired(slot.fix->second, now)) return std::nullopt;
    return AgedFix{slot.fix->first, now - slot.fix->second};
}

void set_rc(RcSlot& slot, std::optional<RcValues> values, timebase::SteadyTime now) {
    std::lock_guard lock(slot.mutex);
    if (values) {
        slot.values = *values;
        slot.stored = now;
    } else {
        slot.values = {};
        slot.stored.reset();
    }
}

} // namespace proxy
