// Encoders of the vehicle commands and stream rates.
#include "engine/vehicle_commands.hpp"

#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "util/saturate.hpp"
#include "util/text_format.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <variant>

namespace engine {

using protocol::LogLevel;
namespace {

namespace enums = mavlink::enums;

using C = protocol::Command;

// PREFLIGHT_CALIBRATION selectors.
constexpr float calib_gyro = 1;            // param1
constexpr float calib_ground_pressure = 1; // param3
// This value and the next two share param5, so one request can ask for just one of them.
constexpr float calib_accel = 1;           // param5: six-position accelerometer
constexpr float calib_level = 2;           // param5: board level
constexpr float calib_accel_simple = 4;    // param5
constexpr float reboot_autopilot = 1;
constexpr float mag_cal_autosave = 1;
constexpr float custom_mode_enabled = 1;
constexpr float default_ground_speed = -1;
constexpr float reposition_change_mode = 1;
// Message ids are held as floats because command parameters travel as floats; MAVLink ids have at
// most 24 bits, which a float holds exactly.
constexpr float gps_global_origin_id = mavlink::msg::GpsGlobalOrigin::msg_id;
constexpr float gps_raw_int_id = mavlink::msg::GpsRawInt::msg_id;
// Half a second between messages, so two a second.
constexpr float gps_raw_interval_us = 500000;
constexpr std::uint8_t stream_start = 1;
// Switch position of an auxiliary function that counts as "high".
constexpr std::uint8_t aux_switch_high = 2;

// GPS_INPUT constants.
constexpr std::int64_t gps_epoch_unix_secs = 315'964'800; // 1980-01-06
// 7 days of 86,400 seconds.
constexpr std::int64_t secs_per_week = 604'800;
// GPS time runs ahead of UTC by the leap seconds inserted since 1980.
constexpr std::int64_t gps_leap_secs = 18;
constexpr std::uint8_t gps_fix_3d = 3;
constexpr float injected_hdop = 1.0f;
// VDOP, horizontal velocity, vertical velocity and speed accuracy are not given.
constexpr std::uint16_t gps_ignore_flags = 0x04 | 0x08 | 0x10 | 0x20;
constexpr std::uint8_t injected_satellites = 99;

template <class T, class... Ts>
constexpr bool one_of = (std::is_same_v<T, Ts> || ...);

// The list decides what counts as a vehicle command, for the query and for the dispatch alike. A
// type with a handler but no place here is passed over without an error; a type listed without a
// handler does not compile. A new command therefore needs both.
template <class T>
constexpr bool is_vehicle =
    one_of<T, C::Arm, C::Disarm, C::Reboot, C::Calibrate, C::CalibrateAccel6Point,
           C::CalibrateAccelSimple, C::AccelCalAckPosition, C::CancelAccelCal, C::StartMagCal,
           C::AcceptMagCal, C::CancelMagCal, C::CalibrateGyro, C::CalibrateBaro, C::FixedMagCalYaw,
           C::SetRelay, C::SetServo, C::ManualControl, C::FlyTo, C::Takeoff, C::SetHome,
           C::SetOrigin, C::RequestGlobalOrigin, C::GpsInput, C::SetEkfSourceSet, C::DoAuxFunction,
           C::ExternalPositionEstimate, C::SetMode>;

// Zero defaults let a handler name just the parameters it uses; designated initialisers must keep
// the order p1 to p7.
struct LongParams {
    float p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0;
};

// Component 0 addresses all components of the target system, and confirmation 0 marks a first
// transmission. Parameters a caller left out go as 0, which for some commands has a meaning of its
// own.
mavlink::msg::CommandLong command_long(std::uint8_t target, std::uint16_t command,
                                       const LongParams& p) {
    mavlink::msg::CommandLong msg;
    msg.target_system = target;
    msg.target_component = 0;
    msg.confirmation = 0;
    msg.command = command;
    msg.param1 = p.p1;
    msg.param2 = p.p2;
    msg.param3 = p.p3;
    msg.param4 = p.p4;
    msg.param5 = p.p5;
    msg.param6 = p.p6;
    msg.param7 = p.p7;
    return msg;
}

mavlink::msg::CommandInt command_int(std::uint8_t target, std::uint16_t command, float p1, float p2,
                                     float p3, double lat, double lon, float z) {
    mavlink::msg::CommandInt msg;
    msg.target_system = target;
    msg.target_component = 0;
    msg.frame = 0; // global, altitude above mean sea level
    msg.current = 0;
    msg.autocontinue = 0;
    msg.command = command;
    msg.param1 = p1;
    msg.param2 = p2;
    msg.param3 = p3;
    msg.param4 = 0;
    msg.x = to_deg_e7(lat);
    msg.y = to_deg_e7(lon);
    msg.z = z;
    return msg;
}

// An information line, then one COMMAND_LONG as a MAVLink 1 frame.
Result<void> simple_long(VehicleCommandContext& cx, std::string_view line, std::uint16_t command,
                         const LongParams& p) {
    // The line comes before the write, so the console shows the attempt even when the write then
    // fails.
    cx.link.log_line(LogLevel::Info, line);
    return write_v1_frame(cx.link, command_long(cx.target_sys, command, p));
}

std::string f32_text(float v) {
    return text::shortest_f32(v);
}

// A position, altitude, angle or accuracy that is NaN or infinite never goes out: the vehicle
// would take it as a real value (an infinite home or origin altitude, a latitude saturated to the
// wire's largest integer). True when every value is finite; otherwise the console line
// "MAVLink: {what} refused: value not finite" and nothing is sent.
bool finite_or_refused(VehicleCommandContext& cx, std::string_view what,
                       std::initializer_list<double> values) {
    // Floats widen to double without loss, and NaN and infinity stay what they are, so one list
    // serves both kinds of field.
    if (std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        return true;
    // The handlers answer a refusal with success, since an error from them would be reported as a
    // failed frame write.
    cx.link.log_line(LogLevel::Info, fmt::format("MAVLink: {} refused: value not finite", what));
    return false;
}

// ---- One handler per command --------------------------------------------------------------

Result<void> handle(const C::Arm&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: sending ARM command...", enums::MAV_CMD_COMPONENT_ARM_DISARM,
                       {.p1 = 1});
}
Result<void> handle(const C::Disarm&, VehicleCommandContext& cx) {
    // The same command as arming: param1 left at 0 is what makes it a disarm.
    return simple_long(cx, "MAVLink: sending DISARM command...",
                       enums::MAV_CMD_COMPONENT_ARM_DISARM, {});
}
Result<void> handle(const C::Reboot&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: sending REBOOT command...",
                       enums::MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN, {.p1 = reboot_autopilot});
}
Result<void> handle(const C::Calibrate&, VehicleCommandContext& cx) {
    // Asks for the board level alone; the two accelerometer calibrations below differ from it just
    // in the value of param5.
    return simple_long(cx, "MAVLink: sending accel level calibration...",
                       enums::MAV_CMD_PREFLIGHT_CALIBRATION, {.p5 = calib_level});
}
Result<void> handle(const C::CalibrateAccel6Point&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: starting 6-point accel calibration...",
                       enums::MAV_CMD_PREFLIGHT_CALIBRATION, {.p5 = calib_accel});
}
Result<void> handle(const C::CalibrateAccelSimple&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: starting simple accel calibration...",
                       enums::MAV_CMD_PREFLIGHT_CALIBRATION, {.p5 = calib_accel_simple});
}
Result<void> handle(const C::AccelCalAckPosition& c, VehicleCommandContext& cx) {
    return simple_long(cx, fmt::format("MAVLink: ACK accel cal position {}...", c.position),
                       enums::MAV_CMD_ACCELCAL_VEHICLE_POS, {.p1 = static_cast<float>(c.position)});
}
Result<void> handle(const C::CancelAccelCal&, VehicleCommandContext& cx) {
    // A calibration request with all seven parameters at 0 is the cancel.
    if (auto sent = simple_long(cx, "MAVLink: cancelling accel calibration...",
                                enums::MAV_CMD_PREFLIGHT_CALIBRATION, {});
        !sent)
        return sent;
    // Cleared only after the request went out, so a failed write leaves the requested position in
    // the state. Publishing at once makes the change visible without waiting for another snapshot.
    cx.state.accel_cal_requested_pos.reset();
    cx.link.publish();
    return {};
}
Result<void> handle(const C::StartMagCal&, VehicleCommandContext& cx) {
    // param1 stays 0, which in MAVLink means all compasses; accepting and cancelling below leave
    // it at 0 likewise.
    return simple_long(cx, "MAVLink: starting compass calibration...",
                       enums::MAV_CMD_DO_START_MAG_CAL, {.p3 = mag_cal_autosave});
}
Result<void> handle(const C::AcceptMagCal&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: accepting compass calibration...",
                       enums::MAV_CMD_DO_ACCEPT_MAG_CAL, {});
}
Result<void> handle(const C::CancelMagCal&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: cancelling compass calibration...",
                       enums::MAV_CMD_DO_CANCEL_MAG_CAL, {});
}
// The feedback is cleared once the request is out, so that the vehicle's acknowledgement reads as
// new even when it repeats the previous calibration's text word for word.
Result<void> handle(const C::CalibrateGyro&, VehicleCommandContext& cx) {
    if (auto sent = simple_long(cx, "MAVLink: starting gyro calibration (keep vehicle still)...",
                                enums::MAV_CMD_PREFLIGHT_CALIBRATION, {.p1 = calib_gyro});
        !sent)
        return sent;
    cx.state.feedback.reset();
    cx.link.publish();
    return {};
}
Result<void> handle(const C::CalibrateBaro&, VehicleCommandContext& cx) {
    return simple_long(cx, "MAVLink: recalibrating barometer ground pressure...",
                       enums::MAV_CMD_PREFLIGHT_CALIBRATION, {.p3 = calib_ground_pressure});
}
Result<void> handle(const C::FixedMagCalYaw& c, VehicleCommandContext& cx) {
    if (!finite_or_refused(cx, "fixed-yaw compass cal", {c.yaw_deg})) return {};
    // The console line rounds to one decimal, while param1 carries the full angle.
    return simple_long(cx,
                       fmt::format("MAVLink: fixed-yaw compass cal at {:.1f} deg...", c.yaw_deg),
                       enums::MAV_CMD_FIXED_MAG_CAL_YAW, {.p1 = c.yaw_deg});
}
Result<void> handle(const C::SetRelay& c, VehicleCommandContext& cx) {
    return simple_long(cx, fmt::format("MAVLink: relay {} → {}", c.relay, c.state ? "ON" : "OFF"),
                       enums::MAV_CMD_DO_SET_RELAY,
                       {.p1 = static_cast<float>(c.relay), .p2 = c.state ? 1.0f : 0.0f});
}
Result<void> handle(const C::SetServo& c, VehicleCommandContext& cx) {
    return simple_long(cx, fmt::format("MAVLink: servo {} → PWM {}", c.channel, c.pwm),
                       enums::MAV_CMD_DO_SET_SERVO,
                       {.p1 = static_cast<float>(c.channel), .p2 = static_cast<float>(c.pwm)});
}
Result<void> handle(const C::Takeoff& c, VehicleCommandContext& cx) {
    if (!finite_or_refused(cx, "takeoff", {c.alt})) return {};
    // The altitude goes out as given; unlike in fly-to, no home altitude is added.
    return simple_long(cx, fmt::format("MAVLink: takeoff to {} m...", f32_text(c.alt)),
                       enums::MAV_CMD_NAV_TAKEOFF, {.p7 = c.alt});
}
Result<void> handle(const C::SetMode& c, VehicleCommandContext& cx) {
    // param1 tells the vehicle that param2 holds a mode number of its own numbering.
    return simple_long(cx, fmt::format("MAVLink: setting mode {}...", c.custom_mode),
                       enums::MAV_CMD_DO_SET_MODE,
                       {.p1 = custom_mode_enabled, .p2 = static_cast<float>(c.custom_mode)});
}
Result<void> handle(const C::RequestGlobalOrigin&, VehicleCommandContext& cx) {
    // The launch wizard asks this by itself when it opens.
    auto sent = write_v2_frame(cx.link, command_long(cx.target_sys, enums::MAV_CMD_REQUEST_MESSAGE,
                                                     {.p1 = gps_global_origin_id}));
    // Noted only when the frame was written; a write error passes on to the caller unchanged.
    if (sent) cx.link.own_command_sent(enums::MAV_CMD_REQUEST_MESSAGE);
    return sent;
}
Result<void> handle(const C::SetEkfSourceSet& c, VehicleCommandContext& cx) {
    cx.link.log_line(LogLevel::Info, fmt::format("MAVLink: EKF source set {}", c.set));
    // Set before the send, so the state holds the requested set even if the write fails; it
    // records what was asked, not what the vehicle uses.
    cx.state.ekf_src_set_cmd = c.set;
    return write_v2_frame(cx.link, command_long(cx.target_sys, enums::MAV_CMD_SET_EKF_SOURCE_SET,
                                                {.p1 = static_cast<float>(c.set)}));
}
Result<void> handle(const C::DoAuxFunction& c, VehicleCommandContext& cx) {
    cx.link.log_line(LogLevel::Info,
                     fmt::format("MAVLink: aux function {} -> {}", c.function, c.value));
    // Just one function number is followed here. Value 2 sets the flag; any other value, a middle
    // position included, clears it, and other functions leave it as it was.
    if (c.function == tracked_aux_function) cx.state.aux65_cmd_high = c.value == aux_switch_high;
    // Reset ahead of the send, so an earlier answer does not stand as the answer to this command.
    cx.state.aux65_ack.reset();
    return write_v2_frame(cx.link, command_long(cx.target_sys, enums::MAV_CMD_DO_AUX_FUNCTION,
                                                {.p1 = static_cast<float>(c.function),
                                                 .p2 = static_cast<float>(c.value)}));
}

