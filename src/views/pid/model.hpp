#pragma once
// What the PID tab decides, without drawing: the samples taken from the vehicle state, the top
// bar's actions, the plots' y ranges, sizes and point lists, the status texts, and the rate-gain
// editor's rules.
//
// The gain editor stages into the Parameters tab's own staged edits, so both tabs show and write
// the same values; a write is recorded in that tab's pending writes, which the link engine's
// verdict ends (a confirmation clears the staged entry).
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "views/parameters/state.hpp"
#include "views/pid/plot.hpp"
#include "views/pid/state.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::pid {

// --- Histories ----------------------------------------------------------------------------------

// One sample per history from `fc`, in the order rates, tuning, speeds.
void push_samples(Histories& histories, const protocol::FcState& fc);

// --- Top bar ------------------------------------------------------------------------------------

// "⏸ Pause" / "▶ Resume": toggles the pause; ending a pause follows the newest samples again.
void toggle_pause(PidUiState& ui);
// "Live": follow the newest samples, not paused.
void go_live(PidUiState& ui);
// "Clear": empties the current view's history and follows again.
void clear_view(PidUiState& ui, Histories& histories);

// The status text of the current view, from the newest vehicle state.
std::string status_text(const PidUiState& ui, const protocol::FcState& fc);

// --- Plots --------------------------------------------------------------------------------------

inline constexpr double rates_window = 10;    // s
inline constexpr double tuning_window = 30;   // s
inline constexpr double airspeed_window = 60; // s

// The Rates view's symmetric y ranges (°/s): the rate plot ±rate, the error plot ±error.
struct RateRanges {
    float rate = 0;
    float error = 0;
    bool operator==(const RateRanges&) const = default;
};
RateRanges rate_ranges(std::string_view board, PidAxis axis);

// Sizes from the area below the top bar (W × H).
struct RatesLayout {
    float plot_width = 0;
    float rate_height = 0;
    float error_height = 0;
    bool operator==(const RatesLayout&) const = default;
};
RatesLayout rates_layout(float width, float height);
float tuning_plot_height(float height);
float airspeed_plot_height(float height);

// The lines of each view, one point per sample (x = t).
std::array<plot::Line, 3> rate_lines(const History<RateSample>& history, PidAxis axis);
std::array<plot::Line, 6> tuning_lines(const History<TuningSample>& history); // 3 plots × 2
std::array<plot::Line, 4> speed_lines(const History<SpeedSample>& history);   // 3 + 1

// The fixed y ranges of the Tuning view's three plots, and the Airspeed view's (y = 0 only).
inline constexpr std::array<plot::Range, 3> tuning_fixed_y = {
    plot::Range{-45, 45}, plot::Range{-30, 30}, plot::Range{0, 100}};
inline constexpr plot::Range airspeed_fixed_y{0, 0};

// --- Rate-gain editor ---------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 8> gain_suffixes = {"P",    "I",    "D",    "FF",
                                                                  "IMAX", "FLTT", "FLTE", "FLTD"};

// The gain name prefix for a vehicle type and axis ("RLL_RATE_" ... on "Fixed Wing",
// "ATC_RAT_RLL_" ... on every other).
std::string_view gain_prefix(std::string_view board, PidAxis axis);
// The axis's eight gain names in suffix order.
std::array<std::string, 8> gain_names(std::string_view board, PidAxis axis);

// One row of the editor: a gain the vehicle reports.
struct GainRow {
    std::string_view suffix;
    std::string name;
    float vehicle = 0;           // the vehicle's value
    std::optional<float> staged; // the staged value, if staged
    std::uint8_t param_type = 0;
    float shown() const { return staged.value_or(vehicle); }
};
// The rows of the axis, in suffix order, for the gains the vehicle reports.
std::vector<GainRow> gain_rows(std::string_view board, PidAxis axis,
                               const protocol::ParamTable& params,
                               const parameters::ParametersUiState& parameters);

// Drag speed per pixel of a gain whose vehicle value is `vehicle`.
float drag_speed(float vehicle);
// Decimals a gain is shown with: as many as the value needs, 4 … 6.
int gain_decimals(float value);

// The operator set the row's value to `value`: back to the vehicle's exact value un-stages it,
// anything else stages it.
void stage_gain(parameters::ParametersUiState& parameters, const GainRow& row, float value);

// How many of the axis's gain names are staged (whoever staged them).
std::size_t staged_count(std::string_view board, PidAxis axis,
                         const parameters::ParametersUiState& parameters);

// "Write": one SetParam per staged gain of the axis that the vehicle reports, in suffix order,
// each recorded as a pending write (an earlier failure of that name is dropped: the new write
// decides). The staged entries stay until the vehicle confirms.
std::vector<protocol::Command> write_gains(std::string_view board, PidAxis axis,
                                           const protocol::ParamTable& params,
                                           parameters::ParametersUiState& parameters);

// "Revert": un-stages the axis's eight gain names.
void revert_gains(std::string_view board, PidAxis axis, parameters::ParametersUiState& parameters);

} // namespace views::pid
