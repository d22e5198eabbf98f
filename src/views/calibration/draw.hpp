#pragma once
// Drawing helpers shared by the Calibration tab's sections (calibration*.cpp only).
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "views/calibration/model.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace views::calibration::draw_detail {

// One action button, enabled when the action is allowed at `now`, the frame's time (else faded,
// with the reason on hover); a click appends the action. Returns the button's response.
widgets::Response button(const CalibrationUi& cal, const protocol::FcState& fc,
                         timebase::SteadyTime now, std::vector<Action>& actions,
                         const Action& action, std::string_view label, widgets::ButtonKind kind,
                         std::optional<std::string_view> tooltip = std::nullopt);

} // namespace views::calibration::draw_detail
