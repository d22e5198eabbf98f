// The Parameters tab drawn headless: views, toolbar, banners, windows, table and dialogs.
#include "click.hpp"
#include "demo/backend_mock.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/parameters/migrate_review.hpp"
#include "views/parameters/parameters.hpp"

#include <gtest/gtest.h>

namespace views_parameters_view_test {

using namespace views::parameters;
using protocol::Command;
using protocol::Parameter;
using test_support::text_centre;

namespace {

// Fixture that owns the state the tab draws from and works on. A test sets the fields, runs frames
// through body(), clicks text that was drawn, then checks `out`, `ui` or the drawn text. Outcomes
// are only recorded, never carried out, so a test that needs their effect must set it up itself.
class ParamView : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so `gui` already exists when the theme is
    // applied.
    ParamView() { theme::apply_theme(theme::Theme::Dark); }

    // Built anew for every frame, so a change a test makes to the fields reaches the tab on the
    // next frame. An empty `session` becomes a null pointer, which is how the tab is told that no
    // file is open.
    TabInputs inputs() {
        return TabInputs{.fc = fc,
                         .file_session = session ? &*session : nullptr,
                         .definitions = defs,
                         .has_backend = has_backend,
                         .definitions_loading = false,
                         .adopted_sysid = adopted,
                         .file_answers = answers};
    }

    // One frame of the application as far as the tab is concerned: the confirm dialog, then the
    // tab with the chooser's answers, their outcomes collected in order; a file-chooser outcome
    // opens the chooser, as the application does.
    test_support::ImGuiFixture::Body body() {
        // The lambda captures `this`, so it must not outlive the fixture.
        return [this] {
            for (auto& o : confirm_write_dialog(ui, fc.params, defs))
                out.push_back(std::move(o));
            // Polling comes before draw(), so a chosen file reaches the tab in the same frame. The
            // list is replaced, not appended to, so answers of an earlier frame are not handed
            // over again.
            answers = dialogs.poll();
            for (auto& o : draw(ui, inputs())) {
                // A ChooseFile request goes to the fake chooser and is never put in `out`. Tests
                // therefore check it through `dialogs.open_request`.
                if (const auto* choose = std::get_if<views::ChooseFile>(&o))
                    dialogs.open(choose->request);
                else
                    out.push_back(std::move(o));
            }
        };
    }

    // Two frames by default, because Dear ImGui sizes auto-fitted windows from the content of the
    // frame before, so a newly opened window may settle only in the second one.
    void frames(int n = 2) { gui.frames(n, body()); }

    // Clicks the first place where `label` was drawn in the last frame.
    void click(std::string_view label, int occurrence = 0) {
        // The click runs body() too, so its outcomes are in `out` on return. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(test_support::click_text(gui, label, body(), occurrence));
    }

    // Replaces the whole vehicle table. Type 9 given here is the type the tests later expect in
    // each SetParam. A name listed twice keeps its last value.
    void set_vehicle(std::initializer_list<std::pair<const char*, float>> entries) {
        protocol::ParamTable t;
        for (const auto& [name, value] : entries)
            t[name] = Parameter{.value = value, .param_type = 9};
        fc.params = std::move(t);
        // Counted from fc.params, since `t` has been moved from. An equal count makes the download
        // look complete.
        fc.param_count = static_cast<std::uint16_t>(fc.params.size());
    }

    bool drew(std::string_view s) const { return gui.drew_text(s); }

    test_support::ImGuiFixture gui;
    protocol::FcState fc;
    ParametersUiState ui;
    param_meta::ParamDefs defs;
    // Engaged means file mode; the tab gets a pointer to the value held here.
    std::optional<FileSession> session;
    file_dialog::FakeDialogs dialogs;
    std::vector<file_dialog::Answer> answers;
    bool has_backend = true;
    // Matches system 1 in the target selector test, where it decides the default target.
    std::uint8_t adopted = 1;
    // Grows over frames and clicks until a test clears it, so comparing it whole also proves that
    // nothing else was emitted.
    Outcomes out;
};

} // namespace

