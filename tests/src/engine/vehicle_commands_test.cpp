// Vehicle commands: the exact frame and console line of every variant, the target precondition,
// the state changes made before the frame, and the time and position encodings.
#include "engine/vehicle_commands.hpp"
#include "fake_link.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace engine_vehicle_commands_test {

namespace {

using namespace std::chrono_literals;
using link_test::FakeLink;
using testing::ElementsAre;
using C = protocol::Command;

// The sysid that Fixture uses unless a test passes its own. It must not be 0, because 0 stands for
// "no target" and every command would then be dropped.
constexpr std::uint8_t target = 7;

// One session: its link, vehicle state, clock and position epoch. Several commands run on the same
// fixture see each other's effects, so the table tests build a new one for each case.
struct Fixture {
    FakeLink link;
    protocol::FcState state;
    timebase::ManualClock clock;
    std::optional<protocol::Instant> position_epoch; // the session's
    // The context works on the fixture's own link, state and epoch, so changes made by a command
    // can be checked here afterwards. The two times are readings taken now; a test may overwrite
    // `now` or `wall` in the returned context without moving the clock.
    engine::VehicleCommandContext cx(std::uint8_t sys = target) {
        return {link, state, sys, clock.steady(), clock.wall(), position_epoch};
    }
    // Takes new clock readings for each command. The result is false only when the link fails in
    // these tests: a command dropped for lack of a target, or refused with a console line, still
    // counts as success.
    Result<void> run(const C& command, std::uint8_t sys = target) {
        auto c = cx(sys);
        return engine::handle_vehicle_command(command, c);
    }
};

// The sender is sysid 255, compid 0 in each frame, whatever vehicle is addressed; the target
// travels in the payload. The version is passed in because it differs from command to command.
void expect_header(const link_test::SentFrame& f, int version) {
    const auto frame = f.frame();
    EXPECT_EQ(frame.version, version);
    EXPECT_EQ(frame.sysid, 255);
    EXPECT_EQ(frame.compid, 0);
}

// An empty `line` means that the command must print nothing. Params written as `{}` are seven
// zeros.
struct LongCase {
    const char* label;
    C command;
    std::optional<std::string> line;
    std::uint16_t id;
    std::array<float, 7> params;
    int version;
};

TEST(VehicleCommands, EveryCommandLongVariantSendsItsFrameAndLine) {
    // Command 241 serves six variants that differ only in their params: param5 is 2 for level, 1
    // for 6-point and 4 for simple, param1 is 1 for gyro, param3 is 1 for baro, and all zeros
    // cancel. A value in the wrong slot would therefore start a different calibration. The
    // fixed-yaw case shows that rounding is for the console alone: the line says 123.5 while the
    // frame keeps 123.46.
    const LongCase cases[] = {
        {"arm", C::Arm{}, "MAVLink: sending ARM command...", 400, {1, 0, 0, 0, 0, 0, 0}, 1},
        {"disarm", C::Disarm{}, "MAVLink: sending DISARM command...", 400, {}, 1},
        {"reboot",
         C::Reboot{},
         "MAVLink: sending REBOOT command...",
         246,
         {1, 0, 0, 0, 0, 0, 0},
         1},
        {"level",
         C::Calibrate{},
         "MAVLink: sending accel level calibration...",
         241,
         {0, 0, 0, 0, 2, 0, 0},
         1},
        {"6 point",
         C::CalibrateAccel6Point{},
         "MAVLink: starting 6-point accel calibration...",
         241,
         {0, 0, 0, 0, 1, 0, 0},
         1},
        {"simple",
         C::CalibrateAccelSimple{},
         "MAVLink: starting simple accel calibration...",
         241,
         {0, 0, 0, 0, 4, 0, 0},
         1},
        {"ack pos",
         C::AccelCalAckPosition{3},
         "MAVLink: ACK accel cal position 3...",
         42429,
         {3, 0, 0, 0, 0, 0, 0},
         1},
        {"cancel accel",
         C::CancelAccelCal{},
         "MAVLink: cancelling accel calibration...",
         241,
         {},
         1},
        {"start mag",
         C::StartMagCal{},
         "MAVLink: starting compass calibration...",
         42424,
         {0, 0, 1, 0, 0, 0, 0},
         1},
        {"accept mag",
         C::AcceptMagCal{},
         "MAVLink: accepting compass calibration...",
         42425,
         {},
         1},
        {"cancel mag",
         C::CancelMagCal{},
         "MAVLink: cancelling compass calibration...",
         42426,
         {},
         1},
        {"gyro",
         C::CalibrateGyro{},
         "MAVLink: starting gyro calibration (keep vehicle still)...",
         241,
         {1, 0, 0, 0, 0, 0, 0},
         1},
        {"baro",
         C::CalibrateBaro{},
         "MAVLink: recalibrating barometer ground pressure...",
         241,
         {0, 0, 1, 0, 0, 0, 0},
         1},
        {"fixed yaw",
         C::FixedMagCalYaw{.yaw_deg = 123.46f},
         "MAVLink: fixed-yaw compass cal at 123.5 deg...",
         42006,
         {123.46f, 0, 0, 0, 0, 0, 0},
         1},
        {"relay off",
         C::SetRelay{.relay = 2, .state = false},
         "MAVLink: relay 2 → OFF",
         181,
         {2, 0, 0, 0, 0, 0, 0},
         1},
        {"relay on",
         C::SetRelay{.relay = 0, .state = true},
         "MAVLink: relay 0 → ON",
         181,
         {0, 1, 0, 0, 0, 0, 0},
         1},
        {"servo",
         C::SetServo{.channel = 9, .pwm = 1500},
         "MAVLink: servo 9 → PWM 1500",
         183,
         {9, 1500, 0, 0, 0, 0, 0},
         1},
        {"takeoff",
         C::Takeoff{.alt = 12.5f},
         "MAVLink: takeoff to 12.5 m...",
         22,
         {0, 0, 0, 0, 0, 0, 12.5f},
         1},
        {"mode",
         C::SetMode{.custom_mode = 4},
         "MAVLink: setting mode 4...",
         176,
         {1, 4, 0, 0, 0, 0, 0},
         1},
        {"origin request", C::RequestGlobalOrigin{}, std::nullopt, 512, {49, 0, 0, 0, 0, 0, 0}, 2},
        {"ekf set",
         C::SetEkfSourceSet{.set = 2},
         "MAVLink: EKF source set 2",
         42007,
         {2, 0, 0, 0, 0, 0, 0},
         2},
        {"aux",
         C::DoAuxFunction{.function = 65, .value = 2},
         "MAVLink: aux function 65 -> 2",
         218,
         {65, 2, 0, 0, 0, 0, 0},
         2},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture fx;
        ASSERT_TRUE(fx.run(c.command));
        if (c.line)
            EXPECT_THAT(fx.link.lines, ElementsAre(*c.line));
        else
            EXPECT_TRUE(fx.link.lines.empty());
        // Fatal on purpose: the checks below index frames[0], which must exist. The exact count
        // also catches a command that sends twice.
        ASSERT_EQ(fx.link.frames.size(), 1u);
        expect_header(fx.link.frames[0], c.version);
        const auto m = fx.link.frames[0].as<mavlink::msg::CommandLong>();
        EXPECT_EQ(m.command, c.id);
        EXPECT_EQ(m.target_system, target);
        EXPECT_EQ(m.target_component, 0);
        // In MAVLink a confirmation of 0 marks the first transmission; higher values mark repeats.
        EXPECT_EQ(m.confirmation, 0);
        // Gathered into one array so that a mismatch shows all seven params at once. The
        // comparison is exact, so a param must arrive as the very float that was given.
        const std::array<float, 7> got = {m.param1, m.param2, m.param3, m.param4,
                                          m.param5, m.param6, m.param7};
        EXPECT_EQ(got, c.params);
    }
}

// The target check comes before everything else, the state changes and refusals included.
TEST(VehicleCommands, NothingAtAllWithoutTarget) {
    // The list mixes commands that touch the state before the frame (EKF source set, aux
    // function), one that clears it after (cancel accel) and a fly-to, which with no home known
    // would otherwise print its refusal line.
    const C commands[] = {
        C::Arm{},           C::SetMode{4},         C::FlyTo{1, 2, 3},       C::GpsInput{},
        C::ManualControl{}, C::SetEkfSourceSet{1}, C::DoAuxFunction{65, 2}, C::CancelAccelCal{}};
    for (const C& command : commands) {
        SCOPED_TRACE(command.name());
        Fixture fx;
        // Gives CancelAccelCal something to clear; with the field empty, a wrongly cleared
        // position would go unnoticed.
        fx.state.accel_cal_requested_pos = 3;
        const protocol::FcState before = fx.state;
        ASSERT_TRUE(fx.run(command, 0));
        EXPECT_TRUE(fx.link.frames.empty());
        EXPECT_TRUE(fx.link.lines.empty());
        // A publication would announce a change to the state or the console, and there is none
        // here.
        EXPECT_EQ(fx.link.publications, 0);
        EXPECT_EQ(fx.state, before);
    }
}

// NaN or infinity in a position, altitude, angle or accuracy never reaches the vehicle: the command
// is refused with a console line and sends nothing (the infinite altitude a broken NMEA source
// once gave the origin, home and injected fix among them).
TEST(VehicleCommands, NonFiniteValuesAreRefused) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr float inf_f = std::numeric_limits<float>::infinity();
    constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        C command;
        const char* line;
    };
    // GPS input and position estimates print nothing when they succeed, but their refusals do
    // print. Each case spoils a single field, so a check that forgets that field lets a frame
    // through.
    const Case cases[] = {
        {C::SetOrigin{47, 30, inf_f}, "MAVLink: set GPS global origin refused: value not finite"},
        {C::SetOrigin{std::nan(""), 30, 120},
         "MAVLink: set GPS global origin refused: value not finite"},
        {C::SetHome{47, 30, -inf_f}, "MAVLink: set home refused: value not finite"},
        {C::SetHome{47, inf, 120}, "MAVLink: set home refused: value not finite"},
        {C::GpsInput{47, 30, inf_f, 0, 0.5f, 1}, "MAVLink: GPS input refused: value not finite"},
        {C::GpsInput{47, 30, 120, 1, nan_f, 1}, "MAVLink: GPS input refused: value not finite"},
        {C::GpsInput{47, 30, 120, 1, 0.5f, inf_f}, "MAVLink: GPS input refused: value not finite"},
        {C::ExternalPositionEstimate{inf, 30, 0.1f},
         "MAVLink: position estimate refused: value not finite"},
        {C::ExternalPositionEstimate{47, 30, nan_f},
         "MAVLink: position estimate refused: value not finite"},
        {C::FlyTo{47, 30, nan_f}, "MAVLink: fly-to refused: value not finite"},
        {C::FlyTo{47, -inf, 30}, "MAVLink: fly-to refused: value not finite"},
        {C::Takeoff{inf_f}, "MAVLink: takeoff refused: value not finite"},
        {C::FixedMagCalYaw{nan_f}, "MAVLink: fixed-yaw compass cal refused: value not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture fx;
        // With a known home the fly-to cases can only be refused for their values, not for the
        // missing home.
        fx.state.home_valid = true;
        fx.state.home_alt = 100;
        // A refusal is not an error to the caller: the result is success and the console line is
        // the only sign.
        ASSERT_TRUE(fx.run(c.command));
        EXPECT_THAT(fx.link.lines, ElementsAre(c.line));
        EXPECT_TRUE(fx.link.frames.empty());
        // A refused estimate must not start the session's time count; the first one actually
        // accepted does that.
        EXPECT_FALSE(fx.position_epoch);
    }
    // A home altitude that is not finite spoils the fly-to's sum too.
    Fixture fx;
    fx.state.home_valid = true;
    // All three values of the command below are finite, but 30 + infinity is not, so checking the
    // inputs alone would miss it.
    fx.state.home_alt = inf_f;
    ASSERT_TRUE(fx.run(C::FlyTo{47, 30, 30}));
    EXPECT_THAT(fx.link.lines, ElementsAre("MAVLink: fly-to refused: value not finite"));
    EXPECT_TRUE(fx.link.frames.empty());
}

