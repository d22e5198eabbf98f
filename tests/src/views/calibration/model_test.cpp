/*
 * Checks the calibration screen's logic without drawing it. The tests build a protocol::FcState by
 * hand as the vehicle's side, keep the screen's own side in a cal::CalibrationUi, and compare the
 * commands and console lines that come out. User actions go through cal::step, which takes the
 * time as an argument and gives back an empty ActionResult when it refuses. Vehicle reports come
 * in through the follow functions and cal::capture, which stand for what happens frame by frame.
 * Many cases therefore depend on call order: what was already in the state when a run starts is
 * stale, and only a later change counts.
 */
#include "vehicle/vehicle_tables.hpp"
#include "views/calibration/compass.hpp"
#include "views/calibration/model.hpp"
#include "views/calibration/radio.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

namespace views_calibration_model_test {

namespace {

namespace cal = views::calibration;
using namespace std::chrono_literals;
using protocol::Command;
using Commands = std::vector<Command>;

// A fixed instant, far enough from the clock's epoch that tests can subtract a report age of a
// minute and still be in positive time. Waits are tested by adding to it, so nothing sleeps.
const timebase::SteadyTime t0 = timebase::SteadyTime(std::chrono::hours(24));

// A connected MAVLink vehicle with the given parameters; the rest keeps FcState's defaults, which
// the tests rely on to mean disarmed. Values pass through float, which holds integers up to
// 16777216 exactly, so device ids such as 131874 arrive unchanged.
protocol::FcState vehicle(std::initializer_list<std::pair<const char*, float>> params = {}) {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    // Must stay a reference: a plain auto would fill a local copy and leave fc without parameters.
    auto& table = fc.params.edit();
    // Each parameter gets type 4, so a 4 in an expected SetParam shows that the type came from
    // this table. Tests that must tell types apart overwrite it afterwards.
    for (const auto& [name, value] : params)
        table[name] = protocol::Parameter{.value = value, .param_type = 4};
    return fc;
}

// Replaces the vehicle's feedback. The level is Ok even for texts that report a failure, so the
// tests that expect a failed run show that the words decide, not the level.
void say(protocol::FcState& fc, std::string text) {
    fc.feedback = protocol::Feedback{std::move(text), protocol::FeedbackLevel::Ok};
}

// The console lines of a run of calls, in order; an action's commands pass through.
struct Console {
    // Calls that had nothing to say return nullopt and leave no entry, so a test can pass on each
    // result without checking it first.
    void add(std::optional<std::string> line) {
        if (line) lines.push_back(std::move(*line));
    }
    // Keeps the line and hands back the commands, so one expression can run an action, log it and
    // compare what it sends.
    Commands add(cal::ActionResult result) {
        add(std::move(result.line));
        return result.commands;
    }
    // Empties the list as it returns it: the next check sees only lines added since.
    std::vector<std::string> take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
};

// One frame of the accelerometer section as the view runs it.
void frame(cal::CalibrationUi& ui, const protocol::FcState& fc, Console& console) {
    // Following comes before echoing, because echo_feedback records the text in ui.last_feedback;
    // in this order follow_accel looks at a new text before it is marked as echoed.
    console.add(cal::follow_accel(ui, fc));
    console.add(cal::echo_feedback(ui, fc));
}

// --- Frame ---------------------------------------------------------------------------------------

TEST(CalibrationFrame, GuardsNeedAConnectedMavlinkLink) {
    auto fc = vehicle();
    EXPECT_EQ(cal::screen_of(fc), cal::Screen::Body);
    fc.protocol = "CRSF (RC Radio)";
    EXPECT_EQ(cal::screen_of(fc), cal::Screen::NotMavlink);
    // The protocol is still the CRSF one here, so this also shows that the missing connection is
    // reported ahead of the wrong protocol.
    fc.connected = false;
    EXPECT_EQ(cal::screen_of(fc), cal::Screen::NotConnected);
}

// Six of the eight texts stay. "RCx mapping odd" is dropped while "RC not calibrated" is kept, so
// starting with RC is not enough. The result is in byte order: "AHRS" precedes "Accels" because
// 'H' sorts before 'c'.
TEST(CalibrationFrame, PrearmFilterKeepsCalibrationTexts) {
    const protocol::TextSet failures = {
        "RC not calibrated", "RCx mapping odd",     "Compass not healthy", "Battery low",
        "AHRS: waiting",     "Accels inconsistent", "Gyros inconsistent",  "Baro not healthy"};
    EXPECT_EQ(cal::prearm_issues(failures),
              (std::vector<std::string>{"AHRS: waiting", "Accels inconsistent", "Baro not healthy",
                                        "Compass not healthy", "Gyros inconsistent",
                                        "RC not calibrated"}));
}

// Five echo calls give two lines: no feedback, a repeated text and a text on another subject each
// give none. "GYRO" in capitals still counts as a calibration text.
TEST(CalibrationFrame, FeedbackEchoedOnceAndOnlyWhenItConcernsCalibration) {
    cal::CalibrationUi ui;
    auto fc = vehicle();
    Console console;
    console.add(cal::echo_feedback(ui, fc)); // no feedback: nothing
    say(fc, "Calibration successful");
    console.add(cal::echo_feedback(ui, fc));
    console.add(cal::echo_feedback(ui, fc));
    say(fc, "Mode changed");
    console.add(cal::echo_feedback(ui, fc));
    say(fc, "GYRO cal ok");
    console.add(cal::echo_feedback(ui, fc));
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{"[FC] Calibration successful", "[FC] GYRO cal ok"}));
    EXPECT_EQ(ui.last_feedback, "GYRO cal ok");
}

// --- Board orientation ---------------------------------------------------------------------------