Result<void> handle(const C::FlyTo& c, VehicleCommandContext& cx) {
    // A relative altitude is only meaningful once the home altitude is known; without it the
    // vehicle would be sent to `alt` metres above mean sea level.
    if (!cx.state.home_valid) {
        cx.link.log_line(LogLevel::Info, "MAVLink: fly-to refused: home position unknown");
        return {};
    }
    // The command takes altitude above sea level: 30 m over a home at 120 m is sent as 150 m.
    const float msl = c.alt + cx.state.home_alt;
    // The sum is checked as well as its parts, since the home altitude may not be finite and two
    // huge finite floats can add up to infinity.
    if (!finite_or_refused(cx, "fly-to", {c.lat, c.lon, c.alt, msl})) return {};
    cx.link.log_line(LogLevel::Info, fmt::format("MAVLink: fly-to {:.6f},{:.6f} alt {}m (MSL {}m)",
                                                 c.lat, c.lon, f32_text(c.alt), f32_text(msl)));
    return write_v2_frame(cx.link, command_int(cx.target_sys, enums::MAV_CMD_DO_REPOSITION,
                                               default_ground_speed, reposition_change_mode, 0,
                                               c.lat, c.lon, msl));
}
Result<void> handle(const C::SetHome& c, VehicleCommandContext& cx) {
    if (!finite_or_refused(cx, "set home", {c.lat, c.lon, c.alt_m})) return {};
    cx.link.log_line(LogLevel::Info, fmt::format("MAVLink: set home {:.6f},{:.6f} alt {}m MSL",
                                                 c.lat, c.lon, f32_text(c.alt_m)));
    // param1 at 0 tells the vehicle to use the position given here and not its current one.
    return write_v2_frame(cx.link, command_int(cx.target_sys, enums::MAV_CMD_DO_SET_HOME, 0, 0, 0,
                                               c.lat, c.lon, c.alt_m));
}
// The altitude field is NaN on purpose: MAVLink's "not given".
Result<void> handle(const C::ExternalPositionEstimate& c, VehicleCommandContext& cx) {
    if (!finite_or_refused(cx, "position estimate", {c.lat, c.lon, c.acc_m})) return {};
    // Set once, by the first estimate that passes the check above, so that one carries stamp 0.
    // With that first one at 100 s, an estimate at 103.25 s carries 3.25.
    if (!cx.position_epoch) cx.position_epoch = cx.now;
    const float stamp = position_estimate_stamp(cx.now - *cx.position_epoch);
    return write_v2_frame(
        cx.link, command_int(cx.target_sys, enums::MAV_CMD_EXTERNAL_POSITION_ESTIMATE, stamp, 0,
                             c.acc_m, c.lat, c.lon, std::numeric_limits<float>::quiet_NaN()));
}

