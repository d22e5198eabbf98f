/*
 * Turns one vehicle snapshot into the texts, flags and commands of the servo tab. A fixed table of
 * output functions serves both the dropdown list and the lookup of a name by code. read_output
 * gathers what is known of one channel, and number_dimmed and value_cell decide from that record
 * how it looks. For the trim reset, trim_reset_entries picks the channels and trim_reset_commands
 * turns those entries into writes, each entry carrying the parameter type from the reading to the
 * write. Nothing is remembered between calls, so a result is as fresh as the snapshot passed in.
 */
#include "views/servos/model.hpp"

#include "util/text_parse.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace views::servos {
namespace {

// clang-format off
constexpr std::array<ServoFunction, 104> functions = {{
    {-1, "GPIO"},
    {0, "Disabled"},
    {1, "Manual"},
    {2, "Flap"},
    {3, "Flap Auto"},
    {4, "Aileron"},
    {6, "Mount Pan"},
    {7, "Mount Tilt"},
    {8, "Mount Roll"},
    {9, "Mount Open"},
    {10, "Camera Trigger"},
    {12, "Mount2 Pan"},
    {13, "Mount2 Tilt"},
    {14, "Mount2 Roll"},
    {15, "Mount2 Open"},
    {16, "DiffSpoiler L1"},
    {17, "DiffSpoiler R1"},
    {19, "Elevator"},
    {21, "Rudder"},
    {22, "Sprayer Pump"},
    {23, "Sprayer Spin"},
    {24, "Flaperon L"},
    {25, "Flaperon R"},
    {26, "Steering"},
    {27, "Parachute"},
    {28, "Gripper"},
    {29, "Landing Gear"},
    {30, "Engine Kill"},
    {31, "Heli RSC"},
    {32, "Heli Tail RSC"},
    {33, "Motor 1"},
    {34, "Motor 2"},
    {35, "Motor 3"},
    {36, "Motor 4"},
    {37, "Motor 5"},
    {38, "Motor 6"},
    {39, "Motor 7"},
    {40, "Motor 8"},
    {41, "Motor Tilt"},
    {42, "Generator"},
    {45, "Tilt Rear"},
    {46, "Tilt Rear L"},
    {47, "Tilt Rear R"},
    {51, "RC Thru 1"},
    {52, "RC Thru 2"},
    {53, "RC Thru 3"},
    {54, "RC Thru 4"},
    {55, "RC Thru 5"},
    {56, "RC Thru 6"},
    {57, "RC Thru 7"},
    {58, "RC Thru 8"},
    {59, "RC Thru 9"},
    {60, "RC Thru 10"},
    {61, "RC Thru 11"},
    {62, "RC Thru 12"},
    {63, "RC Thru 13"},
    {64, "RC Thru 14"},
    {65, "RC Thru 15"},
    {66, "RC Thru 16"},
    {67, "Ignition"},
    {69, "Starter"},
    {70, "Throttle"},
    {71, "Tracker Yaw"},
    {72, "Tracker Pitch"},
    {73, "Throttle L"},
    {74, "Throttle R"},
    {75, "Tilt L"},
    {76, "Tilt R"},
    {77, "Elevon L"},
    {78, "Elevon R"},
    {79, "VTail L"},
    {80, "VTail R"},
    {81, "Boost Throttle"},
    {82, "Motor 9"},
    {83, "Motor 10"},
    {84, "Motor 11"},
    {85, "Motor 12"},
    {86, "DiffSpoiler L2"},
    {87, "DiffSpoiler R2"},
    {88, "Winch"},
    {89, "Mainsail"},
    {90, "Cam ISO"},
    {91, "Cam Aperture"},
    {92, "Cam Focus"},
    {93, "Cam Shutter"},
    {94, "Script 1"},
    {95, "Script 2"},
    {96, "Script 3"},
    {97, "Script 4"},
    {110, "Airbrake"},
    {120, "NeoPixel 1"},
    {121, "NeoPixel 2"},
    {122, "NeoPixel 3"},
    {123, "NeoPixel 4"},
    {124, "Roll Out"},
    {125, "Pitch Out"},
    {126, "Thrust Out"},
    {127, "Yaw Out"},
    {133, "Winch Clutch"},
    {134, "Min"},
    {135, "Trim"},
    {136, "Max"},
    {138, "Alarm"},
    {139, "Alarm Inv"},
}};
// clang-format on

std::string param_name(int channel, std::string_view field) {
    // Channels count from 1, as in the parameter names: channel 3 with "TRIM" gives SERVO3_TRIM.
    return fmt::format("SERVO{}_{}", channel, field);
}

} // namespace

std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol) {
    return toolkit::link_gate(has_backend, protocol, no_backend_text, not_mavlink_text);
}

std::span<const ServoFunction> servo_functions() {
    // The span and the names in it refer to a constant table that lives as long as the program, so
    // callers may keep them.
    return functions;
}

std::optional<std::string_view> servo_function_name(std::int32_t code) {
    // The codes have gaps (5, 11 and 18 are not listed), so a code is no index: code 12 sits at
    // index 11. Hence the search.
    const auto it = std::ranges::find(functions, code, &ServoFunction::code);
    if (it == functions.end()) return std::nullopt;
    return it->name;
}

