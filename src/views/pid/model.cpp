// The PID tab's decisions: samples, top-bar actions, plot ranges, sizes and lines, status texts and
// the rate-gain editor's rules.
#include "views/pid/model.hpp"

#include "util/text_format.hpp"
#include "views/parameters/parameters.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>

namespace views::pid {
namespace {

// Rates view: the gain column takes this much of the width; plots keep at least the minimum.
constexpr float gain_column_width = 192;
constexpr float min_plot_width = 200;
// The two height shares add up to 0.9, so a tall enough Rates view keeps a tenth of its height for
// the two plot titles and spacing.
constexpr float rate_height_share = 0.55f;
constexpr float min_rate_height = 100;
constexpr float error_height_share = 0.35f;
constexpr float min_error_height = 80;
// Tuning and Airspeed views: room taken by the plot titles, then equal plots.
constexpr float tuning_titles = 70;
constexpr float airspeed_titles = 50;
constexpr float min_stacked_height = 80;

// Gain drag speed: a share of the value per pixel, or a fixed step for small values.
constexpr float drag_share = 1.0f / 200;
constexpr float small_drag_step = 0.001f;
// Bounds for gain_decimals, which formats with the maximum and then strips zeros down to the
// minimum; the minimum must not exceed the maximum.
constexpr int min_gain_decimals = 4;
constexpr int max_gain_decimals = 6;

// In the rate and attitude plots blue is the measured value and orange the commanded one. The
// speed plot reuses both for ground speed and wind.
const theme::Rgba blue = theme::rgb(60, 160, 255);
const theme::Rgba orange = theme::rgb(255, 160, 40);
const theme::Rgba green = theme::rgb(80, 200, 120);
const theme::Rgba red = theme::rgb(255, 80, 80);

// The result indexes three-element arrays without a bounds check, so the enumerators must stay 0
// to 2 in the order roll, pitch, yaw.
std::size_t axis_index(PidAxis axis) {
    return static_cast<std::size_t>(axis);
}

// Builds a plot line with one point per sample, oldest index first, taking y from `field`. An
// empty history gives a named line without points, so callers can still rely on the number and
// positions of their lines.
template <class Sample, class Field>
plot::Line line_of(const History<Sample>& history, std::string name, theme::Rgba colour,
                   Field field) {
    plot::Line line{std::move(name), colour, {}};
    line.points.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        const Sample& s = history[i];
        line.points.push_back({s.t, static_cast<double>(field(s))});
    }
    return line;
}

} // namespace

// Feeds all three histories whichever view is shown and without looking at the pause, so a view
// switched to later already has data. The rate arrays are filled roll, pitch, yaw because
// axis_index picks from them; another order would plot the wrong axis.
void push_samples(Histories& histories, const protocol::FcState& fc) {
    histories.rates.push({.t = 0,
                          .actual = {fc.roll_rate, fc.pitch_rate, fc.yaw_rate},
                          .desired = {fc.des_roll_rate, fc.des_pitch_rate, fc.des_yaw_rate}});
    histories.tuning.push({.t = 0,
                           .roll = fc.roll,
                           .nav_roll = fc.nav_roll,
                           .pitch = fc.pitch,
                           .nav_pitch = fc.nav_pitch,
                           .airspeed = fc.airspeed,
                           .throttle = static_cast<float>(fc.throttle_pct)});
    histories.speeds.push({.t = 0,
                           .airspeed = fc.airspeed,
                           .groundspeed = fc.groundspeed,
                           .wind_speed = fc.wind_speed,
                           .press_diff = fc.press_diff_hpa});
}

// Pausing leaves `live` as it is; resuming forces it on, even if a drag on a plot had switched it
// off before.
void toggle_pause(PidUiState& ui) {
    ui.paused = !ui.paused;
    if (!ui.paused) ui.live = true;
}

void go_live(PidUiState& ui) {
    ui.live = true;
    ui.paused = false;
}

// The other two histories keep their samples. `paused` is not touched either, so clearing while
// paused leaves the tab paused.
void clear_view(PidUiState& ui, Histories& histories) {
    switch (ui.view) {
    case PidView::Rates:
        histories.rates.clear();
        break;
    case PidView::Tuning:
        histories.tuning.clear();
        break;
    case PidView::Airspeed:
        histories.speeds.clear();
        break;
    }
    ui.live = true;
}

