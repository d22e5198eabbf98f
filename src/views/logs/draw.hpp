#pragma once
// What the drawing files of the Logs tab share: the state colours and small drawing helpers.
// Drawing only; include it from .cpp files.
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cstddef>
#include <imgui.h>
#include <span>
#include <string_view>

namespace views::logs {

using toolkit::amber;
using toolkit::green;
using toolkit::red;

using toolkit::coloured_text;
using toolkit::strong_text;
using toolkit::text;
using toolkit::weak_text;

inline constexpr float heading_size = 18;
inline constexpr float small_size = 11;

// Starts a table's header row. The row is an ordinary one in the header colour: ImGui leaves the
// content of a row flagged as headers out of the columns' fitted widths, so titles wider than
// their column's cells would be cut.
inline void begin_header_row(float height) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, height);
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_TableHeaderBg));
}

// Widens the current table cell to at least `width` (fixed columns of a table the operator cannot
// resize fit their content every frame). Call right after the cell's first item.
inline void reserve_width(float width) {
    const float x = ImGui::GetItemRectMin().x;
    ImGui::SameLine(0, 0);
    ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
    ImGui::Dummy(ImVec2(width, 0));
}

// One column of the Logs tab's tables: its title and the narrowest it may get.
struct Column {
    std::string_view header;
    float min_width;
};

// Moves the cursor down so that an item `height` high sits centred in a row `row_height` high
// whose cell content starts at `top` (window coordinates).
inline void centre(float top, float row_height, float height) {
    const float inner = row_height - 2 * ImGui::GetStyle().CellPadding.y;
    ImGui::SetCursorPosY(top + std::max(0.0f, (inner - height) / 2));
}

// Sets up the columns (fixed, fitted to their content) and draws the header row `height` high:
// strong titles centred in their cells, each cell at least its column's minimum wide.
inline void columns_and_header(std::span<const Column> columns, float height) {
    for (const Column& column : columns)
        ImGui::TableSetupColumn(column.header.data(), ImGuiTableColumnFlags_WidthFixed);
    begin_header_row(height);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        centre(ImGui::GetCursorPosY(), height, ImGui::GetTextLineHeight());
        strong_text(columns[c].header);
        reserve_width(columns[c].min_width);
    }
}

// The width of an action button with this label.
inline float action_width(std::string_view label) {
    theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           ImGui::GetStyle().FramePadding.x * 2;
}

// A plain action button with a hover text while enabled and another while disabled.
inline bool plain_button(std::string_view label, bool enabled = true,
                         std::optional<std::string_view> hover = std::nullopt,
                         std::optional<std::string_view> disabled_hover = std::nullopt) {
    const auto response =
        widgets::ActionButton{.label = label, .tooltip = hover, .enabled = enabled}.show();
    if (!enabled && disabled_hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip(*disabled_hover);
    return response.clicked;
}

} // namespace views::logs