Result<void> handle(const C::SetOrigin& c, VehicleCommandContext& cx) {
    if (!finite_or_refused(cx, "set GPS global origin", {c.lat, c.lon, c.alt_m})) return {};
    cx.link.log_line(LogLevel::Info,
                     fmt::format("MAVLink: set GPS global origin {:.6f},{:.6f} alt {}m", c.lat,
                                 c.lon, f32_text(c.alt_m)));
    mavlink::msg::SetGpsGlobalOrigin msg;
    msg.target_system = cx.target_sys;
    msg.latitude = to_deg_e7(c.lat);
    msg.longitude = to_deg_e7(c.lon);
    // Metres become whole millimetres: 488.5 m is sent as 488500. The product is taken in double,
    // which keeps digits a float would round away, and an altitude beyond the 32-bit range stops
    // at its limit.
    msg.altitude = numeric::saturating_cast<std::int32_t>(static_cast<double>(c.alt_m) * 1000.0);
    msg.time_usec = 0;
    return write_v2_frame(cx.link, msg);
}
Result<void> handle(const C::ManualControl& c, VehicleCommandContext& cx) {
    // The stick values and buttons are copied as given, with no scaling and no console line.
    mavlink::msg::ManualControl msg;
    msg.target = cx.target_sys;
    msg.x = c.x;
    msg.y = c.y;
    msg.z = c.z;
    msg.r = c.r;
    msg.buttons = c.buttons;
    return write_v1_frame(cx.link, msg);
}
Result<void> handle(const C::GpsInput& c, VehicleCommandContext& cx) {
    if (!finite_or_refused(cx, "GPS input", {c.lat, c.lon, c.alt_m, c.hacc_m, c.vacc_m})) return {};
    // Read from the wall clock, because GPS time is a calendar time; the steady clock used for the
    // estimates above has no date. One reading fills all three time fields, so they agree.
    const GpsWeekTime t = gps_week_time(cx.wall);
    mavlink::msg::GpsInput msg;
    msg.time_usec = t.unix_usec;
    msg.gps_id = c.gps_id;
    msg.time_week_ms = t.week_ms;
    msg.time_week = t.week;
    msg.fix_type = gps_fix_3d;
    msg.lat = to_deg_e7(c.lat);
    msg.lon = to_deg_e7(c.lon);
    msg.alt = c.alt_m;
    msg.hdop = injected_hdop;
    msg.horiz_accuracy = c.hacc_m;
    msg.vert_accuracy = c.vacc_m;
    // The mask must match the fields filled in here: one that starts to be set needs its bit taken
    // out, or the vehicle goes on ignoring it.
    msg.ignore_flags = gps_ignore_flags;
    msg.satellites_visible = injected_satellites;
    // In this message a yaw of 0 means that none is given.
    msg.yaw = 0;
    return write_v2_frame(cx.link, msg);
}

} // namespace