// Tuning pairs read measured/commanded. The Rates case leaves the switch and is handled below it,
// where the axis picks the values.
std::string status_text(const PidUiState& ui, const protocol::FcState& fc) {
    switch (ui.view) {
    case PidView::Tuning:
        return fmt::format(
            "roll: {:.1f}/{:.1f}°  pitch: {:.1f}/{:.1f}°  aspd: {:.1f} m/s  thr: {}%", fc.roll,
            fc.nav_roll, fc.pitch, fc.nav_pitch, fc.airspeed, fc.throttle_pct);
    case PidView::Airspeed:
        return fmt::format(
            "aspd: {:.1f} m/s  gnd: {:.1f} m/s  wind: {:.1f} m/s @ {}°  Δp: {:.2f} hPa",
            fc.airspeed, fc.groundspeed, fc.wind_speed, text::shortest_f32(fc.wind_dir_deg),
            fc.press_diff_hpa);
    case PidView::Rates:
        break;
    }
    const std::array<float, 3> actual = {fc.roll_rate, fc.pitch_rate, fc.yaw_rate};
    const std::array<float, 3> desired = {fc.des_roll_rate, fc.des_pitch_rate, fc.des_yaw_rate};
    const std::size_t a = axis_index(ui.axis);
    // Error is desired minus actual, the same sign as the error plot: desired 20 and actual 15
    // give 5.0, so a positive error means the vehicle lags a positive demand.
    return fmt::format("actual: {:.1f}°/s  desired: {:.1f}°/s  error: {:.1f}°/s", actual[a],
                       desired[a], desired[a] - actual[a]);
}

// A board name that matches neither string, including an empty one, gets the wide ranges of the
// last line. Rover ignores the axis.
RateRanges rate_ranges(std::string_view board, PidAxis axis) {
    const bool yaw = axis == PidAxis::Yaw;
    if (board == "Fixed Wing") return yaw ? RateRanges{60, 20} : RateRanges{100, 30};
    if (board == "Rover") return {90, 30};
    return yaw ? RateRanges{200, 50} : RateRanges{400, 80};
}

// The minimums win over the available area: 1000 × 600 gives a width of 808 and heights of 330 and
// 210, while a height of 100 still gives 100 and 80, more than fits.
RatesLayout rates_layout(float width, float height) {
    return {std::max(width - gain_column_width, min_plot_width),
            std::max(rate_height_share * height, min_rate_height),
            std::max(error_height_share * height, min_error_height)};
}

// Three plots share what the titles leave: a height of 670 gives (670 - 70) / 3 = 200 each. Below
// 310 the minimum of 80 applies.
float tuning_plot_height(float height) {
    return std::max((height - tuning_titles) / 3, min_stacked_height);
}

// Same scheme with two plots: a height of 450 gives (450 - 50) / 2 = 200 each.
float airspeed_plot_height(float height) {
    return std::max((height - airspeed_titles) / 2, min_stacked_height);
}

// The order is a contract with the drawing code, which puts the first two lines into the rate plot
// and the third into the error plot.
std::array<plot::Line, 3> rate_lines(const History<RateSample>& history, PidAxis axis) {
    const std::size_t a = axis_index(axis);
    const std::string name(axis_name(axis));
    return {
        line_of(history, name + " actual", blue, [a](const RateSample& s) { return s.actual[a]; }),
        line_of(history, name + " desired", orange,
                [a](const RateSample& s) { return s.desired[a]; }),
        line_of(history, "error", red,
                [a](const RateSample& s) { return s.desired[a] - s.actual[a]; })};
}

// Lines come in pairs, one pair per plot: plot i draws elements 2i and 2i + 1, so a line inserted
// in the middle would shift the later plots.
std::array<plot::Line, 6> tuning_lines(const History<TuningSample>& history) {
    using S = TuningSample;
    return {line_of(history, "roll", blue, [](const S& s) { return s.roll; }),
            line_of(history, "nav_roll", orange, [](const S& s) { return s.nav_roll; }),
            line_of(history, "pitch", blue, [](const S& s) { return s.pitch; }),
            line_of(history, "nav_pitch", orange, [](const S& s) { return s.nav_pitch; }),
            line_of(history, "airspeed", green, [](const S& s) { return s.airspeed; }),
            line_of(history, "throttle", red, [](const S& s) { return s.throttle; })};
}

// The first three lines share the speed plot; the pressure line must stay last because it is drawn
// alone with its own unit.
std::array<plot::Line, 4> speed_lines(const History<SpeedSample>& history) {
    using S = SpeedSample;
    return {line_of(history, "airspeed", green, [](const S& s) { return s.airspeed; }),
            line_of(history, "groundspeed", blue, [](const S& s) { return s.groundspeed; }),
            line_of(history, "wind", orange, [](const S& s) { return s.wind_speed; }),
            line_of(history, "press_diff", red, [](const S& s) { return s.press_diff; })};
}

// --- Rate-gain editor ---------------------------------------------------------------------------

