#pragma once
// The Calibration tab: board orientation and accelerometers, compass, gyroscope, barometer and
// the radio's stick ranges of a connected MAVLink vehicle. Each calibration's progress follows
// the vehicle's own messages; the tab only asks, through the commands it returns.
//
// The state is the application's `CalibrationUi` (state.hpp); the decisions are in
// model.hpp (with compass.hpp and radio.hpp for the two
// sections of their own).
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/calibration/model.hpp"
#include "views/calibration/state.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace views::calibration {

// What one frame of the tab asks of the application.
struct Outcome {
    // To send in order (dropped without a backend); the console lines are in `pending_log`.
    std::vector<protocol::Command> commands{};
    // Draw again after this long even without new vehicle state (pulsing tile, spinner).
    std::optional<std::chrono::milliseconds> redraw_after{};
};

// Draws the whole tab into the remaining area of the current window.
Outcome draw(CalibrationUi& cal, const protocol::FcState& fc, theme::Theme theme,
             timebase::SteadyTime now);

} // namespace views::calibration
