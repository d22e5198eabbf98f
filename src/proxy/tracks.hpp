#pragma once
// What the proxy's inputs receive for the application: the CAT-062 tracks of the surveillance
// feeds and the phone GPS fix of the Home Position GPS input; and the own-track position that
// aids the vehicle's EKF.
#include "model/command.hpp"
#include "proxy/output_config.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace proxy {

// One received CAT-062 track.
struct Cat062Track {
    std::uint16_t track_number = 0;
    std::uint8_t sac = 0;
    std::uint8_t sic = 0;
    double lat = 0;
    double lon = 0;
    std::optional<double> accuracy_m;
    bool operator==(const Cat062Track&) const = default;
};

// The phone GPS fix of the Home Position GPS input.
struct GpsFix {
    double lat = 0;
    double lon = 0;
    bool operator==(const GpsFix&) const = default;
};

// The position estimate that aids the vehicle's EKF: the track whose number is the own track
// number of the first enabled CAT-062 Server row with "EKF aid" on and an own track number (later
// such rows do not count), its accuracy NaN when the track has none. Nothing when there is no
// such row or its track is not among `tracks`.
std::optional<protocol::Command::ExternalPositionEstimate>
ekf_aid_estimate(const std::vector<ProxyOutputConfig>& rows,
                 const std::vector<Cat062Track>& tracks);

} // namespace proxy
