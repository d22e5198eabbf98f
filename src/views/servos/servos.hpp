#pragma once
// The Servo outputs tab: the 16 outputs with live PWM, each output's function and direction
// written at once as parameters, a bench test that drives one output to a chosen pulse width,
// and a confirmed reset of every output trim to 1500 µs.
//
// Returns the commands of the frame (parameter writes and test outputs, as `views::Send`) for the
// application to send. What is shown is decided by servos_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/outcome.hpp"
#include "views/servos/model.hpp"

#include <cstdint>
#include <string>

namespace views::servos {

// The tab's state, kept by the application for the run of the program (not saved).
struct ServoTabState {
    std::string test_pwm = "1500";   // the test field's text
    bool confirm_trim_reset = false; // the "Reset All Trims" window is open
    std::uint8_t test_channel = 1;   // the output the test row drives, 1 ... 16
};

// Only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window; returns the commands of
// this frame in the order they were produced.
Outcomes draw(ServoTabState& state, const protocol::FcState& fc, theme::Theme theme,
              bool has_backend);

} // namespace views::servos
