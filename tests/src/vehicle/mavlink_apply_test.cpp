// Folding of received messages into the vehicle state: heartbeat, system status, status texts
// with continuation and pre-arm handling, parameters, acknowledgements and versions; the
// PARAM_SET builder and the gap-fill index list. Calibration and telemetry are in
// mavlink_apply_telemetry_test.cpp.
#include "mavlink/text.hpp"
#include "mavlink_apply_fixture.hpp"
#include "vehicle/char_array.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vehicle_mavlink_apply_test {

namespace {

using namespace fold_test;
// ---- HEARTBEAT

TEST_F(Fold, GroundStationHeartbeatChangesNothing) {
    // Pre-arm entries are seeded because an armed heartbeat clears them: if this one were folded,
    // both the cleared entries and the armed flag would give it away.
    state.prearm_failures = {"Compass not calibrated"};
    state.prearm_seen = {{"Compass not calibrated", t0}};
    const FcState before = state;
    // Type 6 is MAVLink's ground station. The other arguments look like an armed ArduPilot
    // vehicle, so the type alone has to rule the message out.
    apply(heartbeat(3, 6, 4, 0x80));
    EXPECT_EQ(state, before);
    EXPECT_FALSE(state.armed);
}

TEST_F(Fold, HeartbeatIdentity) {
    struct Case {
        std::uint8_t autopilot, type;
        std::uint32_t custom_mode;
        const char* firmware;
        const char* board;
        const char* mode;
    };
    // The mode name depends on the vehicle type as well as the number: 10 is AUTO on a fixed wing,
    // while a type or number without a name falls back to MODE_ and the number. Autopilots 3 and
    // 12 get short product names, others their enumerator in brackets. The vehicle type is still
    // stored as the raw number.
    const Case cases[] = {
        {3, 2, 5, "ArduPilot", "Quadrotor", "LOITER"},
        {12, 1, 10, "PX4", "Fixed Wing", "AUTO"},
        {0, 15, 3, "MAVLink(MAV_AUTOPILOT_GENERIC)", "MAV_TYPE_TRICOPTER", "MODE_3"},
        {3, 4, 9, "ArduPilot", "Helicopter", "LAND"},
        {3, 10, 12, "ArduPilot", "Rover", "SMART_RTL"},
        {3, 13, 27, "ArduPilot", "Hexarotor", "AUTO_RTL"},
        {3, 14, 8, "ArduPilot", "Octorotor", "MODE_8"},
        {3, 12, 2, "ArduPilot", "Submarine", "MODE_2"},
        {3, 5, 0, "ArduPilot", "Antenna Tracker", "MODE_0"},
        {8, 1, 0, "MAVLink(MAV_AUTOPILOT_INVALID)", "Fixed Wing", "MANUAL"},
        // Numbers the codec has no enumerator for read as the number.
        {250, 250, 1, "MAVLink(250)", "250", "MODE_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware + std::string(" ") + c.board);
        // The fixture's state lives through the loop, so it is emptied to keep one row's strings
        // from satisfying the next.
        state = {};
        apply(heartbeat(c.autopilot, c.type, c.custom_mode));
        EXPECT_EQ(state.firmware, c.firmware);
        EXPECT_EQ(state.board, c.board);
        EXPECT_EQ(state.flight_mode, c.mode);
        EXPECT_EQ(state.vehicle_type, c.type);
        EXPECT_FALSE(state.armed);
    }
}

TEST_F(Fold, ArmedHeartbeatEmptiesPrearmSetUntilTheNextReport) {
    text(4, "PreArm: Compass not calibrated");
    ASSERT_EQ(state.prearm_failures.size(), 1u);

    // 0x80 is the armed bit. The failure texts and their time stamps describe the same entries and
    // have to be emptied together.
    apply(heartbeat(3, 2, 0, 0x80 | 0x01)); // other base_mode bits do not matter
    EXPECT_TRUE(state.armed);
    EXPECT_TRUE(state.prearm_failures.empty());
    EXPECT_TRUE(state.prearm_seen.empty());

    // The vehicle is still armed here. Arming empties the set at the heartbeat but does not block
    // later reports, so the text comes back.
    text(4, "PreArm: Compass not calibrated");
    EXPECT_EQ(state.prearm_failures, protocol::TextSet{"Compass not calibrated"});

    apply(heartbeat(3, 2, 0, 0x01)); // disarmed keeps the set
    EXPECT_FALSE(state.armed);
    EXPECT_EQ(state.prearm_failures.size(), 1u);
}

// ---- SYS_STATUS

TEST_F(Fold, SysStatusSensorBits) {
    // Pointers to members let one loop check each status bit against its own pair of flags,
    // presence and health.
    struct Case {
        int bit;
        bool FcState::*present;
        bool FcState::*health;
    };
    const Case cases[] = {
        {0, &FcState::sensor_gyro, &FcState::health_gyro},
        {1, &FcState::sensor_acc, &FcState::health_acc},
        {2, &FcState::sensor_mag, &FcState::health_mag},
        {3, &FcState::sensor_baro, &FcState::health_baro},
        {4, &FcState::sensor_airspeed, &FcState::health_airspeed},
        {5, &FcState::sensor_gps, &FcState::health_gps},
        {6, &FcState::sensor_flow, &FcState::health_flow},
        {8, &FcState::sensor_rangefinder, &FcState::health_rangefinder},
        {16, &FcState::sensor_rc_receiver, &FcState::health_rc_receiver},
        {21, &FcState::sensor_ahrs, &FcState::health_ahrs},
        {25, &FcState::sensor_battery, &FcState::health_battery},
    };
    // Counts the raised flags of both kinds over the whole table. A result of 1 proves that the
    // tested bit set its own flag and no other one listed.
    const auto count_set = [&] {
        int n = 0;
        for (const auto& c : cases)
            n += (state.*c.present ? 1 : 0) + (state.*c.health ? 1 : 0);
        return n;
    };
    // Collects the bits under test so that their complement can be tried after the loop.
    std::uint32_t listed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        listed |= 1u << c.bit;
        msg::SysStatus m;
        m.onboard_control_sensors_present = 1u << c.bit;
        apply(m);
        EXPECT_TRUE(state.*c.present);
        EXPECT_FALSE(state.*c.health);
        EXPECT_EQ(count_set(), 1);

        // The same message now has presence cleared and health set. The old presence flag must
        // fall, so flags are overwritten by each status and not accumulated, and health is
        // reported even for a sensor not marked present.
        m.onboard_control_sensors_present = 0;
        m.onboard_control_sensors_health = 1u << c.bit;
        apply(m);
        EXPECT_FALSE(state.*c.present);
        EXPECT_TRUE(state.*c.health);
        EXPECT_EQ(count_set(), 1);
    }
    // Bits outside the table, such as 7, must not raise a listed flag. The last loop pass left a
    // health flag up, so reaching 0 also shows that it was cleared.
    msg::SysStatus others;
    others.onboard_control_sensors_present = ~listed;
    others.onboard_control_sensors_health = ~listed;
    apply(others);
    EXPECT_EQ(count_set(), 0);
}

TEST_F(Fold, SysStatusPowerAndLoad) {
    msg::SysStatus m;
    m.load = 1239; // 123.9 % in 0.1 % units: integer division
    m.voltage_battery = 12400;
    // The current is in hundredths of an ampere and its -1 gets no special treatment: it is
    // divided like other values and gives -0.01. The battery percentage below does treat -1 as
    // unknown and becomes empty.
    m.current_battery = -1;
    m.battery_remaining = -1;
    apply(m);
    EXPECT_EQ(state.cpu_load, 123);
    // 12400 millivolts divided by 1000.
    EXPECT_FLOAT_EQ(state.voltage, 12.4f);
    EXPECT_FLOAT_EQ(state.current, -0.01f);
    EXPECT_EQ(state.battery_pct, std::nullopt); // -1: not known
    m.battery_remaining = 0;                    // empty is a value
    apply(m);
    EXPECT_EQ(state.battery_pct, 0);
    m.battery_remaining = 96;
    apply(m);
    EXPECT_EQ(state.battery_pct, 96);
    m.battery_remaining = -1; // the vehicle lost track again
    apply(m);
    EXPECT_EQ(state.battery_pct, std::nullopt);
}

TEST_F(Fold, SysStatusPrearmResetNeedsTheBitInEnabledAndHealth) {
    // Bit 28 is MAVLink's pre-arm check status.
    constexpr std::uint32_t prearm = 1u << 28;
    struct Case {
        const char* name;
        std::uint32_t enabled, health;
        bool cleared;
    };
    // The presence bit is set for each row in the loop, so the third row, with neither of the
    // other two, tests presence by itself. Clearing takes the enabled and the health bit together:
    // health without enabled could mean that the check is not running.
    const Case cases[] = {
        {"enabled only", prearm, 0, false},
        {"healthy only", 0, prearm, false},
        {"present only does not count", 0, 0, false},
        {"enabled and healthy", prearm, prearm, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state = {};
        // Puts one failure into the set, since clearing an empty set could not be observed.
        text(2, "PreArm: Gyros not healthy");
        msg::SysStatus m;
        m.onboard_control_sensors_present = prearm;
        m.onboard_control_sensors_enabled = c.enabled;
        m.onboard_control_sensors_health = c.health;
        apply(m);
        // The texts and their stamps must be kept or dropped as a pair.
        EXPECT_EQ(state.prearm_failures.empty(), c.cleared);
        EXPECT_EQ(state.prearm_seen.empty(), c.cleared);
    }
}

// ---- STATUSTEXT

std::vector<std::string> texts(const protocol::ConsoleLines& lines) {
    // Keeps the texts and drops the levels, which have a test of their own below.
    std::vector<std::string> out;
    for (const protocol::ConsoleLine& line : lines)
        out.push_back(line.text);
    return out;
}

TEST_F(Fold, StatusTextLines) {
    struct Line {
        std::uint8_t severity;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::vector<std::string> log;
        std::optional<Feedback> feedback;
    };
    // A text is joined to the previous one if the feedback level matches, it is shorter than 20
    // bytes, it has no colon, and there is both a feedback and a console line to extend. Most rows
    // break one condition at a time. Severity 3 gives Error, 4 and 5 Warn, 6 and out-of-range
    // values Ok. The console copy carries the [AP] prefix and the feedback does not.
    const Case cases[] = {
        {"plain line",
         {{6, "EKF3 IMU0 is using GPS"}},
         {"[AP] EKF3 IMU0 is using GPS"},
         Feedback{"EKF3 IMU0 is using GPS", FeedbackLevel::Ok}},
        {"continuation joins without a space",
         {{4, "Battery 1 is low 10.5V used"}, {4, " 1200 mAh"}},
         {"[AP] Battery 1 is low 10.5V used 1200 mAh"},
         Feedback{"Battery 1 is low 10.5V used 1200 mAh", FeedbackLevel::Warn}},
        {"severity 5 has the level of 4",
         {{4, "Crash: Disarming"}, {5, "now"}},
         {"[AP] Crash: Disarmingnow"},
         Feedback{"Crash: Disarmingnow", FeedbackLevel::Warn}},
        {"another level starts a new line",
         {{4, "Throttle too high"}, {6, "please land"}},
         {"[AP] Throttle too high", "[AP] please land"},
         Feedback{"please land", FeedbackLevel::Ok}},
        {"19 bytes continue",
         {{3, "Bad AHRS"}, {3, "1234567890123456789"}},
         {"[AP] Bad AHRS1234567890123456789"},
         Feedback{"Bad AHRS1234567890123456789", FeedbackLevel::Error}},
        {"20 bytes start a new line",
         {{3, "Bad AHRS"}, {3, "12345678901234567890"}},
         {"[AP] Bad AHRS", "[AP] 12345678901234567890"},
         Feedback{"12345678901234567890", FeedbackLevel::Error}},
        {"a colon starts a new line",
         {{6, "Mission: 1 WP"}, {6, "Mode: RTL"}},
         {"[AP] Mission: 1 WP", "[AP] Mode: RTL"},
         Feedback{"Mode: RTL", FeedbackLevel::Ok}},
        {"no feedback yet: a pre-arm line leaves none to continue",
         {{4, "PreArm: RC not found"}, {4, "short"}},
         {"[AP] PreArm: RC not found", "[AP] short"},
         Feedback{"short", FeedbackLevel::Warn}},
        {"severities above 7 read as Ok",
         {{6, "Ready"}, {200, "to fly"}},
         {"[AP] Readyto fly"},
         Feedback{"Readyto fly", FeedbackLevel::Ok}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Feedback left over from an earlier row could make the first line of this one a
        // continuation, so each row starts empty.
        state = {};
        for (const auto& line : c.lines)
            text(line.severity, line.text);
        EXPECT_EQ(texts(state.log_messages), c.log);
        EXPECT_EQ(state.feedback, c.feedback);
    }
}

// The console colours the autopilot's lines by their words, case-sensitive, whatever their
// severity: "error", "Error" or "failed" an error, else "WARN" or "mismatch" a warning.
TEST_F(Fold, StatusTextLinesTakeTheLevelOfTheirWords) {
    using protocol::LogLevel;
    struct Case {
        std::vector<const char*> texts; // one line: the later ones continue the first
        LogLevel want;
    };
    // Error words are looked for before warning words, so a line with both WARN and failed is an
    // error. The match is by exact case: ERROR in capitals and warn in small letters both stay at
    // Info. The two-part rows need the level worked out again after joining, because the deciding
    // word comes in the second part.
    const Case cases[] = {
        {{"WARN: x"}, LogLevel::Warn},
        {{"Param count mismatch: 10 vs 12"}, LogLevel::Warn},
        {{"ERROR only"}, LogLevel::Info},
        {{"Error opening port"}, LogLevel::Error},
        {{"Mission write error"}, LogLevel::Error},
        {{"Calibration failed"}, LogLevel::Error},
        {{"WARN and failed"}, LogLevel::Error},
        {{"warn: lower case"}, LogLevel::Info},
        {{"Armed"}, LogLevel::Info},
        {{"Compass cal", " failed"}, LogLevel::Error}, // the words of the joined line
        {{"Gyro cal", " WARN"}, LogLevel::Warn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.front());
        state = {};
        for (const char* body : c.texts)
            text(2, body);
        // A count of one proves that the parts were joined, and guards the index below.
        ASSERT_EQ(state.log_messages.size(), 1u);
        EXPECT_EQ(state.log_messages[0].level, c.want);
    }
}

TEST_F(Fold, ContinuationNeedsAnEarlierConsoleLine) {
    text(4, "Low battery");
    state.log_messages.clear(); // the session loop empties them after publishing
    // Same severity, eight bytes and no colon: this would be joined if the console line were still
    // there. The feedback alone is not enough, and it is replaced, not extended.
    text(4, "land now");
    EXPECT_EQ(texts(state.log_messages), std::vector<std::string>{"[AP] land now"});
    EXPECT_EQ(state.feedback, (Feedback{"land now", FeedbackLevel::Warn}));
}

TEST_F(Fold, PrearmLineAddsItsTextAndLeavesFeedback) {
    // An ordinary line first, so that there is a feedback which the pre-arm line could wrongly
    // overwrite.
    text(6, "Initialising ArduPilot");
    text(2, "PreArm: Compass not calibrated");
    // The set and the stamps use the text without its PreArm: prefix, while the console line keeps
    // it.
    EXPECT_EQ(state.prearm_failures, protocol::TextSet{"Compass not calibrated"});
    EXPECT_EQ(state.prearm_seen.at("Compass not calibrated"), t0);
    EXPECT_EQ(state.log_messages.back().text, "[AP] PreArm: Compass not calibrated");
    EXPECT_EQ(state.feedback, (Feedback{"Initialising ArduPilot", FeedbackLevel::Ok}));

    // A repeated report refreshes the stamp.
    text(2, "PreArm: Compass not calibrated", t0 + 30s);
    // The text is the key, so a repeat adds no second entry and moves the time alone. The newer
    // stamp tells a failure still being reported from an old one.
    EXPECT_EQ(state.prearm_failures.size(), 1u);
    EXPECT_EQ(state.prearm_seen.at("Compass not calibrated"), t0 + 30s);
}

TEST_F(Fold, ContinuationExtendsTheGreatestPrearmText) {
    text(4, "Motors: armed checks");        // feedback at Warn
    text(4, "PreArm: Gyros inconsistent");  // greatest in byte order
    text(4, "PreArm: Compass not healthy"); // the one just reported
    // This short text matches the Warn level left by the first line, so it counts as a
    // continuation. It extends three things at once: the last console line, the current feedback
    // and the greatest text in the pre-arm set.
    text(4, " on IMU 2", t0 + 5s);

    // G sorts after C, so the gyro entry is extended although the compass was reported last.
    EXPECT_EQ(state.prearm_failures,
              (protocol::TextSet{"Compass not healthy", "Gyros inconsistent on IMU 2"}));
    EXPECT_EQ(state.prearm_seen.size(), 2u);
    // Extending an entry changes its key. The old key has to go and the new one takes the
    // continuation's time, or texts and stamps would no longer match.
    EXPECT_EQ(state.prearm_seen.at("Gyros inconsistent on IMU 2"), t0 + 5s);
    EXPECT_FALSE(state.prearm_seen.contains("Gyros inconsistent"));
    // The console and the feedback are extended independently of the set: the console line is the
    // compass report, the feedback is still the motors line.
    EXPECT_EQ(state.log_messages.back().text, "[AP] PreArm: Compass not healthy on IMU 2");
    EXPECT_EQ(state.feedback, (Feedback{"Motors: armed checks on IMU 2", FeedbackLevel::Warn}));
}

TEST_F(Fold, StatusTextBytes) {
    msg::Statustext full;
    full.severity = 6;
    // A text that fills its field has no terminating zero, so reading must stop at the field's 50
    // bytes.
    full.text.fill('x');
    apply(full);
    EXPECT_EQ(state.log_messages.back().text, "[AP] " + std::string(50, 'x'));

    state = {};
    // The literal is split because a hex escape takes in as many hex digits as follow, and the
    // letter C would become part of it.
    text(6, "Temp 25\xB0"
            "C");
    // A lone 0xB0 byte is not valid UTF-8. It is read as the degree sign and stored in its UTF-8
    // form, two bytes long.
    EXPECT_EQ(state.feedback->message, "Temp 25\u00B0C");

    state = {};
    msg::Statustext empty;
    empty.severity = 0;
    apply(empty);
    // An empty text leaves no trace even at severity 0: neither a console line nor a feedback, nor
    // any other change.
    EXPECT_EQ(state, FcState{});
}

TEST_F(Fold, StatusTextIdentityLines) {
    // As in the session loop, the console lines are taken away after every message, so short
    // lines do not continue earlier ones here.
    int console_lines = 0;
    // Returns nothing but adds up the console lines seen, because clearing before each text would
    // otherwise lose the count.
    const auto line = [&](std::string_view body) {
        state.log_messages.clear();
        text(6, body);
        console_lines += static_cast<int>(state.log_messages.size());
    };
    line("Frame: QUAD/X");
    line("Frame: HEXA/X");
    // The latest frame line wins, stored without its prefix; the output line below is stripped in
    // the same way.
    EXPECT_EQ(state.frame_string, "HEXA/X");

    line("RCOut: PWM:1-8 DShot600:9-12");
    EXPECT_EQ(state.rcout_string, "PWM:1-8 DShot600:9-12");

    line("IMU0: fast sampling 8.0kHz/2.0kHz");
    line("IMU1: fast sampling 1.0kHz/1.0kHz");
    line("IMU0: fast sampling 4.0kHz/1.0kHz");
    line("IMU2 sampling");
    // Lines are kept one per IMU: the second IMU0 line replaces the first in its place instead of
    // being appended, and IMU2 gets an entry although its wording is different.
    EXPECT_EQ(state.imu_strings,
              (std::vector<std::string>{"IMU0: fast sampling 4.0kHz/1.0kHz",
                                        "IMU1: fast sampling 1.0kHz/1.0kHz", "IMU2 sampling"}));

    line("00380029 3231510F 37373935"); // three words only
    // A board line is a name and three words of eight hex digits. G is not a hex digit, and the
    // next line's last word has seven digits, so neither is taken.
    line("CubeOrange 0038002G 3231510F 37373935");
    line("CubeOrange 00380029 3231510F 3737393");
    EXPECT_EQ(state.board_id, "");
    line("CubeOrange 00380029 3231510f 37373935");
    line("Pixhawk6X 11111111 22222222 33333333");
    // Small hex digits are accepted and kept as sent. The first valid board line stays: the
    // Pixhawk6X line has the right shape too but does not replace it.
    EXPECT_EQ(state.board_id, "CubeOrange 00380029 3231510f 37373935");
    // Two frame, one output, four IMU and five board lines, including the rejected ones.
    EXPECT_EQ(console_lines, 12); // every line also reaches the console
}

// ---- PARAM_VALUE

TEST_F(Fold, ParamValue) {
    msg::ParamValue m;
    const std::string_view full_name = "BATT_ARM_VOLT_XY"; // 16 bytes, no terminating zero
    std::copy(full_name.begin(), full_name.end(), m.param_id.begin());
    m.param_value = 10.5f;
    m.param_type = 9;
    m.param_index = 7000; // beyond the count: stored as it comes
    m.param_count = 900;
    apply(m);
    ASSERT_TRUE(state.params.contains(std::string(full_name)));
    // The fields are value, type, index and default. The message carries no default, so a new
    // entry has none.
    EXPECT_EQ(state.params.at(std::string(full_name)),
              (protocol::Parameter{10.5f, 9, 7000, std::nullopt}));
    EXPECT_EQ(state.param_count, 900);

    // An entry with a known default keeps it.
    state.params.edit()["RATE_RLL_P"] = {0.1f, 9, 3, 0.135f};
    msg::ParamValue echo;
    std::string_view name = "RATE_RLL_P";
    std::copy(name.begin(), name.end(), echo.param_id.begin());
    echo.param_value = 0.2f;
    echo.param_type = 4;
    echo.param_index = 4;
    echo.param_count = 901;
    apply(echo);
    // Value, type and index follow the message, the index going from 3 to 4, and the default
    // stays.
    EXPECT_EQ(state.params.at("RATE_RLL_P"), (protocol::Parameter{0.2f, 4, 4, 0.135f}));
    EXPECT_EQ(state.param_count, 901);
    // The echo of a write (index 65535) keeps the known index; a new name takes it as it comes.
    echo.param_index = 65535;
    echo.param_value = 0.3f;
    apply(echo);
    // 65535 does not name a place in the list. Storing it over the known 4 would make that index
    // look missing to the gap fill.
    EXPECT_EQ(state.params.at("RATE_RLL_P"), (protocol::Parameter{0.3f, 4, 4, 0.135f}));
    std::copy(full_name.begin(), full_name.end(), echo.param_id.begin());
    // The entry is removed so that the name counts as new; had it stayed, its known index 7000
    // would have been kept.
    state.params.edit().erase(std::string(full_name));
    apply(echo);
    EXPECT_EQ(state.params.at(std::string(full_name)).index, 65535);

    // A name starting with a zero byte is ignored, count included.
    msg::ParamValue nameless;
    // The id ends at its first zero byte, so the X behind it does not make a name.
    nameless.param_id[1] = 'X';
    nameless.param_count = 5;
    const FcState before = state;
    apply(nameless);
    // Comparing the whole state also covers the count, which must stay at 901 and not become 5.
    EXPECT_EQ(state, before);
}

// The parameter table is large and copied with the state, so whatever storage the copies share, a
// later fold must not write through to an earlier copy.
TEST_F(Fold, ParamValueDoesNotTouchPublishedSnapshots) {
    msg::ParamValue m;
    m.param_id[0] = 'A';
    m.param_value = 1;
    apply(m);
    // Stands for a state already handed out. The fold that follows changes the same key, which is
    // where shared storage would show.
    const FcState snapshot = state;
    m.param_value = 2;
    apply(m);
    EXPECT_EQ(snapshot.params.at("A").value, 1);
    EXPECT_EQ(state.params.at("A").value, 2);
}

// ---- COMMAND_ACK

TEST_F(Fold, CommandAck) {
    struct Case {
        std::uint16_t command;
        std::uint8_t result;
        std::optional<Feedback> feedback;
        std::optional<std::string> ext_pos, aux;
    };
    // Results 0 to 5 have their own wording and others read as unknown. Accepted and in progress
    // are Ok, denied and failed are Error, the rest Warn. Command 43003 stores its result in a
    // separate field and raises no feedback, while 218 does both. A command without an enumerator,
    // such as 65000, is shown by its number.
    const Case cases[] = {
        {400, 0, Feedback{"COMPONENT_ARM_DISARM \u2014 accepted", FeedbackLevel::Ok}, {}, {}},
        {400,
         1,
         Feedback{"COMPONENT_ARM_DISARM \u2014 temporarily rejected", FeedbackLevel::Warn},
         {},
         {}},
        {400, 2, Feedback{"COMPONENT_ARM_DISARM \u2014 denied", FeedbackLevel::Error}, {}, {}},
        {176, 3, Feedback{"DO_SET_MODE \u2014 unsupported", FeedbackLevel::Warn}, {}, {}},
        {176, 4, Feedback{"DO_SET_MODE \u2014 failed", FeedbackLevel::Error}, {}, {}},
        {241, 5, Feedback{"PREFLIGHT_CALIBRATION \u2014 in progress", FeedbackLevel::Ok}, {}, {}},
        {400, 6, Feedback{"COMPONENT_ARM_DISARM \u2014 unknown", FeedbackLevel::Warn}, {}, {}},
        {400, 255, Feedback{"COMPONENT_ARM_DISARM \u2014 unknown", FeedbackLevel::Warn}, {}, {}},
        {43003, 0, std::nullopt, "accepted", {}},
        {43003, 2, std::nullopt, "denied", {}},
        {218, 4, Feedback{"DO_AUX_FUNCTION \u2014 failed", FeedbackLevel::Error}, {}, "failed"},
        {65000, 0, Feedback{"65000 \u2014 accepted", FeedbackLevel::Ok}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << int(c.result));
        // Without the reset, an optional result from one row would still be set in the next, where
        // it is expected to be empty.
        state = {};
        msg::CommandAck m;
        m.command = c.command;
        m.result = c.result;
        apply(m);
        EXPECT_EQ(state.feedback, c.feedback);
        EXPECT_EQ(state.ext_pos_result, c.ext_pos);
        EXPECT_EQ(state.aux65_ack, c.aux);
        // Acknowledgements are shown as feedback or stored as results, but write no console line.
        EXPECT_TRUE(state.log_messages.empty());
    }
}

// ---- AUTOPILOT_VERSION

TEST_F(Fold, AutopilotVersionSuffixes) {
    struct Case {
        std::uint32_t flight_sw_version;
        const char* want;
    };
    // The number packs major, minor, patch and release type in one byte each, highest first:
    // 0x04050740 is 4, 5, 7 and type 0x40, an alpha. The rows test both ends of each type range:
    // dev up to 0x3F, alpha up to 0x7F, beta up to 0xBF, rc up to 0xFE, and 0xFF for a release
    // without suffix.
    const Case cases[] = {
        {0x04050700, "4.5.7-dev"},   {0x0405073F, "4.5.7-dev"},  {0x04050740, "4.5.7-alpha"},
        {0x0405077F, "4.5.7-alpha"}, {0x04060080, "4.6.0-beta"}, {0x040600BF, "4.6.0-beta"},
        {0x040600C0, "4.6.0-rc"},    {0x040600FE, "4.6.0-rc"},   {0x040507FF, "4.5.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        msg::AutopilotVersion m;
        m.flight_sw_version = c.flight_sw_version;
        apply(m);
        EXPECT_EQ(state.fw_version, c.want);
    }
}

TEST_F(Fold, AutopilotVersionKeepsOldValuesForZeros) {
    msg::AutopilotVersion m;
    m.flight_sw_version = 0x040507FF;
    m.os_sw_version = 0x0B020300;
    m.flight_custom_version = {0xAB, 0x01, 0x9F, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF};
    m.board_version = 0x00320000;
    m.uid = 0x1122334455667788ULL;
    apply(m);
    // 0x0B is 11, followed by 2 and 3. The low byte is 0, which would mean dev in a firmware
    // version, but the system version gets no suffix.
    EXPECT_EQ(state.os_version, "11.2.3");
    // The first four bytes in order, two hex digits each, so that 0x01 keeps its leading zero.
    EXPECT_EQ(state.git_hash, "ab019f3c");
    EXPECT_EQ(state.board_version, 0x00320000u);
    EXPECT_EQ(state.uid, 0x1122334455667788ULL);

    msg::AutopilotVersion zeros;
    zeros.flight_sw_version = 0x040600C1;
    zeros.flight_custom_version = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}; // only four bytes count
    // Folded over the filled state, so that a kept value can be told from an overwritten one.
    apply(zeros);
    EXPECT_EQ(state.fw_version, "4.6.0-rc");
    EXPECT_EQ(state.os_version, "11.2.3");
    // The first four hash bytes are zero, which counts as no hash even though later bytes are set,
    // so the old one stays. The system version is kept for the same reason.
    EXPECT_EQ(state.git_hash, "ab019f3c");
    // The board version and the uid are overwritten even by zero, so the rule of keeping old
    // values does not extend to them.
    EXPECT_EQ(state.board_version, 0u);
    EXPECT_EQ(state.uid, 0u);
}

// ---- Gap fill

TEST(MissingParamIndices, AscendingGaps) {
    protocol::ParamTable params;
    params["A"] = {0, 9, 0, {}};
    params["B"] = {0, 9, 2, {}};
    params["C"] = {0, 9, 7, {}}; // beyond the count
    // A count of 5 means indices 0 to 4. With 0 and 2 held, 1, 3 and 4 are missing; index 7 lies
    // outside and neither fills a gap nor lengthens the list.
    EXPECT_EQ(vehicle::missing_param_indices(5, params), (std::vector<std::uint16_t>{1, 3, 4}));
    EXPECT_TRUE(vehicle::missing_param_indices(0, params).empty());
    // With an empty table each index below the count is missing, so the first pass over a fresh
    // vehicle asks for the full list.
    EXPECT_EQ(vehicle::missing_param_indices(2, {}), (std::vector<std::uint16_t>{0, 1}));
}

} // namespace

} // namespace vehicle_mavlink_apply_test