std::string function_face(std::int32_t code) {
    // Code 33 gives "Motor 1"; code 5, which is not in the table, gives "#5".
    if (const auto name = servo_function_name(code)) return std::string(*name);
    return fmt::format("#{}", code);
}

Output read_output(const protocol::FcState& fc, int channel) {
    Output out{.channel = channel};
    const protocol::ParamTable& params = fc.params;
    // Value and stored type are taken together, because a later write sends the type back with the
    // new value. A missing parameter leaves the function empty, which is not the same as 0,
    // "Disabled".
    if (const auto it = params.find(param_name(channel, "FUNCTION")); it != params.end()) {
        out.function = toolkit::as_i32(it->second.value);
        out.function_type = it->second.param_type;
    }
    if (const auto it = params.find(param_name(channel, "REVERSED")); it != params.end()) {
        out.reversed = toolkit::as_i32(it->second.value) != 0;
        out.reversed_type = it->second.param_type;
    }
    // Channels count from 1 but the raw values from 0, so channel 16 reads index 15. A channel
    // outside 1 to 16 skips the read and keeps a PWM of 0, meaning no value.
    if (channel >= 1 && channel <= channel_count)
        out.pwm = fc.servo_raw[static_cast<std::size_t>(channel - 1)];
    return out;
}

bool number_dimmed(const Output& output) {
    // An empty function does not compare equal to 0, so an output whose function was not reported
    // is not dimmed.
    return output.function == 0;
}

ValueCell value_cell(const Output& output) {
    // Both conditions are needed: an output with function 33 and no PWM shows "0", and a disabled
    // output that still has a live PWM shows its number.
    if (output.pwm == 0 && output.function == 0) return {"—", true};
    return {fmt::format("{}", output.pwm), false};
}

float bar_fraction(std::uint16_t pwm) {
    if (pwm == 0) return 0;
    // 1500 gives 700 / 1400 = 0.5. The cast keeps the division fractional, and the clamp holds 700
    // at 0 and 2300 at 1.
    return std::clamp((static_cast<float>(pwm) - test_pwm_min) / (test_pwm_max - test_pwm_min),
                      0.0f, 1.0f);
}

std::optional<std::uint16_t> parse_test_pwm(std::string_view text) {
    const auto value = text_parse::u16(text);
    // Both bounds are valid: 800 and 2200 pass, 799 and 2201 do not. The empty check comes first
    // because the comparisons read the value.
    if (!value || *value < test_pwm_min || *value > test_pwm_max) return std::nullopt;
    return value;
}

bool shows_range_hint(std::string_view text) {
    // An empty field fails the parse too but is not treated as a mistake. A half-typed "15" does
    // bring up the hint until it becomes "1500".
    return !text.empty() && !parse_test_pwm(text);
}

std::vector<TrimResetEntry> trim_reset_entries(const protocol::ParamTable& params) {
    std::vector<TrimResetEntry> entries;
    for (int n = 1; n <= channel_count; ++n) {
        const auto trim = params.find(param_name(n, "TRIM"));
        // The comparison is exact, so a trim of 1500.5 is listed. A channel without a TRIM
        // parameter is skipped, and no write is made up for it.
        if (trim == params.end() || trim->second.value == neutral_trim) continue;
        std::string function_name;
        // The name stays empty in two cases: the FUNCTION parameter is missing, or its code is not
        // in the table.
        if (const auto f = toolkit::param_i32(params, param_name(n, "FUNCTION")))
            function_name = servo_function_name(*f).value_or("");
        entries.push_back({static_cast<std::uint8_t>(n), std::move(function_name),
                           trim->second.value, trim->second.param_type});
    }
    return entries;
}

std::vector<protocol::Command> trim_reset_commands(std::span<const TrimResetEntry> entries) {
    std::vector<protocol::Command> commands;
    // An entry for channel 3 with a trim of 1480 becomes SERVO3_TRIM = 1500; the old trim is for
    // display and is not sent.
    for (const TrimResetEntry& e : entries)
        commands.emplace_back(protocol::Command::SetParam{.name = param_name(e.channel, "TRIM"),
                                                          .value = neutral_trim,
                                                          .param_type = e.param_type});
    return commands;
}

TrimButton trim_button(std::size_t entries, bool params_present) {
    // Entries come from held parameters, so params_present matters only when there are none: it
    // then picks the reason for the disabled button. The tooltips are literals, so the view stays
    // valid after the return.
    if (entries > 0)
        return {fmt::format("Reset All Trims ({})", entries), true,
                "Write SERVOn_TRIM = 1500 on every channel that differs"};
    return {"Reset All Trims", false,
            params_present ? "All SERVOn_TRIM are already at 1500" : "Load params first"};
}

std::string note_text(bool params_held) {
    constexpr std::string_view sticky = "DO_SET_SERVO sets output and it stays there until reboot "
                                        "or arm/disarm cycle.";
    if (params_held) return std::string(sticky);
    return fmt::format("{} Load params for function editing.", sticky);
}

} // namespace views::servos
