/*
 * Checks a simulated vehicle backend against exact expected values, with time under the test's
 * control. The tests of the mock advance a manual clock and pull snapshots, which come out at most
 * once per 20 ms of that clock. Motion, battery and second-GPS fix are functions of the time since
 * creation, while heading, packet count and CAN frame count move by a fixed amount per snapshot,
 * so tests vary the stride to tell the two apart. Commands go in through the backend interface and
 * are observed in the captured log and the next snapshot. The log sink is the one piece of state
 * that outlives a test. The last test leaves the mock aside and checks the default behaviour of
 * the backend base class.
 */
#include "demo/backend_mock.hpp"
#include "util/log.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace core_demo_backend_mock_test {

namespace {

using namespace std::chrono_literals;
using demo::MockBackend;
using protocol::Command;
using protocol::FcState;

// A demo vehicle on a clock that only moves when the test says so.
struct Demo {
    // Members are initialised in declaration order, so the clock has to stay above both the
    // backend built on it and `start`, which reads it.
    timebase::ManualClock clock;
    MockBackend backend{clock};

    // Moves the clock by `d` and returns the one snapshot that must come out.
    FcState step(std::chrono::nanoseconds d) {
        // `d` has to bring the time since the last snapshot to at least 20 ms, otherwise the
        // backend returns nothing and the expectation below fails.
        clock.advance(d);
        auto states = backend.recv_states();
        EXPECT_EQ(states.size(), 1u);
        // The fallback keeps `back()` off an empty vector. The check above has to be an EXPECT,
        // since gtest's ASSERT macros return without a value and cannot be used in a function that
        // returns one.
        return states.empty() ? FcState{} : states.back();
    }
    // Moves the clock to `e` seconds after creation and steps once.
    FcState at(double e) {
        // Rounding rather than truncating matters here: a product such as 69.99 * 1e9 may land
        // just below the whole number, and losing one nanosecond could turn a 20 ms stride into
        // 19,999,999 ns, which yields no snapshot.
        const auto target =
            std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(e * 1e9)));
        // `e` is absolute but `step` takes a stride, so the time already elapsed is subtracted.
        // Successive calls on one Demo therefore need rising times at least 20 ms apart.
        const auto now = clock.steady() - start;
        return step(target - now);
    }
    // Taken before any test moves the clock, so it equals the creation time and serves as zero for
    // `at`.
    const timebase::SteadyTime start = clock.steady();
};

TEST(MockBackend, InitialVehicle) {
    Demo demo;
    const FcState s = demo.step(20ms);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.protocol, "MAVLink (mock)");
    EXPECT_EQ(s.firmware, "ArduCopter");
    EXPECT_EQ(s.fw_version, "4.5.7-demo");
    EXPECT_EQ(s.board, "MockFC");
    EXPECT_EQ(s.craft_name, "DEMO-1");
    EXPECT_EQ(s.flight_mode, "LOITER");
    EXPECT_EQ(s.vehicle_type, 2);
    EXPECT_FALSE(s.armed);
    EXPECT_EQ(s.battery_cells, 6);
    EXPECT_EQ(s.battery_capacity, 12000);
    EXPECT_TRUE(s.sensor_acc && s.sensor_gyro && s.sensor_baro && s.sensor_mag && s.sensor_gps &&
                s.sensor_airspeed);
    EXPECT_FALSE(s.sensor_flow || s.sensor_rangefinder || s.sensor_rc_receiver || s.sensor_ahrs ||
                 s.sensor_battery);
    EXPECT_TRUE(s.health_airspeed);
    // Presence and health are separate fields: the accelerometer, for one, is present above yet
    // not healthy here. Airspeed is the only sensor with both flags set.
    EXPECT_FALSE(s.health_acc || s.health_gyro || s.health_baro || s.health_mag || s.health_gps ||
                 s.health_flow || s.health_rangefinder || s.health_rc_receiver || s.health_ahrs ||
                 s.health_battery);
    EXPECT_EQ(s.ekf_flags, 167);
    EXPECT_EQ(s.gps_fix, 3);
    EXPECT_EQ(s.gps_sats, 18);
    EXPECT_TRUE(s.gps_raw_seen);
    EXPECT_EQ(s.gps2_fix, 3);
    EXPECT_EQ(s.gps2_sats, 11);
    EXPECT_TRUE(s.gps2_raw_seen);
    EXPECT_EQ(s.gps2_alt, 118.0f);
    EXPECT_EQ(s.home_lat, 50.4501);
    EXPECT_EQ(s.home_lon, 30.5234);
    EXPECT_EQ(s.home_alt, 105.0f);
    EXPECT_TRUE(s.home_valid);
    EXPECT_EQ(s.param_count, 672);
    EXPECT_FALSE(s.replay.has_value());
    EXPECT_TRUE(s.log_messages.empty());
    EXPECT_TRUE(demo.backend.is_active());
}

