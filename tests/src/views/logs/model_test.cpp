// The pure rules of the Logs tab: text functions (with a fixed time zone), date groups, cells,
// upload control, cloud texts, count lines and the order of the table's requests.
#include "temp_dir.hpp"
#include "views/logs/model.hpp"

#include <ctime>
#include <gtest/gtest.h>
#include <memory>

namespace views_logs_model_test {

using namespace views::logs;

namespace {

// The process time zone for one test: TZ set and re-read; the old zone back afterwards.
class Zone {
public:
    explicit Zone(const char* tz) : env_(std::make_unique<test_support::ScopedEnv>("TZ", tz)) {
        ::tzset();
    }
    ~Zone() {
        // The variable has to be restored before the second tzset, and members are destroyed only
        // after this body has run. Resetting the pointer here puts the restore first; otherwise
        // tzset would read the test's TZ again and the zone would leak into later tests.
        env_.reset();
        ::tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    // Held through a pointer so that the destructor can end it early, at a point of its own
    // choosing.
    std::unique_ptr<test_support::ScopedEnv> env_;
};

// POSIX TZ strings count the other way: "UTC-2" is two hours ahead of UTC.
constexpr const char* utc_plus_2 = "UTC-2";
constexpr const char* utc_plus_1 = "UTC-1";

// The entries share one path and leave start, end and nickname at their defaults, so a test that
// depends on one of those sets it itself.
SessionEntry entry(std::string dir_name) {
    return {.dir_name = std::move(dir_name), .path = "/logs/x"};
}

TEST(LogsText, FormatSize) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Units step by 1024 and switch exactly at the boundary: 1023 is still bytes, 1024 is 1.0 KB,
    // and 1536 / 1024 gives 1.5. GB is the largest unit, so 5 << 40 bytes, which is 5 * 1024 GB,
    // reads 5120.0 GB.
    const Case cases[] = {{0, "0 B"},
                          {1023, "1023 B"},
                          {1024, "1.0 KB"},
                          {1536, "1.5 KB"},
                          {1048576, "1.0 MB"},
                          {std::uint64_t{1} << 30, "1.0 GB"},
                          {std::uint64_t{5} << 40, "5120.0 GB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.text);
    }
}

TEST(LogsText, LocalDateTimeOfFolderNames) {
    Zone zone(utc_plus_2);
    // The stamp is UTC: 23:00 on the 15th plus two hours is 01:00 on the 16th, so the date moves
    // along with the time.
    EXPECT_EQ(local_date_time("skarnvelde_2025-01-15_230000z"),
              (LocalDateTime{"2025-01-16", "01:00:00 +0200"}));
    // A suffix after the stamp (a second folder of the same second) does not matter.
    EXPECT_EQ(local_date_time("skarnvelde_2025-01-15_230000z_2"),
              (LocalDateTime{"2025-01-16", "01:00:00 +0200"}));
    // Each name breaks one rule: a time cut short, the prefix in capitals, month 13, 30 February,
    // hour 25, a T instead of the underscore, a letter among the digits, and nothing after the
    // prefix. All give nullopt rather than a partly read date.
    for (const char* name : {"skarnvelde_2025-01-15_2300", "SKARNVELDE_2025-01-15_230000z",
                             "skarnvelde_2025-13-15_230000z", "skarnvelde_2025-02-30_230000z",
                             "skarnvelde_2025-01-15_250000z", "skarnvelde_2025-01-15T230000z",
                             "skarnvelde_2025-01-1x_230000z", "skarnvelde_"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(local_date_time(name), std::nullopt);
    }
}

TEST(LogsText, ParseStampBothForms) {
    struct Case {
        const char* stamp;
        std::optional<std::int64_t> secs;
    };
    // The T form and the folder form of one moment must give the same count. For 2025-06-01
    // midnight is 1748736000, and 14:22:33 adds 50400 + 1320 + 33 = 51753, which makes 1748787753.
    // The month is range checked, unlike the smaller fields in the last two rows.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2025-06-01T14:22:33Z", 1748787753},
        {"2025-06-01_142233z", 1748787753},
        {"2025-06-01_142233", 1748787753},    // exactly 17 characters
        {"2025-06-01T14:22:3", std::nullopt}, // the T form needs 19
        {"2025-06-01_14223", std::nullopt},   // too short
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-00-01T00:00:00Z", std::nullopt},
        {"2025-0x-01T00:00:00Z", std::nullopt},
        {"2025-06-01T14:22:3xZ", std::nullopt},
        // Day, hour, minute and second are counted on as they are.
        {"2025-04-31T00:00:00Z", 1746057600}, // = 1 May
        {"2025-06-01T25:00:00Z", 1748826000}, // = 2 June 01:00
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(parse_stamp_secs(c.stamp), c.secs);
    }
}

TEST(LogsText, SessionDuration) {
    struct Case {
        const char* start;
        const char* end;
        const char* text;
    };
    // The largest unit picks the format: seconds alone, then minutes with two-digit seconds, then
    // hours with two-digit minutes. From an hour up the seconds are cut, not rounded, so 1:05:59
    // reads 1h 05m. Hours do not roll over into days, hence 48h 00m. An end that is missing,
    // unreadable or not later than the start gives an empty text.
    const Case cases[] = {
        {"2025-06-01T14:00:00Z", "2025-06-01T14:00:37Z", "37s"},
        {"2025-06-01T14:00:00Z", "2025-06-01T14:02:05Z", "2m 05s"},
        {"2025-06-01T14:00:00Z", "2025-06-01T15:05:59Z", "1h 05m"},
        {"2025-06-01_140000z", "2025-06-01T14:01:00Z", "1m 00s"}, // forms mixed
        // 28 February to 1 March of a leap year counts 29 February.
        {"2024-02-28T12:00:00Z", "2024-03-01T12:00:00Z", "48h 00m"},
        {"2025-02-28T12:00:00Z", "2025-03-01T12:00:00Z", "24h 00m"},
        {"2025-06-01T14:00:00Z", "2025-06-01T14:00:00Z", ""}, // equal
        {"2025-06-01T14:00:01Z", "2025-06-01T14:00:00Z", ""}, // backwards
        {"2025-06-01T14:00:00Z", "", ""},                     // unfinished
        {"", "", ""},
        {"2025-13-01T14:00:00Z", "2025-06-01T14:00:00Z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
        EXPECT_EQ(format_session_duration(c.start, c.end), c.text);
    }
}

TEST(LogsText, UploadedAtInLocalTime) {
    Zone zone(utc_plus_1);
    // The offset in the text is applied first and the local one after it: 10:00 at +02:00 is 08:00
    // UTC, which is 09:00 at +0100. Seconds and fractions are accepted but not shown, and the
    // letters T and Z may be lower case.
    EXPECT_EQ(format_uploaded_at("2025-03-01T10:00:00Z"), "2025-03-01 11:00 +0100");
    EXPECT_EQ(format_uploaded_at("2025-03-01T10:00:00.123456+02:00"), "2025-03-01 09:00 +0100");
    EXPECT_EQ(format_uploaded_at("2025-03-01t10:00:00z"), "2025-03-01 11:00 +0100");
    // Text that does not fit the whole pattern comes back unchanged, so the cell shows what was
    // received instead of going blank. The rows lack an offset, write it without a colon, name 29
    // February in a common year, add trailing text, or have a dot with no digits after it.
    for (const char* text :
         {"yesterday", "", "2025-03-01T10:00:00", "2025-03-01T10:00:00+0200",
          "2025-02-29T10:00:00Z", "2025-03-01T10:00:00Zjunk", "2025-03-01T10:00:00.Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_uploaded_at(text), text);
    }
}

TEST(LogsText, FlightDuration) {
    // Minutes are not padded until hours appear: 754 is 12 * 60 + 34, so 12:34, and 3600 is the
    // first value with three parts. In 36000 + 61 the 61 seconds carry over into 10:01:01.
    EXPECT_EQ(format_flight_duration(0), "0:00");
    EXPECT_EQ(format_flight_duration(59), "0:59");
    EXPECT_EQ(format_flight_duration(754), "12:34");
    EXPECT_EQ(format_flight_duration(3599), "59:59");
    EXPECT_EQ(format_flight_duration(3600), "1:00:00");
    EXPECT_EQ(format_flight_duration(36000 + 61), "10:01:01");
}

TEST(LogsModel, DateGroupsFollowRunsOfEqualKeys) {
    Zone zone(utc_plus_2);
    // The order of the list matters here. The third entry joins the first two because 23:00 UTC on
    // 1 June is 01:00 on 2 June locally, and a later 2 June entry stands apart from them on
    // purpose.
    const std::vector<SessionEntry> sessions = {
        entry("skarnvelde_2025-06-02_100000z"),
        entry("skarnvelde_2025-06-02_080000z"),
        entry("skarnvelde_2025-06-01_230000z"), // 2 June locally
        entry("skarnvelde_2025-06-01_100000z"),
        entry("skarnvelde_2025-06-02_090000z"),
        entry("skarnvelde_2025-06-0"), // too short: no key
        entry("skarnvelde_x"),
        entry("other"),
        entry("skarnvelde_2025-05-30_99zz99z"), // malformed time: still its date
    };
    // A group holds its key, the index of its first session and the number of sessions. Equal keys
    // that are not adjacent stay separate, so 2025-06-02 occurs twice, at 0 and at 4. The three
    // names without a readable date share the empty key from index 5. Together the counts 3 + 1 +
    // 1 + 3 + 1 cover the nine entries, without gaps or overlap.
    const std::vector<DateGroup> want = {{"2025-06-02", 0, 3},
                                         {"2025-06-01", 3, 1},
                                         {"2025-06-02", 4, 1},
                                         {"", 5, 3},
                                         {"2025-05-30", 8, 1}};
    EXPECT_EQ(date_groups(sessions), want);
    EXPECT_TRUE(date_groups({}).empty());
}

TEST(LogsModel, TimeCellFallsBackToTheFolderStamp) {
    Zone zone(utc_plus_2);
    struct Case {
        const char* name;
        const char* text;
    };
    // A readable stamp is shown in local time, with its offset. If the date is bad, the part after
    // it is shown with colons put in and no offset, as it was not converted. The accented row is
    // six bytes but three characters: it counts as short and passes through whole, since cutting
    // it by bytes could split a character. Without the expected prefix the cell is empty.
    const Case cases[] = {
        {"skarnvelde_2025-06-01_142233z", "16:22:33 +0200"},
        {"skarnvelde_2025-06-01_143527z_2x", "16:35:27 +0200"},
        {"skarnvelde_2025-99-01_143527z", "14:35:27"}, // date unreadable: the UTC part
        {"skarnvelde_2025-99-01_1435", "1435"},        // five characters or fewer: unchanged
        {"skarnvelde_2025-99-01_", ""},
        {"skarnvelde_2025-99-01_\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"other_2025-06-01_142233z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(time_cell(c.name), c.text);
    }
}

TEST(LogsModel, RowCells) {
    // The same entry is changed step by step, so each check builds on the fields set before it.
    // The order of the assignments is part of the test.
    SessionEntry e = entry("skarnvelde_2025-06-01_142233z");
    e.firmware = "ArduCopter";
    EXPECT_EQ(firmware_cell(e), "ArduCopter");
    e.fw_version = "4.5.7";
    EXPECT_EQ(firmware_cell(e), "ArduCopter 4.5.7");
    e.firmware.clear();
    // The space comes with the version, whether or not there is a name in front of it, so an empty
    // name leaves a leading space.
    EXPECT_EQ(firmware_cell(e), " 4.5.7");

    // A count of zero is shown as a dash, not as the number 0.
    EXPECT_EQ(params_cell(0), "—");
    EXPECT_EQ(params_cell(1234), "1234");

    // The end stamp is looked at before the duration: with no end the session counts as
    // unfinalized and the flag is true. With an end but no duration text, as when start and end
    // are equal, the cell is a plain dash.
    EXPECT_EQ(duration_cell(e), (DurationCell{"(unfinalized)", true}));
    e.end = "2025-06-01T14:22:33Z";
    EXPECT_EQ(duration_cell(e), (DurationCell{"—", false}));
    e.duration = "2m 05s";
    EXPECT_EQ(duration_cell(e), (DurationCell{"2m 05s", false}));
}

TEST(LogsModel, SameFolder) {
    // Paths are compared in normalised form, so a dot component or a trailing slash makes no
    // difference. An empty path equals nothing, not even another empty one, so two unset folders
    // do not pass for the same folder.
    EXPECT_TRUE(same_folder("/a/logs/s1", "/a/logs/./s1/"));
    EXPECT_FALSE(same_folder("/a/logs/s1", "/a/logs/s2"));
    EXPECT_FALSE(same_folder("", ""));
    EXPECT_FALSE(same_folder("/a/logs/s1", ""));
}

TEST(LogsModel, UploadControlPrecedence) {
    using Kind = UploadControl::Kind;
    SessionEntry e = entry("skarnvelde_2025-06-01_142233z");
    e.path = "/logs/s1";
    e.start = "2025-06-01T14:22:33Z";
    // The transparent comparator lets a set of strings be searched with a string view, without
    // building a string for the lookup.
    const std::set<std::string, std::less<>> on_server = {"2025-06-01T14:22:33Z"};
    const std::set<std::string, std::less<>> none;
    UploadStates states;
    // Builds a map with one state under the path given to the entry above. The key must be that
    // same text, or the state would not be found for this session.
    auto with = [&](cloud::UploadState state) {
        UploadStates s;
        s["/logs/s1"] = std::move(state);
        return s;
    };
    const auto failed = with({cloud::UploadState::Failed{"HTTP 500"}});

    struct Case {
        const char* name;
        UploadStates states;
        // A reference, so the set passed in has to outlive the table of cases. Both sets are
        // locals declared before it.
        const std::set<std::string, std::less<>>& starts;
        bool signed_in;
        bool live;
        UploadControl want;
    };
    // The rows fix the precedence. A local upload state is looked at first, which is why a failure
    // still offers a retry although the server lists the same start. Next comes the match by
    // start, which holds even when signed out. What remains is an upload button, enabled only for
    // a signed-in user whose session is not being recorded. A retry while signed out is disabled
    // and drops the error text.
    const Case cases[] = {
        {"uploading",
         with({cloud::UploadState::Uploading{}}),
         on_server,
         true,
         false,
         {Kind::Uploading, false, std::nullopt}},
        {"done",
         with({cloud::UploadState::Done{"f1"}}),
         none,
         false,
         false,
         {Kind::Uploaded, false, std::nullopt}},
        {"a failed upload beats the server's copy",
         failed,
         on_server,
         true,
         false,
         {Kind::Retry, true, "HTTP 500"}},
        {"retry signed out", failed, none, false, false, {Kind::Retry, false, std::nullopt}},
        {"matched by start",
         states,
         on_server,
         false,
         false,
         {Kind::Uploaded, false, "Already on server (matched by session start time)"}},
        {"signed out",
         states,
         none,
         false,
         false,
         {Kind::Upload, false, "Click \"Cloud login…\" above first"}},
        {"signed in", states, none, true, false, {Kind::Upload, true, std::nullopt}},
        {"being recorded",
         states,
         none,
         true,
         true,
         {Kind::Upload, false, "Session is being recorded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upload_control(e, c.states, c.starts, c.signed_in, c.live), c.want);
    }
    // An empty start never matches.
    e.start.clear();
    // Both sides are empty here, so a plain lookup would find a match. The control must still
    // offer the upload, or a session without a start stamp would be shown as already uploaded.
    const std::set<std::string, std::less<>> empty_start = {""};
    EXPECT_EQ(upload_control(e, states, empty_start, true, false).kind, Kind::Upload);
}

TEST(LogsModel, CloudStartsAndRows) {
    Zone zone(utc_plus_1);
    // The second flight leaves most fields unset to show the difference between unset and empty.
    // An unset field becomes a dash, while the vehicle type that is set to an empty string stays
    // an empty cell.
    std::vector<cloud::CloudFlight> flights(2);
    flights[0] = {.id = "a",
                  .uploaded_at = "2025-03-01T10:00:00Z",
                  .uploaded_by = "pilot@example.com",
                  .vehicle_type = "",
                  .session_start = "2025-03-01T09:00:00Z",
                  .duration_seconds = 754,
                  .size_bytes = 1048576};
    flights[1] = {.id = "b", .uploaded_at = "not a date", .size_bytes = 10};
    // The flight without a session start adds nothing to the set, so one start comes out of two
    // flights.
    EXPECT_EQ(cloud_session_starts(flights),
              (std::set<std::string, std::less<>>{"2025-03-01T09:00:00Z"}));
    const std::array<std::string, 6> first = {
        "2025-03-01 11:00 +0100", "pilot@example.com", "12:34", "", "—", "1.0 MB"};
    EXPECT_EQ(cloud_row(flights[0]), first);
    const std::array<std::string, 6> second = {"not a date", "—", "—", "—", "—", "10 B"};
    EXPECT_EQ(cloud_row(flights[1]), second);
}

TEST(LogsModel, CloudHeaderAndEmptyText) {
    const std::optional<std::string> error = "network: timeout";
    // The arguments are the row count, the loading flag and the last error. Loading hides an
    // earlier error only while there are no rows; with two rows the error shows even during a
    // fetch. Rows without an error keep their count while loading. The flag in the result is true
    // exactly when the error text is shown.
    EXPECT_EQ(cloud_header(0, true, std::nullopt),
              (CloudHeader{"Cloud flights (loading…)", false}));
    EXPECT_EQ(cloud_header(0, true, error), (CloudHeader{"Cloud flights (loading…)", false}));
    EXPECT_EQ(cloud_header(3, true, std::nullopt), (CloudHeader{"Cloud flights (3)", false}));
    EXPECT_EQ(cloud_header(0, false, error),
              (CloudHeader{"Cloud flights — error: network: timeout", true}));
    EXPECT_EQ(cloud_header(2, true, error),
              (CloudHeader{"Cloud flights — error: network: timeout", true}));
    EXPECT_EQ(cloud_header(0, false, std::nullopt), (CloudHeader{"Cloud flights (0)", false}));

    // The first argument is loading and the second is a failed fetch. Loading wins, so a retry in
    // progress does not keep showing the failure.
    EXPECT_EQ(cloud_empty_text(true, true), "Loading…");
    EXPECT_EQ(cloud_empty_text(false, true),
              "Could not fetch flights — click Refresh cloud to retry.");
    EXPECT_EQ(cloud_empty_text(false, false), "No flights uploaded yet.");
}

TEST(LogsModel, CountLinesAndDeleteLabel) {
    // The second line exists only when fewer sessions are loaded than there are on disk, and
    // counts the difference: 250 - 100 = 150. With 101 the difference is one, so noun, verb and
    // pronoun all turn singular.
    EXPECT_EQ(count_lines(100, 250, "/d/logs"),
              (CountLines{"Showing newest 100 of 250 sessions in /d/logs",
                          "150 older sessions are on disk but not loaded — open the logs folder "
                          "to access them"}));
    EXPECT_EQ(count_lines(0, 0, "/d/logs"), (CountLines{"0 sessions in /d/logs", std::nullopt}));
    EXPECT_EQ(count_lines(3, 3, "/d/logs"), (CountLines{"3 sessions in /d/logs", std::nullopt}));
    EXPECT_EQ(count_lines(1, 1, "/d/logs"), (CountLines{"1 session in /d/logs", std::nullopt}));
    EXPECT_EQ(count_lines(100, 101, "/d/logs"),
              (CountLines{"Showing newest 100 of 101 sessions in /d/logs",
                          "1 older session is on disk but not loaded — open the logs folder to "
                          "access it"}));

    SessionEntry e = entry("skarnvelde_2025-06-01_142233z");
    // The folder name is part of the question with or without a nickname. Nicknames are free text,
    // so the folder name is what says which session is meant.
    EXPECT_EQ(delete_label(e), "Delete session skarnvelde_2025-06-01_142233z?");
    e.nickname = "Ridge run";
    EXPECT_EQ(delete_label(e), "Delete session \"Ridge run\" (skarnvelde_2025-06-01_142233z)?");

    // With two entries of the same name the first one is found, at index 1. A name that is not in
    // the list gives nullopt, which is how a vanished session is noticed.
    const std::vector<SessionEntry> list = {entry("a"), entry("b"), entry("b")};
    EXPECT_EQ(find_pending(list, "b"), 1u);
    EXPECT_EQ(find_pending(list, "c"), std::nullopt);
}

TEST(LogsModel, RequestsBecomeOutcomesInTheirOrder) {
    // The fields are filled in the reverse of the expected order, so the result cannot come from
    // the order of assignment.
    TableRequests all;
    all.cancel = true;
    all.ask_delete = "s2";
    all.delete_index = 2;
    all.upload_index = 1;
    all.nickname = std::pair{std::filesystem::path("/l/s0"), std::string("n")};
    all.replay_path = "/l/s1";
    all.open_path = "/l/s3";
    Outcomes out{Rescan{}}; // toolbar outcomes come first
    append_requests(out, std::move(all));
    // Outcomes already in the list stay in front. The delete goes last, after the upload, which
    // also names its session by index. With a delete present, neither the question nor the cancel
    // is passed on.
    const Outcomes want = {Rescan{},  OpenPath{"/l/s3"}, Replay{"/l/s1"}, SetNickname{"/l/s0", "n"},
                           Upload{1}, Delete{2}};
    EXPECT_EQ(out, want);

    struct Case {
        const char* name;
        std::optional<std::string> ask;
        bool cancel;
        Outcomes want;
    };
    // These rows have no delete request. A new question replaces the old one, so a cancel from the
    // same frame is dropped instead of closing the confirmation just asked for.
    const Case cases[] = {
        {"ask beats cancel", "s2", true, {AskDelete{"s2"}}},
        {"cancel alone", std::nullopt, true, {CancelDelete{}}},
        {"nothing", std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableRequests r;
        r.ask_delete = c.ask;
        r.cancel = c.cancel;
        Outcomes got;
        append_requests(got, std::move(r));
        EXPECT_EQ(got, c.want);
    }
}

TEST(LogsModel, NicknameEditAsksOncePerChangedEdit) {
    // The edit state keeps the text as it was at the start, while typing changes the entry itself.
    // The end of the edit compares the two, which is why begin has to be called before the
    // nickname is touched.
    LogsUiState ui;
    SessionEntry e = entry("s1");
    e.nickname = "old";

    begin_nickname_edit(ui, e.path, e.nickname);
    e.nickname = "new";
    EXPECT_EQ(end_nickname_edit(ui, e), (std::pair{e.path, std::string("new")}));
    // Ending the edit also clears the state, so one edit cannot ask twice.
    EXPECT_FALSE(ui.nickname_edit);

    // Typed and typed back: nothing changed.
    begin_nickname_edit(ui, e.path, e.nickname);
    e.nickname = "newer";
    e.nickname = "new";
    EXPECT_EQ(end_nickname_edit(ui, e), std::nullopt);

    // Cleared: asks with the empty text.
    begin_nickname_edit(ui, e.path, e.nickname);
    e.nickname.clear();
    EXPECT_EQ(end_nickname_edit(ui, e), (std::pair{e.path, std::string()}));
}

TEST(LogsModel, AnalysisRunningAndWaitingText) {
    std::optional<AnalysisView> analysis;
    // An analysis is running while a view exists and has no report yet. No view at all counts as
    // not running.
    EXPECT_FALSE(analysis_running(analysis));
    const timebase::SteadyTime t0{std::chrono::hours(1)};
    analysis = AnalysisView{"a.bin", t0, std::nullopt};
    EXPECT_TRUE(analysis_running(analysis));
    // Whole seconds are shown, cut off rather than rounded: 2900 ms reads 2s. A clock reading
    // before the start is held at 0s, so no negative time appears.
    EXPECT_EQ(waiting_text(*analysis, t0 + std::chrono::milliseconds(2900)), "Analyzing... 2s");
    EXPECT_EQ(waiting_text(*analysis, t0 - std::chrono::seconds(5)), "Analyzing... 0s");
    // A failed report ends the waiting just as a successful one does.
    analysis->report = log_health::Report(fail("x"));
    EXPECT_FALSE(analysis_running(analysis));
}

TEST(LogsModel, TheLogChooserAndItsAnswers) {
    const file_dialog::Request request = log_picker_request();
    EXPECT_EQ(request.purpose, analyze_purpose);
    EXPECT_EQ(request.kind, file_dialog::Kind::Open);
    EXPECT_EQ(request.filter_name, "Dataflash logs");
    // Both spellings are listed, so names with an upper-case extension, such as those in the
    // answers below, fit the filter too.
    EXPECT_EQ(request.extensions, (std::vector<std::string>{"bin", "BIN"}));

    // The answers, in order: picked, cancelled, failed, another purpose's, picked again.
    const std::string purpose(analyze_purpose);
    // An answer carries its purpose, a path and an error. Cancelling sets neither of the last two
    // and yields nothing, and an answer for another purpose is skipped even though it has a path.
    // Five answers therefore give three outcomes, in the order of the answers.
    const std::vector<file_dialog::Answer> answers = {
        {purpose, "/logs/00000012.BIN", std::nullopt}, {purpose, std::nullopt, std::nullopt},
        {purpose, std::nullopt, "zenity: not found"},  {"ftp-save", "/x.bin", std::nullopt},
        {purpose, "/logs/00000013.BIN", std::nullopt},
    };
    const Outcomes want = {Analyze{"/logs/00000012.BIN"},
                           views::Status{protocol::FeedbackLevel::Error,
                                         "Could not open the file chooser: zenity: not found"},
                           Analyze{"/logs/00000013.BIN"}};
    EXPECT_EQ(take_file_answers(answers), want);
}

} // namespace

} // namespace views_logs_model_test
