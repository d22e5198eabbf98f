// The headless ImGui fixture itself: clicks, keys, typing and the read-back of a frame.
#include "imgui_fixture.hpp"

#include <gtest/gtest.h>

namespace core_support_imgui_fixture_test {

namespace {

using test_support::ImGuiFixture;

TEST(ImGuiFixture, ClickOnARememberedButtonReportsOneClick) {
    ImGuiFixture ui;
    int clicks = 0;
    auto body = [&] {
        if (ImGui::Button("Write")) ++clicks;
        ui.remember("write");
    };
    // The rectangle exists only once a frame has drawn and remembered the button, so this comes
    // before rect() and click().
    ui.frame(body);
    ASSERT_GT(ui.rect("write").width(), 0);
    ui.click("write", body);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(ui.drew_text("Write"));
    // Further frames without input would show a click that is reported again or a mouse button
    // still held down.
    ui.frames(3, body);
    EXPECT_EQ(clicks, 1);
    // A click beside the button does nothing.
    ui.click(ImVec2(ui.rect("write").max.x + 50, ui.rect("write").center().y), body);
    EXPECT_EQ(clicks, 1);
}

TEST(ImGuiFixture, KeyPressIsSeenInExactlyOneFrame) {
    ImGuiFixture ui;
    int pressed = 0;
    auto body = [&] {
        // The false turns key repeat off, so a key that stays down counts only in the frame it
        // goes down.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) ++pressed;
    };
    ui.press_key(ImGuiKey_Enter, body);
    EXPECT_EQ(pressed, 1);
    ui.frame(body);
    EXPECT_EQ(pressed, 1);
}

TEST(ImGuiFixture, TypedTextReachesTheFocusedField) {
    ImGuiFixture ui;
    // UTF-8 takes two bytes for each of the six letters typed below, so 12 bytes and the
    // terminator fit.
    char buffer[64] = "";
    auto body = [&] {
        // Focus is asked for once, in the window's first frame, and goes to the widget that
        // follows, so this must stand before InputText.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof buffer);
    };
    ui.frames(2, body);
    ui.type_text("Привіт", body);
    ui.frame(body);
    EXPECT_STREQ(buffer, "Привіт");
    EXPECT_TRUE(ui.drew_text("Привіт")) << ui.text();
}

TEST(ImGuiFixture, TextIsReadBackFromEveryWindowAndThePainter) {
    ImGuiFixture ui;
    // Windows that fit their content (tooltips, popups) are drawn from their second frame on.
    ui.frames(2, [] {
        ImGui::TextUnformatted("Battery  12.6 V");
        // Text put straight into the draw list, with no widget behind it, must be read back as
        // well.
        ImGui::GetWindowDrawList()->AddText(ImVec2(300, 300), IM_COL32(255, 0, 0, 255), "HUD");
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("tip → °");
        ImGui::EndTooltip();
    });
    EXPECT_EQ(ui.text(), "Battery  12.6 V\nHUD\ntip → °\n");
}

TEST(ImGuiFixture, DrawDataIsReadableByColour) {
    ImGuiFixture ui;
    const ImU32 colour = IM_COL32(1, 2, 3, 255);
    ui.frame([] {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 20), ImVec2(30, 25),
                                                  IM_COL32(1, 2, 3, 255));
    });
    EXPECT_GT(ui.total_vertices(), 0);
    // A filled rectangle with square corners is four vertices, one per corner, each in the fill
    // colour.
    EXPECT_EQ(ui.vertex_count(colour), 4);
    const auto bounds = ui.colour_bounds(colour);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_FLOAT_EQ(bounds->min.x, 10);
    EXPECT_FLOAT_EQ(bounds->max.y, 25);
    // A colour that nothing was drawn in gives no bounds, not an empty rectangle.
    EXPECT_FALSE(ui.colour_bounds(IM_COL32(9, 9, 9, 255)).has_value());
}

TEST(ImGuiFixture, TwoFixturesKeepTheirOwnContext) {
    ImGuiFixture a;
    ImGuiFixture b(ImVec2(640, 480));
    EXPECT_NE(a.context(), b.context());
    EXPECT_FLOAT_EQ(a.io().DisplaySize.x, 1280);
    EXPECT_FLOAT_EQ(b.io().DisplaySize.x, 640);
    // ImGui works on one current context at a time. b was made after a, so this frame must run in
    // a's context for its text to be read back from a.
    a.frame([] { ImGui::Text("a"); });
    EXPECT_TRUE(a.drew_text("a"));
}

} // namespace

} // namespace core_support_imgui_fixture_test