TEST_F(ParamView, NoLinkViewOpensAFileForEditing) {
    has_backend = false;
    frames();
    EXPECT_TRUE(drew("Connect to a flight controller to view parameters"));
    EXPECT_FALSE(drew("Fetch Params"));
    click("Open .param file...");
    ASSERT_TRUE(dialogs.open_request);
    EXPECT_EQ(dialogs.open_request->purpose, dialog_open_session);
    EXPECT_EQ(dialogs.open_request->extensions, (std::vector<std::string>{"param", "parm", "txt"}));

    dialogs.answer(std::nullopt); // cancelled
    // One frame is enough to deliver the cancellation. It must yield no outcome, and the click
    // after it shows that the chooser can be opened again.
    frames(1);
    EXPECT_TRUE(out.empty());
    click("Open .param file...");
    dialogs.answer("/data/quad.param");
    frames(1);
    EXPECT_EQ(out, (Outcomes{OpenSession{"/data/quad.param"}}));
}

TEST_F(ParamView, VehicleModeBeforeAndDuringADownload) {
    frames();
    EXPECT_TRUE(drew("Fetch Params"));
    EXPECT_TRUE(drew("Click \"Fetch\" to download parameters from the FC"));
    click("Fetch Params");
    EXPECT_EQ(out, (Outcomes{views::Send{Command::FetchParams{}}}));
    out.clear();

    // A download in progress: 1350 parameters are announced and one has arrived, so the counter
    // reads 1/1350.
    fc.params_loading = true;
    fc.param_count = 1350;
    fc.params = protocol::ParamTable{{"A", Parameter{.value = 1}}};
    frames();
    EXPECT_TRUE(drew("1/1350"));
    click("Cancel");
    // The command comes first and the warning second, since the comparison is ordered.
    EXPECT_EQ(out, (Outcomes{views::Send{Command::CancelFetchParams{}},
                             views::Status{protocol::FeedbackLevel::Warn,
                                           "Buffered params may still appear"}}));

    // The table is empty again as at the start, but params_loading is still true, so the hint to
    // fetch must give way.
    fc.params = protocol::ParamTable{};
    frames();
    EXPECT_FALSE(drew("Click \"Fetch\"")) << "a spinner while the download runs";
}

TEST_F(ParamView, DemoVehicleListsEveryParameter) {
    fc.params = demo::mock_parameters();
    // The total is taken from the table itself, so the counter shows 672/672, the same number as
    // the ALL chip and the summary line.
    fc.param_count = static_cast<std::uint16_t>(fc.params.size());
    frames();
    EXPECT_TRUE(drew("ALL (672)"));
    EXPECT_TRUE(drew("672/672"));
    EXPECT_TRUE(drew("Showing 672 parameters"));
    EXPECT_TRUE(drew("NAME")) << gui.text();
    EXPECT_TRUE(drew("DESCRIPTION"));
}

TEST_F(ParamView, FileModeHidesTheVehicleControls) {
    has_backend = false;
    session = FileSession{.path = "/data/plane.param",
                          .vehicle = "ArduPlane",
                          .version = "4.6",
                          .params = {{"Q_ENABLE", Parameter{.value = 1, .param_type = 9}}}};
    // Two systems and a parameter count are supplied on purpose: the selector and counter missing
    // below then follow from file mode, not from a lack of data.
    fc.bus_systems = {{{1, 1}, "Fixed Wing"}, {{2, 1}, "Quadrotor"}};
    fc.param_count = 900;
    // The file holds 1 and the edit stages 0, which gives the one unsaved change counted in the
    // button and the badge.
    ui.edits = {{"Q_ENABLE", 0}};
    frames();
    EXPECT_TRUE(drew("FILE"));
    EXPECT_TRUE(drew("plane.param"));
    EXPECT_TRUE(drew("ArduPlane 4.6"));
    EXPECT_TRUE(drew("Save to file (1)"));
    EXPECT_TRUE(drew("1 unsaved"));
    EXPECT_TRUE(drew("Save As"));
    EXPECT_FALSE(drew("Fetch Params"));
    EXPECT_FALSE(drew("Fixed Wing")) << "no target selector";
    EXPECT_FALSE(drew("/900")) << "no counter";
    EXPECT_FALSE(drew("Set")) << "no per-row writes in a file";

    // With an edit staged, closing only raises the confirmation flag; the dialog's text is checked
    // after further frames.
    click("Close file");
    EXPECT_TRUE(ui.close_confirm_open);
    frames();
    EXPECT_TRUE(drew("1 edit(s) have not been saved to the file."));
    out.clear();
    click("Save & Close");
    // Saving must precede closing: handled in order, the session is still there when the file is
    // written.
    EXPECT_EQ(out, (Outcomes{SaveSession{"/data/plane.param"}, CloseSession{}}));
    EXPECT_FALSE(ui.close_confirm_open);

    // CloseSession was only recorded, so the session is still open here and can be emptied to
    // reach the message for a file without parameters.
    session->params.clear();
    ui.edits.clear();
    frames();
    EXPECT_TRUE(drew("This file has no parameters"));
}

