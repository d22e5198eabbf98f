#pragma once
// The PID tab: live plots of the rate controllers (desired against measured rate of one axis, and
// their difference) beside the rate-gain editor of that axis, the fixed-wing attitude loops with
// airspeed and throttle, and the airspeed sensor against ground and wind speed.
//
// The plots draw from the sample histories the application feeds (views/pid/state.hpp); the
// gain editor stages into the Parameters tab's staged edits and records its writes in that tab's
// pending writes. What is decided is in views/pid/model.hpp.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "views/outcome.hpp"
#include "views/parameters/state.hpp"
#include "views/pid/state.hpp"

namespace views::pid {

// The tab has only the common kinds: its gain writes (`Send`).
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window. Returns the parameter
// writes of a "Write" pressed in this frame, in order. The plots move with the snapshots, which
// wake the window: the tab asks for no redraw of its own. `histories` is mutable for "Clear".
Outcomes draw(PidUiState& ui, Histories& histories, const protocol::FcState& fc,
              parameters::ParametersUiState& parameters);

} // namespace views::pid
