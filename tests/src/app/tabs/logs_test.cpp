// The Logs tab through the application: the session folders of a temporary data folder scanned,
// listed, deleted and replayed from the drawn tab (whole window, real frame loop), and the
// outcomes that carry nickname, upload, cloud and analysis requests.
#include "../app_fakes.hpp"
#include "../whole_window.hpp"
#include "app/chrome/chrome.hpp"
#include "app/services/desktop_opener.hpp"
#include "dataflash_writer.hpp"
#include "link/recording.hpp"
#include "util/files.hpp"
#include "util/jobs.hpp"

#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace app_tabs_logs_test {

namespace {

namespace fs = std::filesystem;
using app::Tab;
namespace vl = views::logs;

std::string read(const fs::path& p) {
    return files::read_all(p).value_or("<missing>");
}

class LogsTab : public app_test::WholeWindow {
protected:
    LogsTab() : base(recording::session_base_dir()) { a.shell.active_tab = Tab::Logs; }

    fs::path add(const std::string& name, std::optional<std::string> json = "{}") {
        const fs::path dir = base / name;
        fs::create_directories(dir);
        if (json) {
            EXPECT_TRUE(files::write_atomic(dir / "session.json", *json));
        }
        return dir;
    }
    bool journal_has(std::string_view line) const {
        return std::find(f.journal->begin(), f.journal->end(), line) != f.journal->end();
    }
    void sign_in() {
        a.cloud.client = app::CloudClient{"https://cloud.example", "u1", "op@example.com", "tok"};
    }
    const std::string& status() const { return a.console.status.text; }
    // The tab's own outcomes in order, as the dispatcher hands them over.
    void apply(std::vector<vl::OwnOutcome> outcomes) {
        for (vl::OwnOutcome& o : outcomes)
            a.process_logs_outcome(std::move(o));
    }

    fs::path base;
};

TEST_F(LogsTab, ScannedOnFirstShowThenDeletedThroughTheConfirmation) {
    const fs::path older = add("skarnvelde_2025-06-01_100000z",
                               R"({"nickname":"Ridge","start":"2025-06-01T10:00:00Z",
                                   "end":"2025-06-01T10:02:05Z","params_count":1234})");
    add("skarnvelde_2025-06-02_100000z", R"({"vehicle":"Quadrotor"})");
    frames(3);
    ASSERT_EQ(a.logs.log_sessions.size(), 2u);
    EXPECT_TRUE(drew(fmt::format("2 sessions in {}", base.string()))) << f.ui.text();
    EXPECT_TRUE(drew("Quadrotor"));
    EXPECT_TRUE(drew("2m 05s"));
    EXPECT_TRUE(drew("1234"));
    EXPECT_TRUE(drew("(unfinalized)"));

    // Sessions recorded after the scan appear only after "Refresh".
    add("skarnvelde_2025-06-03_100000z");
    frames(2);
    EXPECT_EQ(a.logs.log_sessions.size(), 2u);
    click("Refresh");
    EXPECT_EQ(a.logs.log_sessions.size(), 3u);
    EXPECT_EQ(a.logs.log_sessions_total, 3u);

    // The last row is the oldest session: ask, then confirm in the window.
    click("Delete", 2);
    // The window lays itself out in its first frame; the pointer leaves the row's hover text.
    f.ui.set_mouse_pos(ImVec2(1, 1));
    frames(1);
    EXPECT_EQ(a.logs.ui.pending_delete, "skarnvelde_2025-06-01_100000z");
    EXPECT_TRUE(drew("Confirm Delete"));
    EXPECT_TRUE(drew("Delete session \"Ridge\" (skarnvelde_2025-06-01_100000z)?")) << f.ui.text();
    click_last("Delete");
    EXPECT_FALSE(fs::exists(older));
    EXPECT_EQ(a.logs.log_sessions.size(), 2u);
    EXPECT_EQ(a.logs.log_sessions_total, 2u);
    EXPECT_FALSE(a.logs.ui.pending_delete);
    EXPECT_FALSE(drew("Confirm Delete"));
}

