/*
 * Checks the rules behind a radio input screen with plain values, without drawing anything or
 * opening a link. Parameter tables give the channel roles and the flight mode names to read, raw
 * pulse widths become bars and mode slots, and typed text becomes an option code. A change passes
 * through three steps: the text is parsed and compared with the current code, the parameter's type
 * is added, and the result becomes a log line followed by a send. The tests share no state and can
 * run in any order.
 */
#include "views/rcin/model.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <utility>

namespace views_rcin_model_test {

namespace {

namespace rc = views::rcin;

// Type 2 is deliberately not 9, the type a write falls back to for an unknown parameter, so the
// two can be told apart.
protocol::ParamTable params_of(std::initializer_list<std::pair<const char*, float>> params) {
    protocol::ParamTable table;
    for (const auto& [name, value] : params)
        table[name] = protocol::Parameter{.value = value, .param_type = 2};
    return table;
}

TEST(RcinScreen, BackendThenMavlink) {
    // The missing backend is reported first, even though the protocol name would pass. That name
    // need not match exactly: "MAVLink (mock)" is accepted too.
    EXPECT_EQ(rc::gate_text(false, "MAVLink"), rc::no_backend_text);
    EXPECT_EQ(rc::gate_text(true, "CRSF"), rc::not_mavlink_text);
    EXPECT_EQ(rc::gate_text(true, "MAVLink (mock)"), std::nullopt);
}

TEST(RcinMapping, DefaultsClampAndFirstRoleWins) {
    EXPECT_EQ(rc::read_rcmap({}), (rc::RcMap{1, 2, 3, 4}));
    // Values are cut to whole numbers and held within 0 to 255: -2 becomes 0, 7.9 becomes 7 and
    // 300 becomes 255. The throttle is not in the table and keeps its default of 3.
    EXPECT_EQ(
        rc::read_rcmap(params_of({{"RCMAP_ROLL", -2}, {"RCMAP_YAW", 300}, {"RCMAP_PITCH", 7.9f}})),
        (rc::RcMap{0, 7, 3, 255}));
    // NaN needs its own rule, because converting it to an integer is undefined in C++.
    EXPECT_EQ(rc::channel_number(std::numeric_limits<float>::quiet_NaN()), 0);

    const rc::RcMap shared{1, 3, 3, 3}; // pitch, throttle and yaw on channel 3
    // Roles are tried in the order roll, pitch, throttle, yaw, and the first match names the
    // channel.
    EXPECT_EQ(rc::role_of(3, shared), "Pitch");
    EXPECT_EQ(rc::role_of(3, rc::RcMap{}), "Throttle");
    EXPECT_EQ(rc::role_of(5, rc::RcMap{}), std::nullopt);
}

TEST(RcinChannels, RssiTextAndColour) {
    using views::toolkit::amber;
    using views::toolkit::green;
    using views::toolkit::red;
    struct Case {
        std::uint8_t rssi;
        std::optional<rc::RssiText> want;
    };
    // 255 means no reading, so the scale ends at 254: 130 / 254 is 51.18 %, shown as 51.
    // Percentages are cut, not rounded, so 129 with 50.79 % shows 50 and is still amber.
    const Case cases[] = {
        {255, std::nullopt},
        {0, rc::RssiText{"RSSI 0%", red}},
        {52, rc::RssiText{"RSSI 20%", red}}, // 20.47 truncates
        {53, rc::RssiText{"RSSI 20%", red}},
        {129, rc::RssiText{"RSSI 50%", amber}},
        {130, rc::RssiText{"RSSI 51%", green}},
        {254, rc::RssiText{"RSSI 100%", green}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rssi));
        EXPECT_EQ(rc::rssi_text(c.rssi), c.want);
    }
}

TEST(RcinChannels, PwmBar) {
    // The bar spans 800 to 2200, so 1500 gives 700 / 1400 = 0.5. Outside that range the bar is
    // clamped but the text keeps the real number; 0 means no signal and shows a dash.
    EXPECT_EQ(rc::pwm_bar(0), (rc::PwmBar{0, "—"}));
    EXPECT_EQ(rc::pwm_bar(800), (rc::PwmBar{0, "800"}));
    EXPECT_EQ(rc::pwm_bar(700), (rc::PwmBar{0, "700"}));
    EXPECT_EQ(rc::pwm_bar(1500), (rc::PwmBar{0.5f, "1500"}));
    EXPECT_EQ(rc::pwm_bar(2200), (rc::PwmBar{1, "2200"}));
    EXPECT_EQ(rc::pwm_bar(2600), (rc::PwmBar{1, "2600"}));
}

TEST(RcinFlightModes, ActiveSlotBands) {
    struct Case {
        std::uint16_t pwm;
        std::optional<int> slot;
    };
    // Each pair of neighbours tests one edge. The upper limits 1230, 1360, 1490, 1620 and 1749
    // belong to the lower slot, and both 800 and 2200 lie outside every slot.
    const Case cases[] = {
        {0, std::nullopt}, {800, std::nullopt}, {801, 1},  {1230, 1}, {1231, 2},
        {1360, 2},         {1361, 3},           {1490, 3}, {1491, 4}, {1620, 4},
        {1621, 5},         {1749, 5},           {1750, 6}, {2199, 6}, {2200, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pwm);
        EXPECT_EQ(rc::active_slot(c.pwm), c.slot);
    }
}

TEST(RcinFlightModes, ModeChannelPwm) {
    protocol::Channels16 raw{};
    raw[0] = 1100;
    raw[15] = 1900;
    EXPECT_EQ(rc::mode_channel_pwm(1, raw), 1100);
    EXPECT_EQ(rc::mode_channel_pwm(16, raw), 1900);
    // Channels count from 1, so 0 and 17 are just outside. The smallest integer is included
    // because subtracting 1 from it before the range check would overflow. The 0 returned selects
    // no slot.
    for (const std::int32_t outside : {0, 17, -1, std::numeric_limits<std::int32_t>::min()})
        EXPECT_EQ(rc::mode_channel_pwm(outside, raw), 0) << outside;
}

TEST(RcinFlightModes, PrefixChoiceAndModeNames) {
    EXPECT_EQ(rc::flight_mode_params(params_of({{"FLTMODE1", 0}, {"MODE1", 0}})),
              (rc::FlightModeParams{"FLTMODE", "FLTMODE_CH"}));
    EXPECT_EQ(rc::flight_mode_params(params_of({{"MODE1", 0}})),
              (rc::FlightModeParams{"MODE", "MODE_CH"}));
    // The first slot's parameter decides the prefix, so a second slot or a channel parameter alone
    // is not enough. With both first slots present, FLTMODE wins.
    EXPECT_EQ(rc::flight_mode_params(params_of({{"FLTMODE2", 0}, {"MODE_CH", 5}})), std::nullopt);

    const auto modes = vehicle::available_modes(2);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(rc::mode_face(modes, 0), "STABILIZE");
    // A number without a known mode still gets a readable name made from the number.
    EXPECT_EQ(rc::mode_face(modes, 250), "MODE_250");
    EXPECT_EQ(rc::mode_face({}, 0), "MODE_0");
}

TEST(RcinOptions, RawFieldParse) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // One leading plus and blanks around the number are accepted. The whole remaining text has to
    // be a decimal number that fits 32 bits, so trailing letters, double signs and 2147483648 are
    // refused.
    const Case cases[] = {
        {"+65", 65},
        {"65", 65},
        {" -3 ", -3},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"++5", std::nullopt},
        {"6a", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rc::parse_raw_option(c.text), c.value);
    }
    // A write results only if the text parses and the code differs from the current one, so
    // entering 65 over 65 sends nothing.
    EXPECT_EQ(rc::raw_option_write("+65", 0), 65);
    EXPECT_EQ(rc::raw_option_write("65", 65), std::nullopt);
    EXPECT_EQ(rc::raw_option_write("x", 0), std::nullopt);
}

