/*
 * Checks the session recorder against real files in temporary folders: the session folder, the two
 * frame logs, the parameter snapshot, and the JSON description that finalisation and renaming both
 * rewrite. SessionTest supplies a clock that stands still until a test advances it, so folder
 * names, nicknames and time stamps can be compared as exact text. A session test makes a
 * recording, drives it, then reads back the files and often the captured log lines. The helpers
 * for time, nicknames, parameter text, JSON and buffered records are also tested directly, without
 * a recording.
 */
#include "link/recording.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace link_recording_test {

namespace {

namespace fs = std::filesystem;
using recording::Recording;
using test_support::ScopedEnv;
using test_support::TempDir;

// 2023-11-14T22:13:20Z
constexpr std::int64_t fixed_secs = 1'700'000'000;

timebase::WallTime wall_at(std::int64_t secs) {
    return timebase::WallTime(std::chrono::seconds(secs));
}

// A wall clock set to a given instant (moved only by advance()).
class SetClock final : public timebase::Clock {
public:
    explicit SetClock(timebase::WallTime wall) : wall_(wall) {}
    // Built from the same instant as wall(), so one advance() moves both clocks by the same
    // amount.
    timebase::SteadyTime steady() const override {
        return timebase::SteadyTime(wall_.time_since_epoch());
    }
    timebase::WallTime wall() const override { return wall_; }
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        // Converts to the wall clock's own tick; a step finer than that tick would be cut towards
        // zero.
        wall_ += std::chrono::duration_cast<timebase::WallTime::duration>(d);
    }

private:
    timebase::WallTime wall_;
};

// Records of the "skarnvelde::recording" logger.
test_support::LogTarget capture() {
    return test_support::log_target("skarnvelde::recording");
}

// A failed read is recorded as a test failure and gives an empty string, so the caller still runs
// on to its own comparison.
std::string read(const fs::path& path) {
    auto text = files::read_all(path);
    EXPECT_TRUE(text) << (text ? "" : text.error());
    return text ? *text : std::string();
}

std::vector<std::uint8_t> frame_of(std::size_t size, std::uint8_t fill) {
    return std::vector<std::uint8_t>(size, fill);
}

class SessionTest : public ::testing::Test {
protected:
    // Throws away lines logged before this test, because several tests expect an exact number of
    // records.
    void SetUp() override { capture().take(); }

    // Creates a recording under base() at the clock's present time. The check is an EXPECT because
    // ASSERT returns without a value and cannot be used in a function that returns one. On failure
    // the result is null, so callers must test it before use.
    std::unique_ptr<Recording> make(std::string_view protocol = "MAVLink") {
        auto s = Recording::create(base(), protocol, clock);
        EXPECT_TRUE(s) << (s ? "" : s.error());
        return s ? std::move(*s) : nullptr;
    }
    // Nothing in the fixture creates this folder: the recorder has to make it, and one test puts a
    // plain file in its place.
    fs::path base() const { return tmp.path() / "logs"; }

    TempDir tmp;
    // The recording goes on reading this clock after creation, as the tests that call advance()
    // show, so the clock has to outlive it.
    SetClock clock{wall_at(fixed_secs)};
};

TEST(SessionBaseDir, FollowsTheUserDataDirectory) {
    TempDir tmp;
    // Points the user data folder at the temporary one, so the expected path does not depend on
    // who runs the test.
    ScopedEnv data("XDG_DATA_HOME", tmp.path().c_str());
    EXPECT_EQ(recording::session_base_dir(), tmp.path() / "skarnvelde" / "logs");
}

