/*
 * Turns the palettes into an ImGui style, keeps coloured text legible on the surfaces behind it,
 * and draws the panel header and the two kinds of tab button. Colours stay premultiplied through
 * blending and contrast work and become straight alpha only in to_u32, which to_vec4 also goes
 * through. The contrast code ignores alpha, so translucent fills are flattened with over() before
 * they are measured. apply_theme writes the context's style, and text_vec4, readable_over and
 * hoverable_text_vec4 read their backgrounds back from it, so their results follow whichever style
 * is current at the call.
 */
#include "ui/theme.hpp"

#include "util/text_case.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <imgui_internal.h>
#include <string>

namespace theme {

// --- Colours ------------------------------------------------------------------------------------

Rgba over(Rgba top, Rgba bottom) {
    // Light's selection (30, 95, 175, alpha 30) over its panel (244, 242, 236) keeps 225/255 of
    // the panel: red is 30 + 215 = 245, while green (95 + 214) and blue (175 + 208) pass 255 and
    // are capped. An opaque bottom gives an opaque result, and an opaque top replaces the bottom
    // entirely.
    const int keep = 255 - top.a;
    auto blend = [keep](std::uint8_t t, std::uint8_t b) {
        const int v = t + (b * keep + 127) / 255;
        return static_cast<std::uint8_t>(std::min(v, 255));
    };
    return {blend(top.r, bottom.r), blend(top.g, bottom.g), blend(top.b, bottom.b),
            blend(top.a, bottom.a)};
}

namespace {

// Adding a / 2 rounds to nearest, and the cap handles channels larger than their alpha. Dark's
// accent green 220 scaled to 20 % is 44 at alpha 51, and (44 * 255 + 25) / 51 gives 220 back.
// Alpha 0 has to leave early because it is the divisor.
std::uint8_t unpremultiply(std::uint8_t v, std::uint8_t a) {
    if (a == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a));
}

} // namespace

ImU32 to_u32(Rgba c) {
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    return IM_COL32(unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a);
}

// Going through the packed form means both conversions round and saturate identically.
ImVec4 to_vec4(Rgba c) {
    return ImGui::ColorConvertU32ToFloat4(to_u32(c));
}

// --- Contrast -----------------------------------------------------------------------------------

