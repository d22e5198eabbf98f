#pragma once
// What the Servo outputs tab shows and asks for, decided from one vehicle-state snapshot: each
// output's function, direction and live PWM, the test value check, and the trims that a reset
// would bring back to 1500 µs. Pure functions of values; servos.cpp only draws what they return.
#include "model/command.hpp"
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace views::servos {

inline constexpr int channel_count = 16;
inline constexpr float neutral_trim = 1500;
inline constexpr std::uint16_t test_pwm_min = 800;
inline constexpr std::uint16_t test_pwm_max = 2200;

// The note under the test row; it asks for the parameters only while none are held.
std::string note_text(bool params_held);

inline constexpr std::string_view no_backend_text =
    "Connect to a MAVLink vehicle to see servo outputs";
inline constexpr std::string_view not_mavlink_text = "Servo outputs are only available via MAVLink";

// The gate text of the tab, or none when the outputs are shown: no backend first, then a link
// that does not speak MAVLink.
std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol);

// --- Function table -----------------------------------------------------------------------------

struct ServoFunction {
    std::int32_t code = 0;
    std::string_view name{};
};
// Every output function in the order the dropdown offers them.
std::span<const ServoFunction> servo_functions();
std::optional<std::string_view> servo_function_name(std::int32_t code);
// The closed dropdown: the function's name, else "#{code}".
std::string function_face(std::int32_t code);

// --- One output ---------------------------------------------------------------------------------

// An output as the vehicle's parameters describe it. A function or direction parameter the
// vehicle did not report is absent: it is neither shown as a value nor offered for writing.
struct Output {
    int channel = 1;
    std::optional<std::int32_t> function{}; // SERVOn_FUNCTION
    std::uint8_t function_type = 9;
    std::optional<bool> reversed{}; // SERVOn_REVERSED non-zero
    std::uint8_t reversed_type = 9;
    std::uint16_t pwm = 0; // live, 0 = no value
    bool operator==(const Output&) const = default;
};
Output read_output(const protocol::FcState& fc, int channel);

// The "#" cell is dimmed for a disabled output (function 0).
bool number_dimmed(const Output& output);

// The Value cell: the PWM, or a dimmed "—" for a disabled output without a value.
struct ValueCell {
    std::string text{};
    bool dimmed = false;
    bool operator==(const ValueCell&) const = default;
};
ValueCell value_cell(const Output& output);

// The PWM bar's fill: 800 µs empty, 2200 µs full, no value empty.
float bar_fraction(std::uint16_t pwm);

// --- Test output --------------------------------------------------------------------------------

// The test field's pulse width: an unsigned 16-bit decimal (digits with one optional leading "+",
// nothing else) within 800 ... 2200.
std::optional<std::uint16_t> parse_test_pwm(std::string_view text);
// The amber "800–2200" hint shows for a non-empty text that is not a valid test value.
bool shows_range_hint(std::string_view text);

// --- Trim reset ---------------------------------------------------------------------------------

struct TrimResetEntry {
    std::uint8_t channel = 0;
    std::string function_name{}; // empty when the function is unnamed or unknown
    float trim = 0;
    std::uint8_t param_type = 0;
    bool operator==(const TrimResetEntry&) const = default;
};
// Channels whose SERVOn_TRIM exists and is not exactly 1500, in channel order.
std::vector<TrimResetEntry> trim_reset_entries(const protocol::ParamTable& params);
// One SetParam of SERVOn_TRIM = 1500 per entry, in order.
std::vector<protocol::Command> trim_reset_commands(std::span<const TrimResetEntry> entries);

struct TrimButton {
    std::string label{};
    bool enabled = false;
    std::string_view tooltip{};
    bool operator==(const TrimButton&) const = default;
};
TrimButton trim_button(std::size_t entries, bool params_present);

} // namespace views::servos