TEST_F(LogsTab, DeleteFailureKeepsTheConfirmationAndTheLiveSessionStays) {
    add("skarnvelde_2025-06-01_100000z");
    const fs::path live = add("skarnvelde_2025-06-02_100000z");
    frames(2);
    ASSERT_EQ(a.logs.log_sessions.size(), 2u);

    // The folder vanished behind the list's back, and its name now belongs to a plain file.
    const fs::path gone = a.logs.log_sessions[1].path;
    fs::remove_all(gone);
    ASSERT_TRUE(files::write_atomic(gone, "not a folder"));
    apply({vl::AskDelete{"skarnvelde_2025-06-01_100000z"}, vl::Delete{1}});
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_TRUE(status().starts_with("Failed to delete session: ")) << status();
    EXPECT_EQ(a.logs.log_sessions.size(), 2u);
    EXPECT_EQ(a.logs.ui.pending_delete, "skarnvelde_2025-06-01_100000z");
    EXPECT_TRUE(fs::exists(gone));

    // The session being recorded cannot be deleted, from the button or by an outcome.
    a.state.session_dir = live.string();
    apply({vl::CancelDelete{}, vl::Delete{0}});
    EXPECT_TRUE(fs::exists(live));
    EXPECT_EQ(a.logs.log_sessions.size(), 2u);
    EXPECT_FALSE(a.logs.ui.pending_delete);

    // Out of range: ignored.
    apply({vl::Delete{7}});
    EXPECT_EQ(a.logs.log_sessions.size(), 2u);
}

TEST_F(LogsTab, ReplayNeedsTheTelemetryLog) {
    const fs::path bare = add("skarnvelde_2025-06-01_100000z");
    apply({vl::Replay{bare}});
    EXPECT_EQ(status(), fmt::format("No mav.tlog in {}", bare.string()));
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_FALSE(a.has_backend());

    const fs::path with_log = add("skarnvelde_2025-06-02_100000z");
    ASSERT_TRUE(files::write_atomic(with_log / "mav.tlog", ""));
    frames(2);
    click("Replay");
    ASSERT_TRUE(a.has_backend());
    EXPECT_EQ(a.link.conn_mode, app::ConnMode::LogFile);
    EXPECT_TRUE(
        journal_has(fmt::format("start_native tlog:1:0:{} 0", (with_log / "mav.tlog").string())))
        << fmt::format("{}", fmt::join(*f.journal, "\n"));
}

TEST_F(LogsTab, OpenerRefusalsReachTheStatusBar) {
    const fs::path session = add("skarnvelde_2025-06-01_100000z");
    // The opener runs on a worker; its answer is shown by the frame loop.
    const std::thread::id ui = std::this_thread::get_id();
    std::atomic<int> off_ui{0};
    a.services.spawn = jobs::start;
    a.services.open_path = [&](const fs::path& path) -> Result<void> {
        if (std::this_thread::get_id() != ui) ++off_ui;
        if (path == session) return fail("xdg-open ended with status 3");
        return fail("cannot run xdg-open: No such file or directory");
    };
    ASSERT_TRUE(wait_for([&] { return drew("1 session in"); })) << f.ui.text();

    click("Open Logs Folder");
    const std::string folder = fmt::format("Could not open {}: cannot run xdg-open: No such file "
                                           "or directory",
                                           base.string());
    ASSERT_TRUE(wait_for([&] { return drew(folder); })) << f.ui.text();
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);

    click_last("Open");
    const std::string row =
        fmt::format("Could not open {}: xdg-open ended with status 3", session.string());
    ASSERT_TRUE(wait_for([&] { return drew(row); })) << f.ui.text();
    EXPECT_EQ(off_ui, 2);

    // A desktop that opens it says nothing.
    a.services.open_path = [](const fs::path&) -> Result<void> { return {}; };
    a.console.status = {};
    click_last("Open");
    frames(3);
    EXPECT_EQ(status(), fmt::format("Opening {}…", session.string()));
}

// The opener may take long (on a computer without a desktop it starts a browser and waits for
// it): the click is answered at once, and the refusal, when it comes, replaces the answer and is
// logged as an error.
TEST_F(LogsTab, OpenAnswersAtOnceAndARefusalIsAnError) {
    // The opener's job waits until the test runs it; every other job runs in place.
    std::optional<jobs::Job> opener;
    a.services.spawn = [&](std::string_view name, jobs::Job job) -> Result<void> {
        if (name == "open-path")
            opener = std::move(job);
        else
            job();
        return {};
    };
    a.services.open_path = [](const fs::path&) -> Result<void> {
        return fail_text(app::desktop_opener::failure(3));
    };
    frames(3);
    (void)app_test::app_records().take();
    click("Open Logs Folder");
    const std::string opening = fmt::format("Opening {}…", base.string());
    EXPECT_EQ(status(), opening);
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
    EXPECT_TRUE(drew(opening)) << f.ui.text();

    ASSERT_TRUE(opener);
    (*opener)();
    frames(2);
    const std::string refused = fmt::format("Could not open {}: no program on this computer opens "
                                            "it (xdg-open ended with status 3)",
                                            base.string());
    EXPECT_EQ(status(), refused);
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_TRUE(drew(refused)) << f.ui.text();
    const auto records = app_test::app_records().take();
    EXPECT_NE(std::find(records.begin(), records.end(),
                        std::pair{spdlog::level::err,
                                  fmt::format("could not open {}: no program on this computer "
                                              "opens it (xdg-open ended with status 3)",
                                              base.string())}),
              records.end());
}

