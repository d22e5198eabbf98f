// The presets table: one line per preset row against the reference, unfolded bit lines, the
// PRESET and COMMENT editors, and the per-row and per-bit apply buttons.
#include "ui/widgets/hint.hpp"
#include "util/text_format.hpp"
#include "views/presets/draw.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace views::presets {
namespace {

using param_kit::small_action_button;
using param_kit::Tone;
using param_kit::tone_text;
using toolkit::small_button;
using toolkit::strong_text;

// Covers NAME, four resizable columns, COMMENT and the remove button. The cell code addresses
// columns by literal index 0 to 6, and fit_columns counts on the resizable ones being 1 to 4, so
// adding or moving a column means changing all of these together.
constexpr int column_count = 7;
// Shared by the table, the clipper and the hover test in draw_table. All three must agree, or the
// clipper shows the wrong lines and the hover lands on a neighbour.
constexpr float row_height = 20;
constexpr float header_height = 20;
constexpr float bottom_reserve = 40;
constexpr float name_width = 180;
constexpr float comment_least_width = 140;
constexpr float remove_width = 28;
constexpr float value_editor_width = 80;
constexpr float small_text_size = theme::small_size + 2;
constexpr std::string_view bit_indent = "    ";

using hint::tooltip_on_hover;

void small_weak_text(std::string_view text) {
    theme::ScopedFont small(theme::Family::Proportional, small_text_size);
    tone_text(Tone::Weak, text);
}

// Key repeat is turned off, so a held key counts only on the frame it goes down.
bool pressed(ImGuiKey key) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

// Only records which row is being edited and its starting text. preset_cell draws the field when
// it next reaches that row, and focus_edit makes it take the keyboard once.
void open_value_editor(PresetsUiState& s, const PresetRow& row) {
    s.value_edit = std::pair{row.name, preset_value_text(row)};
    s.focus_edit = true;
}

void header_row(Frame& f) {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
    ImGui::TableSetColumnIndex(0);
    const SortHeader sort = sort_header(f.state.sort);
    strong_text(sort.label);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        hint::show_tooltip(sort.tooltip);
        // The lines were already built when the header is drawn, so the new order shows from the
        // next frame.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) f.state.sort = sort.next;
    }
    ImGui::TableSetColumnIndex(1);
    strong_text("PRESET");
    ImGui::TableSetColumnIndex(2);
    strong_text(f.in.offline ? "FILE" : "FC");
    ImGui::TableSetColumnIndex(3);
    strong_text("MEANING");
    if (f.in.definitions_key) {
        ImGui::SameLine();
        small_weak_text(*f.in.definitions_key);
        tooltip_on_hover("Values are decoded with this vehicle's parameter definitions — meanings "
                         "differ between vehicles");
    }
    ImGui::TableSetColumnIndex(4);
    strong_text("STATUS");
    ImGui::TableSetColumnIndex(5);
    strong_text("COMMENT");
}

void name_cell(Frame& f, const PresetRow& row, const param_meta::ParamMeta* meta) {
    if (is_bitmask(row, meta)) {
        // The fold state is keyed by parameter name, so it survives a change of sort order. A
        // click changes the set after the list was built, so bit lines appear or vanish on the
        // next frame.
        const bool open = f.state.expanded.contains(row.name);
        if (small_button(open ? "▼##fold" : "▶##fold")) {
            if (open)
                f.state.expanded.erase(row.name);
            else
                f.state.expanded.insert(row.name);
        }
        tooltip_on_hover("Show the bits");
        ImGui::SameLine(0, 4);
    }
    {
        // Passing the current font size changes the family alone and leaves the size as it was.
        theme::ScopedFont mono(theme::Family::Monospace, ImGui::GetFontSize());
        ImGui::TextUnformatted(row.name.c_str());
    }
    if (meta != nullptr && !meta->human_name.empty()) tooltip_on_hover(meta->human_name);
}