TEST(CalibrationOrientation, ValueReadTruncatedAndClamped) {
    struct Case {
        float value;
        std::uint8_t code;
        std::string_view name;
    };
    // 300 is clamped to 255 and -1 to 0, while 4.9 is cut to 4, not rounded to 5. Codes without a
    // name, here 41 and 255, show "?", but the much higher 102 has one.
    const Case cases[] = {{300.0f, 255, "?"},
                          {-1.0f, 0, "None"},
                          {4.9f, 4, "Yaw180"},
                          {41.0f, 41, "?"},
                          {102.0f, 102, "Custom 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto fc = vehicle({{"AHRS_ORIENTATION", c.value}});
        EXPECT_EQ(cal::current_orientation(fc.params), c.code);
        EXPECT_EQ(cal::orientation_name(c.code), c.name);
    }
    // A missing parameter is not the same as code 0, which is a real orientation called "None".
    EXPECT_EQ(cal::current_orientation(vehicle().params), std::nullopt);
    EXPECT_EQ(cal::orientation_item(2), "2: Yaw90");
    EXPECT_EQ(cal::orientation_names.size(), 46u);
}

TEST(CalibrationOrientation, ApplyWritesTheChoiceWithTheParametersType) {
    cal::CalibrationUi ui;
    auto fc = vehicle({{"AHRS_ORIENTATION", 0}});
    EXPECT_FALSE(cal::follow_orientation(ui, fc).apply_enabled); // nothing picked
    ui.orientation_choice = 2;
    // The row shows the pending choice 2 rather than the reported 0, and Apply is on because the
    // two differ.
    const auto row = cal::follow_orientation(ui, fc);
    EXPECT_EQ(row.shown, 2);
    EXPECT_TRUE(row.apply_enabled);
    // The last value of SetParam, 4, is the type the parameter has in the vehicle's table. Sending
    // the command does not change fc: the value there changes only when the test plays the
    // vehicle's report below.
    EXPECT_EQ(cal::step(ui, fc, cal::act::ApplyOrientation{}, t0),
              (cal::ActionResult{{Command::SetParam{"AHRS_ORIENTATION", 2, 4}},
                                 "[GCS] Set AHRS_ORIENTATION=2 (Yaw90)"}));
    EXPECT_EQ(ui.orientation_choice, 2); // pending until the vehicle reports it

    fc.params.edit()["AHRS_ORIENTATION"].value = 2;
    // The choice now equals the reported value, and that is what clears it; until then it survives
    // the frames in between.
    cal::follow_orientation(ui, fc);
    EXPECT_EQ(ui.orientation_choice, std::nullopt);
}

TEST(CalibrationOrientation, ApplyNeedsAKnownDifferentValueAndADisarmedVehicle) {
    cal::CalibrationUi ui;
    // Picking what the vehicle already reports: Apply stays off, the choice goes next frame.
    auto fc = vehicle({{"AHRS_ORIENTATION", 4}});
    ui.orientation_choice = 4;
    // Asked before follow_orientation, which drops the choice. Afterwards the answer would be no
    // merely because nothing is picked.
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::ApplyOrientation{}, t0));
    EXPECT_FALSE(cal::follow_orientation(ui, fc).apply_enabled);
    EXPECT_EQ(ui.orientation_choice, std::nullopt);
    // Unknown vehicle value: the shown code is the choice, Apply stays off.
    auto missing = vehicle();
    // With neither a reported value nor a choice, the row falls back to code 0.
    EXPECT_EQ(cal::follow_orientation(ui, missing).shown, 0);
    ui.orientation_choice = 8;
    const auto row = cal::follow_orientation(ui, missing);
    EXPECT_EQ(row.shown, 8);
    EXPECT_FALSE(row.apply_enabled);
    // step refuses by itself, with no command and no line, so a click that gets past the disabled
    // button still sends nothing.
    EXPECT_EQ(cal::step(ui, missing, cal::act::ApplyOrientation{}, t0), cal::ActionResult{});
    // Armed.
    fc.armed = true;
    // The vehicle reports 4 and the choice is 8, which would enable Apply when disarmed: only the
    // armed flag keeps it off.
    ui.orientation_choice = 8;
    EXPECT_FALSE(cal::follow_orientation(ui, fc).apply_enabled);
}

TEST(CalibrationOrientation, TrimInDegreesOnlyWithBothAxes) {
    // The parameters are in radians: 0.01 × 180/π = 0.573 and -0.02 × 180/π = -1.146, shown with a
    // sign and two decimals.
    EXPECT_EQ(cal::trim_text(vehicle({{"AHRS_TRIM_X", 0.01f}, {"AHRS_TRIM_Y", -0.02f}}).params),
              "roll +0.57°  pitch -1.15°");
    EXPECT_EQ(cal::trim_text(vehicle({{"AHRS_TRIM_X", 0.01f}}).params), std::nullopt);
}

// --- 6-point accelerometer calibration ----------------------------------------------------------

class SixPoint : public ::testing::Test {
protected:
    // Runs the start action and logs its line. gtest builds a new fixture for each test, but a
    // test that loops over cases has to reset ui and fc itself before it starts again.
    Commands start() { return console.add(cal::step(ui, fc, cal::act::Start6Point{}, t0)); }
    // Clicks a tile by its position index, 0 to 5. A refused click returns no commands and logs
    // nothing.
    Commands click(std::uint8_t i) {
        return console.add(cal::step(ui, fc, cal::act::AckPosition{i}, t0));
    }
    // Sets what the vehicle reports and runs one frame on it. The same field carries the final
    // results, so 100 and 200 are passed here too, and nullopt stands for no request.
    void vehicle_asks(std::optional<std::uint8_t> p) {
        fc.accel_cal_requested_pos = p;
        frame(ui, fc, console);
    }
    std::vector<std::string> log() { return console.take(); }

    Console console;
    cal::CalibrationUi ui;
    protocol::FcState fc = vehicle();
};

