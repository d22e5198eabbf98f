// The HUD side panel drawn headless in a panel window of the width the application starts with.
#include "../app_fakes.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/hud_panel.hpp"
#include "click.hpp"
#include "text_locator.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace app_chrome_hud_panel_test {

namespace {

using app::hud_panel::Rates;
using app_test::connected_state;
using protocol::Command;
using protocol::StreamPreset;
using Pairs = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

// An App over fakes with its HUD panel drawn in a fixed window, as the frame loop lays it out.
class Panel {
public:
    // The reference binds to the App returned by f.create(). Members are initialised in the order
    // they are declared, so f has to stay declared before app.
    Panel() : app(f.create()) {}

    // The returned function captures this, so it must not outlive the Panel. The drawing and mouse
    // helpers run it for their frames, which keeps the panel present while input is handled.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            // Position and size apply to the next Begin, so both are set before it in each frame.
            // Fixed values keep a position found in one frame valid in the next.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(240, 800));
            ImGui::Begin("##hud", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings);
            app.show_hud_panel(f.clock.steady());
            ImGui::End();
        };
    }

    void draw(int n = 2) {
        for (int i = 0; i < n; ++i)
            f.ui.raw_frame(body());
    }
    bool drew(std::string_view text) const { return f.ui.drew_text(text); }
    const std::string& text() const { return f.ui.text(); }

    // Occurrences count from 0 in drawing order, and -1 asks for the last one.
    ImVec2 at(std::string_view label, int occurrence = 0) {
        return test_support::expect_text_centre(f.ui, label, occurrence);
    }
    // A failed ASSERT returns from this helper but not from the test that called it; the failure
    // is recorded and the test runs on.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(f.ui, label, body(), occurrence));
    }
    // The position is looked up once, before the mouse moves, so text added by the tooltip cannot
    // change which label is found.
    void hover(std::string_view label) {
        const ImVec2 pos = at(label);
        f.ui.move_mouse(pos, body());
        f.ui.move_mouse(pos, body()); // a tooltip shows from its second frame
    }
    // Press on `from`, move by `dx` points in one frame, release.
    void drag(ImVec2 from, float dx) {
        // The pointer is placed before the button goes down, or the press would land wherever the
        // mouse was last. Press, move and release each get their own frame so that ImGui sees them
        // as separate steps of one drag.
        f.ui.set_mouse_pos(from);
        f.ui.set_mouse_down(true);
        f.ui.raw_frame(body());
        f.ui.set_mouse_pos(ImVec2(from.x + dx, from.y));
        f.ui.raw_frame(body());
        f.ui.set_mouse_down(false);
        f.ui.raw_frame(body());
    }

    app_test::FakeBackend& connect(std::string protocol = "MAVLink", bool armed = false) {
        auto& backend = f.attach_backend();
        // The whole state is replaced here, so a test that needs other state fields has to set
        // them after calling connect.
        app.state = connected_state(std::move(protocol));
        app.state.armed = armed;
        return backend;
    }
    // Connected on a MAVLink link with the "Streams" section opened.
    app_test::FakeBackend& connect_with_streams() {
        auto& backend = connect();
        // The label must have been drawn once before it can be clicked, and the rows must be drawn
        // after the click before they can be located.
        draw();
        click("Streams");
        draw();
        return backend;
    }

    // Looks at the newest command alone and gives null when nothing was sent. The pointer leads
    // into the backend's list, so it must not be kept across a clear or a further send.
    static const Command::SetStreamRates* last_rates(const app_test::FakeBackend& b) {
        return b.sent.empty() ? nullptr : b.sent.back().get_if<Command::SetStreamRates>();
    }

    app_test::AppFixture f;
    app::App& app;
};

TEST(HudPanel, DisconnectedShowsOnlyHideAndNotConnected) {
    Panel p;
    p.draw();
    // The whole text is compared, so any additional line drawn while disconnected fails the test.
    EXPECT_EQ(p.text(), "<< Hide\nNot connected\n");

    p.hover("<< Hide");
    EXPECT_TRUE(p.drew("Collapse HUD panel"));
    p.click("<< Hide");
    EXPECT_FALSE(p.app.shell.left_panel_open);
}

TEST(HudPanel, ConnectedShowsActionsAndCollapsedStreams) {
    Panel p;
    p.connect();
    p.draw();
    for (const char* label : {"ARM", "CAL", "REBOOT", "Streams"})
        EXPECT_TRUE(p.drew(label)) << label << "\n" << p.text();
    EXPECT_FALSE(p.drew("Not connected"));
    EXPECT_FALSE(p.drew("HIGH")) << "the stream section starts collapsed";
}