namespace {

// sRGB byte to linear light, once per byte value.
const std::array<float, 256>& linear_table() {
    // Built on the first call and shared afterwards; the initialisation of a local static is
    // thread-safe.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[static_cast<std::size_t>(i)] =
                static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

float least_contrast(Rgba colour, std::span<const Rgba> backgrounds) {
    // 21 is the ratio of black to white, the largest there is, so any real background can only
    // lower it.
    float least = 21;
    for (Rgba b : backgrounds)
        least = std::min(least, contrast_ratio(colour, b));
    return least;
}

// Steps from the colour toward black or white; the last one is black or white itself.
constexpr int readable_steps = 32;

} // namespace

float relative_luminance(Rgba c) {
    // Alpha plays no part here, so a translucent colour must be composed over its background
    // before its luminance means anything.
    const auto& lin = linear_table();
    return 0.2126f * lin[c.r] + 0.7152f * lin[c.g] + 0.0722f * lin[c.b];
}

float contrast_ratio(Rgba a, Rgba b) {
    const float la = relative_luminance(a);
    const float lb = relative_luminance(b);
    // Taking the larger luminance as numerator makes the argument order irrelevant, and the 0.05
    // keeps the divisor above zero for black.
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Rgba readable_on(Rgba colour, std::span<const Rgba> backgrounds) {
    if (backgrounds.empty() || least_contrast(colour, backgrounds) >= min_text_contrast)
        return colour;
    // Light backgrounds take darker text; the middle luminance (0.18) is as far from black as
    // from white in contrast.
    float darkest = 1;
    // The darkest background decides the direction for the whole set, so a single dark surface
    // among light ones sends the text toward white.
    for (Rgba b : backgrounds)
        darkest = std::min(darkest, relative_luminance(b));
    // Above 0.18, black reaches at least (0.18 + 0.05) / 0.05 = 4.6 on every background, which
    // clears the 4.5 minimum.
    const bool darken = darkest > 0.18f;
    const Rgba target = darken ? rgb(0, 0, 0) : rgb(255, 255, 255);
    Rgba moved = colour;
    for (int step = 1; step <= readable_steps; ++step) {
        // Each step starts again from the original colour, so rounding does not build up: a byte
        // of 81 going to black is 78 after step 1 of 32. At step 32 t is exactly 1, so if no
        // earlier step is enough the result is the target itself.
        const float t = static_cast<float>(step) / readable_steps;
        auto lerp = [t](std::uint8_t from, std::uint8_t to) {
            return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
        };
        moved = {lerp(colour.r, target.r), lerp(colour.g, target.g), lerp(colour.b, target.b),
                 colour.a};
        if (least_contrast(moved, backgrounds) >= min_text_contrast) break;
    }
    return moved;
}

// --- Themes -------------------------------------------------------------------------------------

std::string_view name(Theme theme) {
    // Light leaves the switch and shares the final return with any value outside the enumeration.
    switch (theme) {
    case Theme::Dark:
        return "Dark";
    case Theme::Red:
        return "Red";
    case Theme::Light:
        break;
    }
    return "Light";
}

std::optional<Theme> theme_from_name(std::string_view text) {
    // Comparing against name() keeps each spelling in one place. The match is exact, including
    // case, and a new theme has to be added to this list to be found.
    for (Theme t : {Theme::Light, Theme::Dark, Theme::Red})
        if (name(t) == text) return t;
    return std::nullopt;
}

std::array<Rgba, 4> text_surfaces(Theme theme) {
    const Palette& p = palette(theme);
    // Light's selection is translucent, so it is flattened onto the panel first; in the other
    // themes it is opaque and over() returns it as it is.
    return {p.bg_deep, p.bg_panel, p.bg_widget, over(selection_bg(theme), p.bg_panel)};
}

Rgba readable(Rgba colour, Theme theme) {
    const std::array<Rgba, 4> surfaces = text_surfaces(theme);
    return readable_on(colour, surfaces);
}

namespace {

Rgba opaque_bytes(const ImVec4& c) {
    // The shifts come from ImGui because the channel order of a packed colour depends on how it is
    // built. The style's alpha is dropped and the result counts as opaque.
    const ImU32 u = ImGui::ColorConvertFloat4ToU32(c);
    return rgb(static_cast<std::uint8_t>(u >> IM_COL32_R_SHIFT),
               static_cast<std::uint8_t>(u >> IM_COL32_G_SHIFT),
               static_cast<std::uint8_t>(u >> IM_COL32_B_SHIFT));
}

// The current style's text surfaces, then (when given) a fill over its window background.
std::array<Rgba, 5> style_surfaces(std::optional<Rgba> fill) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const Rgba window = opaque_bytes(style.Colors[ImGuiCol_WindowBg]);
    // Without a fill the window colour is listed twice, which keeps the array size fixed and
    // cannot change the lowest contrast.
    return {opaque_bytes(style.Colors[ImGuiCol_FrameBg]), window,
            opaque_bytes(style.Colors[ImGuiCol_TableRowBgAlt]),
            opaque_bytes(style.Colors[ImGuiCol_Header]), fill ? over(*fill, window) : window};
}

} // namespace

ImVec4 text_vec4(Rgba colour) {
    // The temporary array lives until the end of the full expression, so the span readable_on
    // takes of it stays valid during the call.
    return to_vec4(readable_on(colour, style_surfaces(std::nullopt)));
}

Rgba readable_over(Rgba colour, Rgba fill) {
    return readable_on(colour, style_surfaces(fill));
}

ImVec4 hoverable_text_vec4(Rgba colour) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::array<Rgba, 5> surfaces = style_surfaces(std::nullopt);
    const std::array<Rgba, 7> all{surfaces[0],
                                  surfaces[1],
                                  surfaces[2],
                                  surfaces[3],
                                  surfaces[4],
                                  opaque_bytes(style.Colors[ImGuiCol_HeaderHovered]),
                                  opaque_bytes(style.Colors[ImGuiCol_HeaderActive])};
    return to_vec4(readable_on(colour, all));
}