TEST_F(SixPoint, StartAsksForLevelAndFollowsTheVehicle) {
    EXPECT_EQ(start(), (Commands{Command::CalibrateAccel6Point{}}));
    EXPECT_EQ(log(), (std::vector<std::string>{"6-point accel calibration started"}));
    EXPECT_TRUE(cal::accel_running(ui));
    // The start itself presumes LEVEL, before the vehicle has asked for anything, so a tile is lit
    // at once.
    EXPECT_EQ(ui.accel_requested, 0);
    EXPECT_EQ(cal::tile_of(ui, 0).look, cal::TileLook::Highlighted);
    vehicle_asks(3);
    EXPECT_EQ(ui.accel_requested, 3);
    EXPECT_EQ(cal::instruction_text(ui), "Place vehicle NOSE DOWN and click the button above");
    // 7 is neither a position from 0 to 5 nor a result, so the last valid request stands and the
    // run goes on.
    vehicle_asks(7); // ignored
    EXPECT_EQ(ui.accel_requested, 3);
    EXPECT_TRUE(cal::accel_running(ui));
}

TEST_F(SixPoint, OnlyTheRequestedTileTakesAClick) {
    start();
    vehicle_asks(0);
    // Drops the start line so that the next log check covers the clicks alone.
    log();
    EXPECT_TRUE(click(2).empty()); // the vehicle asked for LEVEL
    EXPECT_FALSE(ui.accel_done[2]);
    // Tiles count from 0 but the acknowledgement counts from 1: tile 0 sends 1, and tile 1 sends 2
    // below.
    EXPECT_EQ(click(0), (Commands{Command::AccelCalAckPosition{1}}));
    EXPECT_EQ(log(), (std::vector<std::string>{"Accel cal: LEVEL done"}));
    const auto done = cal::tile_of(ui, 0);
    EXPECT_EQ(done.look, cal::TileLook::Done);
    EXPECT_EQ(done.text, "LEVEL ✓");
    EXPECT_FALSE(done.clickable);
    // The vehicle still asks for position 0 here, so it is the done flag that stops a second
    // acknowledgement.
    EXPECT_TRUE(click(0).empty()); // not twice
    vehicle_asks(1);
    EXPECT_EQ(click(1), (Commands{Command::AccelCalAckPosition{2}}));
}

// One text names one position: the one the vehicle asks for, or, once that is done, the wait for
// its next request.
TEST_F(SixPoint, InstructionAndNextNeverDisagree) {
    // In each row at most one of instruction and next has a text. In done, {true} sets only
    // position 0 and leaves the other five false.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> requested;
        std::array<bool, 6> done;
        std::optional<std::string> instruction, next;
    };
    // The position named while waiting is the first one not done: with LEVEL done it is LEFT, with
    // LEVEL and LEFT done it is RIGHT. A request out of order, such as 3, wins over that sequence.
    // With all six done both texts go, even though 5 is still requested.
    const Case cases[] = {
        {"asked for LEVEL", 0, {}, "Place vehicle LEVEL and click the button above", std::nullopt},
        {"LEVEL done, not asked again yet",
         0,
         {true},
         "LEVEL done — waiting for the vehicle to ask for LEFT",
         std::nullopt},
        {"asked for LEFT",
         1,
         {true},
         "Place vehicle LEFT and click the button above",
         std::nullopt},
        {"asked out of order",
         3,
         {true},
         "Place vehicle NOSE DOWN and click the button above",
         std::nullopt},
        {"nothing asked",
         std::nullopt,
         {true, true},
         std::nullopt,
         "Next: place vehicle RIGHT and click"},
        {"all done", 5, {true, true, true, true, true, true}, std::nullopt, std::nullopt},
    };
    // One start is enough for all rows: it puts the accelerometer run into progress, and each row
    // then overwrites just the request and the done flags.
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.accel_requested = c.requested;
        ui.accel_done = c.done;
        EXPECT_EQ(cal::instruction_text(ui), c.instruction);
        EXPECT_EQ(cal::next_text(ui), c.next);
    }
}

