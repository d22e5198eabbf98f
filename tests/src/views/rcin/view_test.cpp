/*
 * Draws the RC input tab in ImGui test frames and checks the text it shows and the outcomes it
 * returns. A test adjusts fc, runs frames, then finds widgets by their drawn text, so a frame has
 * to be drawn before a lookup or a click. The body calls rc::draw and appends each frame's
 * outcomes to out, which keeps growing until a test clears it. Nothing feeds a returned write back
 * into fc, so the vehicle's values stay as the test set them.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/rcin/rcin.hpp"

#include <gtest/gtest.h>

namespace views_rcin_view_test {

namespace {

namespace rc = views::rcin;

bool drew(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

protocol::FcState demo_like() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    fc.board = "Quadrotor";
    fc.vehicle_type = 2;
    auto& p = fc.params.edit();
    p["RC6_OPTION"] = {.value = 65, .param_type = 2};
    p["RC7_OPTION"] = {.value = 0, .param_type = 2};
    p["FLTMODE_CH"] = {.value = 5, .param_type = 2};
    // The array counts from 0 and the parameters from 1: FLTMODE1 takes modes[0] = 0, drawn as
    // STABILIZE, and FLTMODE6 takes modes[5] = 9, drawn as LAND.
    const float modes[] = {0, 2, 5, 3, 6, 9};
    for (int slot = 1; slot <= 6; ++slot)
        p["FLTMODE" + std::to_string(slot)] = {.value = modes[slot - 1], .param_type = 2};
    for (auto& ch : fc.rc_raw)
        ch = 1500;
    fc.rc_raw[4] = 1100; // the mode channel selects slot 1
    // Drawn as 38%: 99 of 255 is 38.8 percent, cut down and not rounded up.
    fc.rc_rssi = 99;
    return fc;
}

// A write as the tab returns it: its console line, then the write itself.
rc::Outcomes write(const char* name, float value, std::uint8_t type, const char* line) {
    return {protocol::ConsoleLine{protocol::LogLevel::Info, line},
            views::Send{protocol::Command::SetParam{name, value, type}}};
}

class RcinView : public ::testing::Test {
protected:
    RcinView() { theme::apply_theme(theme::Theme::Light); }
    test_support::ImGuiFixture::Body body() {
        return [this] {
            auto now = rc::draw(fc, theme::Theme::Light, has_backend);
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    void click(std::string_view label, int occurrence = 0) {
        // A failed ASSERT leaves only this helper and the calling test runs on. The extra frame
        // afterwards draws the result of the click.
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frame(body());
    }
    // The raw code field sits left of the option's combo box (whose face shows `face`).
    ImVec2 raw_field_left_of(std::string_view face) {
        // Half the text width and the frame padding lead from the text's centre to the combo's
        // left edge; the item spacing and 17 pixels more land inside the field. With centre 200,
        // width 60, padding 4 and spacing 8 that is 200 - 30 - 4 - 8 - 17 = 141.
        const auto at = test_support::text_centre(face);
        EXPECT_TRUE(at) << ui.text();
        const float face_left =
            at->x - ImGui::CalcTextSize(face.data()).x / 2 - ImGui::GetStyle().FramePadding.x;
        return ImVec2(face_left - ImGui::GetStyle().ItemSpacing.x - 17, at->y);
    }

    test_support::ImGuiFixture ui;
    protocol::FcState fc = demo_like();
    bool has_backend = true;
    rc::Outcomes out;
};

TEST_F(RcinView, ChannelsMappingAndFlightModes) {
    ui.frames(2, body());
    for (const char* text :
         {"RC_CHANNELS — live PWM from receiver", "RSSI 38%", "Mapping: Roll→CH1 Pitch→CH2",
          "1 Roll", "3 Throttle", "6 — 65 GPS Disable", "16 —", "FLIGHT MODES", "Mode channel: CH5",
          "PWM 1100", "FLTMODE1 ≤1230 STABILIZE", "● active", "FLTMODE6 ≥1750 LAND"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    EXPECT_FALSE(drew("MANUAL MODE CHECKLIST"));

    // A slot's mode picked from its list.
    click("STABILIZE");
    ui.frames(2, body());
    click("ACRO", -1);
    EXPECT_EQ(out, write("FLTMODE1", 1, 2, "FLTMODE1 → 1"));
}

TEST_F(RcinView, WithoutParametersNoOptionsNorModes) {
    fc.params = protocol::ParamTable{};
    ui.frames(2, body());
    EXPECT_TRUE(drew("Fetch parameters to view/edit RCn_OPTION assignments."));
    EXPECT_FALSE(drew("FLIGHT MODES"));
    EXPECT_TRUE(drew("3 Throttle")); // the default mapping
}

TEST_F(RcinView, RawCodeAppliesOnEnterOnly) {
    ui.frames(2, body());
    const ImVec2 field = raw_field_left_of("Do Nothing");
    ui.click(field, body());
    // The field holds RC7's value, the single character 0, so one Backspace empties it. The typed
    // +65 is then read as 65.
    ui.press_key(ImGuiKey_Backspace, body());
    ui.type_text("+65", body());
    ui.press_key(ImGuiKey_Enter, body());
    EXPECT_EQ(out, write("RC7_OPTION", 65, 2, "RC7_OPTION → 65"));

    // The same value again, then an edit that loses focus without Enter: nothing.
    out.clear();
    ui.click(field, body());
    ui.press_key(ImGuiKey_Backspace, body());
    ui.type_text("0", body());
    ui.press_key(ImGuiKey_Enter, body());
    ui.click(field, body());
    ui.type_text("9", body());
    ui.click(ImVec2(5, 5), body());
    ui.frames(2, body());
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(drew("7 — 0 Do Nothing")) << ui.text(); // the field shows the vehicle's value again
}

TEST_F(RcinView, FixedWingChecklist) {
    // Only the board name changes; vehicle_type is still 2, so the name is what brings up the
    // checklist.
    fc.board = "Fixed Wing";
    ui.frames(2, body());
    ASSERT_TRUE(drew("MANUAL MODE CHECKLIST"));
    for (const char* step : {"Roll right", "Roll left", "Nose up", "Nose down", "Rudder right"})
        click(step);
    EXPECT_TRUE(drew("✔ surfaces verified")) << ui.text();
    click("Reset");
    EXPECT_FALSE(drew("surfaces verified"));
    EXPECT_TRUE(out.empty());
}

} // namespace

} // namespace views_rcin_view_test
