#pragma once
// The RC input tab: what the receiver delivers (16 channels with live PWM, RSSI), the
// primary-control mapping, each channel's auxiliary function (RCn_OPTION, by list or raw code),
// the flight-mode channel with its six slots, and, for fixed-wing vehicles, a bench checklist of
// control-surface directions.
//
// Keeps no state in the application: the checklist ticks and the raw-code text being typed live
// in ImGui's per-widget memory. Every edit is returned as an `Outcome` (a parameter write) for the
// application to log and send. What is shown is decided by rcin_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/rcin_model.hpp"

#include <vector>

namespace views::rcin {

// Draws the whole tab into the remaining area of the current window; returns the writes of this
// frame in drawing order.
std::vector<Outcome> draw(const protocol::FcState& fc, theme::Theme theme, bool has_backend);

// The body for a MAVLink link; appends its writes to `out`.
void draw_connected(const protocol::FcState& fc, const theme::Palette& palette,
                    std::vector<Outcome>& out);

} // namespace views::rcin