TEST(UtcParts, SplitsSecondsIntoCalendarFields) {
    struct Case {
        std::int64_t secs;
        recording::UtcParts want;
    };
    // Negative time is held at the epoch: -5 gives 1970-01-01 00:00:00. Several rows sit on leap
    // days or on the last second of a year. For 1,700,000,000 s, 19,675 whole days take
    // 1,699,920,000 s, and the remaining 80,000 s are 22 h 13 min 20 s.
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {-5, {1970, 1, 1, 0, 0, 0}},
        {946'684'799, {1999, 12, 31, 23, 59, 59}},
        {951'782'400, {2000, 2, 29, 0, 0, 0}}, // 2000 is a leap year (divisible by 400)
        {1'582'934'400, {2020, 2, 29, 0, 0, 0}},
        {1'700'000'000, {2023, 11, 14, 22, 13, 20}},
        {1'709'251'199, {2024, 2, 29, 23, 59, 59}},
        {4'102'444'799, {2099, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        // Adds the input to the message of a failing check, since the whole table shares one line
        // of code.
        SCOPED_TRACE(c.secs);
        EXPECT_EQ(recording::utc_parts(c.secs), c.want);
    }
    SetClock clock{wall_at(951'782'400)};
    // The same parts give two texts: one without colons for folder names, and the ISO 8601 form.
    EXPECT_EQ(recording::folder_stamp(recording::utc_parts(clock)), "2000-02-29_000000z");
    EXPECT_EQ(recording::iso_stamp(recording::utc_parts(clock)), "2000-02-29T00:00:00Z");
}

// SplitMix64 adds 0x9e3779b97f4a7c15 to its state before mixing, so its first output for seed 0 is
// the mix of that constant.
TEST(Nickname, MixesNanosecondsWithSplitMix64) {
    // The reference first output of SplitMix64 seeded with 0.
    EXPECT_EQ(recording::splitmix64_mix(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
    // The name depends on the nanosecond count alone, which lets the session tests expect one
    // fixed name from their fixed clock. Neighbouring counts such as 0 and 1 share neither word.
    EXPECT_EQ(recording::nickname_for(0), "Alex Badger");
    EXPECT_EQ(recording::nickname_for(1), "Xena Ibis");
    EXPECT_EQ(recording::nickname_for(1'700'000'000'123'456'789ULL), "Tara Seal");
}

TEST_F(SessionTest, CreatesTheFolderWithFirstDescriptionAndEmptyLogs) {
    auto s = make();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->directory(), base() / "skarnvelde_2023-11-14_221320z");
    EXPECT_EQ(s->nickname(), "Lena Eagle"); // 1700000000 s in nanoseconds
    EXPECT_EQ(s->start(), "2023-11-14T22:13:20Z");
    EXPECT_FALSE(s->params_saved());
    // The first description is one compact line with a final newline. Finalisation later rewrites
    // it sorted and indented.
    EXPECT_EQ(read(s->directory() / "session.json"),
              "{\"protocol\":\"MAVLink\",\"start\":\"2023-11-14T22:13:20Z\","
              "\"nickname\":\"Lena Eagle\"}\n");
    // Both frame logs exist from the start, though empty, while mav.parm appears once parameters
    // are saved.
    EXPECT_EQ(fs::file_size(s->directory() / "mav.tlog"), 0u);
    EXPECT_EQ(fs::file_size(s->directory() / "mav.tlog.raw"), 0u);
    EXPECT_FALSE(fs::exists(s->directory() / "mav.parm"));
    const auto logs = capture().take();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], fmt::format("Session started: {} (Lena Eagle)", s->directory().string()));
}

TEST_F(SessionTest, ProtocolLabelIsEscapedInTheFirstDescription) {
    auto s = make("a\"b");
    ASSERT_TRUE(s);
    // The quote inside the label must come out as a backslash and a quote, or the text would no
    // longer parse as JSON.
    EXPECT_EQ(read(s->directory() / "session.json"),
              "{\"protocol\":\"a\\\"b\",\"start\":\"2023-11-14T22:13:20Z\","
              "\"nickname\":\"Lena Eagle\"}\n");
}

TEST_F(SessionTest, SameSecondGetsItsOwnFolder) {
    auto first = make();
    ASSERT_TRUE(first);
    const std::vector<std::uint8_t> frame = frame_of(21, 0xFD);
    // This frame takes 29 bytes in mav.tlog: an 8-byte time stamp and 21 bytes of frame.
    ASSERT_TRUE(first->log_mavlink_frame(frame));
    first->finalize(recording::FinalInfo{});
    const auto first_json = read(first->directory() / "session.json");

    // The clock has not moved, so both new recordings get the stamp that is already taken. The
    // suffix counts from _2, as the first folder has none.
    auto second = make();
    auto third = make();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->directory(), base() / "skarnvelde_2023-11-14_221320z_2");
    EXPECT_EQ(third->directory(), base() / "skarnvelde_2023-11-14_221320z_3");
    // The first recording is untouched.
    EXPECT_EQ(fs::file_size(first->directory() / "mav.tlog"), 29u);
    EXPECT_EQ(read(first->directory() / "session.json"), first_json);
}

TEST_F(SessionTest, CreateFailsWhenTheBaseIsAFile) {
    // With a plain file at the base path no folder can be made beneath it, so create() has to
    // return an error.
    ASSERT_TRUE(files::write_atomic(base(), "not a folder", false));
    auto s = Recording::create(base(), "MAVLink", clock);
    EXPECT_FALSE(s);
}

TEST_F(SessionTest, LogsFramesWithBigEndianMicroseconds) {
    auto s = make();
    ASSERT_TRUE(s);
    // Moves the clock off the whole second, so the stamp shows that microseconds are kept and that
    // frames are timed when logged, not when the session began.
    clock.advance(std::chrono::microseconds(1234));
    ASSERT_TRUE(s->log_mavlink_frame(frame_of(21, 1)));
    ASSERT_TRUE(s->log_mavlink_frame(frame_of(30, 2)));
    ASSERT_TRUE(s->log_mavlink_frame(frame_of(12, 3)));
    // Buffered until finalisation.
    EXPECT_EQ(fs::file_size(s->directory() / "mav.tlog"), 0u);
    s->finalize(recording::FinalInfo{});
    const auto tlog = read(s->directory() / "mav.tlog");
    const auto raw = read(s->directory() / "mav.tlog.raw");
    // Three frames of 21, 30 and 12 bytes make 63 raw bytes; three 8-byte stamps bring mav.tlog to
    // 87.
    ASSERT_EQ(tlog.size(), 87u);
    ASSERT_EQ(raw.size(), 63u);
    const std::uint64_t t = 1'700'000'000'001'234ULL;
    // The most significant byte comes first: index 0 is the stamp shifted right by 56 bits, index
    // 7 the stamp unshifted.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(tlog[static_cast<std::size_t>(i)]),
                  static_cast<std::uint8_t>(t >> (8 * (7 - i))));
    EXPECT_EQ(tlog.substr(8, 21), std::string(21, '\1'));
    // The second record starts at byte 29, after the first one's 8 + 21 bytes, and its frame
    // follows 8 bytes later.
    EXPECT_EQ(tlog.substr(29 + 8, 30), std::string(30, '\2'));
    EXPECT_EQ(raw, std::string(21, '\1') + std::string(30, '\2') + std::string(12, '\3'));
}

