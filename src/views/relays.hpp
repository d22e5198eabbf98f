#pragma once
// The Relays tab: six relay rows with their pin and ON / OFF buttons that switch the autopilot's
// relay outputs (MAV_CMD_DO_SET_RELAY). Shows no on/off state: the vehicle reports none.
//
// Returns the commands of the frame for the application to send. What is shown is decided by
// relays_model.hpp.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/relays_model.hpp"

#include <vector>

namespace views::relays {

// Draws the whole tab into the remaining area of the current window.
std::vector<protocol::Command> draw(const protocol::FcState& fc, theme::Theme theme,
                                    bool has_backend);

} // namespace views::relays
