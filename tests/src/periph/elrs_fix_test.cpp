/*
 * Runs elrs::run_fix, and once elrs::run_fix_job, against a scripted module on an in-memory port,
 * and checks the outcome text, the progress lines, the frames that reached the module and the time
 * taken. A test builds a FixRig from a script, may then adjust its port, calls go(), which blocks
 * until the fix ends, and reads what the rig collected. The fixer's sleeps and the port's read
 * time-outs advance one shared manual clock, so waits of seconds cost no real time and durations
 * can be compared to the millisecond.
 */
#include "fake_elrs_module.hpp"
#include "periph/elrs.hpp"
#include "periph/elrs_job.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace periph_elrs_fix_test {

namespace {

using elrs_test::Bytes;
using elrs_test::FakeModule;
using elrs_test::FakeModuleScript;
using elrs_test::FakePort;
using namespace std::chrono_literals;

const std::string port_name = "/dev/ttyACM0";
// Has to differ from elrs::mavlink_baud (460800): FakePort drops writes made at that rate, so the
// module would not hear a single ping.
constexpr std::uint32_t selected_baud = 420000;

// One run of the fixer against a scripted module on an in-memory port.
struct FixRig {
    explicit FixRig(FakeModuleScript script = {}) : module(std::move(script)) {}

    // Blocks until the fix has ended. The start time is taken here and not at construction, so
    // elapsed() covers the run alone.
    Result<std::string> go() {
        started = clock.steady();
        return elrs::run_fix(
            port, port_name, selected_baud,
            [this](std::string line) { lines.push_back(std::move(line)); },
            elrs_test::manual_timing(clock));
    }
    std::chrono::nanoseconds elapsed() const { return clock.steady() - started; }

    timebase::ManualClock clock;
    FakeModule module;
    // Holds references to module and clock, so it must be declared after both of them.
    FakePort port{module, clock};
    std::vector<std::string> lines;
    timebase::SteadyTime started;
};

const std::string success_text =
    "port went silent — module switched to MAVLink link mode. Reconnect with baud 460800.";

TEST(ElrsFix, HappyPathSwitchesAndConfirms) {
    FixRig run;
    const auto result = run.go();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, success_text);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "ELRS: found \"ELRS TX\" with 3 config fields",
                             "ELRS: Link Mode options: Normal; MAVLink (current: Normal)",
                             "ELRS: writing Link Mode = \"MAVLink\"",
                             "ELRS: module went silent — checking for MAVLink at 460800 baud",
                             "ELRS: MAVLink arrives at 460800 baud",
                         }));
    const auto writes = run.module.sent(elrs::frame_type::parameter_write);
    ASSERT_EQ(writes.size(), 1U);
    // Length 0x06 counts what follows it: type, two address bytes, two payload bytes and the CRC.
    // The payload is field index 3, since fields are numbered from 1, and option index 1, which is
    // MAVLink in "Normal;MAVLink".
    EXPECT_EQ(writes[0], (Bytes{0xC8, 0x06, 0x2D, 0xEE, 0xEA, 0x03, 0x01, 0xF3}));
    EXPECT_TRUE(run.module.switched());
    // Opened at the selected rate, then again at the MAVLink rate to confirm; closed at the end.
    ASSERT_EQ(run.port.opened.size(), 2U);
    EXPECT_EQ(run.port.opened[0].name, port_name);
    EXPECT_EQ(run.port.opened[0].baud, selected_baud);
    // FakePort produces heartbeats only while it is open at this rate, so the confirmation cannot
    // come from the first opening.
    EXPECT_EQ(run.port.opened[1].baud, elrs::mavlink_baud);
    EXPECT_FALSE(run.port.is_open);
}

TEST(ElrsFix, FieldsInManyChunksAndFramesSplitOverReads) {
    FakeModuleScript script;
    script.chunk_size = 3; // the Link Mode field takes seven chunks
    FixRig run(script);
    // Overrides the fake's default of 7 bytes per read, so the fixer has to carry partial frames
    // from one read to the next.
    run.port.read_split = 1; // every frame arrives a byte at a time
    const auto result = run.go();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(run.lines.at(1), "ELRS: Link Mode options: Normal; MAVLink (current: Normal)");
}

// The text is the value of a successful run or the error of a failed one, depending on ok.
struct Outcome {
    bool ok;
    std::string text;
};