// A process killed at any moment leaves the two frame files holding the same frames: whatever
// one has handed to the system, the other has too.
TEST_F(SessionTest, TheTwoFrameFilesNeverDriftApart) {
    auto s = make();
    ASSERT_TRUE(s);
    // Starts with 0, so that files with nothing written yet count as holding zero whole frames.
    std::vector<std::uint64_t> ends{0}; // raw bytes after each frame
    int writes_seen = 0;
    std::uintmax_t raw_before = 0;
    for (int i = 0; i < 400; ++i) {
        // Sizes run from 12 to 280 bytes and keep changing (12, 49, 86, ...), so the buffers fill
        // up at varying places within a frame.
        const std::size_t size = 12 + static_cast<std::size_t>(i * 37 % 269);
        ASSERT_TRUE(s->log_mavlink_frame(frame_of(size, static_cast<std::uint8_t>(i))));
        ends.push_back(ends.back() + size);
        const auto raw = fs::file_size(s->directory() / "mav.tlog.raw");
        const auto tlog = fs::file_size(s->directory() / "mav.tlog");
        // The sums strictly increase, so a file size matches at most one entry, and that entry's
        // index is the number of frames in the file. A size that matches none means a frame was
        // cut.
        const auto whole = std::find(ends.begin(), ends.end(), raw);
        ASSERT_NE(whole, ends.end()) << "frame " << i << ": mav.tlog.raw ends inside a frame";
        const auto frames = static_cast<std::uint64_t>(whole - ends.begin());
        // A frame costs 8 bytes more here than in the raw file. After frames of 12 and 49 bytes,
        // the raw file has 61 bytes and this one must have 77.
        ASSERT_EQ(tlog, raw + 8 * frames) << "frame " << i << ": the files hold other frames";
        // Adds 1 when the raw file grew since the last frame, which means that a buffer was
        // written out.
        writes_seen += raw > raw_before;
        raw_before = raw;
    }
    // Without this check, a recorder that held everything back until the end would pass the loop
    // with two empty files.
    EXPECT_GT(writes_seen, 5); // the buffers were written out many times on the way
}

