#pragma once
// What the Serial ports tab shows and writes: the ports found in the SERIALn_* parameter names,
// each port's label and a rough "is the device there" status, the baud codes offered, and when a
// change is written at once or waits for the operator's confirmation.
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "util/clock.hpp"
#include "views/outcome.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::serial_ports {

inline constexpr std::string_view not_connected_text =
    "Connect to a MAVLink vehicle to see serial port configuration";
inline constexpr std::string_view no_ports_text =
    "No SERIALx parameters found — not an ArduPilot FC?";
inline constexpr std::string_view loading_note =
    "Parameters still loading — values may be incomplete";

// Built-in names of ports 0 to 9, shown when the vehicle reported no label of its own.
inline constexpr std::array<std::string_view, 10> default_port_names = {
    "USB", "TELEM1", "TELEM2", "GPS1", "GPS2", "EXTRA1", "EXTRA2", "EXTRA3", "EXTRA4", "EXTRA5"};

// SERIALn_PROTOCOL codes the status and the confirmation look at.
inline constexpr std::int32_t protocol_mavlink1 = 1;
inline constexpr std::int32_t protocol_mavlink2 = 2;
inline constexpr std::int32_t protocol_gps = 5;
inline constexpr std::int32_t protocol_esc_telemetry = 16;
inline constexpr std::int32_t protocol_rc_input = 23;

// The number field of the Baud column keeps codes within these bounds.
inline constexpr std::int32_t baud_code_min = 0;
inline constexpr std::int32_t baud_code_max = 2000000;

// The port number of a parameter name: "SERIAL" then a decimal number of at most 255 (an optional
// "+" before it) up to the first "_" or the end. None for any other name.
std::optional<std::uint8_t> port_of_name(std::string_view name);
// Every port named by a parameter, once each, ascending.
std::vector<std::uint8_t> port_numbers(const protocol::ParamTable& params);

// The second line of the Port column: the vehicle's label, else the built-in name, else "—".
std::string port_label(const protocol::UartLabels& labels, std::uint8_t port);

std::string param_name(std::uint8_t port, std::string_view field); // "SERIAL{}_{}"

enum class PortStatus : std::uint8_t { NoResponse = 0, Responding = 1, NotChecked = 2 };
// The status of `port` from its protocol and what the vehicle state shows of that device as of
// `now`, the frame's time. A GPS port responds while its receiver's report is live
// (protocol::report_live) and counts satellites: the first port whose protocol is GPS is GPS 1's,
// the second GPS 2's, as the autopilot assigns them; a silent receiver does not respond.
PortStatus port_status(const protocol::FcState& fc, std::uint8_t port, timebase::SteadyTime now);
// Which GPS instance a GPS port serves: 0 for the first port whose protocol is GPS, 1 for the
// second, and so on.
std::size_t gps_instance_of(const protocol::ParamTable& params, std::uint8_t port);

// The Baud dropdown's face: the label of a listed code, else the rate the firmware takes the code
// for ("110000" for 110000, "100000" for 100), else the code itself.
std::string baud_face(std::int32_t code);
// The Baud dropdown's entries (code, label) in list order.
const std::vector<std::pair<std::int32_t, std::string_view>>& baud_entries();

// A Protocol dropdown entry's label and its face: "{}: {}" with the code and its name from the
// definition's enumeration, or the bare code when the code is not listed.
std::string value_label(std::int32_t code, std::string_view name);
std::string value_face(const param_meta::ParamMeta& definition, std::int32_t code);

enum class Field : std::uint8_t { Protocol, Baud, Options };

// A port that carries MAVLink may carry the link this station talks over; changing its protocol
// or its baud rate can cut that link, so such a change waits for the operator's confirmation.
bool carries_mavlink(std::optional<std::int32_t> protocol_code);
bool needs_confirmation(Field field, std::optional<std::int32_t> protocol_code);

// One parameter change the tab asks for.
struct Write {
    std::string name;
    float value = 0;
    std::uint8_t param_type = 0; // the parameter's stored type
    bool confirm = false;        // wait for the operator's confirmation
    bool operator==(const Write&) const = default;
};
// The write for an edit of `field` on a port whose protocol is `protocol_code`; none when the new
// value is the current one, bit for bit.
std::optional<Write> write_for(Field field, std::string name, float new_value,
                               const protocol::Parameter& current,
                               std::optional<std::int32_t> protocol_code);

// "{} set to {}": the console line of a write sent at once (value as an integer).
std::string set_line(std::string_view name, float value);
// "{} send failed": a write without a vehicle link.
std::string send_failed_line(std::string_view name);

// The tab's own outcome: a change that waits for the operator's confirmation (it replaces one
// that waits already).
struct ConfirmChange {
    std::string name;
    float value = 0;
    std::uint8_t param_type = 0;
    bool operator==(const ConfirmChange&) const = default;
};
using Outcomes = views::Outcomes<ConfirmChange>;

// What a write asks of the application: the confirmation when it needs one; else the parameter
// write and its console line `set_line`, or without a vehicle link only the warning
// `send_failed_line`.
Outcomes outcomes_of(Write write, bool has_backend);

} // namespace views::serial_ports
