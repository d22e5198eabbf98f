#pragma once
// Position trails: one per feed (0 the fused AHRS position, 1 GPS1, 2 GPS2), drawn by the painter;
// trail 0 also becomes the track image of a recorded connection. A trail takes at most one point
// every 2 s and keeps the newest 1000.
#include "tiles/tiles.hpp"
#include "util/clock.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tiles {

inline constexpr std::size_t track_capacity = 1000;
inline constexpr float track_interval_s = 2.0f;
// Positions this close to (0, 0) are what a receiver without a fix reports; never recorded.
inline constexpr double track_null_island_deg = 0.05;
inline constexpr std::size_t track_feed_count = 3;

struct Track {
    std::deque<LatLon> points; // oldest first
    std::optional<timebase::SteadyTime> last;
    // Points ever appended; neither the capacity nor clearing lowers it, so the difference of two
    // readings says how many of the newest points came in between.
    std::uint64_t recorded = 0;
};

// A position worth recording: finite and more than 0.05° away from (0, 0) on either axis.
bool is_recordable(double lat, double lon);

// Offers a position to a trail at instant `now`: appended when usable and either the trail has no
// last instant or at least 2.0 s have passed since it; the oldest point falls out past 1000.
// Rejected positions change nothing. Returns whether the point was recorded.
bool record_point(Track& track, double lat, double lon, timebase::SteadyTime now);

struct Trails {
    std::array<Track, track_feed_count> tracks;

    // Offers a position to trail `feed` (0, 1 or 2; other feeds are ignored).
    bool record(std::uint8_t feed, double lat, double lon, timebase::SteadyTime now);
    // Empties all three trails.
    void clear();
    // A copy of trail 0's points, oldest first.
    std::vector<LatLon> fused_points() const;
};

} // namespace tiles
