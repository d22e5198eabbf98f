/*
 * Draws the message list with ImGui anew each frame, taking the choice of rows and their text from
 * the window-free functions of the model. Control runs from the connection check to the toolbar,
 * then to the visible keys, the bulk expand or collapse, and last the rows in a scrolling child
 * window. The toolbar edits the filter before the keys are computed, so typed text takes effect in
 * the same frame. What lasts between frames is the caller's `State`: the filter and the set of
 * open keys.
 */
#include "views/inspector/inspector.hpp"

#include "ui/theme.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <optional>

namespace views::inspector {
namespace {

using theme::Family;

constexpr float filter_width = 220;
constexpr float field_text_size = 11;
constexpr float name_box_width = 180;
constexpr float value_box_width = 260;
constexpr float box_height = 16;
constexpr theme::Rgba unit_grey = theme::rgb(150, 150, 150);

// `text` in monospace at the field size inside a box of `width` x 16 points, centred vertically;
// what does not fit is cut at the box's edge. No width: the box is as wide as the text.
void boxed_text(std::string_view text, std::optional<float> width,
                std::optional<theme::Rgba> colour = std::nullopt) {
    ImFont* font = theme::font(Family::Monospace, field_text_size);
    const ImVec2 extent =
        font->CalcTextSizeA(field_text_size, FLT_MAX, 0, text.data(), text.data() + text.size());
    // Read before the Dummy below, which moves the layout cursor past the box.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float w = width.value_or(extent.x);
    // Drawing straight to the draw list takes no room in the layout, so the Dummy reserves the box
    // and gives the following SameLine an item to continue from.
    ImGui::Dummy(ImVec2(w, box_height));
    // Measured on a fixed sample, so the vertical offset does not depend on the text, even when
    // that holds line breaks.
    const float text_height = font->CalcTextSizeA(field_text_size, FLT_MAX, 0, "Ag").y;
    const ImVec4 clip(min.x, min.y, min.x + w, min.y + box_height);
    const ImU32 col = colour ? theme::to_u32(*colour) : ImGui::GetColorU32(ImGuiCol_Text);
    ImGui::GetWindowDrawList()->AddText(font, field_text_size,
                                        ImVec2(min.x, min.y + (box_height - text_height) * 0.5f),
                                        col, text.data(), text.data() + text.size(), 0, &clip);
}

void small_text(std::string_view text, std::optional<theme::Rgba> colour) {
    theme::ScopedFont font(Family::Monospace, field_text_size);
    toolkit::coloured_text(text, colour);
}

void draw_fields(const std::vector<protocol::MavField>& fields) {
    if (fields.empty()) {
        small_text("(no fields)", toolkit::hint_grey);
        return;
    }
    for (const protocol::MavField& f : fields) {
        boxed_text(f.name, name_box_width);
        ImGui::SameLine();
        boxed_text(f.value, value_box_width);
        if (!f.unit.empty()) {
            ImGui::SameLine();
            // Without a width the box takes the text's own width, so a unit is not cut as a long
            // name or value is.
            boxed_text(f.unit, std::nullopt, unit_grey);
        }
    }
}

// Returns whether "Expand all" and "Collapse all" were clicked.
std::pair<bool, bool> draw_toolbar(State& state, std::size_t entries) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Filter:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(filter_width);
    ImGui::InputTextWithHint("##inspector_filter", "e.g. ATTITUDE, sys1, gimbal", &state.filter);
    ImGui::SameLine();
    const std::string count = fmt::format("{} entries", entries);
    ImGui::TextUnformatted(count.data(), count.data() + count.size());
    toolkit::vertical_separator();
    const bool expand = toolkit::small_button("Expand all");
    ImGui::SameLine();
    const bool collapse = toolkit::small_button("Collapse all");

    // ImGui already adds ItemSpacing.y between items, so just the difference is added here. With a
    // wanted gap of 6 and a spacing of 4, the cursor moves by 2 on each side of the line.
    const float extra = toolkit::separator_spacing - ImGui::GetStyle().ItemSpacing.y;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + extra);
    ImGui::Separator();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + extra);
    return {expand, collapse};
}

} // namespace

Outcomes draw(State& state, const protocol::FcState& fc) {
    if (!fc.connected) {
        toolkit::centred_label(not_connected_text);
        return {};
    }
    const protocol::MsgTable& table = fc.msg_table;
    const auto [expand, collapse] = draw_toolbar(state, table.size());

    const std::vector<std::string> visible = visible_keys(table, state.filter);
    // Done before the rows are drawn, so both buttons show their effect in this frame. Rows hidden
    // by the filter keep their open or closed state.
    if (expand) expand_all(state.expanded, visible);
    if (collapse) collapse_all(state.expanded, visible);

    ImGui::BeginChild("inspector_rows");
    for (const std::string& key : visible) {
        const auto it = table.find(key);
        const auto parts = parse_table_key(key);
        if (it == table.end() || !parts) continue;
        const protocol::MavMsgEntry& entry = it->second;
        // Read once before the click is handled, so the marker and the field list agree within a
        // frame; a click shows from the next one.
        const bool was_open = state.expanded.contains(key);
        const std::string label = component_label(fc.bus_systems, entry.sysid, entry.compid);
        // The text changes with every message; "###row" keeps the row's id.
        const std::string text = row_text(was_open, entry, label, parts->name) + "###row";

        // "###row" is the same in each row, so the key on the id stack is what keeps the rows
        // apart.
        ImGui::PushID(key.data(), key.data() + key.size());
        bool clicked = false;
        {
            theme::ScopedFont font(Family::Monospace, theme::body_size);
            clicked = ImGui::Selectable(text.c_str(), false);
        }
        // `erase` returns 1 when the row was open, which closes it; on 0 the key is inserted,
        // which opens it.
        if (clicked && !state.expanded.erase(key)) state.expanded.insert(key);
        if (was_open) {
            ImGui::PushID("msg_fields");
            ImGui::Indent();
            draw_fields(entry.fields);
            ImGui::Unindent();
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    // ImGui wants EndChild after BeginChild whatever that returned.
    ImGui::EndChild();
    return {};
}

} // namespace views::inspector
