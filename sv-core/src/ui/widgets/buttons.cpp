/*
 * Draws the coloured command button and works out its colours, text and size. `ActionButton::show`
 * builds the text, pushes the colours of its kind through `ScopedButtonColours`, submits one ImGui
 * button, then adds the hover outline and a tooltip from the response. The colour and size helpers
 * keep no state, while the scope object counts its pushes so that its destructor takes exactly as
 * many off ImGui's style stack.
 */
#include "ui/widgets/buttons.hpp"

#include "ui/widgets/hint.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui_internal.h>

namespace widgets {

ButtonColours button_colours(ButtonKind kind) {
    // Each label reaches theme::min_text_contrast on its fill.
    constexpr theme::Rgba white = theme::rgb(255, 255, 255);
    constexpr theme::Rgba ink = theme::rgb(26, 26, 24);
    switch (kind) {
    case ButtonKind::Green:
        return {theme::rgb(30, 125, 50), white};
    case ButtonKind::Red:
        return {theme::rgb(220, 50, 50), white};
    case ButtonKind::Amber:
        return {theme::rgb(220, 180, 40), ink};
    // Plain, or a number outside the enum cast to `ButtonKind`, gets two empty optionals, so
    // nothing is pushed and the theme's colours stay.
    default:
        return {};
    }
}

float disabled_label_share() {
    // Below the middle luminance a background is dark (see theme::readable_on).
    constexpr float middle_luminance = 0.18f;
    const ImU32 window =
        ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    // Each shift brings one channel to the low byte and the cast drops the channels above it; the
    // window's alpha plays no part.
    const theme::Rgba bg = theme::rgb(static_cast<std::uint8_t>(window >> IM_COL32_R_SHIFT),
                                      static_cast<std::uint8_t>(window >> IM_COL32_G_SHIFT),
                                      static_cast<std::uint8_t>(window >> IM_COL32_B_SHIFT));
    return theme::relative_luminance(bg) < middle_luminance ? disabled_label_fade : 1.0f;
}

ScopedButtonColours::ScopedButtonColours(ButtonKind kind) {
    const ButtonColours colours = button_colours(kind);
    if (colours.fill) {
        const ImVec4 fill = theme::to_vec4(*colours.fill);
        ImGui::PushStyleColor(ImGuiCol_Button, fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
        pushed_ += 3;
    }
    if (colours.text) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme::to_vec4(*colours.text));
        ++pushed_;
    }
}

ScopedButtonColours::~ScopedButtonColours() {
    ImGui::PopStyleColor(pushed_);
}

std::string button_text(std::string_view label, std::optional<std::string_view> icon) {
    if (!icon) return std::string(label);
    return fmt::format("{}  {}", *icon, label);
}

// A natural size of 50 x 23 with width 120 gives 120 x 28. A width below the natural one changes
// nothing, so it cannot cut the label.
ImVec2 button_size(ImVec2 natural, std::optional<float> width) {
    return {std::max(natural.x, width.value_or(0.0f)), std::max(natural.y, action_button_height)};
}

Response ActionButton::show() const {
    const std::string text = button_text(label, icon);
    const ButtonColours colours = button_colours(kind);
    theme::ScopedFont font(theme::Family::Proportional, action_text_size);

    const ImGuiStyle& style = ImGui::GetStyle();
    bool clicked = false;
    {
        const ScopedButtonColours pushed(kind);
        // The `true` leaves a "##suffix" out of the measurement, since ImGui does not draw it.
        const ImVec2 label_size = ImGui::CalcTextSize(text.c_str(), nullptr, true);
        const ImVec2 natural(label_size.x + style.FramePadding.x * 2,
                             label_size.y + style.FramePadding.y * 2);
        // A button that cannot act must not look as if it could (at full colour it would promise
        // its action): fill and label are faded, on a dark theme the label further than the fill.
        if (!enabled) {
            ImGui::BeginDisabled();
            // Read after the kind's colours are pushed, so the fade starts from the kind's own
            // label colour.
            ImVec4 label = ImGui::GetStyleColorVec4(ImGuiCol_Text);
            label.w *= disabled_label_share();
            ImGui::PushStyleColor(ImGuiCol_Text, label);
        }
        clicked = ImGui::Button(text.c_str(), button_size(natural, width));
        if (!enabled) {
            ImGui::PopStyleColor();
            ImGui::EndDisabled();
        }
    }

    const Response response = last_item_response(clicked && enabled);
    if (response.hovered && colours.fill) {
        // The fill stays put, so the hover cue is an accent outline.
        ImGui::GetWindowDrawList()->AddRect(response.min, response.max,
                                            ImGui::GetColorU32(ImGuiCol_NavHighlight),
                                            style.FrameRounding, 0, theme::stroke_width);
    }
    if (tooltip && enabled && response.hovered) hint::show_tooltip(*tooltip);
    // ImGui reports a disabled item as not hovered unless this flag is given, so without it the
    // reason would not appear.
    if (disabled_reason && !enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip(*disabled_reason);
    return response;
}

} // namespace widgets
