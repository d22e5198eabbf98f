// The status bar and the console panel drawn headless in panel windows laid out as the frame loop
// lays them out.
#include "../app_fakes.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/status_console.hpp"
#include "click.hpp"
#include "text_locator.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace app_chrome_status_console_test {

namespace {

using namespace std::chrono_literals;

using app::LogLevel;
using app_test::AppFixture;

// Both sizes come from the fixture and the bar height from the app, so the panel positions below
// follow a change in either.
constexpr float display_w = test_support::ImGuiFixture::default_width;
constexpr float display_h = test_support::ImGuiFixture::default_height;
constexpr float bar_h = app::status_console::status_bar_height;

// A fixed undecorated window with the given inner margins, like the frame loop's panels.
template <class F>
void in_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 margins, F&& draw) {
    // Position and size apply only to the next Begin, so they are set anew for each panel in each
    // frame.
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    // Begin reads the window padding, so the margins must be pushed before it. They are popped
    // before draw() so that windows opened inside, such as tooltips, keep the normal padding.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margins);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    draw();
    ImGui::End();
}

class Chrome {
public:
    Chrome() : app(f.create()) {}

    // The status bar along the bottom edge and, while open, the console above it.
    test_support::ImGuiFixture::Body bottom() {
        // The lambda reads the clock and the console state each time it runs, so one body stays
        // correct over several frames. It captures this, so it must not outlive the Chrome.
        return [this] {
            const bool visible = app.status_visible(f.clock.steady());
            in_panel("##status", ImVec2(0, display_h - bar_h), ImVec2(display_w, bar_h),
                     ImVec2(8, 0), [&] {
                         app::Frame frame;
                         frame.now = f.clock.steady();
                         app::draw_status_bar(app.console, app.state.activity, visible, frame);
                     });
            // Read after the bar has drawn, so a click there that opens the console shows the
            // panel in the same frame.
            if (app.console.open)
                in_panel("##console", ImVec2(0, display_h - bar_h - 200), ImVec2(display_w, 200),
                         ImVec2(8, 4), [&] { app::draw_console(app.console); });
        };
    }

    // Two frames, because ImGui settles sizes, scrolling and hover from what the frame before laid
    // out.
    void draw(const test_support::ImGuiFixture::Body& body) {
        f.ui.raw_frame(body);
        f.ui.raw_frame(body);
    }
    bool drew(std::string_view text) const { return f.ui.drew_text(text); }
    // A failed ASSERT returns only from this helper; the test that called it runs on.
    void click(std::string_view label, const test_support::ImGuiFixture::Body& body) {
        ASSERT_TRUE(test_support::click_text(f.ui, label, body));
    }

    // Declared before app, since members are built in this order and app is bound to what
    // f.create() returns.
    AppFixture f;
    app::App& app;
};

TEST(StatusBar, MessageShowsForEightSecondsThenTheActivity) {
    Chrome c;
    c.app.state.activity = "Downloading parameters";
    c.app.set_status("Link quality low", protocol::FeedbackLevel::Warn);
    const ImU32 tint =
        theme::to_u32(app::status_console::feedback_style(protocol::FeedbackLevel::Warn).tint);

    // The fixture's clock moves only by advance, so 7.9 s is still inside the eight seconds, and
    // the 100 ms added below lands exactly on 8 s, where the message is already gone.
    c.f.clock.advance(7900ms);
    c.draw(c.bottom());
    EXPECT_TRUE(c.drew("Link quality low")) << c.f.ui.text();
    EXPECT_FALSE(c.drew("Downloading parameters"));
    const auto tinted = c.f.ui.colour_bounds(tint);
    ASSERT_TRUE(tinted) << "the bar is tinted in the level's colour";
    // Bounds as large as the bar show that the tint fills all of it, not just the area behind the
    // text.
    EXPECT_FLOAT_EQ(tinted->width(), display_w);
    EXPECT_FLOAT_EQ(tinted->height(), bar_h);

    c.f.clock.advance(100ms);
    c.draw(c.bottom());
    EXPECT_FALSE(c.drew("Link quality low"));
    EXPECT_TRUE(c.drew("Downloading parameters"));
    EXPECT_FALSE(c.f.ui.colour_bounds(tint));

    c.app.state.activity.clear();
    c.draw(c.bottom());
    EXPECT_EQ(c.f.ui.text(), "Console ^\n") << "nothing on the left without a message or activity";
}

TEST(StatusBar, ConsoleButtonOnlyWhileTheConsoleIsClosed) {
    Chrome c;
    c.draw(c.bottom());
    c.click("Console ^", c.bottom());
    EXPECT_TRUE(c.app.console.open);
    c.draw(c.bottom());
    EXPECT_FALSE(c.drew("Console ^"));
    // Only the start of the header is matched, because start-up lines make the count unpredictable
    // here.
    EXPECT_TRUE(c.drew("Console (")) << c.f.ui.text();

    c.click("Console v", c.bottom());
    EXPECT_FALSE(c.app.console.open);
    c.draw(c.bottom());
    EXPECT_TRUE(c.drew("Console ^"));
}