TEST(VehicleCommands, OnlyVehicleCommandsAreClaimed) {
    EXPECT_TRUE(engine::is_vehicle_command(C::Arm{}));
    EXPECT_TRUE(engine::is_vehicle_command(C::ExternalPositionEstimate{}));
    // Stream rates have their own function, send_stream_rates, and are not claimed as a vehicle
    // command.
    EXPECT_FALSE(engine::is_vehicle_command(C::SetStreamRates{}));
    EXPECT_FALSE(engine::is_vehicle_command(C::SetParam{}));
    EXPECT_FALSE(engine::is_vehicle_command(C::FtpListDir{}));
    EXPECT_FALSE(engine::is_vehicle_command(C::SelectSysid{}));
}

TEST(VehicleCommands, AuxFunctionTracksSwitchSixtyFiveAndClearsTheAck) {
    struct Case {
        std::uint16_t function;
        std::uint8_t value;
        bool before;
        bool after;
    };
    // For function 65 only the value 2 sets the flag; 0 and 1 both clear it. Function 66 leaves
    // the flag as it was, whether set or not. The old ack goes in all five cases, whichever
    // function was sent.
    const Case cases[] = {{65, 2, false, true},
                          {65, 0, true, false},
                          {65, 1, true, false},
                          {66, 2, false, false},
                          {66, 0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << "/" << int(c.value));
        Fixture fx;
        fx.state.aux65_cmd_high = c.before;
        fx.state.aux65_ack = "accepted";
        // The state changes even when the frame then cannot be written.
        fx.link.fail_writes = true;
        auto result = fx.run(C::DoAuxFunction{.function = c.function, .value = c.value});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "MAVLink: write error: broken pipe");
        EXPECT_EQ(fx.state.aux65_cmd_high, c.after);
        EXPECT_FALSE(fx.state.aux65_ack.has_value());
    }
}

