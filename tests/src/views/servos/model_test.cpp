/*
 * Checks the logic behind the servo outputs screen without drawing it: when the screen is barred,
 * which test pulse widths are accepted, how a channel's state is read and shown, and how trims are
 * reset. Tests that need parameters get them from with_params and then ask for a channel by its
 * number, counted from 1. The trim test chains two functions: trim_reset_entries selects the
 * channels that need a change, and trim_reset_commands makes one write for each entry in the same
 * order.
 */
#include "views/servos/model.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

namespace views_servos_model_test {

namespace {

namespace sv = views::servos;
using protocol::Command;

// Type 4 is given to each parameter, and the tests expect it back in the outputs read and in the
// commands built.
protocol::FcState with_params(std::initializer_list<std::pair<const char*, float>> params) {
    protocol::FcState fc;
    auto& table = fc.params.edit();
    for (const auto& [name, value] : params)
        table[name] = protocol::Parameter{.value = value, .param_type = 4};
    return fc;
}

// A missing backend is reported even when the protocol would pass. The protocol text need not be
// exactly "MAVLink", since the mock's longer name is accepted too.
TEST(ServosScreen, BackendThenMavlink) {
    EXPECT_EQ(sv::gate_text(false, "MAVLink"), sv::no_backend_text);
    EXPECT_EQ(sv::gate_text(true, "CRSF telemetry"), sv::not_mavlink_text);
    EXPECT_EQ(sv::gate_text(true, "MAVLink (mock)"), std::nullopt);
}

// Whole numbers from 800 to 2200 are accepted, both ends included, with one plus or leading zeros.
// Spaces are not trimmed, and 70000, too big for 16 bits, must be refused rather than wrapped.
TEST(ServosTest, TestValue) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> value;
        // The hint goes with a refused text, except an empty one, which has no value but is not
        // yet a mistake.
        bool hint;
    };
    const Case cases[] = {
        {"2200", 2200, false},          {"800", 800, false},
        {"+1500", 1500, false},         {"01500", 1500, false},
        {"2201", std::nullopt, true},   {"799", std::nullopt, true},
        {"-1500", std::nullopt, true},  {"+", std::nullopt, true},
        {"1500 ", std::nullopt, true},  {" 1500", std::nullopt, true},
        {"++1500", std::nullopt, true}, {"70000", std::nullopt, true},
        {"abc", std::nullopt, true},    {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sv::parse_test_pwm(c.text), c.value);
        EXPECT_EQ(sv::shows_range_hint(c.text), c.hint);
    }
}

TEST(ServosOutput, ReadsFunctionDirectionAndPwm) {
    auto fc = with_params({{"SERVO5_FUNCTION", 33}, {"SERVO5_REVERSED", 1}});
    // servo_raw counts from 0, so channel 5 is index 4.
    fc.servo_raw[4] = 1234;
    EXPECT_EQ(sv::read_output(fc, 5), (sv::Output{.channel = 5,
                                                  .function = 33,
                                                  .function_type = 4,
                                                  .reversed = true,
                                                  .reversed_type = 4,
                                                  .pwm = 1234}));
    // Missing parameters are absent, not GPIO and not "normal".
    const auto missing = sv::read_output(fc, 6);
    EXPECT_EQ(missing.function, std::nullopt);
    EXPECT_EQ(missing.reversed, std::nullopt);
}

// The two rules differ for a disabled output (function 0): its number is dimmed whatever the pulse
// width, but its value turns into a dash only at 0. An unknown function does not count as
// disabled.
TEST(ServosOutput, ValueCellAndNumberDimming) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> function;
        std::uint16_t pwm;
        sv::ValueCell cell;
        bool number_dimmed;
    };
    const Case cases[] = {
        {"disabled, no value", 0, 0, {"—", true}, true},
        {"disabled with a value", 0, 1100, {"1100", false}, true},
        {"motor without a value", 33, 0, {"0", false}, false},
        {"function unknown", std::nullopt, 0, {"0", false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sv::Output out{.function = c.function, .pwm = c.pwm};
        EXPECT_EQ(sv::value_cell(out), c.cell);
        EXPECT_EQ(sv::number_dimmed(out), c.number_dimmed);
    }
}

// With the ends at 800 and 2200, as in the column's header, 1500 gives 700 / 1400 = 0.5. Values
// outside are held at 0 or 1.
TEST(ServosOutput, BarFraction) {
    EXPECT_EQ(sv::bar_fraction(0), 0);
    EXPECT_EQ(sv::bar_fraction(700), 0);
    EXPECT_EQ(sv::bar_fraction(1500), 0.5f);
    EXPECT_EQ(sv::bar_fraction(2600), 1);
}

// The named codes have gaps: 5 and 200 have no name and are shown as a number sign and the code.
TEST(ServosFunctions, TableAndFaceText) {
    const auto table = sv::servo_functions();
    EXPECT_EQ(table.size(), 104u);
    EXPECT_EQ(table.front().code, -1);
    EXPECT_EQ(table.back().name, "Alarm Inv");
    EXPECT_EQ(sv::function_face(33), "Motor 1");
    EXPECT_EQ(sv::function_face(200), "#200");
    EXPECT_EQ(sv::function_face(5), "#5");
}

// A trim is compared without rounding, so 1500.5 is listed while 1500 on channel 1 is not. Entries
// come in channel order, 3, 9, 12, although SERVO12 sorts before SERVO3 as text.
TEST(ServosTrims, OnlyNonNeutralTrimsAreListedAndReset) {
    const auto fc = with_params({{"SERVO1_TRIM", 1500},
                                 {"SERVO3_TRIM", 1500.5f},
                                 {"SERVO3_FUNCTION", 4},
                                 {"SERVO9_TRIM", 1400},
                                 {"SERVO9_FUNCTION", 5},
                                 {"SERVO12_TRIM", 1600}});
    const auto entries = sv::trim_reset_entries(fc.params);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (sv::TrimResetEntry{3, "Aileron", 1500.5f, 4}));
    EXPECT_EQ(entries[1].function_name, ""); // code 5 has no name
    EXPECT_EQ(entries[2].function_name, ""); // no function parameter
    EXPECT_EQ(entries[2].channel, 12);

    const auto commands = sv::trim_reset_commands(entries);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], Command(Command::SetParam{"SERVO3_TRIM", 1500, 4}));
    EXPECT_EQ(commands[1], Command(Command::SetParam{"SERVO9_TRIM", 1500, 4}));
    EXPECT_EQ(commands[2], Command(Command::SetParam{"SERVO12_TRIM", 1500, 4}));
}

// The count appears only when there is something to reset. At zero the button is disabled, and the
// second argument selects the reason: nothing differs, or the parameters are not loaded.
TEST(ServosTrims, Button) {
    EXPECT_EQ(sv::trim_button(2, true),
              (sv::TrimButton{"Reset All Trims (2)", true,
                              "Write SERVOn_TRIM = 1500 on every channel that differs"}));
    EXPECT_EQ(sv::trim_button(0, true),
              (sv::TrimButton{"Reset All Trims", false, "All SERVOn_TRIM are already at 1500"}));
    EXPECT_EQ(sv::trim_button(0, false),
              (sv::TrimButton{"Reset All Trims", false, "Load params first"}));
}

} // namespace

} // namespace views_servos_model_test
