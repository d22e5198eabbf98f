#include "ui/widgets/hint.hpp"

#include "ui/widgets/opaque_layer.hpp"

namespace hint {

void show_tooltip(std::string_view text, std::optional<ImVec2> anchor) {
    const widgets::OpaqueLayer opaque;
    if (anchor) ImGui::SetNextWindowPos(*anchor);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + theme::tooltip_width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void tooltip_on_hover(std::string_view text) {
    if (ImGui::IsItemHovered()) show_tooltip(text);
}

widgets::Response hint(const widgets::RichText& text, std::string_view hover_text) {
    ImGui::BeginGroup();
    widgets::label(text);
    const float caption_height = ImGui::GetItemRectSize().y;
    const float caption_top = ImGui::GetItemRectMin().y;

    // Only this row has the narrow gap; ImGui's item spacing stays as the theme set it.
    ImGui::SameLine(0.0f, gap);
    ImVec2 marker_min{};
    ImVec2 marker_max{};
    bool marker_hovered = false;
    {
        theme::ScopedFont small(theme::Family::Proportional, theme::small_size);
        // Centred on the caption's line, as a row lays its items out.
        const float offset = (caption_height - ImGui::GetTextLineHeight()) * 0.5f;
        if (offset > 0)
            ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, caption_top + offset));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(marker_colour));
        ImGui::TextUnformatted("?");
        ImGui::PopStyleColor();
        marker_min = ImGui::GetItemRectMin();
        marker_max = ImGui::GetItemRectMax();
        // False inside a disabled region, so no tooltip shows there.
        marker_hovered = ImGui::IsItemHovered();
    }
    ImGui::EndGroup();
    const widgets::Response row = widgets::last_item_response(false);
    if (!hover_text.empty() && marker_hovered)
        show_tooltip(hover_text, ImVec2(marker_min.x, marker_max.y));
    return row;
}

} // namespace hint
