// The PID tab for one frame: the top bar, then the chosen view's plots (and, in the Rates view,
// the rate-gain editor in the right column).
#include "views/pid/pid.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "views/pid/model.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <span>
#include <string>

namespace views::pid {
namespace {

using toolkit::vertical_separator;

constexpr float strong_size = 15;
// Distances between neighbouring cells; the table setup halves them because ImGui applies cell
// padding on both sides.
constexpr float gain_spacing_x = 8; // the gain grid: column and row spacing
constexpr float gain_spacing_y = 4;
constexpr float gain_gap = 8;

// The scoped font ends with this function, so the larger size does not leak into whatever is drawn
// next.
void strong_label(std::string_view text) {
    theme::ScopedFont font(theme::Family::Proportional, strong_size);
    toolkit::text(text);
}

// An ImGui selectable of width 0 stretches over the remaining row and would push its neighbours
// away, so the width is set to the text's. The `true` leaves out anything after "##", keeping the
// hidden id from widening the item.
bool selectable(const char* label, bool selected) {
    return ImGui::Selectable(label, selected, 0,
                             ImVec2(ImGui::CalcTextSize(label, nullptr, true).x, 0));
}

void top_bar(PidUiState& ui, Histories& histories, const protocol::FcState& fc) {
    for (const PidView view : all_views) {
        const std::string label(view_name(view));
        // Takes effect at once: the axis choice, the status text and the plots drawn later in this
        // frame already use the new view.
        if (selectable(label.c_str(), ui.view == view)) ui.view = view;
        ImGui::SameLine();
    }
    vertical_separator();
    // The axis matters to the Rates view alone, but `ui.axis` survives a visit to the other views.
    if (ui.view == PidView::Rates) {
        toolkit::text("Axis:");
        for (const PidAxis axis : all_axes) {
            ImGui::SameLine();
            const std::string label(axis_name(axis));
            if (selectable(label.c_str(), ui.axis == axis)) ui.axis = axis;
        }
        vertical_separator();
    }
    // Everything after "###" alone forms the ImGui id, so the item keeps its identity while its
    // label switches between Pause and Resume.
    if (selectable(ui.paused ? "▶ Resume###pid_pause" : "⏸ Pause###pid_pause", ui.paused))
        toggle_pause(ui);
    ImGui::SameLine();
    // Push and pop both test `ui.live`, so the flag must not change between them. That is why the
    // press is stored and go_live runs after the pop; calling it earlier would pop a colour that
    // was never pushed.
    if (ui.live) ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(toolkit::green));
    const bool live_pressed = ImGui::Button("Live");
    if (ui.live) ImGui::PopStyleColor();
    if (live_pressed) go_live(ui);
    ImGui::SameLine();
    // Handled before the plots are drawn, so they are already empty in the frame of the click.
    if (ImGui::Button("Clear")) clear_view(ui, histories);
    vertical_separator();
    toolkit::text(status_text(ui, fc));
}

// One plot; a drag or a scroll on it stops following.
void plot_of(PidUiState& ui, const plot::Spec& spec, std::span<const plot::Line> lines) {
    if (plot::draw(spec, lines, ui.live, ui.plot_views).stop_following) ui.live = false;
}

// Rows are read first, then drags change the staged edits, and the buttons come last so that their
// count includes a drag made in this frame.
void gain_editor(PidAxis axis, const protocol::FcState& fc,
                 parameters::ParametersUiState& parameters, Outcomes& out) {
    strong_label(fmt::format("{} Gains", axis_name(axis)));
    ImGui::Separator();
    // Without a parameter table there are no vehicle values to compare with, so neither rows nor
    // buttons appear, even if edits are staged.
    if (fc.params->empty()) {
        toolkit::weak_text("Fetch params first");
        return;
    }
    const std::vector<GainRow> rows = gain_rows(fc.board, axis, fc.params, parameters);
    if (!rows.empty()) {
        // Half the spacing on each side of a cell adds up to 8 across and 4 down between
        // neighbours. The matching pop sits outside the table's `if`, since BeginTable can return
        // false and the style must be restored either way.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                            ImVec2(gain_spacing_x / 2, gain_spacing_y / 2));
        if (ImGui::BeginTable("##pid_gains", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("suffix", ImGuiTableColumnFlags_WidthFixed);
            ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
            for (const GainRow& row : rows) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                toolkit::coloured_text(row.suffix,
                                       row.staged ? std::optional(toolkit::green) : std::nullopt);
                ImGui::TableNextColumn();
                // DragFloat edits this copy; the row keeps the vehicle's value, against which
                // stage_gain decides whether to stage or un-stage.
                float value = row.shown();
                const std::string format = fmt::format("%.{}f", gain_decimals(value));
                ImGui::SetNextItemWidth(-1);
                // The parameter name after "##" gives each row its own id without a visible label.
                // Equal bounds of 0 and 0 mean no clamping, and NoRoundToFormat keeps the value
                // from being rounded to the shown decimals. Speed follows the vehicle's value, so
                // it stays constant while dragging.
                if (ImGui::DragFloat(fmt::format("##{}", row.name).c_str(), &value,
                                     drag_speed(row.vehicle), 0, 0, format.c_str(),
                                     ImGuiSliderFlags_NoRoundToFormat))
                    stage_gain(parameters, row, value);
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    toolkit::space(gain_gap);
    const std::size_t staged = staged_count(fc.board, axis, parameters);
    // With nothing staged there is nothing to write or revert, so both buttons disappear.
    if (staged == 0) return;
    const std::string write = fmt::format("Write {}", staged);
    if (widgets::ActionButton{.label = write}.show().clicked) {
        // write_gains has already recorded these as pending writes, so the commands must all reach
        // the caller; dropping one would leave a write pending that was never sent.
        for (protocol::Command& c : write_gains(fc.board, axis, fc.params, parameters))
            out.push_back(Send{std::move(c)});
    }
    ImGui::SameLine();
    if (widgets::ActionButton{.label = "Revert"}.show().clicked)
        revert_gains(fc.board, axis, parameters);
}

void rates_view(PidUiState& ui, const History<RateSample>& history, const protocol::FcState& fc,
                parameters::ParametersUiState& parameters, ImVec2 avail, Outcomes& out) {
    const RatesLayout layout = rates_layout(avail.x, avail.y);
    const RateRanges ranges = rate_ranges(fc.board, ui.axis);
    const auto lines = rate_lines(history, ui.axis);
    // One end time for both plots keeps their ten-second windows aligned, so an error can be read
    // directly below the rates that caused it.
    const double t_last = history.t_last();
    // A view into the local `lines`, which must outlive both plot calls.
    const std::span<const plot::Line> all(lines);

    // The group makes the two stacked plots one item, so SameLine below places the gain column
    // beside the whole stack and not just beside the error plot.
    ImGui::BeginGroup();
    strong_label(fmt::format("{} Rate (°/s)", axis_name(ui.axis)));
    // Symmetric limits keep zero in the middle: a range of 400 shows -400 to 400.
    plot_of(ui,
            {.id = "pid_rate_plot",
             .width = layout.plot_width,
             .height = layout.rate_height,
             .y_label = "°/s",
             .fixed_y = plot::Range{-ranges.rate, ranges.rate},
             .window = rates_window,
             .t_last = t_last},
            all.first(2));
    strong_label("Error (desired - actual)");
    plot_of(ui,
            {.id = "pid_error_plot",
             .width = layout.plot_width,
             .height = layout.error_height,
             .y_label = "°/s",
             .fixed_y = plot::Range{-ranges.error, ranges.error},
             .window = rates_window,
             .t_last = t_last},
            all.subspan(2));
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    gain_editor(ui.axis, fc, parameters, out);
    ImGui::EndGroup();
}

// Titles, labels, fixed ranges and line pairs share the index i, so their orders must agree.
void tuning_view(PidUiState& ui, const History<TuningSample>& history, ImVec2 avail) {
    static constexpr std::array<const char*, 3> titles = {
        "Roll: commanded vs actual", "Pitch: commanded vs actual", "Energy: airspeed + throttle"};
    static constexpr std::array<const char*, 3> y_labels = {"deg", "deg", "m/s | %"};
    const auto lines = tuning_lines(history);
    const std::span<const plot::Line> all(lines);
    const float height = tuning_plot_height(avail.y);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        strong_label(titles[i]);
        // The slice takes two lines per plot: i = 1 gives elements 2 and 3, pitch and nav_pitch.
        // The index in the id keeps the three plots' stored views apart.
        plot_of(ui,
                {.id = fmt::format("tuning_plot{}", i),
                 .width = avail.x,
                 .height = height,
                 .y_label = y_labels[i],
                 .fixed_y = tuning_fixed_y[i],
                 .window = tuning_window,
                 .t_last = history.t_last()},
                all.subspan(2 * i, 2));
    }
}

// Splits the four lines by unit: three speeds in m/s above, the pressure in hPa below. Both plots
// have the same height and 60-second window, so they can be compared over time.
void airspeed_view(PidUiState& ui, const History<SpeedSample>& history, ImVec2 avail) {
    const auto lines = speed_lines(history);
    const std::span<const plot::Line> all(lines);
    const float height = airspeed_plot_height(avail.y);
    strong_label("Speeds: airspeed vs groundspeed vs wind (m/s)");
    plot_of(ui,
            {.id = "aspd_speed_plot",
             .width = avail.x,
             .height = height,
             .y_label = "m/s",
             .fixed_y = airspeed_fixed_y,
             .window = airspeed_window,
             .t_last = history.t_last()},
            all.first(3));
    strong_label("Sensor: differential pressure (hPa)");
    plot_of(ui,
            {.id = "aspd_press_plot",
             .width = avail.x,
             .height = height,
             .y_label = "hPa",
             .fixed_y = airspeed_fixed_y,
             .window = airspeed_window,
             .t_last = history.t_last()},
            all.subspan(3));
}

} // namespace

// The top bar runs first because it may change the view, the axis or the histories that the rest
// of the frame draws.
Outcomes draw(PidUiState& ui, Histories& histories, const protocol::FcState& fc,
              parameters::ParametersUiState& parameters) {
    Outcomes out;
    top_bar(ui, histories, fc);
    // Measured after the top bar, so the layouts divide only the space it has left.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Of the three views only Rates can add outcomes; the other two return an empty list.
    switch (ui.view) {
    case PidView::Rates:
        rates_view(ui, histories.rates, fc, parameters, avail, out);
        break;
    case PidView::Tuning:
        tuning_view(ui, histories.tuning, avail);
        break;
    case PidView::Airspeed:
        airspeed_view(ui, histories.speeds, avail);
        break;
    }
    // Asked after the top bar, so a click on "Pause" ends the redrawing in the same frame.
    return out;
}

} // namespace views::pid