TEST(HudPanel, PresetThenDraggedRateSendsAllFiveRates) {
    Panel p;
    auto& backend = p.connect_with_streams();
    p.click("HIGH");
    EXPECT_EQ(p.app.link.stream_preset, StreamPreset::High);
    EXPECT_EQ(p.app.link.stream_rates, (Rates{25, 10, 10, 10, 10}));
    ASSERT_NE(Panel::last_rates(backend), nullptr);
    // The pairs follow the row order of the rates: rows 0 to 4 go out under 10, 11, 6, 2 and 3.
    // The first row therefore sends {10, 25}.
    EXPECT_EQ(Panel::last_rates(backend)->rates,
              (Pairs{{10, 25}, {11, 10}, {6, 10}, {2, 10}, {3, 10}}));

    // The Position row is the second "10 Hz" field (VFR HUD is the first); 15 points at 0.2 Hz
    // per point take it from 10 to 7.
    backend.sent.clear();
    // Redrawn so that the fields show the preset's rates and "10 Hz" can be found.
    p.draw();
    p.drag(p.at("10 Hz", 1), -15);
    // Editing one rate by hand moves the choice from High to Custom.
    EXPECT_EQ(p.app.link.stream_preset, StreamPreset::Custom);
    EXPECT_EQ(p.app.link.stream_rates, (Rates{25, 10, 7, 10, 10}));
    ASSERT_NE(Panel::last_rates(backend), nullptr);
    // Position alone changed, from 10 to 7, yet all five rates are sent again.
    EXPECT_EQ(Panel::last_rates(backend)->rates,
              (Pairs{{10, 25}, {11, 10}, {6, 7}, {2, 10}, {3, 10}}));
}

TEST(HudPanel, RatesCannotBeDraggedOutOfRange) {
    // Different rows: a second press on the same spot would be a double click, which turns the
    // field into text entry.
    struct Case {
        std::size_t row;
        std::uint16_t start;
        float dx;
        std::uint16_t want;
    };
    // At 0.2 Hz per point, 400 points are 80 Hz. 45 would become 125 and is held at 50; 3 would
    // become -77 and is held at 0, instead of wrapping round in the unsigned rate.
    const Case cases[] = {{0, 45, 400, 50}, {3, 3, -400, 0}};
    Panel p;
    auto& backend = p.connect_with_streams();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        p.app.link.stream_preset = StreamPreset::Custom;
        // The other rows are set to 1 so that the text of the row under test, "45 Hz" or "3 Hz",
        // appears in one field only.
        p.app.link.stream_rates = {1, 1, 1, 1, 1};
        p.app.link.stream_rates[c.row] = c.start;
        // Cleared so that last_rates reports what this drag sent, not the preceding case.
        backend.sent.clear();
        p.draw();
        p.drag(p.at(fmt::format("{} Hz", c.start)), c.dx);
        EXPECT_EQ(p.app.link.stream_rates[c.row], c.want);
        ASSERT_NE(Panel::last_rates(backend), nullptr);
        const auto& pairs = Panel::last_rates(backend)->rates;
        // The size is asserted first because the row is used as an index on the next line.
        ASSERT_EQ(pairs.size(), 5u);
        EXPECT_EQ(pairs[c.row].second, c.want);
    }
}

