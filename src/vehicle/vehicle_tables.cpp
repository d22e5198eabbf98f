/*
 * Turns the numeric codes a vehicle reports into names: flight modes, vehicle types, sensor device
 * ids and serial baud codes. Constant tables hold the pairs, and small selector functions choose
 * the table for a vehicle type or sensor class. The public functions then search that table from
 * the front. A number without an entry yields a text with the number in it, an empty list or an
 * empty optional, so callers need not check codes beforehand. Nothing here changes after start-up,
 * and the calls can be made in any order.
 */
#include "vehicle/vehicle_tables.hpp"

#include "mavlink/enums.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <span>

namespace vehicle {

namespace {

namespace enums = mavlink::enums;

// One row of a mode table. The same number stands for different modes in different tables, so a
// row has a meaning only within its vehicle family.
struct ModeName {
    std::uint32_t number;
    std::string_view name;
    bool listed; // offered by available_modes
};

// clang-format off
constexpr ModeName plane_modes[] = {
    {0, "MANUAL", true},      {1, "CIRCLE", true},   {2, "STABILIZE", true}, {3, "TRAINING", true},
    {4, "ACRO", true},        {5, "FBWA", true},     {6, "FBWB", true},      {7, "CRUISE", true},
    {8, "AUTOTUNE", true},    {10, "AUTO", true},    {11, "RTL", true},      {12, "LOITER", true},
    {13, "TAKEOFF", true},    {15, "GUIDED", true},  {17, "QSTABILIZE", true},
    {18, "QHOVER", true},     {19, "QLOITER", true}, {20, "QLAND", true},    {21, "QRTL", true},
};

// DRIFT, FLIP, GUIDED_NOGPS and SYSTEMID are named in heartbeats but not offered for selection.
constexpr ModeName copter_modes[] = {
    {0, "STABILIZE", true},      {1, "ACRO", true},      {2, "ALT_HOLD", true},
    {3, "AUTO", true},           {4, "GUIDED", true},    {5, "LOITER", true},
    {6, "RTL", true},            {7, "CIRCLE", true},    {9, "LAND", true},
    {11, "DRIFT", false},        {13, "SPORT", true},    {14, "FLIP", false},
    {15, "AUTOTUNE", true},      {16, "POSHOLD", true},  {17, "BRAKE", true},
    {18, "THROW", true},         {20, "GUIDED_NOGPS", false},
    {21, "SMART_RTL", true},     {25, "SYSTEMID", false}, {27, "AUTO_RTL", true},
};

constexpr ModeName rover_modes[] = {
    {0, "MANUAL", true},  {1, "ACRO", true},       {3, "STEERING", true}, {4, "HOLD", true},
    {5, "LOITER", true},  {6, "FOLLOW", true},     {7, "SIMPLE", true},   {10, "AUTO", true},
    {11, "RTL", true},    {12, "SMART_RTL", true}, {15, "GUIDED", true},
};
// clang-format on

static_assert(std::size(plane_modes) == 19);
// The row counts are fixed here, so a row lost or added by accident stops the build; a deliberate
// change must update the number too.
static_assert(std::size(copter_modes) == 20);
static_assert(std::size(rover_modes) == 11);

// Family whose names the heartbeat's custom mode reads in.
std::span<const ModeName> name_family(std::uint32_t vehicle_type) {
    // The types listed here differ from those in list_family: a helicopter gets copter names but
    // no selectable modes, a tricopter the reverse. Check both switches when adding a type.
    switch (vehicle_type) {
    case enums::MAV_TYPE_FIXED_WING:
        return plane_modes;
    case enums::MAV_TYPE_QUADROTOR:
    case enums::MAV_TYPE_HELICOPTER:
    case enums::MAV_TYPE_HEXAROTOR:
    case enums::MAV_TYPE_OCTOROTOR:
        return copter_modes;
    case enums::MAV_TYPE_GROUND_ROVER:
        return rover_modes;
    default:
        // With an empty span the caller's loop finds nothing, and the mode is shown by its number.
        return {};
    }
}

// Family whose modes the selectors offer.
std::span<const ModeName> list_family(std::uint32_t vehicle_type) {
    switch (vehicle_type) {
    case enums::MAV_TYPE_FIXED_WING:
        return plane_modes;
    case enums::MAV_TYPE_QUADROTOR:
    case enums::MAV_TYPE_HEXAROTOR:
    case enums::MAV_TYPE_OCTOROTOR:
    case enums::MAV_TYPE_TRICOPTER:
        return copter_modes;
    case enums::MAV_TYPE_GROUND_ROVER:
        return rover_modes;
    default:
        // An empty span makes available_modes return an empty list, so nothing is offered for
        // selection.
        return {};
    }
}

// ---- Sensor device ids

struct DriverName {
    // The number is unique only within one sensor class: 9 is BMI160 for an IMU, AK09916 for a
    // compass, KellerLD for a barometer and NMEA for an airspeed sensor.
    std::uint8_t devtype;
    std::string_view name;
};

// clang-format off
constexpr DriverName imu_drivers[] = {
    {9, "BMI160"},     {16, "L3G4200D"},  {17, "LSM303D"},   {18, "BMA180"},    {19, "MPU6000"},
    {22, "MPU9250"},   {23, "IIS328DQ"},  {24, "LSM9DS1"},   {33, "MPU6000"},   {34, "L3GD20"},
    {36, "MPU9250"},   {37, "I3G4250D"},  {38, "LSM9DS1"},   {39, "ICM20789"},  {40, "ICM20689"},
    {41, "BMI055"},    {42, "SITL"},      {43, "BMI088"},    {44, "ICM20948"},  {45, "ICM20648"},
    {46, "ICM20649"},  {47, "ICM20602"},  {48, "ICM20601"},  {49, "ADIS1647x"}, {50, "Serial"},
    {51, "ICM40609"},  {52, "ICM42688"},  {53, "ICM42605"},  {54, "ICM40605"},  {55, "IIM42652"},
    {56, "BMI270"},    {57, "BMI085"},    {58, "ICM42670"},  {59, "ICM45686"},  {60, "SCHA63T"},
    {61, "IIM42653"},
};

// Two numbers may share a name, as 1 and 7 do for HMC5883 and 17 and 18 for RM3100, so a name
// cannot be turned back into its number.
constexpr DriverName compass_drivers[] = {
    {1, "HMC5883"},   {2, "LSM303D"},   {4, "AK8963"},    {5, "BMM150"},    {6, "LSM9DS1"},
    {7, "HMC5883"},   {8, "LIS3MDL"},   {9, "AK09916"},   {10, "IST8310"},  {11, "ICM20948"},
    {12, "MMC3416"},  {13, "QMC5883L"}, {14, "MAG3110"},  {15, "SITL"},     {16, "IST8308"},
    {17, "RM3100"},   {18, "RM3100"},   {19, "MMC5983"},  {20, "AK09918"},  {21, "AK09915"},
    {22, "QMC5883P"}, {23, "BMM350"},   {24, "IIS2MDC"},  {25, "MT6701"},
};

constexpr DriverName baro_drivers[] = {
    {1, "SITL"},      {2, "BMP085"},    {3, "BMP280"},    {4, "BMP388"},    {5, "DPS280"},
    {6, "DPS310"},    {7, "FBM320"},    {8, "ICM20789"},  {9, "KellerLD"},  {10, "LPS2XH"},
    {11, "MS5611"},   {12, "SPL06"},    {13, "DroneCAN"}, {14, "MSP"},      {15, "ICP101XX"},
    {16, "ICP201XX"}, {17, "MS5607"},   {18, "MS5837"},   {19, "MS5637"},   {20, "BMP390"},
    {21, "BMP581"},   {22, "SPA06"},
};

constexpr DriverName airspeed_drivers[] = {
    {1, "SITL"}, {2, "MS4525"},   {3, "MS5525"}, {4, "DLVR"}, {5, "MSP"},
    {6, "SDP3X"}, {7, "DroneCAN"}, {8, "Analog"}, {9, "NMEA"}, {10, "ASP5033"},
};

// Index = bus type (bits 0-2 of the id).
constexpr std::array<std::string_view, 8> bus_type_names = {
    "?", "I2C", "SPI", "CAN", "SITL", "MSP", "Serial", "?"};
// clang-format on

std::span<const DriverName> driver_table(SensorClass sensor_class) {
    // The switch compares plain numbers rather than enumerators, so that a value outside the
    // enumeration still reaches a table.
    switch (static_cast<std::uint8_t>(sensor_class)) {
    case static_cast<std::uint8_t>(SensorClass::Imu):
        return imu_drivers;
    case static_cast<std::uint8_t>(SensorClass::Compass):
        return compass_drivers;
    case static_cast<std::uint8_t>(SensorClass::Baro):
        return baro_drivers;
    default: // Airspeed and every larger value
        return airspeed_drivers;
    }
}

} // namespace

// For a quadrotor, 5 gives "LOITER", while 8 has no row and gives "MODE_8".
std::string flight_mode_name(std::uint32_t vehicle_type, std::uint32_t custom_mode) {
    // The listed flag is not looked at here: a mode that cannot be selected, such as FLIP, is
    // still named when the vehicle reports it.
    for (const ModeName& mode : name_family(vehicle_type)) {
        if (mode.number == custom_mode) return std::string(mode.name);
    }
    return fmt::format("MODE_{}", custom_mode);
}

std::vector<ModeEntry> available_modes(std::uint8_t vehicle_type) {
    std::vector<ModeEntry> modes;
    for (const ModeName& mode : list_family(vehicle_type)) {
        // Rows that are named but not offered are left out: the twenty copter rows give sixteen
        // entries, in table order.
        if (mode.listed) modes.push_back({mode.number, mode.name});
    }
    return modes;
}

// The id packs bus type, bus number, address and device type from the lowest bit up. For example
// 3411978 is 0x0034100A: the low byte 0x0A holds bus type 2 (SPI) and bus 1, the address is 0x10,
// and device type 0x34 is 52, which is ICM42688 for an IMU. The top eight bits are ignored.
std::optional<DeviceIdParts> decode_device_id_parts(std::uint32_t id, SensorClass sensor_class) {
    // Zero means that no device is configured in that slot, and decode_device_id shows it as
    // "None".
    if (id == 0) return std::nullopt;
    DeviceIdParts parts;
    parts.bus_type = static_cast<std::uint8_t>(id & 0x7);
    parts.bus = static_cast<std::uint8_t>((id >> 3) & 0x1F);
    parts.address = static_cast<std::uint8_t>((id >> 8) & 0xFF);
    parts.devtype = static_cast<std::uint8_t>((id >> 16) & 0xFF);
    // The three-bit mask limits the index to 0 to 7, exactly the eight entries of the array.
    parts.bus_type_name = bus_type_names[parts.bus_type];
    const auto table = driver_table(sensor_class);
    const auto it = std::ranges::find(table, parts.devtype, &DriverName::devtype);
    // An unknown device type leaves the driver unset, while the bus fields remain usable.
    if (it != table.end()) parts.driver = it->name;
    return parts;
}

std::string decode_device_id(std::uint32_t id, SensorClass sensor_class) {
    const auto parts = decode_device_id_parts(id, sensor_class);
    if (!parts) return "None";
    if (parts->driver) return fmt::format("{} via {}", *parts->driver, parts->bus_type_name);
    // Without a driver name the number itself is shown, such as "devtype=200 via I2C", so an
    // unlisted sensor can still be identified.
    return fmt::format("devtype={} via {}", parts->devtype, parts->bus_type_name);
}

std::optional<std::uint32_t> baud_rate_of_code(std::int32_t code) {
    // The table is searched before the rule below, so a listed code always gets its listed rate,
    // even where multiplying by 1000 would give another.
    const auto it = std::ranges::find(baud_choices, code, &BaudChoice::code);
    if (it != baud_choices.end()) return it->rate;
    // A negative code must be turned away before the cast, which would wrap it to a huge rate.
    if (code < 0) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(code);
    // An unlisted code up to 999 counts as thousands of baud and a larger one as the rate itself:
    // 999 gives 999000 and 1000 stays 1000. The product is at most 999000, so it cannot overflow.
    return value > 999 ? value : value * 1000;
}

std::optional<std::string_view> vehicle_type_name(std::uint8_t mav_type) {
    // The order of the table is checked at compile time. The search below does not depend on it,
    // since it walks the entries one by one and returns the first match.
    static_assert(std::is_sorted(
        vehicle_type_names.begin(), vehicle_type_names.end(),
        [](const VehicleTypeName& a, const VehicleTypeName& b) { return a.type < b.type; }));
    for (const VehicleTypeName& entry : vehicle_type_names)
        if (entry.type == mav_type) return entry.name;
    // The empty result tells the heartbeat fold to use the codec's own text for the type.
    return std::nullopt;
}

} // namespace vehicle
