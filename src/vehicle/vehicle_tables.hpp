#pragma once
// Vehicle tables: the words behind opaque autopilot numbers.
//
// Vehicle types: the name the station gives a heartbeat's MAV_TYPE, in the vehicle state (the type
// shown in the status) and in the bus and vehicle lists of the header; one table for both.
//
// Flight modes: the heartbeat's custom mode means different things per vehicle type; the mode
// selectors need the modes that can be commanded for the connected vehicle. Note that the vehicle
// types with mode *names* and those with a mode *list* differ: a helicopter (4) reads Copter names
// but offers no list, a tricopter (15) offers the Copter list but its heartbeat modes read
// "MODE_{}".
//
// Sensor device ids: ArduPilot packs bus type, bus number, address and driver type into the 32-bit
// values of its sensor id parameters (INS_ACC{}_ID, INS_GYR{}_ID, COMPASS_DEV_ID{}, BARO{}_DEVID,
// ...):
//   bits 0-2 bus type, 3-7 bus, 8-15 address, 16-23 device type, 24-31 not interpreted.
//
// Serial baud codes: ArduPilot's SERIALn_BAUD holds a short code (57 = 57600, 111 = 111100,
// 1500 = 1500000 ...), not the rate itself.
//
// Pure functions over constant tables; safe on any thread.
#include "mavlink/enums.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vehicle {

// One named MAV_TYPE number.
struct VehicleTypeName {
    std::uint8_t type = 0;
    std::string_view name{};
};
// By ascending number.
inline constexpr std::array<VehicleTypeName, 13> vehicle_type_names = {{
    {mavlink::enums::MAV_TYPE_FIXED_WING, "Fixed Wing"},
    {mavlink::enums::MAV_TYPE_QUADROTOR, "Quadrotor"},
    {mavlink::enums::MAV_TYPE_HELICOPTER, "Helicopter"},
    {mavlink::enums::MAV_TYPE_ANTENNA_TRACKER, "Antenna Tracker"},
    {mavlink::enums::MAV_TYPE_GCS, "GCS"},
    {mavlink::enums::MAV_TYPE_GROUND_ROVER, "Rover"},
    {mavlink::enums::MAV_TYPE_SUBMARINE, "Submarine"},
    {mavlink::enums::MAV_TYPE_HEXAROTOR, "Hexarotor"},
    {mavlink::enums::MAV_TYPE_OCTOROTOR, "Octorotor"},
    {mavlink::enums::MAV_TYPE_ONBOARD_CONTROLLER, "Companion"},
    {mavlink::enums::MAV_TYPE_GIMBAL, "Gimbal"},
    {mavlink::enums::MAV_TYPE_ADSB, "ADSB"},
    {mavlink::enums::MAV_TYPE_CAMERA, "Camera"},
}};

// The name of a MAV_TYPE number; none for a number without one (callers show the codec's
// enumerator or "Unknown").
std::optional<std::string_view> vehicle_type_name(std::uint8_t mav_type);

// One commandable flight mode: the custom mode number and its name.
struct ModeEntry {
    std::uint32_t number = 0;
    std::string_view name{};
    bool operator==(const ModeEntry&) const = default;
};

// The mode name of `custom_mode` for the vehicle type, or "MODE_{}" with the number when the type
// has no name table or the number no name in it.
std::string flight_mode_name(std::uint32_t vehicle_type, std::uint32_t custom_mode);

// The modes offered for the vehicle type, by ascending number; empty for types without a list.
std::vector<ModeEntry> available_modes(std::uint8_t vehicle_type);

// Selects the driver-name table of a device id. Passed as one byte: every value of 3 and above
// reads as `Airspeed`.
enum class SensorClass : std::uint8_t { Imu = 0, Compass = 1, Baro = 2, Airspeed = 3 };

struct DeviceIdParts {
    std::string_view bus_type_name{};       // "I2C", "SPI", "CAN", "SITL", "MSP", "Serial" or "?"
    std::optional<std::string_view> driver; // absent when the class's table has no name
    std::uint8_t bus_type = 0;              // bits 0-2
    std::uint8_t bus = 0;                   // bits 3-7
    std::uint8_t address = 0;               // bits 8-15
    std::uint8_t devtype = 0;               // bits 16-23
    bool operator==(const DeviceIdParts&) const = default;
};

// The fields of a device id; none for 0 (no sensor).
std::optional<DeviceIdParts> decode_device_id_parts(std::uint32_t id, SensorClass sensor_class);

// Display text: "None" for 0, "{driver} via {bus}" when the driver is named, else
// "devtype={} via {bus}". Bus number and address are not shown.
std::string decode_device_id(std::uint32_t id, SensorClass sensor_class);

// One SERIALn_BAUD code with its rate, in the order the baud selectors offer them.
struct BaudChoice {
    std::int32_t code = 0;
    std::string_view label{};
    std::uint32_t rate = 0;
};
inline constexpr std::array<BaudChoice, 16> baud_choices = {{
    {1, "1200", 1200},
    {2, "2400", 2400},
    {4, "4800", 4800},
    {9, "9600", 9600},
    {19, "19200", 19200},
    {38, "38400", 38400},
    {57, "57600", 57600},
    {111, "111100", 111100},
    {115, "115200", 115200},
    {230, "230400", 230400},
    {256, "256000", 256000},
    {460, "460800", 460800},
    {500, "500000", 500000},
    {921, "921600", 921600},
    {1500, "1500000", 1500000},
    {2000, "2000000", 2000000},
}};

// The rate of a SERIALn_BAUD code: the table's rate for a listed code; otherwise a code above 999
// is the rate itself and a smaller one counts in thousands. None for a negative code.
std::optional<std::uint32_t> baud_rate_of_code(std::int32_t code);

} // namespace vehicle