TEST(RcinOptions, TableIsSortedWithSharedNames) {
    const auto table = rc::rc_options();
    EXPECT_EQ(table.size(), 164u);
    EXPECT_TRUE(std::ranges::is_sorted(table, {}, &rc::RcOption::code));
    // Sorted with no equal neighbours means that each code occurs once. Names may repeat, as codes
    // 3 and 59 show, so a name cannot be turned back into its code.
    EXPECT_EQ(std::ranges::adjacent_find(table, {}, &rc::RcOption::code), table.end());
    EXPECT_EQ(rc::rc_option_name(3), "Simple Mode");
    EXPECT_EQ(rc::rc_option_name(59), "Simple Mode");
    EXPECT_EQ(rc::rc_option_name(307), "Scripting8");
    EXPECT_EQ(rc::rc_option_name(1), std::nullopt);
    EXPECT_EQ(rc::rc_option_face(65), "GPS Disable");
    EXPECT_EQ(rc::rc_option_face(1), "#1");
    EXPECT_EQ(rc::rc_option_entry(table.front()), "0 — Do Nothing");
}

TEST(RcinChecklist, OnlyForFixedWing) {
    // The comparison is exact, including upper and lower case.
    EXPECT_TRUE(rc::shows_checklist("Fixed Wing"));
    EXPECT_FALSE(rc::shows_checklist("Fixed wing"));
    EXPECT_FALSE(rc::shows_checklist("Quadrotor"));
    EXPECT_FALSE(rc::shows_checklist(""));
}

TEST(RcinOutcome, WriteCarriesTheParametersType) {
    const auto params = params_of({{"RC7_OPTION", 0}});
    EXPECT_EQ(rc::write_of(params, "RC7_OPTION", 65), (rc::Write{"RC7_OPTION", 65, 2}));
    // A parameter that is not in the table gets type 9 instead of failing.
    EXPECT_EQ(rc::write_of(params, "RC8_OPTION", 1).param_type, 9);
}

TEST(RcinOutcome, WriteIsLoggedBeforeItIsSent) {
    struct Case {
        rc::Write write;
        const char* line;
    };
    // The log line cuts the value towards zero, so -1.5 reads -1, while the command still carries
    // the full value.
    const Case cases[] = {
        {{"RC7_OPTION", 65, 2}, "RC7_OPTION → 65"},
        {{"FLTMODE_CH", 5.9f, 2}, "FLTMODE_CH → 5"}, // the line shows the integer part
        {{"RC9_OPTION", -1.5f, 9}, "RC9_OPTION → -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(rc::outcomes_of(c.write),
                  (rc::Outcomes{protocol::ConsoleLine{protocol::LogLevel::Info, c.line},
                                views::Send{protocol::Command::SetParam{c.write.name, c.write.value,
                                                                        c.write.param_type}}}));
    }
}

} // namespace

} // namespace views_rcin_model_test