TEST(HudPanel, ArmAndDisarmNeedAMavlinkLink) {
    struct Case {
        const char* protocol;
        bool armed;
        const char* label;
        bool enabled;
    };
    const Case cases[] = {
        {"MAVLink v2", false, "ARM", true},
        {"MAVLink v2", true, "DISARM", true},
        {"CRSF telemetry", false, "ARM", false},
        {"", true, "DISARM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("'{}' armed={}", c.protocol, c.armed));
        // A fresh panel per case keeps sent commands and open dialogs from leaking into the next
        // one.
        Panel p;
        auto& backend = p.connect(c.protocol, c.armed);
        p.draw();
        EXPECT_EQ(p.drew("Streams"), c.enabled) << "the stream section needs MAVLink too";

        // Found before hovering (the tooltips name the action too); the last one, as the
        // horizon's rows may show the arming state.
        const ImVec2 button = p.at(c.label, -1);
        p.f.ui.move_mouse(button, p.body());
        p.f.ui.move_mouse(button, p.body());
        // The two tooltips exclude each other: a disabled button gives the reason, an enabled one
        // names its action.
        EXPECT_EQ(p.drew("ARM/DISARM requires MAVLink (ArduPilot)"), !c.enabled);
        EXPECT_EQ(p.drew(c.armed ? "Send DISARM command" : "Arm motors — DANGEROUS"), c.enabled);

        // Clicks the stored position and not the label, since the tooltip now drawn can contain
        // the same word.
        p.f.ui.click(button, p.body());
        // Disarming goes out at once; arming only opens its confirmation.
        const bool disarm_sent = backend.sent.size() == 1 && backend.sent[0].is<Command::Disarm>();
        EXPECT_EQ(disarm_sent, c.enabled && c.armed);
        EXPECT_EQ(p.app.dialogs.arm_confirm_open, c.enabled && !c.armed);
        if (!c.armed) {
            EXPECT_TRUE(backend.sent.empty());
        }
    }
}

TEST(HudPanel, CalibrateSendsAtOnceAndRebootAsksFirst) {
    Panel p;
    auto& backend = p.connect("CRSF telemetry"); // both stay enabled off MAVLink
    // The labels have to be drawn before the first click can find them.
    p.draw();
    p.click("CAL");
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_TRUE(backend.sent[0].is<Command::Calibrate>());
    ASSERT_FALSE(p.app.console.lines.empty());
    EXPECT_EQ(p.app.console.lines.back().text, "Sent calibrate command");

    p.click("REBOOT");
    EXPECT_TRUE(p.app.dialogs.reboot_confirm_open);
    EXPECT_EQ(backend.sent.size(), 1u) << "the confirmation window sends the reboot";

    // Without a backend the command is dropped but the line is still written.
    p.app.backend.reset();
    p.app.console.lines.clear();
    p.click("CAL");
    ASSERT_EQ(p.app.console.lines.size(), 1u);
    EXPECT_EQ(p.app.console.lines.back().text, "Sent calibrate command");
}

TEST(HudPanel, PreArmLineCountsIssuesWhileDisarmed) {
    struct Case {
        protocol::TextSet failures;
        bool armed;
        // Empty means that no line is drawn at all, which is expected both with no failures and
        // with failures on an armed vehicle.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, false, std::nullopt},
        {{"Compass not calibrated"}, false, "PreArm: 1 issue"},
        {{"Compass not calibrated", "GPS 1: Bad fix", "Throttle below failsafe"},
         false,
         "PreArm: 3 issues"},
        {{"Compass not calibrated"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.value_or("none"));
        Panel p;
        p.connect("MAVLink", c.armed);
        p.app.state.prearm_failures = c.failures;
        p.draw();
        // The rule and the drawn panel are checked against the same expectation, so neither can
        // drift from the other.
        EXPECT_EQ(app::hud_panel::prearm_text(p.app.state), c.want);
        if (c.want) {
            EXPECT_TRUE(p.drew(*c.want)) << p.text();
        } else {
            EXPECT_FALSE(p.drew("PreArm")) << p.text();
        }
    }
}

TEST(HudPanelRules, PresetsSetTheirRatesAndCustomKeepsTheCurrentOnes) {
    struct Case {
        StreamPreset preset;
        Rates want;
    };
    // These rates match none of the fixed presets, so the Custom case passes only if the rates
    // given are handed back unchanged.
    const Rates current{7, 3, 3, 9, 1};
    const Case cases[] = {
        {StreamPreset::Low, {2, 1, 1, 1, 1}},
        {StreamPreset::Med, {10, 4, 4, 4, 4}},
        {StreamPreset::High, {25, 10, 10, 10, 10}},
        {StreamPreset::Custom, current},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preset));
        const auto choice = app::hud_panel::choose_preset(c.preset, current);
        EXPECT_EQ(choice.preset, c.preset);
        EXPECT_EQ(choice.rates, c.want);
    }
    // Hand edits use the same limits as dragging: 80 in the last row becomes 50 and -5 in the
    // first becomes 0, while the other four rates stay as they were.
    EXPECT_EQ(app::hud_panel::edit_rate(current, 4, 80).rates, (Rates{7, 3, 3, 9, 50}));
    EXPECT_EQ(app::hud_panel::edit_rate(current, 0, -5).rates, (Rates{0, 3, 3, 9, 1}));
}

} // namespace

} // namespace app_chrome_hud_panel_test