TEST_F(SessionTest, DroppedWritersRecordNothingMore) {
    auto s = make();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->log_mavlink_frame(frame_of(10, 1)));
    s->drop_frame_writers(); // flushes what was buffered
    EXPECT_FALSE(s->logging_frames());
    // Logging without writers still reports success, so the caller need not treat it as a failed
    // write. The sizes below show that the second frame went nowhere: 8 + 10 and 10 bytes.
    EXPECT_TRUE(s->log_mavlink_frame(frame_of(10, 2)));
    EXPECT_EQ(fs::file_size(s->directory() / "mav.tlog"), 18u);
    EXPECT_EQ(fs::file_size(s->directory() / "mav.tlog.raw"), 10u);
}

TEST(ParamFile, FormatsValues) {
    struct Case {
        float value;
        const char* want;
    };
    // Whole numbers are written without a dot. Others are rounded to six decimals and lose their
    // trailing zeros but keep the dot, so 1e-7 becomes 0.000000 and then "0.". The value 0.0078125
    // is exactly representable and lies midway between 0.007812 and 0.007813, so the even last
    // digit wins.
    const Case cases[] = {
        {1.0f, "1"},
        {3.0f, "3"},
        {-1.0f, "-1"},
        {0.135f, "0.135"},
        {12.5f, "12.5"},
        {1500.0f, "1500"},
        {0.1f, "0.1"},
        {-0.25f, "-0.25"},
        {1e-7f, "0."}, // rounds to six zero decimals
        {-1e-7f, "-0."},
        {1e10f, "10000000000"},
        {0.0078125f, "0.007812"}, // tie to even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(recording::format_param_value(c.value), c.want);
    }
}

TEST(ParamFile, PadsNamesToSixteenColumnsInNameOrder) {
    // ARMING_CHECK has 12 characters, so four spaces of padding and one separator follow it. The
    // 20-character name is not cut and gets the separator alone. Order is by byte value: R comes
    // before the underscore, which comes before lower case.
    const std::map<std::string, float> params = {
        {"RATE_X", 0.135f},
        {"ARMING_CHECK", 1.0f},
        {"A_TWENTY_CHAR_NAME_X", 12.5f},
        {"low", -1.0f}, // lower case sorts after upper case
    };
    EXPECT_EQ(recording::param_file_text(params), "ARMING_CHECK     1\n"
                                                  "A_TWENTY_CHAR_NAME_X 12.5\n"
                                                  "RATE_X           0.135\n"
                                                  "low              -1\n");
}

