// The Parameters tab's outcomes applied by the application: its own kinds (the file work) by
// `apply_param_outcome`, and a whole batch with the common kinds through the App.
#include "../../params/param_test_support.hpp"
#include "../app_fakes.hpp"
#include "app/services/desktop_opener.hpp"
#include "app/tabs/parameters.hpp"
#include "temp_dir.hpp"
#include "views/parameters/parameters.hpp"
#include "views/parameters/session.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace app_tabs_parameters_test {

using namespace views::parameters;
using app::ParamOutcomeContext;

namespace {

// The console and status lines of outcomes: "0 text" for a console line of level 0, "status 1
// text" for a status line of level 1.
std::vector<std::string> said(const Outcomes& outcomes) {
    // Gives one entry per outcome, in order. A kind without text gets a placeholder instead of
    // being skipped, so an unexpected outcome shows up in a comparison.
    std::vector<std::string> out;
    for (const Outcome& o : outcomes) {
        if (const auto* line = std::get_if<protocol::ConsoleLine>(&o))
            out.push_back(std::to_string(static_cast<int>(line->level)) + " " + line->text);
        else if (const auto* status = std::get_if<views::Status>(&o))
            out.push_back("status " + std::to_string(static_cast<int>(status->level)) + " " +
                          status->text);
        else
            out.push_back("another kind");
    }
    return out;
}

// Calls `apply_param_outcome` directly, with no App, queue or job in between, so an outcome is
// fully applied when `apply` returns.
class ParamOutcomes : public ::testing::Test {
protected:
    ParamOutcomes() {
        // The baseline for the tests: a file with A,5 counts as one changed parameter, and an
        // export writes both A and B. Type 10 keeps migration messages out of the log.
        vehicle.params = protocol::ParamTable{{"A", protocol::Parameter{.value = 1}},
                                              {"B", protocol::Parameter{.value = 2}}};
        vehicle.fw_version = "4.6.2";
        vehicle.vehicle_type = 10;
    }

    // Applies the tab's own outcomes one by one; what they say is collected in `log` and
    // `status` as "{level} {text}".
    void apply(std::vector<app::ParamFileOutcome> outcomes) {
        // The context works on the fixture's own area, so changes show through `ui`, `session` and
        // `definitions`. No built-in definition rows are given, which is why an opened session
        // falls back to version 4.7.
        ParamOutcomeContext ctx{.area = area, .vehicle = vehicle, .baked = {}};
        for (auto& o : outcomes) {
            for (const std::string& line : said(app::apply_param_outcome(ctx, std::move(o)))) {
                // The prefix is seven characters long, so substr(7) leaves the level and the text.
                if (line.starts_with("status "))
                    status.push_back(line.substr(7));
                else
                    log.push_back(line);
            }
        }
    }

    std::filesystem::path file(const std::string& name, const std::string& text) {
        const auto path = dir / name;
        param_test::write_text(path, text);
        return path;
    }

    test_support::TempDir dir;
    // Must stay declared before `ui`, `session` and `definitions`: members are initialised in
    // order of declaration, and those three are references into it.
    app::ParametersArea area;
    ParametersUiState& ui = area.ui;
    std::optional<FileSession>& session = area.file_session;
    protocol::FcState vehicle;
    param_meta::DefsState& definitions = area.defs;
    std::vector<std::string> log;
    std::vector<std::string> status;
};

// A batch of the tab's outcomes through the application: the common kinds and the own ones in
// order, what a file step says after the rest of the batch.
class ParamOutcomesInTheApp : public ::testing::Test {
protected:
    // Runs the batch with the fixture's clock but draws no frame. With a held job, the result is
    // therefore not applied until a test calls f.tick().
    void apply(Outcomes outcomes) {
        app::Frame frame{.now = f.clock.steady(), .repaint_after = std::nullopt};
        a.process_param_outcomes(std::move(outcomes), frame);
    }
    std::vector<std::string> console() const {
        std::vector<std::string> out;
        for (const protocol::ConsoleLine& line : a.console.lines)
            out.push_back(std::to_string(static_cast<int>(line.level)) + " " + line.text);
        return out;
    }

    // Declared before `a`, whose initialiser calls create() on it.
    app_test::AppFixture f;
    app::App& a = f.create();
    test_support::TempDir dir;
};

} // namespace

