#pragma once
// What the drawing files of the FTP tab share: colours, table cells and the frame each sub-tab
// draws with. Drawing only; include it from .cpp files.
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "views/ftp/ftp.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <imgui.h>
#include <optional>
#include <string>
#include <string_view>

namespace views::ftp {

// The state colours of the tab (those of the action button kinds).
using toolkit::amber;
using toolkit::red;

using toolkit::coloured_text;
using toolkit::text;
using toolkit::weak_text;

inline constexpr float row_height = 32;
inline constexpr float heading_size = 17;

// One frame of the tab as its sub-tabs see it.
struct Frame {
    FtpUiState& s;
    FtpTabContext& ctx;
    Outcomes& out;
    const theme::Palette& palette;

    // The operator's file actions are enabled.
    bool actions() const { return actions_enabled(s, ctx.ftp_busy); }
};

void draw_browser(Frame& f);
void draw_logs(Frame& f);
void draw_folder(Frame& f, const FolderSpec& spec);
void draw_params(Frame& f);

inline bool action_button(std::string_view label, widgets::ButtonKind kind, bool enabled,
                          std::optional<std::string_view> tooltip = std::nullopt) {
    return widgets::ActionButton{
        .label = label, .tooltip = tooltip, .enabled = enabled, .kind = kind}
        .show()
        .clicked;
}

// The items of one table cell, left to right, each centred vertically in the row.
class CellLine {
public:
    CellLine() : top_(ImGui::GetCursorPosY()) {}

    void text(std::string_view t) {
        place_text();
        toolkit::text(t);
    }
    void coloured(theme::Rgba colour, std::string_view t) {
        place_text();
        toolkit::coloured_text(t, colour);
    }
    void weak(std::string_view t) {
        place_text();
        toolkit::weak_text(t);
    }
    void heading(std::string_view t) {
        theme::ScopedFont font(theme::Family::Proportional, heading_size);
        place_text();
        toolkit::text(t);
    }
    // Blank space `width` wide.
    void space(float width) {
        place(0);
        ImGui::Dummy(ImVec2(std::max(0.0f, width - ImGui::GetStyle().ItemSpacing.x), 1));
    }
    // Right-aligned in the rest of the cell.
    void right_text(std::string_view t) {
        place_text();
        const float w = ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
        const float avail = ImGui::GetContentRegionAvail().x;
        if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - w);
        toolkit::text(t);
    }
    bool button(std::string_view label, widgets::ButtonKind kind, bool enabled) {
        place(widgets::action_button_height);
        return action_button(label, kind, enabled);
    }
    // A text link: true when clicked.
    bool link(std::string_view label, bool enabled, theme::Rgba colour) {
        place_text();
        return text_link(label, enabled, colour);
    }
    // Before a text item: placed as a framed item of the row would be, with the text where that
    // item's label sits (so text after a button does not drop by the button's padding).
    void place_text() {
        place(ImGui::GetFrameHeight());
        ImGui::AlignTextToFramePadding();
    }
    // Before placing an item that the caller draws itself.
    void place(float height) {
        if (count_++ > 0) ImGui::SameLine();
        ImGui::SetCursorPosY(top_ + std::max(0.0f, (row_height - height) * 0.5f));
    }

    // A text in `colour` that reacts to clicks (the text is its id in the current scope).
    static bool text_link(std::string_view label, bool enabled, theme::Rgba colour) {
        ImGui::PushStyleColor(ImGuiCol_Text, enabled
                                                 ? theme::text_vec4(colour)
                                                 : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        const std::string id(label);
        const ImVec2 size = ImGui::CalcTextSize(id.c_str(), nullptr, true);
        const bool clicked =
            ImGui::Selectable(id.c_str(), false, enabled ? 0 : ImGuiSelectableFlags_Disabled, size);
        ImGui::PopStyleColor();
        return clicked && enabled;
    }

private:
    float top_;
    int count_ = 0;
};

// A header cell in strong text (an empty text draws nothing).
inline void header_cell(std::string_view t) {
    ImGui::TableNextColumn();
    if (t.empty()) return;
    CellLine().text(t);
}

inline void header_row() {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, row_height);
}

// The inline "Delete?" Yes / No group of a row; Yes returns 1, No 2, nothing 0.
inline int delete_confirmation(CellLine& line) {
    line.coloured(red, "Delete?");
    int answer = 0;
    if (line.button("Yes", widgets::ButtonKind::Red, true)) answer = 1;
    if (line.button("No", widgets::ButtonKind::Plain, true)) answer = 2;
    return answer;
}

} // namespace views::ftp