// The answer depends on the type held, not on its values, so a command that its handler would
// refuse still counts.
bool is_vehicle_command(const protocol::Command& command) {
    return std::visit([](const auto& c) { return is_vehicle<std::decay_t<decltype(c)>>; },
                      command.value);
}

Result<void> handle_vehicle_command(const protocol::Command& command, VehicleCommandContext& cx) {
    // With no vehicle known the command is dropped without a console line and counts as handled.
    if (cx.target_sys == 0) return {};
    Result<void> written = std::visit(
        [&](const auto& c) -> Result<void> {
            // The choice is made at compile time, so the types without a handler still compile in
            // this visit.
            if constexpr (is_vehicle<std::decay_t<decltype(c)>>)
                return handle(c, cx);
            else
                return {};
        },
        command.value);
    // The handlers return the bare write error; the wording of the console line is added here,
    // once for all of them.
    if (!written) return fail("MAVLink: write error: {}", written.error());
    return {};
}

// Sends one request for each pair, in the order given, and stops at the first write error; the
// requests before it have already gone out. With no pairs, just the optional interval request is
// left.
Result<void> send_stream_rates(LoopLink& link, std::uint8_t target, const StreamRatePairs& rates,
                               bool with_interval) {
    for (const auto& [stream, rate] : rates) {
        mavlink::msg::RequestDataStream request;
        request.target_system = target;
        request.target_component = 0;
        request.req_stream_id = stream;
        request.req_message_rate = rate;
        request.start_stop = stream_start;
        if (auto sent = write_v1_frame(link, request); !sent)
            return fail("MAVLink: write error: {}", sent.error());
    }
    if (!with_interval) return {};
    // Asks for GPS_RAW_INT by its own interval, apart from the stream rates above.
    if (auto sent =
            write_v1_frame(link, command_long(target, enums::MAV_CMD_SET_MESSAGE_INTERVAL,
                                              {.p1 = gps_raw_int_id, .p2 = gps_raw_interval_us}));
        !sent)
        return fail("MAVLink: write error: {}", sent.error());
    // Reached only after the frame was written, as with the origin request above.
    link.own_command_sent(enums::MAV_CMD_SET_MESSAGE_INTERVAL);
    return {};
}