TEST(MockBackend, EmitsAtMostOneSnapshotPer20Ms) {
    Demo demo;
    EXPECT_TRUE(demo.backend.recv_states().empty()) << "no snapshot at creation time";
    demo.clock.advance(19'999'999ns); // 19 whole milliseconds
    EXPECT_TRUE(demo.backend.recv_states().empty());

    // The one nanosecond completes the 20th millisecond, so the limit itself is included.
    const FcState first = demo.step(1ns);
    EXPECT_EQ(first.link_stats.packets_rx, 1u);
    EXPECT_EQ(first.heading, 0.5f);

    demo.clock.advance(10ms);
    EXPECT_TRUE(demo.backend.recv_states().empty());
    EXPECT_TRUE(demo.backend.recv_states().empty());
    demo.clock.advance(9ms);
    EXPECT_TRUE(demo.backend.recv_states().empty());

    // The refused calls advanced nothing: the next snapshot is exactly one step on.
    const FcState second = demo.step(1ms);
    // 10 + 9 + 1 ms after the first snapshot makes 20 ms. Had a refused call restarted the
    // interval, this step would return nothing; had it counted as a snapshot, the packet count
    // would be above 2.
    EXPECT_EQ(second.link_stats.packets_rx, 2u);
    EXPECT_EQ(second.heading, 1.0f);
    EXPECT_EQ(second.dronecan_state->frames_rx, first.dronecan_state->frames_rx + 3);

    // A long pause still yields a single snapshot.
    demo.clock.advance(5s);
    // Five seconds hold 250 intervals, but the missed ones are dropped rather than queued, which
    // the empty second call confirms.
    EXPECT_EQ(demo.backend.recv_states().size(), 1u);
    EXPECT_TRUE(demo.backend.recv_states().empty());
}

TEST(MockBackend, HeadingTurnsHalfADegreePerSnapshotWhateverTheTime) {
    Demo demo;
    // The strides run from the shortest permitted to an hour, so a heading derived from elapsed
    // time would miss the expected value at once.
    const std::chrono::nanoseconds strides[] = {20ms, 3s, 20ms, 1h, 21ms};
    float want = 0;
    for (int i = 0; i < 719; ++i) {
        const FcState s = demo.step(strides[i % 5]);
        want += 0.5f;
        // Multiples of 0.5 in this range are exact in a float, so the running sum carries no
        // rounding error and plain equality is enough.
        ASSERT_EQ(s.heading, want) << "snapshot " << i;
        ASSERT_EQ(s.yaw, s.heading);
    }
    // The loop ends at 719 * 0.5 = 359.5, so this 720th snapshot reaches 360 and has to read 0.
    EXPECT_EQ(demo.step(20ms).heading, 0.0f) << "wraps at 360";
    EXPECT_EQ(demo.step(20ms).heading, 0.5f);
}