TEST_F(SixPoint, VehicleResultEndsTheRun) {
    struct Case {
        std::uint8_t result;
        bool all_done;
        const char* line;
    };
    // 100 ends the run as a success and 200 as a failure.
    const Case cases[] = {{100, true, "6-point accelerometer calibration complete"},
                          {200, false, "6-point accelerometer calibration failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The previous case leaves its result in fc and its flags in ui. Without both resets the
        // next run would begin with a stale result and tiles already done.
        ui = {};
        fc = vehicle();
        start();
        vehicle_asks(0);
        click(0);
        log();
        vehicle_asks(c.result);
        EXPECT_FALSE(cal::accel_running(ui));
        EXPECT_EQ(ui.accel_requested, std::nullopt);
        EXPECT_TRUE(ui.accel_done[0]); // done flags kept on failure, all set on success
        // Position 5 was never clicked, so its flag can be set only by the success result marking
        // all six.
        EXPECT_EQ(ui.accel_done[5], c.all_done);
        EXPECT_EQ(log(), (std::vector<std::string>{c.line}));
    }
}

TEST_F(SixPoint, FeedbackTextEndsTheRun) {
    struct Case {
        const char* text;
        std::optional<bool> success;
    };
    // Case does not matter: both "FAILED" and "failed" end the run. The vehicle's prompt to place
    // it LEFT is neither outcome, so the run continues.
    const Case cases[] = {{"Calibration successful", true},
                          {"Accel cal complete", true},
                          {"Calibration FAILED", false},
                          {"accel cal failed: timeout", false},
                          {"Place vehicle LEFT and press any key.", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ui = {};
        fc = vehicle();
        // Started before the text is set, so the text is new to this run; one that was there
        // before the start would be ignored as stale.
        start();
        log();
        say(fc, c.text);
        frame(ui, fc, console);
        EXPECT_EQ(cal::accel_running(ui), !c.success.has_value());
        if (c.success) {
            // Position 3 was not clicked: success marks it done along with the others, failure
            // leaves it as it was.
            EXPECT_EQ(ui.accel_done[3], *c.success);
        }
    }
}

TEST_F(SixPoint, SixClicksWaitForTheVehiclesResult) {
    start();
    for (std::uint8_t i = 0; i < 6; ++i) {
        vehicle_asks(i);
        click(i);
    }
    // Two more frames with nothing new from the vehicle: six done tiles alone must not be taken
    // for a finished calibration.
    frame(ui, fc, console);
    frame(ui, fc, console);
    EXPECT_TRUE(cal::accel_running(ui));
    EXPECT_TRUE(cal::accel_awaiting_result(ui));
    // Reading the log also empties it, so the check after the result sees only the lines that the
    // result adds.
    for (const std::string& line : log())
        EXPECT_EQ(line.find("complete"), std::string::npos) << line;
    vehicle_asks(100);
    // The same 100 seen in a second frame adds no second line, because the run is already over.
    vehicle_asks(100);
    EXPECT_EQ(log(), (std::vector<std::string>{"6-point accelerometer calibration complete"}));
    EXPECT_FALSE(cal::accel_running(ui));
}

TEST_F(SixPoint, StaleResultOfThePreviousRunDoesNotEndANewRun) {
    // The previous run ended: the vehicle's 100 and its text stay in the state.
    fc.accel_cal_requested_pos = 100;
    say(fc, "Calibration successful");
    // A frame before the start, so the old text has been echoed and recorded by the time the new
    // run begins.
    frame(ui, fc, console);
    start();
    // Several frames, because a stale result must stay ignored for as long as it is unchanged, not
    // just in the first one.
    for (int i = 0; i < 3; ++i)
        frame(ui, fc, console);
    EXPECT_TRUE(cal::accel_running(ui));
    EXPECT_EQ(ui.accel_requested, 0);
    // The vehicle moves on: the new run follows it, and the same result later ends it.
    vehicle_asks(0);
    // The field went 100, 0, 100. The 0 in between is what makes the second 100 a new result.
    vehicle_asks(100);
    EXPECT_FALSE(cal::accel_running(ui));

    // A stale failure text is ignored until a new text arrives.
    fc = vehicle();
    say(fc, "Calibration FAILED");
    ui = {};
    // No frame has run on the failure text yet, so nothing has echoed it. The start itself has to
    // take note of the text it finds, or the next frame would end the run as failed.
    start();
    frame(ui, fc, console);
    EXPECT_TRUE(cal::accel_running(ui));
    say(fc, "Calibration successful");
    frame(ui, fc, console);
    EXPECT_FALSE(cal::accel_running(ui));
    EXPECT_TRUE(ui.accel_done[5]);
}

TEST_F(SixPoint, RestartCancelsThenStartsAndForgetsTheCurrentPosition) {
    start();
    vehicle_asks(2);
    log();
    // The order of the two commands is part of the check: the old run has to be cancelled before
    // the new one starts, as a cancel sent last would stop the new one.
    EXPECT_EQ(console.add(cal::step(ui, fc, cal::act::RestartAccel{}, t0)),
              (Commands{Command::CancelAccelCal{}, Command::CalibrateAccel6Point{}}));
    EXPECT_EQ(log(), (std::vector<std::string>{"6-point accel calibration restarted"}));
    EXPECT_EQ(ui.accel_requested, 0);
    frame(ui, fc, console); // the old request is stale
    EXPECT_EQ(ui.accel_requested, 0);
    // The request has to change before it counts again. Going from 2 straight to 2 would look like
    // the stale request left from before the restart.
    vehicle_asks(std::nullopt); // the cancel cleared it
    vehicle_asks(2);            // a real new request of the same position counts
    EXPECT_EQ(ui.accel_requested, 2);
}

TEST_F(SixPoint, CancelStaysPossibleWhileArmed) {
    start();
    // Works without a request from the vehicle, because the start already set position 0 as the
    // requested one.
    click(0);
    fc.armed = true;
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::RestartAccel{}, t0));
    // Cancel sends its command without a console line and, unlike a failure reported by the
    // vehicle, clears the done flags as well.
    EXPECT_EQ(cal::step(ui, fc, cal::act::CancelAccel{}, t0),
              (cal::ActionResult{{Command::CancelAccelCal{}}, std::nullopt}));
    EXPECT_FALSE(cal::accel_running(ui));
    EXPECT_FALSE(ui.accel_done[0]);
    EXPECT_EQ(ui.accel_requested, std::nullopt);
}

TEST(CalibrationTiles, PulseAndHighlight) {
    // The highlight falls from 1 to 0 over a third and is half-way at a sixth. That middle point
    // is compared with a tolerance because 1/6 has no exact binary value.
    EXPECT_FLOAT_EQ(cal::pulse(0), 1);
    EXPECT_FLOAT_EQ(cal::pulse(1.0 / 3.0), 0);
    EXPECT_NEAR(cal::pulse(1.0 / 6.0), 0.5, 1e-6);
    EXPECT_EQ(cal::highlight_fill(0), theme::rgb(220, 180, 40));
    EXPECT_EQ(cal::highlight_fill(1), theme::rgb(255, 240, 180));
    // Positions run from 0 to 5, so 6 is the first index past the end.
    EXPECT_EQ(cal::position_name(6), "?");
}

// --- Actions -------------------------------------------------------------------------------------

