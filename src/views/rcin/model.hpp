#pragma once
// What the RC input tab shows and asks for, decided from one vehicle-state snapshot: the
// primary-control mapping (RCMAP), each channel's role and option, the RSSI text, the PWM bars,
// the flight-mode channel with its active slot, and the parse of a raw option code. Also the RC
// option table (auxiliary functions of RCn_OPTION), shared with the Joystick tab's button
// assignments, and what a parameter write asks of the application. Pure functions of values;
// rcin.cpp only draws what they return.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "vehicle/vehicle_tables.hpp"
#include "views/outcome.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace views::rcin {

inline constexpr std::string_view no_backend_text = "Connect to a MAVLink vehicle to see RC inputs";
inline constexpr std::string_view not_mavlink_text = "RC input is only available via MAVLink";

// The tab asks only for the common kinds.
using Outcomes = views::Outcomes<>;

// One parameter write requested by the tab, with the parameter's own type.
struct Write {
    std::string name{};
    float value = 0;
    std::uint8_t param_type = 0;
    bool operator==(const Write&) const = default;
};

// The gate text of the tab, or none when the channels are shown: no backend first, then a link
// that does not speak MAVLink.
std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol);

// --- RC option table ----------------------------------------------------------------------------

struct RcOption {
    std::int32_t code = 0;
    std::string_view name{};
};
// Every auxiliary function, sorted by code (3 and 59 share a name).
std::span<const RcOption> rc_options();
std::optional<std::string_view> rc_option_name(std::int32_t code);
// The closed combo box: the code's name, else "#{code}".
std::string rc_option_face(std::int32_t code);
// An entry of the open list: "{code} — {name}".
std::string rc_option_entry(const RcOption& option);

// The raw option field's text after Enter: a signed 32-bit decimal (an optional sign) after
// trimming; none for an empty text, a lone sign, other characters or an overflow.
std::optional<std::int32_t> parse_raw_option(std::string_view text);
// The write a raw edit asks for: a parsed value that differs from the current one.
std::optional<std::int32_t> raw_option_write(std::string_view text, std::int32_t current);

// --- Channels -----------------------------------------------------------------------------------

// The primary controls' channels (RCMAP_ROLL, _PITCH, _THROTTLE, _YAW; 1, 2, 3, 4 when missing).
struct RcMap {
    std::uint8_t roll = 1;
    std::uint8_t pitch = 2;
    std::uint8_t throttle = 3;
    std::uint8_t yaw = 4;
    bool operator==(const RcMap&) const = default;
};
// A channel number from a parameter value: truncated, below 0 reads 0, above 255 reads 255.
std::uint8_t channel_number(float value);
RcMap read_rcmap(const protocol::ParamTable& params);
// "Roll", "Pitch", "Throttle" or "Yaw" for a mapped channel (the first match in that order).
std::optional<std::string_view> role_of(int channel, const RcMap& map);

// "RSSI {}%" of a receiver signal strength 0 ... 254 in its colour; none for 255 (no value).
struct RssiText {
    std::string text{};
    theme::Rgba colour{};
    bool operator==(const RssiText&) const = default;
};
std::optional<RssiText> rssi_text(std::uint8_t rc_rssi);

// A PWM bar: the fill (800 µs empty, 2200 µs full) and its text ("—" for no value).
struct PwmBar {
    float fraction = 0;
    std::string text{};
    bool operator==(const PwmBar&) const = default;
};
PwmBar pwm_bar(std::uint16_t pwm);

// --- Flight modes -------------------------------------------------------------------------------

// The slot parameters' prefix and the mode-channel parameter: FLTMODE / FLTMODE_CH when FLTMODE1
// exists, else MODE / MODE_CH when MODE1 does; none without either.
struct FlightModeParams {
    std::string_view prefix{};
    std::string_view channel_param{};
    bool operator==(const FlightModeParams&) const = default;
};
std::optional<FlightModeParams> flight_mode_params(const protocol::ParamTable& params);

// The live PWM of the mode channel (1 ... 16), 0 for any other channel number.
std::uint16_t mode_channel_pwm(std::int32_t channel, const protocol::Channels16& rc_raw);
// The slot 1 ... 6 a mode-channel PWM selects; none outside 801 ... 2199.
std::optional<int> active_slot(std::uint16_t pwm);
// The PWM band of each slot.
inline constexpr std::array<std::string_view, 6> slot_bands = {
    "≤1230", "1231–1360", "1361–1490", "1491–1620", "1621–1749", "≥1750"};
// The closed combo box of a slot: the mode's name in the list, else "MODE_{number}".
std::string mode_face(std::span<const vehicle::ModeEntry> modes, std::uint32_t number);

// --- Manual-mode checklist ----------------------------------------------------------------------

struct ChecklistStep {
    std::string_view action{};
    std::string_view expected{};
};
inline constexpr std::array<ChecklistStep, 5> checklist_steps = {{
    {"Roll right — right stick right", "right elevon UP, left elevon DOWN"},
    {"Roll left — right stick left", "right elevon DOWN, left elevon UP"},
    {"Nose up — right stick back (pull)", "both elevons UP"},
    {"Nose down — right stick forward (push)", "both elevons DOWN"},
    {"Rudder right — left stick right", "rudder trailing edge swings RIGHT"},
}};
// Only for a vehicle whose heartbeat names it exactly "Fixed Wing".
bool shows_checklist(std::string_view board);

// The write of `name` = `value` with the parameter's own type (9, float, when it is missing).
Write write_of(const protocol::ParamTable& params, std::string_view name, float value);
// What a write asks of the application: the console line "{name} → {value}" (the value as an
// integer), then the parameter write itself.
Outcomes outcomes_of(Write write);

} // namespace views::rcin
