/*
 * Records positions per feed into bounded trails, thinned by time. Trails::record checks the feed
 * number and passes the point to record_point, which applies the position and interval tests
 * before storing.
 */
#include "tiles/trails.hpp"

#include <chrono>
#include <cmath>

namespace tiles {

bool is_recordable(double lat, double lon) {
    // A NaN or infinite position would poison every projection of the trail later on.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
    // One coordinate away from zero is enough: latitude 0 with longitude 10 is kept.
    return std::abs(lat) > track_null_island_deg || std::abs(lon) > track_null_island_deg;
}

bool record_point(Track& track, double lat, double lon, timebase::SteadyTime now) {
    if (!is_recordable(lat, lon)) return false;
    if (track.last) {
        const float elapsed = std::chrono::duration<float>(now - *track.last).count();
        // A time before the last point gives a negative interval and is refused too.
        if (!(elapsed >= track_interval_s)) return false;
    }
    track.points.push_back(LatLon{lat, lon});
    track.last = now;
    ++track.recorded;
    if (track.points.size() > track_capacity) track.points.pop_front();
    return true;
}

bool Trails::record(std::uint8_t feed, double lat, double lon, timebase::SteadyTime now) {
    if (feed >= tracks.size()) return false;
    return record_point(tracks[feed], lat, lon, now);
}

void Trails::clear() {
    for (Track& t : tracks) {
        t.points.clear();
        // Without a last time, the next recordable point is accepted at once.
        t.last.reset();
    }
}

std::vector<LatLon> Trails::fused_points() const {
    return {tracks[0].points.begin(), tracks[0].points.end()};
}

} // namespace tiles