namespace {

// The bytes promote to int, so y - x may be negative and the blend works in both directions.
// Dark's hover fill takes 0.2 of (0, 220, 80) into (36, 40, 36) and comes out as (29, 76, 45).
Rgba mix(Rgba a, Rgba b, float t) {
    auto lerp = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

} // namespace

ImGuiStyle make_style(Theme theme, float font_size) {
    ImGuiStyle style; // ImGui's own sizes
    // ImGui's preset fills every colour slot first, so those not set below keep a value suited to
    // a light or dark theme. Passing the local style leaves the current context untouched.
    if (theme == Theme::Light)
        ImGui::StyleColorsLight(&style);
    else
        ImGui::StyleColorsDark(&style);

    const Palette& p = palette(theme);
    const Rgba hovered = mix(p.bg_widget, p.accent, hover_accent_mix);
    const Rgba active = mix(p.bg_widget, p.accent, active_accent_mix);
    const Rgba selection = selection_bg(theme);
    auto set = [&style](ImGuiCol col, Rgba c) { style.Colors[col] = to_vec4(c); };

    set(ImGuiCol_Text, p.text);
    set(ImGuiCol_TextDisabled, p.text_dim); // the weak text of non-interactive widgets
    set(ImGuiCol_WindowBg, p.bg_panel);
    set(ImGuiCol_PopupBg, p.bg_panel);
    set(ImGuiCol_MenuBarBg, p.bg_panel);
    set(ImGuiCol_Border, p.border);
    set(ImGuiCol_FrameBg, p.bg_deep); // text fields, check boxes, sliders
    set(ImGuiCol_FrameBgHovered, hovered);
    set(ImGuiCol_FrameBgActive, active);
    set(ImGuiCol_TitleBg, p.bg_widget);
    set(ImGuiCol_TitleBgActive, p.bg_widget);
    set(ImGuiCol_TitleBgCollapsed, p.bg_widget);
    set(ImGuiCol_ScrollbarBg, p.bg_deep);
    set(ImGuiCol_ScrollbarGrab, p.border);
    set(ImGuiCol_ScrollbarGrabHovered, p.text_dim);
    set(ImGuiCol_ScrollbarGrabActive, p.accent);
    set(ImGuiCol_CheckMark, p.text);
    set(ImGuiCol_SliderGrab, p.accent);
    set(ImGuiCol_SliderGrabActive, p.accent);
    set(ImGuiCol_Button, p.bg_widget);
    set(ImGuiCol_ButtonHovered, hovered);
    set(ImGuiCol_ButtonActive, active);
    // Selected rows sit on panels; a translucent selection is composed here as it would look there.
    set(ImGuiCol_Header, over(selection, p.bg_panel));
    set(ImGuiCol_HeaderHovered, hovered);
    set(ImGuiCol_HeaderActive, active);
    set(ImGuiCol_Separator, p.border);
    set(ImGuiCol_SeparatorHovered, p.accent);
    set(ImGuiCol_SeparatorActive, p.accent);
    set(ImGuiCol_ResizeGrip, p.border);
    set(ImGuiCol_ResizeGripHovered, p.accent);
    set(ImGuiCol_ResizeGripActive, p.accent);
    set(ImGuiCol_Tab, p.bg_widget);
    set(ImGuiCol_TabHovered, hovered);
    set(ImGuiCol_TabActive, p.bg_panel);
    set(ImGuiCol_TabUnfocused, p.bg_widget);
    set(ImGuiCol_TabUnfocusedActive, p.bg_panel);
    set(ImGuiCol_TableHeaderBg, p.bg_widget);
    set(ImGuiCol_TableBorderStrong, p.border);
    set(ImGuiCol_TableBorderLight, p.border);
    set(ImGuiCol_TableRowBgAlt, p.bg_widget); // striped rows
    set(ImGuiCol_TextSelectedBg, over(selection, p.bg_deep));
    set(ImGuiCol_DragDropTarget, p.accent);
    set(ImGuiCol_NavHighlight, p.accent);

    // Square corners throughout.
    style.WindowRounding = 0;
    style.ChildRounding = 0;
    style.FrameRounding = 0;
    style.PopupRounding = 0;
    style.ScrollbarRounding = 0;
    style.GrabRounding = 0;
    style.TabRounding = 0;
    // One-point strokes around windows, popups and widgets.
    style.WindowBorderSize = stroke_width;
    style.PopupBorderSize = stroke_width;
    style.FrameBorderSize = stroke_width;

    style.ItemSpacing = ImVec2(item_spacing_x, item_spacing_y);
    // ImGui has no minimum widget height: a one-line widget is the font plus the frame padding,
    // so the padding grows to reach interact_height.
    const float pad_y = std::max(button_padding_y, (interact_height - font_size) * 0.5f);
    // With a 13-point font the padding is (22 - 13) / 2 = 4.5 on each side, making 22 in all. An
    // 18-point font would get only 2, so the minimum of 3 applies and the widget is 24 high.
    style.FramePadding = ImVec2(button_padding_x, pad_y);
    style.WindowPadding = ImVec2(window_margin, window_margin);
    style.IndentSpacing = indent;
    return style;
}

namespace {

float default_font_size() {
    const ImGuiIO& io = ImGui::GetIO();
    // The explicit default wins, then the first font in the atlas; body_size stands in while no
    // font is loaded, so a style can be made before the fonts.
    if (io.FontDefault != nullptr) return io.FontDefault->FontSize;
    if (io.Fonts != nullptr && !io.Fonts->Fonts.empty()) return io.Fonts->Fonts[0]->FontSize;
    return body_size;
}

} // namespace

void apply_theme(Theme theme) {
    // The whole style object is replaced. Do this with no style colours or variables pushed, since
    // a later pop would write values of the former style into the new one.
    ImGui::GetStyle() = make_style(theme, default_font_size());
}

// --- Headers and tabs ---------------------------------------------------------------------------

void panel_header(const Palette& p, std::string_view title) {
    // Read before Dummy, which moves the cursor below the band. The draw-list calls take screen
    // coordinates and do not affect layout, so Dummy alone reserves the space.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 max(min.x + width, min.y + header_height);
    ImGui::Dummy(ImVec2(width, header_height));
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(min, max, to_u32(p.bg_widget));
    // AddLine strokes around y + 0.5 (pixel centres): keep the line inside the band's last row.
    const float line_y = max.y - stroke_width * 0.5f - 0.5f;
    // For a band from y 100 to 122, line_y is 121; the half pixel AddLine adds centres the stroke
    // on 121.5, so it fills the row from 121 to 122.
    dl.AddLine(ImVec2(min.x, line_y), ImVec2(max.x, line_y), to_u32(p.border), stroke_width);
    if (!title.empty()) {
        paint_text(dl, ImVec2(min.x + header_title_inset, (min.y + max.y) * 0.5f), left_center,
                   text::to_upper(title), Family::Proportional, header_title_size, p.text_dim);
    }
}

namespace {

// Pressed on it this frame, or ImGui's own click (released over it after a press on it).
bool tab_clicked(bool button_clicked) {
    // The hover test refers to the last submitted item, so this must run directly after the
    // button. A full mouse click can report true twice, on press and again on release, so callers'
    // reactions must bear repeating, as assigning the current tab does.
    return button_clicked ||
           (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left));
}

} // namespace

