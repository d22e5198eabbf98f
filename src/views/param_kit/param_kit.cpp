/*
 * Maps tones to colours and draws the small pieces the parameter views share. tone_rgba() is the
 * single table of fixed colours; the text and line colours try it first and fall back to the
 * current style. begin_line_table() and end_line_table() form a pair that also brackets a style
 * change, so each begin needs its end even when the table did not open.
 */
#include "views/param_kit/param_kit.hpp"

#include "views/toolkit.hpp"

namespace views::param_kit {

std::optional<theme::Rgba> tone_rgba(Tone tone) {
    switch (tone) {
    case Tone::Green:
        return toolkit::green;
    case Tone::Amber:
        return toolkit::amber;
    case Tone::Red:
        return toolkit::red;
    case Tone::Grey:
        return toolkit::grey;
    // These two leave the switch without a colour, which tells the callers to ask the style.
    case Tone::Weak:
    case Tone::Default:
        break;
    }
    return std::nullopt;
}

ImVec4 tone_colour(Tone tone) {
    if (const auto fixed = tone_rgba(tone)) return theme::text_vec4(*fixed);
    return ImGui::GetStyleColorVec4(tone == Tone::Weak ? ImGuiCol_TextDisabled : ImGuiCol_Text);
}

ImU32 tone_line_colour(Tone tone) {
    if (const auto fixed = tone_rgba(tone)) return theme::to_u32(*fixed);
    return ImGui::GetColorU32(tone == Tone::Weak ? ImGuiCol_TextDisabled : ImGuiCol_Text);
}

void tone_text(Tone tone, std::string_view text) {
    const ScopedTone scoped(tone);
    // Passing both ends prints a view that has no terminating zero, and percent signs are printed
    // as they are.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void row_separator(bool first, float row_top) {
    if (!first) ImGui::SameLine(0, toolkit::separator_spacing);
    centre_in_row(row_top, text_height());
    ImGui::TextDisabled("|");
    ImGui::SameLine(0, toolkit::separator_spacing);
    ImGui::SetCursorPosY(row_top);
}

bool small_action_button(const char* label, widgets::ButtonKind kind) {
    const widgets::ScopedButtonColours colours(kind);
    return toolkit::small_button(label);
}

bool begin_line_table(const char* id, int columns, float line_height, float bottom_reserve) {
    // With 30 left, a reserve of 20 and lines of 18, the height is 36 rather than 10. The floor
    // also matters because ImGui reads a zero or negative height as a request to fill the space.
    const float height =
        std::max(ImGui::GetContentRegionAvail().y - bottom_reserve, line_height * 2);
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV |
                                      ImGuiTableFlags_SizingFixedFit;
    // Lines are exactly `line_height`: widgets take the font height plus a thin frame.
    const ImGuiStyle& style = ImGui::GetStyle();
    // For a line of 20 with cell padding 2 and a font of 13, the frame padding is (20 - 4 - 13) /
    // 2 = 1.5, and 13 + 3 + 4 makes 20 again. A line too low for the font gets zero padding.
    const float frame_pad_y =
        std::max(0.0f, (line_height - style.CellPadding.y * 2 - ImGui::GetFontSize()) * 0.5f);
    // Stays pushed while the caller fills the rows, so their widgets fit the line;
    // end_line_table() pops it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, frame_pad_y));
    const bool open = ImGui::BeginTable(id, columns, flags, ImVec2(0, height));
    if (open) ImGui::TableSetupScrollFreeze(0, 1);
    return open;
}

void end_line_table(bool open) {
    if (open) ImGui::EndTable();
    ImGui::PopStyleVar();
}

} // namespace views::param_kit