TEST(CalibrationActions, EachButtonSendsItsCommandsAndLine) {
    struct Case {
        cal::Action action;
        Commands commands;
        const char* line; // empty: nothing queued
    };
    const Case cases[] = {
        {cal::act::RebootFc{}, {Command::Reboot{}}, ""},
        {cal::act::LevelHorizon{}, {Command::Calibrate{}}, "Level horizon calibration sent"},
        {cal::act::SimpleAccel{},
         {Command::CalibrateAccelSimple{}},
         "Simple accel calibration sent"},
        {cal::act::CalibrateBaro{},
         {Command::CalibrateBaro{}},
         "Baro ground-pressure calibration sent"},
        {cal::act::CalibrateGyro{},
         {Command::CalibrateGyro{}},
         "Gyro calibration started — keep vehicle still"},
        {cal::act::StartMag{},
         {Command::StartMagCal{}},
         "Compass calibration started — rotate vehicle slowly in all directions"},
        {cal::act::AcceptMag{}, {Command::AcceptMagCal{}}, "Compass calibration accepted"},
        {cal::act::CancelMag{}, {Command::CancelMagCal{}}, "Compass calibration cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new ui for each case: some actions leave state behind, such as the gyro wait, which
        // would change what the next one may do.
        cal::CalibrationUi ui;
        const cal::ActionResult result = cal::step(ui, vehicle(), c.action, t0);
        EXPECT_EQ(result.commands, c.commands);
        // Looks at the first character: for "" it is the terminator, and the expected line becomes
        // nullopt instead of an empty string.
        EXPECT_EQ(result.line, *c.line ? std::optional<std::string>(c.line) : std::nullopt);
    }
}

TEST(CalibrationActions, ArmedLeavesOnlyTheStopButtons) {
    cal::CalibrationUi ui;
    auto fc = vehicle({{"AHRS_ORIENTATION", 0}, {"COMPASS_PRIO1_ID", 0}});
    // Gives several actions what they need apart from being disarmed: a choice that differs from
    // the reported 0, a six-point run, a radio capture and a compass calibration in progress.
    ui.orientation_choice = 2;
    ui.accel_mode = cal::AccelCalMode::SixPoint;
    ui.rc_state = cal::RcCalState::Capturing;
    fc.mag_cal_active = true;
    fc.gps_fix = 3;
    fc.armed = true;
    const cal::Action blocked[] = {
        cal::act::ApplyOrientation{}, cal::act::RebootFc{},      cal::act::RestartAccel{},
        cal::act::CalibrateGyro{},    cal::act::CalibrateBaro{}, cal::act::StartMag{},
        cal::act::AcceptMag{},        cal::act::RestartMag{},    cal::act::FixedYaw{},
        cal::act::BeginCapture{},     cal::act::CaptureTrim{}};
    for (const cal::Action& a : blocked) {
        // An action is a variant without a name to print, so its index identifies the one that
        // failed.
        SCOPED_TRACE(a.index());
        EXPECT_FALSE(cal::allowed(ui, fc, a, t0));
        // Both the button's check and the action itself must refuse; one without the other would
        // let a command through or show a dead button.
        EXPECT_EQ(cal::step(ui, fc, a, t0), cal::ActionResult{});
    }
    for (const cal::Action& a :
         {cal::Action{cal::act::CancelAccel{}}, cal::Action{cal::act::CancelMag{}},
          cal::Action{cal::act::AbortRadio{}}}) {
        SCOPED_TRACE(a.index());
        EXPECT_TRUE(cal::allowed(ui, fc, a, t0));
    }
    // Nothing but the armed flag changes here, which shows that it was what blocked RestartMag
    // above.
    fc.armed = false;
    EXPECT_TRUE(cal::allowed(ui, fc, cal::act::RestartMag{}, t0));
    fc.mag_cal_active = false; // Restart only while the vehicle calibrates
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::RestartMag{}, t0));
}

TEST(CalibrationActions, CompassRestartCancelsThenStarts) {
    cal::CalibrationUi ui;
    auto fc = vehicle();
    fc.mag_cal_active = true;
    EXPECT_EQ(cal::step(ui, fc, cal::act::RestartMag{}, t0),
              (cal::ActionResult{{Command::CancelMagCal{}, Command::StartMagCal{}},
                                 "Compass calibration restarted"}));
}

// --- Gyro ----------------------------------------------------------------------------------------

TEST(CalibrationGyro, WaitEndsAfterMoreThan35WholeSeconds) {
    cal::CalibrationUi ui;
    const auto fc = vehicle();
    cal::step(ui, fc, cal::act::CalibrateGyro{}, t0);
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::CalibrateGyro{}, t0)); // no second request
    // While the wait lasts the screen asks to be redrawn. follow_gyro notices the time-out only
    // when it is called, so frames have to keep coming.
    EXPECT_TRUE(cal::wants_redraw(ui));
    // Only whole seconds count: 35.9 s is cut to 35, which is not more than 35, so the wait goes
    // on. At 36 s it ends with the line.
    EXPECT_EQ(cal::follow_gyro(ui, fc, t0 + 35900ms), std::nullopt);
    EXPECT_TRUE(ui.gyro_started);
    EXPECT_EQ(cal::follow_gyro(ui, fc, t0 + 36s), "Gyro calibration: no ACK within 35 s");
    EXPECT_FALSE(ui.gyro_started);
}

// The link clears the feedback when it sends the request, so an acknowledgement in the same words
// as the previous one still ends the wait (and is echoed again).
TEST(CalibrationGyro, RepeatedAcknowledgementTextEndsTheWaitAfterAClear) {
    cal::CalibrationUi ui;
    auto fc = vehicle();
    Console console;
    say(fc, "PREFLIGHT_CALIBRATION — accepted");
    console.add(cal::echo_feedback(ui, fc));
    console.add(cal::step(ui, fc, cal::act::CalibrateGyro{}, t0));
    fc.feedback.reset();
    // This frame sees the cleared feedback. Without it the text below would equal the last one
    // known and would not count as new, so the wait would go on.
    console.add(cal::follow_gyro(ui, fc, t0 + 1s));
    console.add(cal::echo_feedback(ui, fc));
    say(fc, "PREFLIGHT_CALIBRATION — accepted");
    console.add(cal::follow_gyro(ui, fc, t0 + 2s));
    console.add(cal::echo_feedback(ui, fc));
    EXPECT_FALSE(ui.gyro_started);
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{"[FC] PREFLIGHT_CALIBRATION — accepted",
                                        "Gyro calibration started — keep vehicle still",
                                        "[FC] PREFLIGHT_CALIBRATION — accepted"}));
}

