/*
 * Turns the vehicle's parameters and live readings into the rows and coloured texts of the sensor
 * inventory; nothing is drawn here. bus_rows gathers inertial, compass, barometer and airspeed
 * rows, mostly by decoding stored device ids, and group_by_bus then splits them by bus. gps_rows
 * matches receivers with the serial ports found by gps_ports, and can_lines describes the CAN
 * ports. diagnostics works from live values, with band choosing the severity colours. The
 * functions keep no state, so each result reflects only the arguments of that call.
 */
#include "views/sensors/model.hpp"

#include "params/param_names.hpp"
#include "vehicle/vehicle_tables.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace views::sensors {
namespace {

using protocol::ParamTable;
using toolkit::param_i32;
using toolkit::param_value;

// The position is the type code, so a new name belongs at its own code and inserting one would
// rename those after it. Code 9 gives "DroneCAN"; 27 is past the end and becomes "Unknown" in
// gps_type_name, which also turns away 0 before it reaches the table.
constexpr std::array<std::string_view, 27> gps_type_names = {
    "",
    "Auto",
    "uBlox",
    "MTK",
    "MTK19",
    "NMEA",
    "SiRF",
    "HIL",
    "SwiftNav",
    "DroneCAN",
    "SBF",
    "GSOF",
    "Unknown",
    "ERB",
    "MAV",
    "NOVA",
    "HemisphereNMEA",
    "uBlox-MovingBaseline-Base",
    "uBlox-MovingBaseline-Rover",
    "MSP",
    "AllyStar",
    "ExternalAHRS",
    "DroneCAN-MovingBaseline-Base",
    "DroneCAN-MovingBaseline-Rover",
    "UnicoreNMEA",
    "UnicoreMovingBaseline-Base",
    "UnicoreMovingBaseline-Rover",
};

// Indexed by protocol code, 0 included: 8 gives "KDECAN". Unnamed codes inside the range hold
// "Unknown" to keep the later names in place.
constexpr std::array<std::string_view, 15> can_protocol_names = {
    "None",   "DroneCAN", "Unknown",   "Unknown",  "PiccoloCAN", "CANTester", "EFI_NWUAV", "USD1",
    "KDECAN", "Unknown",  "Scripting", "Benewake", "Scripting2", "TOFSense",  "NanoRadar",
};

// Indexed by the type code of the rangefinder report, from 0 for "Laser" to 3 for "Radar".
constexpr std::array<std::string_view, 4> rangefinder_names = {"Laser", "Ultrasound", "Infrared",
                                                               "Radar"};

// These types, and the CAN type below, get a placeholder row when no device was detected. A type
// in neither, such as 0 or 2, gets none.
constexpr std::array<std::int32_t, 11> i2c_airspeed_types = {1, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15};
constexpr std::int32_t can_airspeed_type = 8;

// A flag parameter: on when it exists and its integer value is not zero; absent when missing.
std::optional<bool> flag(const ParamTable& params, const std::string& name) {
    if (const auto v = param_i32(params, name)) return *v != 0;
    return std::nullopt;
}

// |offset| above the limit; absent when the offset parameter is missing.
std::optional<bool> offset_calibrated(const ParamTable& params, const std::string& name,
                                      float limit) {
    if (const auto v = param_value(params, name)) return std::fabs(*v) > limit;
    return std::nullopt;
}

// A non-zero device id; its integer value read as the 32-bit pattern the autopilot stored.
std::optional<std::uint32_t> device_id(const ParamTable& params, const std::string& name) {
    const auto v = param_i32(params, name);
    if (!v || *v == 0) return std::nullopt;
    // The conversion is modulo 2^32, so no bit is lost: a stored -1 becomes 0xFFFFFFFF.
    return static_cast<std::uint32_t>(*v);
}

// What a row needs beyond its decoded device id. An empty enabled or calibrated means that there
// is no parameter to tell, which is different from false. kind is only a view; the callers pass
// string literals, which outlive it.
struct Judgement {
    std::string_view kind;
    std::optional<bool> enabled;
    bool healthy = false;
    std::optional<bool> calibrated;
};

// Appends one row for a device id, or none when the id cannot be decoded for that sensor class. A
// decoded id without a known driver still gets a row, named "Unknown".
void push_decoded(std::vector<SensorRow>& rows, const std::string& param, std::uint32_t id,
                  vehicle::SensorClass sensor_class, const Judgement& j) {
    const auto parts = vehicle::decode_device_id_parts(id, sensor_class);
    if (!parts) return;
    rows.push_back({
        .param = param,
        .driver = std::string(parts->driver.value_or("Unknown")),
        .kind = j.kind,
        .bus_type_name = parts->bus_type_name,
        .enabled = j.enabled,
        .healthy = j.healthy,
        .calibrated = j.calibrated,
        .bus_type = parts->bus_type,
        .bus = parts->bus,
        .address = parts->address,
    });
}

// Covers up to three units, each giving an accelerometer and a gyroscope row when their ids are
// set. Both share the unit's INS_USE flag. Health is one flag per sensor kind, so all
// accelerometer rows show the same one.
void inertial_rows(const protocol::FcState& fc, std::vector<SensorRow>& rows) {
    const ParamTable& params = fc.params;
    for (int i = 1; i <= 3; ++i) {
        // The first unit has no number in its names: INS_ACC_ID, then INS_ACC2_ID. For offsets the
        // number sits in the middle, as in INS_ACC2OFFS_X.
        const std::string suffix = i == 1 ? "" : fmt::format("{}", i);
        const std::string acc = fmt::format("INS_ACC{}_ID", suffix);
        const std::string gyr = fmt::format("INS_GYR{}_ID", suffix);
        const std::string use = i == 1 ? "INS_USE" : fmt::format("INS_USE{}", i);
        const auto enabled = flag(params, use);
        if (const auto id = device_id(params, acc)) {
            // Only the X offset is examined. Gyroscope rows leave calibration empty.
            const auto calibrated = offset_calibrated(
                params, fmt::format("INS_ACC{}OFFS_X", suffix), accel_offset_calibrated);
            push_decoded(rows, acc, *id, vehicle::SensorClass::Imu,
                         {"Accelerometer", enabled, fc.health_acc, calibrated});
        }
        if (const auto id = device_id(params, gyr))
            push_decoded(rows, gyr, *id, vehicle::SensorClass::Imu,
                         {"Gyroscope", enabled, fc.health_gyro, std::nullopt});
    }
}

void compass_rows(const protocol::FcState& fc, std::vector<SensorRow>& rows) {
    const ParamTable& params = fc.params;
    for (int i = 1; i <= 3; ++i) {
        // The number ends the name for the id and use parameters but precedes the axis for
        // offsets: the second compass has COMPASS_DEV_ID2, COMPASS_USE2 and COMPASS_OFS2_X.
        const std::string dev = i == 1 ? "COMPASS_DEV_ID" : fmt::format("COMPASS_DEV_ID{}", i);
        const std::string use = i == 1 ? "COMPASS_USE" : fmt::format("COMPASS_USE{}", i);
        const std::string ofs = i == 1 ? "COMPASS_OFS_X" : fmt::format("COMPASS_OFS{}_X", i);
        if (const auto id = device_id(params, dev))
            push_decoded(rows, dev, *id, vehicle::SensorClass::Compass,
                         {"Compass", flag(params, use), fc.health_mag,
                          offset_calibrated(params, ofs, compass_offset_calibrated)});
    }
}

void baro_rows(const protocol::FcState& fc, std::vector<SensorRow>& rows) {
    for (int i = 1; i <= 3; ++i) {
        // Here the first sensor carries its number too, BARO1_DEVID, so no special case is needed.
        // Neither a use flag nor an offset is read, which leaves both columns empty.
        const std::string dev = fmt::format("BARO{}_DEVID", i);
        if (const auto id = device_id(fc.params, dev))
            push_decoded(rows, dev, *id, vehicle::SensorClass::Baro,
                         {"Barometer", std::nullopt, fc.health_baro, std::nullopt});
    }
}

// Gives at most one row per airspeed sensor. A non-zero device id yields a decoded row; otherwise
// the configured type decides whether a placeholder appears and on which bus.
void airspeed_rows(const protocol::FcState& fc, std::vector<SensorRow>& rows) {
    const ParamTable& params = fc.params;
    for (const std::string_view prefix : {"ARSPD", "ARSPD2"}) {
        const std::int32_t type = param_i32(params, fmt::format("{}_TYPE", prefix)).value_or(0);
        const auto enabled = flag(params, fmt::format("{}_USE", prefix));
        const std::string dev = fmt::format("{}_DEVID", prefix);
        if (const auto id = device_id(params, dev)) {
            push_decoded(rows, dev, *id, vehicle::SensorClass::Airspeed,
                         {"Airspeed", enabled, fc.health_airspeed, std::nullopt});
            // A set id ends the work on this sensor even if it could not be decoded, so the "not
            // detected" row appears only when no id is stored.
            continue;
        }
        // Configured but not found at boot: shown where it should sit.
        SensorRow row{
            .param = dev,
            .driver = fmt::format("{} (not detected)",
                                  protocol::arspd_type_name(type).value_or("Unknown")),
            .kind = "Airspeed",
            .enabled = enabled,
            .healthy = false,
        };
        if (std::ranges::find(i2c_airspeed_types, type) != i2c_airspeed_types.end()) {
            row.bus_type = bus_i2c;
            row.bus_type_name = "I2C";
            // A missing bus parameter counts as bus 1. The clamp keeps the value within the 8-bit
            // field: 300 becomes 255 instead of wrapping to 44.
            const std::int32_t bus = param_i32(params, fmt::format("{}_BUS", prefix)).value_or(1);
            row.bus = static_cast<std::uint8_t>(std::clamp(bus, 0, 255));
            rows.push_back(std::move(row));
        } else if (type == can_airspeed_type) {
            row.bus_type = bus_can;
            row.bus_type_name = "CAN";
            rows.push_back(std::move(row));
        }
    }
}

// The inner braces take the number of decimals, so fixed(0.456f, 2) gives "0.46".
std::string fixed(float value, int decimals) {
    return fmt::format("{:.{}f}", value, decimals);
}

Item coloured(std::string text, Severity severity) {
    return {std::move(text), toolkit::colour_of(severity)};
}

Item plain(std::string text) {
    return {std::move(text), std::nullopt};
}

Item separator() {
    return {.separator = true};
}

// A rate in hertz as a short number: one decimal at most.
std::string hz(float rate) {
    // Rounds to tenths before printing: 9.87 becomes 98.7, then 99, then 9.9. The finite check is
    // made on the result, so it also catches a rate that overflows when multiplied; such rates
    // print as 0.
    const float rounded = std::round(rate * 10) / 10;
    return fmt::format("{}Hz", std::isfinite(rounded) ? rounded : 0.0f);
}

Item health_item(bool healthy) {
    return healthy ? Item{"OK", toolkit::green} : Item{"BAD", toolkit::red};
}

Item silent_item(float secs) {
    return {toolkit::silent_text(secs), toolkit::red};
}

} // namespace