// A failed write does not undo the record: `ekf_src_set_cmd` holds the last set asked for, not one
// the vehicle is known to have received.
TEST(VehicleCommands, EkfSourceSetIsRecordedBeforeTheFrame) {
    Fixture fx;
    fx.link.fail_writes = true;
    EXPECT_FALSE(fx.run(C::SetEkfSourceSet{.set = 3}));
    EXPECT_EQ(fx.state.ekf_src_set_cmd, 3);
}

// The opposite order to the EKF source set: here the state may change only once the frame is out.
TEST(VehicleCommands, CancelAccelCalClearsThePositionOnlyAfterTheWrite) {
    Fixture fx;
    fx.state.accel_cal_requested_pos = 2;
    fx.link.fail_writes = true;
    EXPECT_FALSE(fx.run(C::CancelAccelCal{}));
    // After the failed write the calibration was not cancelled on the vehicle, so the requested
    // position must still be there.
    EXPECT_EQ(fx.state.accel_cal_requested_pos, 2);

    fx.link.fail_writes = false;
    // The failed attempt may have published as well, so only the difference from this point is
    // counted.
    const int before = fx.link.publications;
    ASSERT_TRUE(fx.run(C::CancelAccelCal{}));
    EXPECT_FALSE(fx.state.accel_cal_requested_pos.has_value());
    EXPECT_EQ(fx.link.publications - before, 2); // the line and the cleared position
}

