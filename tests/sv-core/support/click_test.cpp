// Clicking a label where the last frame drew it (test_support::click_text).
#include "click.hpp"
#include "imgui_fixture.hpp"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace core_support_click_test {

namespace {

using test_support::Frames;
using test_support::ImGuiFixture;

// Three buttons with the same label and a row of "ON"s, drawn in the host window or in a window
// of the body's own (raw frames); each counts its clicks.
struct Buttons {
    // One slot per button, so a test can tell which of the equal labels was pressed and not merely
    // that one was.
    std::array<int, 3> write{};
    std::array<int, 2> on{};
    bool own_window = false;

    // The returned lambda holds a pointer to this object, so the Buttons must stay alive and in
    // place as long as the body is run. The counters add up over all frames the body is drawn in.
    ImGuiFixture::Body body() {
        return [this] {
            if (own_window) {
                // Applies to the next Begin, so it has to come before it.
                ImGui::SetNextWindowPos(ImVec2(200, 100));
                ImGui::Begin("own", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            }
            for (int i = 0; i < 3; ++i) {
                // ImGui derives a widget's ID from its label and the ID stack. Without the pushed
                // index the three "Write" buttons would share one ID.
                ImGui::PushID(i);
                if (ImGui::Button("Write")) ++write[static_cast<std::size_t>(i)];
                ImGui::PopID();
            }
            for (int row = 0; row < 2; ++row) {
                // Indices 0 and 1 were used above too, but the label is part of the ID, so "ON"
                // and "Write" do not collide.
                ImGui::PushID(row);
                // Rows are labelled from 1 and counted from 0: "Relay 2" belongs to on[1].
                ImGui::Text("Relay %d", row + 1);
                ImGui::SameLine();
                if (ImGui::Button("ON")) ++on[static_cast<std::size_t>(row)];
                ImGui::PopID();
            }
            // ImGui wants End after every Begin, whatever Begin returned.
            if (own_window) ImGui::End();
        };
    }
};

TEST(ClickText, PressesTheChosenPlaceInEitherKindOfFrame) {
    struct Case {
        const char* name;
        // Counted from 0 in drawing order; -1 takes the last one, here the third button.
        int occurrence;
        Frames frames;
        std::array<int, 3> want;
    };
    const Case cases[] = {
        {"first", 0, Frames::hosted, {1, 0, 0}},
        {"second", 1, Frames::hosted, {0, 1, 0}},
        {"last", -1, Frames::hosted, {0, 0, 1}},
        {"first, own window", 0, Frames::raw, {1, 0, 0}},
        {"last, own window", -1, Frames::raw, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiFixture ui;
        Buttons buttons{.own_window = c.frames == Frames::raw};
        const auto body = buttons.body();
        // An auto-sized window is not drawn in its first frame, so a second one is needed before
        // there is a label to find.
        for (int i = 0; i < 2; ++i)
            c.frames == Frames::raw ? ui.raw_frame(body) : ui.frame(body);
        EXPECT_TRUE(test_support::click_text(ui, "Write", body, c.occurrence, c.frames));
        EXPECT_EQ(buttons.write, c.want);
        EXPECT_EQ(buttons.on, (std::array<int, 2>{}));
    }
}

TEST(ClickText, OnTheLineOfARow) {
    ImGuiFixture ui;
    Buttons buttons;
    const auto body = buttons.body();
    ui.frames(2, body);
    EXPECT_TRUE(test_support::click_text_in_row(ui, "ON", "Relay 2", body));
    EXPECT_EQ(buttons.on, (std::array<int, 2>{0, 1}));
}

TEST(ClickText, NotDrawnFailsWithTheLabelAndTheFrameAndRunsNoFrame) {
    struct Case {
        const char* name;
        std::function<testing::AssertionResult(ImGuiFixture&, const ImGuiFixture::Body&)> click;
        const char* message;
    };
    const Case cases[] = {
        {"absent label",
         [](ImGuiFixture& ui, const auto& body) {
             return test_support::click_text(ui, "Delete", body);
         },
         "not drawn: Delete\n"},
        {"past the last place",
         [](ImGuiFixture& ui, const auto& body) {
             // The three buttons are occurrences 0, 1 and 2, so 3 is the first one past the end.
             return test_support::click_text(ui, "Write", body, 3);
         },
         "not drawn: Write (occurrence 3)\n"},
        {"not on that row",
         [](ImGuiFixture& ui, const auto& body) {
             return test_support::click_text_in_row(ui, "ON", "Relay 9", body);
         },
         "not drawn: ON in Relay 9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGuiFixture ui;
        Buttons buttons;
        const auto body = buttons.body();
        ui.frames(2, body);
        // Taken after the two set-up frames; the same count at the end shows that the failed click
        // ran none.
        const int frame = ImGui::GetFrameCount();
        const testing::AssertionResult result = c.click(ui, body);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.message(), c.message + ui.text());
        EXPECT_TRUE(ui.drew_text("Write\nWrite\nWrite")) << "the frame's text follows";
        EXPECT_EQ(ImGui::GetFrameCount(), frame);
        EXPECT_EQ(buttons.write, (std::array<int, 3>{}));
        EXPECT_EQ(buttons.on, (std::array<int, 2>{}));
    }
}

} // namespace

} // namespace core_support_click_test
