#pragma once
// The Serial ports tab's table: one row per SERIALn port of the vehicle with its protocol, baud
// rate and options, each edited in place. Dropdown picks and option toggles are written at once,
// the drag fields when the drag ends; a change that may cut the station's own link (the protocol
// or baud rate of a port carrying MAVLink) waits for the operator's confirmation.
//
// The application draws the tab's gates (no connection, parameters missing) before this table.
// Returns the writes of the frame for the application to send (or hold for confirmation).
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "views/serial_ports_model.hpp"

#include <vector>

namespace views::serial_ports {

// Draws the port table (or the "no ports" note) into the remaining area of the current window.
std::vector<Write> draw(const protocol::FcState& fc, const param_meta::ParamDefs& defs);

} // namespace views::serial_ports