TEST_F(LogsTab, NicknameRewriteReportsItsResult) {
    const fs::path dir = add("skarnvelde_2025-06-01_100000z", R"({"start":"x","nickname":"old"})");
    apply({vl::SetNickname{dir, "Ridge run"}});
    EXPECT_EQ(status(), "Session nickname saved: Ridge run");
    EXPECT_EQ(read(dir / "session.json"),
              "{\n  \"nickname\": \"Ridge run\",\n  \"start\": \"x\"\n}");

    apply({vl::SetNickname{dir, ""}});
    EXPECT_EQ(status(), "Session nickname cleared");
    EXPECT_EQ(read(dir / "session.json"), "{\n  \"start\": \"x\"\n}");

    // A folder without session.json gets one holding only the nickname.
    const fs::path fresh = add("skarnvelde_2025-06-02_100000z", std::nullopt);
    apply({vl::SetNickname{fresh, "n"}});
    EXPECT_EQ(read(fresh / "session.json"), "{\n  \"nickname\": \"n\"\n}");

    // A file that is not valid JSON is left untouched, and the failure is reported as one.
    const fs::path broken = add("skarnvelde_2025-06-03_100000z", "{\"end\": ");
    apply({vl::SetNickname{broken, "n"}});
    EXPECT_EQ(read(broken / "session.json"), "{\"end\": ");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_TRUE(status().starts_with("Could not save session nickname: ")) << status();

    // The live session's name also changes in the connection bar.
    a.state.session_dir = (dir.parent_path() / "." / dir.filename()).string();
    apply({vl::SetNickname{dir, "Live"}});
    EXPECT_EQ(a.session.session_name_text, "Live");
    EXPECT_EQ(a.session.session_name_saved, "Live");
}

TEST_F(LogsTab, UploadAndCloudRequests) {
    const fs::path s0 = add("skarnvelde_2025-06-02_100000z");
    const fs::path s1 = add("skarnvelde_2025-06-01_100000z");
    a.scan_log_sessions();
    ASSERT_EQ(a.logs.log_sessions.size(), 2u);

    // Signed out: upload and refresh are ignored.
    apply({vl::Upload{0}, vl::CloudRefresh{}});
    EXPECT_TRUE(a.cloud.uploads.empty());
    EXPECT_FALSE(a.cloud.flights_loading);

    sign_in();
    a.cloud.flights_error = "network: down";
    a.state.session_dir = s0.string(); // being recorded: not uploaded
    apply({vl::Upload{0}, vl::Upload{1}, vl::Upload{2}, vl::CloudRefresh{}});
    EXPECT_EQ(a.cloud.uploads.size(), 1u);
    EXPECT_EQ(a.cloud.uploads.at(s1.string()), (app::UploadState{app::UploadState::Uploading{}}));
    EXPECT_TRUE(journal_has("cloud.upload_session tok " + s1.string()));
    EXPECT_TRUE(a.cloud.flights_loading);
    EXPECT_FALSE(a.cloud.flights_error);
    EXPECT_TRUE(journal_has("cloud.fetch_flights tok"));

    // Logout forgets the account and its list, not the uploads or the running fetch.
    a.cloud.settings = {"https://cloud.example", "op@example.com", "u1"};
    a.cloud.flights = {{.id = "f1", .uploaded_at = "2025-06-01T10:00:00Z"}};
    a.cloud.flights_error = "old";
    apply({vl::CloudLogout{}});
    EXPECT_FALSE(a.cloud.client);
    EXPECT_TRUE(a.cloud.flights.empty());
    EXPECT_FALSE(a.cloud.flights_error);
    EXPECT_EQ(a.cloud.uploads.size(), 1u);
    EXPECT_TRUE(a.cloud.flights_loading);
    EXPECT_TRUE(journal_has("cloud.clear_token op@example.com"));
    ASSERT_TRUE(f.cloud->saved);
    EXPECT_EQ(f.cloud->saved->last_user_id, "");
    EXPECT_EQ(f.cloud->saved->last_email, "op@example.com");

    apply({vl::CloudLogin{}});
    EXPECT_TRUE(a.cloud.login.is_open);
    EXPECT_EQ(a.cloud.login.form.email, "op@example.com");
}