// A name that would read back as another name, or change another parameter's value, is left
// out of the snapshot instead of written.
TEST(ParamFile, NamesThatWouldNotReadBackAreLeftOut) {
    // The name "TWO WORDS" would give a line of three fields, which the line reader refuses just
    // as it refuses "A 1 2".
    const std::map<std::string, float> params = {
        {"OK", 1.0f},
        {"param set X", 2.0f},     // would read back as X
        {"A=", 3.0f},              // would read back as A
        {"A,5#", 4.0f},            // would read back as A = 5
        {"X\nARMING_CHECK", 0.0f}, // would add a line
        {"TWO WORDS", 5.0f},
        {" LEAD", 6.0f},
        {"BAD\xFF", 7.0f}, // would make the whole file unreadable
    };
    const std::string text = recording::param_file_text(params);
    EXPECT_EQ(text, "OK               1\n");
    for (const auto& entry : params) {
        SCOPED_TRACE(entry.first);
        // The predicate must agree, name by name, with what the writer above kept.
        EXPECT_EQ(recording::is_snapshot_name(entry.first), entry.first == "OK");
    }
}

TEST(ParamFile, LineReaderAcceptsTheKnownForms) {
    struct Case {
        const char* line;
        // Empty for a line that yields no parameter, whether it is blank, a comment or malformed.
        std::optional<std::pair<std::string, float>> want;
    };
    // Name and value may be parted by spaces, a tab, a comma or an equals sign, and a trailing #
    // note is dropped. The "param set" prefix is matched in lower case, a third field spoils the
    // line, and hexadecimal values are refused.
    const Case cases[] = {
        {"ARMING_CHECK     1", std::pair{std::string("ARMING_CHECK"), 1.0f}},
        {"RATE_X 0.", std::pair{std::string("RATE_X"), 0.0f}},
        {"RTL_ALT,1500.000000", std::pair{std::string("RTL_ALT"), 1500.0f}},
        {"A = 1.5", std::pair{std::string("A"), 1.5f}},
        {"A\t1.5", std::pair{std::string("A"), 1.5f}},
        {"A=1 # note", std::pair{std::string("A"), 1.0f}},
        {"param set A 2", std::pair{std::string("A"), 2.0f}},
        {"A,1e3", std::pair{std::string("A"), 1000.0f}},
        {"A,+.5", std::pair{std::string("A"), 0.5f}},
        {"# comment", std::nullopt},
        {"   ", std::nullopt},
        {"A,1,2", std::nullopt},
        {"A 1 2", std::nullopt},
        {"PARAM SET A 2", std::nullopt},
        {"A,0x10", std::nullopt},
        {"A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(recording::parse_param_line(c.line), c.want);
    }
}

TEST_F(SessionTest, SavedParamsReadBack) {
    auto s = make();
    ASSERT_TRUE(s);
    // TINY is below the six decimals that the file keeps, so it is the one value here that must
    // change on the way.
    const std::map<std::string, float> params = {
        {"ARMING_CHECK", 1.0f}, {"RATE_X", 0.135f}, {"NEG", -1.0f}, {"TINY", 1e-7f}};
    s->save_param_values(params);
    EXPECT_TRUE(s->params_saved());
    const auto path = s->directory() / "mav.parm";
    EXPECT_EQ(read(path), "ARMING_CHECK     1\nNEG              -1\nRATE_X           0.135\n"
                          "TINY             0.\n");
    auto back = recording::read_param_file(path);
    ASSERT_TRUE(back) << back.error();
    // TINY was written as "0." and comes back as zero; the other three return as the same floats.
    EXPECT_EQ(*back,
              (std::map<std::string, float>{
                  {"ARMING_CHECK", 1.0f}, {"RATE_X", 0.135f}, {"NEG", -1.0f}, {"TINY", 0.0f}}));
    const auto logs = capture().take();
    // Guards the back() call below, which needs at least one record.
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), fmt::format("Session: saved 4 params to {}", path.string()));

    // A later save replaces the file whole.
    s->save_param_values({{"ONLY", 2.0f}});
    EXPECT_EQ(read(path), "ONLY             2\n");
}

