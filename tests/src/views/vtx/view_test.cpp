/*
 * Drives the video transmitter tab through real frames, with mouse and keyboard input, and
 * compares what it shows and what it sends. The fixture class holds the tab's state, a vehicle
 * snapshot and the outcomes gathered over all frames, and its body draws from them each time.
 * Tests change the snapshot or the state between frames and then draw again. Nothing sent is fed
 * back into the snapshot, so the vehicle keeps reporting its old values after an edit.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/vtx/vtx.hpp"

#include <gtest/gtest.h>

namespace views_vtx_view_test {

namespace {

// Drawn in the last frame, blanks ignored (table cells are spaced apart).
bool shown(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

namespace vv = views::vtx;
using protocol::Command;

protocol::FcState with_vtx() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink";
    fc.params = protocol::ParamTable{
        {"VTX_ENABLE", {.value = 1, .param_type = 2}},
        {"VTX_BAND", {.value = 3, .param_type = 2}},
        {"VTX_CHANNEL", {.value = 7, .param_type = 1}},
        {"VTX_FREQ", {.value = 5880, .param_type = 4}},
        {"VTX_POWER", {.value = 25, .param_type = 4}},
        {"VTX_OPTIONS", {.value = 0, .param_type = 2}},
    };
    return fc;
}

views::Outcome<> set(const char* name, float value, std::uint8_t type) {
    return views::Send{Command::SetParam{name, value, type}};
}
views::Outcome<> info(const char* text) {
    return protocol::ConsoleLine{protocol::LogLevel::Info, text};
}

class VtxView : public ::testing::Test {
protected:
    // The members are built before this body runs, so the fixture already exists when the theme is
    // applied.
    VtxView() { theme::apply_theme(theme::Theme::Light); }
    // Captures this, so changes a test makes to the vehicle, the state or the link take effect in
    // the next frame. Outcomes are appended because a click may produce them in any of the frames
    // drawn for it.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            auto now = vv::draw(state, fc, defs, theme::Theme::Light, has_backend);
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    // Occurrences count from zero in the order the text is drawn.
    ImVec2 at(std::string_view label, int occurrence = 0) {
        return test_support::expect_text_centre(ui, label, occurrence);
    }
    void click(std::string_view label, int occurrence = 0) {
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frames(2, body());
    }

    test_support::ImGuiFixture ui;
    vv::State state;
    protocol::FcState fc = with_vtx();
    param_meta::ParamDefs defs;
    bool has_backend = true;
    vv::Outcomes out;
};

// Parameters without the VTX ones: the firmware lacks the support; say so, no dead fields.
TEST_F(VtxView, ParametersWithoutVtxSupportSaySo) {
    fc.params = protocol::ParamTable{{"OSD_TYPE", {.value = 1, .param_type = 2}}};
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text(vv::no_vtx_text)) << ui.text();
    EXPECT_FALSE(ui.drew_text("Freq:")) << ui.text();
    // The same tab state is drawn again once the parameters are there, so the notice must not
    // stick.
    fc = with_vtx();
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("VIDEO TRANSMITTER")) << ui.text();
}

TEST_F(VtxView, StatusGridAndFieldsFollowTheVehicle) {
    ui.frames(2, body());
    for (const char* line :
         {"VIDEO TRANSMITTER", "VTX_* parameters — SmartAudio / Tramp / CRSF",
          "Status: ENABLED Band F Ch 8 5880 MHz 25 mW", "5.8 GHz Band / Channel Grid",
          "Band CH 1 CH 2 CH 3 CH 4 CH 5 CH 6 CH 7 CH 8",
          "A 5865 5845 5825 5805 5785 5765 5745 5725", "L 5362 5399", "Freq: 5880 MHz SET",
          "Power: 25 mW SET", "Options: None"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(shown(line)) << ui.text();
    }
    // Untouched fields take their text from the vehicle.
    EXPECT_EQ(state.freq_input, "5880");
    EXPECT_EQ(state.power_input, "25");
    // The current cell (F 8) says so; R 7 (also 5880) does not. "5880" is drawn in the status
    // row, then in F 8, R 7 and the frequency field.
    ui.move_mouse(at("5880", 1), body());
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Current setting")) << ui.text();
    ui.move_mouse(at("5880", 2), body());
    ui.frames(2, body());
    EXPECT_FALSE(ui.drew_text("Current setting")) << ui.text();
}

TEST_F(VtxView, DisabledTransmitterKeepsEditorsOff) {
    fc.params.edit()["VTX_ENABLE"].value = 0;
    ui.frames(2, body());
    EXPECT_TRUE(shown("Status: DISABLED")) << ui.text();
    // A grid cell and the first SET, the one for the frequency, are both clicked; neither may send
    // anything while the transmitter is off.
    click("5658");
    click("SET");
    EXPECT_TRUE(out.empty());
    // Neither on nor off, so the status falls back to a dash.
    fc.params.edit()["VTX_ENABLE"].value = 2;
    ui.frames(2, body());
    EXPECT_TRUE(shown("Status: —")) << ui.text();
}

TEST_F(VtxView, GridClickWritesBandChannelFrequency) {
    ui.frames(2, body());
    click("5880", 2); // R 7
    EXPECT_EQ(out, (vv::Outcomes{set("VTX_BAND", 4, 2), set("VTX_CHANNEL", 6, 1),
                                 set("VTX_FREQ", 5880, 4), info("VTX Band R Ch 7 (5880 MHz)")}));
}

TEST_F(VtxView, TypedFrequencyAndPower) {
    ui.frames(2, body());
    ASSERT_TRUE(test_support::click_text(ui, "5880", body(),
                                         3)); // the frequency field: focusing it clears it
    // One more frame lets the field take the focus and clear its text.
    ui.frames(1, body());
    EXPECT_EQ(state.freq_input, "");
    // Four digits but below the range, so the hint appears. Four backspaces then empty the field
    // before a valid value is typed.
    ui.type_text("4999", body());
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("5000–6000")) << ui.text();
    ui.press_key(ImGuiKey_Backspace, body());
    ui.press_key(ImGuiKey_Backspace, body());
    ui.press_key(ImGuiKey_Backspace, body());
    ui.press_key(ImGuiKey_Backspace, body());
    ui.type_text("5750", body());
    ui.press_key(ImGuiKey_Enter, body());
    ui.frames(2, body());
    EXPECT_EQ(out, (vv::Outcomes{set("VTX_FREQ", 5750, 4), info("VTX frequency set to 5750 MHz")}));
    // The field keeps the typed value although the snapshot still says 5880.
    EXPECT_EQ(state.freq_input, "5750");

    // Cleared so that the checks below see only the power edit.
    out.clear();
    // Set directly in the state, which works because the power field is not being edited. The
    // second SET belongs to power; with 1001 it sends nothing, with 200 it writes.
    state.power_input = "1001";
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("1–1000")) << ui.text();
    click("SET", 1);
    EXPECT_TRUE(out.empty());
    state.power_input = "200";
    ui.frames(2, body());
    click("SET", 1);
    EXPECT_EQ(out, (vv::Outcomes{set("VTX_POWER", 200, 4), info("VTX power set to 200 mW")}));
}

TEST_F(VtxView, OptionsPopupWritesEachToggle) {
    ui.frames(2, body());
    // With no bits set the options button reads "None", and clicking it opens the popup.
    click("None");
    EXPECT_TRUE(ui.drew_text("VTX_OPTIONS")) << ui.text();
    click("Pitmode on boot");
    click("Pitmode on disarm");
    // The snapshot's VTX_OPTIONS stays 0 throughout, yet the second write is 5 (1 + 4) and not 4.
    // The first toggle therefore has to be remembered while the popup is open, or the second click
    // would undo it.
    EXPECT_EQ(out, (vv::Outcomes{set("VTX_OPTIONS", 1, 2), info("VTX options: Pitmode on boot"),
                                 set("VTX_OPTIONS", 5, 2),
                                 info("VTX options: Pitmode on boot, Pitmode on disarm")}));
}

} // namespace

} // namespace views_vtx_view_test