TEST_F(ParamView, LoadOverEditsAsksFirst) {
    set_vehicle({{"A_1", 1}, {"B_1", 2}});
    ui.edits = {{"A_1", 5}};
    frames();
    click("Load");
    ASSERT_TRUE(dialogs.open_request);
    EXPECT_EQ(dialogs.open_request->purpose, dialog_load);
    dialogs.answer("/data/other.param");
    // The answer arrives during these frames. Because A_1 is staged, the path is parked in
    // ui.pending_load and no LoadFile is emitted yet.
    frames();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ui.pending_load, std::filesystem::path("/data/other.param"));
    EXPECT_TRUE(drew("You have 1 pending change(s). Loading a file will discard them all."));
    EXPECT_TRUE(drew("Dismiss trims & calibration offsets"));
    click("Load & Discard");
    EXPECT_EQ(out, (Outcomes{LoadFile{"/data/other.param"}}));
    // The edits go as soon as the user confirms, along with the LoadFile outcome, not after the
    // file has been read.
    EXPECT_TRUE(ui.edits.empty());
}

TEST_F(ParamView, TargetSelectorDefaultsToTheAdoptedVehicle) {
    set_vehicle({{"A_1", 1}});
    // Each key is a system id and a component id. Both entries share system 1, so only the
    // component id tells them apart.
    fc.bus_systems = {{{1, 1}, "Quadrotor"}, {{1, 191}, "Companion"}};
    ui.edits = {{"A_1", 3}};
    frames();
    // Drawing the tab writes the default into `ui`: adopted system 1 selects the pair 1, 1.
    EXPECT_EQ(ui.param_target_sysid, 1);
    EXPECT_EQ(ui.param_target_compid, 1);
    EXPECT_TRUE(drew("Quadrotor"));
    // The first click opens the list from its current entry; the frames draw the list so that the
    // second click can find Companion.
    click("Quadrotor");
    frames();
    click("Companion");
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SelectParamTarget{1, 191}}}));
    EXPECT_TRUE(ui.edits.empty()) << "a new target discards the staged edits";
}

TEST_F(ParamView, SetWritesOneRowAndShowsItsProgress) {
    set_vehicle({{"A_1", 1}, {"B_1", 2}});
    // Indexing creates the definition entry. The flag on it is what brings up the reboot notice
    // after the write.
    defs["A_1"].reboot_required = true;
    ui.edits = {{"A_1", 4}};
    frames();
    EXPECT_TRUE(drew("Write (1)"));
    click("Set");
    // The command carries the staged value 4 and the type 9 from the vehicle's own entry.
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SetParam{"A_1", 4, 9}},
                             protocol::ConsoleLine{protocol::LogLevel::Info, "Set A_1 = 4"}}));
    EXPECT_EQ(ui.pending_writes.at("A_1"), 4.0f);
    frames();
    EXPECT_TRUE(drew("…")) << "waiting for the engine's verdict";
    EXPECT_TRUE(drew("writing 1..."));
    // The reboot notice is up as soon as the write is sent, before any verdict has come in.
    EXPECT_TRUE(drew("1 written param(s) take effect after reboot"));

    const protocol::ParamWrite failed[] = {{.name = "A_1",
                                            .value = 4,
                                            .verdict = protocol::ParamWrite::Verdict::Failed,
                                            .failure = protocol::ParamWriteFailure::NoAnswer,
                                            .reported = std::nullopt}};
    // Called directly in place of the link engine. The failed verdict turns the waiting mark into
    // Retry and stores the reason under the parameter's name.
    apply_write_verdicts(ui, failed);
    frames();
    EXPECT_TRUE(drew("Retry"));
    EXPECT_TRUE(drew("1 failed"));
    EXPECT_EQ(ui.write_errors.at("A_1"), "no response from FC");

    out.clear();
    click("Reboot FC");
    EXPECT_EQ(out, (Outcomes{views::Send{Command::Reboot{}}}));
    // Sending the reboot command is enough to empty the list; no answer from the vehicle is
    // awaited.
    EXPECT_TRUE(ui.reboot_needed.empty());
}

