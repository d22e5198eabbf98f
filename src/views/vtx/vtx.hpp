#pragma once
// The VTX tab: the video transmitter's status, a band/channel grid, typed frequency and power, and
// the option bits, written through the autopilot's VTX_* parameters.
//
// Without a MAVLink backend the tab shows why; without the vehicle's parameters it shows the
// parameter gate. Returns the writes and console lines of the frame, in order. What is shown and
// written is decided by vtx_model.hpp.
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "ui/theme.hpp"
#include "views/vtx/model.hpp"

namespace views::vtx {

// Draws the whole tab into the remaining area of the current window.
Outcomes draw(State& state, const protocol::FcState& fc, const param_meta::ParamDefs& defs,
              theme::Theme theme, bool has_backend);

} // namespace views::vtx
