// Drawing of the Radio section (decisions in radio_model.cpp).
#include "views/calibration/radio.hpp"

#include "views/calibration/draw.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::calibration {
namespace {

using draw_detail::button;
using widgets::ButtonKind;

// The RANGE column in `grid` takes the same width, so a bar fills its cell exactly.
constexpr float bar_width = 180;
constexpr float bar_height = 14;
constexpr float mark_width = 1.5f;
constexpr float live_radius = 4;

// Fractions run from 0 at the left edge to 1 at the right, so 0.5 lands 90 pixels in. Later shapes
// cover earlier ones: the live dot is drawn last and stays visible when it sits on a trim or range
// mark.
void range_bar(const theme::Palette& palette, const RadioRow& row) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + bar_width, min.y + bar_height);
    // Draw-list shapes take no layout space. This reserves the bar's area so that the table row
    // grows to hold it.
    ImGui::Dummy(ImVec2(bar_width, bar_height));
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(min, max, theme::to_u32(palette.bg_widget));
    dl.AddRect(min, max, theme::to_u32(palette.border)); // visible on striped rows too
    const auto x = [&](float fraction) { return min.x + bar_width * fraction; };
    const auto mark = [&](float fraction, theme::Rgba colour) {
        dl.AddLine(ImVec2(x(fraction), min.y), ImVec2(x(fraction), max.y), theme::to_u32(colour),
                   mark_width);
    };
    if (row.range) {
        mark(row.range->first, toolkit::amber);
        mark(row.range->second, toolkit::amber);
    }
    if (row.trim_at) mark(*row.trim_at, toolkit::green);
    if (row.live_at)
        dl.AddCircleFilled(ImVec2(x(*row.live_at), (min.y + max.y) * 0.5f), live_radius,
                           theme::to_u32(palette.accent));
}

void cell(std::string_view text) {
    ImGui::TableNextColumn();
    toolkit::text(text);
}

void grid(const theme::Palette& palette, const CalibrationUi& cal, const protocol::FcState& fc) {
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg | ImGuiTableFlags_NoHostExtendX;
    // ImGui wants EndTable only after a BeginTable that returned true, so this early return must
    // skip it.
    if (!ImGui::BeginTable("cal_radio", 6, flags)) return;
    for (const float width : {24.0f, 44.0f, 44.0f, 44.0f, 44.0f, bar_width})
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, width);
    ImGui::TableNextRow();
    for (const char* header : {"CH", "MIN", "NOW", "MAX", "TRIM", "RANGE"}) {
        ImGui::TableNextColumn();
        toolkit::weak_text(header);
    }
    for (const RadioRow& row : radio_rows(cal, fc.rc_raw)) {
        ImGui::TableNextRow();
        cell(fmt::format("{}", row.index + 1));
        cell(row.min);
        cell(fmt::format("{}", row.live));
        cell(row.max);
        cell(row.trim);
        ImGui::TableNextColumn();
        range_bar(palette, row);
    }
    ImGui::EndTable();
}

} // namespace

// Runs once per frame. Clicks are only appended to `actions`; the one change made to the tab's
// state here is the widening of ranges by `capture`.
void draw_radio(CalibrationUi& cal, const protocol::FcState& fc, timebase::SteadyTime now,
                const theme::Palette& palette, std::vector<Action>& actions) {
    theme::panel_header(palette, "Radio (RC input) calibration");
    toolkit::space(6);
    toolkit::text(rc_state_text(cal.rc_state));
    // Comes before the grid and the count of valid channels, so both already include this frame's
    // pulses.
    capture(cal, fc.rc_raw);
    toolkit::space(6);
    grid(palette, cal, fc);

    const std::size_t valid = valid_channels(cal).size();
    toolkit::space(10);
    button(cal, fc, now, actions, act::BeginCapture{},
           cal.rc_state == RcCalState::Idle ? "Begin capture" : "Restart capture",
           ButtonKind::Green);
    ImGui::SameLine();
    button(cal, fc, now, actions, act::CaptureTrim{}, "Capture trim (center sticks)",
           ButtonKind::Amber, "Snapshots current PWM as TRIM values");
    ImGui::SameLine();
    // ImGui derives the widget's identity from the part after "###" alone. The count in the label
    // can therefore change between mouse press and release without the button becoming a different
    // one and losing the click.
    const std::string commit = commit_label(valid) + "###cal_commit";
    button(cal, fc, now, actions, act::CommitRadio{}, commit, ButtonKind::Green,
           "Writes RCn_MIN/MAX/TRIM via SetParam");
    ImGui::SameLine();
    button(cal, fc, now, actions, act::AbortRadio{}, "Abort", ButtonKind::Plain);
    // Shown only in Ready: while idle or still capturing, a count of zero is no verdict on the
    // channels yet.
    if (cal.rc_state == RcCalState::Ready && valid == 0)
        toolkit::coloured_text(no_valid_channel_text, toolkit::amber);
}

} // namespace views::calibration
