/*
 * Draws the relay grid and collects the switch commands clicked in this frame. draw first reads
 * all rows from the parameters and measures their texts, then opens the table with those widths
 * and lets the local relay_row draw each line. Nothing is kept between frames, and a click changes
 * nothing on screen by itself; it only adds a Send to the returned list.
 */
#include "views/relays/relays.hpp"

#include "ui/widgets/buttons.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <array>
#include <imgui.h>
#include <imgui_internal.h>

namespace views::relays {
namespace {

constexpr float button_width = 50;
constexpr float cell_spacing_x = 12;
constexpr float cell_spacing_y = 8;
constexpr float note_size = 11;

// Weak text with a line through it: a relay whose function is off.
void struck_through(std::string_view t) {
    // The rectangle queries below refer to the last item, so nothing may be drawn between this
    // text and them. A text spanning y 100 to 114 gets its line at 107.
    toolkit::weak_text(t);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float y = (min.y + max.y) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine({min.x, y}, {max.x, y},
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled));
}

// Draws one table line of four cells. The label shows the 1-based number while the commands carry
// the 0-based index, so "Relay 1" sends relay 0.
void relay_row(const RelayRow& row, Outcomes& out) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Lowers the text to the baseline of the taller buttons in the same row.
    ImGui::AlignTextToFramePadding();
    if (row.enabled)
        toolkit::text(relay_label(row.index));
    else
        struck_through(relay_label(row.index));
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    toolkit::weak_text(pin_text(row));
    // The button labels repeat in each row, so the relay index keeps their ImGui ids apart.
    ImGui::PushID(row.index);
    ImGui::TableNextColumn();
    if (widgets::ActionButton{.label = "ON",
                              .enabled = row.enabled,
                              .width = button_width,
                              .kind = widgets::ButtonKind::Green}
            .show()
            .clicked)
        out.push_back(Send{protocol::Command::SetRelay{.relay = row.index, .state = true}});
    ImGui::TableNextColumn();
    if (widgets::ActionButton{.label = "OFF",
                              .enabled = row.enabled,
                              .width = button_width,
                              .kind = widgets::ButtonKind::Red}
            .show()
            .clicked)
        out.push_back(Send{protocol::Command::SetRelay{.relay = row.index, .state = false}});
    ImGui::PopID();
}

} // namespace

Outcomes draw(const protocol::FcState& fc, theme::Theme theme, bool has_backend) {
    if (const auto gate = gate_text(has_backend, fc.protocol)) {
        toolkit::centred_label(*gate);
        return {};
    }
    Outcomes out;
    ImGui::BeginChild("relays_scroll", ImVec2(0, 0), false);
    theme::panel_header(theme::palette(theme), "Relay Control");
    toolkit::weak_text("MAV_CMD_DO_SET_RELAY — ArduPilot relay outputs");
    toolkit::space(4);
    std::array<RelayRow, relay_count> rows{};
    // The headings set the minimum widths; the loop below widens them to the longest row text.
    float label_width = ImGui::CalcTextSize("Relay").x;
    float pin_width = ImGui::CalcTextSize("Config").x;
    for (std::uint8_t i = 0; i < relay_count; ++i) {
        // Qualified to reach the model's function, which reads the parameters; the one above with
        // the same name draws.
        rows[i] = relays::relay_row(fc.params, i);
        label_width = std::max(label_width, ImGui::CalcTextSize(relay_label(i).c_str()).x);
        pin_width = std::max(pin_width, ImGui::CalcTextSize(pin_text(rows[i]).c_str()).x);
    }
    // Padding applies to both sides of a cell, so half of 12 on each side puts neighbouring
    // contents 12 apart.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(cell_spacing_x / 2, cell_spacing_y / 2));
    if (ImGui::BeginTable("relay_grid", 4,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        // Widths from the content, so the first frame is laid out like the others.
        ImGui::TableSetupColumn("##relay", ImGuiTableColumnFlags_WidthFixed, label_width);
        ImGui::TableSetupColumn("##config", ImGuiTableColumnFlags_WidthFixed, pin_width);
        ImGui::TableSetupColumn("##on", ImGuiTableColumnFlags_WidthFixed, button_width);
        ImGui::TableSetupColumn("##off", ImGuiTableColumnFlags_WidthFixed, button_width);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        toolkit::strong_text("Relay");
        ImGui::TableNextColumn();
        toolkit::strong_text("Config");
        ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        for (const RelayRow& row : rows)
            relay_row(row, out);
        ImGui::EndTable();
    }
    // Stands outside the table's block because the style was pushed before it, whether or not the
    // table opened.
    ImGui::PopStyleVar();
    toolkit::space(12);
    ImGui::Separator();
    toolkit::space(4);
    {
        theme::ScopedFont small(theme::Family::Proportional, note_size);
        // Position 0 wraps the note at the right edge of the window.
        ImGui::PushTextWrapPos(0);
        toolkit::weak_text(note_text(!fc.params->empty()));
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
    return out;
}

} // namespace views::relays