// Takes one of three forms: a text field while value_edit names this row, clickable text for
// bitmasks and for parameters without a value list, or a picker for parameters with one. Edits
// leave through f.choose; the preset itself is not changed here.
void preset_cell(Frame& f, std::string_view preset, const PresetRow& row,
                 const param_meta::ParamMeta* meta, bool differs) {
    PresetsUiState& s = f.state;
    if (s.value_edit && s.value_edit->first == row.name) {
        ImGui::SetNextItemWidth(value_editor_width);
        // The focus request is cleared once used. Repeating it each frame would pull the keyboard
        // back and the field could never be left.
        if (s.focus_edit) {
            ImGui::SetKeyboardFocusHere();
            s.focus_edit = false;
        }
        ImGui::InputText("##value_edit", &s.value_edit->second);
        // True for the single frame in which the field stops being active, whether through Enter,
        // Escape, Tab or a click elsewhere. Only Enter commits; the other ways drop the text.
        if (ImGui::IsItemDeactivated()) {
            const bool enter = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
            if (enter && !pressed(ImGuiKey_Escape)) {
                // An empty result means the text was not accepted, which raises a warning. The
                // editor closes in both cases, so the typed text is not kept for another try.
                if (auto set = value_edit_choice(preset, row, s.value_edit->second))
                    f.choose(std::move(*set));
                else
                    f.out.push_back(
                        views::Status{protocol::FeedbackLevel::Warn, std::string(numeric_warning)});
            }
            // Has to come after the last use of value_edit->second above.
            s.value_edit.reset();
        }
        return;
    }
    // The null test stands before the read of meta->values, so a parameter without a definition
    // falls into the plain text form.
    if (is_bitmask(row, meta) || meta == nullptr || meta->values.empty()) {
        const std::string value = preset_value_text(row);
        if (differs)
            strong_text(value);
        else
            ImGui::TextUnformatted(value.c_str());
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
            hint::show_tooltip("Click to edit this preset value");
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) open_value_editor(s, row);
        }
        // The mask is shown in hexadecimal after the value, so a mask of 255 reads "/0xFF". Rows
        // without a mask get neither this text nor the "all" button.
        if (row.mask) {
            ImGui::SameLine(0, 2);
            small_weak_text(fmt::format("/0x{:X}", *row.mask));
            tooltip_on_hover("Mask: the preset owns only these bits; the others are don't care");
            ImGui::SameLine();
            if (small_button("all")) f.choose(Action::OwnAll{std::string(preset), row.name});
            tooltip_on_hover(
                "Own every bit again — the don't-care bits take the FC's current values");
        }
        return;
    }
    // Opens the same text field as the plain form, so a value that the picker does not list can
    // still be typed.
    if (small_button("#")) open_value_editor(s, row);
    tooltip_on_hover("Edit the raw value");
    ImGui::SameLine();
    if (const auto picked = param_kit::meta_value_editor(row.name, *meta, row.value))
        f.choose(Action::SetRow{std::string(preset), row.name, *picked});
}

// Draws the comment field while comment_edit names this row, else the comment, else a "+ note"
// prompt on the hovered row. Unlike the value field, leaving this one by a click or Tab commits
// the text.
void comment_cell(Frame& f, std::string_view preset, const PresetRow& row, bool hovered) {
    PresetsUiState& s = f.state;
    if (s.comment_edit && s.comment_edit->first == row.name) {
        // A tiny negative width makes the field reach to the right edge of the cell.
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (s.focus_edit) {
            ImGui::SetKeyboardFocusHere();
            s.focus_edit = false;
        }
        ImGui::InputTextWithHint("##comment_edit", "note...", &s.comment_edit->second);
        // Escape is tested before the deactivation it also causes; in the other order the
        // abandoned text would be committed.
        if (pressed(ImGuiKey_Escape)) {
            s.comment_edit.reset();
        } else if (ImGui::IsItemDeactivated()) {
            if (auto choice = comment_choice(preset, row, s.comment_edit->second))
                f.choose(std::move(*choice));
            s.comment_edit.reset();
        }
        return;
    }
    // IsItemHovered speaks of the last item submitted. When this cell draws nothing, that is an
    // item of an earlier cell, and a click there would open the comment editor; the flag prevents
    // it.
    bool drawn = true;
    if (!row.comment.empty()) {
        ImGui::TextUnformatted(row.comment.c_str());
        tooltip_on_hover(row.comment);
    } else if (hovered) {
        tone_text(Tone::Weak, "+ note");
        tooltip_on_hover("Click to add a comment");
    } else {
        drawn = false;
    }
    if (drawn && ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            s.comment_edit = std::pair{row.name, row.comment};
            // Both editors share focus_edit, so the value editor is closed first and cannot take
            // the focus meant for the comment.
            s.value_edit.reset();
            s.focus_edit = true;
        }
    }
}

