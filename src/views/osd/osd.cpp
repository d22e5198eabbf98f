/*
 * Draws the OSD tab afresh each frame from the vehicle's parameters and the edits staged in
 * `OsdUiState`. `draw` first prunes edits the vehicle has echoed, then either shows one of the
 * guard pages or the editor: top row, type warning, and two columns with preview and settings on
 * the left and the item list on the right. Widgets read the effective value and write back through
 * `stage`, so an edit shows up wherever the same parameter is read later. Only WRITE and FETCH
 * PARAMETERS put commands into the returned outcomes.
 */
#include "views/osd/osd.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <utility>

namespace views::osd {
namespace {

// The left column takes 55% of the width within these limits: 1000 wide gives 550, 500 gives 275
// and is raised to 320, 1600 gives 880 and is cut to 760.
constexpr float left_share = 0.55f;
constexpr float left_min = 320, left_max = 760;
constexpr float filter_width = 120;
constexpr float item_spacing_x = 8, item_spacing_y = 2;
constexpr float drag_speed = 0.2f;

const protocol::ParamTable& params_of(const protocol::FcState& fc) {
    return fc.params;
}

bool is_staged(const OsdUiState& state, const std::string& name) {
    return state.staged.contains(name);
}

using hint::tooltip_on_hover;

// A checkbox over an on/off parameter (above 0.5); toggling stages 1 or 0.
void enable_checkbox(OsdUiState& state, const protocol::ParamTable& params, const char* label,
                     const std::string& name) {
    // `on` is a per-frame copy of the effective value, so the box follows REVERT and vehicle
    // updates by itself. A parameter the vehicle lacks reads as off and cannot be staged, so its
    // box falls back to unticked.
    bool on = effective_on(state.staged, params, name);
    if (ImGui::Checkbox(label, &on)) stage(state, params, name, on ? 1.0f : 0.0f);
}

void top_row(OsdUiState& state, const protocol::ParamTable& params, Outcomes& out) {
    for (std::uint8_t s = 1; s <= screen_count; ++s) {
        const bool enabled = effective_on(state.staged, params, screen_param(s, "ENABLE"));
        const std::string label = screen_label(s, enabled);
        ImGui::PushID(s);
        // The explicit size keeps each entry as wide as its label; a default Selectable would take
        // the rest of the line and leave no room for the next one.
        if (ImGui::Selectable(label.c_str(), state.screen == s, 0,
                              ImGui::CalcTextSize(label.c_str()))) {
            state.screen = s;
            // The selection is an item key without a screen number, so keeping it would outline
            // the item of the same key on the new screen.
            state.selected.reset();
        }
        ImGui::PopID();
        ImGui::SameLine();
    }
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    // Runs after the loop, so a screen picked in this frame is already the one this box edits.
    enable_checkbox(state, params, "Screen enabled", screen_param(state.screen, "ENABLE"));
    toolkit::vertical_separator();
    toolkit::text("Video:");
    ImGui::SameLine();
    if (ImGui::Selectable("PAL", !state.ntsc, 0, ImGui::CalcTextSize("PAL"))) state.ntsc = false;
    ImGui::SameLine();
    if (ImGui::Selectable("NTSC", state.ntsc, 0, ImGui::CalcTextSize("NTSC"))) state.ntsc = true;
    ImGui::SameLine();
    ImGui::Checkbox("Grid", &state.show_grid);
    tooltip_on_hover("Show the character cell grid");

    // WRITE and REVERT at the right end, laid out right to left.
    const std::string write = write_label(state.staged.size());
    const ImGuiStyle& style = ImGui::GetStyle();
    // Measures a button before it is drawn. The scoped font must be active during `CalcTextSize`,
    // since the label is drawn in the action font and not the current one.
    const auto width_of = [&](std::string_view text) {
        const theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
        const ImVec2 label = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        return widgets::button_size(
                   ImVec2(label.x + style.FramePadding.x * 2, label.y + style.FramePadding.y * 2),
                   std::nullopt)
            .x;
    };
    const float buttons = width_of(write) + style.ItemSpacing.x + width_of("REVERT");
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Right-aligns the pair unless the row is already too full: with the right edge at 900 and 220
    // of buttons they start at 680, but a cursor already at 750 stays there so that nothing
    // overlaps.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - buttons));
    const bool any = !state.staged.empty();
    constexpr std::string_view nothing_staged = "Nothing staged: change an item first";
    if (widgets::ActionButton{.label = "REVERT",
                              .tooltip = "Discard staged changes and show the flight "
                                         "controller's values",
                              .enabled = any,
                              .disabled_reason = nothing_staged}
            .show()
            .clicked)
        state.staged.clear();
    ImGui::SameLine();
    if (widgets::ActionButton{.label = write,
                              .tooltip = "Send the staged parameter values to the flight "
                                         "controller",
                              .enabled = any,
                              .disabled_reason = nothing_staged,
                              .kind = widgets::ButtonKind::Green}
            .show()
            .clicked) {
        // The staged entries are not cleared here. They stay marked until `prune` sees the vehicle
        // report the values, so a lost write remains visible and can be sent again.
        for (protocol::Command& c : write_commands(state.staged, params))
            out.push_back(Send{std::move(c)});
    }
}

void type_warning(OsdUiState& state, const protocol::ParamTable& params) {
    // Judged on the effective type, so the warning goes away as soon as 1 is staged, before
    // anything is written.
    const auto warning = osd_type_warning(effective_i32(state.staged, params, "OSD_TYPE"));
    if (!warning) return;
    ImGui::AlignTextToFramePadding();
    toolkit::coloured_text(*warning, toolkit::amber);
    // Staging needs the vehicle's parameter: without OSD_TYPE the button could do nothing.
    if (!params.contains("OSD_TYPE")) return;
    ImGui::SameLine();
    if (ImGui::Button("Set MAX7456")) stage(state, params, "OSD_TYPE", 1.0f);
}

// An integer drag value over an X or Y parameter; stages a changed whole number.
void position_cell(OsdUiState& state, const protocol::ParamTable& params, const char* id,
                   const std::string& name, std::int32_t top) {
    // A missing parameter shows as 0. The range grows with the current value, so an X of 45 with a
    // top of 29 gets 0 to 45 instead of being forced onto the grid.
    const std::int32_t current = effective_i32(state.staged, params, name).value_or(0);
    const IntRange range = position_range(current, top);
    int value = current;
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The asterisk marks a staged value. Comparing with `current` keeps an edit that ends on the
    // same whole number from staging anything.
    if (ImGui::DragInt(id, &value, drag_speed, range.lo, range.hi,
                       is_staged(state, name) ? "*%d" : "%d") &&
        value != current)
        stage(state, params, name, static_cast<float>(value));
}

void item_row(OsdUiState& state, const protocol::ParamTable& params,
              const param_meta::ParamDefs& definitions, const theme::Palette& palette,
              const std::string& key) {
    const std::string en = item_param(state.screen, key, "EN");
    const std::string x = item_param(state.screen, key, "X");
    const std::string y = item_param(state.screen, key, "Y");
    // The widget labels "##on", "##x" and "##y" repeat in every row; the key in the ID stack keeps
    // their IDs apart.
    ImGui::PushID(key.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    enable_checkbox(state, params, "##on", en);

    ImGui::TableNextColumn();
    const OsdItemDef* def = find_item(key);
    const bool staged = is_staged(state, en) || is_staged(state, x) || is_staged(state, y);
    // Counts the pushed colours so that the pop below matches in all cases, including none. A
    // staged edit takes precedence over the greyed look of an MSP-only item.
    int pushed = 0;
    if (staged) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(palette.accent));
        ++pushed;
    } else if (def && def->msp_only) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ++pushed;
    }
    const std::string label(item_description(key));
    // The preview has already been drawn in this frame, so its outline follows a click here one
    // frame later.
    if (ImGui::Selectable(label.c_str(), state.selected == key)) state.selected = key;
    ImGui::PopStyleColor(pushed);
    if (ImGui::IsItemHovered()) {
        // Looks up the help text under the item's EN parameter and falls back to that parameter's
        // name when there is none.
        const auto it = definitions.find(en);
        const bool documented = it != definitions.end() && !it->second.documentation.empty();
        hint::show_tooltip(fmt::format("{}\n{}", key, documented ? it->second.documentation : en));
    }