TEST_F(ParamView, MissingAndReadOnlyRows) {
    set_vehicle({{"A_1", 1}, {"STAT_RUNTIME", 77}});
    // NEW_1 is staged but absent from the vehicle, while STAT_RUNTIME is present but read-only.
    // The row of the latter must show 77, not the staged 5, and neither row may offer Set.
    ui.edits = {{"NEW_1", 2}, {"STAT_RUNTIME", 5}};
    ui.selected_groups = {std::string(chip_changed)};
    frames();
    EXPECT_TRUE(drew("NEW_1 [NOT ON FC]"));
    EXPECT_TRUE(drew("77")) << "a read-only row shows the source value";
    EXPECT_FALSE(drew("Set"));
    click("x"); // the row's remove button (no search text, so no clear button)
    EXPECT_FALSE(ui.edits.contains("NEW_1")) << gui.text();
}

TEST_F(ParamView, FirstSearchCharacterSearchesAllGroups) {
    set_vehicle({{"ATC_RAT_RLL_P", 1}, {"BATT_MONITOR", 2}});
    // The BATT group would hide ATC_RAT_RLL_P, so the first typed character has to clear the group
    // selection for the search to reach it.
    ui.selected_groups = {"BATT"};
    frames();
    click("search...");
    gui.type_text("r", body());
    frames(1);
    EXPECT_EQ(ui.search, "r");
    EXPECT_TRUE(ui.selected_groups.empty());
    // The search is now "rll". Both names contain an R, but only ATC_RAT_RLL_P contains RLL, so
    // one row is left, and the match ignores case.
    gui.type_text("ll", body());
    frames(1);
    EXPECT_TRUE(drew("Showing 1 parameter"));
    EXPECT_FALSE(drew("Showing 1 parameters"));
}

TEST_F(ParamView, ChipsAndClipboard) {
    set_vehicle({{"A_1", 1}, {"B_1", 2}, {"B_2", 3}});
    ui.edits = {{"B_2", 2.5f}};
    frames();
    EXPECT_TRUE(drew("Changed (1)"));
    click("B (2)");
    EXPECT_EQ(ui.selected_groups, (std::set<std::string>{"B"}));
    frames();
    click("Copy to clipboard");
    // Copying takes the rows of the selected group, so A_1 is left out. B_2 gives its staged 2.5
    // rather than the vehicle's 3, and no newline follows the last row.
    EXPECT_STREQ(ImGui::GetClipboardText(), "B_1,2.000000\nB_2,2.500000");
    EXPECT_EQ(out.back(), (Outcome{views::Status{protocol::FeedbackLevel::Ok, "2 params copied"}}));

    ImGui::SetClipboardText("A_1,9\n");
    click("Paste from clipboard");
    EXPECT_EQ(out.back(),
              (Outcome{views::Status{protocol::FeedbackLevel::Ok,
                                     "1 params loaded from clipboard (0 missing on FC)"}}));
    // A_1 is staged although group B is still selected: pasting is not limited to the rows shown.
    EXPECT_EQ(ui.edits.at("A_1"), 9);
}

TEST_F(ParamView, ConfirmWriteDialog) {
    set_vehicle({{"A_1", 1}, {"B_1", 2}});
    // A_1 can be written, GONE cannot. The toolbar button counts both, hence "Write (2)", while
    // the dialog offers only the one the vehicle has.
    ui.edits = {{"A_1", 3}, {"GONE", 1}};
    frames();
    click("Write (2)");
    EXPECT_TRUE(ui.confirm_write_open);
    // body() draws the dialog before the tab, so a flag set by the tab shows its dialog one frame
    // later at the earliest.
    frames();
    EXPECT_TRUE(drew("Write 1 of 1 parameter(s) to the flight controller?"));
    EXPECT_TRUE(drew("1 parameter(s) not on FC will be skipped"));
    click("Uncheck all");
    frames();
    EXPECT_TRUE(drew("Write 0 of 1 parameter(s) to the flight controller?"));
    click("Write", -1); // the dialog's button is the last "Write" drawn
    EXPECT_TRUE(out.empty()) << "Write is disabled with nothing ticked";
    click("Check all");
    click("Write", -1);
    // GONE is not sent, even with everything ticked.
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SetParam{"A_1", 3, 9}}}));
    EXPECT_FALSE(ui.confirm_write_open);
}

