#pragma once
// One look for every window: the three colour themes, the embedded fonts, painter text and the
// small header and tab helpers the shell and several tabs draw with.
//
// Colours are kept as the program defines them everywhere: four bytes red, green, blue, alpha in
// sRGB with premultiplied alpha (`Rgba`). ImGui blends straight alpha, so every colour goes to
// ImGui through `to_vec4`/`to_u32`, the one place that converts.
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <imgui.h>
#include <optional>
#include <span>
#include <string_view>

namespace theme {

// --- Colours ------------------------------------------------------------------------------------

// Premultiplied sRGB colour, bytes stored as given (a colour "with alpha 30" keeps its red, green
// and blue bytes unscaled).
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {r, g, b, 255};
}

// Each of the four bytes times `factor`, rounded: the colour at that opacity.
constexpr Rgba scaled(Rgba c, float factor) {
    auto scale = [factor](std::uint8_t v) {
        const float x = static_cast<float>(v) * factor + 0.5f;
        return static_cast<std::uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
    };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// `top` drawn over `bottom` with premultiplied blending (saturating, as the GPU does).
Rgba over(Rgba top, Rgba bottom);
// Straight-alpha form for ImGui. A colour whose red, green or blue byte exceeds its alpha adds
// light in premultiplied blending, which straight alpha cannot express: those channels saturate.
ImVec4 to_vec4(Rgba c);
ImU32 to_u32(Rgba c);

// --- Contrast -----------------------------------------------------------------------------------
//
// Text must stay readable on whatever surface it sits on: every text colour reaches
// `min_text_contrast` against its background (the WCAG ratio for body text).

inline constexpr float min_text_contrast = 4.5f;

// Relative luminance of the colour's red, green and blue bytes read as opaque sRGB: 0 for black,
// 1 for white.
float relative_luminance(Rgba c);
// (lighter + 0.05) / (darker + 0.05) of the two luminances: 1 for equal colours, 21 for black on
// white.
float contrast_ratio(Rgba a, Rgba b);

// `colour` moved just far enough toward black (on light backgrounds) or white (on dark ones) to
// reach `min_text_contrast` against every one of `backgrounds`; unchanged when it already does.
// Its alpha byte is kept.
Rgba readable_on(Rgba colour, std::span<const Rgba> backgrounds);

// --- Themes -------------------------------------------------------------------------------------

enum class Theme : std::uint8_t { Light = 0, Dark = 1, Red = 2 };

// Variant names as persisted ("Light", "Dark", "Red").
std::string_view name(Theme theme);
std::optional<Theme> theme_from_name(std::string_view name);

struct Palette {
    Rgba bg_deep;   // text-field and scroll backgrounds
    Rgba bg_panel;  // panel and window background
    Rgba bg_widget; // widgets and section headers
    Rgba border;    // thin borders and separator lines
    Rgba text;
    Rgba text_dim;
    Rgba accent; // links, selection, active borders, tab underline
};

// clang-format off
inline constexpr Palette light_palette{
    rgb(235, 233, 226), rgb(244, 242, 236), rgb(228, 225, 215), rgb(199, 195, 182),
    rgb(26, 26, 24), rgb(81, 80, 74), rgb(30, 95, 175)};
inline constexpr Palette dark_palette{
    rgb(17, 18, 17), rgb(26, 28, 26), rgb(36, 40, 36), rgb(58, 74, 58),
    rgb(0, 220, 80), rgb(44, 168, 86), rgb(0, 220, 80)};
inline constexpr Palette red_palette{
    rgb(15, 5, 5), rgb(25, 8, 8), rgb(35, 10, 10), rgb(60, 15, 15),
    rgb(250, 135, 120), rgb(225, 85, 75), rgb(235, 95, 80)};
// clang-format on

constexpr const Palette& palette(Theme theme) {
    switch (theme) {
    case Theme::Dark:
        return dark_palette;
    case Theme::Red:
        return red_palette;
    case Theme::Light:
        break;
    }
    return light_palette;
}

// The surfaces text of the theme is drawn on: text fields, panels, widgets and striped rows,
// selected rows.
std::array<Rgba, 4> text_surfaces(Theme theme);
// `colour` readable on every text surface of the theme.
Rgba readable(Rgba colour, Theme theme);
// `colour` readable on the surfaces of the current ImGui style, converted for ImGui: the colour a
// text item of a status colour (green, amber, red, a grey) is pushed with.
ImVec4 text_vec4(Rgba colour);
// `colour` readable both on the current style's surfaces and on a translucent `fill` laid over
// the window background: text on a tinted band.
Rgba readable_over(Rgba colour, Rgba fill);
// `text_vec4` that stays readable on the fills the style draws under an item while the pointer
// rests on it or presses it: the label of a tree node or a selectable row in a status colour.
ImVec4 hoverable_text_vec4(Rgba colour);

// Selection background: the accent at alpha 30 in Light, the widget background otherwise.
constexpr Rgba selection_bg(Theme theme) {
    const Palette& p = palette(theme);
    return theme == Theme::Light ? Rgba{p.accent.r, p.accent.g, p.accent.b, 30} : p.bg_widget;
}

// Spacing every theme uses (points).
inline constexpr float item_spacing_x = 6;
inline constexpr float item_spacing_y = 4;
inline constexpr float button_padding_x = 9;
inline constexpr float button_padding_y = 3;
inline constexpr float interact_width = 40; // minimum interactive widget size
inline constexpr float interact_height = 22;
inline constexpr float window_margin = 4; // windows, popups and menus, each side
inline constexpr float indent = 12;
inline constexpr float stroke_width = 1;
// Widest a tooltip grows before its text wraps (ImGui itself has no such setting).
inline constexpr float tooltip_width = 600;

// How much of the accent the fill of hovered and pressed widgets takes. ImGui draws one border
// colour for every state of a widget, so the hover cue goes into the fill.
inline constexpr float hover_accent_mix = 0.2f;
inline constexpr float active_accent_mix = 0.25f;

// The whole style of a theme for a default font of `font_size` points: ImGui's own light (Light)
// or dark (Dark, Red) style with the palette's colours, square corners and the spacing above.
// The frame padding grows vertically so that a one-line widget is `interact_height` high.
ImGuiStyle make_style(Theme theme, float font_size);
// Restyles the current context (make_style for its default font). Resets every size setting,
// so a GUI zoom (ScaleAllSizes) must be applied again afterwards.
void apply_theme(Theme theme);

// --- Fonts --------------------------------------------------------------------------------------

enum class Family : std::uint8_t { Proportional, Monospace };

inline constexpr float body_size = 13;  // default text
inline constexpr float small_size = 11; // ImGui has no small style of its own
// Registered font names (the baked fonts are named "<name> <size>").
inline constexpr std::string_view proportional_name = "Inter";
inline constexpr std::string_view monospace_name = "JetBrainsMono";

// Who rasterises the glyphs: FreeType (the station's) or Dear ImGui's own builder, stb_truetype
// (the browser client's, which has no FreeType). They shade the same outline differently: a stroke
// thinner than a pixel covers its pixels by different shares in each.
enum class Rasterizer : std::uint8_t { FreeType, DearImGui };

// What the atlas bakes: the sizes (points) of each family and the code points, as Dear ImGui
// ranges (first and last of each, ended by 0), and with which rasteriser. Text at a size not baked
// is drawn with the nearest.
struct FontSet {
    std::span<const float> proportional_sizes; // body_size among them: the default font
    std::span<const float> monospace_sizes;
    const ImWchar* ranges = nullptr;
    Rasterizer rasterizer = Rasterizer::FreeType;
};
// Every size the station's views draw text at, and Latin with its extensions, Greek, Cyrillic,
// punctuation and the symbol blocks the views use.
const FontSet& station_fonts();

// Registers "Inter" (proportional) and "JetBrainsMono" (monospace), both embedded in the binary,
// at the sizes of `set`, each backed by DejaVu Sans for symbols the face lacks and by drawn glyphs
// for the media symbols ⏷ ⏸ ⏹ ⏺ no installed font has; then builds the atlas with the set's
// rasteriser. The first font (Inter at body_size) is the default. Call once, before the first
// frame.
Result<void> setup_fonts(ImFontAtlas& atlas, const FontSet& set = station_fonts());
// The font of `family` baked nearest to `size` in the current context's atlas (the default font
// when the atlas has none of that family).
ImFont* font(Family family, float size);

// Pushes the font nearest to `size` for the lifetime of the object.
class ScopedFont {
public:
    ScopedFont(Family family, float size);
    ~ScopedFont();
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;
};

// Where a painted text sits relative to its position, as fractions of its own size
// (0 left/top, 0.5 centre, 1 right/bottom).
struct Anchor {
    float x = 0;
    float y = 0;
};
inline constexpr Anchor left_top{0, 0};
inline constexpr Anchor left_center{0, 0.5f};
inline constexpr Anchor center{0.5f, 0.5f};
inline constexpr Anchor right_center{1, 0.5f};

// Draws `text` at exactly `size` points straight into a draw list (no layout, no interaction)
// and returns its rectangle's minimum corner.
ImVec2 paint_text(ImDrawList& draw_list, ImVec2 pos, Anchor anchor, std::string_view text,
                  Family family, float size, Rgba colour);

// --- Headers and tabs ---------------------------------------------------------------------------

inline constexpr float header_height = 22;
inline constexpr float header_title_size = 10;
inline constexpr float header_title_inset = 8;
inline constexpr float tab_label_size = 12;
inline constexpr float tab_pick_rounding = 3;
inline constexpr float tab_pick_fill_opacity = 0.2f;
inline constexpr float tab_underline_width = 2;
inline constexpr float tab_dot_radius = 2.5f;
inline constexpr float tab_dot_inset_right = 4;
inline constexpr float tab_dot_inset_top = 5;

// Fill of a selected tab-group button: the accent at 20 % opacity.
constexpr Rgba tab_pick_fill(const Palette& p) {
    return scaled(p.accent, tab_pick_fill_opacity);
}

// Label of a selected tab-group button: the accent, readable on that fill over the strip's
// widget background.
Rgba tab_pick_label(const Palette& p);

// A section header across the available width: a 22-point band in bg_widget with a border line
// along its bottom and the title in upper case (size 10, text_dim) 8 points from the left.
void panel_header(const Palette& palette, std::string_view title);

// One selector button of a top-level tab group; returns true when it was clicked (pressed on it
// this frame, or released after a press on it).
bool tab_group_pick_button(const Palette& palette, bool selected, std::string_view label);
// One tab label with an underline when selected and an optional status dot; returns clicks as
// above.
bool tab_underline_dot_button(const Palette& palette, bool selected, std::string_view label,
                              std::optional<Rgba> dot);

template <class T>
void tab_group_pick(const Palette& palette, T& current, const T& value, std::string_view label) {
    if (tab_group_pick_button(palette, current == value, label)) current = value;
}

template <class T>
void tab_underline_dot(const Palette& palette, T& current, const T& value, std::string_view label,
                       std::optional<Rgba> dot = std::nullopt) {
    if (tab_underline_dot_button(palette, current == value, label, dot)) current = value;
}

} // namespace theme