TEST_F(ParamOutcomesInTheApp, SendGoesToTheBackendOrIsDropped) {
    const protocol::Command set =
        protocol::Command::SetParam{.name = "A", .value = 3, .param_type = 9};
    // Compared with a copy, not with an empty list, so lines the application has already written
    // do not matter.
    const auto before = console();
    // Without a backend the command is dropped silently. It is not kept for later either: once a
    // backend is attached, exactly the two commands of the next batch arrive.
    apply({views::Send{set}});
    EXPECT_EQ(console(), before);
    auto& backend = f.attach_backend();
    apply({views::Send{set}, views::Send{protocol::Command::FetchParams{}}});
    ASSERT_EQ(backend.sent.size(), 2u);
    EXPECT_EQ(backend.sent[0], set);
}

TEST_F(ParamOutcomesInTheApp, MessagesGoToTheLogAndStatusLine) {
    a.console.lines.clear();
    apply({protocol::ConsoleLine{protocol::LogLevel::Info, "hello"},
           protocol::ConsoleLine{protocol::LogLevel::Error, "bad"},
           views::Status{protocol::FeedbackLevel::Warn, "careful"}});
    // The numbers are the console levels, 0 for Info and 2 for Error. The status outcome adds no
    // console line.
    EXPECT_EQ(console(), (std::vector<std::string>{"0 hello", "2 bad"}));
    EXPECT_EQ(a.console.status.text, "careful");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
}

TEST_F(ParamOutcomesInTheApp, LoadFileAppliesItsMessagesAfterTheBatch) {
    a.state.params = protocol::ParamTable{{"A", protocol::Parameter{.value = 1}}};
    a.state.fw_version = "4.6.2";
    a.state.vehicle_type = 10;
    const auto path = dir.path() / "l.param";
    param_test::write_text(path, "A,5\n");
    a.console.lines.clear();
    // The edit is there as soon as the batch returns, without a tick, because the fixture's usual
    // starter runs the job in place. The message is still held back until the rest of the batch is
    // done.
    apply({LoadFile{path}, protocol::ConsoleLine{protocol::LogLevel::Info, "after"}});
    EXPECT_EQ(a.parameters.ui.edits.at("A"), 5.0f);
    // The load's own message comes after the outcome that was queued behind it.
    EXPECT_EQ(console(), (std::vector<std::string>{"0 after", "0 Loaded 1 changed params from " +
                                                                  path.string()}));
    a.console.lines.clear();
    apply({LoadFile{dir.path() / "missing.param"}});
    ASSERT_EQ(console().size(), 1u);
    EXPECT_TRUE(console()[0].starts_with("2 Load failed: ")) << console()[0];
}

TEST_F(ParamOutcomesInTheApp, SaveSessionSaysSoOnTheStatusLine) {
    const auto path = dir.path() / "o.param";
    param_test::write_text(path, "MOT_THST_HOVER,0.3\n");
    apply({OpenSession{path}});
    ASSERT_TRUE(a.parameters.file_session);
    // A name the file lacks: with the one parameter read from it, the save writes two.
    a.parameters.ui.edits["NEW"] = 1;
    apply({SaveSession{dir.path() / "saved.param"}});
    // The last line is checked because opening the session has already written one. The console
    // names the path, while the status line gives only the count.
    EXPECT_EQ(console().back(), "0 Saved 2 params to " + (dir.path() / "saved.param").string());
    EXPECT_EQ(a.console.status.text, "Saved 2 params");
}

// The file work of the tab's steps runs on a job: the UI thread neither reads nor writes the
// file, and what the job did is applied on a later frame.
TEST_F(ParamOutcomesInTheApp, AFileIsReadOnAJobAndWhatItStagedLandsAFrameLater) {
    app_test::HeldJobs held{.name = "param-file"};
    // Jobs are now kept until run_next() is called, which lets the test look at the state before
    // the read, after the read and after the frame that applies it.
    a.services.spawn = held.starter();
    a.state.params = protocol::ParamTable{{"A", protocol::Parameter{.value = 1}}};
    a.state.fw_version = "4.6.2";
    a.state.vehicle_type = 10;
    // Not there yet: a read on the UI thread would fail now.
    const auto path = dir.path() / "later.param";
    a.console.lines.clear();
    apply({LoadFile{path}});
    // The job has been handed to the starter but has not run, so nothing is staged and no failure
    // is reported for the file that does not exist.
    ASSERT_EQ(held.held.size(), 1u);
    EXPECT_TRUE(a.parameters.ui.edits.empty());
    EXPECT_TRUE(console().empty());

    param_test::write_text(path, "A,5\n");
    held.run_next(); // the worker reads the file
    EXPECT_TRUE(a.parameters.ui.edits.empty()) << "applied on the UI thread only";
    // The tick collects the finished job's result; until then it has not touched the edits or the
    // console.
    f.tick();
    EXPECT_EQ(a.parameters.ui.edits.at("A"), 5.0f);
    EXPECT_EQ(console(),
              (std::vector<std::string>{"0 Loaded 1 changed params from " + path.string()}));
}

