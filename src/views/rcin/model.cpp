/*
 * Turns vehicle parameters and receiver values into the texts, colours and numbers of the RC input
 * tab, and turns edits into parameter writes. Lookups fall back to a default, a placeholder text
 * or an empty optional when a parameter or value is missing, so the drawing code needs no checks
 * of its own for that. An edit takes the path from typed text through parse_raw_option and
 * raw_option_write to a value, then through write_of, which adds the parameter type, to
 * outcomes_of, which yields a log line and the send request. Nothing here keeps state between
 * calls.
 */
#include "views/rcin/model.hpp"

#include "util/saturate.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace views::rcin {
namespace {

// clang-format off
constexpr std::array<RcOption, 164> options = {{
    {0, "Do Nothing"},
    {2, "Flip"},
    {3, "Simple Mode"},
    {4, "RTL"},
    {5, "Save Trim"},
    {7, "Save WP"},
    {9, "Camera Trigger"},
    {10, "Rangefinder"},
    {11, "Fence"},
    {13, "Super Simple"},
    {14, "Acro Trainer"},
    {15, "Sprayer"},
    {16, "Auto"},
    {17, "AutoTune"},
    {18, "Land"},
    {19, "Gripper"},
    {21, "Parachute Enable"},
    {22, "Parachute Release"},
    {23, "Parachute 3pos"},
    {24, "Mission Reset"},
    {25, "AttCon Feed Forward"},
    {26, "AttCon Accel Limits"},
    {27, "Retract Mount1"},
    {28, "Relay1 On/Off"},
    {29, "Landing Gear"},
    {30, "Lost Vehicle Sound"},
    {31, "Motor EStop"},
    {32, "Motor Interlock"},
    {33, "Brake"},
    {34, "Relay2 On/Off"},
    {35, "Relay3 On/Off"},
    {36, "Relay4 On/Off"},
    {37, "Throw"},
    {38, "ADSB Avoidance"},
    {39, "PrecLoiter Enable"},
    {40, "Proximity Avoidance"},
    {41, "Arm/Disarm (4.1)"},
    {42, "Smart RTL"},
    {43, "Inverted Flight"},
    {44, "Winch Enable"},
    {45, "Winch Control"},
    {46, "RC Override Enable"},
    {47, "User Function 1"},
    {48, "User Function 2"},
    {49, "User Function 3"},
    {50, "Learn Cruise Speed"},
    {51, "Manual"},
    {52, "Acro"},
    {53, "Steering"},
    {54, "Hold"},
    {55, "Guided"},
    {56, "Loiter"},
    {57, "Follow"},
    {58, "Clear Waypoints"},
    {59, "Simple Mode"},
    {60, "ZigZag"},
    {61, "ZigZag SaveWP"},
    {62, "Compass Learn"},
    {63, "Sailboat Tack"},
    {64, "Reverse Throttle"},
    {65, "GPS Disable"},
    {66, "Relay5 On/Off"},
    {67, "Relay6 On/Off"},
    {68, "Stabilize"},
    {69, "PosHold"},
    {70, "AltHold"},
    {71, "FlowHold"},
    {72, "Circle"},
    {73, "Drift"},
    {74, "Sailboat Motor 3pos"},
    {75, "Surface Tracking"},
    {76, "Standby"},
    {77, "Takeoff"},
    {78, "RunCam Control"},
    {79, "RunCam OSD Control"},
    {80, "VisOdom Align"},
    {81, "Disarm"},
    {82, "QAssist 3pos"},
    {83, "ZigZag Auto"},
    {84, "AirMode"},
    {85, "Generator"},
    {86, "Terrain Follow Disable"},
    {87, "Crow Select"},
    {88, "Soaring Enable"},
    {89, "Landing Flare"},
    {90, "EKF Source Set"},
    {91, "Airspeed Ratio Cal"},
    {92, "FBWA"},
    {94, "VTX Power"},
    {95, "FBWA Taildragger"},
    {96, "Mode Switch Reset"},
    {97, "Windvane Dir Offset"},
    {98, "Training"},
    {99, "Auto RTL"},
    {100, "Kill IMU1"},
    {101, "Kill IMU2"},
    {102, "Camera Mode Toggle"},
    {103, "EKF Lane Switch"},
    {104, "EKF Yaw Reset"},
    {105, "GPS Disable Yaw"},
    {106, "Disable Airspeed Use"},
    {107, "FW AutoTune"},
    {108, "QRTL"},
    {109, "Custom Controller"},
    {110, "Kill IMU3"},
    {112, "Switch External AHRS"},
    {113, "Retract Mount2"},
    {150, "Cruise"},
    {151, "Turtle"},
    {152, "Simple Heading Reset"},
    {153, "Arm/Disarm"},
    {154, "Arm/Disarm AirMode"},
    {155, "Trim To Current"},
    {156, "Torqeedo Clear Err"},
    {157, "Emergency Landing"},
    {158, "Optflow Calibration"},
    {159, "Force Flying"},
    {160, "Weathervane Enable"},
    {161, "Turbine Start"},
    {162, "FFT Notch Tune"},
    {163, "Mount Lock"},
    {164, "Pause Stream Logging"},
    {165, "Arm/Emergency Stop"},
    {166, "Camera Record Video"},
    {167, "Camera Zoom"},
    {168, "Camera Manual Focus"},
    {169, "Camera Auto Focus"},
    {170, "QStabilize"},
    {171, "Calibrate Compasses"},
    {172, "Battery MPPT Enable"},
    {173, "Plane Landing Abort"},
    {174, "Camera Image Tracking"},
    {175, "Camera Lens"},
    {176, "QP Fwd Thr Override"},
    {177, "Mount LRF Enable"},
    {178, "FlightMode Pause"},
    {179, "ICE Start/Stop"},
    {180, "AutoTune Test Gains"},
    {181, "QuickTune"},
    {184, "System ID Chirp"},
    {201, "Roll"},
    {202, "Pitch"},
    {203, "Throttle"},
    {204, "Yaw"},
    {207, "Mainsail"},
    {208, "Flap"},
    {209, "VTOL Fwd Throttle"},
    {210, "Airbrakes"},
    {211, "Walking Height"},
    {212, "Mount1 Roll"},
    {213, "Mount1 Pitch"},
    {214, "Mount1 Yaw"},
    {215, "Mount2 Roll"},
    {216, "Mount2 Pitch"},
    {217, "Mount2 Yaw"},
    {219, "Transmitter Tuning"},
    {300, "Scripting1"},
    {301, "Scripting2"},
    {302, "Scripting3"},
    {303, "Scripting4"},
    {304, "Scripting5"},
    {305, "Scripting6"},
    {306, "Scripting7"},
    {307, "Scripting8"},
}};
// clang-format on

constexpr std::uint8_t float_type = 9;
// The two limits serve both the bar and active_slot: the bar is empty at 800 and full at 2200,
// while a mode slot needs a value strictly between them.
constexpr std::uint16_t pwm_low = 800;
constexpr std::uint16_t pwm_high = 2200;
// Equals pwm_high - pwm_low and must follow if either changes.
constexpr float pwm_span = 1400;

// Returns a view into the caller's text, so it is valid only as long as that text. Text made of
// whitespace alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol) {
    return toolkit::link_gate(has_backend, protocol, no_backend_text, not_mavlink_text);
}

