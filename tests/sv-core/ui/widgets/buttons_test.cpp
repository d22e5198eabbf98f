// ActionButton: colours, text, size, disabled state and tooltip.
#include "draw_raster.hpp"
#include "imgui_fixture.hpp"
#include "rendered_text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace core_ui_widgets_buttons_test {

namespace {

using test_support::ImGuiFixture;
using widgets::ActionButton;
using widgets::ButtonKind;

TEST(ActionButton, ColoursPerKind) {
    constexpr theme::Rgba white = theme::rgb(255, 255, 255);
    struct Case {
        ButtonKind kind;
        std::optional<theme::Rgba> fill;
        std::optional<theme::Rgba> text;
    };
    // An empty fill or text means that the kind brings no colour of its own, so the current
    // theme's style shows through. Amber is bright and is the one coloured kind with dark text
    // instead of white.
    const Case cases[] = {
        {ButtonKind::Green, theme::rgb(30, 125, 50), white},
        {ButtonKind::Red, theme::rgb(220, 50, 50), white},
        {ButtonKind::Amber, theme::rgb(220, 180, 40), theme::rgb(26, 26, 24)},
        {ButtonKind::Plain, std::nullopt, std::nullopt},
        {static_cast<ButtonKind>(7), std::nullopt, std::nullopt}, // any other value is Plain
    };
    for (const Case& c : cases) {
        // The number is traced because the last case has no enumerator to name.
        SCOPED_TRACE(static_cast<int>(c.kind));
        const auto colours = widgets::button_colours(c.kind);
        EXPECT_EQ(colours.fill, c.fill);
        EXPECT_EQ(colours.text, c.text);
    }
}

TEST(ActionButton, TextWithAndWithoutIcon) {
    EXPECT_EQ(widgets::button_text("Connect", std::nullopt), "Connect");
    // Icon and label are joined by two spaces, and these stay even when the label is empty.
    EXPECT_EQ(widgets::button_text("Calibrate", "⚙"), "⚙  Calibrate");
    EXPECT_EQ(widgets::button_text("", "⚙"), "⚙  ");
}

TEST(ActionButton, PlainIsItsTextPlusPaddingAndTwentyEightHigh) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Light);
    // Filled in while the frame is being built, because the size depends on the font active there,
    // and compared after the frame.
    float text_width = 0;
    auto body = [&] {
        ActionButton{.label = "Refresh"}.show();
        ui.remember("plain");
        {
            // Text is measured with the font the button uses for its label; the default body font
            // would give a different width. The braces end the font's scope before the next button
            // is shown.
            theme::ScopedFont f(theme::Family::Proportional, widgets::action_text_size);
            text_width = ImGui::CalcTextSize("Refresh").x;
        }
        ActionButton{.label = "Go", .width = 120.0f, .kind = ButtonKind::Green}.show();
        ui.remember("wide");
        ActionButton{.label = "A rather long label", .width = 20.0f}.show();
        ui.remember("narrow_min");
    };
    ui.frame(body);
    EXPECT_EQ(ui.rect("plain").height(), widgets::action_button_height);
    // With no width given the button is exactly its text plus the padding on both sides.
    EXPECT_EQ(ui.rect("plain").width(), text_width + 2 * theme::button_padding_x);
    EXPECT_EQ(ui.rect("wide").width(), 120);
    EXPECT_EQ(ui.rect("wide").height(), widgets::action_button_height);
    // The width is a minimum: a longer text makes the button wider.
    EXPECT_GT(ui.rect("narrow_min").width(), 20);
    EXPECT_TRUE(ui.drew_text("Refresh"));
}

TEST(ActionButton, DisabledRedIsFadedTellsWhyAndReportsNoClick) {
    for (const theme::Theme look : {theme::Theme::Light, theme::Theme::Dark}) {
        SCOPED_TRACE(static_cast<int>(look));
        // A new fixture for each theme gives fresh ImGui state, so no hover or click carries over
        // from the round before.
        ImGuiFixture ui;
        theme::apply_theme(look);
        // The body reads this by reference, so the very same button can be switched on later while
        // the pointer stays on it.
        bool enabled = false;
        int clicks = 0;
        auto body = [&] {
            if (ActionButton{.label = "Disarm",
                             .tooltip = "Stop the motors",
                             .enabled = enabled,
                             .disabled_reason = "The vehicle is not armed",
                             .kind = ButtonKind::Red}
                    .show()
                    .clicked)
                ++clicks;
            ui.remember("disarm");
        };
        ui.frame(body);
        const ImU32 red = theme::to_u32(theme::rgb(220, 50, 50));
        const ImU32 white = theme::to_u32(theme::rgb(255, 255, 255));
        // Rebuilds the packed colour that a disabled button should leave in the draw data. Only
        // the alpha shrinks: by the style's DisabledAlpha and by a further share, which is 1 for
        // the fill and smaller for the label. The channels themselves stay as they are.
        const auto faded = [&](theme::Rgba colour, float share) {
            ImVec4 v = theme::to_vec4(colour);
            v.w *= ui.style().DisabledAlpha * share;
            return ImGui::ColorConvertFloat4ToU32(v);
        };
        // Neither the fill nor the text is at full colour: the red must not promise an action.
        EXPECT_EQ(ui.vertex_count(red), 0);
        EXPECT_EQ(ui.vertex_count(white), 0);
        const auto fill = ui.colour_bounds(faded(theme::rgb(220, 50, 50), 1));
        ASSERT_TRUE(fill.has_value());
        EXPECT_EQ(fill->width(), ui.rect("disarm").width());
        EXPECT_GT(
            ui.vertex_count(faded(theme::rgb(255, 255, 255), widgets::disabled_label_share())), 0);

        // The click also leaves the pointer on the button, and the tooltip checks below rely on
        // that hover.
        ui.click("disarm", body);
        EXPECT_EQ(clicks, 0);
        // Hovering it says why it cannot act, not what it would do.
        ui.frames(2, body);
        EXPECT_TRUE(ui.drew_text("The vehicle is not armed"));
        EXPECT_FALSE(ui.drew_text("Stop the motors"));

        enabled = true;
        // Nothing but the enabled flag has changed, so the one click counted now belongs to the
        // enabled button and the earlier one was really swallowed.
        ui.click("disarm", body);
        EXPECT_EQ(clicks, 1);
        // Draws once more after the click, so the tooltip and the full colours come from the
        // enabled state.
        ui.frame(body);
        EXPECT_TRUE(ui.drew_text("Stop the motors")); // the pointer still rests on it
        EXPECT_FALSE(ui.drew_text("The vehicle is not armed"));
        EXPECT_TRUE(ui.colour_bounds(red).has_value());
        EXPECT_GT(ui.vertex_count(white), 0);
    }
}

