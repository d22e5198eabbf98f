/*
 * Plays the part of a vehicle link by computing its telemetry from a clock. The constructor fills
 * one state object, and each accepted poll in recv_states moves it on through step, copies it out
 * and notifies the subscribers. Most values are functions of the time since construction, while
 * the heading and the packet and frame counters advance once per snapshot. Commands change nothing
 * in the simulated vehicle; a refused parameter write waits in the shared state until the next
 * snapshot carries it out.
 */
#include "demo/backend_mock.hpp"

#include "util/log.hpp"

#include <algorithm>
#include <cmath>

namespace demo {
namespace {

using namespace std::chrono_literals;

// The fixed yaw rates the demo reports; the heading itself turns half a degree per snapshot.
constexpr float demo_yaw_rate = 0.008726646f;
// A full turn takes 720 snapshots, so at the shortest interval of 20 ms it lasts 14.4 s, and
// longer when polling is slower.
constexpr double heading_step_deg = 0.5;

// Slow position circle around the base point, and the offsets of GPS 2 and the fused position.
constexpr double circle_radius_deg = 0.001;
constexpr double gps2_lat_offset = -0.00012;
constexpr double gps2_lon_offset = 0.00015;
constexpr double ahrs_lat_offset = 0.00003;
constexpr double ahrs_lon_offset = -0.00004;

// GPS 2 drops to no fix for the last 10 s of every 40 s.
constexpr double gps2_cycle_s = 40;
// Compared with the elapsed time modulo 40: at 29 s the receiver has a 3D fix, at 35 s it has
// none, and at 40 s the fix returns.
constexpr double gps2_fix_s = 30;

constexpr double battery_start_pct = 85;
constexpr double battery_pct_per_min = 0.5;
constexpr double mah_per_min = 200;
constexpr double voltage_start = 25.2;
constexpr double voltage_per_min = 0.02;

constexpr std::uint16_t servo_centre = 1500;
constexpr double servo_swing = 50;
constexpr std::uint16_t rc_centre = 1500;
constexpr std::uint16_t rc_low = 1000;

constexpr std::uint32_t dronecan_uptime_start_s = 5025;
constexpr std::uint64_t dronecan_frames_per_step = 3;

auto& mock_log() {
    static auto logger = logging::get("sv_core::backend_mock");
    return logger;
}

// The strings are taken by value and moved into the node. Every demo node gets the same unique id
// and start uptime, so only the map key tells them apart for certain.
protocol::DroneCanNode demo_node(std::string name, std::string hw, std::string sw,
                                 std::uint8_t health, protocol::Instant now) {
    return protocol::DroneCanNode{.name = std::move(name),
                                  .hw_version = std::move(hw),
                                  .sw_version = std::move(sw),
                                  .unique_id = "00112233445566778899AABBCCDDEEFF",
                                  .last_seen = now,
                                  .uptime_s = dronecan_uptime_start_s,
                                  .vendor_status = 0,
                                  .health = health,
                                  .mode = 0};
}

protocol::DroneCanState demo_dronecan(protocol::Instant now) {
    protocol::DroneCanState can;
    can.nodes.emplace(10, demo_node("demo.autopilot", "1.0", "4.5.1 (a1b2c3d4)", 0, now));
    can.nodes.emplace(100, demo_node("demo.gnss", "1.2", "1.8 (d4e5f6a7)", 0, now));
    can.nodes.emplace(125, demo_node("demo.esc", "2.0", "3.1", 1, now));
    // Each row goes to the front, so the list reads the ESC row first.
    can.add_log_row(
        {.source = "gps", .text = "RTK float, 18 sats", .time = now, .node_id = 100, .level = 1});
    can.add_log_row(
        {.source = "esc", .text = "temperature high", .time = now, .node_id = 125, .level = 2});
    return can;
}

// Sets the fields that step leaves alone, such as identity, sensor flags, home and parameters,
// along with start values for those it overwrites. No caller receives these start values
// untouched, because recv_states runs step before it copies the state.
protocol::FcState initial_state(protocol::Instant now) {
    protocol::FcState s;
    s.connected = true;
    s.protocol = "MAVLink (mock)";
    s.firmware = "ArduCopter";
    s.fw_version = "4.5.7-demo";
    s.board = "MockFC";
    s.craft_name = "DEMO-1";
    s.flight_mode = "LOITER";
    s.vehicle_type = 2;
    s.armed = false;
    s.voltage = 25.2f;
    s.current = 12.0f;
    s.battery_pct = 85;
    s.battery_cells = 6;
    s.battery_capacity = 12000;
    s.sensor_acc = s.sensor_gyro = s.sensor_baro = s.sensor_mag = s.sensor_gps = true;
    s.sensor_airspeed = true;
    s.health_airspeed = true;
    s.ekf_flags = 167;
    s.gps_fix = 3;
    s.gps_sats = 18;
    s.gps_raw_seen = true;
    s.gps2_fix = 3;
    s.gps2_sats = 11;
    s.gps2_raw_seen = true;
    s.gps_raw_at = s.gps2_raw_at = s.ekf_report_at = now;
    // Must follow the three report times set just above, since the ages are derived from them.
    s.stamp_report_ages(now);
    s.gps_lat = s.gps2_lat = s.ahrs_lat = s.home_lat = mock_base_lat;
    s.gps_lon = s.gps2_lon = s.ahrs_lon = s.home_lon = mock_base_lon;
    s.gps_alt = 120;
    s.gps2_alt = 118;
    s.alt_msl = 120;
    s.ahrs_alt = 120;
    s.groundspeed = 5.0f;
    s.alt_rel = 15.0f;
    s.home_alt = 105.0f;
    s.home_valid = true;
    s.params = mock_parameters();
    s.param_count = static_cast<std::uint16_t>(s.params.size());
    s.dronecan_state = demo_dronecan(now);
    return s;
}

// Seconds since the start as whole seconds plus nanoseconds / 1e9.
double seconds_between(timebase::SteadyTime from, timebase::SteadyTime to) {
    const auto elapsed = to - from;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

} // namespace

// state_ is declared before start_ and so is constructed first; that is why it is filled in the
// body, once start_ holds a reading. The clock is kept by reference and must outlive this object.
MockBackend::MockBackend(timebase::Clock& clock)
    : clock_(clock), start_(clock.steady()), last_emit_(start_) {
    state_ = initial_state(start_);
}

void MockBackend::send_command(protocol::Command command) {
    mock_log()->info("MockBackend: received command: {}", protocol::to_text(command));
    const auto* set = command.get_if<protocol::Command::SetParam>();
    if (!set) return;
    // Starts as the refusal for an unknown name, with no reported value. If the table holds the
    // name, the two fields below change: writing 1 to GPS1_TYPE is answered with OtherValue and
    // the kept 14.
    protocol::ParamWrite refused{.name = set->name,
                                 .value = set->value,
                                 .verdict = protocol::ParamWrite::Verdict::Failed,
                                 .failure = protocol::ParamWriteFailure::NoAnswer,
                                 .reported = std::nullopt};
    if (const auto held = state_.params->find(set->name); held != state_.params->end()) {
        refused.failure = protocol::ParamWriteFailure::OtherValue;
        refused.reported = held->second.value;
    }
    // Refusals queue up in the order of arrival until a snapshot is due, so several writes between
    // two snapshots all go out together.
    state_.param_writes.push_back(std::move(refused));
}

std::vector<protocol::FcState> MockBackend::recv_states() {
    const auto now = clock_.steady();
    // The cast drops the fraction, so 19.9 ms counts as 19 and yields nothing. Missed intervals
    // are not made up: after a 100 ms pause there is still one snapshot.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_emit_) <
        mock_emit_interval)
        return {};
    step(now);
    std::vector<protocol::FcState> out;
    out.push_back(state_);
    // Made by the window: its viewers get the states at the window's pace.
    notify_subscribers(state_);
    // Cleared only after both the returned copy and the subscribers have received the list;
    // earlier, the refusals would be lost, and without it they would be repeated in every later
    // snapshot.
    state_.param_writes.clear();
    return out;
}

// Restarts the emit interval, then recomputes the state. Waveforms use the total elapsed time
// rather than a per-step increment, so their shape does not depend on how often the shell polls.
void MockBackend::step(timebase::SteadyTime now) {
    last_emit_ = now;
    const double e = seconds_between(start_, now);
    const double m = e / 60;
    auto& s = state_;

    // The heading turns per snapshot, not per unit of time.
    yaw_acc_ = std::fmod(yaw_acc_ + heading_step_deg, 360.0);
    s.heading = s.yaw = static_cast<float>(yaw_acc_);

    s.roll = static_cast<float>(8 * std::sin(0.3 * e));
    s.pitch = static_cast<float>(5 * std::sin(0.2 * e + 1));

    s.roll_rate =
        static_cast<float>(55 * std::sin(0.9 * e) + 12 * std::sin(2.3 * e) + 4 * std::sin(5.1 * e));
    s.pitch_rate = static_cast<float>(8 * std::sin(1.9 * e) + 35 * std::sin(0.7 * e + 1));
    s.yaw_rate = demo_yaw_rate;
    // The desired rates share the main waves of the measured ones but differ in the smaller terms,
    // so a plot shows a tracking error: at most 6 for roll (2 + 4) and 1 for pitch.
    s.des_roll_rate = static_cast<float>(55 * std::sin(0.9 * e) + 10 * std::sin(2.3 * e));
    s.des_pitch_rate = static_cast<float>(7 * std::sin(1.9 * e) + 35 * std::sin(0.7 * e + 1));
    s.des_yaw_rate = demo_yaw_rate;

    // At time zero the sine is 0 and the cosine 1, so the path starts at the eastern edge of the
    // circle, not at its centre. One lap takes about 126 s (2π / 0.05).
    const double lat = mock_base_lat + circle_radius_deg * std::sin(0.05 * e);
    const double lon = mock_base_lon + circle_radius_deg * std::cos(0.05 * e);
    s.gps_lat = lat;
    s.gps_lon = lon;
    s.gps2_lat = lat + gps2_lat_offset;
    s.gps2_lon = lon + gps2_lon_offset;
    s.ahrs_lat = lat + ahrs_lat_offset;
    s.ahrs_lon = lon + ahrs_lon_offset;

    s.gps2_fix = std::fmod(e, gps2_cycle_s) < gps2_fix_s ? 3 : 1;
    // Both receivers and the EKF report with every state.
    s.gps_raw_at = s.gps2_raw_at = s.ekf_report_at = now;
    s.stamp_report_ages(now);

    s.climb = static_cast<float>(0.5 * std::cos(0.1 * e));

    // Truncated to whole percent: after one minute 84.5 becomes 84. The floor of 0 is reached
    // after 170 minutes.
    const double pct = std::trunc(std::max(battery_start_pct - battery_pct_per_min * m, 0.0));
    s.battery_pct = static_cast<std::int8_t>(std::clamp(pct, -128.0, 127.0));
    // Limited before the cast, because converting a double beyond the range of the 16-bit type is
    // undefined. The counter stays at 65535 after about 328 minutes.
    s.mah_drawn = static_cast<std::uint16_t>(std::min(std::trunc(mah_per_min * m), 65535.0));

    s.voltage = static_cast<float>(voltage_start - voltage_per_min * m);
    s.current = static_cast<float>(3 * std::sin(0.5 * e) + 10);

    const double alt = 120 + 5 * std::sin(0.1 * e);
    const double spd = 3 + 2 * std::sin(0.15 * e);
    s.ahrs_alt = static_cast<float>(alt);
    s.alt_rel = static_cast<float>(alt - s.home_alt);
    s.groundspeed = static_cast<float>(spd);
    s.alt_msl = static_cast<float>(alt);
    s.gps_alt = static_cast<float>(alt);
    s.gps_speed = static_cast<float>(spd);

    s.throttle_pct = 45;
    s.cpu_load = 25;

    s.link_stats.packets_rx += 1;
    s.link_stats.rx_rate = 48;
    s.link_stats.uptime_secs = static_cast<float>(e);
    s.link_stats.last_rx_secs_ago = 0;

    // Outputs 1 to 4 swing between 1500 and 1550 only (the negative half is cut off).
    for (int k = 0; k < 4; ++k) {
        // The index shifts each output by one radian, so at time zero they read 1500, 1542, 1545
        // and 1507. The lower limit of 0 also keeps a negative value out of the unsigned cast
        // below.
        const double swing = std::max(servo_swing * std::sin(2 * e + k), 0.0);
        s.servo_raw[static_cast<std::size_t>(k)] =
            static_cast<std::uint16_t>(servo_centre + static_cast<std::uint16_t>(swing));
    }

    for (std::size_t ch = 0; ch < 5; ++ch)
        s.rc_raw[ch] = rc_centre;
    s.rc_raw[5] = rc_low;
    s.rc_rssi = 99;

    auto& can = s.dronecan_state.edit();
    // Taken from the elapsed time, so it counts real seconds at any polling rate: 2.7 s after the
    // start every node reports 5027.
    const auto uptime = dronecan_uptime_start_s + static_cast<std::uint32_t>(e);
    for (auto& [id, node] : can.nodes) {
        node.last_seen = now;
        node.uptime_s = uptime;
    }
    can.frames_rx += dronecan_frames_per_step;
}

} // namespace demo
