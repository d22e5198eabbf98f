#pragma once
// The Joystick tab: connect a gamepad, choose what it sends and where each stick and button goes,
// keep presets, start and stop sending, and watch the outgoing values. Every change is one of the
// gamepad engine's operations on its state; what must leave the tab (releases, console lines)
// comes back as outcomes. The decisions are in joystick_model.hpp.
#include "views/joystick/model.hpp"

namespace views::joystick {

struct Inputs {
    const protocol::FcState& fc;
    theme::Theme theme = theme::Theme::Light;
    bool mavlink = false; // a backend exists and the link carries MAVLink
    const CrsfRows& crsf;
    timebase::SteadyTime now{};
};

Outcomes draw(input::JoystickState& s, const Inputs& in);

} // namespace views::joystick
