#pragma once
// The Radio section of the Calibration tab: captures each RC channel's lowest, highest and centre
// pulse from the live input the vehicle reports, shows them with a range bar, and writes the
// channels that pass validation as RCn_MIN, RCn_MAX and RCn_TRIM. Pure decisions below;
// `draw_radio` only draws them and turns clicks into actions.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/calibration/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::calibration {

inline constexpr std::uint16_t pulse_min = 800;
inline constexpr std::uint16_t pulse_max = 2200;
inline constexpr std::uint16_t min_range = 200;
inline constexpr std::string_view no_valid_channel_text =
    "No channel passes validation (need min<trim<max and max-min ≥ 200). Restart capture.";

std::string_view rc_state_text(RcCalState state);
bool valid_pulse(std::uint16_t us);
// While capturing: widens each channel's range by its valid live pulse.
void capture(CalibrationUi& cal, const protocol::Channels16& live);
// min < trim < max and max − min ≥ 200.
bool passes(std::uint16_t min, std::uint16_t trim, std::uint16_t max);
// Channel indices 0 ... 15 that pass, ascending.
std::vector<std::size_t> valid_channels(const CalibrationUi& cal);
// "Commit {} channels"
std::string commit_label(std::size_t count);

struct RadioRow {
    std::size_t index = 0; // RC channel index + 1 is the channel number
    std::string min{};     // "—" while nothing was seen
    std::uint16_t live = 0;
    std::string max{};  // "—" while nothing was seen
    std::string trim{}; // "—" while none
    // Positions on the range bar, 0 ... 1.
    std::optional<std::pair<float, float>> range{};
    std::optional<float> trim_at{};
    std::optional<float> live_at{};
};
// A pulse's place on the bar: (v − 800) ÷ 1400 clamped to 0 ... 1.
float bar_fraction(std::uint16_t us);
// Every channel seen, captured or live, in order.
std::vector<RadioRow> radio_rows(const CalibrationUi& cal, const protocol::Channels16& live);

// Draws the section and appends the actions of its clicks; its buttons are judged as of `now`.
void draw_radio(CalibrationUi& cal, const protocol::FcState& fc, timebase::SteadyTime now,
                const theme::Palette& palette, std::vector<Action>& actions);

} // namespace views::calibration