TEST(CalibrationGyro, WaitEndsOnNewAcknowledgement) {
    cal::CalibrationUi ui;
    auto fc = vehicle();
    say(fc, "PREFLIGHT_CALIBRATION — accepted"); // from an earlier calibration
    cal::echo_feedback(ui, fc);
    cal::step(ui, fc, cal::act::CalibrateGyro{}, t0);
    cal::follow_gyro(ui, fc, t0 + 1s);
    // The old text is still in place and was never cleared, so it does not answer this request.
    EXPECT_TRUE(ui.gyro_started); // not new
    // A failure answers the request as well and ends the wait, and the name is matched in lower
    // case too.
    say(fc, "preflight_calibration — failed");
    cal::follow_gyro(ui, fc, t0 + 2s);
    EXPECT_FALSE(ui.gyro_started);
}

// --- Compass -------------------------------------------------------------------------------------

TEST(CalibrationCompass, GroupVisibility) {
    // One offset is enough to show a compass, even without a device id.
    const auto only_x = cal::compass_groups(vehicle({{"COMPASS_OFS_X", 12.5f}}).params);
    ASSERT_EQ(only_x.size(), 1u);
    EXPECT_EQ(only_x[0].compass, 1);
    EXPECT_EQ(only_x[0].dev_id, std::nullopt);
    // Both texts fill eight columns, so the numbers line up. The dash takes one column although it
    // is three bytes in UTF-8.
    EXPECT_EQ(cal::offset_text(only_x[0].offsets[1]), "       —");
    EXPECT_EQ(cal::offset_text(only_x[0].offsets[0]), "    12.5");
    // The magnitude needs all three axes; a partial one would look smaller than it is.
    EXPECT_EQ(cal::offset_magnitude(only_x[0]), std::nullopt);

    // A device id that is present and 0 hides the compass, even though it has an offset.
    const auto hidden =
        cal::compass_groups(vehicle({{"COMPASS_DEV_ID2", 0}, {"COMPASS_OFS2_X", 3}}).params);
    EXPECT_TRUE(hidden.empty());

    const auto two = cal::compass_groups(vehicle({{"COMPASS_DEV_ID", 97539},
                                                  {"COMPASS_DEV_ID3", 131874},
                                                  {"COMPASS_OFS3_X", 3},
                                                  {"COMPASS_OFS3_Y", 4},
                                                  {"COMPASS_OFS3_Z", 0}})
                                             .params);
    ASSERT_EQ(two.size(), 2u);
    // The number is the compass's own, not its place in the list: compass 2 has no parameters, so
    // compass 3 comes second.
    EXPECT_EQ(two[1].compass, 3);
    EXPECT_EQ(cal::dev_id_text(*two[0].dev_id), "DEV_ID 0x00017D03");
    // The root of 3² + 4² + 0² is 5.
    EXPECT_FLOAT_EQ(*cal::offset_magnitude(two[1]), 5);
}

TEST(CalibrationCompass, MagnitudeColourAndDeviceLabel) {
    using S = views::toolkit::Severity;
    // Each limit belongs to the worse side: 400 is already a warning and 600 already a fault.
    EXPECT_EQ(cal::magnitude_severity(399.9f), S::Good);
    EXPECT_EQ(cal::magnitude_severity(400), S::Warning);
    EXPECT_EQ(cal::magnitude_severity(599.9f), S::Warning);
    EXPECT_EQ(cal::magnitude_severity(600), S::Fault);
    EXPECT_EQ(cal::device_label(0), "None");
    // The device's name is taken from the decoder, so this pins only the hex id behind it, which
    // has no leading zeros, unlike the eight digits of dev_id_text.
    EXPECT_EQ(cal::device_label(97539),
              vehicle::decode_device_id(97539, vehicle::SensorClass::Compass) + " (0x17D03)");
}

TEST(CalibrationCompass, LabelWithoutCompasses) {
    auto fc = vehicle();
    EXPECT_EQ(cal::no_compass_text(fc),
              "No parameters loaded — fetch params in the Parameters tab.");
    // Indexing creates an entry, so the table is no longer empty but still holds no compass: the
    // text changes from nothing loaded to nothing detected.
    fc.params.edit()["X"] = {};
    EXPECT_EQ(cal::no_compass_text(fc), "No compasses detected (all COMPASS_DEV_ID* are 0).");
    // Loading takes precedence over the verdict on compasses, since their parameters may still
    // arrive. The 1 is the single entry in the table, and the total appears once param_count is
    // known.
    fc.params_loading = true;
    EXPECT_EQ(cal::no_compass_text(fc), "Loading parameters… 1 received");
    fc.param_count = 900;
    EXPECT_EQ(cal::no_compass_text(fc), "Loading parameters… 1 / 900 received");
}

TEST(CalibrationCompass, ProgressAndCoverage) {
    auto fc = vehicle();
    fc.mag_cal_pct = {0, 100, 0};
    // With no calibration active, only compasses whose percentage is not 0 get a row: index 1 is
    // compass 2. Direction counts are left out.
    EXPECT_EQ(cal::progress_rows(fc).size(), 1u);
    EXPECT_EQ(cal::progress_rows(fc)[0].compass, 2);
    EXPECT_EQ(cal::progress_rows(fc)[0].directions, std::nullopt);

    fc.mag_cal_active = true;
    // Each set bit is one direction covered. A full mask gives 80, which is 10 bytes of 8 bits.
    fc.mag_cal_mask[0].fill(0xFF);
    // 0x81 has two bits set, in the last of the ten bytes, so the count must reach the end of the
    // mask. All three compasses have rows now, even at 0 percent.
    fc.mag_cal_mask[2][9] = 0x81;
    const auto rows = cal::progress_rows(fc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].directions, 80);
    EXPECT_EQ(rows[1].directions, 0);
    EXPECT_EQ(rows[2].directions, 2);
}

