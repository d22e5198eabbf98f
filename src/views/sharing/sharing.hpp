#pragma once
// The Sharing tab: the MAVLink proxy's output rows in five sections (services, ground-station
// links, radar feeds, the phone GPS input, the RC link), each row with its fields, live status and
// settings menu; the web-sharing addresses; Start/Stop, Apply and Sort.
//
// The tab edits the application's row list in place every frame; the proxy sees the rows only
// through the outcomes (Apply, Start, Stop) that the application applies after drawing. Drawing is
// split by area:
//   sharing.cpp  the frame: heading, table with sections, web-sharing line, toolbar
//   row.cpp      one output row
//   menu.cpp     the row settings menu, the hex fields and the pair code label
//   model.cpp    the pure rules of the tab
#include "link/list_ports.hpp"
#include "proxy/formats/tracks.hpp"
#include "proxy/output_config.hpp"
#include "util/clock.hpp"
#include "views/sharing/model.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace views::sharing {

// What the application hands the tab each frame.
struct TabInputs {
    const WebShareStatus& web;
    const proxy::ProxyStatus& status;             // of the rows last applied
    const std::optional<std::string>& aid_result; // the vehicle's last position-estimate answer
    const std::optional<proxy::AgedFix>& fix;     // the phone's GPS fix
    const std::vector<proxy::Beacon>& phones;     // heard on the GPS-share beacon port
    timebase::SteadyTime now{};
    // A fresh pair code, and the serial ports of the system; absent: none.
    std::function<std::string()> new_pair_code{};
    std::function<std::vector<transport::PortInfo>()> list_ports{};
};

// Draws the tab into the current window and returns its outcomes in drawing order.
Outcomes draw(SharingUiState& state, std::vector<ProxyOutputConfig>& rows, const TabInputs& in);

} // namespace views::sharing
