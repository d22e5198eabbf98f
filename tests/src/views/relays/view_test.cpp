/*
 * Draws the relay tab and clicks its ON and OFF buttons, checking the drawn rows and the SetRelay
 * commands that come back. The body runs vr::draw on fc and appends the outcomes of each frame to
 * out, so a test clears out before it expects the next command alone. Buttons are found by their
 * label within a row, which needs an earlier frame to have drawn them. Rows are named from 1 and
 * commands numbered from 0: Relay 6 sends relay = 5.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/relays/relays.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>

namespace views_relays_view_test {

namespace {

// Drawn in the last frame, blanks ignored (table cells are spaced apart).
bool shown(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

namespace vr = views::relays;
using protocol::Command;

class RelaysView : public ::testing::Test {
protected:
    RelaysView() {
        theme::apply_theme(theme::Theme::Light);
        fc.connected = true;
        fc.protocol = "MAVLink (mock)";
    }
    test_support::ImGuiFixture::Body body() {
        return [this] {
            auto now = vr::draw(fc, theme::Theme::Light, has_backend);
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    void click(std::string_view label, std::string_view row) {
        ASSERT_TRUE(test_support::click_text_in_row(ui, label, row, body()));
        ui.frame(body());
    }

    test_support::ImGuiFixture ui;
    protocol::FcState fc;
    bool has_backend = true;
    vr::Outcomes out;
};

TEST_F(RelaysView, GridWithoutAVehicleOnAMavlinkLink) {
    fc.protocol = "MAVLink";
    // The grid depends on the link's protocol and not on a connected vehicle.
    fc.connected = false;
    ui.frame(body());
    EXPECT_TRUE(ui.drew_text("Relay 6")) << ui.text();
}

TEST_F(RelaysView, SixUsableRowsBeforeParameters) {
    ui.frames(2, body());
    for (const char* line :
         {"RELAY CONTROL", "MAV_CMD_DO_SET_RELAY — ArduPilot relay outputs", "Relay Config",
          "Relay 1 — ON OFF", "Relay 6 — ON OFF", "Relay numbering is 0-based in MAVLink"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(shown(line)) << ui.text();
    }
    EXPECT_TRUE(ui.drew_text("Load parameters to see pin config.")) << ui.text();
    click("ON", "Relay 1");
    EXPECT_EQ(out, (vr::Outcomes{views::Send{Command::SetRelay{.relay = 0, .state = true}}}));
    out.clear();
    click("OFF", "Relay 6");
    EXPECT_EQ(out, (vr::Outcomes{views::Send{Command::SetRelay{.relay = 5, .state = false}}}));
}

TEST_F(RelaysView, DisabledRelayIsStruckThroughAndItsButtonsDoNothing) {
    // Kept for the whole test: later changes through p have to show up in the next frames.
    auto& p = fc.params.edit();
    p["RELAY3_FUNCTION"] = {.value = 0};
    p["RELAY3_PIN"] = {.value = 54};
    p["RELAY_PIN"] = {.value = 13};
    ui.frames(2, body());
    EXPECT_TRUE(shown("Relay 1 pin 13 ON OFF")) << ui.text();
    EXPECT_TRUE(ui.drew_text("Relay numbering is 0-based")) << ui.text();
    EXPECT_FALSE(ui.drew_text("Load parameters")) << ui.text(); // they are held
    EXPECT_TRUE(shown("Relay 3 pin 54 ON OFF")) << ui.text();
    // "Relay 3" is dimmed and struck through: more in the weak colour than when it is enabled.
    const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    // Counted before the function is switched on, as the two counts are compared. The name has six
    // visible glyphs of four vertices each, 24 in all, because the blank draws nothing; a
    // difference above 24 therefore needs the strike line too.
    const int weak_disabled = ui.vertex_count(weak);
    p["RELAY3_FUNCTION"].value = 1;
    ui.frames(2, body());
    const int weak_enabled = ui.vertex_count(weak);
    EXPECT_GT(weak_disabled - weak_enabled, 6 * 4) << "six glyphs and a line";
    p["RELAY3_FUNCTION"].value = 0;
    ui.frames(2, body());
    click("ON", "Relay 3");
    click("OFF", "Relay 3");
    EXPECT_TRUE(out.empty());
    // Relay 2 has no parameters and so is enabled. Its command shows that clicks do reach the
    // grid, and that the empty result above comes from the disabled row.
    click("ON", "Relay 2");
    EXPECT_EQ(out, (vr::Outcomes{views::Send{Command::SetRelay{.relay = 1, .state = true}}}));
}

} // namespace

} // namespace views_relays_view_test