// The gate needs a disarmed vehicle and a 3D fix from a live GPS report: one that arrived at most
// 3 s before the frame (3.0 s still counts, a millisecond later not), none before the first.
TEST(CalibrationCompass, FixedYawNeedsDisarmedAndALive3dFix) {
    struct Case {
        const char* what;
        bool armed;
        std::uint8_t fix;
        std::optional<std::chrono::milliseconds> report_age; // none: no report yet
        std::optional<std::string_view> blocked;
    };
    // Where both reasons apply, as in "2D fix, armed" and "stale, armed", the GPS text is the one
    // shown.
    const Case cases[] = {
        {"live 3D fix", false, 3, 0ms, std::nullopt},
        {"RTK fix", false, 6, 1500ms, std::nullopt},
        {"armed", true, 3, 0ms, cal::fixed_yaw_disarm_text},
        {"2D fix", false, 2, 0ms, cal::fixed_yaw_gps_text},
        {"2D fix, armed", true, 2, 0ms, cal::fixed_yaw_gps_text},
        {"report exactly 3.0 s old", false, 3, 3000ms, std::nullopt},
        {"report 3.001 s old", false, 3, 3001ms, cal::fixed_yaw_gps_text},
        {"report a minute old", false, 4, 60000ms, cal::fixed_yaw_gps_text},
        {"stale, armed", true, 3, 5000ms, cal::fixed_yaw_gps_text},
        {"fix without a report", false, 3, std::nullopt, cal::fixed_yaw_gps_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fc = vehicle();
        fc.armed = c.armed;
        fc.gps_fix = c.fix;
        fc.gps_raw_seen = c.report_age.has_value();
        if (c.report_age) fc.gps_raw_at = t0 - *c.report_age;
        // The gate, the button and the refusal text must agree in each case, or the button would
        // be off without a reason or on with one.
        EXPECT_EQ(cal::fixed_yaw_blocked(fc, t0), c.blocked);
        EXPECT_EQ(cal::allowed({}, fc, cal::act::FixedYaw{}, t0), !c.blocked);
        EXPECT_EQ(cal::refusal({}, fc, cal::act::FixedYaw{}, t0), c.blocked);
    }
    cal::CalibrationUi ui;
    ui.fixed_yaw_deg = 90.5f;
    auto fc = vehicle();
    fc.gps_fix = 4;
    // One second old at t0, so the first call sends. At t0 + 2001 ms the report is 3.001 s old,
    // just over the limit.
    fc.gps_raw_at = t0 - 1s;
    EXPECT_EQ(cal::step(ui, fc, cal::act::FixedYaw{}, t0),
              (cal::ActionResult{{Command::FixedMagCalYaw{90.5f}},
                                 "Fixed-yaw compass cal sent at 90.5 deg"}));
    // The same fix once its report is stale sends nothing.
    EXPECT_EQ(cal::step(ui, fc, cal::act::FixedYaw{}, t0 + 2001ms), cal::ActionResult{});
    // The angle is clamped, not wrapped: 400 becomes 359.9 and not 40.
    EXPECT_FLOAT_EQ(cal::clamp_yaw(400), 359.9f);
    EXPECT_FLOAT_EQ(cal::clamp_yaw(-5), 0);
}

TEST(CalibrationCompass, PriorityRowsAndWrite) {
    // Rows need both a detected compass and a priority parameter. Here the only device id is 0; in
    // the next check the priority parameter is missing.
    EXPECT_EQ(cal::priority_rows(vehicle({{"COMPASS_PRIO1_ID", 0}, {"COMPASS_DEV_ID", 0}}).params),
              std::nullopt);
    EXPECT_EQ(cal::priority_rows(vehicle({{"COMPASS_DEV_ID", 97539}}).params), std::nullopt);

    auto fc = vehicle({{"COMPASS_DEV_ID", 97539},
                       {"COMPASS_DEV_ID2", 0},
                       {"COMPASS_DEV_ID3", 131874},
                       {"COMPASS_PRIO1_ID", 97539},
                       {"COMPASS_PRIO2_ID", 5}});
    // Differs from the 4 that the other parameters have, so the SetParam below shows that the type
    // is taken from the parameter being written.
    fc.params.edit()["COMPASS_PRIO2_ID"].param_type = 6;
    // Ids of 0 are skipped and the rest keep the order of their numbers.
    EXPECT_EQ(cal::detected_ids(fc.params), (std::vector<std::uint32_t>{97539, 131874}));
    const auto rows = cal::priority_rows(fc.params);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].param, "COMPASS_PRIO2_ID");
    // 5 matches no detected compass, and the row still shows what the vehicle has stored.
    EXPECT_EQ((*rows)[1].current, 5u);

    cal::CalibrationUi ui;
    // Slots count from 1, so slot 2 writes COMPASS_PRIO2_ID.
    EXPECT_EQ(cal::step(ui, fc, cal::act::SetPriority{2, 131874}, t0),
              (cal::ActionResult{{Command::SetParam{"COMPASS_PRIO2_ID", 131874, 6}},
                                 "COMPASS_PRIO2_ID → " + cal::device_label(131874)}));
    EXPECT_EQ(cal::step(ui, fc, cal::act::SetPriority{3, 0}, t0),
              cal::ActionResult{}); // no such slot
}

// --- Radio ---------------------------------------------------------------------------------------

