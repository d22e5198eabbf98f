// widgets::layout_settling: what appeared in a frame asks for the frames that lay it out.
#include "imgui_fixture.hpp"
#include "ui/widgets/settle.hpp"

#include <gtest/gtest.h>

namespace core_ui_widgets_settle_test {

namespace {

using test_support::ImGuiFixture;

// A table whose first two columns fit their text, as the log report's findings are drawn.
void fitted_table(ImGuiFixture& ui) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("findings", 3, flags)) return;
    ImGui::TableSetupColumn("badge", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("title", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("result", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted("INFO");
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted("Non-default params");
    ImGui::TableSetColumnIndex(2);
    ImGui::TextUnformatted("defaults not logged");
    ui.remember("result");
    ImGui::EndTable();
}

// Frames until the layout has settled, at most `limit`; the count drawn.
int frames_until_settled(ImGuiFixture& ui, const ImGuiFixture::Body& body, int limit = 10) {
    int drawn = 0;
    while (widgets::layout_settling() && drawn < limit) {
        ui.frame(body);
        ++drawn;
    }
    return drawn;
}

// The fault it mends: a fitted table's first frame is not its layout. Once settled, another
// frame draws everything where the last one did.
TEST(LayoutSettling, AFittedTableAsksForFramesUntilItsColumnsFit) {
    ImGuiFixture ui;
    const auto body = [&] { fitted_table(ui); };
    ui.frames(3, [] { ImGui::TextUnformatted("before"); });
    ASSERT_FALSE(widgets::layout_settling());

    ui.frame(body);
    const float first_x = ui.rect("result").min.x;
    EXPECT_TRUE(widgets::layout_settling());
    EXPECT_LT(frames_until_settled(ui, body), 10);
    EXPECT_FALSE(widgets::layout_settling());
    const float settled_x = ui.rect("result").min.x;
    EXPECT_GT(settled_x, first_x) << "the first frame already had the fitted columns";

    ui.frame(body);
    EXPECT_EQ(ui.rect("result").min.x, settled_x);
    EXPECT_FALSE(widgets::layout_settling());
}

// A window that appears sizes itself to what it holds over its first frames.
TEST(LayoutSettling, AnAppearingWindowSettlesAndThenRests) {
    ImGuiFixture ui;
    const auto body = [] {
        ImGui::Begin("report", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::TextUnformatted("3 accel clipping events");
        ImGui::End();
    };
    ui.raw_frame(body);
    EXPECT_TRUE(widgets::layout_settling());
    int drawn = 0;
    while (widgets::layout_settling() && drawn < 10) {
        ui.raw_frame(body);
        ++drawn;
    }
    EXPECT_LT(drawn, 10);
    ui.raw_frame(body);
    EXPECT_FALSE(widgets::layout_settling());
}

// What is no longer drawn asks for nothing: a table that appeared for one frame and went (its
// tab switched away) leaves the window at rest.
TEST(LayoutSettling, WhatIsNoLongerDrawnAsksForNothing) {
    ImGuiFixture ui;
    ui.frame([&] { fitted_table(ui); });
    ASSERT_TRUE(widgets::layout_settling());
    ui.frame([] { ImGui::TextUnformatted("another tab"); });
    EXPECT_FALSE(widgets::layout_settling());
}

} // namespace

} // namespace core_ui_widgets_settle_test
