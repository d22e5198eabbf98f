// The Parameters tab's outcomes applied by the application.
#include "../params/param_test_support.hpp"
#include "app/parameter_outcomes.hpp"
#include "temp_dir.hpp"
#include "views/parameters/parameters.hpp"
#include "views/parameters/session.hpp"

#include <gtest/gtest.h>

using namespace views::parameters;
using app::ParamOutcomeContext;

namespace {

class RecordingBackend final : public backend::Backend {
public:
    void send_command(protocol::Command command) override { sent.push_back(std::move(command)); }
    std::vector<protocol::FcState> recv_states() override { return {}; }
    bool is_active() const override { return true; }
    std::vector<protocol::Command> sent;
};

// Holds everything an outcome may act on. A test prepares these members, calls apply and looks at
// what changed; the state carries over from one apply to the next within a test, and GoogleTest
// builds a new fixture for the next test. It starts with a vehicle holding A = 1 and B = 2, no
// backend and no way to open a URL.
class ParamOutcomes : public ::testing::Test {
protected:
    ParamOutcomes() {
        vehicle.params = protocol::ParamTable{{"A", protocol::Parameter{.value = 1}},
                                              {"B", protocol::Parameter{.value = 2}}};
        vehicle.fw_version = "4.6.2";
        vehicle.vehicle_type = 10;
    }

    void apply(Outcomes outcomes) {
        // The context is built anew on each call, so a backend or open_url set between two calls
        // counts from the next one.
        ParamOutcomeContext ctx{.area = area,
                                .vehicle = vehicle,
                                .backend = backend,
                                .open_url = open_url,
                                .log =
                                    [this](std::uint8_t level, const std::string& text) {
                                        // Level and text become one string, such as "2 bad", so
                                        // that one comparison checks both. The log and the status
                                        // line are kept apart to show which of them a message
                                        // reached.
                                        log.push_back(std::to_string(level) + " " + text);
                                    },
                                .set_status =
                                    [this](std::uint8_t level, const std::string& text) {
                                        status.push_back(std::to_string(level) + " " + text);
                                    },
                                .baked = {}};
        app::apply_param_outcomes(ctx, std::move(outcomes));
    }

    std::filesystem::path file(const std::string& name, const std::string& text) {
        const auto path = dir / name;
        param_test::write_text(path, text);
        return path;
    }

    test_support::TempDir dir;
    app::ParametersArea area;
    // This and the other references below are aliases into area, not copies: an edit set through
    // ui is seen by apply, and what apply changes shows here.
    ParametersUiState& ui = area.ui;
    std::optional<FileSession>& session = area.file_session;
    protocol::FcState vehicle;
    param_meta::DefsState& definitions = area.defs;
    RecordingBackend recording;
    // Null stands for no link. A test that wants commands delivered points it at recording.
    backend::Backend* backend = nullptr;
    std::function<void(const std::string&)> open_url;
    std::vector<std::string> log;
    std::vector<std::string> status;
};

} // namespace

TEST_F(ParamOutcomes, SendGoesToTheBackendOrIsDropped) {
    const protocol::Command set =
        protocol::Command::SetParam{.name = "A", .value = 3, .param_type = 9};
    apply({Outcome::Send{set}});
    EXPECT_TRUE(recording.sent.empty());
    EXPECT_TRUE(log.empty());
    backend = &recording;
    apply({Outcome::Send{set}, Outcome::Send{protocol::Command::FetchParams{}}});
    // Two, not three: the command sent without a backend was dropped, not held back for a later
    // one.
    ASSERT_EQ(recording.sent.size(), 2u);
    EXPECT_EQ(recording.sent[0], set);
}

