/*
 * Picks the own track in two lookups, first the configuration row, then the track it names, and
 * turns that track into a position command.
 */
#include "proxy/ekf_aid.hpp"

#include <algorithm>
#include <limits>

namespace proxy {

std::optional<protocol::Command::ExternalPositionEstimate>
ekf_aid_estimate(const std::vector<ProxyOutputConfig>& rows,
                 const std::vector<Cat062Track>& tracks) {
    const auto aid = std::find_if(rows.begin(), rows.end(), [](const ProxyOutputConfig& row) {
        // The last test also makes the dereference of `track_id` below valid.
        return row.kind == ProxyKind::Cat062Server && row.enabled && row.ekf_aid && row.track_id;
    });
    if (aid == rows.end()) return std::nullopt;
    // When several tracks share the number, the first in `tracks` wins.
    const auto own = std::find_if(tracks.begin(), tracks.end(), [&](const Cat062Track& track) {
        return track.track_number == *aid->track_id;
    });
    if (own == tracks.end()) return std::nullopt;
    return protocol::Command::ExternalPositionEstimate{
        own->lat, own->lon,
        own->accuracy_m ? static_cast<float>(*own->accuracy_m)
                        : std::numeric_limits<float>::quiet_NaN()};
}

} // namespace proxy