// Draws the seven cells of a parameter's own line. Definition and reference are looked up by name
// and either may be null; the one differs result drives the bold preset value, the red or green
// reference and the apply button, so these cannot disagree.
void param_line(Frame& f, std::string_view preset, const PresetRow& row, bool hovered) {
    const auto* meta = find_meta(f.in.definitions, row.name);
    const auto* reference = find_param(f.in.reference, row.name);
    const bool differs = row_differs(row, reference);

    ImGui::TableSetColumnIndex(0);
    name_cell(f, row, meta);

    ImGui::TableSetColumnIndex(1);
    preset_cell(f, preset, row, meta, differs);

    ImGui::TableSetColumnIndex(2);
    if (reference != nullptr)
        tone_text(differs ? Tone::Red : Tone::Green, text::shortest_f32(reference->value));
    else
        tone_text(Tone::Weak, "—");

    ImGui::TableSetColumnIndex(3);
    if (const auto meaning = meaning_text(row, reference, meta)) {
        small_weak_text(*meaning);
        tooltip_on_hover(*meaning);
    }

    ImGui::TableSetColumnIndex(4);
    if (reference == nullptr) {
        tone_text(Tone::Grey, f.in.offline ? "not in file" : "not on FC");
    } else if (differs) {
        // A read-only parameter still shows its difference, but its button cannot be pressed.
        ImGui::BeginDisabled(param_meta::is_readonly(row.name, meta));
        // The trailing false and 0 ask for the whole row; bit_row sends true and its bit number
        // instead.
        if (small_action_button(f.in.offline ? "Stage" : "Set", widgets::ButtonKind::Amber))
            f.choose(Action::ApplyRow{std::string(preset), row.name, false, 0});
        ImGui::EndDisabled();
        // A disabled item normally reports no hover. The flag keeps the tooltip available on a
        // greyed button.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            hint::show_tooltip(apply_tooltip(row, *reference, f.in.offline));
    } else {
        tone_text(Tone::Green, "OK");
    }

    ImGui::TableSetColumnIndex(5);
    comment_cell(f, preset, row, hovered);

    ImGui::TableSetColumnIndex(6);
    // Hover comes from the previous frame, so the button appears one frame after the mouse
    // arrives.
    if (hovered) {
        if (small_button("x##remove")) f.choose(Action::RemoveRow{std::string(preset), row.name});
        tooltip_on_hover("Remove from preset");
    }
}

} // namespace

// Draws one unfolded bit from plain values instead of a Frame. A click stores its request in slot;
// without a click slot keeps what it held, so a request from an earlier line is not lost.
void bit_row(const PresetRow& row, std::uint8_t bit, const protocol::ParamTable& reference,
             const param_meta::ParamDefs& defs, bool offline, std::string_view preset,
             std::optional<Action>& slot) {
    const auto* meta = find_meta(defs, row.name);
    const auto* param = find_param(reference, row.name);
    // Three outcomes: on, off, or empty when there is no reference bit to compare with.
    const std::optional<bool> reference_on = reference_bit(param, bit);
    const BitState state = bit_state(row, bit);
    const bool differs = bit_differs(state, reference_on);

    ImGui::TableSetColumnIndex(0);
    const std::string label = fmt::format("{}{}", bit_indent, bit_label(bit, meta));
    if (is_high_bit(bit))
        tone_text(Tone::Amber, label);
    else
        ImGui::TextUnformatted(label.c_str());
    tooltip_on_hover(bit_label_tooltip(bit, meta));

    ImGui::TableSetColumnIndex(1);
    bool ticked = state == BitState::Set;
    // ImGui draws the mixed mark for a don't-care bit. Push and pop test the same const state,
    // which keeps the item flag stack balanced.
    if (state == BitState::DontCare) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
    const bool clicked = ImGui::Checkbox("##bit", &ticked);
    ImGui::PopStyleVar();
    if (state == BitState::DontCare) ImGui::PopItemFlag();
    tooltip_on_hover(bit_state_tooltip(state));
    // The new value of ticked is ignored. A checkbox knows two states and a bit has three, so
    // next_bit_state picks the one that follows.
    if (clicked) slot = Action::SetBit{std::string(preset), row.name, next_bit_state(state), bit};

    ImGui::TableSetColumnIndex(2);
    if (!reference_on) {
        tone_text(Tone::Weak, "—");
    } else {
        const std::string_view text = *reference_on ? "on" : "off";
        if (state == BitState::DontCare)
            tone_text(Tone::Weak, text);
        else
            tone_text(differs ? Tone::Red : Tone::Green, text);
    }

    ImGui::TableSetColumnIndex(4);
    // Without a reference bit there is nothing to compare or apply, so STATUS stays empty.
    if (!reference_on) return;
    if (state == BitState::DontCare) {
        tone_text(Tone::Weak, "ignored");
    } else if (differs) {
        ImGui::BeginDisabled(param_meta::is_readonly(row.name, meta));
        if (small_action_button(offline ? "Stage##bit" : "Set##bit", widgets::ButtonKind::Amber))
            slot = Action::ApplyRow{std::string(preset), row.name, true, bit};
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            hint::show_tooltip(bit_apply_tooltip(bit, offline));
    } else {
        tone_text(Tone::Green, "OK");
    }
}

