// Themes, colour conversion, fonts and the header and tab helpers.
#include "imgui_fixture.hpp"
#include "ui/theme.hpp"
#include "util/text_case.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

namespace core_ui_theme_test {

namespace {

using test_support::ImGuiFixture;
using theme::Rgba;
using theme::Theme;

TEST(ThemeColour, PremultipliedBytesConvertToStraightAlpha) {
    struct Case {
        const char* name;
        Rgba colour;
        ImU32 want;
    };
    const Case cases[] = {
        {"opaque stays as it is", theme::rgb(42, 111, 200), IM_COL32(42, 111, 200, 255)},
        {"accent at 20 %", Rgba{8, 22, 40, 51}, IM_COL32(40, 110, 200, 51)},
        {"transparent is nothing", Rgba{0, 0, 0, 0}, IM_COL32(0, 0, 0, 0)},
        // More light than alpha allows: straight alpha cannot hold it, the channels saturate.
        {"additive light saturates", Rgba{42, 111, 200, 30}, IM_COL32(255, 255, 255, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(theme::to_u32(c.colour), c.want);
    }
}

TEST(ThemeColour, ScaledAndOverFollowPremultipliedArithmetic) {
    // The fill is one fifth of 30, 95, 175 at full alpha. All four bytes shrink together, which
    // keeps the colour premultiplied.
    EXPECT_EQ(theme::tab_pick_fill(theme::light_palette), (Rgba{6, 19, 35, 51}));
    // Scaling by 0.2 takes 220 to 44, 80 to 16 and the alpha 255 to 51.
    EXPECT_EQ(theme::scaled(theme::rgb(0, 220, 80), 0.2f), (Rgba{0, 44, 16, 51}));
    // Half-transparent black over white is mid grey; additive light saturates.
    EXPECT_EQ(theme::over(Rgba{0, 0, 0, 128}, theme::rgb(255, 255, 255)),
              theme::rgb(127, 127, 127));
    // Each channel is the top colour plus the bottom one times (255 - alpha) / 255. For red that
    // is 42 + 244 × 225 / 255, about 257, so the sum has to be clamped; without the clamp a byte
    // would wrap round to nearly black.
    EXPECT_EQ(theme::over(Rgba{42, 111, 200, 30}, theme::rgb(244, 242, 236)),
              theme::rgb(255, 255, 255));
}

TEST(ThemeNames, RoundTripAndRejectUnknown) {
    for (Theme t : {Theme::Light, Theme::Dark, Theme::Red})
        EXPECT_EQ(theme::theme_from_name(theme::name(t)), t);
    // Lookup is exact, so a lower-case spelling is not accepted, and an unknown or empty name
    // gives no value instead of some default theme.
    EXPECT_FALSE(theme::theme_from_name("red").has_value());
    EXPECT_FALSE(theme::theme_from_name("").has_value());
}

// Every palette colour of a theme, as ImGui holds it.
std::vector<ImU32> palette_colours(const theme::Palette& p) {
    std::vector<ImU32> out;
    for (Rgba c : {p.bg_deep, p.bg_panel, p.bg_widget, p.border, p.text, p.text_dim, p.accent})
        out.push_back(theme::to_u32(c));
    return out;
}

TEST(ApplyTheme, RedAfterLightLeavesNoLightColour) {
    ImGuiFixture ui;
    theme::apply_theme(Theme::Light);
    // Applied on top of Light in the same context, so an entry that Red forgets to set would still
    // hold its Light colour.
    theme::apply_theme(Theme::Red);
    // This reference style is made from scratch and knows nothing of the themes applied before it.
    const ImGuiStyle want = theme::make_style(Theme::Red, theme::body_size);
    // Supplies ImGui's own dark colours for the entries a theme does not replace.
    ImGuiStyle dark_builtin;
    ImGui::StyleColorsDark(&dark_builtin);
    const auto light = palette_colours(theme::light_palette);
    const auto red = palette_colours(theme::red_palette);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        SCOPED_TRACE(ImGui::GetStyleColorName(i));
        // Colours are held as floats, but they are compared as packed bytes so that tiny float
        // differences do not matter.
        const ImU32 got = ImGui::ColorConvertFloat4ToU32(ui.style().Colors[i]);
        EXPECT_EQ(got, ImGui::ColorConvertFloat4ToU32(want.Colors[i]));
        // Comparing with the reference alone would miss a Light colour built into the Red style
        // itself, so each entry is also checked against the Light palette.
        EXPECT_EQ(std::ranges::count(light, got), 0);
    }
    // Replaced colours follow the Red palette; the untouched ones are ImGui's dark colours.
    const auto u32 = [&](ImGuiCol c) {
        return ImGui::ColorConvertFloat4ToU32(ui.style().Colors[c]);
    };
    const theme::Palette& p = theme::red_palette;
    EXPECT_EQ(u32(ImGuiCol_Text), theme::to_u32(p.text));
    EXPECT_EQ(u32(ImGuiCol_TextDisabled), theme::to_u32(p.text_dim));
    EXPECT_EQ(u32(ImGuiCol_WindowBg), theme::to_u32(p.bg_panel));
    EXPECT_EQ(u32(ImGuiCol_PopupBg), theme::to_u32(p.bg_panel));
    EXPECT_EQ(u32(ImGuiCol_Border), theme::to_u32(p.border));
    EXPECT_EQ(u32(ImGuiCol_FrameBg), theme::to_u32(p.bg_deep));
    EXPECT_EQ(u32(ImGuiCol_Button), theme::to_u32(p.bg_widget));
    EXPECT_EQ(u32(ImGuiCol_Header), theme::to_u32(p.bg_widget)); // the Red selection
    EXPECT_EQ(u32(ImGuiCol_TableRowBgAlt), theme::to_u32(p.bg_widget));
    EXPECT_EQ(u32(ImGuiCol_NavHighlight), theme::to_u32(p.accent));
    EXPECT_EQ(ui.style().Colors[ImGuiCol_PlotLines].x, dark_builtin.Colors[ImGuiCol_PlotLines].x);
    // The text colour matches exactly one of the seven Red palette entries, so the text check
    // above cannot pass through another role that happens to share its colour.
    EXPECT_EQ(std::ranges::count(red, u32(ImGuiCol_Text)), 1);
}

TEST(ApplyTheme, SpacingAndSquareCorners) {
    for (Theme t : {Theme::Light, Theme::Dark, Theme::Red}) {
        SCOPED_TRACE(std::string(theme::name(t)));
        // Vertical padding is half of what the font leaves of 22 points, but never under 3. Size
        // 13 gives (22 - 13) / 2 = 4.5; size 18 would give 2 and is raised to 3, so such a widget
        // grows past 22.
        const ImGuiStyle s = theme::make_style(t, theme::body_size);
        EXPECT_EQ(s.ItemSpacing.x, 6);
        EXPECT_EQ(s.ItemSpacing.y, 4);
        EXPECT_EQ(s.FramePadding.x, 9);
        // A 13-point font needs 4.5 points above and below to make a 22-point widget.
        EXPECT_EQ(s.FramePadding.y, 4.5f);
        EXPECT_EQ(s.WindowPadding.x, 4);
        EXPECT_EQ(s.WindowPadding.y, 4);
        EXPECT_EQ(s.IndentSpacing, 12);
        for (float r : {s.WindowRounding, s.ChildRounding, s.FrameRounding, s.PopupRounding,
                        s.ScrollbarRounding, s.GrabRounding, s.TabRounding})
            EXPECT_EQ(r, 0);
        EXPECT_EQ(s.WindowBorderSize, 1);
        EXPECT_EQ(s.FrameBorderSize, 1);
        // Settings the theme leaves alone keep ImGui's values.
        EXPECT_EQ(s.ItemInnerSpacing.x, ImGuiStyle().ItemInnerSpacing.x);
        EXPECT_EQ(s.ScrollbarSize, ImGuiStyle().ScrollbarSize);
    }
    // A big font keeps the button padding of 3.
    EXPECT_EQ(theme::make_style(Theme::Dark, 18).FramePadding.y, 3);
}

TEST(ApplyTheme, OneLineWidgetIsTheInteractHeight) {
    ImGuiFixture ui;
    theme::apply_theme(Theme::Dark);
    ui.frame([&] {
        ImGui::Button("OK");
        // The rectangle is stored under a name right after the widget it belongs to and read back
        // once the frame is over. Another widget in between would break that pairing.
        ui.remember("button");
    });
    EXPECT_EQ(ui.rect("button").height(), theme::interact_height);
    // The 9 is the horizontal frame padding, once on each side of the text.
    EXPECT_EQ(ui.rect("button").width(), ImGui::CalcTextSize("OK").x + 2 * 9);
}

TEST(ThemeColour, SelectionBackgroundPerTheme) {
    // The channels reach or exceed the alpha of 30, so in premultiplied form this adds light
    // instead of covering what is below. Dark and Red simply use their opaque widget background.
    EXPECT_EQ(theme::selection_bg(Theme::Light), (Rgba{30, 95, 175, 30}));
    EXPECT_EQ(theme::selection_bg(Theme::Dark), theme::dark_palette.bg_widget);
    EXPECT_EQ(theme::selection_bg(Theme::Red), theme::red_palette.bg_widget);
}

TEST(ThemeFonts, BothFamiliesAtTheirSizesWithTheSymbolsTheUiUses) {
    ImGuiFixture ui;
    // ImGui falls back to the first font of the atlas when no other default is set, so the
    // 13-point body face has to be loaded first.
    ImFont* body = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_STREQ(body->ConfigData->Name, "Inter 13");
    for (float size : {9.0f, 10.0f, 12.0f, 15.0f, 22.0f}) {
        ImFont* f = theme::font(theme::Family::Proportional, size);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->FontSize, size);
        // Only the start of the name is compared, because the rest of it carries the size.
        EXPECT_TRUE(std::string_view(f->ConfigData->Name).starts_with("Inter "));
    }
    ImFont* mono = theme::font(theme::Family::Monospace, 11);
    EXPECT_TRUE(std::string_view(mono->ConfigData->Name).starts_with("JetBrainsMono "));
    EXPECT_EQ(mono->FontSize, 11);
    // Between baked sizes the nearest wins.
    EXPECT_EQ(theme::font(theme::Family::Proportional, 21)->FontSize, 22);
    // A size above all baked ones is not an error and bakes nothing new: the closest font, 18, is
    // returned. Callers must therefore not assume that they get the size they asked for.
    EXPECT_EQ(theme::font(theme::Family::Monospace, 40)->FontSize, 18);

    // Cyrillic (Ukrainian letters included), degrees, dashes, arrows, the gear, the
    // check mark, the triangles and the drawn media symbols.
    const char32_t needed[] = {U'Ж', U'ґ', U'є',   U'ї',   U'°',   U'—',   U'–', U'→', U'←',
                               U'↔', U'−', U'≤',   U'№',   U'▲',   U'▼',   U'●', U'★', U'⚙',
                               U'✓', U'…', U'⏷', U'⏸', U'⏹', U'⏺', U'×', U'µ', U'φ'};
    // Both families are checked because either may have to draw these symbols, and a gap filled in
    // one says nothing about the other.
    for (ImFont* f : {body, mono}) {
        for (char32_t c : needed) {
            SCOPED_TRACE(static_cast<unsigned>(c));
            // FindGlyph would quietly hand back the replacement glyph for a missing character and
            // hide the gap. The NoFallback form returns null instead, which the next check needs.
            const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
            ASSERT_NE(g, nullptr);
            // A glyph with zero advance would let the next character be drawn over it.
            EXPECT_GT(g->AdvanceX, 0);
        }
    }
    // The drawn triangle sits inside the line, under the cap height.
    const ImFontGlyph* tri = body->FindGlyphNoFallback(0x23F7);
    // Glyph Y values run downwards from the top of the line and Ascent is the baseline. Y0 at or
    // above 0 and Y1 at or under Ascent therefore keep the triangle from sticking out on either
    // side.
    EXPECT_GE(tri->Y0, 0);
    EXPECT_LE(tri->Y1, body->Ascent);
    EXPECT_TRUE(tri->Visible);
}

TEST(ThemeFonts, TheFaceWinsOverItsFallback) {
    ImGuiFixture ui;
    // Inter and JetBrains Mono give 'A' different advances; DejaVu only fills gaps.
    ImFont* body = theme::font(theme::Family::Proportional, 13);
    ImFont* mono = theme::font(theme::Family::Monospace, 13);
    // Equal advances for the narrow i and the wide W are the mark of a fixed-width face, and
    // unequal ones that of a proportional face. If the gap-filling font were used for plain
    // letters in both families, the two checks could not both hold.
    EXPECT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('W')->AdvanceX);
    EXPECT_NE(body->FindGlyph('i')->AdvanceX, body->FindGlyph('W')->AdvanceX);
}

// Case mapping has to cover Cyrillic and Greek as well as ASCII, and characters without case, such
// as the degree sign, stay as they are. In the last check 0xC3 announces a two-byte character, but
// B cannot continue it, so the byte is copied alone and B is still lowered. That literal is split
// because "\xC3B" would be read as one longer hex escape.
TEST(TextCase, UnicodeLowerAndUpper) {
    EXPECT_EQ(text::to_lower("Max ALT"), "max alt");
    EXPECT_EQ(text::to_lower("ВИСОТА Ґ Є Ї"), "висота ґ є ї");
    EXPECT_EQ(text::to_upper("compass ґанок φ"), "COMPASS ҐАНОК Φ");
    EXPECT_EQ(text::to_upper("°→ 12"), "°→ 12");
    // Broken UTF-8 passes through untouched.
    EXPECT_EQ(text::to_lower(std::string("A\xC3") + "B"), std::string("a\xC3") + "b");
}

TEST(PanelHeader, EmptyTitleStillDrawsTheBandAndItsLine) {
    ImGuiFixture ui;
    theme::apply_theme(Theme::Light);
    const theme::Palette& p = theme::light_palette;
    ui.frame([&] {
        theme::panel_header(p, "");
        ui.remember("header");
    });
    const auto band = ui.colour_bounds(theme::to_u32(p.bg_widget));
    // The bounds are empty when nothing was drawn in that colour, so this must hold before band is
    // dereferenced below.
    ASSERT_TRUE(band.has_value());
    EXPECT_EQ(band->height(), theme::header_height);
    // The band has to span the whole width the header takes in the layout, even with no text to
    // stretch it.
    EXPECT_EQ(band->width(), ui.rect("header").width());
    EXPECT_EQ(ui.rect("header").height(), theme::header_height);
    const auto line = ui.colour_bounds(theme::to_u32(p.border));
    ASSERT_TRUE(line.has_value());
    // Lines are drawn as quads wider than the stroke (anti-aliasing): compare their centre.
    EXPECT_NEAR(line->center().y, band->max.y - 0.5f, 0.01f);
    EXPECT_EQ(line->width(), band->width());
}

TEST(PanelHeader, TitleIsUpperCaseDimText) {
    ImGuiFixture ui;
    theme::apply_theme(Theme::Dark);
    const theme::Palette& p = theme::dark_palette;
    ui.frame([&] { theme::panel_header(p, "Batteries і ґвинти"); });
    // The mixed-case title is upper-cased on drawing, Ukrainian letters included. On failure the
    // collected text is printed to show what was drawn instead.
    EXPECT_TRUE(ui.drew_text("BATTERIES І ҐВИНТИ")) << ui.text();
    EXPECT_GT(ui.vertex_count(theme::to_u32(p.text_dim)), 0);
}

// The pick helper compares and assigns values of the caller's own type. An enum is used here and a
// plain int in the underline test, so both kinds are exercised.
enum class Group { Flight, Setup };

TEST(TabGroupPick, SelectedFillIsTheAccentAtTwentyPercent) {
    ImGuiFixture ui;
    theme::apply_theme(Theme::Light);
    const theme::Palette& p = theme::light_palette;
    Group current = Group::Flight;
    // ImGui rebuilds its widgets every frame, so the same body is passed to each frame and mouse
    // step. It captures current by reference, which lets a press in one frame decide what the next
    // one draws.
    auto body = [&] {
        theme::tab_group_pick(p, current, Group::Flight, "Flight");
        ui.remember("flight");
        ImGui::SameLine();
        theme::tab_group_pick(p, current, Group::Setup, "Setup");
        ui.remember("setup");
    };
    ui.frame(body);
    // The light accent at a fifth of its strength, converted the way it reaches the draw list.
    // Searching for this colour finds the selected fill without needing access to the widget.
    const ImU32 fill = theme::to_u32(Rgba{6, 19, 35, 51});
    const auto drawn = ui.colour_bounds(fill);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_TRUE(ui.rect("flight").contains(drawn->center()));
    EXPECT_FALSE(ui.rect("setup").contains(drawn->center()));
    EXPECT_EQ(ui.rect("flight").height(), theme::interact_height);

    // The selection changes at the press already.
    ui.move_mouse(ui.rect("setup").center(), body);
    // The pointer is already over the second tab, and the button goes down for one frame without
    // being released. The value has to change in that frame, and the release afterwards must not
    // change it again.
    ui.set_mouse_down(true);
    ui.frame(body);
    EXPECT_EQ(current, Group::Setup);
    ui.set_mouse_down(false);
    ui.frame(body);
    EXPECT_EQ(current, Group::Setup);
}

TEST(TabUnderlineDot, UnderlineWhenSelectedAndDotOnlyWhenGiven) {
    ImGuiFixture ui;
    theme::apply_theme(Theme::Light); // Dark draws its text in the accent colour
    const theme::Palette& p = theme::light_palette;
    const Rgba dot = theme::rgb(255, 160, 0);
    int current = 1;
    // Left without a value, so the second tab is asked to draw no dot, while the first always gets
    // one.
    std::optional<Rgba> dot_of_two;
    auto body = [&] {
        theme::tab_underline_dot(p, current, 1, "Status", dot);
        ui.remember("one");
        ImGui::SameLine();
        theme::tab_underline_dot(p, current, 2, "Map", dot_of_two);
        ui.remember("two");
    };
    ui.frame(body);
    const auto underline = ui.colour_bounds(theme::to_u32(p.accent));
    ASSERT_TRUE(underline.has_value());
    // The line spans the whole tab and lies inside its bottom edge, so its centre is half a stroke
    // above that edge.
    EXPECT_EQ(underline->width(), ui.rect("one").width());
    EXPECT_NEAR(underline->center().y, ui.rect("one").max.y - theme::tab_underline_width / 2,
                0.01f);
    const auto circle = ui.colour_bounds(theme::to_u32(dot));
    ASSERT_TRUE(circle.has_value());
    // The dot's centre is 4 px in from the right edge and 5 px down from the top. Half a pixel is
    // allowed because smooth edges widen the drawn shape.
    EXPECT_NEAR(circle->center().x, ui.rect("one").max.x - 4, 0.5f);
    EXPECT_NEAR(circle->center().y, ui.rect("one").min.y + 5, 0.5f);
    EXPECT_NEAR(circle->width(), 2 * theme::tab_dot_radius, 1.5f); // inside the soft edge
    // Only one dot: the second tab has none, and it still selects on a click.
    ui.click("two", body);
    EXPECT_EQ(current, 2);
    const auto dots = ui.colour_bounds(theme::to_u32(dot));
    ASSERT_TRUE(dots.has_value());
    EXPECT_TRUE(ui.rect("one").contains(dots->center()));
    EXPECT_FALSE(ui.rect("two").contains(dots->min));
}

TEST(PaintText, AnchorsAndLogsTheText) {
    ImGuiFixture ui;
    ImVec2 left{};
    ImVec2 right{};
    ui.frame([&] {
        ImDrawList& dl = *ImGui::GetWindowDrawList();
        // The returned point is the top left corner of the text, not the anchor. Centred on y 100,
        // an 18-point line starts at 100 - 18 / 2 = 91.
        left = theme::paint_text(dl, ImVec2(100, 100), theme::left_center, "ALT",
                                 theme::Family::Monospace, 18, theme::rgb(0, 220, 80));
        right = theme::paint_text(dl, ImVec2(100, 200), theme::right_center, "ALT",
                                  theme::Family::Monospace, 18, theme::rgb(0, 220, 80));
    });
    EXPECT_TRUE(ui.drew_text("ALT"));
    EXPECT_EQ(left.x, 100);
    EXPECT_EQ(left.y, 91);
    // FLT_MAX means no width limit and 0 means no wrapping, so this is the plain width of the text
    // on one line. A right anchor moves the start back by that width and rounds it to a whole
    // pixel, which keeps the glyphs sharp.
    const float width =
        theme::font(theme::Family::Monospace, 18)->CalcTextSizeA(18, FLT_MAX, 0, "ALT").x;
    EXPECT_EQ(right.x, std::round(100 - width));
}

} // namespace

} // namespace core_ui_theme_test