// The order of the tests matters. A lost connection wins even if parameters are still held, and a
// running load wins over a table that is already partly filled, so the inventory is not built from
// half a set.
Screen screen_of(const protocol::FcState& fc) {
    if (!fc.connected) return Screen::NotConnected;
    if (fc.params_loading) return Screen::Loading;
    if (fc.params->empty()) return Screen::NeedParams;
    return Screen::Inventory;
}

std::string loading_label(std::size_t held, std::uint16_t announced) {
    // With no total announced there is no fraction to show; otherwise the label reads like
    // "Loading parameters… 120/900".
    if (announced == 0) return "Loading parameters…";
    return fmt::format("Loading parameters… {}/{}", held, announced);
}

std::string_view gps_type_name(std::int32_t type) {
    // Rejecting negative codes first makes the cast to an unsigned index valid.
    if (type <= 0 || type >= static_cast<std::int32_t>(gps_type_names.size())) return "Unknown";
    return gps_type_names[static_cast<std::size_t>(type)];
}

std::string_view can_protocol_name(std::int32_t protocol) {
    if (protocol < 0 || protocol >= static_cast<std::int32_t>(can_protocol_names.size()))
        return "Unknown";
    return can_protocol_names[static_cast<std::size_t>(protocol)];
}

std::string_view rangefinder_type_name(std::uint8_t type) {
    return type < rangefinder_names.size() ? rangefinder_names[type] : "Unknown";
}

