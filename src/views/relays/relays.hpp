#pragma once
// The Relays tab: six relay rows with their pin and ON / OFF buttons that switch the autopilot's
// relay outputs (MAV_CMD_DO_SET_RELAY). Shows no on/off state: the vehicle reports none.
//
// Returns the switch commands of the frame (`views::Send`) for the application to send. What is
// shown is decided by relays_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/outcome.hpp"
#include "views/relays/model.hpp"

namespace views::relays {

// Only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window.
Outcomes draw(const protocol::FcState& fc, theme::Theme theme, bool has_backend);

} // namespace views::relays
