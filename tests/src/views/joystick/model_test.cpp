/*
 * Checks the decisions and texts behind the joystick tab without drawing anything. One group turns
 * vehicle parameters and control codes into labels, another formats outgoing values, and a third
 * decides whether sending may start and explains why not. The last group edits the axis and button
 * maps in place, where choosing a channel, a behaviour or "Off" must keep the rest of a mapping
 * intact. Latch counters in the joystick state are tied to those maps, so the tests look at both.
 */
#include "views/joystick/model.hpp"
#include "views/toolkit.hpp"

#include <gtest/gtest.h>

namespace views_joystick_model_test {

namespace {

using namespace std::chrono_literals;
using input::AxisDest;
using input::ButtonDest;
using input::JoystickMode;
namespace js = views::joystick;

// All entries share one parameter type, so the labels under test depend on names and values alone.
// A repeated name keeps its last value.
protocol::ParamTable params_of(std::initializer_list<std::pair<const char*, float>> params) {
    protocol::ParamTable table;
    for (const auto& [name, value] : params)
        table[name] = protocol::Parameter{.value = value, .param_type = 2};
    return table;
}

// The row is always enabled. With the defaults it has no link, no frames and no error, the state
// that crsf_lines() words as "opening…".
proxy::ProxyOutputState crsf_row(std::string label, bool connected = false, std::uint64_t count = 0,
                                 std::optional<std::string> error = std::nullopt) {
    proxy::ProxyOutputState row;
    row.label = std::move(label);
    row.kind = proxy::ProxyKind::CrsfUdp;
    row.enabled = true;
    row.connected = connected;
    row.count = count;
    row.error = std::move(error);
    return row;
}

TEST(JoystickLabels, ChannelRolesOptionsAndFlightMode) {
    struct Case {
        const char* what;
        protocol::ParamTable params;
        std::vector<std::pair<int, std::string>> expected; // channel, label
    };
    // A label is settled in steps: a stick role beats the flight-mode channel, and that beats an
    // RCn_OPTION name. Thus CH9 reads "Yaw" despite its option 41, and CH5 reads "Flight mode".
    // Two roles on one channel go to the later in roll, pitch, throttle, yaw order, whatever the
    // order of the parameters. A role sent to channel 0 or 40 gets no label at all; it doesn't
    // return to its default, so CH2 and CH4 are left plain.
    const std::vector<Case> cases = {
        {"no parameters: AETR defaults",
         {},
         {{1, "CH1 — Roll"},
          {2, "CH2 — Pitch"},
          {3, "CH3 — Throttle"},
          {4, "CH4 — Yaw"},
          {5, "CH5"},
          {16, "CH16"}}},
        {"the later role wins",
         params_of({{"RCMAP_THROTTLE", 1}, {"RCMAP_ROLL", 1}}),
         {{1, "CH1 — Throttle"}, {3, "CH3"}}},
        {"an option keeps the freed channel",
         params_of({{"RCMAP_THROTTLE", 1}, {"RCMAP_ROLL", 1}, {"RC3_OPTION", 153}}),
         {{1, "CH1 — Throttle"}, {3, "CH3 — Arm/Disarm"}}},
        {"option 0 and unknown options stay plain",
         params_of({{"RC3_OPTION", 0}, {"RC7_OPTION", 99999}, {"RC8_OPTION", 41}}),
         {{3, "CH3 — Throttle"}, {7, "CH7"}, {8, "CH8 — Arm/Disarm (4.1)"}}},
        {"flight-mode channel, and a role over it",
         params_of({{"FLTMODE_CH", 5}, {"RC5_OPTION", 41}, {"RC9_OPTION", 41}, {"RCMAP_YAW", 9}}),
         {{5, "CH5 — Flight mode"}, {9, "CH9 — Yaw"}, {4, "CH4"}}},
        {"a role out of range changes nothing",
         params_of({{"RCMAP_YAW", 0}, {"RCMAP_PITCH", 40}}),
         {{2, "CH2"}, {4, "CH4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto labels = js::channel_labels(c.params);
        // Channels count from 1 but the array from 0, hence n - 1. The channel number is added to
        // a failure message.
        for (const auto& [n, text] : c.expected)
            EXPECT_EQ(labels[static_cast<std::size_t>(n - 1)], text) << n;
    }
}

TEST(JoystickLabels, ControlNamesAndChannelCounts) {
    // A known code decides the name and the second argument is ignored. With code 0 that second
    // number is shown in hex, so unnamed controls can still be told apart.
    EXPECT_EQ(js::axis_name(static_cast<std::uint16_t>(input::NamedAxis::RightZ), 5), "Right Z");
    EXPECT_EQ(js::axis_name(0, 0x10036), "Axis 0x10036");
    EXPECT_EQ(js::button_name(static_cast<std::uint16_t>(input::NamedButton::South), 1),
              "A / South");
    EXPECT_EQ(js::button_name(static_cast<std::uint16_t>(input::NamedButton::DPadLeft), 1),
              "DPad Left");
    EXPECT_EQ(js::button_name(0, 0x9000a), "Button 0x9000a");
    // The 16-channel flag matters only for RC override: manual control stays at 8 with it set, and
    // CRSF has 16 without it.
    EXPECT_EQ(js::channel_count(JoystickMode::RcOverride, false), 8);
    EXPECT_EQ(js::channel_count(JoystickMode::RcOverride, true), 16);
    EXPECT_EQ(js::channel_count(JoystickMode::ManualControl, true), 8);
    EXPECT_EQ(js::channel_count(JoystickMode::CrsfOut, false), 16);
}

TEST(JoystickLabels, Ch9WarningCountsAxesAndEveryButtonChannelKind) {
    // Four of these seven count: the axis on 9 and the buttons on 12, 16 and 10, latched or not.
    // Channel 8 still fits, Mx has no channel, and the 12 of a Bit mapping is a bit number.
    const input::AxisMap axes = {{1, {AxisDest::Kind::RcCh, 9}},
                                 {2, {AxisDest::Kind::RcCh, 8}},
                                 {3, {AxisDest::Kind::Mx, 0}}};
    const input::ButtonMap buttons = {{4, {ButtonDest::Kind::RcCh, 12}},
                                      {5, {ButtonDest::Kind::RcChLatch2, 16}},
                                      {6, {ButtonDest::Kind::RcChLatch3, 10}},
                                      {7, {ButtonDest::Kind::Bit, 12}}};
    EXPECT_EQ(js::ch9_warning(axes, buttons),
              "4 mapping(s) target CH9+ and are NOT sent in 8ch mode");
    EXPECT_FALSE(js::ch9_warning({}, {{7, {ButtonDest::Kind::Bit, 12}}}));
}

TEST(JoystickOutgoing, ManualLineAndChannelCells) {
    // 32767 marks an axis that isn't sent and prints as a dash, whereas 0 is a real value and
    // prints as "+0". The button mask is padded to four hex digits.
    EXPECT_EQ(js::manual_line({250, -1000, 32767, 32767}, 0),
              "x=+250  y=-1000  z=—  r=—  buttons=0x0000");
    EXPECT_EQ(js::manual_line({0, 1000, -1, 5}, 0x8a01),
              "x=+0  y=+1000  z=-1  r=+5  buttons=0x8a01");
    input::Rc16 values{};
    // Channels left at rc_unset show a dash. The second argument of channel_cells() sets how many
    // cells come out, whether they hold values or not.
    values.fill(input::rc_unset);
    values[0] = 1500;
    values[8] = 2000;
    EXPECT_EQ(js::channel_cells(values, 2), (std::vector<std::string>{"CH1 1500", "CH2 —"}));
    EXPECT_EQ(js::channel_cells(values, 16)[8], "CH9 2000");
    EXPECT_EQ(js::channel_cells(values, 16).size(), 16u);
    // Manual control names the Z axis and ignores the channel passed last; RC override names that
    // channel instead. Full range needs no note because its throttle has no centred style.
    EXPECT_EQ(js::throttle_note(JoystickMode::ManualControl, input::ThrottleStyle::HalfCentered, 3),
              "Applies only to the axis mapped to throttle (Z); pitch stays centered = neutral");
    EXPECT_EQ(js::throttle_note(JoystickMode::RcOverride, input::ThrottleStyle::IncrCentered, 1),
              "Applies only to the axis mapped to throttle (CH1); pitch stays centered = neutral");
    EXPECT_FALSE(js::throttle_note(JoystickMode::RcOverride, input::ThrottleStyle::FullRange, 3));
    // The virtual throttle runs from -1 to 1. For PWM, 0.1 gives 1500 + 0.1 * 500 = 1550; for the
    // bar, 0.5 gives (0.5 + 1) / 2 = 0.75.
    EXPECT_EQ(js::virtual_throttle_pwm(-1.0F), 1000);
    EXPECT_EQ(js::virtual_throttle_pwm(0.1F), 1550);
    EXPECT_FLOAT_EQ(js::virtual_throttle_fill(0.5F), 0.75F);
}

TEST(JoystickGate, StartSendingMatrix) {
    // This row isn't connected yet. The gate opens all the same once the proxy runs, so it doesn't
    // wait for the link.
    const proxy::ProxyOutputState row = crsf_row("RC LINK");
    // After the rows come two flags: whether the proxy runs, and whether CRSF rows exist at all.
    // The second flag lets "none added" be told from "all disabled" when the row list is empty.
    const js::CrsfRows none{};
    const js::CrsfRows stopped{{row}, false, true};
    const js::CrsfRows running{{row}, true, true};
    const js::CrsfRows running_no_rows{{}, true, true};
    struct Case {
        const char* what;
        bool pad;
        JoystickMode mode;
        js::CrsfRows crsf;
        bool mavlink;
        js::Gate expected;
    };
    // The pad is checked first, so without one even a running proxy and a MAVLink connection don't
    // help. CRSF then needs a running proxy with at least one row but no MAVLink; the other two
    // modes need MAVLink and ignore the CRSF rows. The text is the reason when closed and a
    // description when open.
    const std::vector<Case> cases = {
        {"no pad",
         false,
         JoystickMode::RcOverride,
         running,
         true,
         {false, "Connect a joystick first"}},
        {"crsf, proxy stopped",
         true,
         JoystickMode::CrsfOut,
         stopped,
         true,
         {false, "Enable a CRSF RC row in Sharing → RC LINK and start the proxy first"}},
        {"crsf, no enabled row",
         true,
         JoystickMode::CrsfOut,
         running_no_rows,
         true,
         {false, "Enable a CRSF RC row in Sharing → RC LINK and start the proxy first"}},
        {"crsf ready without MAVLink",
         true,
         JoystickMode::CrsfOut,
         running,
         false,
         {true, "Transmit mapped axes as CRSF frames at the row's rate"}},
        {"override without MAVLink",
         true,
         JoystickMode::RcOverride,
         none,
         false,
         {false, "Connect to a MAVLink vehicle first"}},
        {"override",
         true,
         JoystickMode::RcOverride,
         none,
         true,
         {true, "Transmit mapped channels to the FC at the chosen rate"}},
        {"manual",
         true,
         JoystickMode::ManualControl,
         none,
         true,
         {true, "Transmit mapped axes to the FC at 10 Hz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(js::start_gate(c.pad, c.mode, c.crsf, c.mavlink), c.expected);
    }
}

TEST(JoystickGate, CrsfLines) {
    // With no rows to list there is still one line, naming the first obstacle: nothing added, then
    // proxy stopped, then all rows disabled.
    EXPECT_EQ(js::crsf_lines({}).at(0).text,
              "No CRSF RC row — add one in Sharing → RC LINK and enable it");
    EXPECT_EQ(js::crsf_lines({{}, false, true}).at(0).text,
              "Proxy stopped — Start Proxy in Sharing");
    EXPECT_EQ(js::crsf_lines({{}, true, true}).at(0).text,
              "CRSF RC rows are disabled — enable one in Sharing → RC LINK");
    // A is also unconnected, so its error has to win over "opening…". C and D differ only in the
    // count: 0 means ready, anything sent shows as frames per second.
    const auto a = crsf_row("A", false, 0, "open /dev/x: gone");
    const auto b = crsf_row("B");
    const auto c = crsf_row("C", true);
    const auto d = crsf_row("D", true, 50);
    const auto lines = js::crsf_lines({{a, b, c, d}, true, true});
    EXPECT_EQ(lines, (std::vector<js::Line>{{"A: error: open /dev/x: gone", views::toolkit::red},
                                            {"B: opening…", views::toolkit::amber},
                                            {"C: ready", views::toolkit::amber},
                                            {"D: sending 50 f/s", views::toolkit::green}}));
}

TEST(JoystickChoices, DestinationsKeepKindsAndBits) {
    input::JoystickState s;
    // Button 1 starts with its latch at 2, so that the reset further down can be told from a value
    // that was 0 all along.
    s.buttons = {{{}, 1, 0, false, 2}, {{}, 2, 0, false, 0}};
    // A new channel is momentary; another channel for a latched button keeps it latched.
    js::choose_button_channel(s.button_map, 1, 5);
    EXPECT_EQ(s.button_map.at(1), (ButtonDest{ButtonDest::Kind::RcCh, 5}));
    s.button_map[1] = {ButtonDest::Kind::RcChLatch3, 5};
    js::choose_button_channel(s.button_map, 1, 6);
    EXPECT_EQ(s.button_map.at(1), (ButtonDest{ButtonDest::Kind::RcChLatch3, 6}));
    // The behaviour keeps the channel and resets the latch.
    js::choose_behaviour(s, 1, ButtonDest::Kind::RcCh);
    EXPECT_EQ(s.button_map.at(1), (ButtonDest{ButtonDest::Kind::RcCh, 6}));
    EXPECT_EQ(s.buttons[0].latch, 0);
    // A bit mapping shows "Off" outside MANUAL_CONTROL and survives choosing "Off" there.
    s.button_map[2] = {ButtonDest::Kind::Bit, 3};
    EXPECT_EQ(js::button_channel(s.button_map, 2), 0);
    js::choose_button_channel(s.button_map, 2, 0);
    EXPECT_EQ(s.button_map.at(2), (ButtonDest{ButtonDest::Kind::Bit, 3}));
    js::choose_button_channel(s.button_map, 1, 0);
    EXPECT_FALSE(s.button_map.contains(1));
    // An empty destination removes any kind of mapping, including the bit that channel 0 left
    // alone just before.
    js::choose_button(s.button_map, 2, {});
    EXPECT_FALSE(s.button_map.contains(2));
    js::choose_axis(s.axis_map, 9, {AxisDest::Kind::Mz, 0});
    EXPECT_EQ(s.axis_map.at(9), (AxisDest{AxisDest::Kind::Mz, 0}));
    js::choose_axis(s.axis_map, 9, {});
    EXPECT_TRUE(s.axis_map.empty());
}

TEST(JoystickChoices, StateColumnAndRecentActivity) {
    // Latched buttons show the counter's position, not the press. Two positions: 3 mod 2 = 1 gives
    // 2000, even with the button up. Three positions: 4 mod 3 = 1 gives 1500 and 5 mod 3 = 2 gives
    // 2000. Button 3 has no mapping, so it shows a dot or a dash for pressed or not.
    const input::ButtonMap map = {{1, {ButtonDest::Kind::RcChLatch2, 5}},
                                  {2, {ButtonDest::Kind::RcChLatch3, 6}}};
    EXPECT_EQ(js::button_state_text(map, {{}, 1, 0, false, 3}), "2000");
    EXPECT_EQ(js::button_state_text(map, {{}, 2, 0, true, 5}), "2000");
    EXPECT_EQ(js::button_state_text(map, {{}, 2, 0, true, 4}), "1500");
    EXPECT_EQ(js::button_state_text(map, {{}, 3, 0, true, 0}), "●");
    EXPECT_EQ(js::button_state_text(map, {{}, 3, 0, false, 0}), "—");
    const timebase::SteadyTime t(10s);
    // The limit is exclusive: exactly one second ago is no longer recent. A control without a
    // recorded time is never recent.
    EXPECT_FALSE(js::recently_active(std::nullopt, t));
    EXPECT_TRUE(js::recently_active(t - 999ms, t));
    EXPECT_FALSE(js::recently_active(t - 1s, t));
}

} // namespace

} // namespace views_joystick_model_test
