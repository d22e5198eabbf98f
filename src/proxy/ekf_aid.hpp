#pragma once
// The own-track position that aids the vehicle's EKF, chosen from the received CAT-062 tracks by
// the sharing rows.
#include "model/command.hpp"
#include "proxy/formats/tracks.hpp"
#include "proxy/output_config.hpp"

#include <optional>
#include <vector>

namespace proxy {

// The position estimate that aids the vehicle's EKF: the track whose number is the own track
// number of the first enabled CAT-062 Server row with "EKF aid" on and an own track number (later
// such rows do not count), its accuracy NaN when the track has none. Nothing when there is no
// such row or its track is not among `tracks`.
std::optional<protocol::Command::ExternalPositionEstimate>
ekf_aid_estimate(const std::vector<ProxyOutputConfig>& rows,
                 const std::vector<Cat062Track>& tracks);

} // namespace proxy