TEST(MockBackend, SimulatedMotion) {
    Demo demo;
    // Strides of an odd length sample many phases of every sine.
    for (int i = 1; i <= 3000; ++i) {
        // The last sample is at 3000 * 0.137 = 411 s, more than three turns of the slowest wave
        // (0.05 rad/s, about 126 s a turn). Each sample time is a whole number of milliseconds, so
        // the rounding in `at` does not shift the phase.
        const double e = i * 0.137;
        const FcState s = demo.at(e);
        SCOPED_TRACE(e);
        ASSERT_FLOAT_EQ(s.roll, static_cast<float>(8 * std::sin(0.3 * e)));
        ASSERT_FLOAT_EQ(s.pitch, static_cast<float>(5 * std::sin(0.2 * e + 1)));
        ASSERT_FLOAT_EQ(s.des_roll_rate,
                        static_cast<float>(55 * std::sin(0.9 * e) + 10 * std::sin(2.3 * e)));
        // Numerically half a degree in radians. It stays constant although the snapshots here are
        // 137 ms apart.
        ASSERT_FLOAT_EQ(s.yaw_rate, 0.008726646f);
        ASSERT_FLOAT_EQ(s.des_yaw_rate, 0.008726646f);

        const double lat = 50.4501 + 0.001 * std::sin(0.05 * e);
        const double lon = 30.5234 + 0.001 * std::cos(0.05 * e);
        ASSERT_DOUBLE_EQ(s.gps_lat, lat);
        ASSERT_DOUBLE_EQ(s.gps_lon, lon);
        ASSERT_DOUBLE_EQ(s.gps2_lat, lat - 0.00012);
        ASSERT_DOUBLE_EQ(s.gps2_lon, lon + 0.00015);
        ASSERT_DOUBLE_EQ(s.ahrs_lat, lat + 0.00003);
        ASSERT_DOUBLE_EQ(s.ahrs_lon, lon - 0.00004);
        ASSERT_DOUBLE_EQ(s.home_lat, 50.4501) << "home never moves";

        ASSERT_FLOAT_EQ(s.ahrs_alt, static_cast<float>(120 + 5 * std::sin(0.1 * e)));
        // 105 is the home altitude checked in `InitialVehicle`; where the sine is zero this gives
        // 120 - 105 = 15.
        ASSERT_FLOAT_EQ(s.alt_rel, s.ahrs_alt - 105.0f);
        ASSERT_EQ(s.alt_msl, s.ahrs_alt);
        ASSERT_EQ(s.gps_alt, s.ahrs_alt);
        ASSERT_FLOAT_EQ(s.groundspeed, static_cast<float>(3 + 2 * std::sin(0.15 * e)));
        ASSERT_EQ(s.gps_speed, s.groundspeed);
        ASSERT_FLOAT_EQ(s.climb, static_cast<float>(0.5 * std::cos(0.1 * e)));
        ASSERT_FLOAT_EQ(s.current, static_cast<float>(3 * std::sin(0.5 * e) + 10));
        ASSERT_EQ(s.throttle_pct, 45);
        ASSERT_EQ(s.cpu_load, 25);

        for (std::size_t k = 0; k < 16; ++k) {
            if (k < 4) {
                ASSERT_GE(s.servo_raw[k], 1500);
                ASSERT_LE(s.servo_raw[k], 1550);
                // Each of the four outputs lags its neighbour by one radian. The negative half of
                // the wave is clipped and the cast drops the fraction: a swing of 49.9 gives 1549,
                // one of -20 gives 1500.
                const double swing = 50 * std::sin(2 * e + static_cast<double>(k));
                ASSERT_EQ(s.servo_raw[k], 1500 + static_cast<int>(std::max(swing, 0.0)));
            } else {
                ASSERT_EQ(s.servo_raw[k], 0);
            }
            ASSERT_EQ(s.rc_raw[k], k < 5 ? 1500 : k == 5 ? 1000 : 0);
        }
        ASSERT_EQ(s.rc_rssi, 99);

        // `at` takes exactly one snapshot per call and `i` starts at 1, so the packet count equals
        // the loop index whatever the stride.
        ASSERT_EQ(s.link_stats.packets_rx, static_cast<std::uint64_t>(i));
        ASSERT_EQ(s.link_stats.rx_rate, 48.0f);
        ASSERT_FLOAT_EQ(s.link_stats.uptime_secs, static_cast<float>(e));
        ASSERT_EQ(s.link_stats.last_rx_secs_ago, 0.0f);
    }
}

