// The group chips above the table and the list bar with the clipboard export and import.
#include "ui/widgets/hint.hpp"
#include "util/text_format.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/parameters.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::parameters {
namespace {

using param_kit::Tone;
using param_kit::tone_colour;
using param_kit::tone_text;
using toolkit::small_button;

constexpr float chip_spacing = 3;

// Lays chips out on a row that wraps: each chip goes on the current line when it fits.
class ChipRow {
public:
    // Right edge in screen coordinates: the content maximum is relative to the window, while the
    // item rectangles compared with it are on screen. It is taken once, so the row object must be
    // made in the window where its chips are drawn.
    ChipRow() : right_(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {}

    // Draws one chip; true when clicked.
    bool chip(const std::string& label, const char* id, bool selected, Tone tone,
              std::optional<std::string_view> tooltip = std::nullopt) {
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        if (!first_) {
            // The last item drawn must be the previous chip, so nothing else may be drawn between
            // two chips. With the edge at 500 and the last chip ending at 420, a chip 70 wide ends
            // at 493 and stays; one 80 wide would end at 503 and wraps, because without SameLine
            // ImGui starts a new line.
            const float next_x = ImGui::GetItemRectMax().x + chip_spacing;
            if (next_x + size.x <= right_) ImGui::SameLine(0, chip_spacing);
        }
        first_ = false;
        // A separate id scope keeps a group chip apart from a fixed chip even if their texts are
        // equal.
        ImGui::PushID(id);
        if (tone != Tone::Default) ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone));
        // The explicit text size matters: with a zero width a Selectable would fill the rest of
        // the line.
        const bool clicked = ImGui::Selectable(label.c_str(), selected, 0, size);
        if (tone != Tone::Default) ImGui::PopStyleColor();
        ImGui::PopID();
        if (tooltip && ImGui::IsItemHovered()) hint::show_tooltip(*tooltip);
        return clicked;
    }

private:
    float right_;
    bool first_ = true;
};

} // namespace

// Draws the pseudo chips and the group chips from one shared selection set, in which empty means
// ALL.
void draw_chips(Frame& f) {
    ParametersUiState& ui = f.ui;
    auto& selected = ui.selected_groups;
    const ChipCounts counts = chip_counts(ui, f.source);
    // This sets the gap between wrapped lines, matching the one between chips.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(chip_spacing, chip_spacing));
    ChipRow row;
    // Clicks are applied after the row so every chip of this frame sees the same selection.
    std::optional<std::string> clicked_group;
    std::optional<std::string_view> clicked_pseudo;
    bool clicked_all = false;

    if (row.chip(fmt::format("ALL ({})", counts.all), "##all", selected.empty(), Tone::Default))
        clicked_all = true;
    if (row.chip(fmt::format("★ ({})", counts.starred), "##fav",
                 selected.contains(std::string(chip_favourites)),
                 counts.starred ? Tone::Amber : Tone::Default,
                 "Starred parameters — click ★ on a row to star it"))
        clicked_pseudo = chip_favourites;
    if (row.chip(fmt::format("Changed ({})", counts.changed), "##changed",
                 selected.contains(std::string(chip_changed)),
                 counts.changed ? Tone::Green : Tone::Default))
        clicked_pseudo = chip_changed;
    // The test on has_defaults comes first, so without known defaults the chip is neither drawn
    // nor clickable.
    if (counts.has_defaults &&
        row.chip(fmt::format("Non-default ({})", counts.non_default), "##nondefault",
                 selected.contains(std::string(chip_nondefault)), Tone::Default,
                 "Parameters that differ from firmware defaults"))
        clicked_pseudo = chip_nondefault;
    for (const auto& [group, count] : ui.groups) {
        const Tone tone = counts.dirty_groups.contains(group) ? Tone::Green : Tone::Default;
        if (row.chip(fmt::format("{} ({})", group, count), group.c_str(), selected.contains(group),
                     tone))
            clicked_group = group;
    }
    ImGui::PopStyleVar();

    if (clicked_all) click_all_chip(selected);
    if (clicked_pseudo) click_pseudo_chip(selected, *clicked_pseudo);
    if (clicked_group) click_group_chip(selected, *clicked_group);
}

void draw_list_bar(Frame& f, const std::vector<ParamRow>& rows) {
    ImGui::AlignTextToFramePadding();
    tone_text(Tone::Weak,
              fmt::format("Showing {}", text::counted(rows.size(), "parameter", "parameters")));
    // Copying needs at least one listed row; pasting below is offered even for an empty list.
    if (!rows.empty()) {
        ImGui::SameLine();
        if (small_button("Copy to clipboard")) {
            ImGui::SetClipboardText(copy_text(rows, f.ui.edits).c_str());
            f.out.push_back(views::Status{protocol::FeedbackLevel::Ok,
                                          fmt::format("{} params copied", rows.size())});
        }
        if (ImGui::IsItemHovered())
            hint::show_tooltip("Copy filtered parameters as NAME,VALUE text");
    }
    ImGui::SameLine();
    if (small_button("Paste from clipboard")) {
        // ImGui may return null here; it is passed on as an empty optional, which keeps it
        // distinct from an empty string.
        const char* text = ImGui::GetClipboardText();
        std::optional<std::string_view> clip;
        if (text) clip = std::string_view(text);
        for (auto& o : paste_text(f.ui, f.source, f.in.definitions, clip, f.file_mode()))
            f.out.push_back(std::move(o));
    }
    if (ImGui::IsItemHovered())
        hint::show_tooltip("Load NAME,VALUE or MAVProxy 'param set' lines from clipboard");
}

} // namespace views::parameters