// The order here is the order within each section, because group_by_bus keeps it.
std::vector<SensorRow> bus_rows(const protocol::FcState& fc) {
    std::vector<SensorRow> rows;
    inertial_rows(fc, rows);
    compass_rows(fc, rows);
    baro_rows(fc, rows);
    airspeed_rows(fc, rows);
    return rows;
}

// Copies each row into the section of its bus. A row on another bus type lands in none and so is
// missing from the result.
Sections group_by_bus(const std::vector<SensorRow>& rows) {
    Sections s;
    for (const SensorRow& row : rows) {
        if (row.bus_type == bus_i2c) s.i2c.push_back(row);
        if (row.bus_type == bus_spi) s.spi.push_back(row);
        if (row.bus_type == bus_can) s.can.push_back(row);
    }
    return s;
}

// Lists the serial ports set to the GPS protocol in ascending order; gps_rows relies on that
// order. The baud rate stays empty when its parameter is missing.
std::vector<GpsPort> gps_ports(const protocol::ParamTable& params) {
    std::vector<GpsPort> ports;
    for (int n = 0; n < serial_ports; ++n) {
        // A missing parameter is an empty optional, which compares unequal to the protocol, so
        // such a port is skipped too.
        if (param_i32(params, fmt::format("SERIAL{}_PROTOCOL", n)) != gps_protocol) continue;
        GpsPort port{.port = static_cast<std::uint8_t>(n)};
        if (const auto code = param_i32(params, fmt::format("SERIAL{}_BAUD", n)))
            port.baud = vehicle::baud_rate_of_code(*code);
        ports.push_back(port);
    }
    return ports;
}

