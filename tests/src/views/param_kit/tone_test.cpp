// The tones of the parameter views: the set-up tabs' colours, drawn the way their text helpers
// draw them, in every theme.
#include "imgui_fixture.hpp"
#include "ui/theme.hpp"
#include "views/param_kit/param_kit.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace views_param_kit_tone_test {

namespace {

using views::param_kit::Tone;
namespace kit = views::param_kit;
namespace tk = views::toolkit;

// One expected result for each tone. An empty `fixed` means `tone_rgba` itself must return no
// colour, because the tone then follows whatever the current style holds.
struct Case {
    const char* name;
    Tone tone;
    std::optional<theme::Rgba> fixed; // none: the style's own text colour
};
// Weak and Default both lack a fixed colour, so `fixed` alone can't tell them apart; the drawing
// test below also looks at `tone` to choose between disabled and normal text.
const Case cases[] = {
    {"green", Tone::Green, tk::green},  {"amber", Tone::Amber, tk::amber},
    {"red", Tone::Red, tk::red},        {"grey", Tone::Grey, theme::rgb(180, 180, 180)},
    {"weak", Tone::Weak, std::nullopt}, {"default", Tone::Default, std::nullopt},
};

TEST(ParamKitTone, FixedColoursAreTheSetUpTabsOnes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::tone_rgba(c.tone), c.fixed);
    }
}

TEST(ParamKitTone, TextAndLinesDrawAsTheToolkitDrawsTheSameColour) {
    test_support::ImGuiFixture ui;
    // The theme goes on before either frame, since the expected colours are read from the style in
    // force while the frame is built.
    for (const theme::Theme t : {theme::Theme::Dark, theme::Theme::Light, theme::Theme::Red}) {
        theme::apply_theme(t);
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} in theme {}", c.name, theme::name(t)));
            // What the toolkit draws for the same colour: its coloured text, its weak text, or
            // plain text.
            ImVec4 want{};
            ImU32 want_line = 0;
            ui.frame([&] {
                if (c.fixed) {
                    want = theme::text_vec4(*c.fixed);
                    want_line = theme::to_u32(*c.fixed);
                    tk::coloured_text("Wg", c.fixed);
                } else if (c.tone == Tone::Weak) {
                    want = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
                    want_line = ImGui::GetColorU32(ImGuiCol_TextDisabled);
                    tk::weak_text("Wg");
                } else {
                    want = ImGui::GetStyleColorVec4(ImGuiCol_Text);
                    want_line = ImGui::GetColorU32(ImGuiCol_Text);
                    tk::text("Wg");
                }
            });
            // Compared in packed 32-bit form, the form in which `vertex_count` takes a colour, so
            // float rounding below one colour step doesn't matter.
            const ImU32 want_u32 = ImGui::ColorConvertFloat4ToU32(want);
            // Taken before the second `ui.frame`, so that the toolkit's own drawing is what the
            // tone's drawing is measured against.
            const int toolkit_vertices = ui.vertex_count(want_u32);
            // Without this, two frames that drew nothing in the colour would compare 0 with 0 and
            // pass.
            ASSERT_GT(toolkit_vertices, 0);

            ImVec4 colour{};
            ImU32 line = 0;
            ui.frame([&] {
                colour = kit::tone_colour(c.tone);
                line = kit::tone_line_colour(c.tone);
                kit::tone_text(c.tone, "Wg");
            });
            EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(colour), want_u32);
            EXPECT_EQ(line, want_line);
            EXPECT_EQ(ui.vertex_count(want_u32), toolkit_vertices) << "the same glyphs";
            EXPECT_TRUE(ui.drew_text("Wg"));
        }
    }
}

TEST(ParamKitTone, ScopedToneColoursTheItemsOfItsScopeOnly) {
    test_support::ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Dark);
    ImU32 red = 0;
    ImU32 text = 0;
    ui.frame([&] {
        red = ImGui::ColorConvertFloat4ToU32(kit::tone_colour(Tone::Red));
        text = ImGui::GetColorU32(ImGuiCol_Text);
        {
            // A named object, so the tone lasts until the closing brace; an unnamed temporary
            // would end before the text is submitted.
            const kit::ScopedTone scoped(Tone::Red);
            ImGui::TextUnformatted("Sure?");
        }
        ImGui::TextUnformatted("after");
    });
    // With equal colours both boxes would cover both lines, and the comparison of positions would
    // prove nothing.
    ASSERT_NE(red, text);
    const auto red_box = ui.colour_bounds(red);
    const auto text_box = ui.colour_bounds(text);
    ASSERT_TRUE(red_box && text_box);
    // Screen y grows downwards, so the bottom of the red text must lie at or above the top of the
    // plain text.
    EXPECT_LE(red_box->max.y, text_box->min.y) << "the line after the scope is not red";
}

} // namespace

} // namespace views_param_kit_tone_test
