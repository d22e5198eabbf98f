#pragma once
// The Calibration tab: board orientation and accelerometers, compass, gyroscope, barometer and
// the radio's stick ranges of a connected MAVLink vehicle. Each calibration's progress follows
// the vehicle's own messages; the tab only asks, through the commands it returns.
//
// The state is the application's `CalibrationUi` (state.hpp); the decisions are in
// model.hpp (with compass.hpp and radio.hpp for the two
// sections of their own).
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/calibration/model.hpp"
#include "views/calibration/state.hpp"
#include "views/outcome.hpp"

namespace views::calibration {

// The tab has only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window. Returns the commands of the
// actions clicked in this frame (`Send`, in click order), then the tab's console lines of the
// frame (`Log`, in the order they arose), then `RedrawAfter` while a requested tile pulses or the
// gyro spinner turns. `now` is the frame's time: it times the gyro wait and ages the GPS report
// the fixed-yaw compass calibration needs.
Outcomes draw(CalibrationUi& cal, const protocol::FcState& fc, theme::Theme theme,
              timebase::SteadyTime now);

} // namespace views::calibration