// The table has static storage, so the span and the names in it stay valid for the whole run.
std::span<const RcOption> rc_options() {
    return options;
}

// Binary search, so the table must stay in ascending order of code; an entry out of place could
// make lookups fail.
std::optional<std::string_view> rc_option_name(std::int32_t code) {
    const auto it = std::ranges::lower_bound(options, code, {}, &RcOption::code);
    // The search stops at the first code not below the one asked for. Code 1 lands on entry 2, so
    // equality must be checked, and a code above 307 lands on the end.
    if (it == options.end() || it->code != code) return std::nullopt;
    return it->name;
}

// Code 4 gives "RTL"; code 1, which the table lacks, gives "#1".
std::string rc_option_face(std::int32_t code) {
    if (const auto name = rc_option_name(code)) return std::string(*name);
    return fmt::format("#{}", code);
}

std::string rc_option_entry(const RcOption& option) {
    return fmt::format("{} — {}", option.code, option.name);
}

// std::from_chars takes a minus sign but no plus, so one leading plus is removed by hand.
std::optional<std::int32_t> parse_raw_option(std::string_view text) {
    text = trim(text);
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    // The empty test comes first because front() needs a character. After a removed plus a second
    // sign is refused; otherwise "+-5" would read as -5.
    if (text.empty() || (plus && (text.front() == '+' || text.front() == '-'))) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error code catches overflow and text without digits; the end pointer catches trailing
    // characters, as in "12a".
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The comparison is between numbers, not texts: "+4" with a current value of 4 asks for no write.
std::optional<std::int32_t> raw_option_write(std::string_view text, std::int32_t current) {
    const auto value = parse_raw_option(text);
    if (!value || *value == current) return std::nullopt;
    return value;
}

std::uint8_t channel_number(float value) {
    return numeric::saturating_cast<std::uint8_t>(value);
}

// Each control falls back on its own, so a table holding only RCMAP_ROLL still gives 2, 3 and 4
// for the others.
RcMap read_rcmap(const protocol::ParamTable& params) {
    const auto read = [&](std::string_view name, std::uint8_t fallback) {
        const auto v = toolkit::param_value(params, name);
        return v ? channel_number(*v) : fallback;
    };
    return {read("RCMAP_ROLL", 1), read("RCMAP_PITCH", 2), read("RCMAP_THROTTLE", 3),
            read("RCMAP_YAW", 4)};
}

// If two controls are mapped to the same channel, the order of these tests decides which name is
// shown.
std::optional<std::string_view> role_of(int channel, const RcMap& map) {
    if (channel == map.roll) return "Roll";
    if (channel == map.pitch) return "Pitch";
    if (channel == map.throttle) return "Throttle";
    if (channel == map.yaw) return "Yaw";
    return std::nullopt;
}

std::optional<RssiText> rssi_text(std::uint8_t rc_rssi) {
    if (rc_rssi == 255) return std::nullopt;
    // The product is computed as int, so it does not overflow eight bits, and the division rounds
    // down: 53 gives 20 and is red, 54 gives 21 and is amber, 127 gives 50 and is still amber, 254
    // gives 100.
    const int percent = rc_rssi * 100 / 254;
    const theme::Rgba colour = percent <= 20   ? toolkit::red
                               : percent <= 50 ? toolkit::amber
                                               : toolkit::green;
    return RssiText{fmt::format("RSSI {}%", percent), colour};
}

PwmBar pwm_bar(std::uint16_t pwm) {
    if (pwm == 0) return {0, "—"};
    // 1500 gives (1500 - 800) / 1400 = 0.5. Only the fill is clamped; the text keeps the real
    // number, so 2300 shows a full bar labelled 2300.
    const float fraction = (static_cast<float>(pwm) - pwm_low) / pwm_span;
    return {std::clamp(fraction, 0.0f, 1.0f), fmt::format("{}", pwm)};
}

// Both views refer to string literals, so the result may outlive params. FLTMODE1 is tested first
// and wins when both families exist.
std::optional<FlightModeParams> flight_mode_params(const protocol::ParamTable& params) {
    if (params.contains("FLTMODE1")) return FlightModeParams{"FLTMODE", "FLTMODE_CH"};
    if (params.contains("MODE1")) return FlightModeParams{"MODE", "MODE_CH"};
    return std::nullopt;
}

// Channels count from 1 and the array from 0. The 0 returned for a bad channel is below the range
// active_slot accepts, so no slot is marked active.
std::uint16_t mode_channel_pwm(std::int32_t channel, const protocol::Channels16& rc_raw) {
    if (channel < 1 || channel > static_cast<std::int32_t>(rc_raw.size())) return 0;
    return rc_raw[static_cast<std::size_t>(channel - 1)];
}

std::optional<int> active_slot(std::uint16_t pwm) {
    if (pwm <= pwm_low || pwm >= pwm_high) return std::nullopt;
    // Inclusive upper ends of slots 1 to 5 in ascending order; the first that holds the value
    // wins. 1230 gives slot 1, 1231 slot 2, 1500 slot 4, and 1750 passes them all and gives slot
    // 6. They must match slot_bands in the header.
    constexpr std::uint16_t upper[] = {1230, 1360, 1490, 1620, 1749};
    for (int slot = 0; slot < 5; ++slot)
        if (pwm <= upper[slot]) return slot + 1;
    return 6;
}

// Linear search in which the first entry with the number wins; a number without an entry, say 42,
// reads "MODE_42".
std::string mode_face(std::span<const vehicle::ModeEntry> modes, std::uint32_t number) {
    for (const vehicle::ModeEntry& mode : modes)
        if (mode.number == number) return std::string(mode.name);
    return fmt::format("MODE_{}", number);
}

bool shows_checklist(std::string_view board) {
    return board == "Fixed Wing";
}

// The type is taken from the vehicle's own table, so an integer parameter is written back as the
// type it was received with.
Write write_of(const protocol::ParamTable& params, std::string_view name, float value) {
    const auto it = params.find(std::string(name));
    return {std::string(name), value, it != params.end() ? it->second.param_type : float_type};
}

Outcomes outcomes_of(Write write) {
    Outcomes out;
    // The log line is built first because the send below moves the name out of write; in the
    // reverse order the line could lose its name.
    out.push_back(
        protocol::ConsoleLine{protocol::LogLevel::Info,
                              fmt::format("{} → {}", write.name, toolkit::as_i32(write.value))});
    // Carries the float value unchanged; the integer conversion above affects the log text alone.
    out.push_back(
        Send{protocol::Command::SetParam{std::move(write.name), write.value, write.param_type}});
    return out;
}

} // namespace views::rcin