// One file job is out at a time. The remaining steps stay queued, and the tick that applies a
// result also starts the next step.
TEST_F(ParamOutcomesInTheApp, StepsWaitInOrderBehindTheFileJobOut) {
    app_test::HeldJobs held{.name = "param-file"};
    a.services.spawn = held.starter();
    const auto path = dir.path() / "o.param";
    const auto saved = dir.path() / "saved.param";
    param_test::write_text(path, "MOT_THST_HOVER,0.3\n");
    apply({OpenSession{path}, SaveSession{saved}, CloseSession{}});
    // The save waits for the session it saves, the close for the save.
    ASSERT_EQ(held.held.size(), 1u);
    // Runs the open; the tick then puts the session in place and hands out the save's job, which
    // is why one job is held again while the file does not exist yet.
    held.run_next();
    f.tick();
    ASSERT_TRUE(a.parameters.file_session);
    ASSERT_EQ(held.held.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(saved));
    held.run_next();
    EXPECT_TRUE(a.parameters.file_session) << "closed only after the save";
    // This tick applies the save and goes straight on to the close, which needs no job, so nothing
    // is held afterwards.
    f.tick();
    EXPECT_TRUE(held.held.empty());
    EXPECT_FALSE(a.parameters.file_session);
    const auto lines = console();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "0 Saved 1 params to " + saved.string());
    // The close names the saved file, not the one opened, because the save has moved the session's
    // path.
    EXPECT_EQ(lines.back(), "0 Closed " + saved.string());
}

// A value staged while the session's file is written was not written: it stays staged, and the
// session keeps what went into the file.
TEST_F(ParamOutcomesInTheApp, ValuesStagedWhileASessionIsSavedStayStaged) {
    const auto path = dir.path() / "o.param";
    const auto saved = dir.path() / "saved.param";
    param_test::write_text(path, "MOT_THST_HOVER,0.3\n");
    apply({OpenSession{path}}); // in place
    ASSERT_TRUE(a.parameters.file_session);
    // Installed after the open, so the save is the first job to be held.
    app_test::HeldJobs held{.name = "param-file"};
    a.services.spawn = held.starter();
    // This is the value the save takes with it: the job is handed out with 0.4, and edits made
    // later do not reach the file.
    a.parameters.ui.edits["MOT_THST_HOVER"] = 0.4f;
    apply({SaveSession{saved}});
    ASSERT_EQ(held.held.size(), 1u);
    // Both edits come while the job is out: one replaces the 0.4 being written, the other adds a
    // name the save does not know.
    a.parameters.ui.edits["MOT_THST_HOVER"] = 0.5f;
    a.parameters.ui.edits["NEW"] = 1;
    held.run_next();
    f.tick();
    // Staged values are compared with what was written. 0.5 is not the 0.4 in the file and NEW was
    // not written, so both stay; clearing all edits here would lose the user's input.
    EXPECT_EQ(a.parameters.ui.edits, (ValueMap{{"MOT_THST_HOVER", 0.5f}, {"NEW", 1}}));
    EXPECT_EQ(a.parameters.file_session->path, saved);
    // The session and the file must agree on 0.4, or the staged 0.5 would be compared with a value
    // that is not on disk.
    EXPECT_EQ(a.parameters.file_session->params.at("MOT_THST_HOVER").value, 0.4f);
    EXPECT_EQ(param_file::parse_param_file(saved), (ValueMap{{"MOT_THST_HOVER", 0.4f}}));
}

