// The sensor details of the Status tab's SENSORS tile: per installed sensor, the driver and bus
// the flight controller found, whether it is used and whether it is calibrated, all read from the
// vehicle's parameters.
#include "vehicle/vehicle_tables.hpp"
#include "views/status/model.hpp"

#include <cmath>
#include <fmt/format.h>

namespace views::status {
namespace {

using toolkit::green;
using toolkit::grey;
using toolkit::param_i32;
using toolkit::param_value;
using toolkit::red;

// The compass and airspeed blocks use this spacing too, so changing it moves three of the four
// lists.
constexpr float imu_space = 4;
constexpr float baro_space = 2;
// An offset counts as calibrated only when its magnitude exceeds its threshold, so a parameter at
// or very near 0 reads as not calibrated.
constexpr float accel_cal_threshold = 0.001f;
constexpr float compass_cal_threshold = 0.01f;
constexpr float motor_cal_threshold = 0.001f;

Row labelled(std::string_view label, std::string value, std::optional<theme::Rgba> colour = {}) {
    return {std::string(label), std::move(value), colour};
}

// "yes" in green, or "no" in the colour given.
Row yes_no(std::string_view label, bool yes, theme::Rgba no_colour) {
    // The caller picks how serious a "no" is: red for a missing calibration, grey where it merely
    // informs.
    return yes ? labelled(label, "yes", green) : labelled(label, "no", no_colour);
}

// "no" in grey when the use parameter reads 0; otherwise "yes" in green. `absent_is_used` says how
// a missing parameter reads.
Row use_row(const protocol::ParamTable& params, const std::string& name, bool absent_is_used) {
    // `absent_is_used` matters only when the lookup finds nothing. Without its parameter an IMU or
    // compass reads "yes", an airspeed sensor "no".
    const auto use = param_i32(params, name);
    const bool used = use ? *use != 0 : absent_is_used;
    return yes_no("Use", used, grey);
}

// A device id parameter as the decoder takes it (the integer's 32 bits); absent reads 0.
std::uint32_t device_id(const protocol::ParamTable& params, const std::string& name) {
    // The cast keeps the bit pattern, so -1 becomes 0xFFFFFFFF. Callers read 0 as no device, which
    // makes an absent parameter and a stored 0 the same to them.
    return static_cast<std::uint32_t>(param_i32(params, name).value_or(0));
}

std::string decode(std::uint32_t id, vehicle::SensorClass sensor_class) {
    return vehicle::decode_device_id(id, sensor_class);
}

// The sensor number's suffix: none for the first, the digit otherwise.
std::string suffix(int n) {
    // Gives names such as INS_ACC_ID for the first sensor and INS_ACC2_ID for the second.
    return n == 1 ? std::string() : fmt::format("{}", n);
}

} // namespace

std::vector<DetailBlock> imu_details(const protocol::ParamTable& params) {
    std::vector<DetailBlock> blocks;
    for (int n = 1; n <= 3; ++n) {
        const std::string s = suffix(n);
        const std::uint32_t accel = device_id(params, fmt::format("INS_ACC{}_ID", s));
        const std::uint32_t gyro = device_id(params, fmt::format("INS_GYR{}_ID", s));
        // Skipped only when both ids are 0; with one set, the block appears with just that
        // sensor's row. The loop goes on after a gap, so headings keep the parameter's number: IMU
        // 1 can be followed by IMU 3.
        if (accel == 0 && gyro == 0) continue;
        DetailBlock b{imu_space, fmt::format("IMU {}", n), {}};
        if (accel != 0)
            b.rows.push_back(labelled("Accel", decode(accel, vehicle::SensorClass::Imu)));
        if (gyro != 0) b.rows.push_back(labelled("Gyro", decode(gyro, vehicle::SensorClass::Imu)));
        b.rows.push_back(use_row(params, fmt::format("INS_USE{}", s), true));
        // Only the X offset is looked at. Without that parameter the row is left out, whereas a
        // compass block would answer "no".
        if (const auto offset = param_value(params, fmt::format("INS_ACC{}OFFS_X", s))) {
            const bool calibrated = std::fabs(*offset) > accel_cal_threshold;
            b.rows.push_back(yes_no("Accel cal", calibrated, red));
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<DetailBlock> compass_details(const protocol::ParamTable& params) {
    std::vector<DetailBlock> blocks;
    for (int n = 1; n <= 3; ++n) {
        const std::string s = suffix(n);
        const std::uint32_t id = device_id(params, fmt::format("COMPASS_DEV_ID{}", s));
        if (id == 0) continue;
        // The names are irregular: COMPASS_EXTERNAL for the first, COMPASS_EXTERN2 for the second,
        // so the suffix alone cannot build them.
        const std::string external =
            n == 1 ? "COMPASS_EXTERNAL" : fmt::format("COMPASS_EXTERN{}", n);
        const auto offset = param_value(params, fmt::format("COMPASS_OFS{}_X", s));
        const auto motor = param_value(params, fmt::format("COMPASS_MOT{}_X", s));
        // A missing offset also reads as not calibrated. The magnitude is compared because offsets
        // can be negative: -35 gives 35, above 0.01, hence "yes".
        const bool calibrated = offset && std::fabs(*offset) > compass_cal_threshold;
        const bool motor_cal = motor && std::fabs(*motor) > motor_cal_threshold;

        DetailBlock b{imu_space, fmt::format("Compass {}", n), {}};
        b.rows.push_back(labelled("Sensor", decode(id, vehicle::SensorClass::Compass)));
        b.rows.push_back(use_row(params, fmt::format("COMPASS_USE{}", s), true));
        b.rows.push_back(
            labelled("External", param_i32(params, external).value_or(0) != 0 ? "yes" : "no"));
        b.rows.push_back(yes_no("Calibrated", calibrated, red));
        b.rows.push_back(yes_no("Motor cal", motor_cal, grey));
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<DetailBlock> baro_details(const protocol::ParamTable& params) {
    std::vector<DetailBlock> blocks;
    // Counts from 0 while `n` counts from 1: a value of 1 marks Baro 2, and an absent parameter
    // marks Baro 1.
    const std::int32_t primary = param_i32(params, "BARO_PRIMARY").value_or(0);
    for (int n = 1; n <= 3; ++n) {
        // The first barometer's name carries its digit as well, so suffix() is not used here.
        const std::uint32_t id = device_id(params, fmt::format("BARO{}_DEVID", n));
        if (id == 0) continue;
        const std::string heading =
            n - 1 == primary ? fmt::format("Baro {} (primary)", n) : fmt::format("Baro {}", n);
        blocks.push_back(
            {baro_space, heading, {labelled("Sensor", decode(id, vehicle::SensorClass::Baro))}});
    }
    return blocks;
}

// Health and reading are single values handed in by the caller, so two blocks would repeat them;
// type, id and use are read per sensor.
std::vector<DetailBlock> airspeed_details(const protocol::ParamTable& params, bool health_airspeed,
                                          float airspeed) {
    std::vector<DetailBlock> blocks;
    for (int n = 1; n <= 2; ++n) {
        const std::string prefix = fmt::format("ARSPD{}", suffix(n));
        const std::int32_t type = param_i32(params, prefix + "_TYPE").value_or(0);
        // The type, not the device id, decides whether there is a block. A configured sensor whose
        // id is 0 therefore still appears, with "not detected" in red.
        if (type == 0) continue;
        const std::uint32_t id = device_id(params, prefix + "_DEVID");

        DetailBlock b{imu_space, fmt::format("Airspeed {}", n), {}};
        b.rows.push_back(
            labelled("Type", std::string(protocol::arspd_type_name(type).value_or("Unknown"))));
        b.rows.push_back(id != 0 ? labelled("Sensor", decode(id, vehicle::SensorClass::Airspeed))
                                 : labelled("Sensor", "not detected", red));
        b.rows.push_back(use_row(params, prefix + "_USE", false));
        b.rows.push_back(health_airspeed ? labelled("Health", "ok", green)
                                         : labelled("Health", "bad", red));
        if (health_airspeed)
            b.rows.push_back(labelled("Reading", fmt::format("{:.1f} m/s", airspeed)));
        blocks.push_back(std::move(b));
    }
    return blocks;
}

} // namespace views::status