    ImGui::TableNextColumn();
    position_cell(state, params, "##x", x, grid_columns - 1);
    ImGui::TableNextColumn();
    // The top row index is 15 for PAL and 12 for NTSC. A Y of 14 set for PAL keeps its value after
    // switching to NTSC, as the range then reaches 14.
    position_cell(state, params, "##y", y, rows_of(state.ntsc) - 1);
    ImGui::PopID();
}

void item_list(OsdUiState& state, const protocol::ParamTable& params,
               const param_meta::ParamDefs& definitions, const theme::Palette& palette,
               float list_height) {
    ImGui::AlignTextToFramePadding();
    toolkit::text("Filter:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(filter_width);
    char buffer[128] = {};
    // Copies at most 127 bytes, so the zeroed buffer keeps its terminator. `state.filter` is
    // replaced only when the text is edited.
    const std::size_t n = std::min(state.filter.size(), sizeof buffer - 1);
    std::copy_n(state.filter.data(), n, buffer);
    if (ImGui::InputTextWithHint("##osd_filter", "name", buffer, sizeof buffer))
        state.filter = buffer;
    if (!state.filter.empty()) {
        ImGui::SameLine();
        if (toolkit::small_button("clear")) state.filter.clear();
    }
    toolkit::space(2);

    ImGui::BeginChild("osd_item_list", ImVec2(0, list_height));
    // Cell padding applies on both sides of a cell, so half the spacing on each side adds up to
    // the full gap. It must be pushed before the table begins.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(item_spacing_x / 2, item_spacing_y / 2));
    if (ImGui::BeginTable("osd_items", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        const float cell = ImGui::GetFrameHeight() * 1.9f;
        ImGui::TableSetupColumn("On", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("Item", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("X", ImGuiTableColumnFlags_WidthFixed, cell);
        ImGui::TableSetupColumn("Y", ImGuiTableColumnFlags_WidthFixed, cell);
        // The header is an ordinary row and scrolls away with the items.
        ImGui::TableNextRow();
        for (const char* header : {"On", "Item", "X", "Y"}) {
            ImGui::TableNextColumn();
            toolkit::strong_text(header);
        }
        // The rows come from the vehicle's parameters, not the item table, so a key the table does
        // not know is still listed, under its raw name. Edits touch only the staged map, never the
        // table being listed.
        for (const std::string& key : screen_items(params, state.screen))
            if (item_matches(key, state.filter)) item_row(state, params, definitions, palette, key);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    // `EndChild` is due whatever `BeginChild` returned, unlike `EndTable`, which belongs inside
    // its `if`.
    ImGui::EndChild();
}

} // namespace

Outcomes draw(OsdUiState& state, const TabInputs& inputs) {
    Outcomes out;
    const protocol::ParamTable& params = params_of(inputs.fc);
    // Comes before the guards and the top row, so the change count and the staged marks of this
    // frame leave out values the vehicle has already taken.
    prune(state.staged, inputs.fc);
    switch (gate_of(inputs.has_backend, params)) {
    case Gate::NoBackend:
        toolkit::centred_label(no_backend_text);
        return out;
    case Gate::NoOsdParams:
        toolkit::space(40);
        toolkit::text(no_osd_text);
        return out;
    case Gate::NotLoaded:
        toolkit::space(40);
        toolkit::text(not_loaded_text);
        toolkit::space(8);
        if (widgets::ActionButton{.label = "FETCH PARAMETERS", .kind = widgets::ButtonKind::Green}
                .show()
                .clicked)
            out.push_back(Send{protocol::Command::FetchParams{}});
        return out;
    case Gate::Editor:
        break;
    }
    // The screen number goes into parameter names such as "OSD1_ENABLE", so it must be within 1 to
    // 4 before anything below uses it.
    state.screen = clamp_screen(state.screen);
    const theme::Palette& palette = theme::palette(inputs.theme);
    theme::panel_header(palette, "Analog OSD (MAX7456)");
    top_row(state, params, out);
    toolkit::space(4);
    type_warning(state, params);

    ImGui::BeginChild("osd_body");
    const float left =
        std::clamp(left_share * ImGui::GetContentRegionAvail().x, left_min, left_max);
    if (ImGui::BeginTable("osd_columns", 2, ImGuiTableFlags_BordersInnerV)) {
        ImGui::TableSetupColumn("preview", ImGuiTableColumnFlags_WidthFixed, left);
        ImGui::TableSetupColumn("items", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Measured at the spot where `preview` measures again, so both get the same cell size and
        // the list ends level with the grid. With 540 available a cell is 18 by 27, and 16 PAL
        // rows make the list 432 high.
        const GridSize grid = grid_size(ImGui::GetContentRegionAvail().x);
        preview(state, inputs.fc, palette, inputs.textures, inputs.fonts);
        toolkit::space(8);
        settings_panels(state, inputs.fc, inputs.definitions, palette);
        ImGui::TableNextColumn();
        item_list(state, params, inputs.definitions, palette,
                  grid.cell_h * static_cast<float>(rows_of(state.ntsc)));
        ImGui::EndTable();
    }
    ImGui::EndChild();
    return out;
}

} // namespace views::osd
