// The HUD side panel: the attitude indicator, the quick actions (arm or disarm, level
// calibration, reboot), the telemetry stream rates and the pre-arm problem count.
#include "app/chrome/hud_panel.hpp"

#include "app/chrome/chrome.hpp"
#include "ui/hud.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/rich_text.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace app {
namespace hud_panel {

// The values are in Hz and follow the order of `rate_labels`: Med asks for Attitude at 10 Hz and
// for the other four at 4 Hz. The empty result for Custom is what makes `choose_preset` keep the
// current rates.
std::optional<Rates> preset_rates(protocol::StreamPreset preset) {
    switch (preset) {
    case protocol::StreamPreset::Low:
        return Rates{2, 1, 1, 1, 1};
    case protocol::StreamPreset::Med:
        return Rates{10, 4, 4, 4, 4};
    case protocol::StreamPreset::High:
        return Rates{25, 10, 10, 10, 10};
    case protocol::StreamPreset::Custom:
        break;
    }
    return std::nullopt;
}

StreamChoice choose_preset(protocol::StreamPreset preset, const Rates& current) {
    return {preset, preset_rates(preset).value_or(current)};
}

// The edit works on a copy of the rates. An index past the end changes no rate, though the preset
// still becomes Custom. The clamp runs on the `int` before it is narrowed: -3 becomes 0, whereas
// narrowing first would turn it into 65533 and then into the maximum. A value of 72 becomes 50.
StreamChoice edit_rate(const Rates& current, std::size_t index, int value) {
    StreamChoice choice{protocol::StreamPreset::Custom, current};
    if (index < choice.rates.size())
        choice.rates[index] = static_cast<std::uint16_t>(
            std::clamp(value, static_cast<int>(rate_min), static_cast<int>(rate_max)));
    return choice;
}

protocol::Command rates_command(const Rates& rates) {
    return protocol::Command::SetStreamRates{protocol::stream_rates_to_pairs(rates)};
}

// Failures still listed while the vehicle is armed are not shown. One entry reads "PreArm: 1
// issue", three read "PreArm: 3 issues".
std::optional<std::string> prearm_text(const protocol::FcState& state) {
    if (state.armed || state.prearm_failures.empty()) return std::nullopt;
    const std::size_t n = state.prearm_failures.size();
    return fmt::format("PreArm: {} issue{}", n, n == 1 ? "" : "s");
}

} // namespace hud_panel