TEST(VehicleCommands, GyroCalibrationClearsTheFeedbackOnlyAfterTheWrite) {
    Fixture fx;
    // An answer left over from an earlier calibration. If it survived a successful send, it could
    // be read as the answer to the new one.
    fx.state.feedback = protocol::Feedback{"PREFLIGHT_CALIBRATION — accepted", {}};
    fx.link.fail_writes = true;
    EXPECT_FALSE(fx.run(C::CalibrateGyro{}));
    EXPECT_TRUE(fx.state.feedback.has_value());

    fx.link.fail_writes = false;
    const int before = fx.link.publications;
    ASSERT_TRUE(fx.run(C::CalibrateGyro{}));
    EXPECT_FALSE(fx.state.feedback.has_value());
    EXPECT_EQ(fx.link.publications - before, 2); // the line and the cleared feedback
}

TEST(VehicleCommands, FlyToAddsTheHomeAltitude) {
    Fixture fx;
    fx.state.home_valid = true;
    fx.state.home_alt = 120;
    ASSERT_TRUE(fx.run(C::FlyTo{.lat = 47.1234567, .lon = -8.5, .alt = 30}));
    // The line rounds to six decimals, 47.1234567 becoming 47.123457, while the frame keeps all
    // seven as 471234567. It shows both the height asked for and the sum, 30 + 120 = 150.
    EXPECT_THAT(fx.link.lines,
                ElementsAre("MAVLink: fly-to 47.123457,-8.500000 alt 30m (MSL 150m)"));
    ASSERT_EQ(fx.link.frames.size(), 1u);
    expect_header(fx.link.frames[0], 2);
    // COMMAND_INT carries latitude and longitude as integers in 1e-7 degrees. As a float param, a
    // latitude near 47 would move in steps of about 0.4 m.
    const auto m = fx.link.frames[0].as<mavlink::msg::CommandInt>();
    EXPECT_EQ(m.command, 192);
    EXPECT_EQ(m.target_system, target);
    EXPECT_EQ(m.target_component, 0);
    // Frame 0 is MAVLink's global frame with altitude above mean sea level, which is why the home
    // altitude has to be added to z first.
    EXPECT_EQ(m.frame, 0);
    EXPECT_EQ(m.current, 0);
    EXPECT_EQ(m.autocontinue, 0);
    EXPECT_EQ(m.param1, -1.0f);
    EXPECT_EQ(m.param2, 1.0f);
    EXPECT_EQ(m.param3, 0.0f);
    EXPECT_EQ(m.param4, 0.0f);
    EXPECT_EQ(m.x, 471234567);
    EXPECT_EQ(m.y, -85000000);
    EXPECT_EQ(m.z, 150.0f);
}

