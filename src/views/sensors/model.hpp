#pragma once
// What the Sensors tab shows, derived every frame from one vehicle-state snapshot: the sensor
// inventory (device-id parameters decoded into bus, address and driver), the serial GPS
// receivers, the CAN ports' drivers and protocols, and the diagnostics grid. Nothing is asked of
// the vehicle; every missing parameter has a defined reading. Pure functions of values;
// sensors.cpp only draws what they return.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/toolkit.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::sensors {

using toolkit::Severity;

// Bus type codes of a device id that have a section.
inline constexpr std::uint8_t bus_i2c = 1;
inline constexpr std::uint8_t bus_spi = 2;
inline constexpr std::uint8_t bus_can = 3;

// Accelerometer offsets above this count as calibrated; compass offsets above the second.
inline constexpr float accel_offset_calibrated = 0.001f;
inline constexpr float compass_offset_calibrated = 0.01f;

inline constexpr std::uint8_t gps_protocol = 5; // SERIALn_PROTOCOL of a GPS port
inline constexpr int serial_ports = 9;          // SERIAL0 ... SERIAL8

// --- Tab guard ----------------------------------------------------------------------------------

inline constexpr std::string_view not_connected_text = "Connect to a vehicle to see sensors";
inline constexpr std::string_view params_required_text = "Parameters required to scan sensors";

enum class Screen : std::uint8_t { NotConnected, Loading, NeedParams, Inventory };
Screen screen_of(const protocol::FcState& fc);

// "Loading parameters… {held}/{announced}", without the counts while none was announced.
std::string loading_label(std::size_t held, std::uint16_t announced);

// --- Inventory ----------------------------------------------------------------------------------

// One sensor on a bus.
struct SensorRow {
    std::string param{};  // the device-id parameter
    std::string driver{}; // "Unknown" when the decoder has no name
    std::string_view kind{};
    std::string_view bus_type_name{};
    std::optional<bool> enabled{};
    bool healthy = false;
    std::optional<bool> calibrated{};
    std::uint8_t bus_type = 0;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    bool operator==(const SensorRow&) const = default;
};

// One serial-attached GPS receiver.
struct UartSensorRow {
    std::string param{}; // as the vehicle names it: "GPS1_TYPE"/"GPS2_TYPE", before 4.6
                         // "GPS_TYPE"/"GPS_TYPE2"
    std::string_view sensor{};
    std::string port{}; // "SERIAL{}", "SERIAL{} ({label})" or "—"
    std::optional<std::uint32_t> baud{};
    std::string_view kind{}; // "GPS1" or "GPS2"
    std::optional<std::uint8_t> sats{};
    std::optional<bool> enabled{};
    std::optional<bool> healthy{};
    // The receiver's reports stopped (toolkit::silent_for): the seconds since its last one. Its
    // count and health are then none; the Sats cell says it is silent.
    std::optional<float> silent_secs{};
    bool operator==(const UartSensorRow&) const = default;
};

// A serial port whose protocol is GPS.
struct GpsPort {
    std::uint8_t port = 0;
    std::optional<std::uint32_t> baud{};
    bool operator==(const GpsPort&) const = default;
};

// One CAN port with a driver parameter: the tick ("✔" when a driver is set) and "CAN{}: {}".
struct CanLine {
    bool driver_set = false;
    std::string text{};
    bool operator==(const CanLine&) const = default;
};

// Names of GPS1_TYPE, CAN_Dn_PROTOCOL and the rangefinder type; "Unknown" for a value without one.
std::string_view gps_type_name(std::int32_t type);
std::string_view can_protocol_name(std::int32_t protocol);
std::string_view rangefinder_type_name(std::uint8_t type);

// Sensors of every bus in inventory order: inertial sensors, compasses, barometers, airspeed.
std::vector<SensorRow> bus_rows(const protocol::FcState& fc);

// The rows of the three bus sections (other bus types are in none).
struct Sections {
    std::vector<SensorRow> i2c{};
    std::vector<SensorRow> spi{};
    std::vector<SensorRow> can{};
};
Sections group_by_bus(const std::vector<SensorRow>& rows);

// The GPS serial ports in port order, the baud read through the baud code table.
std::vector<GpsPort> gps_ports(const protocol::ParamTable& params);
// As of `now`, the frame's time, which ages each receiver's report.
std::vector<UartSensorRow> gps_rows(const protocol::FcState& fc, timebase::SteadyTime now);
// The Sats cell: the count, "—" without one, "silent 42s" for a receiver whose reports stopped.
std::string sats_text(const UartSensorRow& row);

std::vector<CanLine> can_lines(const protocol::ParamTable& params);

// "0x" and two upper-case hexadecimal digits.
std::string address_text(std::uint8_t address);

// --- Diagnostics --------------------------------------------------------------------------------

// Strictly below `warn_from` is good, below `fault_from` a warning, else (and NaN) a fault.
Severity band(float value, float warn_from, float fault_from);
Severity vibration_band(float vibe);   // 15, 30 m/s²
Severity ekf_band(float ratio);        // 0.5, 0.8
Severity dop_band(float dop);          // 1.5, 2.5
Severity board_temp_band(float deg_c); // 60, 75 °C

// One item of a diagnostics value cell: a text (in its colour, or the text colour) or a vertical
// separator.
struct Item {
    std::string text{};
    std::optional<theme::Rgba> colour{};
    bool separator = false;
    bool operator==(const Item&) const = default;
};

struct DiagnosticRow {
    std::string_view label{};
    std::vector<Item> items{};
    bool tight = false; // 4 points between the items instead of the default spacing
    bool operator==(const DiagnosticRow&) const = default;
};

// The `rate_hz` of the first inspector row, in key order, whose key ends with `message`; 0 when
// none does.
float message_rate(const protocol::MsgTable& table, std::string_view message);

// As of `now`, the frame's time: the EKF and GPS Accuracy rows of a source whose reports stopped
// say only that it is silent ("silent 42s", red), not its last variances or accuracy.
std::vector<DiagnosticRow> diagnostics(const protocol::FcState& fc, timebase::SteadyTime now);

} // namespace views::sensors