std::string_view gain_prefix(std::string_view board, PidAxis axis) {
    static constexpr std::array<std::string_view, 3> plane = {"RLL_RATE_", "PTCH_RATE_",
                                                              "YAW_RATE_"};
    static constexpr std::array<std::string_view, 3> other = {"ATC_RAT_RLL_", "ATC_RAT_PIT_",
                                                              "ATC_RAT_YAW_"};
    return (board == "Fixed Wing" ? plane : other)[axis_index(axis)];
}

// Position i here belongs to gain_suffixes[i], which gain_rows relies on to label its rows. The
// roll axis on "Fixed Wing" starts with RLL_RATE_P.
std::array<std::string, 8> gain_names(std::string_view board, PidAxis axis) {
    std::array<std::string, 8> names;
    const std::string_view prefix = gain_prefix(board, axis);
    for (std::size_t i = 0; i < gain_suffixes.size(); ++i)
        names[i] = fmt::format("{}{}", prefix, gain_suffixes[i]);
    return names;
}

std::vector<GainRow> gain_rows(std::string_view board, PidAxis axis,
                               const protocol::ParamTable& params,
                               const parameters::ParametersUiState& parameters) {
    std::vector<GainRow> rows;
    const auto names = gain_names(board, axis);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto p = params.find(names[i]);
        // A gain the vehicle has not reported gets no row, even if a value is staged under its
        // name, because there is no vehicle value or type to show or write.
        if (p == params.end()) continue;
        GainRow row{gain_suffixes[i], names[i], p->second.value, std::nullopt,
                    p->second.param_type};
        // An absent entry leaves `staged` empty, which keeps "not staged" distinct from a staged
        // zero.
        if (const auto staged = parameters.edits.find(names[i]); staged != parameters.edits.end())
            row.staged = staged->second;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The magnitude is used so that negative gains drag in the same direction. A gain of 4 or -4 moves
// 0.02 per pixel; 0.5, 0 and exactly 1 use the fixed 0.001, since a share of zero would never
// move.
float drag_speed(float vehicle) {
    return std::fabs(vehicle) > 1 ? std::fabs(vehicle) * drag_share : small_drag_step;
}

// Strips trailing zeros from the six-decimal text: 0.15 becomes "0.150000" and stops at 4
// decimals, 0.00345 becomes "0.003450" and needs 5. Digits beyond the sixth are not shown.
int gain_decimals(float value) {
    // Infinity and NaN format as words without decimals, so there is nothing to strip.
    if (!std::isfinite(value)) return min_gain_decimals;
    std::string text = fmt::format("{:.{}f}", value, max_gain_decimals);
    int decimals = max_gain_decimals;
    while (decimals > min_gain_decimals && text.back() == '0') {
        text.pop_back();
        --decimals;
    }
    return decimals;
}

void stage_gain(parameters::ParametersUiState& parameters, const GainRow& row, float value) {
    // An exact comparison instead of a tolerance: even a tiny deliberate change is staged, and an
    // entry equal to the vehicle's value does not linger as a pending edit.
    if (parameters::same_bits(value, row.vehicle)) {
        parameters.edits.erase(row.name);
        return;
    }
    parameters.edits[row.name] = value;
}

// Looks at the staged names alone, not at the vehicle's table, so a staged gain the vehicle does
// not report is counted although write_gains skips it.
std::size_t staged_count(std::string_view board, PidAxis axis,
                         const parameters::ParametersUiState& parameters) {
    const auto names = gain_names(board, axis);
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [&](const auto& n) { return parameters.edits.contains(n); }));
}

std::vector<protocol::Command> write_gains(std::string_view board, PidAxis axis,
                                           const protocol::ParamTable& params,
                                           parameters::ParametersUiState& parameters) {
    std::vector<protocol::Command> out;
    for (const std::string& name : gain_names(board, axis)) {
        const auto staged = parameters.edits.find(name);
        const auto p = params.find(name);
        // Both entries are needed: the staged value to send and the vehicle's table for the
        // parameter type that goes with it.
        if (staged == parameters.edits.end() || p == params.end()) continue;
        out.push_back(protocol::Command::SetParam{name, staged->second, p->second.param_type});
        // Recorded together with the command, so each write sent has a pending entry to be
        // settled. The edit itself is not erased here; it stays visible until the write is
        // confirmed.
        parameters::record_write(parameters, name, staged->second);
    }
    return out;
}

// Erasing a name that is not staged does nothing. Names the vehicle does not report are un-staged
// too, which brings staged_count to zero. Writes already sent are not recalled.
void revert_gains(std::string_view board, PidAxis axis, parameters::ParametersUiState& parameters) {
    for (const std::string& name : gain_names(board, axis))
        parameters.edits.erase(name);
}

} // namespace views::pid
