#pragma once
// The DroneCAN tab: the nodes on one CAN bus of the vehicle as the autopilot forwards that bus's
// frames over MAVLink, their debug log messages, and the start and stop of the forwarding. The
// link engine keeps nodes and rows in the vehicle state; the tab only draws them.
//
// Returns the commands of the frame (DroneCanStart / DroneCanStop, as `views::Send`) for the
// application to send. What is shown is decided by dronecan_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/dronecan/model.hpp"
#include "views/outcome.hpp"

#include <cstdint>

namespace views::dronecan {

// Only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window. `bus` is the chooser's bus
// (0 = CAN1, 1 = CAN2), kept by the application; `now` dates the node and log ages.
Outcomes draw(std::uint8_t& bus, const protocol::FcState& fc, theme::Theme theme, bool has_backend,
              protocol::Instant now);

} // namespace views::dronecan