TEST_F(ParamView, MigrationBannerAndReviewWindow) {
    set_vehicle({{"RTL_ALT_M", 20}});
    fc.vehicle_type = 2;
    // The file's RTL_ALT of 1500 corresponds to the vehicle's RTL_ALT_M at a factor of 0.01.
    ui.migration = MigrationPending{.from_version = "4.6",
                                    .detected_version = "4.6",
                                    .fc_version = "4.7",
                                    .vehicle = "Copter",
                                    .path = "/data/quad.param",
                                    .params = {{"RTL_ALT", 1500}}};
    frames();
    EXPECT_TRUE(drew("The loaded file looks like Copter 4.6."));
    click("Review migration…");
    ASSERT_TRUE(ui.review);
    frames();
    EXPECT_TRUE(drew("Migrate parameters 4.6 → 4.7"));
    EXPECT_TRUE(drew("1 params touched · 1 checked · 0 need review"));
    EXPECT_TRUE(drew("×0.01"));
    // The filter and the tick are changed so that the reopened review can prove it starts from new
    // state instead of the old one.
    ui.review->filter = "rtl";
    ui.review->selected = {false};
    click("Close");
    EXPECT_FALSE(ui.review);
    EXPECT_TRUE(ui.migration) << "closing keeps the banner";

    frames();
    click("Review migration…");
    ASSERT_TRUE(ui.review);
    EXPECT_TRUE(ui.review->filter.empty()) << "a reopened review starts fresh";
    EXPECT_EQ(ui.review->selected, (std::vector<bool>{true}));
    frames();
    click("Stage 1 changes");
    EXPECT_EQ(out.back(), (Outcome{protocol::ConsoleLine{protocol::LogLevel::Info,
                                                         "Migration 4.6 → 4.7 staged: 1 renamed, 0 "
                                                         "dropped. Review them in Write."}}));
    // 1500 × 0.01 = 15, staged under the new name and differing from the vehicle's 20.
    EXPECT_EQ(ui.edits.at("RTL_ALT_M"), 15);
    EXPECT_FALSE(ui.migration);

    // Only the two versions are filled in: the banner must be drawn and dismissed without a
    // vehicle name, path or parameters.
    ui.migration = MigrationPending{.from_version = "4.6",
                                    .detected_version = {},
                                    .fc_version = "4.7",
                                    .vehicle = {},
                                    .path = {},
                                    .params = {}};
    frames();
    click("Dismiss");
    EXPECT_FALSE(ui.migration);
}

TEST_F(ParamView, EditorsInTheTable) {
    // 10 is binary 1010, so bits 1 and 3 are set, while only bits 0 and 2 get a description.
    // RANGED lies above its upper limit of 100.
    set_vehicle({{"ARMING_CHECK", 10}, {"FS_ENABLE", 1}, {"RANGED", 150}});
    defs["ARMING_CHECK"].bitmask = {{0, "All"}, {2, "Baro"}};
    defs["FS_ENABLE"].values = {{0, "Disabled"}, {1, "Enabled"}};
    defs["RANGED"].range = std::pair(0.0f, 100.0f);
    defs["RANGED"].human_name = "Ranged thing";
    defs["RANGED"].units = "m";
    frames();
    EXPECT_TRUE(drew("1: Enabled"));
    EXPECT_TRUE(drew("10 [bits]"));
    EXPECT_TRUE(drew("[0-100]"));
    EXPECT_TRUE(drew("Ranged thing [m]"));
    click("10 [bits]");
    frames();
    // Bit 1 is set but has no description, and it is still listed, so a user can see it.
    EXPECT_TRUE(drew("1: (undocumented)")) << gui.text();
    click("2: Baro");
    // Ticking bit 2 adds 4 to 10 and gives 14; the undocumented bits 1 and 3 survive the edit.
    EXPECT_EQ(ui.edits.at("ARMING_CHECK"), 14.0f);
}

TEST_F(ParamView, HoveredRowShowsTheStarAFrameLater) {
    set_vehicle({{"A_1", 1}});
    frames();
    EXPECT_FALSE(drew("☆"));
    const auto at = text_centre("A_1");
    ASSERT_TRUE(at);
    // The frame run by this move records the hovered row; the star appears in the next frame,
    // which reads what was recorded.
    gui.move_mouse(*at, body());
    EXPECT_EQ(ui.hovered_row, std::optional<std::size_t>(0));
    frames(1);
    EXPECT_TRUE(drew("☆"));
    click("☆");
    EXPECT_TRUE(ui.favourites.contains("A_1"));
}

} // namespace views_parameters_view_test
