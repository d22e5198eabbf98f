// Dispatch of received messages, and the folding of the telemetry messages (numbers in, numbers
// out). Texts, parameters, acknowledgements, versions and calibration are in
// mavlink_apply_text.cpp.
#include "vehicle/mavlink_apply.hpp"

#include "mavlink/tables.hpp"
#include "vehicle/mavlink_apply_detail.hpp"
#include "vehicle/vehicle_tables.hpp"

#include <fmt/format.h>

namespace vehicle {

namespace detail {

namespace {

using protocol::FcState;
using protocol::Instant;

constexpr float rad_to_deg = 57.29578f;
// Latitudes and longitudes arrive as integers in units of 1e-7 degree. The divisor is a double so
// that the division keeps all digits: 473977418 becomes 47.3977418, which a float could not hold.
constexpr double deg_e7 = 1e7;
constexpr float milli = 1000.0f; // mm -> m, mV -> V
constexpr float centi = 100.0f;  // cm -> m, cm/s -> m/s, cdeg -> deg, cA -> A, cdegC -> degC

// A count of 255 is stored as 0 satellites, so a reader of the state cannot tell "unknown" from
// "none".
constexpr std::uint8_t satellites_unknown = 255;
constexpr std::uint16_t heading_unknown = 65535;
constexpr std::uint8_t servo_ports = 2; // ports 0 and 1 cover outputs 1 to 16
constexpr std::size_t servos_per_port = 8;

// The 64-bit parameter takes signed and unsigned fields of up to 32 bits without changing their
// value, so the one rounding step is the conversion to float. A float holds whole numbers exactly
// up to 16777216, which for millimetres is about 16.8 km; beyond that the last digits are rounded.
float f32(std::int64_t v) {
    return static_cast<float>(v);
}

} // namespace

// A ground station's heartbeat is dropped first, since it would otherwise overwrite the arming
// state, firmware, board and mode with values that are not the vehicle's.
void fold(const msg::Heartbeat& m, FcState& s, Instant) {
    if (m.type == enums::MAV_TYPE_GCS) return;
    s.armed = (m.base_mode & enums::MAV_MODE_FLAG_SAFETY_ARMED) != 0;
    if (s.armed) {
        // An armed vehicle has no pending pre-arm failures. Both containers are emptied together
        // because prearm_seen is keyed by the texts in prearm_failures.
        s.prearm_failures.clear();
        s.prearm_seen.clear();
    }
    if (m.autopilot == enums::MAV_AUTOPILOT_ARDUPILOTMEGA) {
        s.firmware = "ArduPilot";
    } else if (m.autopilot == enums::MAV_AUTOPILOT_PX4) {
        s.firmware = "PX4";
    } else {
        s.firmware =
            fmt::format("MAVLink({})", mavlink::enum_entry_text("MAV_AUTOPILOT", m.autopilot));
    }
    // The project's own names come first; a type they do not cover falls back to the text the
    // codec has for MAV_TYPE.
    if (auto text = vehicle_type_name(m.type)) {
        s.board = *text;
    } else {
        s.board = mavlink::enum_entry_text("MAV_TYPE", m.type);
    }
    // The mode number has a meaning only together with the vehicle type: 4 is ACRO on a fixed wing
    // but GUIDED on a quadrotor.
    s.flight_mode = flight_mode_name(m.type, m.custom_mode);
    s.vehicle_type = m.type;
}

void fold(const msg::SysStatus& m, FcState& s, Instant) {
    const std::uint32_t present = m.onboard_control_sensors_present;
    const std::uint32_t health = m.onboard_control_sensors_health;
    // Picks one bit of a status word, so that the pairs below read the same bit number from both
    // words. Presence and health are stored independently: a sensor can be present and unhealthy.
    const auto bit = [](std::uint32_t word, int n) { return ((word >> n) & 1u) != 0; };
    // clang-format off
    s.sensor_gyro = bit(present, 0);         s.health_gyro = bit(health, 0);
    s.sensor_acc = bit(present, 1);          s.health_acc = bit(health, 1);
    s.sensor_mag = bit(present, 2);          s.health_mag = bit(health, 2);
    s.sensor_baro = bit(present, 3);         s.health_baro = bit(health, 3);
    s.sensor_airspeed = bit(present, 4);     s.health_airspeed = bit(health, 4);
    s.sensor_gps = bit(present, 5);          s.health_gps = bit(health, 5);
    s.sensor_flow = bit(present, 6);         s.health_flow = bit(health, 6);
    // Bit 7 is not read, hence the step from 6 to 8; the numbers are the positions of the
    // MAV_SYS_STATUS_SENSOR flags and must not be closed up.
    s.sensor_rangefinder = bit(present, 8);  s.health_rangefinder = bit(health, 8);
    s.sensor_rc_receiver = bit(present, 16); s.health_rc_receiver = bit(health, 16);
    s.sensor_ahrs = bit(present, 21);        s.health_ahrs = bit(health, 21);
    s.sensor_battery = bit(present, 25);     s.health_battery = bit(health, 25);
    // clang-format on
    if ((m.onboard_control_sensors_enabled & enums::MAV_SYS_STATUS_PREARM_CHECK) != 0 &&
        (health & enums::MAV_SYS_STATUS_PREARM_CHECK) != 0) {
        // The list is cleared only when the pre-arm check is both enabled and healthy. A vehicle
        // that does not report the check as enabled keeps its failures until it arms.
        s.prearm_failures.clear();
        s.prearm_seen.clear();
    }
    // The load comes in tenths of a percent and the integer division drops the remainder: 457 is
    // stored as 45.
    s.cpu_load = static_cast<std::uint16_t>(m.load / 10);
    s.voltage = f32(m.voltage_battery) / milli;
    s.current = f32(m.current_battery) / centi;
    // -1: the vehicle does not know.
    if (m.battery_remaining >= 0)
        s.battery_pct = m.battery_remaining;
    else
        s.battery_pct.reset();
}

void fold(const msg::GpsRawInt& m, FcState& s, Instant now) {
    s.gps_fix = m.fix_type;
    s.gps_sats = m.satellites_visible == satellites_unknown ? 0 : m.satellites_visible;
    s.gps_raw_seen = true;
    // This is the arrival time on the caller's clock, not the receiver's own time in the message,
    // so it can be compared with other Instants to judge how old the fix is.
    s.gps_raw_at = now;
    s.gps_lat = m.lat / deg_e7;
    s.gps_lon = m.lon / deg_e7;
    s.gps_alt = f32(m.alt) / milli;
    s.gps_speed = f32(m.vel) / centi;
    // The dilution values come multiplied by 100: 121 is stored as 1.21.
    s.gps_hdop = f32(m.eph) / centi;
    s.gps_vdop = f32(m.epv) / centi;
}

void fold(const msg::ScaledPressure& m, FcState& s, Instant) {
    s.baro_temp_c = f32(m.temperature) / centi;
    s.press_diff_hpa = m.press_diff;
}

// Angles and rates arrive in radians and radians per second, and all six are stored in degrees.
void fold(const msg::Attitude& m, FcState& s, Instant) {
    s.roll = m.roll * rad_to_deg;
    s.pitch = m.pitch * rad_to_deg;
    s.yaw = m.yaw * rad_to_deg;
    s.roll_rate = m.rollspeed * rad_to_deg;
    s.pitch_rate = m.pitchspeed * rad_to_deg;
    s.yaw_rate = m.yawspeed * rad_to_deg;
}

void fold(const msg::GlobalPositionInt& m, FcState& s, Instant) {
    s.ahrs_lat = m.lat / deg_e7;
    s.ahrs_lon = m.lon / deg_e7;
    s.ahrs_alt = f32(m.alt) / milli;
    s.alt_rel = f32(m.relative_alt) / milli;
    // When the vehicle does not know its heading, the last known one stays in the state. A value
    // of 9000 is stored as 90 degrees.
    if (m.hdg != heading_unknown) s.heading = f32(m.hdg) / centi;
}

void fold(const msg::ServoOutputRaw& m, FcState& s, Instant) {
    // This check bounds the writes below: with port 1 the first index is 8 and the last is 15. A
    // higher port would write past the sixteen outputs.
    if (m.port >= servo_ports) return;
    const std::size_t first = servos_per_port * m.port;
    const std::uint16_t values[servos_per_port] = {m.servo1_raw, m.servo2_raw, m.servo3_raw,
                                                   m.servo4_raw, m.servo5_raw, m.servo6_raw,
                                                   m.servo7_raw, m.servo8_raw};
    for (std::size_t i = 0; i < servos_per_port; ++i)
        s.servo_raw[first + i] = values[i];
}

void fold(const msg::GpsGlobalOrigin& m, FcState& s, Instant) {
    s.origin_lat = m.latitude / deg_e7;
    s.origin_lon = m.longitude / deg_e7;
    // No fold resets this flag, so once an origin has arrived it stays valid and later messages
    // just replace the coordinates.
    s.origin_valid = true;
}

// The navigation angles are already in degrees on the wire, unlike those of Attitude, so they must
// not be scaled.
void fold(const msg::NavControllerOutput& m, FcState& s, Instant) {
    s.nav_roll = m.nav_roll;
    s.nav_pitch = m.nav_pitch;
}

void fold(const msg::RcChannels& m, FcState& s, Instant) {
    // The message has eighteen channels; the state keeps the first sixteen, and the last two are
    // dropped.
    s.rc_raw = {m.chan1_raw,  m.chan2_raw,  m.chan3_raw,  m.chan4_raw,  m.chan5_raw,  m.chan6_raw,
                m.chan7_raw,  m.chan8_raw,  m.chan9_raw,  m.chan10_raw, m.chan11_raw, m.chan12_raw,
                m.chan13_raw, m.chan14_raw, m.chan15_raw, m.chan16_raw};
    s.rc_rssi = m.rssi;
}

// These fields are already in metres, metres per second and percent, so they are copied as they
// are.
void fold(const msg::VfrHud& m, FcState& s, Instant) {
    s.airspeed = m.airspeed;
    s.groundspeed = m.groundspeed;
    s.alt_msl = m.alt;
    s.climb = m.climb;
    s.throttle_pct = m.throttle;
}

void fold(const msg::AttitudeTarget& m, FcState& s, Instant) {
    s.des_roll_rate = m.body_roll_rate * rad_to_deg;
    s.des_pitch_rate = m.body_pitch_rate * rad_to_deg;
    s.des_yaw_rate = m.body_yaw_rate * rad_to_deg;
}

void fold(const msg::OpticalFlow& m, FcState& s, Instant) {
    s.flow_quality = m.quality;
    // The compensated flow is taken, already in metres per second, rather than the raw pixel flow
    // of the same message.
    s.flow_x = m.flow_comp_m_x;
    s.flow_y = m.flow_comp_m_y;
    s.flow_present = true;
}

// Mirrors the first receiver's fold, with the same unit scales and the same handling of an unknown
// satellite count, but keeps neither speed nor vertical dilution.
void fold(const msg::Gps2Raw& m, FcState& s, Instant now) {
    s.gps2_fix = m.fix_type;
    s.gps2_sats = m.satellites_visible == satellites_unknown ? 0 : m.satellites_visible;
    s.gps2_raw_seen = true;
    s.gps2_raw_at = now;
    s.gps2_lat = m.lat / deg_e7;
    s.gps2_lon = m.lon / deg_e7;
    s.gps2_alt = f32(m.alt) / milli;
    s.gps2_hdop = f32(m.eph) / centi;
}

void fold(const msg::PowerStatus& m, FcState& s, Instant) {
    s.vcc_v = f32(m.Vcc) / milli;
    s.vservo_v = f32(m.Vservo) / milli;
    s.power_flags = m.flags;
    s.power_status_seen = true;
}

void fold(const msg::DistanceSensor& m, FcState& s, Instant) {
    // Distances come in whole centimetres: 350 is stored as 3.5 m.
    s.rangefinder_dist_m = f32(m.current_distance) / centi;
    s.rangefinder_min_m = f32(m.min_distance) / centi;
    s.rangefinder_max_m = f32(m.max_distance) / centi;
    s.rangefinder_type = m.type;
    s.rangefinder_present = true;
}

void fold(const msg::Wind& m, FcState& s, Instant) {
    s.wind_dir_deg = m.direction;
    s.wind_speed = m.speed;
}

void fold(const msg::EkfStatusReport& m, FcState& s, Instant now) {
    s.ekf_vel_variance = m.velocity_variance;
    s.ekf_pos_horiz_variance = m.pos_horiz_variance;
    s.ekf_pos_vert_variance = m.pos_vert_variance;
    s.ekf_compass_variance = m.compass_variance;
    s.ekf_terrain_variance = m.terrain_alt_variance;
    s.ekf_airspeed_variance = m.airspeed_variance;
    s.ekf_flags = m.flags;
    // The stamp lets a reader notice that the reports have stopped, since the variances above keep
    // their last values.
    s.ekf_report_at = now;
}

void fold(const msg::Vibration& m, FcState& s, Instant) {
    s.vibe_x = m.vibration_x;
    s.vibe_y = m.vibration_y;
    s.vibe_z = m.vibration_z;
    s.clipping_0 = m.clipping_0;
    s.clipping_1 = m.clipping_1;
    s.clipping_2 = m.clipping_2;
}

void fold(const msg::HomePosition& m, FcState& s, Instant) {
    s.home_lat = m.latitude / deg_e7;
    s.home_lon = m.longitude / deg_e7;
    s.home_alt = f32(m.altitude) / milli;
    s.home_valid = true;
}

} // namespace detail

void apply_message(const Message& message, protocol::FcState& state, protocol::Instant now,
                   const std::string* param_name) {
    // A name the caller has already converted goes straight to the parameter fold. Without one the
    // message takes the switch, whose ParamValue fold converts the name itself.
    if (const auto* value = std::get_if<msg::ParamValue>(&message); value && param_name) {
        detail::fold_param_value(*value, *param_name, state);
        return;
    }
    // A switch on the index rather than std::visit: this runs for every frame of the target, and
    // the switch folds the kinds in place instead of calling through a table.
    switch (message.index()) {
// The case label has already matched the alternative's index, so get_if cannot return null here
// and the result is dereferenced without a check.
#define SV_APPLY_CASE(name)                                                                        \
    case message_index<msg::name>:                                                                 \
        detail::fold(*std::get_if<msg::name>(&message), state, now);                               \
        return;
        // The list that generates these cases also generates the fold declarations in the detail
        // header. A kind added to the list without a fold definition therefore fails at link time
        // instead of being ignored.
        SV_FOLDED_MESSAGES(SV_APPLY_CASE)
#undef SV_APPLY_CASE
    default:
        // An empty message (monostate) and kinds outside the list end here with the state
        // unchanged.
        return;
    }
}

} // namespace vehicle