TEST(MockBackend, SecondGpsLosesItsFixTenSecondsInForty) {
    Demo demo;
    struct Case {
        double e;
        std::uint8_t fix;
    };
    // The fix depends on elapsed time modulo 40: below 30 it is 3, from 30 on it is 1. So 400.5
    // leaves 0.5 and has a fix, while 439.9 leaves 39.9 and has none. Pairs such as 39.98 and 40.0
    // are exactly 20 ms apart, the closest that `step` accepts, so rows must stay in ascending
    // order.
    const Case cases[] = {{0.02, 3}, {29.98, 3}, {30.0, 1},  {35.5, 1},  {39.98, 1},
                          {40.0, 3}, {69.99, 3}, {70.01, 1}, {400.5, 3}, {439.9, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        EXPECT_EQ(demo.at(c.e).gps2_fix, c.fix);
    }
}

TEST(MockBackend, BatteryDrainsAndSaturates) {
    Demo demo;
    struct Case {
        double minutes;
        int pct;
        int mah;
        float voltage;
    };
    // The rows fit straight lines in minutes m: percentage 85 - m/2 with the fraction dropped,
    // drawn charge 200 * m, voltage 25.2 - 0.02 * m. At 167 minutes that is 1.5, shown as 1, then
    // 33400 and 21.86. At 327.7 minutes the charge would be 65540 and is held at 65535.
    const Case cases[] = {
        {0.5, 84, 100, 25.19f},        {10, 80, 2000, 25.0f},
        {167, 1, 33400, 21.86f},       {168.5, 0, 33700, 21.83f},
        {170, 0, 34000, 21.8f},        {327.5, 0, 65500, 18.65f},
        {327.7, 0, 65535, 18.646f},    {600, 0, 65535, 13.2f},
        {100'000, 0, 65535, -1974.8f}, // the voltage model keeps falling; only pct/mAh saturate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        const FcState s = demo.at(c.minutes * 60);
        EXPECT_EQ(s.battery_pct, c.pct);
        EXPECT_EQ(s.mah_drawn, c.mah);
        // The tolerance is relative, with a floor of 0.001: about 0.025 near 25 V and about 2 V in
        // the last row.
        EXPECT_NEAR(s.voltage, c.voltage, 1e-3 * std::max(1.0f, std::abs(c.voltage)));
    }
}

TEST(MockBackend, ParameterTable) {
    Demo demo;
    const FcState s = demo.step(20ms);
    ASSERT_EQ(s.params.size(), 672u);
    EXPECT_EQ(s.param_count, 672);

    struct Case {
        const char* name;
        float value;
        std::uint8_t type;
        std::uint16_t index;
    };
    // Each screen takes 153 consecutive indices: ENABLE, CHAN_MIN, CHAN_MAX, then 50 items of
    // three entries (EN, X, Y). Screen n starts at 60 + (n - 1) * 153, so OSD4 starts at 519 and
    // its last entry is 519 + 152 = 671. The sums written out in some rows follow this pattern.
    const Case cases[] = {
        {"GPS1_TYPE", 14, 1, 0},
        {"GPS2_TYPE", 1, 1, 1},
        {"RC6_OPTION", 65, 1, 11},
        {"COMPASS_DEV_ID", 97539, 6, 17},
        {"BATT_ARM_VOLT", 10.5f, 9, 19},
        {"BATT_CAPACITY", 12000, 6, 20},
        {"ATC_RAT_RLL_D", 0.0036f, 9, 24},
        {"ATC_RAT_YAW_I", 0.018f, 9, 29},
        {"FLTMODE6", 9, 1, 40},
        {"OSD_TYPE", 1, 9, 41},
        {"OSD_W_AVGCELLV", 3.6f, 9, 56},
        {"OSD_W_TERR", -1, 9, 58},
        {"OSD_CELL_COUNT", -1, 9, 59},
        {"OSD1_ENABLE", 1, 9, 60},
        {"OSD1_CHAN_MIN", 900, 9, 61},
        {"OSD1_CHAN_MAX", 2100, 9, 62},
        {"OSD1_ALTITUDE_EN", 1, 9, 63},
        {"OSD1_ALTITUDE_X", 23, 9, 64},
        {"OSD1_ALTITUDE_Y", 8, 9, 65},
        {"OSD1_FENCE_Y", 9, 9, 62 + 28 * 3},
        {"OSD1_ROLL_EN", 0, 9, 63 + 28 * 3},
        {"OSD1_RNGF_Y", 0, 9, 212},
        {"OSD2_ENABLE", 0, 9, 213},
        {"OSD3_ENABLE", 0, 9, 366},
        {"OSD3_ALTITUDE_X", 23, 9, 370},
        {"OSD3_SIDEBARS_X", 4, 9, 366 + 3 + 25 * 3 + 1},
        {"OSD4_ENABLE", 0, 9, 519},
        {"OSD4_GPSLONG_Y", 14, 9, 519 + 3 + 15 * 3 + 2},
        {"OSD4_RNGF_Y", 0, 9, 671},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it = s.params.find(std::string(c.name));
        ASSERT_NE(it, s.params.end());
        EXPECT_EQ(it->second.value, c.value);
        EXPECT_EQ(it->second.param_type, c.type);
        EXPECT_EQ(it->second.index, c.index);
    }

    // Indices are the positions 0..671, each once; nothing has a default; the four screens
    // share one item layout.
    std::set<std::uint16_t> indices;
    for (const auto& [name, p] : s.params) {
        indices.insert(p.index);
        EXPECT_FALSE(p.default_.has_value()) << name;
        if (p.index >= 41) {
            EXPECT_EQ(p.param_type, 9) << name;
        }
        // Picks the entries of screens 2 to 4. The length test guards `name[4]`, and names like
        // OSD_TYPE drop out because their fourth character is an underscore. ENABLE is left out
        // since its value differs: 1 on the first screen, 0 on the others.
        if (name.starts_with("OSD") && name.size() > 4 && name[3] >= '2' && name[3] <= '4' &&
            name[4] == '_' && !name.ends_with("_ENABLE")) {
            const auto first = s.params.find("OSD1" + name.substr(4));
            ASSERT_NE(first, s.params.end()) << name;
            EXPECT_EQ(p.value, first->second.value) << name;
            // For OSD3_ALTITUDE_X the first screen has index 64, and 64 + 2 * 153 = 370, as in the
            // table above.
            EXPECT_EQ(p.index, first->second.index + (name[3] - '1') * 153) << name;
        }
    }
    // 672 distinct unsigned values with 671 as the largest can only be 0 to 671 without a hole.
    EXPECT_EQ(indices.size(), 672u);
    EXPECT_EQ(*indices.rbegin(), 671);

    EXPECT_EQ(demo::mock_parameters(), s.params.get());
}

TEST(MockBackend, SnapshotsShareTheUnchangingParameterTable) {
    Demo demo;
    const FcState a = demo.step(20ms);
    const FcState b = demo.step(20ms);
    EXPECT_TRUE(a.params.shares_with(b.params));
    // DroneCAN data changes every step, so an earlier snapshot keeps its own values.
    EXPECT_EQ(a.dronecan_state->frames_rx + 3, b.dronecan_state->frames_rx);
}

TEST(MockBackend, DroneCanNodesAndLog) {
    Demo demo;
    const FcState s = demo.at(100.75);
    const auto& can = *s.dronecan_state;
    ASSERT_EQ(can.nodes.size(), 3u);
    struct Case {
        std::uint8_t id;
        const char* name;
        const char* hw;
        const char* sw;
        std::uint8_t health;
    };
    const Case cases[] = {
        {10, "demo.autopilot", "1.0", "4.5.1 (a1b2c3d4)", 0},
        {100, "demo.gnss", "1.2", "1.8 (d4e5f6a7)", 0},
        {125, "demo.esc", "2.0", "3.1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(can.nodes.contains(c.id));
        const auto& node = can.nodes.at(c.id);
        EXPECT_EQ(node.name, c.name);
        EXPECT_EQ(node.hw_version, c.hw);
        EXPECT_EQ(node.sw_version, c.sw);
        EXPECT_EQ(node.health, c.health);
        EXPECT_EQ(node.unique_id, "00112233445566778899AABBCCDDEEFF");
        EXPECT_EQ(node.vendor_status, 0);
        EXPECT_EQ(node.mode, 0);
        // Uptime counts whole seconds: the 0.75 of 100.75 is dropped, not rounded up to 101.
        EXPECT_EQ(node.uptime_s, 5025u + 100u);
        // The last-seen time follows the clock at each snapshot, unlike the log rows below, which
        // stay at the creation time.
        EXPECT_EQ(node.last_seen, demo.clock.steady());
    }
    ASSERT_EQ(can.log.size(), 2u);
    EXPECT_EQ(can.log[0].source, "esc");
    EXPECT_EQ(can.log[0].text, "temperature high");
    EXPECT_EQ(can.log[0].node_id, 125);
    EXPECT_EQ(can.log[0].level, 2);
    EXPECT_EQ(can.log[1].source, "gps");
    EXPECT_EQ(can.log[1].text, "RTK float, 18 sats");
    EXPECT_EQ(can.log[1].node_id, 100);
    EXPECT_EQ(can.log[1].level, 1);
    EXPECT_EQ(can.log[0].time, demo.start) << "rows keep their creation stamp";
    // Only one snapshot has been taken, so the count is 3 despite the 100 seconds that passed.
    EXPECT_EQ(can.frames_rx, 3u);
    EXPECT_FALSE(can.forwarding);

    EXPECT_EQ(demo.step(20ms).dronecan_state->frames_rx, 6u);
    EXPECT_EQ(demo.step(20ms).dronecan_state->frames_rx, 9u);
}

// Captures the records of the demo vehicle's logger.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture_sink() {
    // The function-local static registers the sink once per process, so repeated calls do not add
    // further sinks that would each receive the records.
    static const auto sink = [] {
        auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        logging::add_sink(s);
        return s;
    }();
    auto logger = logging::get("sv_core::backend_mock");
    // Only ever lowers the threshold: a logger already at debug or trace keeps its more detailed
    // level, and one set to warn would otherwise drop the info records the test counts.
    if (logger->level() > spdlog::level::info) logger->set_level(spdlog::level::info);
    return sink;
}

// Returns the payloads oldest first, as the ring buffer hands them out. The text is copied into
// strings because the raw messages live only as long as the loop.
std::vector<std::string> mock_records(spdlog::sinks::ringbuffer_sink_mt& sink) {
    std::vector<std::string> out;
    for (const auto& msg : sink.last_raw()) {
        if (msg.logger_name == "sv_core::backend_mock" && msg.level == spdlog::level::info)
            out.emplace_back(msg.payload.data(), msg.payload.size());
    }
    return out;
}

TEST(MockBackend, CommandsAreLoggedAndChangeNothing) {
    const auto sink = capture_sink();
    // The sink may already hold records from earlier in the process, so the test works with
    // offsets from this count. That needs the sink's 64 slots not to overflow, since a full ring
    // drops its oldest records and the total stops growing.
    const auto before = mock_records(*sink).size();

    Demo demo;
    Demo twin; // same clock readings, never sees a command
    demo.backend.send_command(Command::SetRelay{.relay = 2, .state = true});
    demo.backend.send_command(Command::Arm{});
    demo.backend.send_command(Command::Connect{.port = "tcp:1.2.3.4:5760", .baud = 115200});
    demo.backend.send_command(
        Command::SetParam{.name = "OSD1_ENABLE", .value = 0, .param_type = 9});
    demo.backend.send_command(Command::SetParam{.name = "NO_SUCH", .value = 3, .param_type = 9});
    demo.backend.set_rc_override(protocol::RcOverrideFrame{.channels = {1900}, .rate_hz = 50});
    demo.backend.set_rc_override(std::nullopt);
    // The twin only ever gets the cleared override, so the later comparison also shows that
    // setting 1900 and releasing it left no trace in the snapshots.
    twin.backend.set_rc_override(std::nullopt);

    const auto records = mock_records(*sink);
    // Five `send_command` calls give five records, so the override calls must add none at info
    // level. It is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(records.size(), before + 5);
    EXPECT_EQ(records[before], "MockBackend: received command: SetRelay { relay: 2, state: true }");
    EXPECT_EQ(records[before + 1], "MockBackend: received command: Arm");
    EXPECT_EQ(
        records[before + 2],
        R"(MockBackend: received command: Connect { port: "tcp:1.2.3.4:5760", baud: 115200 })");

    // The writes are refused in the next snapshot (the demo's value, or no answer for a name it
    // lacks), and only there; nothing else differs from the twin.
    using protocol::ParamWrite;
    const std::vector<ParamWrite> refused = {{.name = "OSD1_ENABLE",
                                              .value = 0,
                                              .verdict = ParamWrite::Verdict::Failed,
                                              .failure = protocol::ParamWriteFailure::OtherValue,
                                              .reported = 1},
                                             {.name = "NO_SUCH",
                                              .value = 3,
                                              .verdict = ParamWrite::Verdict::Failed,
                                              .failure = protocol::ParamWriteFailure::NoAnswer,
                                              .reported = std::nullopt}};
    for (int i = 0; i < 3; ++i) {
        // Both vehicles get the same strides of 20, 27 and 34 ms. Their clocks must stay in step
        // because the snapshots carry clock stamps, such as the nodes' last-seen time, that enter
        // the comparison.
        FcState a = demo.step(20ms + std::chrono::milliseconds(i * 7));
        const FcState b = twin.step(20ms + std::chrono::milliseconds(i * 7));
        EXPECT_EQ(a.param_writes, i == 0 ? refused : std::vector<ParamWrite>{});
        // The write results are the one permitted difference; without clearing them the first
        // comparison with the twin would fail.
        a.param_writes.clear();
        EXPECT_EQ(a, b);
        EXPECT_FALSE(a.armed);
        EXPECT_EQ(a.params.at("OSD1_ENABLE").value, 1.0f);
    }
}

// `Recording` leaves `set_rc_override` alone, so the calls through the base reference reach the
// inherited version. Were that version to forward the override as a command, it would show up in
// `sent`.
TEST(Backend, DefaultRcOverrideDoesNothing) {
    // A backend that keeps the default RC-override operation.
    struct Recording final : backend::Backend {
        std::vector<Command> sent;
        void send_command(Command command) override { sent.push_back(std::move(command)); }
        std::vector<FcState> recv_states() override { return {}; }
        bool is_active() const override { return true; }
    };
    Recording rec;
    backend::Backend& b = rec;
    b.set_rc_override(protocol::RcOverrideFrame{.channels = {1500, 1500}, .rate_hz = 25});
    b.set_rc_override(std::nullopt);
    EXPECT_TRUE(rec.sent.empty());
    // Shows that the recorder does store commands; otherwise the empty check above would also pass
    // with one that records nothing.
    b.send_command(Command::Disarm{});
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_TRUE(rec.sent[0].is<Command::Disarm>());
}

} // namespace

} // namespace core_demo_backend_mock_test