TEST_F(ParamOutcomes, MessagesGoToTheLogAndStatusLine) {
    apply({Outcome::Info{"hello"}, Outcome::Error{"bad"}, Outcome::Status{1, "careful"}});
    // Info is logged at level 0 and Error at level 2, while Status brings its own level and goes
    // to the status line alone.
    EXPECT_EQ(log, (std::vector<std::string>{"0 hello", "2 bad"}));
    EXPECT_EQ(status, (std::vector<std::string>{"1 careful"}));
}

TEST_F(ParamOutcomes, LoadFileAppliesItsMessagesInTheSameCall) {
    // The vehicle holds A = 1, so the 5 in the file differs and becomes one staged edit.
    const auto path = file("l.param", "A,5\n");
    apply({Outcome::LoadFile{path}, Outcome::Info{"after"}});
    EXPECT_EQ(ui.edits.at("A"), 5.0f);
    // The load's own message comes after the outcome that was queued behind it.
    EXPECT_EQ(log, (std::vector<std::string>{"0 after",
                                             "0 Loaded 1 changed params from " + path.string()}));
    log.clear();
    apply({Outcome::LoadFile{dir / "missing.param"}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("2 Load failed: ")) << log[0];
}

TEST_F(ParamOutcomes, SaveFileUsesTheSessionOrTheVehicle) {
    ui.edits["B"] = 7;
    apply({Outcome::SaveFile{dir / "v.param"}});
    // Staged edits are laid over the vehicle's values: A keeps its 1, and B is written as the
    // staged 7 instead of 2.
    EXPECT_EQ(param_test::read_text(dir / "v.param"), "A,1.000000\nB,7.000000\n");
    EXPECT_EQ(log.back(), "0 Saved 2 params to " + (dir / "v.param").string());

    session = FileSession{.path = dir / "s.param",
                          .vehicle = "ArduCopter",
                          .version = "4.6",
                          .params = {{"S", protocol::Parameter{.value = 1}}}};
    // With a session open its params are the ones saved, so the vehicle's A and B do not appear in
    // the file.
    apply({Outcome::SaveFile{dir / "w.param"}});
    EXPECT_EQ(param_test::read_text(dir / "w.param"), "S,1.000000\n");

    // The folder "no" does not exist, so the write fails and is reported at level 2.
    apply({Outcome::SaveFile{dir / "no" / "folder.param"}});
    EXPECT_TRUE(log.back().starts_with("2 Save failed: ")) << log.back();
}

TEST_F(ParamOutcomes, OpenCloseAndSaveSessions) {
    apply({Outcome::OpenSession{dir / "missing.param"}});
    EXPECT_FALSE(session);
    EXPECT_TRUE(log.back().starts_with("2 Open failed: ")) << log.back();

    // Set beforehand to show that a successful open clears both the staged edits and a pending
    // migration.
    ui.edits["A"] = 9;
    ui.migration = MigrationPending{};
    const auto path = file("o.param", "MOT_THST_HOVER,0.3\nRTL_ALT,1500\n");
    apply({Outcome::OpenSession{path}});
    ASSERT_TRUE(session);
    EXPECT_TRUE(ui.edits.empty());
    EXPECT_FALSE(ui.migration);
    // No built-in rows here: the fallback version.
    EXPECT_EQ(log.back(),
              "0 Editing " + path.string() + " offline: 2 params, ArduCopter 4.7 definitions");

    // A failed open keeps the open session.
    param_test::write_text(dir / "empty.param", "");
    apply({Outcome::OpenSession{dir / "empty.param"}});
    ASSERT_TRUE(session);
    EXPECT_EQ(session->path, path);
    EXPECT_EQ(log.back(),
              "2 Open failed: no parameters found in " + (dir / "empty.param").string());

    // An edit may add a name the file did not have: two params from the file and this one make the
    // three in the message.
    ui.edits["NEW"] = 1;
    apply({Outcome::SaveSession{dir / "saved.param"}});
    EXPECT_EQ(log.back(), "0 Saved 3 params to " + (dir / "saved.param").string());
    EXPECT_EQ(status, (std::vector<std::string>{"0 Saved 3 params"}));
    // Saving moves the session to the new path, which is why the close message below names
    // saved.param and not o.param.
    EXPECT_EQ(session->path, dir / "saved.param");

    // Closing drops edits that were never saved.
    ui.edits["X"] = 1;
    apply({Outcome::CloseSession{}});
    EXPECT_FALSE(session);
    EXPECT_EQ(log.back(), "0 Closed " + (dir / "saved.param").string());
    EXPECT_TRUE(ui.edits.empty());
}

TEST_F(ParamOutcomes, SessionOutcomesWithoutASession) {
    ui.edits["A"] = 3;
    apply({Outcome::SaveSession{dir / "x.param"}});
    EXPECT_EQ(log, (std::vector<std::string>{"2 Save failed: no file session open"}));
    // The failed save leaves the edit staged and creates no file, so nothing the user typed is
    // lost.
    EXPECT_EQ(ui.edits.at("A"), 3.0f);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.param"));
    EXPECT_TRUE(status.empty());

    apply({Outcome::CloseSession{}});
    EXPECT_TRUE(ui.edits.empty());
    // Closing without a session still clears the edits but logs nothing; the one line is from the
    // failed save above.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ParamOutcomes, SetSessionDefinitionsDropsTheRunningJob) {
    // A receiver stands for a definitions job under way. It is dropped even when no session is
    // open, and the outcome does not create a session.
    definitions.receiver = std::make_shared<param_meta::JobChannel>();
    apply({Outcome::SetSessionDefinitions{"ArduPlane", "4.5"}});
    EXPECT_FALSE(definitions.receiver);
    EXPECT_FALSE(session);

    session =
        FileSession{.path = "f.param", .vehicle = "ArduCopter", .version = "4.6", .params = {}};
    // Needed again because the first call reset it.
    definitions.receiver = std::make_shared<param_meta::JobChannel>();
    apply({Outcome::SetSessionDefinitions{"ArduPlane", "4.5"}});
    EXPECT_EQ(session->vehicle, "ArduPlane");
    EXPECT_EQ(session->version, "4.5");
    EXPECT_FALSE(definitions.receiver);
    // The definitions are looked up from the session, so they must follow the newly chosen vehicle
    // and version.
    const auto defs = session_defs(session);
    ASSERT_TRUE(defs);
    EXPECT_EQ(defs->vehicle, "ArduPlane");
    EXPECT_EQ(defs->version, "4.5");
}

TEST_F(ParamOutcomes, ChooseFileOpensTheTabsChooserOnce) {
    const file_dialog::Request request = open_dialog_request(dialog_load);
    apply({Outcome::ChooseFile{request}}); // no chooser in this build: nothing opens
    EXPECT_TRUE(log.empty());
    auto chooser = std::make_unique<file_dialog::FakeDialogs>();
    // Taken before the move below. The object stays where it is when its unique_ptr moves, so the
    // reference holds for as long as area keeps the chooser.
    const file_dialog::FakeDialogs& fake_dialogs = *chooser;
    area.dialogs = std::move(chooser);
    apply({Outcome::ChooseFile{request}, Outcome::ChooseFile{save_dialog_request(nullptr)}});
    // The second request while the first chooser is up is not stacked.
    ASSERT_EQ(fake_dialogs.requests.size(), 1u);
    EXPECT_EQ(fake_dialogs.requests[0], request);
}

TEST_F(ParamOutcomes, OpenUrlGoesToThePlatformWhenItHasOne) {
    apply({Outcome::OpenUrl{"https://example.org/a"}}); // none in this build: dropped
    std::vector<std::string> opened;
    open_url = [&](const std::string& url) { opened.push_back(url); };
    apply({Outcome::OpenUrl{"https://example.org/b"}});
    // Only the second URL is there: the first was dropped without a log line and not kept until an
    // opener was set.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/b"}));
    EXPECT_TRUE(log.empty());
}