TEST_F(SessionTest, ParamFileReaderReportsAnUnreadableFile) {
    // A file that cannot be read gives an error, not an empty map that could pass for a file
    // without parameters.
    EXPECT_FALSE(recording::read_param_file(tmp.path() / "missing.parm"));
}

TEST_F(SessionTest, EmptyParamMapWritesNothing) {
    auto s = make();
    ASSERT_TRUE(s);
    s->save_param_values({});
    EXPECT_FALSE(fs::exists(s->directory() / "mav.parm"));
    EXPECT_FALSE(s->params_saved());
    // Finalising shows that the unset flag also reaches the description on disk.
    s->finalize(recording::FinalInfo{});
    EXPECT_NE(read(s->directory() / "session.json").find("\"params_saved\": false"),
              std::string::npos);
}

TEST_F(SessionTest, FailedParamSaveIsReportedAndNotMarkedSaved) {
    auto s = make();
    ASSERT_TRUE(s);
    // Drops the "Session started" line, so that the count below covers the failed save alone.
    capture().take();
    // A folder in the way of the file makes the replacement fail.
    fs::create_directory(s->directory() / "mav.parm");
    // The inner folder keeps mav.parm from being empty, so a plain remove could not clear it out
    // of the way either.
    fs::create_directory(s->directory() / "mav.parm" / "keep");
    s->save_param_values({{"A", 1.0f}});
    // The flag must follow the outcome of the write, not the attempt, because finalisation copies
    // it into session.json.
    EXPECT_FALSE(s->params_saved());
    const auto logs = capture().take();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("Session: failed to save params: ")) << logs[0];
}

TEST_F(SessionTest, FinalizeWritesSortedKeysAndKeepsForeignOnes) {
    auto s = make("MAVLink");
    ASSERT_TRUE(s);
    const auto json_path = s->directory() / "session.json";
    // Another program added a key to the first version.
    ASSERT_TRUE(files::write_atomic(
        json_path, "{\"protocol\":\"MAVLink\",\"start\":\"x\",\"nickname\":\"Lena Eagle\","
                   "\"zz_note\":{\"b\":1,\"a\":[true]}}\n"));
    // The application log lies in the base folder, beside the session folders; finalisation copies
    // it into the session's own folder.
    ASSERT_TRUE(files::write_atomic(base() / "skarnvelde.log", "app log line\n"));
    s->save_param_values({{"A", 1.0f}});
    // 22:13:20 plus 65 s gives the end time 22:14:25 expected below.
    clock.advance(std::chrono::seconds(65));

    recording::FinalInfo info;
    info.protocol = "MAVLink (TCP)";
    info.firmware = "ArduPilot";
    info.fw_version = "4.5.7";
    info.vehicle = "Quadrotor";
    info.uid = 0x1a2b3c;
    info.params_count = 672;
    // Drops the start and save lines, leaving the finalisation line as the one record to count.
    capture().take();
    s->finalize(info);

    // Keys are sorted at both levels, so "a" comes before "b" inside zz_note. The start time comes
    // from the recording and replaces the "x" in the file, while nickname and zz_note are kept
    // from the file. params_saved reflects the earlier save, as it is not set in info. The text
    // has no final newline.
    EXPECT_EQ(read(json_path), R"json({
  "end": "2023-11-14T22:14:25Z",
  "firmware": "ArduPilot",
  "fw_version": "4.5.7",
  "nickname": "Lena Eagle",
  "params_count": 672,
  "params_saved": true,
  "protocol": "MAVLink (TCP)",
  "start": "2023-11-14T22:13:20Z",
  "uid": "0x1a2b3c",
  "vehicle": "Quadrotor",
  "zz_note": {
    "a": [
      true
    ],
    "b": 1
  }
})json");
    EXPECT_EQ(read(s->directory() / "skarnvelde.log"), "app log line\n");
    const auto logs = capture().take();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], fmt::format("Session finalized: {}", s->directory().string()));
}

