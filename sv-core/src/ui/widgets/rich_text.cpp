/*
 * Draws a text item with its font and colour pushed just before and popped right after, so later
 * items keep the surrounding style.
 */
#include "ui/widgets/rich_text.hpp"

namespace widgets {

void label(const RichText& text) {
    const bool own_font = text.size > 0 || text.family != theme::Family::Proportional;
    if (own_font) {
        // A family without a size takes the current font's size.
        const float size = text.size > 0 ? text.size : ImGui::GetFontSize();
        ImGui::PushFont(theme::font(text.family, size));
    }
    int colours = 0;
    if (text.colour) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(*text.colour));
        ++colours;
    } else if (text.weak) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ++colours;
    }
    ImGui::TextUnformatted(text.text.data(), text.text.data() + text.text.size());
    // With no colour pushed the count is 0 and nothing is popped.
    ImGui::PopStyleColor(colours);
    if (own_font) ImGui::PopFont();
}

} // namespace widgets