// A message longer than the bar stops short of the console button with "…"; the whole text is
// there on hover.
TEST(StatusBar, ALongMessageIsCutBeforeTheConsoleButton) {
    Chrome c;
    std::string text = "Command line: --port \"99999\":";
    while (text.size() < 600)
        text += " neither a serial device path nor a network form;";
    // The marker is the very end of the text, so finding it on screen means the tail was drawn.
    text += " END-OF-TEXT";
    c.app.set_status(text, protocol::FeedbackLevel::Warn);
    c.draw(c.bottom());
    EXPECT_FALSE(c.drew(text));
    EXPECT_TRUE(c.drew("Command line: --port \"99999\":")) << c.f.ui.text();
    EXPECT_TRUE(c.drew("…"));
    EXPECT_FALSE(c.drew("END-OF-TEXT"));
    // These are centres, not edges: half the label (30) plus half the ellipsis (6) is 36 points,
    // so a distance above 40 leaves a real gap.
    const auto button = test_support::text_centre("Console ^");
    const auto cut = test_support::text_centre("…");
    ASSERT_TRUE(button && cut);
    // The label is about 60 points wide, the ellipsis about 12.
    EXPECT_LT(cut->x, button->x - 40) << "the text ends before the button";

    // Hovered, the whole message shows.
    ImGui::GetIO().MousePos = ImVec2(cut->x - 40, cut->y);
    c.draw(c.bottom());
    EXPECT_TRUE(c.drew("END-OF-TEXT")) << c.f.ui.text();

    // The cut never splits a character, and a short text is left whole.
    const auto width = [](std::string_view t) { return static_cast<float>(t.size()); };
    // Width here is the byte count, so five bytes in a width of 5 fit exactly: the limit is
    // inclusive.
    EXPECT_EQ(app::status_console::fitted_status("short", 5, width), "short");
    EXPECT_EQ(app::status_console::fitted_status("ab дд", 7, width), "ab дд");
    // Nine bytes do not fit in 8. The ellipsis takes 3, which leaves 5 for "ab д" (3 + 2).
    EXPECT_EQ(app::status_console::fitted_status("ab ддд", 8, width), "ab д…");
    // Four bytes are left after the ellipsis, which would end inside the first "д". The cut falls
    // back to "ab " and the trailing space is dropped too.
    EXPECT_EQ(app::status_console::fitted_status("ab ддд", 7, width), "ab…");
    // The ellipsis alone is 3 wide, yet it is still returned when even that exceeds the width.
    EXPECT_EQ(app::status_console::fitted_status("abc", 2, width), "…");
}

TEST(Console, HeaderCountsTheRingAndClearEmptiesIt) {
    Chrome c;
    c.app.console.lines.clear(); // start-up lines (port scan)
    c.app.console.open = true;
    c.draw(c.bottom());
    EXPECT_TRUE(c.drew("Console (0 lines)")) << c.f.ui.text();

    for (int i = 0; i < 250; ++i)
        c.app.log(LogLevel::Info, fmt::format("line {}", i));
    c.draw(c.bottom());
    EXPECT_TRUE(c.drew("Console (200 lines)")) << c.f.ui.text();
    EXPECT_TRUE(c.drew("[INFO] line 249")) << "the newest line stays in view";

    c.click("Clear", c.bottom());
    c.app.log(LogLevel::Warn, "after clear");
    c.draw(c.bottom());
    EXPECT_TRUE(c.drew("Console (1 lines)")) << c.f.ui.text();
    EXPECT_TRUE(c.drew("[WARN] after clear"));
    EXPECT_FALSE(c.drew("line 249"));
}

TEST(Console, LinesAreTaggedInTheirLevelColour) {
    struct Case {
        LogLevel level;
        const char* tag;
        theme::Rgba colour;
    };
    const Case cases[] = {
        {LogLevel::Info, "[INFO]", theme::rgb(0xb4, 0xb4, 0xb4)},
        {LogLevel::Warn, "[WARN]", theme::rgb(0xdc, 0xb4, 0x28)},
        {LogLevel::Error, "[ERR]", theme::rgb(0xdc, 0x32, 0x32)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        // A fresh fixture for each level, so the vertices counted below cannot come from an
        // earlier case's line.
        Chrome c;
        c.app.console.lines.clear();
        c.app.console.open = true;
        c.app.push_console(k.level, "pump");
        c.draw(c.bottom());
        EXPECT_TRUE(c.drew(fmt::format("{} pump", k.tag))) << c.f.ui.text();
        // In the level's colour as readable on the theme.
        EXPECT_GT(c.f.ui.vertex_count(ImGui::ColorConvertFloat4ToU32(theme::text_vec4(k.colour))),
                  0);
    }
}

} // namespace

} // namespace app_chrome_status_console_test