TEST(FinalDescription, UnreadableOrNonObjectStartsOver) {
    recording::FinalInfo info;
    info.protocol = "MAVLink";
    // There is no nickname key, because it is carried over from the existing text and these inputs
    // have none to give.
    const std::string want = R"({
  "end": "E",
  "firmware": "",
  "fw_version": "",
  "params_count": 0,
  "params_saved": false,
  "protocol": "MAVLink",
  "start": "S",
  "uid": "0x0",
  "vehicle": ""
})";
    // Covers empty text, broken JSON, and valid JSON whose top level is an array, a number or
    // null.
    for (const char* existing : {"", "not json", "[1,2]", "42", "null"}) {
        SCOPED_TRACE(existing);
        EXPECT_EQ(recording::final_description(existing, info, "S", "E", false), want);
    }
    // A file nested thousands of levels deep is not read: copying, sorting and indenting it
    // would exhaust the stack (and the indented text grows with the square of the depth).
    for (const std::size_t levels : {5000u, 20000u}) {
        SCOPED_TRACE(levels);
        // The brackets balance, so this is well-formed JSON and the refusal rests on its depth,
        // not on a syntax error.
        const std::string deep =
            R"({"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
        EXPECT_EQ(recording::final_description(deep, info, "S", "E", false), want);
    }
}

TEST(WriteNickname, RewritesSortedAndIndentedKeepingOtherKeys) {
    TempDir tmp;
    const auto file = tmp.path() / "session.json";
    ASSERT_TRUE(files::write_atomic(file, R"({"protocol":"MAVLink","nickname":"old","x":1})"));

    // The value of x must stay a number and protocol must survive; the rewrite changes nothing but
    // the nickname, the order and the layout.
    ASSERT_TRUE(recording::write_nickname(tmp.path(), "Ridge run"));
    EXPECT_EQ(read(file),
              "{\n  \"nickname\": \"Ridge run\",\n  \"protocol\": \"MAVLink\",\n  \"x\": 1\n}");

    // An empty nickname removes the key.
    ASSERT_TRUE(recording::write_nickname(tmp.path(), ""));
    EXPECT_EQ(read(file), "{\n  \"protocol\": \"MAVLink\",\n  \"x\": 1\n}");

    // A missing file is created with the nickname alone; a JSON null becomes an object.
    const auto fresh = tmp.path() / "fresh";
    // The folder has to exist beforehand: write_nickname creates the file but not the folder
    // around it.
    fs::create_directories(fresh);
    ASSERT_TRUE(recording::write_nickname(fresh, "Ridge run"));
    EXPECT_EQ(read(fresh / "session.json"), "{\n  \"nickname\": \"Ridge run\"\n}");
    ASSERT_TRUE(files::write_atomic(fresh / "session.json", "null"));
    ASSERT_TRUE(recording::write_nickname(fresh, "x"));
    EXPECT_EQ(read(fresh / "session.json"), "{\n  \"nickname\": \"x\"\n}");
}