TEST(VehicleCommands, FlyToIsRefusedWithoutHome) {
    Fixture fx;
    // An altitude of 0 is a legitimate home, so it cannot serve as the "unknown" mark;
    // `home_valid` alone decides. Without that check this command would go out as 30 m MSL.
    fx.state.home_alt = 0;
    ASSERT_TRUE(fx.run(C::FlyTo{.lat = 47, .lon = 8, .alt = 30}));
    EXPECT_THAT(fx.link.lines, ElementsAre("MAVLink: fly-to refused: home position unknown"));
    EXPECT_TRUE(fx.link.frames.empty());
}

TEST(VehicleCommands, SetHomeUsesTheGivenMslAltitude) {
    Fixture fx;
    ASSERT_TRUE(fx.run(C::SetHome{.lat = -33.5, .lon = 151.25, .alt_m = 40.5f}));
    EXPECT_THAT(fx.link.lines,
                ElementsAre("MAVLink: set home -33.500000,151.250000 alt 40.5m MSL"));
    expect_header(fx.link.frames.at(0), 2);
    const auto m = fx.link.frames[0].as<mavlink::msg::CommandInt>();
    EXPECT_EQ(m.command, 179);
    // In this command 0 means "use the given position"; 1 would make the vehicle take its current
    // one and ignore x, y and z.
    EXPECT_EQ(m.param1, 0.0f);
    EXPECT_EQ(m.x, -335000000);
    EXPECT_EQ(m.y, 1512500000);
    // Sent as given, with no home altitude added, unlike the fly-to.
    EXPECT_EQ(m.z, 40.5f);
}