namespace {

constexpr float separator_spacing = 6;
constexpr float horizon_max_width = 400;
constexpr float gap_after_horizon = 8;
constexpr float section_gap = 4;
constexpr float streams_title_size = 12;
constexpr float rate_label_width = 60;
constexpr theme::Rgba prearm_amber = views::toolkit::amber;
constexpr std::string_view arm_needs_mavlink = "ARM/DISARM requires MAVLink (ArduPilot)";

void add_space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

// A separator line with `spacing` points between the item above and the item below.
void spaced_separator(float spacing) {
    const float item_gap = ImGui::GetStyle().ItemSpacing.y;
    // ImGui adds its own item spacing after each item, so that part is taken off again. With a
    // spacing of 6 and an item spacing of 4 the cursor moves by 3 - 4 = -1, which leaves 3 points
    // on each side of the line.
    add_space(spacing / 2 - item_gap);
    ImGui::Separator();
    add_space(spacing / 2 - item_gap);
}

bool small_button(const char* label, std::string_view tooltip) {
    const bool clicked = ImGui::SmallButton(label);
    if (ImGui::IsItemHovered()) hint::show_tooltip(tooltip);
    return clicked;
}

void centred_text(std::string_view text) {
    const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Text wider than the panel keeps its place at the left instead of being pushed out over the
    // edge.
    if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void draw_quick_actions(const hud_panel::Inputs& in, hud_panel::Outcomes& out) {
    // Two buttons and one gap fill the row: 200 points with a spacing of 8 give 96 each.
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
    // ARM and DISARM share one slot, chosen by the reported state, so a single frame can yield
    // only one of them. DISARM goes out directly, while ARM merely asks for the confirmation
    // window.
    if (in.vehicle.armed) {
        if (widgets::ActionButton{.label = "DISARM",
                                  .tooltip = "Send DISARM command",
                                  .enabled = in.mavlink_link,
                                  .width = half,
                                  .kind = widgets::ButtonKind::Red}
                .show()
                .clicked)
            out.emplace_back(hud_panel::Disarm{});
    } else {
        if (widgets::ActionButton{.label = "ARM",
                                  .tooltip = "Arm motors — DANGEROUS",
                                  .enabled = in.mavlink_link,
                                  .width = half,
                                  .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked)
            out.emplace_back(hud_panel::AskArm{});
    }
    // ImGui reports a disabled item as not hovered unless this flag is given. The test refers to
    // the last item, so it must stay ahead of the CAL button.
    if (!in.mavlink_link && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip(arm_needs_mavlink);
    ImGui::SameLine();
    if (widgets::ActionButton{.label = "CAL",
                              .tooltip = "Accelerometer level calibration — keep FC level",
                              .width = half}
            .show()
            .clicked)
        out.emplace_back(hud_panel::Calibrate{});
    if (widgets::ActionButton{
            .label = "REBOOT", .tooltip = "Reboot flight controller", .width = half}
            .show()
            .clicked)
        out.emplace_back(hud_panel::AskReboot{});
}

void draw_streams(const hud_panel::Inputs& in, hud_panel::Outcomes& out) {
    bool open = false;
    {
        // The scope ends the title font before the rows below are drawn.
        theme::ScopedFont title(theme::Family::Proportional, streams_title_size);
        open = ImGui::CollapsingHeader("Streams");
    }
    if (!open) return;

    for (std::size_t i = 0; i < hud_panel::preset_buttons.size(); ++i) {
        const auto& button = hud_panel::preset_buttons[i];
        if (i > 0) ImGui::SameLine();
        const ImVec2 size =
            ImGui::CalcTextSize(button.label.data(), button.label.data() + button.label.size());
        // `Selectable` needs a zero-terminated label; the views qualify because they cover whole
        // string literals. The explicit size keeps each entry as wide as its text, as it would
        // otherwise take the rest of the row.
        if (ImGui::Selectable(button.label.data(), in.stream_preset == button.preset, 0, size))
            out.emplace_back(hud_panel::choose_preset(button.preset, in.stream_rates));
    }

    for (std::size_t i = 0; i < hud_panel::rate_labels.size(); ++i) {
        // The five rows use the same label "##rate", so the index is what gives each field its own
        // ImGui ID. Without it a drag could not be told apart between rows.
        ImGui::PushID(static_cast<int>(i));
        ImGui::AlignTextToFramePadding();
        widgets::label({.text = std::string(hud_panel::rate_labels[i]), .size = theme::small_size});
        ImGui::SameLine(rate_label_width);
        ImGui::SetNextItemWidth(-1);
        // The field edits a copy, since the inputs are read-only. The new rate lasts only if the
        // application carries the outcome into the `stream_rates` of the next frame.
        std::uint16_t value = in.stream_rates[i];
        if (ImGui::DragScalar("##rate", ImGuiDataType_U16, &value, hud_panel::rate_drag_speed,
                              &hud_panel::rate_min, &hud_panel::rate_max, "%d Hz",
                              ImGuiSliderFlags_AlwaysClamp))
            out.emplace_back(hud_panel::edit_rate(in.stream_rates, i, value));
        ImGui::PopID();
    }
}

} // namespace

// The hide button comes before the connection check, so the panel can be closed without a vehicle.
// After a click on it the rest of the panel is still drawn for this frame. Quick actions enter the
// outcomes ahead of stream changes.
hud_panel::Outcomes draw_hud_panel(ShellArea& shell, const hud_panel::Inputs& in) {
    hud_panel::Outcomes out;
    if (small_button("<< Hide", "Collapse HUD panel")) shell.left_panel_open = false;
    spaced_separator(separator_spacing);

    if (!in.vehicle.connected) {
        centred_text("Not connected");
        return out;
    }

    hud::draw_horizon(in.vehicle, shell.theme,
                      std::min(ImGui::GetContentRegionAvail().x, horizon_max_width), in.now);
    add_space(gap_after_horizon);
    draw_quick_actions(in, out);

    if (in.mavlink_link) {
        add_space(section_gap);
        draw_streams(in, out);
    }

    if (const auto prearm = hud_panel::prearm_text(in.vehicle)) {
        add_space(section_gap);
        widgets::label({.text = *prearm, .colour = prearm_amber, .size = theme::small_size});
    }
    return out;
}

} // namespace app