TEST(WriteNickname, UnusableFilesAreLeftUntouched) {
    TempDir tmp;
    const auto file = tmp.path() / "session.json";
    // Unlike finalisation, which starts over from such text, renaming reports an error and keeps
    // the file. An empty file is refused too, although a missing one is created and a JSON null is
    // accepted.
    for (const char* text : {"{\"protocol\": \"MAVLink\"", "[\"nickname\"]", "", "42"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(files::write_atomic(file, text));
        const auto written = recording::write_nickname(tmp.path(), "Ridge run");
        EXPECT_FALSE(written);
        EXPECT_EQ(read(file), text);
    }
    // A folder that is gone is not created again.
    EXPECT_FALSE(recording::write_nickname(tmp.path() / "deleted", "Ridge run"));
    // The failed call must not bring the deleted session folder back.
    EXPECT_FALSE(fs::exists(tmp.path() / "deleted"));
}

// The link worker finalises the live session while the operator renames it: neither write may
// undo the other, whichever comes first.
TEST_F(SessionTest, NicknameAndFinalisationKeepEachOthersKeys) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto s = make();
        ASSERT_TRUE(s);
        // A copy of the path, so the renaming thread does not touch the recording while finalize()
        // runs on it.
        const fs::path dir = s->directory();
        // Captures dir by reference, which holds because the thread is joined before dir goes out
        // of scope.
        std::thread rename([&] { ASSERT_TRUE(recording::write_nickname(dir, "Ridge run")); });
        // Runs while the other thread may be rewriting the same file. Both read the file, change
        // it and write it back, so overlapping runs without mutual exclusion could lose one side's
        // keys.
        s->finalize(recording::FinalInfo{});
        rename.join();
        const std::string text = read(dir / "session.json");
        // Holds in either order: a rename that came first is kept by finalisation, and one that
        // came last replaces the old name.
        EXPECT_NE(text.find("\"nickname\": \"Ridge run\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"end\""), std::string::npos) << text;
        // Gives the next round a new second, and with it a folder name without a suffix.
        clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(SessionTest, FinalizeWithoutAppLogCopiesNothing) {
    auto s = make();
    ASSERT_TRUE(s);
    // No skarnvelde.log was put in the base folder; that counts as normal, not as a failure worth
    // logging.
    s->finalize(recording::FinalInfo{});
    EXPECT_FALSE(fs::exists(s->directory() / "skarnvelde.log"));
    EXPECT_EQ(capture().take().size(), 2u); // started, finalized: no warning
}

// A write that the file-size limit cuts short leaves no part of the record in the file.
TEST(RecordWriter, FailedWriteLeavesOnlyWholeRecords) {
    TempDir tmp;
    const auto path = tmp.path() / "records";
    auto writer = recording::RecordWriter::create(path, 16);
    ASSERT_TRUE(writer) << writer.error();

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the writer can handle.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Lowers the soft limit alone, so the old value can be set again without privileges. Three
    // 30-byte records fit into 100 bytes; the fourth has room for 10 of its 30.
    limited.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    const auto record = frame_of(30, 7); // larger than the buffer: written directly
    const std::array<std::span<const std::uint8_t>, 1> pieces = {record};
    // The results are collected now and checked after the limit and the signal handler are back,
    // so a failing check cannot leave the rest of the test program under the limit.
    std::vector<bool> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(bool((*writer)->write_record(pieces)));

    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    // The records end at 30, 60 and 90 bytes. The fourth would end at 120, so it fails, and the
    // part that did fit must be cut off again.
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(fs::file_size(path), 90u);
    // Writing goes on from the last whole record once there is room again.
    EXPECT_TRUE((*writer)->write_record(pieces));
    // 90 + 30: the new record follows the third directly, with no gap or leftover from the failed
    // one.
    EXPECT_EQ(fs::file_size(path), 120u);
}

TEST(RecordWriter, BuffersSmallRecordsAndFlushesWholeOnes) {
    TempDir tmp;
    const auto path = tmp.path() / "records";
    auto writer = recording::RecordWriter::create(path, 16);
    ASSERT_TRUE(writer) << writer.error();
    // Two 6-byte records make 12 bytes and fit into the 16-byte buffer; a third does not.
    const auto record = frame_of(6, 1);
    const std::array<std::span<const std::uint8_t>, 1> pieces = {record};
    ASSERT_TRUE((*writer)->write_record(pieces));
    ASSERT_TRUE((*writer)->write_record(pieces));
    EXPECT_EQ(fs::file_size(path), 0u);
    ASSERT_TRUE((*writer)->write_record(pieces)); // 18 > 16: the first two go out
    EXPECT_EQ(fs::file_size(path), 12u);
    // Resets the owning pointer inside the result, which destroys the writer. The third record was
    // still buffered, so the file grows from 12 to 18 bytes.
    writer->reset(); // closing flushes
    EXPECT_EQ(fs::file_size(path), 18u);
}

} // namespace

} // namespace link_recording_test
