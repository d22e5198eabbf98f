/*
 * Works out what the serial ports table shows and what an edit leads to, without drawing anything.
 * Port numbers are read out of the SERIALn parameter names, and a port's status comes from
 * weighing its protocol code against evidence in the vehicle snapshot. An edit becomes a Write in
 * write_for, which drops unchanged values and marks risky ones; outcomes_of then turns that Write
 * into a confirmation request, a send with its console line, or a failure line.
 */
#include "views/serial_ports/model.hpp"

#include "util/text_parse.hpp"
#include "vehicle/vehicle_tables.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <set>

namespace views::serial_ports {
namespace {

constexpr std::string_view prefix = "SERIAL";

// A nonzero signal strength or a single nonzero raw channel is enough.
bool any_rc_input(const protocol::FcState& fc) {
    return fc.rc_rssi != 0 ||
           std::ranges::any_of(fc.rc_raw, [](std::uint16_t v) { return v != 0; });
}

// A live report of the GPS instance that counts satellites.
bool gps_responding(const protocol::FcState& fc, std::size_t instance, timebase::SteadyTime now) {
    // Instances count from zero. Both conditions are needed: a satellite count left over from
    // reports that have stopped does not make the receiver responding.
    switch (instance) {
    case 0:
        return fc.gps_sats != 0 && protocol::report_live(fc, protocol::Report::Gps1, now);
    case 1:
        return fc.gps2_sats != 0 && protocol::report_live(fc, protocol::Report::Gps2, now);
    default:
        return false; // the autopilot runs no receiver on it
    }
}

bool any_esc_telemetry(const protocol::FcState& fc) {
    return std::ranges::any_of(*fc.msg_table, [](const auto& entry) {
        // Searches inside the key, so a message with a suffix such as ESC_TELEMETRY_1_TO_4 matches
        // too.
        return entry.first.find("ESC_TELEMETRY") != std::string::npos;
    });
}

} // namespace

// "SERIAL2_BAUD" loses its prefix, is cut at the underscore and leaves "2", hence port 2. The
// field name is not checked.
std::optional<std::uint8_t> port_of_name(std::string_view name) {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    if (const auto cut = rest.find('_'); cut != std::string_view::npos) rest = rest.substr(0, cut);
    return text_parse::u8(rest);
}

std::vector<std::uint8_t> port_numbers(const protocol::ParamTable& params) {
    // Several parameters name the same port; the set keeps one of each and puts them in ascending
    // order.
    std::set<std::uint8_t> ports;
    for (const auto& [name, _] : params)
        if (const auto port = port_of_name(name)) ports.insert(*port);
    return {ports.begin(), ports.end()};
}

std::string port_label(const protocol::UartLabels& labels, std::uint8_t port) {
    // A label from the map wins over the default name. The size check keeps high port numbers from
    // indexing past the defaults.
    if (const auto it = labels.find(port); it != labels.end()) return it->second;
    if (port < default_port_names.size()) return std::string(default_port_names[port]);
    return "—";
}

std::string param_name(std::uint8_t port, std::string_view field) {
    return fmt::format("SERIAL{}_{}", port, field);
}

// Counts the GPS ports numbered below this one. With GPS on ports 3 and 4, port 3 gives 0 and port
// 4 gives 1. The port's own protocol is not examined, so the caller must know it is GPS; a lower
// port without a protocol parameter is not counted.
std::size_t gps_instance_of(const protocol::ParamTable& params, std::uint8_t port) {
    std::size_t before = 0;
    for (std::uint8_t other = 0; other < port; ++other)
        if (toolkit::param_i32(params, param_name(other, "PROTOCOL")) == protocol_gps) ++before;
    return before;
}

PortStatus port_status(const protocol::FcState& fc, std::uint8_t port, timebase::SteadyTime now) {
    const auto code = toolkit::param_i32(fc.params, param_name(port, "PROTOCOL"));
    if (!code) return PortStatus::NotChecked;
    auto status = [](bool ok) { return ok ? PortStatus::Responding : PortStatus::NoResponse; };
    switch (*code) {
    case protocol_mavlink1:
    case protocol_mavlink2:
        // The connection is taken as evidence for port 0 alone; MAVLink on another port stays
        // NotChecked rather than being reported as silent.
        return port == 0 ? status(fc.connected) : PortStatus::NotChecked;
    case protocol_gps:
        return status(gps_responding(fc, gps_instance_of(fc.params, port), now));
    case protocol_esc_telemetry:
        // This evidence, like that for RC input below, is not tied to a port, so two ports set to
        // the same protocol show the same status.
        return status(any_esc_telemetry(fc));
    case protocol_rc_input:
        return status(any_rc_input(fc));
    default:
        return PortStatus::NotChecked;
    }
}

// Tries the dropdown's label first, then the rate table; a code known to neither is shown as the
// bare number.
std::string baud_face(std::int32_t code) {
    const auto it = std::ranges::find(vehicle::baud_choices, code, &vehicle::BaudChoice::code);
    if (it != vehicle::baud_choices.end()) return std::string(it->label);
    if (const auto rate = vehicle::baud_rate_of_code(code)) return fmt::format("{}", *rate);
    return fmt::format("{}", code);
}

const std::vector<std::pair<std::int32_t, std::string_view>>& baud_entries() {
    // Built on the first call and kept for the run of the program, so the returned reference stays
    // valid between frames.
    static const auto entries = [] {
        std::vector<std::pair<std::int32_t, std::string_view>> e;
        for (const vehicle::BaudChoice& c : vehicle::baud_choices)
            e.emplace_back(c.code, c.label);
        return e;
    }();
    return entries;
}

std::string value_label(std::int32_t code, std::string_view name) {
    return fmt::format("{}: {}", code, name);
}

std::string value_face(const param_meta::ParamMeta& definition, std::int32_t code) {
    const auto it =
        std::ranges::find(definition.values, code, &std::pair<std::int32_t, std::string>::first);
    // A value the definition does not list still shows, as its number alone.
    if (it == definition.values.end()) return fmt::format("{}", code);
    return value_label(code, it->second);
}

bool carries_mavlink(std::optional<std::int32_t> protocol_code) {
    return protocol_code &&
           (*protocol_code == protocol_mavlink1 || *protocol_code == protocol_mavlink2);
}

// Judged by the protocol code passed in; the value about to be written plays no part. Options
// never need confirmation, and neither does a port whose code is absent.
bool needs_confirmation(Field field, std::optional<std::int32_t> protocol_code) {
    return field != Field::Options && carries_mavlink(protocol_code);
}

std::optional<Write> write_for(Field field, std::string name, float new_value,
                               const protocol::Parameter& current,
                               std::optional<std::int32_t> protocol_code) {
    // Compares bits, not numbers: an identical NaN counts as unchanged, while 0.0 against -0.0
    // counts as a change.
    if (std::bit_cast<std::uint32_t>(new_value) == std::bit_cast<std::uint32_t>(current.value))
        return std::nullopt;
    return Write{.name = std::move(name),
                 .value = new_value,
                 .param_type = current.param_type,
                 .confirm = needs_confirmation(field, protocol_code)};
}

std::string set_line(std::string_view name, float value) {
    return fmt::format("{} set to {}", name, toolkit::as_i32(value));
}

std::string send_failed_line(std::string_view name) {
    return fmt::format("{} send failed", name);
}

Outcomes outcomes_of(Write write, bool has_backend) {
    Outcomes out;
    // Checked before the backend, so a risky change asks for confirmation even when nothing could
    // be sent.
    if (write.confirm) {
        out.push_back(ConfirmChange{std::move(write.name), write.value, write.param_type});
    } else if (has_backend) {
        // The line has to be built before the name is moved into the command below.
        std::string line = set_line(write.name, write.value);
        out.push_back(Send{
            protocol::Command::SetParam{std::move(write.name), write.value, write.param_type}});
        out.push_back(protocol::ConsoleLine{protocol::LogLevel::Info, std::move(line)});
    } else {
        out.push_back(
            protocol::ConsoleLine{protocol::LogLevel::Warn, send_failed_line(write.name)});
    }
    return out;
}

} // namespace views::serial_ports