TEST(ElrsFix, Outcomes) {
    struct Case {
        const char* name;
        std::function<void(FakeModuleScript&)> script;
        std::function<void(FakePort&)> port;
        Outcome want;
        // Whether one parameter_write frame must have reached the module. This is separate from
        // success: a write that does not stick is still counted, while a run that finds MAVLink
        // already set succeeds without one.
        bool writes;
    };
    // A generic lambda, so the same object converts to both function types in Case.
    const auto nothing = [](auto&) {};
    const Case cases[] = {
        {"already in MAVLink mode",
         [](auto& s) { s.fields[2].current = 1; },
         nothing,
         {true, "module is already in MAVLink link mode"},
         false},
        {"name compared without letter case",
         [](auto& s) { s.fields[2].name = "LINK mode"; },
         nothing,
         {true, success_text},
         true},
        {"answers only the second ping",
         [](auto& s) { s.ignored_pings = 1; },
         nothing,
         {true, success_text},
         true},
        {"never answers",
         [](auto& s) { s.never_answers = true; },
         nothing,
         {false, "no CRSF device answered ping (no DEVICE_INFO reply)"},
         false},
        {"no fields",
         [](auto& s) { s.fields.clear(); },
         nothing,
         {false, "no \"Link Mode\" field among 0 fields — not an ELRS TX module, or firmware "
                 "too old"},
         false},
        {"no Link Mode field",
         [](auto& s) { s.fields.pop_back(); },
         nothing,
         {false, "no \"Link Mode\" field among 2 fields — not an ELRS TX module, or firmware "
                 "too old"},
         false},
        {"Link Mode of another kind",
         [](auto& s) { s.fields[2].type = 1; },
         nothing,
         {false, "Link Mode field is not a selection — unexpected module firmware"},
         false},
        {"no MAVLink option",
         [](auto& s) { s.fields[2].options = "Normal;Race"; },
         nothing,
         {false, "Link Mode has no MAVLink option — update the module to ELRS 3.4+"},
         false},
        {"write does not stick",
         [](auto& s) { s.write_sticks = false; },
         nothing,
         {false, "module still answers CRSF — the write does not stick while a receiver is "
                 "linked. Power off the receiver and try again."},
         true},
        {"busy a few times, then free",
         nothing,
         [](FakePort& p) { p.busy_opens = 5; },
         {true, success_text},
         true},
        {"busy throughout",
         nothing,
         [](FakePort& p) { p.busy_opens = 100; },
         {false, "could not open /dev/ttyACM0 (port busy?)"},
         false},
        {"writes fail",
         nothing,
         [](FakePort& p) { p.fail_writes = true; },
         {false, "no CRSF device answered ping (Input/output error)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModuleScript script;
        // The script has to be changed before the rig is built, because FakeModule keeps its own
        // copy. The port hook comes after, because the port exists only inside the rig.
        c.script(script);
        FixRig run(script);
        c.port(run.port);
        const auto result = run.go();
        ASSERT_EQ(result.has_value(), c.want.ok) << (result ? *result : result.error());
        EXPECT_EQ(result ? *result : result.error(), c.want.text);
        // Counts frames the module received, not attempts: with fail_writes set, FakePort returns
        // before handing anything to the module.
        EXPECT_EQ(run.module.sent(elrs::frame_type::parameter_write).size(), c.writes ? 1U : 0U);
        EXPECT_FALSE(run.port.is_open);
    }
}

TEST(ElrsFix, TimingOfUnansweredPingsAndBusyPort) {
    FakeModuleScript silent;
    silent.never_answers = true;
    FixRig pings(silent);
    EXPECT_FALSE(pings.go());
    // 500 ms before the open, then three waits of 1.5 s.
    EXPECT_GE(pings.elapsed(), 5000ms);
    // The clock moves by a whole read time-out at a time, so a wait may end somewhat past its
    // deadline; the 300 ms of slack allow for that.
    EXPECT_LT(pings.elapsed(), 5300ms);
    EXPECT_EQ(pings.module.sent(elrs::frame_type::device_ping).size(), 3U);

    FixRig busy;
    busy.port.busy_opens = 100;
    EXPECT_FALSE(busy.go());
    // Six attempts are the limit, which is why the busy_opens = 5 case in Outcomes still succeeds
    // on its last one. The fake's open() does not move the clock, so the 3000 ms below are all
    // sleep, 500 ms per attempt.
    EXPECT_EQ(busy.port.open_calls, 6);
    EXPECT_EQ(busy.elapsed(), 3000ms);
}

TEST(ElrsFix, OptionMatchingAndUnknownCurrent) {
    struct Case {
        const char* name;
        std::string options;
        std::uint8_t current;
        std::string options_line;
        std::string writing_line;
        // Option index expected in the write. It counts empty options too: in "Normal;;mavlink"
        // the match has index 2, and dropping the empty entry would give 1 and select the wrong
        // option.
        std::uint8_t written;
    };
    const Case cases[] = {
        {"first match wins, any case", "Normal; Mavlink2 ;MAVLink", 0,
         "ELRS: Link Mode options: Normal; Mavlink2; MAVLink (current: Normal)",
         "ELRS: writing Link Mode = \"Mavlink2\"", 1},
        {"current index past the list", "Normal;MAVLink", 7,
         "ELRS: Link Mode options: Normal; MAVLink (current: ?)",
         "ELRS: writing Link Mode = \"MAVLink\"", 1},
        {"empty options kept", "Normal;;mavlink", 0,
         "ELRS: Link Mode options: Normal; ; mavlink (current: Normal)",
         "ELRS: writing Link Mode = \"mavlink\"", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModuleScript script;
        script.fields[2].options = c.options;
        script.fields[2].current = c.current;
        FixRig run(script);
        const auto result = run.go();
        ASSERT_TRUE(result) << result.error();
        // Guards the fixed indexes below; a shorter list would otherwise be read out of bounds.
        ASSERT_GE(run.lines.size(), 3U);
        EXPECT_EQ(run.lines[1], c.options_line);
        EXPECT_EQ(run.lines[2], c.writing_line);
        const auto writes = run.module.sent(elrs::frame_type::parameter_write);
        ASSERT_EQ(writes.size(), 1U);
        // Bytes 0 to 4 are sync, length, type and two addresses, so the payload starts at 5 with
        // the field index, followed by the option index.
        EXPECT_EQ(writes[0][5], 3);
        EXPECT_EQ(writes[0][6], c.written);
    }
}

TEST(ElrsFix, FieldAnsweredWithAnotherIndexIsSkipped) {
    FakeModuleScript script;
    // Reads of field 1 are answered under index 2. The fixer must not take such an entry for field
    // 1; it asks three times and moves on. Link Mode is field 3, so the switch still succeeds.
    script.answer_as = {{1, 2}};
    FixRig run(script);
    const auto result = run.go();
    ASSERT_TRUE(result) << result.error();
    std::size_t reads_of_field_1 = 0;
    for (const Bytes& f : run.module.sent(elrs::frame_type::parameter_read))
        if (f[5] == 1) ++reads_of_field_1;
    EXPECT_EQ(reads_of_field_1, 3U);
}

// Silence alone is no proof: a module that reset or a port that dropped is silent as well.
TEST(ElrsFix, SilenceWithoutMavlinkIsNotReportedAsSwitched) {
    FakeModuleScript script;
    // The module still switches and stops answering CRSF, but sends no heartbeat at the MAVLink
    // rate. To the fixer this looks like a success up to the confirmation.
    script.mavlink_after_switch = false;
    FixRig run(script);
    const auto result = run.go();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("could not confirm the switch — "));
    EXPECT_NE(result.error().find("reconnect with baud 460800"), std::string::npos);
    EXPECT_EQ(run.lines.back(), "ELRS: module went silent — checking for MAVLink at 460800 baud");

    // The reopen itself fails: the USB port went away.
    FixRig gone;
    // The first open works because nothing has been closed yet; every open after the first close
    // fails.
    gone.port.vanishes_after_close = true;
    const auto vanished = gone.go();
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error(),
              "could not confirm the switch — cannot reopen /dev/ttyACM0 at 460800 baud (No such "
              "file or directory). Reconnect with baud 460800 to check.");
    // The bound includes the full confirmation time-out, so a failed reopen must not end the run
    // at once.
    EXPECT_GE(gone.elapsed(), 500ms + 800ms + 1500ms + elrs::mavlink_confirm_timeout);
}

TEST(ElrsFix, JobCollectsLinesAndResult) {
    timebase::ManualClock clock;
    FakeModule module{FakeModuleScript{}};
    auto job = std::make_shared<elrs::ElrsFixJob>();
    // A plain int is enough because run_fix_job does its work before it returns, on the calling
    // thread.
    int wakes = 0;
    elrs::run_fix_job(elrs::FixRun{
        .port_name = port_name,
        .baud = selected_baud,
        .job = job,
        .wake = [&] { ++wakes; },
        .make_port = [&] { return std::make_unique<FakePort>(module, clock); },
        .timing = elrs_test::manual_timing(clock),
    });
    auto taken = job->take();
    EXPECT_EQ(taken.lines.size(), 5U);
    ASSERT_TRUE(taken.result);
    ASSERT_TRUE(*taken.result) << taken.result->error();
    EXPECT_EQ(**taken.result, success_text);
    EXPECT_EQ(wakes, 6); // each line and the result
    // Taking hands the lines and the result over, so a second take finds neither.
    taken = job->take();
    EXPECT_TRUE(taken.lines.empty());
    EXPECT_FALSE(taken.result);
}

} // namespace

} // namespace periph_elrs_fix_test