namespace {

// Keeps the resizable columns at their least widths or wider, and narrows them when the panel is
// too narrow for the table, so COMMENT keeps its least width in view.
void fit_columns(float table_width) {
    // Column widths are reached through ImGui's internal table structure, which is why
    // imgui_internal.h is included. The size test protects the indexing below.
    ImGuiTable* table = ImGui::GetCurrentTable();
    if (table == nullptr || table->Columns.size() < column_count) return;
    const float per_column = table->CellPaddingX * 2 + table->CellSpacingX1 + table->CellSpacingX2;
    // What is left for the four resizable columns. With a width of 1000 and 9 of padding and
    // spacing per column: 1000 - 63 - 180 - 28 - 140 = 589.
    const float room =
        table_width - per_column * column_count - name_width - remove_width - comment_least_width;
    std::array<float, 4> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Index 0 is NAME, hence the + 1. A request that is not positive means the column has no
        // width yet, so its initial width stands in for the calculation.
        const float request = table->Columns[static_cast<int>(i) + 1].WidthRequest;
        widths[i] = request > 0 ? request : resizable_initial_widths[i];
    }
    widths = fit_resizable_widths(widths, room);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        ImGuiTableColumn& column = table->Columns[static_cast<int>(i) + 1];
        // Columns without a width yet are left for ImGui to initialise, and a width that already
        // fits is not written again.
        if (column.WidthRequest > 0 && column.WidthRequest != widths[i])
            column.WidthRequest = widths[i];
    }
}

} // namespace

void draw_table(Frame& f, const Preset& preset) {
    PresetsUiState& s = f.state;
    const std::vector<DisplayRow> lines =
        display_list(preset, s.sort, f.in.reference, f.in.definitions, s.expanded, s.all_bits);
    std::optional<std::size_t> hovered;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Measured before the table opens; inside it the same call would give the space of the current
    // cell.
    const float table_width = ImGui::GetContentRegionAvail().x;
    const bool open =
        param_kit::begin_line_table("##preset_table", column_count, row_height, bottom_reserve);
    if (open) {
        ImGui::TableSetupColumn(
            "NAME", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, name_width);
        constexpr const char* resizable[] = {"PRESET", "FC", "MEANING", "STATUS"};
        for (std::size_t i = 0; i < std::size(resizable); ++i)
            ImGui::TableSetupColumn(resizable[i], ImGuiTableColumnFlags_WidthFixed,
                                    resizable_initial_widths[i]);
        ImGui::TableSetupColumn("COMMENT", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("##remove",
                                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                                remove_width);
        // Must stand between the column setup and the first row, because ImGui fixes the layout
        // when the first row begins.
        fit_columns(table_width);
        header_row(f);

        const bool window_hovered = ImGui::IsWindowHovered();
        const float mouse_y = ImGui::GetIO().MousePos.y;
        ImGuiListClipper clipper;
        // One more line than the list, which stays empty.
        clipper.Begin(static_cast<int>(lines.size()) + 1, row_height);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
                const auto index = static_cast<std::size_t>(i);
                // The extra line has its row begun but gets no cells; going on would read past the
                // end of lines.
                if (index >= lines.size()) continue;
                ImGui::TableSetColumnIndex(0);
                // The cursor starts below the cell's top padding, so the padding is taken off to
                // get the row's edge. With the cursor at 102 and padding 2, the row spans 100 up
                // to, but not including, 120.
                const float top = ImGui::GetCursorScreenPos().y - style.CellPadding.y;
                const DisplayRow& line = lines[index];
                // Labels such as "##fold" and "x##remove" repeat on every row, and "##bit" on each
                // bit line. The name, then the bit number, keep their ImGui IDs apart.
                ImGui::PushID(line.row->name.c_str());
                if (line.bit) {
                    ImGui::PushID(*line.bit);
                    bit_row(*line.row, *line.bit, f.in.reference, f.in.definitions, f.in.offline,
                            preset.name, f.action);
                    ImGui::PopID();
                } else {
                    param_line(f, preset.name, *line.row, s.hovered_row == index);
                }
                ImGui::PopID();
                if (window_hovered && mouse_y >= top && mouse_y < top + row_height) hovered = index;
            }
        }
    }
    // Called whether or not the table opened; the flag tells it which.
    param_kit::end_line_table(open);
    // Replaced every frame, so it becomes empty when the mouse leaves the rows. It is a position
    // in the displayed list, not a preset row number.
    s.hovered_row = hovered;
}

} // namespace views::presets
