#pragma once
// The values the proxy's workers fill and the handle reads, one of each per router: the received
// CAT-062 tracks, the phone GPS fix, the gamepad's CRSF channel values, and the status the router
// publishes. Each lock guards one value and is held only to copy, insert or replace it.
//
// The tracks come from anyone who can reach a CAT-062 Server row's port, with any number of
// distinct (sac, sic, track number) keys, so the map keeps at most 512 of them, as many as the
// map layer "cat062" takes: a new track past that pushes out the one updated longest ago. A
// datagram costs a map look-up per track it carries however many are kept (a map by key beside a
// list by age); only a reader copies the tracks, and the application reads them once a second.
#include "proxy/formats/tracks.hpp"
#include "proxy/output_config.hpp"
#include "util/clock.hpp"

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

// Tracks and fixes are kept while younger than 10 whole seconds.
inline constexpr auto input_lifetime = 10s;
// The most CAT-062 tracks kept, from every CAT-062 Server row together.
inline constexpr std::size_t max_tracks = 512;
inline constexpr std::size_t rc_channel_count = 16;
using RcValues = std::array<std::uint16_t, rc_channel_count>;

struct TrackKey {
    std::uint8_t sac = 0;
    std::uint8_t sic = 0;
    std::uint16_t trk = 0;
    auto operator<=>(const TrackKey&) const = default;
};

// The received CAT-062 tracks by (sac, sic, track number), at most `capacity` of them.
class TrackMap {
public:
    explicit TrackMap(std::size_t capacity = max_tracks) : capacity_(capacity) {}

    // Removes the tracks 10 s old or older, then stores each track with `now`, replacing the
    // entry of its key; a new key when `capacity` are kept pushes out the track updated longest
    // ago. The number of tracks kept.
    std::size_t store(std::span<const Cat062Track> tracks, timebase::SteadyTime now);
    // Removes the tracks 10 s old or older; the number left.
    std::size_t expire(timebase::SteadyTime now);
    // Removes the tracks 10 s old or older, then the rest ordered by (sac, sic, track number).
    std::vector<Cat062Track> tracks(timebase::SteadyTime now);
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        Cat062Track track;
        timebase::SteadyTime heard;
    };
    using ByAge = std::list<Entry>; // updated longest ago first
    void expire_locked(timebase::SteadyTime now);
    void drop_oldest();

    mutable std::mutex mutex_;
    ByAge by_age_;
    std::map<TrackKey, ByAge::iterator> by_key_;
    std::size_t capacity_;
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

// The fix and its age while younger than 10 s (it stays in the slot either way).
std::optional<AgedFix> nmea_fix(FixSlot& slot, timebase::SteadyTime now);
// Stores the values with `now`, or zeroes them and forgets the time.
void set_rc(RcSlot& slot, std::optional<RcValues> values, timebase::SteadyTime now);

} // namespace proxy
