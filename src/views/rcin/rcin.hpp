#pragma once
// The RC input tab: what the receiver delivers (16 channels with live PWM, RSSI), the
// primary-control mapping, each channel's auxiliary function (RCn_OPTION, by list or raw code),
// the flight-mode channel with its six slots, and, for fixed-wing vehicles, a bench checklist of
// control-surface directions.
//
// Keeps no state in the application: the checklist ticks and the raw-code text being typed live
// in ImGui's per-widget memory. Every edit is returned as its console line and its parameter write
// (`outcomes_of`) for the application to apply. What is shown is decided by rcin_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/rcin/model.hpp"

namespace views::rcin {

// Draws the whole tab into the remaining area of the current window; returns the outcomes of
// this frame's writes in drawing order.
Outcomes draw(const protocol::FcState& fc, theme::Theme theme, bool has_backend);

// The body for a MAVLink link; appends the outcomes of its writes to `out`.
void draw_connected(const protocol::FcState& fc, const theme::Palette& palette, Outcomes& out);

} // namespace views::rcin