TEST_F(LogsTab, SignedInCloudLineAndFlights) {
    sign_in();
    a.cloud.flights = {{.id = "f1",
                        .uploaded_at = "not a stamp",
                        .uploaded_by = "pilot",
                        .duration_seconds = 754,
                        .size_bytes = 1048576}};
    a.logs.ui.cloud_open = true;
    frames(3);
    EXPECT_TRUE(drew("Cloud: op@example.com")) << f.ui.text();
    EXPECT_TRUE(drew("Refresh cloud"));
    EXPECT_TRUE(drew("Cloud flights (1)"));
    EXPECT_TRUE(drew("12:34"));
    EXPECT_TRUE(drew("1.0 MB"));
    EXPECT_FALSE(drew("Cloud login"));
    click("Logout");
    EXPECT_FALSE(a.cloud.client);
    frames(2);
    EXPECT_TRUE(drew("Cloud login…"));
    EXPECT_FALSE(drew("Cloud flights"));
}

TEST_F(LogsTab, AnalysisOfAPickedLog) {
    auto dialogs = std::make_unique<file_dialog::FakeDialogs>();
    file_dialog::FakeDialogs& fake = *dialogs;
    a.logs.dialog = std::move(dialogs);
    frames(2);
    click("Analyze .bin");
    ASSERT_TRUE(fake.open_request);
    EXPECT_EQ(fake.open_request->filter_name, "Dataflash logs");
    EXPECT_EQ(fake.open_request->extensions, (std::vector<std::string>{"bin", "BIN"}));

    // Cancelled: nothing happens.
    fake.answer(std::nullopt);
    frames(2);
    EXPECT_FALSE(a.logs.analysis);

    test_support::DataflashWriter w;
    w.standard_formats();
    for (int k = 0; k < 12; ++k)
        w.record(test_support::df_type::vibe, {k, 0, 25.0, 42.0, 42.0, 0});
    const fs::path log = f.tmp.path() / "flight.bin";
    const auto& bytes = w.bytes();
    ASSERT_TRUE(files::write_atomic(log, std::string(bytes.begin(), bytes.end())));
    click("Analyze .bin");
    fake.answer(log);
    frames(2);
    ASSERT_TRUE(a.logs.analysis);
    EXPECT_TRUE(drew("Health: flight.bin")) << f.ui.text();
    EXPECT_TRUE(drew("WARN"));
    EXPECT_TRUE(drew("peak 42 m/s² on Y axis"));
    EXPECT_TRUE(drew("Log integrity"));

    // A second pick replaces the report; an unreadable file shows one red line.
    click("Analyze .bin");
    fake.answer(f.tmp.path() / "missing.bin");
    frames(2);
    EXPECT_TRUE(drew("Health: missing.bin"));
    EXPECT_TRUE(drew("Analysis failed: No such file or directory")) << f.ui.text();
    EXPECT_FALSE(drew("Vibration"));
    click("Close");
    EXPECT_FALSE(a.logs.analysis);
    EXPECT_FALSE(drew("Health:"));
}

// A log whose descriptions lack what the checks read: the report says what it found, not a peak
// of 0 on an axis without a name.
TEST_F(LogsTab, AReportSaysWhatTheLogHolds) {
    auto dialogs = std::make_unique<file_dialog::FakeDialogs>();
    file_dialog::FakeDialogs& fake = *dialogs;
    a.logs.dialog = std::move(dialogs);
    test_support::DataflashWriter w;
    w.format(test_support::df_type::vibe, "VIBE", "QI", "TimeUS,Clip");
    w.format(test_support::df_type::parm, "PARM", "QN", "TimeUS,Name");
    for (int k = 0; k < 12; ++k) {
        w.record(test_support::df_type::vibe, {k, k == 5 ? 3 : 0});
        w.record(test_support::df_type::parm, {k, "RTL_ALT"});
    }
    const fs::path log = f.tmp.path() / "clips.bin";
    const auto& bytes = w.bytes();
    ASSERT_TRUE(files::write_atomic(log, std::string(bytes.begin(), bytes.end())));
    frames(2);
    click("Analyze .bin");
    fake.answer(log);
    // The frame that first shows the report (drawn for the job's answer, not for input) asks for
    // the frames that fit the report's columns to their words.
    std::optional<std::chrono::milliseconds> asked;
    ASSERT_TRUE(wait_for_frame([&] { return drew("Log integrity"); }, asked)) << f.ui.text();
    EXPECT_EQ(asked, std::chrono::milliseconds(0));
    EXPECT_TRUE(drew("no vibration levels in VIBE records, 3 accel clipping events"))
        << f.ui.text();
    EXPECT_TRUE(drew("PARM records lack Name/Value columns"));
    EXPECT_FALSE(drew("on  axis"));
}

} // namespace

} // namespace app_tabs_logs_test