TEST(VehicleCommands, ExternalPositionEstimateStampsSecondsSinceEpochModulo250) {
    Fixture fx;
    const C estimate = C::ExternalPositionEstimate{.lat = 1.5, .lon = 2.5, .acc_m = 3};
    // The first estimate of the session fixes the epoch: its stamp is 0.
    const protocol::Instant epoch = fx.clock.steady();
    ASSERT_TRUE(fx.run(estimate));
    EXPECT_EQ(fx.position_epoch, epoch);
    EXPECT_EQ(fx.link.frames.at(0).as<mavlink::msg::CommandInt>().param1, 0.0f);

    auto cx = fx.cx();
    // Only this context's time moves; it still shares the fixture's epoch, so the stamp is 300 mod
    // 250 = 50.
    cx.now = epoch + 300s;
    ASSERT_TRUE(engine::handle_vehicle_command(estimate, cx));
    EXPECT_TRUE(fx.link.lines.empty());
    expect_header(fx.link.frames.at(1), 2);
    const auto m = fx.link.frames[1].as<mavlink::msg::CommandInt>();
    EXPECT_EQ(m.command, 43003);
    EXPECT_EQ(m.param1, 50.0f);
    EXPECT_EQ(m.param2, 0.0f);
    EXPECT_EQ(m.param3, 3.0f);
    EXPECT_EQ(m.x, 15000000);
    EXPECT_EQ(m.y, 25000000);
    // The command has no altitude to give, so z says "unknown" as NaN; a 0 would read as a real
    // altitude.
    EXPECT_TRUE(std::isnan(m.z));
    EXPECT_EQ(fx.position_epoch, epoch); // fixed once for the session

    // Another session counts from its own first estimate.
    Fixture next;
    next.clock.advance(1000s);
    ASSERT_TRUE(next.run(estimate));
    // This comparison is what ties the epoch to the first estimate: 1000 s is a multiple of 250,
    // so a count from the clock's start would stamp 0 too.
    EXPECT_EQ(next.position_epoch, next.clock.steady());
    EXPECT_EQ(next.link.frames.at(0).as<mavlink::msg::CommandInt>().param1, 0.0f);

    // The fraction of a second is kept, the count wraps at 250 (251.5 gives 1.5), and a negative
    // age gives 0 instead of a negative stamp.
    EXPECT_FLOAT_EQ(engine::position_estimate_stamp(249500ms), 249.5f);
    EXPECT_FLOAT_EQ(engine::position_estimate_stamp(250s + 1500ms), 1.5f);
    EXPECT_EQ(engine::position_estimate_stamp(-5s), 0.0f);
}

