/*
 * Drives the servo outputs screen through real ImGui frames: clicks are aimed at drawn text, and
 * the commands the view returns are gathered in `out`. The view's state and the vehicle's state
 * are fixture members, so a test changes them directly and the next frame shows the result. A
 * frame must be drawn before text can be located, and again after an input before its effect is
 * checked. No command is applied to the vehicle state, so a write is seen only as a command.
 */
#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/servos/servos.hpp"

#include <gtest/gtest.h>

namespace views_servos_view_test {

namespace {

namespace sv = views::servos;
using protocol::Command;

// Searches the last frame drawn and matches across table cells, so a whole row can be given as one
// string.
bool drew(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

// A connected vehicle that holds a parameter, but none for servos; this differs from an empty
// table, which brings up another note. Outputs 1 to 4 carry 1525, and the others keep their
// default.
protocol::FcState demo_like() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    fc.params.edit()["RC6_OPTION"] = {.value = 65, .param_type = 2}; // no SERVO parameters
    for (std::size_t k = 0; k < 4; ++k)
        fc.servo_raw[k] = 1525;
    return fc;
}

class ServosView : public ::testing::Test {
protected:
    ServosView() { theme::apply_theme(theme::Theme::Light); }
    test_support::ImGuiFixture::Body body() {
        // Captures the fixture by pointer, so changes a test makes between frames are drawn
        // without building a new body.
        return [this] {
            const auto now =
                test_support::only_commands(sv::draw(state, fc, theme::Theme::Light, has_backend));
            // Appended rather than replaced, so a command sent twice by mistake shows up twice.
            // Tests with several steps clear the list in between.
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    // Occurrences count from zero, and -1 takes the last match. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frame(body());
    }

    test_support::ImGuiFixture ui;
    sv::ServoTabState state;
    protocol::FcState fc = demo_like();
    bool has_backend = true;
    std::vector<Command> out;
};

TEST_F(ServosView, WithoutServoParametersNothingIsOfferedForWriting) {
    ui.frames(2, body());
    for (const char* text :
         {"SERVO OUTPUTS", "# Function Rev PWM (800–2200 µs) Value", "1 — — 1525 TEST",
          "16 — — 0 TEST", "Servo Test: Ch 1", "Reset All Trims"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    EXPECT_FALSE(ui.drew_text("GPIO"));
    EXPECT_FALSE(ui.drew_text("⏷  —")); // no function dropdown
    // The disabled reset button says why.
    ui.move_mouse(*test_support::text_centre("Reset All Trims"), body());
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("All SERVOn_TRIM are already at 1500")) << ui.text();
    // A click on the disabled button must neither open the confirmation nor send anything.
    click("Reset All Trims");
    EXPECT_FALSE(state.confirm_trim_reset);
    EXPECT_TRUE(out.empty());
}

// The note asks for the parameters only while none are held.
TEST_F(ServosView, NoteAsksForParametersOnlyWithoutThem) {
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("DO_SET_SERVO sets output")) << ui.text();
    EXPECT_FALSE(ui.drew_text("Load params")) << ui.text();
    // Now the table is truly empty; the fixture's held RC6_OPTION, which was enough to suppress
    // the request.
    fc.params = protocol::ParamTable{};
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Load params for function editing.")) << ui.text();
}

// A row's TEST button selects its channel in either case but sends only if the text is a valid
// pulse width: with "abc" channel 5 is selected and nothing goes out. SEND then uses the channel
// already selected.
TEST_F(ServosView, TestButtonsAndTheTestRow) {
    ui.frames(2, body());
    state.test_pwm = "abc";
    ui.frames(1, body());
    // The hint after the field (the first "800–2200" is the bar column's header).
    EXPECT_TRUE(test_support::text_centre("800–2200", 1));
    click("TEST", 4); // channel 5
    EXPECT_EQ(state.test_channel, 5);
    EXPECT_TRUE(out.empty());

    state.test_pwm = "1500";
    ui.frames(1, body());
    // With a valid text only the column header still shows the range, so there is no second match.
    EXPECT_FALSE(test_support::text_centre("800–2200", 1));
    click("TEST", 4);
    EXPECT_EQ(out, (std::vector<Command>{Command::SetServo{5, 1500}}));

    out.clear();
    state.test_pwm = "+1200";
    click("SEND");
    EXPECT_EQ(out, (std::vector<Command>{Command::SetServo{5, 1200}}));

    // Enter in the field sends once.
    out.clear();
    click("1200"); // the field's text
    ui.press_key(ImGuiKey_Enter, body());
    // The extra frames give a repeated send the chance to show in `out`.
    ui.frames(2, body());
    EXPECT_EQ(out, (std::vector<Command>{Command::SetServo{5, 1200}}));
}

// Each write repeats the type of the parameter it changes: 4 for the function of output 1, 2 for
// the direction of output 2.
TEST_F(ServosView, FunctionAndDirectionWrites) {
    auto& p = fc.params.edit();
    p["SERVO1_FUNCTION"] = {.value = 200, .param_type = 4};
    p["SERVO2_FUNCTION"] = {.value = 0, .param_type = 4};
    p["SERVO2_REVERSED"] = {.value = 0, .param_type = 2};
    fc.servo_raw = {};
    ui.frames(2, body());
    EXPECT_TRUE(drew("1 #200")) << ui.text();
    EXPECT_TRUE(drew("2 Disabled")) << ui.text();

    click("#200");
    ui.frames(2, body());
    ui.type_text("Motor 1", body()); // the list's filter has the focus
    ui.press_key(ImGuiKey_Enter, body());
    // The entry is picked by name but written as its code, 33.
    EXPECT_EQ(out, (std::vector<Command>{Command::SetParam{"SERVO1_FUNCTION", 33, 4}}));

    // The direction box of output 2: in the Rev column, on the row of its function.
    out.clear();
    const auto disabled = test_support::text_centre("Disabled");
    const auto rev = test_support::text_centre("Rev");
    ASSERT_TRUE(disabled && rev);
    // The box has no text to aim at. text_centre gives the middle of "Rev", so half the text's
    // width is taken off to reach the column's left edge, and 8 pixels further in lies the box.
    const float rev_left = rev->x - ImGui::CalcTextSize("Rev").x / 2;
    ui.click(ImVec2(rev_left + 8, disabled->y), body());
    EXPECT_EQ(out, (std::vector<Command>{Command::SetParam{"SERVO2_REVERSED", 1, 2}}));
}

// The trims 1500.5 and 1480 differ from 1500 while output 4 is already there, hence the count of
// 2. The first pass cancels and must send nothing; the second confirms.
TEST_F(ServosView, TrimResetAfterConfirmation) {
    auto& p = fc.params.edit();
    p["SERVO3_TRIM"] = {.value = 1500.5f, .param_type = 4};
    p["SERVO3_FUNCTION"] = {.value = 4, .param_type = 4};
    p["SERVO4_TRIM"] = {.value = 1500, .param_type = 4};
    p["SERVO7_TRIM"] = {.value = 1480, .param_type = 4};
    ui.frames(2, body());
    click("Reset All Trims (2)");
    ASSERT_TRUE(state.confirm_trim_reset);
    ui.frames(2, body());
    // Output 7 has no function parameter, so a question mark stands in place of its name.
    for (const char* text : {"Reset 2 servo trim(s) to 1500?", "SERVO3_TRIM Aileron 1500.5 → 1500",
                             "SERVO7_TRIM ? 1480 → 1500", "Re-trim before flight."}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    click("Cancel");
    EXPECT_FALSE(state.confirm_trim_reset);
    EXPECT_TRUE(out.empty());

    click("Reset All Trims (2)");
    ui.frames(2, body());
    // "Reset" also begins the button's label and the dialog's question, so the last match is the
    // one to click.
    click("Reset", -1);
    EXPECT_FALSE(state.confirm_trim_reset);
    EXPECT_EQ(out, (std::vector<Command>{Command::SetParam{"SERVO3_TRIM", 1500, 4},
                                         Command::SetParam{"SERVO7_TRIM", 1500, 4}}));
}

} // namespace

} // namespace views_servos_view_test
