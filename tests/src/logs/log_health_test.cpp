/*
 * Pins down the wording, severity and advice of each finding in a log health report, and the
 * memory limits of the analysis behind it. The first group of tests builds parsed tables by hand
 * with Log and passes them to analyze, which isolates the checks from the parser. The second group
 * writes real log bytes with DataflashWriter and goes through parse or analyze_bytes, so that
 * record counting, column selection and decoded sizes take part. Both groups pick a finding by its
 * position in the report, using the Check values, and mostly compare it through expect_finding.
 */
#include "dataflash_writer.hpp"
#include "logs/log_health.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <malloc.h>
#include <string>
#include <vector>

namespace logs_log_health_test {

namespace {

using dataflash::LogData;
using log_health::Finding;
using log_health::Severity;
using test_support::DataflashWriter;
namespace df_type = test_support::df_type;

// Stands for a field that holds no number. NaN compares false with everything, so a check has to
// pass over it on purpose or its minimum and maximum depend on where it appears.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Position of each check in the report.
enum Check : std::size_t {
    // The enumerators are used directly as indexes into the findings, so their order has to follow
    // the report. The titles in the empty-log test below confirm that order.
    vibration,
    gps,
    battery,
    errors,
    param_changes,
    non_default,
    flight_modes,
    integrity,
};

// A parsed log put together column by column.
struct Log {
    // Filled directly, without a parse, so the message and corrupt byte counts stay as they are
    // unless a test sets them.
    LogData data;