Rgba tab_pick_label(const Palette& p) {
    // The contrast is measured against the fill as it looks on the strip, not against its raw
    // premultiplied bytes.
    const std::array<Rgba, 1> fill{over(tab_pick_fill(p), p.bg_widget)};
    return readable_on(p.accent, fill);
}

bool tab_group_pick_button(const Palette& p, bool selected, std::string_view label) {
    // The same fill is pushed for the normal, hovered and pressed states, so hovering shows only
    // as the accent outline drawn below.
    const ImVec4 fill = selected ? to_vec4(tab_pick_fill(p)) : ImVec4(0, 0, 0, 0);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(selected ? tab_pick_label(p) : p.text_dim));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, tab_pick_rounding);
    bool clicked = false;
    {
        ScopedFont scoped(Family::Proportional, tab_label_size);
        // ImGui needs a terminated string, which a string_view does not promise. The label also
        // forms the button's ID, so labels must differ within one ID scope.
        const std::string text(label);
        clicked = tab_clicked(ImGui::Button(text.c_str(), ImVec2(0, interact_height)));
    }
    if (ImGui::IsItemHovered()) {
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            to_u32(p.accent), tab_pick_rounding, 0, stroke_width);
    }
    ImGui::PopStyleVar();
    // The count must equal the colours pushed above, or ImGui's style stack goes out of balance.
    ImGui::PopStyleColor(4);
    return clicked;
}

bool tab_underline_dot_button(const Palette& p, bool selected, std::string_view label,
                              std::optional<Rgba> dot) {
    const ImVec4 fill = selected ? to_vec4(p.bg_panel) : ImVec4(0, 0, 0, 0);
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    // The theme gives every frame a border, so an unselected tab hides its own with a transparent
    // colour.
    ImGui::PushStyleColor(ImGuiCol_Border, selected ? to_vec4(p.border) : ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(selected ? p.text : p.text_dim));
    bool clicked = false;
    {
        ScopedFont scoped(Family::Proportional, tab_label_size);
        const std::string text(label);
        clicked = tab_clicked(ImGui::Button(text.c_str(), ImVec2(0, interact_height)));
    }
    ImGui::PopStyleColor(5);
    // The button is still the last item, so these corners are its own; anything submitted in
    // between would change them.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    if (selected) {
        // With a width of 2 this is max.y - 1.5, which AddLine shifts to max.y - 1, so the
        // underline fills the button's last two rows.
        const float y = max.y - tab_underline_width * 0.5f - 0.5f; // see panel_header
        dl.AddLine(ImVec2(min.x, y), ImVec2(max.x, y), to_u32(p.accent), tab_underline_width);
    }
    if (dot) {
        // Painted over the button without being an item, so it takes no space and no clicks. It
        // spans 1.5 to 6.5 points in from the right edge and appears whether or not the tab is
        // selected.
        dl.AddCircleFilled(ImVec2(max.x - tab_dot_inset_right, min.y + tab_dot_inset_top),
                           tab_dot_radius, to_u32(*dot));
    }
    return clicked;
}

} // namespace theme