TEST(CalibrationRadio, CaptureTakesOnlyValidPulses) {
    cal::CalibrationUi ui;
    auto fc = vehicle();
    cal::step(ui, fc, cal::act::BeginCapture{}, t0);
    // The other channels stay at 0, which is outside the valid pulses too, so they are neither
    // captured nor listed.
    protocol::Channels16 live{};
    live[0] = 799;
    live[1] = 2201;
    live[2] = 800;
    live[3] = 2200;
    cal::capture(ui, live);
    EXPECT_FALSE(ui.rc_seen[0]);
    EXPECT_FALSE(ui.rc_seen[1]);
    // 800 and 2200 are themselves valid; 799 and 2201 are the nearest values that are not.
    EXPECT_EQ(ui.rc_min[2], 800);
    EXPECT_EQ(ui.rc_max[3], 2200);
    live[2] = 1900;
    cal::capture(ui, live);
    // The first pulse set both ends to 800. The second one, 1900, moves only the maximum.
    EXPECT_EQ(ui.rc_min[2], 800);
    EXPECT_EQ(ui.rc_max[2], 1900);

    // Rows: seen channels, and a never-seen one whose live value is not 0.
    const auto rows = cal::radio_rows(ui, live);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].index, 0u); // live 799: shown, nothing captured
    EXPECT_EQ(rows[0].min, "—");
    EXPECT_EQ(rows[0].max, "—"); // not 0
    EXPECT_EQ(rows[0].trim, "—");
    EXPECT_EQ(rows[0].range, std::nullopt);
    // 799 lies just below the scale, so its marker is held at the left end instead of going
    // negative.
    EXPECT_FLOAT_EQ(*rows[0].live_at, 0);
    EXPECT_EQ(rows[2].min, "800");
    EXPECT_EQ(rows[2].max, "1900");
    // The scale runs from 800 to 2200, 1400 wide: (1900 - 800) / 1400.
    EXPECT_FLOAT_EQ(rows[2].range->second, 1100.0f / 1400.0f);

    // Not capturing: nothing widens.
    cal::step(ui, fc, cal::act::AbortRadio{}, t0);
    live[2] = 2100;
    cal::capture(ui, live);
    EXPECT_EQ(ui.rc_max[2], 1900);
    EXPECT_EQ(cal::rc_state_text(ui.rc_state), "Idle");
    EXPECT_EQ(cal::radio_rows(ui, live).size(), 4u); // the table keeps the captured values
}

TEST(CalibrationRadio, Validation) {
    struct Case {
        std::uint16_t min, trim, max;
        bool ok;
    };
    // min, trim, max
    const Case cases[] = {{1000, 1100, 1199, false},
                          {1000, 1100, 1200, true},
                          {1000, 1000, 2000, false},
                          {1000, 2000, 2000, false},
                          {65535, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " " << c.trim << " " << c.max);
        EXPECT_EQ(cal::passes(c.min, c.trim, c.max), c.ok);
    }
}

TEST(CalibrationRadio, CommitWritesValidChannelsInOrder) {
    cal::CalibrationUi ui;
    // Only RC3_MIN is known to the vehicle, with type 4. The commit uses 9 for the parameters that
    // are not in the table.
    auto fc = vehicle({{"RC3_MIN", 1100}});
    fc.params.edit()["RC3_MIN"].param_type = 4;
    cal::step(ui, fc, cal::act::BeginCapture{}, t0);
    // Captured in the order 2, 0, 1, so that the commit's order cannot simply follow the capture.
    // Each channel sees its low and then its high pulse while the others read 0.
    for (const auto& [ch, lo, hi] :
         {std::tuple{2, 1000, 2000}, std::tuple{0, 1100, 1900}, std::tuple{1, 1400, 1550}}) {
        protocol::Channels16 live{};
        live[static_cast<std::size_t>(ch)] = static_cast<std::uint16_t>(lo);
        cal::capture(ui, live);
        live[static_cast<std::size_t>(ch)] = static_cast<std::uint16_t>(hi);
        cal::capture(ui, live);
    }
    // The trims are read from the live channels at the moment of CaptureTrim, so they have to be
    // set before it.
    fc.rc_raw[0] = 1500;
    fc.rc_raw[1] = 1500; // range 150: fails
    fc.rc_raw[2] = 1520;
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::CommitRadio{}, t0));
    cal::step(ui, fc, cal::act::CaptureTrim{}, t0);
    EXPECT_EQ(ui.rc_state, cal::RcCalState::Ready);
    // Indexes count from 0, while the parameter names count from 1: 0 and 2 become RC1 and RC3.
    EXPECT_EQ(cal::valid_channels(ui), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(cal::commit_label(2), "Commit 2 channels");
    const cal::ActionResult commit = cal::step(ui, fc, cal::act::CommitRadio{}, t0);
    EXPECT_EQ(
        commit.commands,
        (Commands{Command::SetParam{"RC1_MIN", 1100, 9}, Command::SetParam{"RC1_MAX", 1900, 9},
                  Command::SetParam{"RC1_TRIM", 1500, 9}, Command::SetParam{"RC3_MIN", 1000, 4},
                  Command::SetParam{"RC3_MAX", 2000, 9}, Command::SetParam{"RC3_TRIM", 1520, 9}}));
    EXPECT_EQ(ui.rc_state, cal::RcCalState::Idle);
    EXPECT_EQ(commit.line, std::nullopt);
}

TEST(CalibrationRadio, NoInputStillReachesReadyWithNothingToCommit) {
    cal::CalibrationUi ui;
    auto fc = vehicle();
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::CaptureTrim{}, t0));
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::AbortRadio{}, t0));
    cal::step(ui, fc, cal::act::BeginCapture{}, t0);
    // No input means that the channels read 0, so nothing is captured and no row appears.
    cal::capture(ui, fc.rc_raw);
    EXPECT_TRUE(cal::radio_rows(ui, fc.rc_raw).empty());
    // CaptureTrim needs a capture in progress, not a captured channel. Ready can therefore hold
    // nothing valid, and it is the commit that is refused.
    cal::step(ui, fc, cal::act::CaptureTrim{}, t0);
    EXPECT_EQ(ui.rc_state, cal::RcCalState::Ready);
    EXPECT_TRUE(cal::valid_channels(ui).empty());
    EXPECT_FALSE(cal::allowed(ui, fc, cal::act::CommitRadio{}, t0));
}

} // namespace

} // namespace views_calibration_model_test
