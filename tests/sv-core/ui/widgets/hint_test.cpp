// hint::hint: the caption, the "?" marker, its gap and its tooltip.
#include "imgui_fixture.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/hint.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace core_ui_widgets_hint_test {

namespace {

using test_support::ImGuiFixture;

TEST(Hint, MarkerTwoPointsAfterTheCaptionWhateverTheSpacing) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Dark);
    ui.style().ItemSpacing = ImVec2(20, 9);
    float caption_width = 0;
    float marker_width = 0;
    float after_y = 0;
    float row_bottom = 0;
    auto body = [&] {
        const auto row = hint::hint({.text = "Battery"}, "");
        row_bottom = row.max.y;
        caption_width = ImGui::CalcTextSize("Battery").x;
        {
            theme::ScopedFont small(theme::Family::Proportional, theme::small_size);
            marker_width = ImGui::CalcTextSize("?").x;
        }
        ui.remember("row");
        ImGui::Button("next");
        ui.remember("next");
        after_y = ImGui::GetItemRectMin().y;
    };
    ui.frame(body);
    EXPECT_EQ(ui.rect("row").width(), caption_width + hint::gap + marker_width);
    // The next item keeps the theme's (here: changed) vertical spacing.
    EXPECT_EQ(after_y, row_bottom + 9);
    EXPECT_TRUE(ui.drew_text("Battery"));
    EXPECT_TRUE(ui.drew_text("?"));
    // The marker's grey, as readable on the theme.
    EXPECT_GT(
        ui.vertex_count(ImGui::ColorConvertFloat4ToU32(theme::text_vec4(hint::marker_colour))), 0);
}

TEST(Hint, TooltipOnlyWithTextAndOutsideDisabledRegions) {
    ImGuiFixture ui;
    theme::apply_theme(theme::Theme::Light);
    std::string hover = "Voltage under load";
    bool disabled = false;
    ImVec2 marker{};
    auto body = [&] {
        if (disabled) ImGui::BeginDisabled();
        const auto row = hint::hint({.text = "Cells", .size = 16}, hover);
        if (disabled) ImGui::EndDisabled();
        // The marker is the row's right end.
        marker = ImVec2(row.max.x - 2, (row.min.y + row.max.y) * 0.5f);
    };
    ui.frame(body);
    ui.move_mouse(marker, body);
    ui.frame(body);
    EXPECT_TRUE(ui.drew_text("Voltage under load"));

    hover.clear(); // still draws the marker, hovering shows nothing
    ui.frame(body);
    EXPECT_TRUE(ui.drew_text("?"));
    EXPECT_FALSE(ui.drew_text("Voltage"));

    hover = "Voltage under load";
    disabled = true;
    ui.frames(2, body);
    EXPECT_FALSE(ui.drew_text("Voltage under load"));
    // Hovering the caption alone shows nothing either.
    disabled = false;
    ui.move_mouse(ImVec2(marker.x - 30, marker.y), body);
    ui.frame(body);
    EXPECT_FALSE(ui.drew_text("Voltage under load"));
}

// The highest alpha among the vertices a window drew in the last frame: 255 where it is opaque,
// at most half of that when all of it was drawn at half opacity.
int strongest_alpha(const ImGuiWindow* window) {
    int strongest = 0;
    if (window == nullptr || window->DrawList == nullptr) return strongest;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer)
        strongest = std::max(strongest, static_cast<int>(v.col >> IM_COL32_A_SHIFT) & 0xFF);
    return strongest;
}

TEST(Hint, TooltipIsOpaqueOverAFadedRowAndADisabledRegion) {
    enum class Under { Faded, Disabled };
    for (const Under under : {Under::Faded, Under::Disabled}) {
        SCOPED_TRACE(under == Under::Faded ? "faded row" : "disabled region");
        ImGuiFixture ui;
        theme::apply_theme(theme::Theme::Light);
        float alpha_after = 0;
        float alpha_inside = 0;
        auto body = [&] {
            if (under == Under::Faded)
                ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
            else
                ImGui::BeginDisabled();
            alpha_inside = ImGui::GetStyle().Alpha;
            ImGui::Button("Kind");
            ui.remember("kind");
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                hint::show_tooltip("dials out to host:port");
            alpha_after = ImGui::GetStyle().Alpha;
            if (under == Under::Faded)
                ImGui::PopStyleVar();
            else
                ImGui::EndDisabled();
        };
        ui.frame(body);
        ui.move_mouse(ui.rect("kind").center(), body);
        ui.frame(body);
        ASSERT_TRUE(ui.drew_text("dials out to host:port")) << ui.text();
        EXPECT_EQ(strongest_alpha(ImGui::FindWindowByName("##Tooltip_00")), 255);
        // What opened it stays as faded as it was.
        EXPECT_LT(alpha_inside, 1.0f);
        EXPECT_EQ(alpha_after, alpha_inside);
    }
}

} // namespace

} // namespace core_ui_widgets_hint_test
