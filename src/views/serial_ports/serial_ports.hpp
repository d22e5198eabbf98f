#pragma once
// The Serial ports tab's table: one row per SERIALn port of the vehicle with its protocol, baud
// rate and options, each edited in place. Dropdown picks and option toggles are written at once,
// the drag fields when the drag ends; a change that may cut the station's own link (the protocol
// or baud rate of a port carrying MAVLink) waits for the operator's confirmation.
//
// Without a connected vehicle the tab says so; without its parameters it shows the parameter
// gate. Returns the writes of the frame (`outcomes_of`: sent and logged, or held for confirmation).
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "views/serial_ports/model.hpp"

namespace views::serial_ports {

// Draws the whole tab (the port table, or the "no ports" note) into the remaining area of the
// current window. `has_backend`: a write can go out; `now`, the frame's time, ages the reports
// behind the ports' status dots.
Outcomes draw(const protocol::FcState& fc, const param_meta::ParamDefs& defs, bool has_backend,
              timebase::SteadyTime now);

} // namespace views::serial_ports