TEST(ActionButton, DisabledPlainIsFadedAndSilentWithoutAReason) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Light);
    int clicks = 0;
    auto body = [&] {
        // No disabled_reason is given. The normal tooltip must not step in for it, since it would
        // describe an action the button cannot perform.
        if (ActionButton{.label = "Refresh", .tooltip = "Read the folder again", .enabled = false}
                .show()
                .clicked)
            ++clicks;
        ui.remember("refresh");
    };
    ui.frame(body);
    // A copy, so fading it here does not touch the live style. A Plain button takes its label from
    // the theme's text colour and fades it by the same two factors as a coloured one.
    ImVec4 label = ui.style().Colors[ImGuiCol_Text];
    label.w *= ui.style().DisabledAlpha * widgets::disabled_label_share();
    EXPECT_GT(ui.vertex_count(ImGui::ColorConvertFloat4ToU32(label)), 0);
    EXPECT_EQ(ui.vertex_count(ImGui::GetColorU32(ImGuiCol_Text)), 0);
    ui.click("refresh", body);
    ui.frames(2, body);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(ui.drew_text("Read the folder again"));
}

TEST(ActionButton, LongTooltipWrapsAtTheTooltipWidth) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Light);
    std::string long_text;
    // Sixty words of twelve characters make 720 characters, far more than one tooltip line holds.
    for (int i = 0; i < 60; ++i)
        long_text += "calibration ";
    float tooltip_width = 0;
    auto body = [&] {
        ActionButton{.label = "Help", .tooltip = long_text}.show();
        ui.remember("help");
        // ImGui gives its first tooltip window this name. The lookup returns null until a tooltip
        // has been shown, so the first frame must not dereference it.
        if (ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00"))
            tooltip_width = tip->ContentSize.x;
    };
    ui.frame(body);
    ui.move_mouse(ui.rect("help").center(), body);
    // ImGui works out a window's content size from the frame before, so one more frame is needed
    // before the measured width is the wrapped one.
    ui.frame(body);
    EXPECT_TRUE(ui.drew_text("calibration"));
    // The lower limit shows that the text really fills the tooltip and was not broken much
    // earlier. Lines may end a little short because wrapping happens between words.
    EXPECT_GT(tooltip_width, theme::tooltip_width * 0.8f);
    EXPECT_LE(tooltip_width, theme::tooltip_width);
}

// What the eye sees: each kind drawn enabled and disabled side by side in every theme, rendered,
// and the label measured on the fill under it. The disabled label keeps at most this share of the
// enabled one's contrast, yet stays legible enough to say what the button is.
TEST(ActionButton, DisabledIsClearlyFadedInEveryTheme) {
    // Both limits are contrast ratios between label and fill. An enabled label at 5.0, for
    // example, allows a disabled one between 1.5 and 3.0.
    constexpr float faded_share = 0.6f;
    constexpr float faded_least = 1.5f;
    for (const theme::Theme look : {theme::Theme::Light, theme::Theme::Dark, theme::Theme::Red}) {
        for (const ButtonKind kind :
             {ButtonKind::Green, ButtonKind::Red, ButtonKind::Amber, ButtonKind::Plain}) {
            SCOPED_TRACE(fmt::format("{} kind {}", theme::name(look), static_cast<int>(kind)));
            // The display and the picture below have the same size, so everything drawn lands
            // inside the picture.
            ImGuiFixture ui(ImVec2(300, 100));
            theme::apply_theme(look);
            ui.frame([&] {
                ActionButton{.label = "Write", .kind = kind}.show();
                // ImGui hides what follows ## but uses it for the id. The two buttons look alike
                // and still do not clash.
                ActionButton{.label = "Write##off", .enabled = false, .kind = kind}.show();
            });
            test_support::Picture picture(300, 100);
            const auto runs =
                test_support::rendered_text(picture, *ImGui::GetDrawData(), *ui.io().Fonts);
            // The runs are read by position below, enabled first as drawn, so any other count
            // would compare the wrong texts.
            ASSERT_EQ(runs.size(), 2u);
            const test_support::TextRun& enabled = runs[0];
            const test_support::TextRun& disabled = runs[1];
            // The disabled limit is relative, so the enabled label has to be readable itself, or a
            // pale pair would pass.
            EXPECT_GE(enabled.ratio, theme::min_text_contrast);
            EXPECT_LE(disabled.ratio, enabled.ratio * faded_share)
                << enabled.ratio << " enabled, " << disabled.ratio << " disabled";
            EXPECT_GE(disabled.ratio, faded_least);
        }
    }
}

} // namespace

} // namespace core_ui_widgets_buttons_test