TEST(VehicleCommands, DegreesSaturateAndTruncateTowardZero) {
    // 471234567.8 loses its fraction, and -1.9 below becomes -1, not -2: the cut is toward zero on
    // both sides.
    EXPECT_EQ(engine::to_deg_e7(47.12345678), 471234567);
    EXPECT_EQ(engine::to_deg_e7(-0.00000019), -1);
    // 300 degrees would be 3,000,000,000, beyond the int32 maximum of 2,147,483,647. Converting
    // such a double directly is undefined behaviour in C++, hence the clamp; NaN needs its own
    // case because it compares false with both limits.
    EXPECT_EQ(engine::to_deg_e7(300), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(engine::to_deg_e7(-300), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(engine::to_deg_e7(std::nan("")), 0);
}

TEST(VehicleCommands, GpsInputAtAKnownTime) {
    timebase::ManualClock clock(timebase::WallTime(1'700'000'000s));
    clock.advance(250ms);
    Fixture fx;
    auto cx = fx.cx();
    cx.wall = clock.wall();
    ASSERT_TRUE(engine::handle_vehicle_command(
        C::GpsInput{
            .lat = 10, .lon = -20, .alt_m = 100, .gps_id = 1, .hacc_m = 1.5f, .vacc_m = 2.5f},
        cx));
    EXPECT_TRUE(fx.link.lines.empty());
    expect_header(fx.link.frames.at(0), 2);
    const auto m = fx.link.frames[0].as<mavlink::msg::GpsInput>();
    // The microseconds count plain Unix time, without the 18 s that the week fields include.
    EXPECT_EQ(m.time_usec, 1'700'000'000'250'000u);
    EXPECT_EQ(m.time_week, 2288);
    // 1,700,000,000 - 315,964,800 + 18 = 1,384,035,218 s of GPS time, which is 2288 weeks and
    // 252,818 s; the clock's 250 ms make up the rest.
    EXPECT_EQ(m.time_week_ms, 252'818'250u); // GPS time, 18 leap seconds ahead of UTC
    EXPECT_EQ(m.gps_id, 1);
    EXPECT_EQ(m.fix_type, 3);
    EXPECT_EQ(m.lat, 100000000);
    EXPECT_EQ(m.lon, -200000000);
    EXPECT_EQ(m.alt, 100.0f);
    EXPECT_EQ(m.hdop, 1.0f);
    EXPECT_EQ(m.vdop, 0.0f);
    EXPECT_EQ(m.horiz_accuracy, 1.5f);
    EXPECT_EQ(m.vert_accuracy, 2.5f);
    // The bits 0x04, 0x08, 0x10 and 0x20 tell the receiver to ignore vdop, both velocities and the
    // speed accuracy. Altitude, hdop and the two position accuracies stay in use, so they must
    // hold real values.
    EXPECT_EQ(m.ignore_flags, 0x3C);
    EXPECT_EQ(m.satellites_visible, 99);
    EXPECT_EQ(m.yaw, 0);

    // Before the Unix epoch everything is 0.
    EXPECT_EQ(engine::gps_week_time(timebase::WallTime(-5s)).unix_usec, 0u);
}

// The week and its milliseconds count GPS time, 18 s ahead of UTC, so a GPS week ends 18 s
// before the UTC instant a leap-free count would give.
TEST(VehicleCommands, GpsWeekTimeCountsLeapSeconds) {
    constexpr std::int64_t gps_epoch = 315'964'800; // 1980-01-06 00:00:00 UTC
    constexpr std::int64_t week = 604'800;
    struct Case {
        std::chrono::milliseconds unix_time;
        std::uint16_t week;
        std::uint32_t week_ms;
    };
    // The offset is a constant 18 s for each instant from the GPS epoch on, not looked up by date.
    // Half a second before the rollover, week - 18.5 + 18 gives 604,799.5 s, still week 0; at week
    // - 18 the sum is exactly one week.
    const Case cases[] = {
        {100s, 0, 0},                                 // before the GPS epoch
        {std::chrono::seconds(gps_epoch), 0, 18'000}, // the epoch itself
        {std::chrono::seconds(gps_epoch + week - 19) + 500ms, 0, 604'799'500}, // last of week 0
        {std::chrono::seconds(gps_epoch + week - 18), 1, 0},                   // week 1 begins
        {std::chrono::seconds(gps_epoch + 2288 * week) + 1ms, 2288, 18'001},
    };
    for (const Case& c : cases) {
        const engine::GpsWeekTime t = engine::gps_week_time(timebase::WallTime(c.unix_time));
        EXPECT_EQ(t.week, c.week) << c.unix_time.count();
        EXPECT_EQ(t.week_ms, c.week_ms) << c.unix_time.count();
    }
}

TEST(VehicleCommands, SetOriginAndManualControl) {
    Fixture fx;
    ASSERT_TRUE(fx.run(C::SetOrigin{.lat = 1.25, .lon = 2.5, .alt_m = 12.3456f}));
    EXPECT_THAT(fx.link.take_lines(),
                ElementsAre("MAVLink: set GPS global origin 1.250000,2.500000 alt 12.3456m"));
    // Taking the lines and frames empties the link, so the checks after the second command see
    // only what that command produced.
    auto frames = fx.link.take();
    ASSERT_EQ(frames.size(), 1u);
    expect_header(frames[0], 2);
    const auto o = frames[0].as<mavlink::msg::SetGpsGlobalOrigin>();
    EXPECT_EQ(o.target_system, target);
    EXPECT_EQ(o.latitude, 12500000);
    EXPECT_EQ(o.longitude, 25000000);
    // Millimetres, cut and not rounded: 12.3456 m is 12345.6 mm.
    EXPECT_EQ(o.altitude, 12345);
    EXPECT_EQ(o.time_usec, 0u);

    ASSERT_TRUE(fx.run(C::ManualControl{.x = 100, .y = -200, .z = 500, .r = -1000, .buttons = 5}));
    EXPECT_TRUE(fx.link.lines.empty());
    frames = fx.link.take();
    ASSERT_EQ(frames.size(), 1u);
    expect_header(frames[0], 1);
    // A MAVLink 1 frame cannot carry a message's extension fields, so the payload must end after
    // the base ones.
    EXPECT_EQ(frames[0].frame().payload.size(), mavlink::msg::ManualControl::msg_min_length);
    const auto mc = frames[0].as<mavlink::msg::ManualControl>();
    EXPECT_EQ(mc.target, target);
    EXPECT_EQ(mc.x, 100);
    EXPECT_EQ(mc.y, -200);
    EXPECT_EQ(mc.z, 500);
    EXPECT_EQ(mc.r, -1000);
    EXPECT_EQ(mc.buttons, 5);
}

TEST(VehicleCommands, StreamRateFrames) {
    FakeLink link;
    // Each pair is a stream id and its rate; the frames must go out in this order.
    const engine::StreamRatePairs rates = {{10, 4}, {11, 2}, {6, 3}, {2, 1}, {3, 5}};
    ASSERT_TRUE(engine::send_stream_rates(link, 3, rates, true));
    auto frames = link.take();
    // One request for each of the five pairs, then one message interval command because the last
    // argument is true.
    ASSERT_EQ(frames.size(), 6u);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        expect_header(frames[i], 1);
        const auto r = frames[i].as<mavlink::msg::RequestDataStream>();
        EXPECT_EQ(r.target_system, 3);
        EXPECT_EQ(r.target_component, 0);
        EXPECT_EQ(r.req_stream_id, rates[i].first);
        EXPECT_EQ(r.req_message_rate, rates[i].second);
        EXPECT_EQ(r.start_stop, 1);
    }
    const auto interval = frames[5].as<mavlink::msg::CommandLong>();
    EXPECT_EQ(interval.command, 511);
    EXPECT_EQ(interval.param1, 24.0f);
    // The interval is in microseconds, so 500000 asks for message 24 twice a second.
    EXPECT_EQ(interval.param2, 500000.0f);

    ASSERT_TRUE(engine::send_stream_rates(link, 3, {}, true));
    EXPECT_EQ(link.take().size(), 1u); // only the interval
    // With the flag false the interval command is left out and just the five stream requests
    // remain.
    ASSERT_TRUE(engine::send_stream_rates(link, 3, rates, false));
    EXPECT_EQ(link.take().size(), 5u);
}

} // namespace

} // namespace engine_vehicle_commands_test
