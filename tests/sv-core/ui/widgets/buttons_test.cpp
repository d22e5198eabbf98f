// ActionButton: colours, text, size, disabled state and tooltip.
#include "imgui_fixture.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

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
    const Case cases[] = {
        {ButtonKind::Green, theme::rgb(30, 125, 50), white},
        {ButtonKind::Red, theme::rgb(220, 50, 50), white},
        {ButtonKind::Amber, theme::rgb(220, 180, 40), theme::rgb(26, 26, 24)},
        {ButtonKind::Plain, std::nullopt, std::nullopt},
        {static_cast<ButtonKind>(7), std::nullopt, std::nullopt}, // any other value is Plain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const auto colours = widgets::button_colours(c.kind);
        EXPECT_EQ(colours.fill, c.fill);
        EXPECT_EQ(colours.text, c.text);
    }
}

TEST(ActionButton, TextWithAndWithoutIcon) {
    EXPECT_EQ(widgets::button_text("Connect", std::nullopt), "Connect");
    EXPECT_EQ(widgets::button_text("Calibrate", "⚙"), "⚙  Calibrate");
    EXPECT_EQ(widgets::button_text("", "⚙"), "⚙  ");
}

TEST(ActionButton, PlainIsItsTextPlusPaddingAndTwentyEightHigh) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Light);
    float text_width = 0;
    auto body = [&] {
        ActionButton{.label = "Refresh"}.show();
        ui.remember("plain");
        {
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
    EXPECT_EQ(ui.rect("plain").width(), text_width + 2 * theme::button_padding_x);
    EXPECT_EQ(ui.rect("wide").width(), 120);
    EXPECT_EQ(ui.rect("wide").height(), widgets::action_button_height);
    // The width is a minimum: a longer text makes the button wider.
    EXPECT_GT(ui.rect("narrow_min").width(), 20);
    EXPECT_TRUE(ui.drew_text("Refresh"));
}

TEST(ActionButton, DisabledRedKeepsItsColoursAndReportsNoClick) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Dark);
    bool enabled = false;
    int clicks = 0;
    auto body = [&] {
        if (ActionButton{.label = "Disarm",
                         .tooltip = "Stop the motors",
                         .enabled = enabled,
                         .kind = ButtonKind::Red}
                .show()
                .clicked)
            ++clicks;
        ui.remember("disarm");
    };
    ui.frame(body);
    const ImU32 red = theme::to_u32(theme::rgb(220, 50, 50));
    const auto fill = ui.colour_bounds(red);
    ASSERT_TRUE(fill.has_value());
    EXPECT_EQ(fill->width(), ui.rect("disarm").width());
    EXPECT_GT(ui.vertex_count(theme::to_u32(theme::rgb(255, 255, 255))), 0); // white text

    ui.click("disarm", body);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(ui.colour_bounds(red).has_value());
    // Hovering a disabled button shows no tooltip.
    ui.frames(2, body);
    EXPECT_FALSE(ui.drew_text("Stop the motors"));

    enabled = true;
    ui.click("disarm", body);
    EXPECT_EQ(clicks, 1);
    ui.frame(body);
    EXPECT_TRUE(ui.drew_text("Stop the motors")); // the pointer still rests on it
}

TEST(ActionButton, LongTooltipWrapsAtTheTooltipWidth) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Light);
    std::string long_text;
    for (int i = 0; i < 60; ++i)
        long_text += "calibration ";
    float tooltip_width = 0;
    auto body = [&] {
        ActionButton{.label = "Help", .tooltip = long_text}.show();
        ui.remember("help");
        if (ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00"))
            tooltip_width = tip->ContentSize.x;
    };
    ui.frame(body);
    ui.move_mouse(ui.rect("help").center(), body);
    ui.frame(body);
    EXPECT_TRUE(ui.drew_text("calibration"));
    EXPECT_GT(tooltip_width, theme::tooltip_width * 0.8f);
    EXPECT_LE(tooltip_width, theme::tooltip_width);
}

} // namespace
