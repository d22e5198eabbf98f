#pragma once
// The Sensors tab: the vehicle's sensor inventory derived from its parameters, grouped by bus
// (I2C, SPI, CAN) with the serial GPS receivers, the CAN ports' drivers and a diagnostics grid.
//
// Asks nothing of the vehicle by itself: its two buttons request the parameters again (a
// `views::Send` of `Command::FetchParams`) for the application to send. What is shown is decided
// by sensors_model.hpp.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/outcome.hpp"
#include "views/sensors/model.hpp"

#include <array>
#include <vector>

namespace views::sensors {

// The tab's state, kept by the application for the run of the program.
struct State {
    // Sections collapsed, in order I2C, SPI, CAN, UART.
    std::array<bool, 4> collapsed{};
};

// Only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window as of `now`, the frame's time
// (which ages the GPS and EKF reports); returns the outcomes of this frame in click order.
Outcomes draw(State& state, const protocol::FcState& fc, theme::Theme theme, bool has_backend,
              timebase::SteadyTime now);

// One clickable section header "▼ TITLE (count)"; a click flips `collapsed`.
void draw_section_header(const theme::Palette& palette, std::string_view title, std::size_t count,
                         bool& collapsed);
// A bus section: the header and, while expanded, the grid of its rows.
void draw_bus_section(const theme::Palette& palette, std::string_view title,
                      const std::vector<SensorRow>& rows, bool& collapsed);

} // namespace views::sensors