// Gives a row for each GPS instance whose type parameter exists and is not 0. Port and baud are
// filled in only when enough GPS ports were found.
std::vector<UartSensorRow> gps_rows(const protocol::FcState& fc, timebase::SteadyTime now) {
    const auto ports = gps_ports(fc.params);
    std::vector<UartSensorRow> rows;
    struct Instance {
        std::string_view param;
        std::string_view kind;
        std::uint8_t sats;
        protocol::Report report;
    };
    // Under either name (4.6 renamed GPS_TYPE/GPS_TYPE2 to GPS1_TYPE/GPS2_TYPE); the older one
    // first, as on the Map.
    const Instance instances[] = {{"GPS_TYPE", "GPS1", fc.gps_sats, protocol::Report::Gps1},
                                  {"GPS_TYPE2", "GPS2", fc.gps2_sats, protocol::Report::Gps2}};
    for (std::size_t k = 0; k < std::size(instances); ++k) {
        const Instance& in = instances[k];
        const auto name = param_names::held_name(fc.params, in.param);
        if (!name) continue;
        const auto type = param_i32(fc.params, *name);
        if (!type || *type == 0) continue;
        UartSensorRow row{
            .param = std::string(*name),
            .sensor = gps_type_name(*type),
            .port = "—",
            .kind = in.kind,
            .sats = in.sats,
            .enabled = true,
            .healthy = fc.health_gps,
        };
        // A receiver that stopped reporting has no count now, and the vehicle's GPS health bit
        // does not vouch for it.
        if (const auto silent = toolkit::silent_for(fc, in.report, now)) {
            row.sats.reset();
            row.healthy.reset();
            row.silent_secs = silent;
        }
        // Pairs by instance number, not by rows shown: with GPS on SERIAL3 and SERIAL4, GPS1 takes
        // SERIAL3 and GPS2 takes SERIAL4, even when GPS1 has no row.
        if (k < ports.size()) {
            const GpsPort& port = ports[k];
            // A missing or empty label falls back to the bare port name.
            const auto label = fc.uart_labels.find(port.port);
            row.port = label != fc.uart_labels.end() && !label->second.empty()
                           ? fmt::format("SERIAL{} ({})", port.port, label->second)
                           : fmt::format("SERIAL{}", port.port);
            row.baud = port.baud;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string sats_text(const UartSensorRow& row) {
    // Silence goes first, so a receiver that stopped reporting shows how long ago instead of a
    // count.
    if (row.silent_secs) return toolkit::silent_text(row.silent_secs);
    return row.sats ? fmt::format("{}", *row.sats) : "—";
}

// A CAN port without its driver parameter gets no line. The flag of each line tells whether that
// parameter is non-zero, and a missing protocol reads "None", just like code 0.
std::vector<CanLine> can_lines(const protocol::ParamTable& params) {
    std::vector<CanLine> lines;
    for (int n = 1; n <= 2; ++n) {
        const auto driver = param_i32(params, fmt::format("CAN_P{}_DRIVER", n));
        if (!driver) continue;
        const auto protocol = param_i32(params, fmt::format("CAN_D{}_PROTOCOL", n));
        lines.push_back({*driver != 0, fmt::format("CAN{}: {}", n,
                                                   protocol ? can_protocol_name(*protocol)
                                                            : std::string_view("None"))});
    }
    return lines;
}

std::string address_text(std::uint8_t address) {
    // Always two upper-case digits: 12 gives "0x0C".
    return fmt::format("0x{:02X}", address);
}

// Each limit belongs to the worse band: with 15 and 30, a value of 14.9 is good, 15 a warning and
// 30 a fault. A NaN fails both comparisons and so ends up as a fault. warn_from must not exceed
// fault_from, or the warning band vanishes.
Severity band(float value, float warn_from, float fault_from) {
    if (value < warn_from) return Severity::Good;
    if (value < fault_from) return Severity::Warning;
    return Severity::Fault;
}

Severity vibration_band(float vibe) {
    return band(vibe, 15, 30);
}
Severity ekf_band(float ratio) {
    return band(ratio, 0.5f, 0.8f);
}
Severity dop_band(float dop) {
    return band(dop, 1.5f, 2.5f);
}
Severity board_temp_band(float deg_c) {
    return band(deg_c, 60, 75);
}

// Matches the end of the key, so a prefix before the message name does not matter. The first match
// in table order wins, which means a longer name with the same ending would match as well. Without
// a match the rate is 0.
float message_rate(const protocol::MsgTable& table, std::string_view message) {
    for (const auto& [key, entry] : table)
        if (std::string_view(key).ends_with(message)) return entry.rate_hz;
    return 0;
}

// Builds the rows in display order. The rangefinder and optical flow rows appear only when those
// sensors are present; the others are always there, though EKF and GPS accuracy shrink to a single
// red item once their reports fall silent.
std::vector<DiagnosticRow> diagnostics(const protocol::FcState& fc, timebase::SteadyTime now) {
    const ParamTable& params = fc.params;
    std::vector<DiagnosticRow> rows;
    // The parameters count from 0 and the display from 1, so a stored 0 or a missing parameter
    // shows 1. Widening before the addition keeps the largest 32-bit value from overflowing.
    const auto primary = [&](std::string_view name) {
        return static_cast<std::int64_t>(param_i32(params, name).value_or(0)) + 1;
    };
    rows.push_back({"Primary",
                    {plain(fmt::format("IMU: {}  Compass: {}  Baro: {}", primary("INS_ACC_PRIMARY"),
                                       primary("COMPASS_PRIMARY"), primary("BARO_PRIMARY")))}});

    {
        DiagnosticRow r{"Vibration", {}, true};
        for (const auto& [axis, v] :
             {std::pair{"X:", fc.vibe_x}, std::pair{"Y:", fc.vibe_y}, std::pair{"Z:", fc.vibe_z}}) {
            r.items.push_back(plain(axis));
            r.items.push_back(coloured(fixed(v, 1), vibration_band(v)));
        }
        r.items.push_back(plain("m/s²"));
        r.items.push_back(separator());
        r.items.push_back(plain("Clip:"));
        // A single clip on any of the three counters colours the whole triple as a fault.
        const bool clipped = fc.clipping_0 != 0 || fc.clipping_1 != 0 || fc.clipping_2 != 0;
        r.items.push_back(
            coloured(fmt::format("{} / {} / {}", fc.clipping_0, fc.clipping_1, fc.clipping_2),
                     clipped ? Severity::Fault : Severity::Good));
        rows.push_back(std::move(r));
    }
    // The last variances stay in the state after reports stop, so the silent case replaces them
    // instead of showing old figures in good colours.
    if (const auto silent = toolkit::silent_for(fc, protocol::Report::Ekf, now)) {
        rows.push_back({"EKF", {silent_item(*silent)}, true});
    } else {
        DiagnosticRow r{"EKF", {}, true};
        for (const auto& [label, v] :
             {std::pair{"Vel:", fc.ekf_vel_variance}, std::pair{"Pos:", fc.ekf_pos_horiz_variance},
              std::pair{"Alt:", fc.ekf_pos_vert_variance},
              std::pair{"Compass:", fc.ekf_compass_variance}}) {
            r.items.push_back(plain(label));
            r.items.push_back(coloured(fixed(v, 2), ekf_band(v)));
        }
        rows.push_back(std::move(r));
    }
    // Judged by the first receiver's report alone. The altitude difference carries its sign: 102.5
    // against 100 reads "+2.5 m". It gets no severity colour.
    if (const auto silent = toolkit::silent_for(fc, protocol::Report::Gps1, now))
        rows.push_back({"GPS Accuracy", {silent_item(*silent)}, true});
    else
        rows.push_back(
            {"GPS Accuracy",
             {plain("HDOP:"), coloured(fixed(fc.gps_hdop, 2), dop_band(fc.gps_hdop)),
              plain("VDOP:"), coloured(fixed(fc.gps_vdop, 2), dop_band(fc.gps_vdop)), separator(),
              plain("Baro-GPS:"), plain(fmt::format("{:+.1f} m", fc.alt_msl - fc.gps_alt))},
             true});
    // A temperature of exactly 0 is shown as a dash. Other values, negative ones included, get a
    // figure, and those below 60 count as good.
    rows.push_back({"Board Temp",
                    {fc.baro_temp_c == 0 ? plain("—")
                                         : coloured(fmt::format("{:.1f} °C", fc.baro_temp_c),
                                                    board_temp_band(fc.baro_temp_c))}});
    // Each label stands for the rate of one message, so "IMU" is how often ATTITUDE arrives, not
    // the sampling rate of the sensor.
    rows.push_back(
        {"Rates",
         {plain(fmt::format("IMU: {}", hz(message_rate(fc.msg_table, "ATTITUDE")))),
          plain(fmt::format("GPS: {}", hz(message_rate(fc.msg_table, "GPS_RAW_INT")))),
          plain(fmt::format("Baro: {}", hz(message_rate(fc.msg_table, "SCALED_PRESSURE")))),
          plain(fmt::format("Vibe: {}", hz(message_rate(fc.msg_table, "VIBRATION"))))},
         true});
    if (fc.rangefinder_present) {
        DiagnosticRow r{"Rangefinder",
                        {plain(fmt::format("{:.2f} m ({:.1f}-{:.1f} m) {}", fc.rangefinder_dist_m,
                                           fc.rangefinder_min_m, fc.rangefinder_max_m,
                                           rangefinder_type_name(fc.rangefinder_type)))}};
        // Health is added only when the vehicle lists the sensor; without that the distance stands
        // alone rather than beside a misleading "BAD".
        if (fc.sensor_rangefinder) r.items.push_back(health_item(fc.health_rangefinder));
        rows.push_back(std::move(r));
    }
    if (fc.flow_present) {
        DiagnosticRow r{"Optical Flow",
                        {plain(fmt::format("Quality: {}%", fc.flow_quality)),
                         plain(fmt::format("X: {:.2f}  Y: {:.2f}", fc.flow_x, fc.flow_y))}};
        if (fc.sensor_flow) r.items.push_back(health_item(fc.health_flow));
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace views::sensors
