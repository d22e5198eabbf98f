// Readable text: every text colour of every theme against the background it is drawn on, and the
// adjustment that keeps the status colours readable on both light and dark surfaces.
#include "app/chrome/connection_bar.hpp"
#include "app/chrome/header.hpp"
#include "imgui_fixture.hpp"
#include "ui/hud.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/param_kit/param_kit.hpp"
#include "views/status/model.hpp"
#include "views/toolkit.hpp"

#include <array>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace views_contrast_test {

namespace {

using theme::Rgba;
using theme::Theme;

constexpr Rgba black = theme::rgb(0, 0, 0);
constexpr Rgba white = theme::rgb(255, 255, 255);
// The theme loops below run over this list and not over the enum, so a theme missing here is
// tested nowhere in the file.
constexpr std::array themes{Theme::Light, Theme::Dark, Theme::Red};

// The expected values follow the WCAG formula (lighter + 0.05) / (darker + 0.05), where the terms
// are relative luminances. White over black gives 1.05 / 0.05 = 21. Green weighs 0.7152, so on
// black it gives 0.7652 / 0.05 = 15.30; blue weighs 0.0722 and gives 2.44.
TEST(Contrast, RatioOfKnownPairs) {
    struct Case {
        const char* name;
        Rgba a, b;
        float want;
    };
    const Case cases[] = {
        {"black on white is the largest", black, white, 21.0f},
        {"order does not matter", white, black, 21.0f},
        {"a colour on itself", theme::rgb(90, 140, 30), theme::rgb(90, 140, 30), 1.0f},
        // The grey usually quoted as the lightest that passes on white.
        {"#767676 on white", theme::rgb(118, 118, 118), white, 4.54f},
        {"mid grey on black", theme::rgb(128, 128, 128), black, 5.32f},
        {"pure green weighs most", theme::rgb(0, 255, 0), black, 15.3f},
        {"pure blue weighs least", theme::rgb(0, 0, 255), black, 2.44f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance covers expected values rounded to two decimals: green on black is really
        // 15.304.
        EXPECT_NEAR(theme::contrast_ratio(c.a, c.b), c.want, 0.01f);
    }
}

TEST(Contrast, ReadableOnReachesTheMinimumAndKeepsWhatAlreadyPasses) {
    // Each inner list is one set of surfaces that a single result has to satisfy at the same time,
    // as when the same text colour appears on a panel and on a field.
    const std::vector<std::vector<Rgba>> surface_sets = {
        {white},
        {black},
        {theme::rgb(119, 119, 119)}, // the middle: black and white only just pass
        {theme::rgb(235, 233, 226), theme::rgb(244, 242, 236), theme::rgb(228, 225, 215)},
        {theme::rgb(17, 18, 17), theme::rgb(26, 28, 26), theme::rgb(36, 40, 36)},
        {theme::rgb(200, 220, 200), theme::rgb(250, 250, 250)}, // a tinted band beside a panel
    };
    for (const auto& surfaces : surface_sets) {
        // Steps of 51 hit 0, 51, 102, 153, 204 and 255, so both ends of a channel are included:
        // 216 colours for each set of surfaces.
        for (int r = 0; r < 256; r += 51)
            for (int g = 0; g < 256; g += 51)
                for (int b = 0; b < 256; b += 51) {
                    // Alpha is 200 and not the opaque 255, so a result that lost the alpha of its
                    // input fails the check further down.
                    const Rgba colour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                      static_cast<std::uint8_t>(b), 200};
                    const Rgba got = theme::readable_on(colour, surfaces);
                    SCOPED_TRACE(fmt::format("{},{},{} on {},{},{}", r, g, b, surfaces[0].r,
                                             surfaces[0].g, surfaces[0].b));
                    // The result is measured against each surface separately; passing on the first
                    // or on an average would not be enough.
                    for (Rgba s : surfaces)
                        EXPECT_GE(theme::contrast_ratio(got, s), theme::min_text_contrast);
                    EXPECT_EQ(got.a, colour.a);
                    // Here the unadjusted colour is measured. If it reaches the minimum on each
                    // surface of the set, it has to come back unchanged, alpha included. A colour
                    // that fails on even one surface may be changed.
                    bool passed = true;
                    for (Rgba s : surfaces)
                        passed =
                            passed && theme::contrast_ratio(colour, s) >= theme::min_text_contrast;
                    if (passed) EXPECT_EQ(got, colour);
                }
    }
}

TEST(Contrast, ReadableKeepsTheHueOfAStatusColour) {
    // Amber on the light panels darkens to a brown, not to a grey: red stays above green, green
    // above blue.
    const Rgba got = theme::readable(views::toolkit::amber, Theme::Light);
    EXPECT_GT(got.r, got.g);
    EXPECT_GT(got.g, got.b);
    // A lower red channel shows that the adjustment did take place and went towards dark.
    EXPECT_LT(got.r, views::toolkit::amber.r);
    // The dark theme's panels already carry amber as it is.
    EXPECT_EQ(theme::readable(views::toolkit::amber, Theme::Dark), views::toolkit::amber);
}

// One combination to measure. The background has to be the colour finally seen, so translucent
// fills go through theme::over before they are stored here.
struct Pair {
    std::string name;
    Rgba text;
    Rgba background;
};

// Every text colour of a theme with each background it is drawn on.
std::vector<Pair> theme_pairs(Theme t) {
    const theme::Palette& p = theme::palette(t);
    const std::array<Rgba, 4> surfaces = theme::text_surfaces(t);
    // The names are matched to the surfaces by index, so they must keep the order and the count of
    // theme::text_surfaces.
    const char* surface_names[] = {"text field", "panel", "widget", "selected row"};
    std::vector<Pair> out;
    // Adds one pair per surface: a single text colour yields four entries.
    auto on_surfaces = [&](const std::string& name, Rgba text) {
        for (std::size_t i = 0; i < surfaces.size(); ++i)
            out.push_back({name + " on " + surface_names[i], text, surfaces[i]});
    };
    on_surfaces("text", p.text);
    on_surfaces("weak text", p.text_dim);
    on_surfaces("accent", p.accent);
    // The label is seen on the fill mixed with the widget background, so that mix is what the
    // ratio is taken against.
    out.push_back({"selected group label", theme::tab_pick_label(p),
                   theme::over(theme::tab_pick_fill(p), p.bg_widget)});

    // The fixed colours the views draw text with, through the theme's readable form.
    const std::pair<const char*, Rgba> fixed[] = {
        {"toolkit green", views::toolkit::green},
        {"toolkit amber", views::toolkit::amber},
        {"toolkit red", views::toolkit::red},
        {"toolkit grey", views::toolkit::grey},
        {"toolkit dim grey", views::toolkit::dim_grey},
        {"parameters grey", *views::param_kit::tone_rgba(views::param_kit::Tone::Grey)},
        {"hint marker", hint::marker_colour},
        {"connection bar green", app::connection_bar::link_green},
        {"connection bar amber", app::connection_bar::amber},
        {"connection bar red", app::connection_bar::alarm_red},
        {"header green", app::header::green},
        {"header amber", app::header::amber},
    };
    for (const auto& [name, colour] : fixed)
        on_surfaces(name, theme::readable(colour, t));

    // The HUD: its rows sit on the panel below the horizon, the heading in its box.
    const hud::Colours& h = hud::colours(t);
    // Unlike the fixed colours above, these are not passed through theme::readable: the HUD
    // palette of each theme has to be readable as it stands.
    const std::pair<const char*, Rgba> hud_text[] = {
        {"HUD value", h.value},         {"HUD label", h.label},
        {"HUD red alert", h.alert_red}, {"HUD amber alert", h.alert_amber},
        {"HUD ok", h.ok_green},
    };
    for (const auto& [name, colour] : hud_text)
        out.push_back({std::string(name) + " on panel", colour, p.bg_panel});
    out.push_back({"HUD heading", h.value, theme::over(h.heading_fill, p.bg_panel)});

    // ImGui's own widgets: labels on buttons in every state, on fields, on headers.
    const ImGuiStyle style = theme::make_style(t, theme::body_size);
    // Turns ImGui's float colour into the byte form that contrast_ratio takes. The shift macros
    // follow ImGui's packed channel order, which is a build option, and the cast keeps the low
    // byte of each shifted value.
    auto bytes = [](const ImVec4& c) {
        const ImU32 u = ImGui::ColorConvertFloat4ToU32(c);
        return theme::rgb(static_cast<std::uint8_t>(u >> IM_COL32_R_SHIFT),
                          static_cast<std::uint8_t>(u >> IM_COL32_G_SHIFT),
                          static_cast<std::uint8_t>(u >> IM_COL32_B_SHIFT));
    };
    // Each fill is paired with the palette's main text colour, taken from the style that
    // make_style returns, so no frame has to be drawn.
    const std::pair<const char*, ImGuiCol> widget_fills[] = {
        {"button", ImGuiCol_Button},
        {"hovered button", ImGuiCol_ButtonHovered},
        {"pressed button", ImGuiCol_ButtonActive},
        {"field", ImGuiCol_FrameBg},
        {"hovered field", ImGuiCol_FrameBgHovered},
        {"header", ImGuiCol_Header},
        {"hovered header", ImGuiCol_HeaderHovered},
        {"table header", ImGuiCol_TableHeaderBg},
        {"tab", ImGuiCol_Tab},
        {"active tab", ImGuiCol_TabActive},
        {"title", ImGuiCol_TitleBg},
    };
    for (const auto& [name, col] : widget_fills)
        out.push_back({std::string("label on ") + name, p.text, bytes(style.Colors[col])});
    return out;
}

// For each theme this measures 78 pairs: 12 from the palette text, 1 group label, 48 from the
// fixed colours, 6 from the HUD and 11 widget fills. The checks are EXPECT, so one run lists each
// pair that falls short.
TEST(Contrast, EveryTextColourOfEveryThemeOnItsBackground) {
    for (Theme t : themes) {
        for (const Pair& pair : theme_pairs(t)) {
            SCOPED_TRACE(fmt::format("{}: {}", theme::name(t), pair.name));
            EXPECT_GE(theme::contrast_ratio(pair.text, pair.background), theme::min_text_contrast);
        }
    }
}

TEST(Contrast, ButtonLabelsOnTheirFills) {
    for (auto kind :
         {widgets::ButtonKind::Green, widgets::ButtonKind::Red, widgets::ButtonKind::Amber}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const widgets::ButtonColours c = widgets::button_colours(kind);
        // Both colours are dereferenced below, so a kind without a fill or a label has to end the
        // test here.
        ASSERT_TRUE(c.fill && c.text);
        EXPECT_GE(theme::contrast_ratio(*c.text, *c.fill), theme::min_text_contrast);
    }
}

TEST(Contrast, ColouredTextIsDrawnInTheReadableForm) {
    // What the views draw goes through the helpers, and they adjust against the theme in force.
    for (Theme t : themes) {
        SCOPED_TRACE(theme::name(t));
        // The fixture is built anew for each theme, so the counts below come from a frame drawn
        // after that theme was applied.
        test_support::ImGuiFixture ui;
        theme::apply_theme(t);
        ui.frame([] {
            views::toolkit::coloured_text("Pre-arm", views::toolkit::amber);
            widgets::label({.text = "Grey", .colour = views::toolkit::grey});
        });
        const Rgba amber = theme::readable(views::toolkit::amber, t);
        const Rgba grey = theme::readable(views::toolkit::grey, t);
        // The colour is looked for in the vertices that were drawn, which proves that the helper
        // adjusted it and not just that theme::readable can.
        EXPECT_GT(ui.vertex_count(theme::to_u32(amber)), 0);
        EXPECT_GT(ui.vertex_count(theme::to_u32(grey)), 0);
        // Where the theme already carries the colour, as with amber on Dark, raw and readable are
        // equal. Their count is then above zero, so demanding zero would contradict the check
        // before.
        if (amber != views::toolkit::amber)
            EXPECT_EQ(ui.vertex_count(theme::to_u32(views::toolkit::amber)), 0);
        if (grey != views::toolkit::grey)
            EXPECT_EQ(ui.vertex_count(theme::to_u32(views::toolkit::grey)), 0);
    }
}

} // namespace

} // namespace views_contrast_test