// Without a worker the step fails with its own message, and the steps behind it go on.
TEST_F(ParamOutcomesInTheApp, AFileJobThatCannotStartSaysWhyAndTheNextStepGoesOn) {
    // Refuses each job without running it, so a step can only report the starter's error under its
    // own "Load failed" or "Save failed".
    a.services.spawn = [](std::string_view, jobs::Job) -> Result<void> {
        return fail_text("Resource temporarily unavailable");
    };
    a.console.lines.clear();
    apply({LoadFile{dir.path() / "a.param"}, SaveFile{dir.path() / "b.param"}});
    EXPECT_EQ(console(),
              (std::vector<std::string>{"2 Load failed: Resource temporarily unavailable",
                                        "2 Save failed: Resource temporarily unavailable"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.param"));
    // No job is left that could lower the flag later, so the failed start itself has to leave it
    // down.
    EXPECT_FALSE(a.parameters.file_job_running);
}

TEST_F(ParamOutcomes, LoadFileSaysWhatItStaged) {
    const auto path = file("l.param", "A,5\n");
    apply({LoadFile{path}});
    EXPECT_EQ(ui.edits.at("A"), 5.0f);
    EXPECT_EQ(log.back(), "0 Loaded 1 changed params from " + path.string());
    // Emptied so that the size check proves a failed load says one line and no more.
    log.clear();
    apply({LoadFile{dir / "missing.param"}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("2 Load failed: ")) << log[0];
}

TEST_F(ParamOutcomes, SaveFileUsesTheSessionOrTheVehicle) {
    // With no session open the export takes the vehicle's parameters and lays the staged values
    // over them: A stays 1 and B becomes 7.
    ui.edits["B"] = 7;
    apply({SaveFile{dir / "v.param"}});
    EXPECT_EQ(param_test::read_text(dir / "v.param"), "A,1.000000\nB,7.000000\n");
    EXPECT_EQ(log.back(), "0 Saved 2 params to " + (dir / "v.param").string());

    // An open session replaces the vehicle as the source, so the next file holds S and neither A
    // nor B.
    session = FileSession{.path = dir / "s.param",
                          .vehicle = "ArduCopter",
                          .version = "4.6",
                          .params = {{"S", protocol::Parameter{.value = 1}}}};
    apply({SaveFile{dir / "w.param"}});
    EXPECT_EQ(param_test::read_text(dir / "w.param"), "S,1.000000\n");

    apply({SaveFile{dir / "no" / "folder.param"}});
    EXPECT_TRUE(log.back().starts_with("2 Save failed: ")) << log.back();
}

TEST_F(ParamOutcomes, OpenCloseAndSaveSessions) {
    apply({OpenSession{dir / "missing.param"}});
    EXPECT_FALSE(session);
    EXPECT_TRUE(log.back().starts_with("2 Open failed: ")) << log.back();

    // Leftovers of work on the vehicle's parameters. Opening a file must drop them, or they would
    // be taken for edits to the file.
    ui.edits["A"] = 9;
    ui.migration = MigrationPending{};
    const auto path = file("o.param", "MOT_THST_HOVER,0.3\nRTL_ALT,1500\n");
    apply({OpenSession{path}});
    ASSERT_TRUE(session);
    EXPECT_TRUE(ui.edits.empty());
    EXPECT_FALSE(ui.migration);
    // No built-in rows here: the fallback version.
    EXPECT_EQ(log.back(),
              "0 Editing " + path.string() + " offline: 2 params, ArduCopter 4.7 definitions");

    // A failed open keeps the open session.
    param_test::write_text(dir / "empty.param", "");
    // The file can be read but has no parameters. The open has to fail before it replaces
    // anything, so that the session on o.param survives.
    apply({OpenSession{dir / "empty.param"}});
    ASSERT_TRUE(session);
    EXPECT_EQ(session->path, path);
    EXPECT_EQ(log.back(),
              "2 Open failed: no parameters found in " + (dir / "empty.param").string());

    // Added to the two parameters of the file, it makes the three that the save reports.
    ui.edits["NEW"] = 1;
    apply({SaveSession{dir / "saved.param"}});
    EXPECT_EQ(log.back(), "0 Saved 3 params to " + (dir / "saved.param").string());
    EXPECT_EQ(status, (std::vector<std::string>{"0 Saved 3 params"}));
    EXPECT_EQ(session->path, dir / "saved.param");

    // Staged after the save and so never written: closing discards it along with the session.
    ui.edits["X"] = 1;
    apply({CloseSession{}});
    EXPECT_FALSE(session);
    EXPECT_EQ(log.back(), "0 Closed " + (dir / "saved.param").string());
    EXPECT_TRUE(ui.edits.empty());
}

// A save without a session fails and keeps the edits, so nothing the user staged is lost, and no
// file is created.
TEST_F(ParamOutcomes, SessionOutcomesWithoutASession) {
    ui.edits["A"] = 3;
    apply({SaveSession{dir / "x.param"}});
    EXPECT_EQ(log, (std::vector<std::string>{"2 Save failed: no file session open"}));
    EXPECT_EQ(ui.edits.at("A"), 3.0f);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.param"));
    EXPECT_TRUE(status.empty());

    // Closing without a session still clears the edits but says nothing: the one log line is the
    // failed save's.
    apply({CloseSession{}});
    EXPECT_TRUE(ui.edits.empty());
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ParamOutcomes, SetSessionDefinitionsDropsTheRunningJob) {
    // A set receiver stands for a definitions job under way. It is dropped even with no session
    // open, and the outcome does not create one.
    definitions.receiver = std::make_shared<param_meta::JobChannel>();
    apply({SetSessionDefinitions{"ArduPlane", "4.5"}});
    EXPECT_FALSE(definitions.receiver);
    EXPECT_FALSE(session);

    session =
        FileSession{.path = "f.param", .vehicle = "ArduCopter", .version = "4.6", .params = {}};
    definitions.receiver = std::make_shared<param_meta::JobChannel>();
    // Changes the vehicle and version of the open session and drops the running job, whose result
    // would belong to the earlier choice of ArduCopter 4.6.
    apply({SetSessionDefinitions{"ArduPlane", "4.5"}});
    EXPECT_EQ(session->vehicle, "ArduPlane");
    EXPECT_EQ(session->version, "4.5");
    EXPECT_FALSE(definitions.receiver);
    const auto defs = session_defs(session);
    ASSERT_TRUE(defs);
    EXPECT_EQ(defs->vehicle, "ArduPlane");
    EXPECT_EQ(defs->version, "4.5");
}

TEST_F(ParamOutcomesInTheApp, ChooseFileOpensTheTabsChooserOnce) {
    const file_dialog::Request request = open_dialog_request(dialog_load);
    a.parameters.dialogs.reset();
    const auto before = console();
    apply({views::ChooseFile{request}}); // without a chooser nothing opens
    EXPECT_EQ(console(), before);
    auto chooser = std::make_unique<file_dialog::FakeDialogs>();
    // Taken before the move: the pointer's ownership passes to the application, but the object
    // itself stays where it is, so the reference remains valid.
    const file_dialog::FakeDialogs& fake_dialogs = *chooser;
    a.parameters.dialogs = std::move(chooser);
    // The first chooser is given no answer, so it is still up when the second request arrives.
    apply({views::ChooseFile{request}, views::ChooseFile{save_dialog_request(nullptr)}});
    // The second request while the first chooser is up is not stacked.
    ASSERT_EQ(fake_dialogs.requests.size(), 1u);
    EXPECT_EQ(fake_dialogs.requests[0], request);
}

TEST_F(ParamOutcomesInTheApp, OpenUrlGoesToTheDesktopsOpener) {
    std::vector<std::string> opened;
    a.services.open_url = [&](const std::string& url) -> Result<void> {
        opened.push_back(url);
        return {};
    };
    const auto before = console();
    apply({views::OpenUrl{"https://example.org/b"}});
    // The address reaches the opener unchanged, and success is reported on the status line alone,
    // with the console left as it was.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/b"}));
    EXPECT_EQ(console(), before);
    EXPECT_EQ(a.console.status.text, "Opening https://example.org/b…");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);

    // A failing opener is named in the status bar and the application log.
    a.services.open_url = [](const std::string&) -> Result<void> {
        return fail_text(app::desktop_opener::failure(3));
    };
    (void)app_test::app_records().take();
    apply({views::OpenUrl{"https://example.org/c"}});
    EXPECT_EQ(a.console.status.text, "Could not open https://example.org/c: no program on this "
                                     "computer opens it (xdg-open ended with status 3)");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    const auto records = app_test::app_records().take();
    EXPECT_NE(std::find(records.begin(), records.end(),
                        std::pair{spdlog::level::err,
                                  std::string("could not open https://example.org/c: no program "
                                              "on this computer opens it (xdg-open ended with "
                                              "status 3)")}),
              records.end());

    // Without a worker the opener is not run on the UI thread: the request is refused.
    opened.clear();
    // A recording opener is put back in place of the failing one, so that a call made despite the
    // missing worker would be noticed.
    a.services.open_url = [&](const std::string& url) -> Result<void> {
        opened.push_back(url);
        return {};
    };
    // The refused start must end in a message with its reason, and the opener must not be called
    // as a fallback.
    a.services.spawn = [](std::string_view, jobs::Job) -> Result<void> {
        return fail("Resource temporarily unavailable");
    };
    apply({views::OpenUrl{"https://example.org/d"}});
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(a.console.status.text, "Could not open https://example.org/d: no worker thread "
                                     "(Resource temporarily unavailable)");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
}

} // namespace app_tabs_parameters_test