    // Adds or replaces one number column. The row count grows to the longest column, while shorter
    // columns stay short, which is how the tests get lists of unequal length. The returned
    // reference lets calls be chained on a temporary, and the case tables copy the result before
    // that temporary is gone.
    Log& numbers(const std::string& message, const std::string& label, std::vector<double> v) {
        auto& table = data.tables[message];
        table.rows = std::max(table.rows, v.size());
        table.values[label] = std::move(v);
        return *this;
    }
    // The counterpart of numbers for text. The strings are appended one at a time to a TextColumn,
    // and the same row count rule applies, so text and number columns of a message share one
    // table.
    Log& texts(const std::string& message, const std::string& label, std::vector<std::string> v) {
        auto& table = data.tables[message];
        table.rows = std::max(table.rows, v.size());
        dataflash::TextColumn column;
        for (const std::string& text : v)
            column.push_back(text);
        table.text[label] = std::move(column);
        return *this;
    }
    // Runs the whole analysis and returns one finding. The count is checked first, and at throws
    // instead of reading past the end if the report is too short.
    Finding finding(Check check) const {
        const auto all = log_health::analyze(data);
        EXPECT_EQ(all.size(), log_health::finding_count);
        return all.at(check);
    }
};

// Compares the complete texts. Leaving out the advice does not skip it: the finding must then have
// an empty advice.
void expect_finding(const Finding& f, Severity severity, const std::string& summary,
                    const std::string& advice = "") {
    // The summary is printed with a wrong severity because it shows the figures the check arrived
    // at.
    EXPECT_EQ(f.severity, severity) << f.summary;
    EXPECT_EQ(f.summary, summary);
    EXPECT_EQ(f.advice, advice);
}

// The advice texts are compared byte for byte, dashes included, so a change of wording in the
// checks has to be made here as well.
const std::string vibe_fail_advice =
    "check prop balance, motor bearings, and FC mounting (soft-mount / isolate from frame)";
const std::string vibe_warn_advice =
    "acceptable but trending high — check prop balance before it degrades EKF";
const std::string gps_fail_advice =
    "position quality dropped hard — check antenna, interference from FPV gear/wiring";
const std::string gps_warn_advice = "usable but degraded at times — watch for interference sources";
const std::string err_advice = "review each subsystem event against the flight timeline";
const std::string corrupt_advice =
    "corruption usually means SD card write pressure — consider a faster card";

TEST(LogHealthAnalyze, EmptyLogGivesEightFindingsWithTheirMissingTexts) {
    const auto findings = log_health::analyze(LogData{});
    struct Want {
        const char* title;
        Severity severity;
        const char* summary;
    };
    // One entry per finding, in report order. Absent ERR records are good news and give Ok,
    // whereas other absent messages give Info because nothing could be judged.
    const Want want[] = {
        {"Vibration", Severity::Info, "no VIBE records in log"},
        {"GPS", Severity::Info, "no GPS records in log"},
        {"Battery", Severity::Info, "no BAT records in log"},
        {"Errors", Severity::Ok, "no ERR records"},
        {"Param changes", Severity::Info, "no PARM records in log"},
        {"Non-default params", Severity::Info, "no PARM records in log"},
        {"Flight modes", Severity::Info, "no MODE records"},
        {"Log integrity", Severity::Ok, "0 messages, 0 corrupt bytes skipped"},
    };
    // This has to stop the test on a mismatch, since the loop indexes want by the number of
    // findings.
    ASSERT_EQ(findings.size(), std::size(want));
    for (std::size_t k = 0; k < findings.size(); ++k) {
        SCOPED_TRACE(want[k].title);
        EXPECT_EQ(findings[k].title, want[k].title);
        expect_finding(findings[k], want[k].severity, want[k].summary);
    }
}

TEST(LogHealthAnalyze, Vibration) {
    struct Case {
        const char* name;
        Log log;
        Severity severity;
        std::string summary;
        std::string advice;
    };
    // The peak is the largest level on any axis: above 60 fails, above 30 warns, and both limits
    // are strict. The decision uses the unrounded level, so 60.4 fails although it is shown as 60,
    // while 60 itself only warns. Clipping fails the flight whatever the levels are. The clip
    // count is the largest value over the Clip columns and not their sum: 2 in Clip0 and 3.4 in
    // Clip1 are reported as 3 events, where a sum would be 5.4.
    const Case cases[] = {
        {"earlier axis wins a tie",
         Log()
             .numbers("VIBE", "VibeX", {3, 25})
             .numbers("VIBE", "VibeY", {42, 1})
             .numbers("VIBE", "VibeZ", {42, 0})
             .numbers("VIBE", "Clip", {0, 0}),
         Severity::Warn, "peak 42 m/s² on Y axis", vibe_warn_advice},
        {"clipping fails a smooth flight",
         Log()
             .numbers("VIBE", "VibeX", {10})
             .numbers("VIBE", "Clip0", {0, 2})
             .numbers("VIBE", "Clip1", {3.4}),
         Severity::Fail, "peak 10 m/s² on X axis, 3 accel clipping events", vibe_fail_advice},
        {"above 60 fails", Log().numbers("VIBE", "VibeZ", {60.4}), Severity::Fail,
         "peak 60 m/s² on Z axis", vibe_fail_advice},
        {"60 itself warns", Log().numbers("VIBE", "VibeZ", {60}), Severity::Warn,
         "peak 60 m/s² on Z axis", vibe_warn_advice},
        {"30 itself is fine", Log().numbers("VIBE", "VibeX", {30}), Severity::Ok,
         "peak 30 m/s² on X axis", ""},
        {"no Vibe columns", Log().numbers("VIBE", "Clip", {0}), Severity::Info,
         "no vibration levels in VIBE records", ""},
        {"Vibe columns without a number", Log().numbers("VIBE", "VibeX", {nan}), Severity::Info,
         "no vibration levels in VIBE records", ""},
        {"no Vibe columns, clipping", Log().numbers("VIBE", "Clip", {0, 4}), Severity::Fail,
         "no vibration levels in VIBE records, 4 accel clipping events", vibe_fail_advice},
        {"levels of 0 name their axis",
         Log().numbers("VIBE", "VibeX", {0}).numbers("VIBE", "VibeY", {0}), Severity::Ok,
         "peak 0 m/s² on X axis", ""},
        {"not-a-number and empty columns are passed over",
         Log()
             .numbers("VIBE", "VibeX", {})
             .numbers("VIBE", "VibeY", {nan, 7})
             .numbers("VIBE", "Clip", {nan}),
         Severity::Ok, "peak 7 m/s² on Y axis", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_finding(c.log.finding(vibration), c.severity, c.summary, c.advice);
    }
}

TEST(LogHealthAnalyze, Gps) {
    struct Case {
        const char* name;
        Log log;
        Severity severity;
        std::string summary;
        std::string advice;
    };
    // Only rows with a Status of at least 3 count, and a row without a Status counts too. Fewer
    // than 6 satellites or an HDOP above 2.5 fails; a minimum of 8 still warns and 9 is Ok. In the
    // last case row 0 is dropped for its Status of 1, leaving 8 and 10 satellites, and neither row
    // has an HDOP, so the minimum is 8 and the worst HDOP 0.00.
    const Case cases[] = {
        {"no HDop column", Log().numbers("GPS", "NSats", {10}), Severity::Info,
         "no GPS records in log", ""},
        {"never a 3D fix",
         Log()
             .numbers("GPS", "NSats", {4, 5})
             .numbers("GPS", "HDop", {9, 9})
             .numbers("GPS", "Status", {1, 2}),
         Severity::Warn, "never achieved 3D fix", "check antenna placement and sky view"},
        {"no samples at all", Log().numbers("GPS", "NSats", {}).numbers("GPS", "HDop", {}),
         Severity::Warn, "never achieved 3D fix", "check antenna placement and sky view"},
        {"both limits are strict",
         Log()
             .numbers("GPS", "NSats", {6, 12})
             .numbers("GPS", "HDop", {0.8, 2.5})
             .numbers("GPS", "Status", {3, 6}),
         Severity::Warn, "min 6 sats, worst HDOP 2.50", gps_warn_advice},
        {"five satellites fail", Log().numbers("GPS", "NSats", {5}).numbers("GPS", "HDop", {0.7}),
         Severity::Fail, "min 5 sats, worst HDOP 0.70", gps_fail_advice},
        {"HDOP above 2.5 fails", Log().numbers("GPS", "NSats", {14}).numbers("GPS", "HDop", {2.51}),
         Severity::Fail, "min 14 sats, worst HDOP 2.51", gps_fail_advice},
        {"samples without a 3D fix are left out",
         Log()
             .numbers("GPS", "NSats", {3, 9, 12})
             .numbers("GPS", "HDop", {8, 1.5, 0.6})
             .numbers("GPS", "Status", {2, 3, 4}),
         Severity::Ok, "min 9 sats, worst HDOP 1.50", ""},
        {"a short Status list counts the rest; a short HDop list adds 0",
         Log()
             .numbers("GPS", "NSats", {20, 8, 10})
             .numbers("GPS", "HDop", {0.9})
             .numbers("GPS", "Status", {1}),
         Severity::Warn, "min 8 sats, worst HDOP 0.00", gps_warn_advice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_finding(c.log.finding(gps), c.severity, c.summary, c.advice);
    }
}

TEST(LogHealthAnalyze, Battery) {
    struct Case {
        const char* name;
        Log log;
        Severity severity;
        std::string summary;
        std::string advice;
    };
    // Sag is the drop from the first voltage to the lowest, as a share of the first. From 16.8 V
    // to 14.0 V it is 2.8 / 16.8, about 16.7 %, which warns and is shown as 17%. From 12.6 V to
    // 9.9 V it is 21.4 %, above the 20 % that fails. A start of 0 V would mean dividing by zero,
    // so that case has to report 0% sag. Without a Curr column the peak current is 0 A.
    const Case cases[] = {
        {"no samples", Log().numbers("BAT", "Volt", {}), Severity::Info, "no battery samples", ""},
        {"sag of about 16.7 %",
         Log().numbers("BAT", "Volt", {16.8, 15.1, 14.0, 15.9}).numbers("BAT", "Curr", {2, 35.4}),
         Severity::Warn, "16.8 V start, 14.0 V min (17% sag), 35 A peak",
         "noticeable sag under load — check battery health and connector resistance"},
        {"sag above 20 %", Log().numbers("BAT", "Volt", {12.6, 9.9}), Severity::Fail,
         "12.6 V start, 9.9 V min (21% sag), 0 A peak",
         "severe sag — battery worn, undersized, or a poor connection heating up"},
        {"sag of 12 % is fine", Log().numbers("BAT", "Volt", {25, 22}), Severity::Ok,
         "25.0 V start, 22.0 V min (12% sag), 0 A peak", ""},
        {"no voltage sensed at the start", Log().numbers("BAT", "Volt", {0, 12.1}), Severity::Ok,
         "0.0 V start, 0.0 V min (0% sag), 0 A peak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_finding(c.log.finding(battery), c.severity, c.summary, c.advice);
    }
}

TEST(LogHealthAnalyze, Errors) {
    struct Case {
        const char* name;
        Log log;
        Severity severity;
        std::string summary;
    };
    // A record with ECode 0 reports a cleared error and is not counted. In the second case
    // subsystem 16 drops out that way, leaving GPS twice and Compass once, listed by name and not
    // by count. Numbers without a name share one Unknown entry, so 4, 40, -2, NaN and 300 add up
    // to 5. In the last case only the first record has a code, the 0 that clears it; the other two
    // count, and 24.9 is cut to 24.
    const Case cases[] = {
        {"every code cleared",
         Log().numbers("ERR", "Subsys", {11, 3}).numbers("ERR", "ECode", {0, 0}), Severity::Ok,
         "no error events"},
        {"counted per name in byte order",
         Log().numbers("ERR", "Subsys", {11, 3, 11, 16}).numbers("ERR", "ECode", {2, 1, 2, 0}),
         Severity::Warn, "Compass×1, GPS×2"},
        {"unused and out-of-range numbers are Unknown",
         Log().numbers("ERR", "Subsys", {4, 40, -2, nan, 300, 29}), Severity::Warn,
         "Unknown×5, Vibration failsafe×1"},
        {"a short ECode list counts the rest",
         Log().numbers("ERR", "Subsys", {6, 6, 24.9}).numbers("ERR", "ECode", {0}), Severity::Warn,
         "Battery failsafe×1, EKF primary×1"},
    };
    for (const auto& c : cases) {
        // Only a warning carries advice, so the Ok case must come without any.
        SCOPED_TRACE(c.name);
        expect_finding(c.log.finding(errors), c.severity, c.summary,
                       c.severity == Severity::Warn ? err_advice : "");
    }
}

TEST(LogHealthAnalyze, ParamChanges) {
    expect_finding(Log().texts("PARM", "Name", {"A"}).finding(param_changes), Severity::Info,
                   "PARM records lack Name/Value columns");
    // A is logged twice with the same value, and a repeated record alone is not a change.
    expect_finding(Log()
                       .texts("PARM", "Name", {"A", "B", "A"})
                       .numbers("PARM", "Value", {1, 2, 1})
                       .finding(param_changes),
                   Severity::Ok, "no parameters changed during the log");

    // Set from 1 to 2 and back: still listed with its last different value. Float values show
    // as the floats they are.
    expect_finding(Log()
                       .texts("PARM", "Name", {"RTL_ALT", "ATC_P", "RTL_ALT", "RTL_ALT", "ATC_P"})
                       .numbers("PARM", "Value", {1, 0.15f, 2, 1, 0.2f})
                       .finding(param_changes),
                   Severity::Info, "ATC_P 0.15→0.2, RTL_ALT 1→2", "verify these were intentional");

    // Twelve changed parameters exceed the eight that are listed, so the remaining four appear
    // only as a number.
    Log twelve;
    std::vector<std::string> names;
    std::vector<double> values;
    for (int k = 11; k >= 0; --k) { // logged in reverse, listed by name
        // The names run from P21 down to P10. Each gets two records, first 0 and then k + 0.5, so
        // P10 ends at 0.5 and P17, the last one listed, at 7.5.
        const auto name = "P" + std::to_string(10 + k);
        names.insert(names.end(), {name, name});
        values.insert(values.end(), {0.0, k + 0.5});
    }
    twelve.texts("PARM", "Name", names).numbers("PARM", "Value", values);
    expect_finding(twelve.finding(param_changes), Severity::Info,
                   "P10 0→0.5, P11 0→1.5, P12 0→2.5, P13 0→3.5, P14 0→4.5, P15 0→5.5, P16 0→6.5, "
                   "P17 0→7.5 (+4 more)",
                   "verify these were intentional");
}

TEST(LogHealthAnalyze, NonDefaultParams) {
    struct Case {
        const char* name;
        // The three lists are parallel, one entry for each PARM record, and the later two may be
        // shorter.
        std::vector<std::string> names;
        std::vector<double> values;
        std::vector<double> defaults;
        std::string summary;
    };
    // In the second case A starts at 5 against a default of 1 and differs, B matches, and C has no
    // default and leaves the total; the later records of A and B are ignored, which gives 1 of 2.
    // In the third case B has no value and is read as 0 against a default of 4, while C has no
    // default, which gives 2 of 2. The last case lists six names in the order of the log, not
    // sorted, and counts the other two.
    const Case cases[] = {
        {"none differ",
         {"A", "B", "C"},
         {1, 2, 3},
         {1, 2, 3},
         "0 of 3 params differ from firmware defaults"},
        {"a name's first record decides; no default means not counted",
         {"A", "B", "C", "A", "B"},
         {5, 2, 7, 1, 9},
         {1, 2, nan, 1, 9},
         "1 of 2 params differ from firmware defaults (A)"},
        {"short Value and Default lists",
         {"A", "B", "C"},
         {1},
         {0, 4},
         "2 of 2 params differ from firmware defaults (A, B)"},
        {"more than six differ",
         {"H", "G", "F", "E", "D", "C", "B", "A"},
         {1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0},
         "8 of 8 params differ from firmware defaults (H, G, F, E, D, C, +2 more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Log log = Log()
                            .texts("PARM", "Name", c.names)
                            .numbers("PARM", "Value", c.values)
                            .numbers("PARM", "Default", c.defaults);
        expect_finding(log.finding(non_default), Severity::Info, c.summary);
    }
    // Without a Default column there is nothing to compare with, so the summary says so instead of
    // claiming that 0 parameters differ.
    expect_finding(
        Log().texts("PARM", "Name", {"A"}).numbers("PARM", "Value", {1}).finding(non_default),
        Severity::Info, "defaults not logged (pre-2023 firmware)");
}

TEST(LogHealthAnalyze, FlightModesAndIntegrity) {
    // Repeated records of one mode merge into a single entry. The seven records leave 0, 5, 6 and
    // 0, which is three changes; a return to an earlier mode is listed again.
    expect_finding(Log().numbers("MODE", "Mode", {0, 0, 5, 5, 5, 6, 0}).finding(flight_modes),
                   Severity::Info, "3 mode change(s): 0 → 5 → 6 → 0");
    // Modes are cut to whole numbers before they are compared, so 4.9 and 4 are the same mode.
    expect_finding(Log().numbers("MODE", "Mode", {4.9, 4}).finding(flight_modes), Severity::Info,
                   "0 mode change(s): 4");
    // A column without entries reads the same as a log without the message.
    expect_finding(Log().numbers("MODE", "Mode", {}).finding(flight_modes), Severity::Info,
                   "no MODE records");

    Log clean;
    clean.data.messages = 1234;
    expect_finding(clean.finding(integrity), Severity::Ok,
                   "1234 messages, 0 corrupt bytes skipped");
    // Corrupt bytes change the severity only to Info, but they do add the advice about the card.
    Log damaged;
    damaged.data.messages = 50;
    damaged.data.corrupt_bytes = 17;
    expect_finding(damaged.finding(integrity), Severity::Info,
                   "50 messages, 17 corrupt bytes skipped", corrupt_advice);
}

TEST(LogHealthAnalyzeBytes, RefusesWhatIsNotALog) {
    // Nine valid records are one short of what analyze_bytes accepts: the seven written by
    // standard_formats and two mode records. The tenth is added after the loop.
    DataflashWriter nine;
    nine.standard_formats().record(df_type::mode, {1, 0, 0, 0}).record(df_type::mode, {2, 5, 5, 1});
    // Twelve records would be enough by number, so this case rests on none of the descriptions
    // being valid.
    DataflashWriter refused_formats;
    for (int k = 0; k < 12; ++k)
        refused_formats.format_raw(1, 10, "BAD", "BQ", "");
    const std::string text = "QGC WPL 110\n0\t1\t0\t16\t0\t0\t0\t0\t47.1\t8.5\t500\t1\n";

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"a text file", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"nine records", nine.bytes()},
        {"no valid description", refused_formats.bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = log_health::analyze_bytes(c.bytes);
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error(), "not a dataflash log (no FMT records found)");
    }
    // The writer still holds its nine records, so this adds the tenth, and the same log is now
    // accepted.
    nine.record(df_type::mode, {3, 6, 6, 1});
    EXPECT_TRUE(log_health::analyze_bytes(nine.bytes()).has_value());
}

// Runs one log with every message the checks read through the parser and all eight checks. The
// expected figures follow from the loop and the single records around it, so a changed record
// usually changes a summary and the message count.
TEST(LogHealthAnalyzeBytes, SyntheticFlight) {
    DataflashWriter w;
    w.standard_formats();
    // The IMU type is described here in addition to the standard formats. Its 50 records still
    // count towards the 216 messages.
    w.format(100, "IMU", "QBffffff", "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ");
    const std::pair<const char*, double> params[] = {
        {"ATC_RAT_RLL_P", 0.135}, {"BATT_CAPACITY", 5200}, {"RTL_ALT", 1500}};
    // The default equals the value except for the name that starts with R. RTL_ALT is logged as
    // 1500 with a default of 3000 and is therefore the one parameter of three that differs.
    for (const auto& [name, value] : params)
        w.record(df_type::parm, {1000, name, value, name[0] == 'R' ? 3000.0 : value});
    std::int64_t t = 2000;
    for (int k = 0; k < 50; ++k, t += 100000) {
        w.record(100, {t, 0, 0.01, 0.02, 0.03, 0.1, 0.2, -9.8});
        // The axes peak at 12, 12.5 and 20, so Z is named, and 20 stays below the warning limit.
        w.record(df_type::vibe, {t, 0, 8.0 + k % 5, 12.5, 18.0 + k % 3, 0});
        // The first five rows have Status 1 with 4 satellites and an HDOP of 9.9. They would fail
        // the check if they were not left out; the rest have 11 to 13 satellites.
        w.record(df_type::gps, {t, 0, k < 5 ? 1 : 3, 0, 0, k < 5 ? 4 : 11 + k % 3,
                                k < 5 ? 9.9 : 0.8, 47.1, 8.5, 500.0, 0.0, 0.0, 0.0, 0.0, 1});
        // The voltage falls from 16.6 V to 16.6 - 49 × 0.02 = 15.62 V, a sag of 5.9 %, and the
        // current peaks at 12 + 6 = 18 A.
        w.record(df_type::bat,
                 {t, 0, 16.6 - k * 0.02, 16.6, 12.0 + k % 7, 0.0, 0.0, 25.0, 0.01, 90, 0, 0});
    }
    // The middle byte is the first byte of a record header, but the second header byte does not
    // follow. The parser has to skip all three bytes and still find the next record.
    w.raw({0x00, 0xA3, 0x17}); // damage between two records
    // This second record changes the value from 0.135 to 0.15. The default check goes by the first
    // record, which equals its default, so the parameter does not count as differing there.
    w.record(df_type::parm, {t, "ATC_RAT_RLL_P", 0.15, 0.135});
    // The second record has code 0, so only the first one counts as an error.
    w.record(df_type::err, {t, 11, 2}).record(df_type::err, {t, 11, 0});
    w.record(df_type::mode, {1, 0, 0, 0}).record(df_type::mode, {t, 5, 5, 1});

    const auto report = log_health::analyze_bytes(w.bytes());
    ASSERT_TRUE(report.has_value()) << report.error();
    const auto& f = *report;
    ASSERT_EQ(f.size(), 8u);
    expect_finding(f[vibration], Severity::Ok, "peak 20 m/s² on Z axis");
    expect_finding(f[gps], Severity::Ok, "min 11 sats, worst HDOP 0.80");
    expect_finding(f[battery], Severity::Ok, "16.6 V start, 15.6 V min (6% sag), 18 A peak");
    expect_finding(f[errors], Severity::Warn, "GPS×1", err_advice);
    expect_finding(f[param_changes], Severity::Info, "ATC_RAT_RLL_P 0.135→0.15",
                   "verify these were intentional");
    expect_finding(f[non_default], Severity::Info,
                   "1 of 3 params differ from firmware defaults (RTL_ALT)");
    expect_finding(f[flight_modes], Severity::Info, "1 mode change(s): 0 → 5");
    // The count is made up of 7 standard descriptions, the IMU description, 3 parameters, 200
    // records from the loop, and 1 parameter, 2 error and 2 mode records after it: 216 in all.
    expect_finding(f[integrity], Severity::Info, "216 messages, 3 corrupt bytes skipped",
                   corrupt_advice);
}

// The parse keeps vibration and battery columns as summaries only; the checks read a summary as
// they read the whole column.
TEST(LogHealthAnalyze, SummariesReadAsTheirColumns) {
    // The logs mix NaN, empty and absent columns with ordinary ones, because those are the inputs
    // where a summary could lose something that the whole column still shows.
    const std::vector<Log> logs = {
        Log()
            .numbers("VIBE", "VibeX", {3, 25})
            .numbers("VIBE", "VibeY", {42, nan})
            .numbers("VIBE", "VibeZ", {})
            .numbers("VIBE", "Clip0", {0, 2})
            .numbers("VIBE", "Clip1", {nan, 3.4})
            .numbers("BAT", "Volt", {16.8, 15.1, nan, 14.0})
            .numbers("BAT", "Curr", {2, 35.4}),
        Log().numbers("VIBE", "VibeZ", {60.4}).numbers("BAT", "Volt", {}),
        Log().numbers("VIBE", "Clip", {nan}).numbers("BAT", "Volt", {nan, 12}),
        Log().numbers("BAT", "Volt", {12.6, 9.9}).numbers("BAT", "Curr", {nan}),
    };
    for (std::size_t k = 0; k < logs.size(); ++k) {
        SCOPED_TRACE(k);
        // Works on a copy, so the original keeps its full columns for the comparison.
        Log summarised = logs[k];
        for (auto& [name, table] : summarised.data.tables) {
            // Each summary is taken from the untouched original. The number columns are cleared
            // only after all of them are summarised, so the checks below have nothing but the
            // summaries to read.
            for (const auto& [label, values] : table.values)
                table.summaries[label] = *log_health::summary(logs[k].data, name, label);
            table.values.clear();
        }
        for (Check check : {vibration, battery}) {
            const Finding want = logs[k].finding(check);
            const Finding got = summarised.finding(check);
            EXPECT_EQ(got.summary, want.summary);
            EXPECT_EQ(got.severity, want.severity);
        }
    }
}

// A valid log made to cost memory: the kept records are summarised or counted against a limit,
// so what the analysis holds does not grow with the file.
TEST(LogHealthAnalyzeBytes, HostileLogsAreBoundedByWhatTheyDecode) {
    const auto& wanted = log_health::wanted_messages();
    // The two sizes differ by a factor of 200 but have to give the same decoded size and the same
    // finding.
    for (const std::size_t records : {1000u, 200'000u}) {
        SCOPED_TRACE(records);
        const auto flood = test_support::clip_flood_log(records);
        const auto parsed = dataflash::parse(flood, wanted, log_health::reads_column);
        ASSERT_TRUE(parsed);
        // One summary under the one label, whatever the number of records.
        EXPECT_EQ(parsed->decoded_bytes,
                  dataflash::table_overhead + dataflash::column_overhead + 4);
        const auto report = log_health::analyze_bytes(flood);
        ASSERT_TRUE(report) << report.error();
        expect_finding((*report)[vibration], Severity::Fail,
                       "no vibration levels in VIBE records, 6 accel clipping events",
                       vibe_fail_advice);
    }

    // GPS records are kept whole (three columns of a number each): past the limit the log is
    // refused before any table is made, with the text of the size limit.
    DataflashWriter gps;
    // From here on gps is this writer and hides the enumerator of the same name.
    gps.standard_formats();
    for (int k = 0; k < 50'000; ++k)
        gps.record(df_type::gps, {k, 0, 3, 0, 0, 12, 0.8, 47.1, 8.5, 500.0, 0.0, 0.0, 0.0, 0.0, 1});
    const auto needed = dataflash::parse(gps.bytes(), wanted, log_health::reads_column);
    ASSERT_TRUE(needed);
    // Three columns of 50,000 doubles take 1,200,000 bytes, which is more than the 1,048,576 bytes
    // allowed in the refused call below.
    EXPECT_GT(needed->decoded_bytes, 50'000u * 3 * sizeof(double));
    // The limit is inclusive: a log that decodes to exactly that many bytes is still analysed.
    EXPECT_TRUE(log_health::analyze_bytes(gps.bytes(), needed->decoded_bytes));
    const auto refused = log_health::analyze_bytes(gps.bytes(), 1 << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "file too large to analyse (its records decode to over 1.0 MiB; the limit is 1.0 "
              "MiB)");
}

// Columns the checks read only together come only from a description that has them all: a log of
// parameter names without values, or of GPS records without HDOP, decodes nothing.
TEST(LogHealthAnalyzeBytes, ColumnsOfNoUseToTheChecksAreNotDecoded) {
    struct Case {
        const char* name;
        const char* message;
        const char* chars;
        const char* labels;
        std::vector<DataflashWriter::Value> record;
        // Has to be in sorted order, because the test sorts the labels it finds before comparing
        // them.
        std::vector<std::string> kept; // columns decoded, numbers and texts
        std::string summary;           // of the check that reads the message
        Check check;
    };
    // The cases go in pairs where possible: a description that lacks a column, or has it with the
    // wrong type, decodes nothing, and the complete description decodes the columns needed. In the
    // second case Name is described as a float, so it is no text column and Value is dropped with
    // it. TimeUS is in every description but is never kept.
    const Case cases[] = {
        {"names without values",
         "PARM",
         "QN",
         "TimeUS,Name",
         {1, "RTL_ALT"},
         {},
         "PARM records lack Name/Value columns",
         param_changes},
        {"a number labelled Name",
         "PARM",
         "Qff",
         "TimeUS,Name,Value",
         {1, 2.0, 3.0},
         {},
         "PARM records lack Name/Value columns",
         param_changes},
        {"names and values",
         "PARM",
         "QNf",
         "TimeUS,Name,Value",
         {1, "RTL_ALT", 3.0},
         {"Name", "Value"},
         "no parameters changed during the log",
         param_changes},
        {"satellites without HDOP",
         "GPS",
         "QBB",
         "TimeUS,Status,NSats",
         {1, 3, 12},
         {},
         "no GPS records in log",
         gps},
        {"satellites and HDOP",
         "GPS",
         "QBBf",
         "TimeUS,Status,NSats,HDop",
         {1, 3, 12, 0.8},
         {"HDop", "NSats", "Status"},
         "min 12 sats, worst HDOP 0.80",
         gps},
        {"error codes without subsystems",
         "ERR",
         "QB",
         "TimeUS,ECode",
         {1, 2},
         {},
         "no ERR records",
         errors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataflashWriter w;
        // The standard formats are left out, so the case's own description is the only one for its
        // message.
        w.format(70, c.message, c.chars, c.labels);
        // Ten records and the description make eleven, enough for analyze_bytes to accept the log
        // below.
        for (int k = 0; k < 10; ++k)
            w.record(70, c.record);
        const auto parsed =
            dataflash::parse(w.bytes(), log_health::wanted_messages(), log_health::reads_column);
        ASSERT_TRUE(parsed);
        // The table exists even when none of its columns is decoded; at would throw if it did not.
        const auto& table = parsed->tables.at(c.message);
        std::vector<std::string> kept;
        // Numbers and texts are stored apart, so both maps are read. For PARM this finds Value
        // before Name, which is why the labels are sorted afterwards.
        for (const auto& [label, column] : table.values)
            kept.push_back(label);
        for (const auto& [label, column] : table.text)
            kept.push_back(label);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        const auto report = log_health::analyze_bytes(w.bytes());
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ((*report)[c.check].summary, c.summary);
    }
}

// Heap bytes in use: every block the C library has handed out and not taken back, small or
// mapped, at the size it takes.
std::size_t heap_in_use() {
    // glibc counts blocks it maps directly in hblkhd and not in uordblks, so large columns would
    // be missed without the sum. The fields of mallinfo2 are of type size_t, unlike the int fields
    // of mallinfo, which can overflow.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A valid log made to cost memory with parameter names: what the parse counts against the limit is
// what its tables hold, and the checks' working room counts against the same limit.
TEST(LogHealthAnalyzeBytes, ParameterNamesCountAsWhatTheyHold) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
#endif
    constexpr std::size_t records = 300'000;
    const auto& wanted = log_health::wanted_messages();
    const auto flood = test_support::parm_flood_log(records, true);
    // Measured after the log bytes are built, so the difference below covers what the parse keeps
    // and not its input.
    const std::size_t before = heap_in_use();
    const auto parsed = dataflash::parse(flood, wanted, log_health::reads_column);
    // Taken before anything else is allocated, while the parsed tables are still alive.
    const std::size_t held = heap_in_use() - before;
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->tables.at("PARM").text.at("Name").size(), records);
    // Within 1 % and the few blocks of the descriptions: neither under nor over.
    const auto counted = static_cast<double>(parsed->decoded_bytes);
    EXPECT_NEAR(static_cast<double>(held), counted, counted / 100 + 16 * 1024);

    // The tables fit a limit of their size, but the checks need their order of the names too.
    const std::uint64_t working = log_health::working_bytes(*parsed);
    // The order of the names takes one 32-bit index for each record: 300,000 × 4 = 1,200,000
    // bytes.
    EXPECT_EQ(working, records * sizeof(std::uint32_t));
    // This limit covers the tables exactly, so the refusal can only come from the working room.
    // Raising it by that room, as in the next call, is just enough.
    const auto short_of_working = log_health::analyze_bytes(flood, parsed->decoded_bytes);
    ASSERT_FALSE(short_of_working);
    EXPECT_TRUE(short_of_working.error().starts_with("file too large to analyse ("));
    const auto report = log_health::analyze_bytes(flood, parsed->decoded_bytes + working);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)[param_changes].summary, "no parameters changed during the log");

    // Names alone are of no use to the report: a log of nothing else decodes none of them.
    const auto names_only = test_support::parm_flood_log(records, false);
    const auto bare = dataflash::parse(names_only, wanted, log_health::reads_column);
    ASSERT_TRUE(bare);
    // The PARM table is still made and counted, but without any column in it.
    EXPECT_EQ(bare->decoded_bytes, dataflash::table_overhead);
}

TEST(LogHealthSubsystems, NamesByNumber) {
    struct Case {
        int id;
        const char* name;
    };
    // The numbers 4 and 14 are gaps between named subsystems, and 30 comes directly after 29,
    // which still has a name. Negative and large numbers must also give Unknown, since the number
    // comes from the log.
    const Case cases[] = {{0, "Unknown"},
                          {1, "Main"},
                          {4, "Unknown"},
                          {14, "Unknown"},
                          {29, "Vibration failsafe"},
                          {30, "Unknown"},
                          {-1, "Unknown"},
                          {255, "Unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(log_health::subsystem_name(c.id), c.name);
    }
}

} // namespace

} // namespace logs_log_health_test
