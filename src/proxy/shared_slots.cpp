#include "proxy/shared_slots.hpp"

namespace proxy {
namespace {

bool expired(timebase::SteadyTime stored, timebase::SteadyTime now) {
    return timebase::whole_seconds(stored, now) >=
           std::chrono::duration_cast<std::chrono::seconds>(input_lifetime).count();
}

} // namespace

std::vector<Cat062Track> cat062_tracks(TrackMap& map, timebase::SteadyTime now) {
    std::vector<Cat062Track> out;
    {
        std::lock_guard lock(map.mutex);
        std::erase_if(map.tracks,
                      [&](const auto& entry) { return expired(entry.second.second, now); });
        out.reserve(map.tracks.size());
        // The map's key order is the order asked for.
        for (const auto& [key, entry] : map.tracks)
            out.push_back(entry.first);
    }
    return out;
}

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

void store_track(TrackMap& map, const Cat062Track& track, timebase::SteadyTime now) {
    std::lock_guard lock(map.mutex);
    map.tracks[TrackKey{track.sac, track.sic, track.track_number}] = {track, now};
}

} // namespace proxy
