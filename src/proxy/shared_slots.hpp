#pragma once
// The values the proxy's workers fill and the handle reads, one of each per router: the received
// CAT-062 tracks, the phone GPS fix, the gamepad's CRSF channel values, and the status the router
// publishes. Each lock guards one value and is held only to copy, insert or replace it.
#include "proxy/formats/tracks.hpp"
#include "proxy/output_config.hpp"
#include "util/clock.hpp"

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

// Tracks and fixes are kept while younger than 10 whole seconds.
inline constexpr auto input_lifetime = 10s;
inline constexpr std::size_t rc_channel_count = 16;
using RcValues = std::array<std::uint16_t, rc_channel_count>;

struct TrackKey {
    std::uint8_t sac = 0;
    std::uint8_t sic = 0;
    std::uint16_t trk = 0;
    auto operator<=>(const TrackKey&) const = default;
};

struct TrackMap {
    std::mutex mutex;
    std::map<TrackKey, std::pair<Cat062Track, timebase::SteadyTime>> tracks;
};

struct FixSlot {
    std::mutex mutex;
    std::optional<std::pair<NmeaFix, timebase::SteadyTime>> fix;
};

// No time: no values (CRSF RC rows send nothing).
struct RcSlot {
    std::mutex mutex;
    RcValues values{};
    std::optional<timebase::SteadyTime> stored;
};

struct StatusCell {
    mutable std::shared_mutex mutex;
    ProxyStatus status;
};

struct SharedSlots {
    TrackMap tracks;
    FixSlot fix;
    RcSlot rc;
    StatusCell status;
};

// Removes tracks 10 s old or older, then the rest ordered by (sac, sic, track number).
std::vector<Cat062Track> cat062_tracks(TrackMap& map, timebase::SteadyTime now);
// The fix and its age while younger than 10 s (it stays in the slot either way).
std::optional<AgedFix> nmea_fix(FixSlot& slot, timebase::SteadyTime now);
// Stores the values with `now`, or zeroes them and forgets the time.
void set_rc(RcSlot& slot, std::optional<RcValues> values, timebase::SteadyTime now);
// Stores one received track (CAT-062 Server rows).
void store_track(TrackMap& map, const Cat062Track& track, timebase::SteadyTime now);

} // namespace proxy
