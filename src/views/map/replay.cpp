// The replay bar of a replayed telemetry log: play/pause, speeds, times and the scrub bar.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/map/draw.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace views::map {
namespace {

constexpr float play_width = 72;
constexpr float speed_width = 44;
constexpr float scrub_rounding = 3;
constexpr float marker_width = 2;
constexpr float marker_overhang = 2;

} // namespace

void scrub_bar(const protocol::ReplayStatus& replay, std::optional<std::uint64_t>& seek) {
    // In a very narrow panel the bar may extend past the available space. The width is also the
    // divisor of the pointer fraction, so it must stay above zero.
    const float width = std::max(ImGui::GetContentRegionAvail().x, scrub_min_width);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + scrub_height);
    const bool clicked = ImGui::InvisibleButton("##scrub", ImVec2(width, scrub_height));
    // The button reports a click only if the mouse is released over it. Deactivation also covers a
    // drag that ends outside the bar, which would otherwise be lost.
    const bool released = ImGui::IsItemDeactivated();
    const bool hovered = ImGui::IsItemHovered();
    // ImGui calls it dragging once the pointer has passed its drag threshold, so a plain press
    // leaves the mark in place until release.
    const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // Without a mouse ImGui reports a huge negative position, which would clamp to the start of
    // the log.
    const bool pointer_known = ImGui::IsMousePosValid();
    // With the bar at x 100 and 400 wide, a pointer at 200 gives 0.25. The value may fall outside
    // 0 to 1; the model functions that receive it do the clamping.
    const float pointer_fraction = (ImGui::GetIO().MousePos.x - min.x) / width;

    std::optional<float> drag_fraction;
    if (dragging && pointer_known) drag_fraction = pointer_fraction;
    // A drag moves only the drawn fraction; the log jumps when it ends.
    if ((clicked || released) && pointer_known) seek = seek_target(replay, pointer_fraction);

    const float fraction = shown_fraction(replay, drag_fraction);
    const float x = min.x + width * fraction;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), scrub_rounding);
    if (fraction > 0)
        dl->AddRectFilled(min, ImVec2(x, max.y), ImGui::GetColorU32(ImGuiCol_PlotHistogram),
                          scrub_rounding);
    dl->AddLine(ImVec2(x, min.y - marker_overhang), ImVec2(x, max.y + marker_overhang),
                ImGui::GetColorU32(ImGuiCol_Text), marker_width);

    if (hovered && pointer_known) hint::show_tooltip(scrub_tooltip(replay, pointer_fraction));
}

namespace detail {

// This has to agree with the layout in `replay_panel`: one row of controls, plus a second for the
// scrub bar when narrow. The padding is taken off first because the panel measures its inner
// width.
float replay_panel_height(float available_width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row = std::max(widgets::action_button_height, ImGui::GetFrameHeight());
    float height = style.WindowPadding.y * 2 + row;
    if (replay_narrow(available_width - style.WindowPadding.x * 2))
        height += style.ItemSpacing.y + scrub_height;
    return height;
}

void replay_panel(TabFrame& f, const protocol::ReplayStatus& replay) {
    // Measured before anything is drawn, while the whole inner width is still available.
    const bool narrow = replay_narrow(ImGui::GetContentRegionAvail().x);
    std::optional<std::uint64_t> seek;

    if (widgets::ActionButton{.label = play_label(replay),
                              .tooltip = "Play / pause tlog playback",
                              .width = play_width}
            .show()
            .clicked) {
        PlayClick click = play_click(replay);
        f.out.emplace_back(Send{std::move(click.command)});
        // The seek is only noted here and sent at the end, so the resume command goes out ahead of
        // it.
        seek = click.seek;
    }
    for (const float factor : replay_speeds) {
        ImGui::SameLine();
        // The cast drops any fraction, so the label suits whole factors.
        const std::string label = fmt::format("{}x", static_cast<int>(factor));
        const bool current = speed_current(replay, factor);
        if (widgets::ActionButton{.label = label,
                                  .width = speed_width,
                                  .kind = current ? widgets::ButtonKind::Green
                                                  : widgets::ButtonKind::Plain}
                .show()
                .clicked) {
            // Clicking the speed already in use yields no command.
            if (auto command = speed_click(replay, factor))
                f.out.emplace_back(Send{std::move(*command)});
        }
    }
    toolkit::vertical_separator();
    ImGui::AlignTextToFramePadding();
    toolkit::text(replay_label(replay));
    // When narrow, SameLine is left out and the scrub bar falls onto its own line.
    if (!narrow) {
        ImGui::SameLine();
        // Centred on the row of buttons.
        const float row = std::max(widgets::action_button_height, ImGui::GetFrameHeight());
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row - scrub_height) / 2);
    }
    scrub_bar(replay, seek);

    // The play button and the scrub bar share this one exit, so both kinds of jump clear the flown
    // track, which belongs to the stretch before the jump.
    if (seek) {
        f.widget.clear_track();
        f.out.emplace_back(Send{protocol::Command::ReplaySeek{*seek}});
    }
}

} // namespace detail
} // namespace views::map