// Real coordinates stay well inside the range: 180 degrees is 1,800,000,000, and the 32-bit limit
// is met at about 214.7 degrees. Larger input stops at the limit instead of wrapping. The command
// handlers rule out NaN and infinity before they call this.
std::int32_t to_deg_e7(double degrees) {
    return numeric::saturating_cast<std::int32_t>(degrees * 1e7);
}

float position_estimate_stamp(std::chrono::nanoseconds since_epoch) {
    // A time before the epoch gives 0, so the stamp is never negative.
    if (since_epoch.count() < 0) return 0;
    // Whole seconds and the rest are converted apart: 3,250,000,000 ns gives 3 plus 0.25. A long
    // run therefore does not cost the fraction its digits, as one large nanosecond count in a
    // double could.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const double elapsed =
        static_cast<double>(secs.count()) + static_cast<double>((since_epoch - secs).count()) / 1e9;
    // The wrap comes before the narrowing to float, whose steps grow with the value: near 100,000
    // s they are already 1/128 s. The stamp starts again from 0 at each wrap, so it does not rise
    // for ever.
    return static_cast<float>(std::fmod(elapsed, position_estimate_wrap_secs));
}

GpsWeekTime gps_week_time(timebase::WallTime wall) {
    using namespace std::chrono;
    const auto since = wall.time_since_epoch();
    GpsWeekTime t;
    // A clock set before 1970 gives the default result.
    if (since.count() < 0) return t;
    // Filled in before the 1980 check, so a clock between 1970 and the GPS epoch still gives its
    // Unix time while week and milliseconds keep their defaults.
    t.unix_usec = static_cast<std::uint64_t>(duration_cast<microseconds>(since).count());
    const auto unix_secs = duration_cast<seconds>(since);
    const std::int64_t sub_ms = duration_cast<milliseconds>(since - unix_secs).count();
    if (unix_secs.count() < gps_epoch_unix_secs) return t;
    // Unix second 1,700,000,000 less the epoch, plus 18, is 1,384,035,218. That is week 2288 and
    // 252,818 seconds into it, so `week_ms` is 252,818,000 plus the milliseconds of the current
    // second. A new leap second would have to be added to the constant.
    const std::int64_t s = unix_secs.count() - gps_epoch_unix_secs + gps_leap_secs;
    const std::int64_t week = s / secs_per_week;
    // The full week count, not folded at 1024 as in the satellites' own signal; 16 bits hold it up
    // to week 65,535.
    t.week = static_cast<std::uint16_t>(week);
    // At most 604,799,999, which fits in 32 bits.
    t.week_ms = static_cast<std::uint32_t>((s - week * secs_per_week) * 1000 + sub_ms);
    return t;
}

} // namespace engine
