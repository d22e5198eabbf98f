// The pure rules of the Parameters tab: groups, chips, the row list, clipboard, the confirm-write
// model, the toolbar and banner actions.
#include "views/parameters/parameters.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>

namespace views_parameters_model_test {

using namespace views::parameters;
using protocol::Command;
using protocol::Parameter;
using protocol::ParamTable;
using views::param_kit::Tone;
using namespace std::chrono_literals;

namespace {

// Gives every entry type 9 and numbers them in the order written, which may differ from the
// table's name order. Tests that depend on another type or on a default set it afterwards.
ParamTable table(std::initializer_list<std::pair<const char*, float>> entries) {
    ParamTable t;
    std::uint16_t index = 0;
    for (const auto& [name, value] : entries)
        t[name] = Parameter{.value = value, .param_type = 9, .index = index++};
    return t;
}

// Keeps the row order, so a comparison with a plain list checks sorting as well as content.
std::vector<std::string> names(const std::vector<ParamRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.name);
    return out;
}

// Returns null unless there is exactly one outcome and it is a status, so an extra outcome fails
// the test too. The pointer refers into `out`, which the caller must keep alive while using it.
const views::Status* status_of(const Outcomes& out) {
    return out.size() == 1 ? std::get_if<views::Status>(&out.front()) : nullptr;
}

} // namespace

TEST(ParamGroups, GroupKey) {
    struct Case {
        const char* name;
        const char* group;
    };
    // The key is the part before the first underscore without its trailing digits: BATT2_MONITOR
    // gives BATT, and FLTMODE1, which has no underscore, gives FLTMODE. A prefix made of digits
    // alone is kept whole, so 123_A gives 123 and not an empty key.
    const Case cases[] = {
        {"SYSID_THISMAV", "SYSID"},
        {"BATT2_MONITOR", "BATT"},
        {"SERVO10_FUNCTION", "SERVO"},
        {"RC3_MIN", "RC"},
        {"FLTMODE1", "FLTMODE"},
        {"Q_A_RAT_RLL_P", "Q"},
        {"_X", ""},
        {"123_A", "123"},
        {"NOUNDERSCORE", "NOUNDERSCORE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(group_key(c.name), c.group);
    }
}

TEST(ParamGroups, BuiltSortedAndOnlyWhenTheCountChangesOutsideADownload) {
    const ParamTable source = table({{"SERVO1_MIN", 1},
                                     {"SERVO2_MIN", 1},
                                     {"ATC_RAT_RLL_P", 1},
                                     {"BATT_MONITOR", 1},
                                     {"BATT2_MONITOR", 1}});
    ParametersUiState ui;
    // During a download the count keeps changing, so the list is not built even though it is still
    // empty.
    refresh_groups(ui, source, /*downloading=*/true);
    EXPECT_TRUE(ui.groups.empty());
    refresh_groups(ui, source, false);
    using G = std::vector<std::pair<std::string, std::size_t>>;
    // BATT counts 2 because BATT_MONITOR and BATT2_MONITOR share a key; the groups come out sorted
    // by name.
    EXPECT_EQ(ui.groups, (G{{"ATC", 1}, {"BATT", 2}, {"SERVO", 2}}));
    EXPECT_EQ(ui.groups_for_count, 5u);

    // Same size, other names: the cached list stays (it is keyed by the count).
    ParamTable renamed = source;
    // One name out and one in keeps the size at 5, equal to `groups_for_count`, so ATC stays first
    // although the table no longer has such a name.
    renamed.erase("ATC_RAT_RLL_P");
    renamed["ZZ_X"] = Parameter{};
    refresh_groups(ui, renamed, false);
    EXPECT_EQ(ui.groups.front().first, "ATC");
}

TEST(ParamChips, SelectionTransitions) {
    // The same set is carried through all the steps, so each click is tested against the selection
    // the previous one left.
    std::set<std::string> sel;
    click_pseudo_chip(sel, chip_favourites);
    click_group_chip(sel, "BATT");
    EXPECT_EQ(sel, (std::set<std::string>{"BATT"})) << "a group replaces the starred chip";

    click_group_chip(sel, "SERVO");
    EXPECT_EQ(sel, (std::set<std::string>{"BATT", "SERVO"})) << "groups combine";
    click_pseudo_chip(sel, chip_changed);
    EXPECT_EQ(sel, (std::set<std::string>{"_CHANGED"})) << "a pseudo-group is selected alone";
    click_pseudo_chip(sel, chip_changed);
    EXPECT_TRUE(sel.empty()) << "clicking it again deselects it";

    // A group chip toggles: the second click takes out what the first put in.
    click_group_chip(sel, "BATT");
    click_group_chip(sel, "BATT");
    EXPECT_TRUE(sel.empty());
    click_group_chip(sel, "BATT");
    // The All chip is not stored as an entry; an empty selection is what stands for every group.
    click_all_chip(sel);
    EXPECT_TRUE(sel.empty());
}

TEST(ParamChips, Counts) {
    ParamTable source = table({{"A_X", 1}, {"B_X", 2}});
    ParametersUiState ui;
    // A_X is both staged and in flight, GONE_X is staged but not in the source, and B_X has only
    // failed. The changed count is therefore A_X, GONE_X and B_X, 3 in all, and their prefixes are
    // the dirty groups.
    ui.edits = {{"A_X", 5}, {"GONE_X", 1}};
    ui.write_errors = {{"B_X", "no response from FC"}};
    ui.pending_writes = {{"A_X", 5}};
    ui.favourites = {"A_X", "NOT_HERE"};
    ChipCounts c = chip_counts(ui, source);
    EXPECT_EQ(c.all, 2u);
    EXPECT_EQ(c.starred, 2u) << "favourites not in the source count too";
    EXPECT_EQ(c.changed, 3u) << "staged plus failed, not in-flight";
    EXPECT_FALSE(c.has_defaults) << "no defaults: the non-default chip is hidden";
    EXPECT_EQ(c.dirty_groups, (std::set<std::string>{"A", "B", "GONE"}));

    // A_X counts as default because its source value is 1, although 5 is staged for it; B_X holds
    // 2 against a default of 1, which gives the count of 1.
    source["A_X"].default_ = 1; // equal to the value
    source["B_X"].default_ = 1; // differs
    c = chip_counts(ui, source);
    EXPECT_TRUE(c.has_defaults);
    EXPECT_EQ(c.non_default, 1u);
}

TEST(ParamRows, SearchIsCaseInsensitiveOverNamesOnly) {
    const ParamTable source =
        table({{"ATC_RAT_RLL_P", 1}, {"ATC_RAT_PIT_P", 1}, {"Q_A_RAT_RLL_I", 1}});
    ParametersUiState ui;
    ui.search = "rll";
    EXPECT_EQ(names(build_rows(ui, source)),
              (std::vector<std::string>{"ATC_RAT_RLL_P", "Q_A_RAT_RLL_I"}));
    ui.search = "nothing";
    EXPECT_TRUE(build_rows(ui, source).empty());
    // The typed text goes through `search_key` first, and the name is matched regardless of case
    // beyond ASCII as well.
    EXPECT_TRUE(name_matches("Ёлка_x", search_key("ёл"))) << "non-ASCII names upper-case fully";
}

TEST(ParamRows, ChangedViewListsStagedFailedInFlightAndMissing) {
    const ParamTable source = table({{"A_1", 1}, {"B_1", 2}, {"C_1", 3}, {"D_1", 4}});
    ParametersUiState ui;
    // ZZ_NEW and AA_NEW are staged but not in the source, which makes them the missing names of
    // this test. D_1 is left untouched, so the Changed view must not show it.
    ui.edits = {{"A_1", 10}, {"ZZ_NEW", 7}, {"AA_NEW", 8}};
    ui.pending_writes = {{"B_1", 2}}; // in flight, already unstaged
    ui.write_errors = {{"C_1", "no response from FC"}};

    // Nothing selected: no missing rows.
    EXPECT_EQ(build_rows(ui, source).size(), 4u);

    ui.selected_groups = {std::string(chip_changed)};
    const auto rows = build_rows(ui, source);
    // Missing names are sorted in among the others. AA_NEW comes before A_1 because the letter A
    // sorts before the underscore in byte order.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"AA_NEW", "A_1", "B_1", "C_1", "ZZ_NEW"}));
    // A missing name has no source value, so its row takes the staged 8, type 9 and a set missing
    // flag.
    EXPECT_EQ(rows.front(), (ParamRow{"AA_NEW", 8, 9, true}));
    EXPECT_EQ(rows[1], (ParamRow{"A_1", 1, 9, false})) << "the row holds the source value";

    // A group selection lists the missing names of that group only, and the search applies.
    ui.selected_groups = {"ZZ", "D"};
    // D_1 comes from the source and ZZ_NEW from the staged edits; AA_NEW belongs to group AA,
    // which is not selected.
    EXPECT_EQ(names(build_rows(ui, source)), (std::vector<std::string>{"D_1", "ZZ_NEW"}));
    ui.search = "d_";
    EXPECT_EQ(names(build_rows(ui, source)), (std::vector<std::string>{"D_1"}));
}

// A view a write has emptied says so, whatever search and chips make it up, and leads back to
// every parameter; a view that never held the written names stays a plain empty list, and an
// empty Changed view without a search says nothing is staged.
TEST(ParamRows, AViewAWriteEmptiedSaysSo) {
    ParamTable source = table({{"BATT_ARM_VOLT", 10}, {"RTL_ALT", 1500}, {"LOG_BITMASK", 6}});
    // Each value equals its default, so the Non-default view is empty and the notice has to
    // explain why.
    source["BATT_ARM_VOLT"].default_ = 10; // written back to its default
    source["RTL_ALT"].default_ = 1500;
    source["LOG_BITMASK"].default_ = 6;
    const std::string one = "1 change written and confirmed — nothing left to review";
    const std::string none_staged = "No staged changes — nothing to review";
    struct Case {
        const char* name;
        std::string search;
        std::set<std::string> chips;
        std::vector<std::string> confirmed; // by the last write
        std::map<std::string, float> edits;
        std::optional<std::string> notice;
    };
    const std::string changed(chip_changed);
    // The one-or-more notice needs an empty list and at least one confirmed name that fits both
    // the search and the chips. The number in it counts the whole batch: "rtl" fits one of two
    // written names, yet the text says 2 changes. Only RTL_ALT is a favourite, so BATT_ARM_VOLT
    // could never have been in the Favourites view. The none-staged text needs an empty Changed
    // view, no confirmed names and no search.
    const Case cases[] = {
        {"Changed view", "", {changed}, {"BATT_ARM_VOLT"}, {}, one},
        {"Changed view with a search (a preset's Apply)",
         "batt",
         {changed},
         {"BATT_ARM_VOLT"},
         {},
         one},
        {"the search is the name", "BATT_ARM_VOLT", {changed}, {"BATT_ARM_VOLT"}, {}, one},
        {"two written",
         "",
         {changed},
         {"BATT_ARM_VOLT", "RTL_ALT"},
         {},
         "2 changes written and confirmed — nothing left to review"},
        {"one of two written matches the search",
         "rtl",
         {changed},
         {"BATT_ARM_VOLT", "RTL_ALT"},
         {},
         "2 changes written and confirmed — nothing left to review"},
        {"a search the written name never matched",
         "log",
         {changed},
         {"BATT_ARM_VOLT"},
         {},
         std::nullopt},
        {"Non-default view back to the default",
         "batt",
         {std::string(chip_nondefault)},
         {"BATT_ARM_VOLT"},
         {},
         one},
        {"Favourites view without the written name",
         "batt",
         {std::string(chip_favourites)},
         {"BATT_ARM_VOLT"},
         {},
         std::nullopt},
        {"a group the written name is not in",
         "batt",
         {"RTL"},
         {"BATT_ARM_VOLT"},
         {},
         std::nullopt},
        {"a staged name still listed",
         "",
         {changed},
         {"BATT_ARM_VOLT"},
         {{"RTL_ALT", 1}},
         std::nullopt},
        {"every parameter, a search for nothing", "zzz", {}, {"BATT_ARM_VOLT"}, {}, std::nullopt},
        {"nothing written, nothing staged", "", {changed}, {}, {}, none_staged},
        {"nothing written, a search", "batt", {changed}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so ticks, searches and confirmed names don't carry over.
        ParametersUiState ui;
        ui.search = c.search;
        ui.selected_groups = c.chips;
        ui.favourites = {"RTL_ALT"};
        ui.last_batch_confirmed = c.confirmed;
        for (const auto& [name, value] : c.edits)
            ui.edits[name] = value;
        const auto rows = build_rows(ui, source);
        // The notice is given the number of rows actually built, since any row still listed, such
        // as a staged RTL_ALT, must suppress it.
        EXPECT_EQ(changed_view_notice(ui, rows.size()), c.notice) << rows.size() << " rows";
        if (!c.notice) continue;
        show_all(ui);
        // Both the search and the chips have to be cleared for all three source parameters to come
        // back; clearing one would leave some cases filtered.
        EXPECT_EQ(build_rows(ui, source).size(), source.size()) << "the way back to every one";
    }
}

TEST(ParamRows, PseudoGroupRules) {
    ParamTable source = table({{"A_1", 1}, {"B_1", 2}, {"C_1", 3}});
    source["B_1"].default_ = 0;
    ParametersUiState ui;
    ui.edits = {{"C_1", 9}};
    ui.favourites = {"A_1"};
    ui.selected_groups = {std::string(chip_nondefault)};
    // B_1 is listed because 2 differs from its default 0. C_1 has no default at all, but its
    // staged edit is enough to list it.
    EXPECT_EQ(names(build_rows(ui, source)), (std::vector<std::string>{"B_1", "C_1"}));
    ui.selected_groups = {std::string(chip_favourites)};
    EXPECT_EQ(names(build_rows(ui, source)), (std::vector<std::string>{"A_1"}));
}

TEST(ParamClipboard, CopyUsesStagedValuesWithoutFinalLineFeed) {
    ParametersUiState ui;
    ui.edits = {{"B", 2.5f}};
    // B's row holds the source value 7 while 2.5 is staged, so the copied text shows which of the
    // two is used.
    const std::vector<ParamRow> rows = {{"A", 1, 9, false}, {"B", 7, 9, false}};
    // Values are written with six decimals, and line feeds stand only between lines; an empty row
    // list therefore gives an empty string.
    EXPECT_EQ(copy_text(rows, ui.edits), "A,1.000000\nB,2.500000");
    EXPECT_EQ(copy_text({}, ui.edits), "");
}

TEST(ParamClipboard, PasteReportsWhatHappened) {
    const ParamTable source = table({{"A", 1}, {"B", 2}});
    ParametersUiState ui;
    struct Case {
        // No value and an empty string are separate inputs, and both must read as an empty
        // clipboard.
        std::optional<std::string_view> text;
        bool file_mode;
        protocol::FeedbackLevel level;
        const char* message;
    };
    // In the fourth case A already has the value 1, so only B and NEW count as loaded, and NEW is
    // the one missing. In file mode the missing names are worded as not in the file. In the last
    // case the first line takes bytes 0 to 3 and "BAD " bytes 4 to 7, which puts the stray byte at
    // 8.
    const Case cases[] = {
        {std::nullopt, false, protocol::FeedbackLevel::Warn, "Clipboard is empty"},
        {"", false, protocol::FeedbackLevel::Warn, "Clipboard is empty"},
        {"# only\n# comments\n", false, protocol::FeedbackLevel::Warn,
         "No valid NAME,VALUE lines in clipboard"},
        {"A,1\nB,3\nparam set NEW 4\n", false, protocol::FeedbackLevel::Ok,
         "2 params loaded from clipboard (1 missing on FC)"},
        {"NEW2=5", true, protocol::FeedbackLevel::Ok,
         "1 params loaded from clipboard (1 not in file)"},
        // Not UTF-8: nothing is staged (a stray byte would otherwise end up in a name).
        {"A,1\nBAD \xa3,2\n", false, protocol::FeedbackLevel::Warn,
         "Paste refused: invalid UTF-8 at byte 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // `ui` is shared by all cases, so staged values build up from one paste to the next.
        const Outcomes out = paste_text(ui, source, {}, c.text, c.file_mode);
        const auto* s = status_of(out);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->level, c.level);
        EXPECT_EQ(s->text, c.message);
    }
    // A is absent because its pasted value equals the source, and the refused paste has added
    // nothing, not even its valid first line.
    EXPECT_EQ(ui.edits, (ValueMap{{"B", 3}, {"NEW", 4}, {"NEW2", 5}}));
}

// A vehicle with one parameter for each rule of the dialog: A is plain, STAT_RUNTIME is read-only,
// RC1_MIN counts as calibration, and R needs a reboot. Each test stages the ones it needs.
class ConfirmWrite : public ::testing::Test {
protected:
    ConfirmWrite() {
        vehicle = table({{"A", 1}, {"STAT_RUNTIME", 100}, {"RC1_MIN", 1000}, {"R", 0}});
        // Differs from the type 9 that `table` gives, so the command sent shows whether the type
        // was taken from the vehicle.
        vehicle["A"].param_type = 4;
        defs["R"].reboot_required = true;
    }
    ParamTable vehicle;
    param_meta::ParamDefs defs;
    ParametersUiState ui;
};

TEST_F(ConfirmWrite, SkipsNamesNotOnTheVehicleAndReadOnlyNames) {
    // B is not on the vehicle and STAT_RUNTIME is read-only, which leaves A as the only row to
    // write.
    ui.edits = {{"A", 2}, {"B", 3}, {"STAT_RUNTIME", 5}};
    ui.write_errors = {{"A", "no response from FC"}};
    const ConfirmModel m = confirm_model(ui, vehicle, defs);
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(confirm_title_text(m), "Write 1 of 1 parameter(s) to the flight controller?");
    // Only B is counted here; the read-only name gets no row but is not reported as missing.
    EXPECT_EQ(confirm_skipped_text(m), "1 parameter(s) not on FC will be skipped");
    EXPECT_FALSE(confirm_reboot_text(m));

    open_confirm(ui);
    const Outcomes out = confirm_write(ui, vehicle, defs);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Outcome{views::Send{Command::SetParam{"A", 2, 4}}}))
        << "the vehicle's parameter type goes with the value";
    // Sent values move into `pending_writes` as well as staying staged, so a later verdict can be
    // matched with them.
    EXPECT_EQ(ui.pending_writes, (ValueMap{{"A", 2}}));
    EXPECT_FALSE(ui.write_errors.contains("A")) << "a new write clears the old failure";
    EXPECT_EQ(ui.edits.size(), 3u) << "staged values stay until the vehicle confirms";
    EXPECT_FALSE(ui.confirm_write_open);
}

TEST_F(ConfirmWrite, TicksRebootAndCancel) {
    ui.edits = {{"A", 2}, {"RC1_MIN", 900}, {"R", 1}};
    open_confirm(ui);
    ConfirmModel m = confirm_model(ui, vehicle, defs);
    EXPECT_EQ(confirm_reboot_text(m), "1 parameter(s) take effect only after reboot");

    // Unticks only the calibration rows of the model passed in; A and R stay ticked.
    uncheck_calibration(ui, m);
    EXPECT_EQ(ui.write_unchecked, (std::set<std::string>{"RC1_MIN"}));
    uncheck_all(ui, m);
    // The model is a snapshot, so it has to be built again before it shows the new ticks.
    m = confirm_model(ui, vehicle, defs);
    EXPECT_EQ(m.ticked, 0u);
    EXPECT_EQ(confirm_title_text(m), "Write 0 of 3 parameter(s) to the flight controller?");
    EXPECT_FALSE(confirm_reboot_text(m)) << "the reboot count follows the ticks";

    cancel_confirm(ui);
    EXPECT_FALSE(ui.confirm_write_open);
    open_confirm(ui);
    EXPECT_EQ(confirm_model(ui, vehicle, defs).ticked, 3u) << "reopening ticks every row again";

    // Set directly, in place of a click, after the reopened dialog has ticked everything.
    ui.write_unchecked = {"A"};
    const Outcomes out = confirm_write(ui, vehicle, defs);
    ASSERT_EQ(out.size(), 2u);
    // Commands follow name order, not the order of staging: R comes before RC1_MIN, and the
    // unticked A is not sent.
    EXPECT_EQ(std::get_if<views::Send>(&out[0])->command.get_if<Command::SetParam>()->name, "R");
    EXPECT_EQ(std::get_if<views::Send>(&out[1])->command.get_if<Command::SetParam>()->name,
              "RC1_MIN");
    // Holds only the names that were sent and whose definition asks for a reboot, so RC1_MIN is
    // not in it.
    EXPECT_EQ(ui.reboot_needed, (std::set<std::string>{"R"}));
    EXPECT_TRUE(ui.write_unchecked.empty());
}

// A fraction staged for an integer parameter: the dialog shows and sends the whole number, and
// the engine's confirmation of it ends the write. A vehicle that keeps another value is shown as
// it is.
TEST_F(ConfirmWrite, IntegerParameterIsWrittenAsAWholeNumber) {
    using Verdict = protocol::ParamWrite::Verdict;
    // Type 4 is handled as an integer here: 1500.7 rounds to 1501 in the dialog, in the command
    // and in the staged edit.
    vehicle["RTL_ALT"] = protocol::Parameter{3000, 4, 0, std::nullopt};
    ui.edits = {{"RTL_ALT", 1500.7f}};
    ASSERT_EQ(confirm_model(ui, vehicle, defs).rows.at(0).staged, 1501.0f);
    open_confirm(ui);
    const Outcomes out = confirm_write(ui, vehicle, defs);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Outcome{views::Send{Command::SetParam{"RTL_ALT", 1501, 4}}}));
    // The staged edit is replaced by the rounded number, so it agrees with the 1501 that the
    // verdict carries.
    EXPECT_EQ(ui.edits.at("RTL_ALT"), 1501.0f);

    const protocol::ParamWrite confirmed[] = {{.name = "RTL_ALT",
                                               .value = 1501,
                                               .verdict = Verdict::Confirmed,
                                               .failure = std::nullopt,
                                               .reported = std::nullopt}};
    // A confirmation ends the write on both sides: the name leaves the pending writes and the
    // staged edits.
    apply_write_verdicts(ui, confirmed);
    EXPECT_TRUE(ui.pending_writes.empty());
    EXPECT_FALSE(ui.edits.contains("RTL_ALT"));

    // The vehicle limits the value instead: the row's value is the vehicle's, the write failed.
    ui.edits = {{"RTL_ALT", 9000}};
    // Puts 9000 in flight, so that the failed verdict that follows has a write to apply to.
    confirm_write(ui, vehicle, defs);
    // A copy of the vehicle's table as it looks after the limit; the fixture's own table keeps
    // 3000.
    ParamTable echoed = vehicle;
    echoed["RTL_ALT"].value = 8000;
    const protocol::ParamWrite failed[] = {{.name = "RTL_ALT",
                                            .value = 9000,
                                            .verdict = Verdict::Failed,
                                            .failure = protocol::ParamWriteFailure::OtherValue,
                                            .reported = 8000}};
    apply_write_verdicts(ui, failed);
    // The failure text quotes the value the vehicle reported, 8000, not the 9000 that was asked
    // for.
    EXPECT_EQ(ui.write_errors.at("RTL_ALT"), "not confirmed — FC reports 8000");
    const auto rows = build_rows(ui, echoed);
    // Looked up by name because, without a selection, the list also holds the fixture's other
    // parameters.
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const ParamRow& r) { return r.name == "RTL_ALT"; });
    ASSERT_NE(row, rows.end());
    // The source value wins in the row even after a failed write of 9000.
    EXPECT_EQ(row->value, 8000.0f);
}

TEST(ParamViewChoice, ChoiceAndEmptyTexts) {
    EXPECT_EQ(choose_view(false, false), View::NoLink);
    EXPECT_EQ(choose_view(true, false), View::Vehicle);
    EXPECT_EQ(choose_view(false, true), View::File);
    // An open file takes precedence over a live vehicle, so the tab shows the file's parameters
    // when both are there.
    EXPECT_EQ(choose_view(true, true), View::File);
    EXPECT_EQ(empty_list_text(View::Vehicle, false),
              "Click \"Fetch\" to download parameters from the FC");
    EXPECT_FALSE(empty_list_text(View::Vehicle, true)) << "a spinner while downloading";
    // A file view has nothing to fetch, so its empty text differs from the vehicle's.
    EXPECT_EQ(empty_list_text(View::File, false), "This file has no parameters");
}

TEST(ParamToolbar, Target) {
    ParametersUiState ui;
    // System id 0 means no vehicle yet, so the target stays unset and a later call can still fill
    // it in.
    default_target(ui, 0);
    EXPECT_EQ(ui.param_target_sysid, 0);
    default_target(ui, 7);
    EXPECT_EQ(ui.param_target_sysid, 7);
    // The default picks component 1 along with the system id.
    EXPECT_EQ(ui.param_target_compid, 1);
    default_target(ui, 9);
    EXPECT_EQ(ui.param_target_sysid, 7) << "a chosen target stays";

    ui.edits = {{"A", 1}};
    ui.pending_writes = {{"A", 1}};
    ui.write_errors = {{"B", "x"}};
    // Staged, in-flight and failed values belong to the old target, so all three are dropped with
    // the switch; otherwise they could be written to another component.
    const Outcomes out = select_target(ui, 2, 191);
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SelectParamTarget{2, 191}}}));
    EXPECT_TRUE(ui.edits.empty() && ui.pending_writes.empty() && ui.write_errors.empty());

    const protocol::BusMap bus{{{1, 1}, "Quadrotor"}, {{2, 191}, "Companion"}};
    // A target listed on the bus shows its name; 3:1 is not on it, so its two ids are shown
    // instead.
    EXPECT_EQ(target_face(bus, 2, 191), "Companion");
    EXPECT_EQ(target_face(bus, 3, 1), "3:1");
}

TEST(ParamToolbar, DialogAnswers) {
    using file_dialog::Answer;
    ParametersUiState ui;
    const std::filesystem::path p = "/tmp/a.param";
    // Neither a path nor an error means the user closed the dialog, which gives no outcome and no
    // status.
    EXPECT_TRUE(
        on_dialog_answer(ui, {std::string(dialog_load), std::nullopt, std::nullopt}, false).empty())
        << "cancelled";
    EXPECT_EQ(on_dialog_answer(ui, {std::string(dialog_load), p, std::nullopt}, false),
              (Outcomes{LoadFile{p}}));
    // The last argument is the file mode: the same Load dialog then opens a session instead of
    // loading into the vehicle's edits, and Save changes likewise.
    EXPECT_EQ(on_dialog_answer(ui, {std::string(dialog_load), p, std::nullopt}, true),
              (Outcomes{OpenSession{p}}));
    EXPECT_EQ(on_dialog_answer(ui, {std::string(dialog_save), p, std::nullopt}, false),
              (Outcomes{SaveFile{p}}));
    EXPECT_EQ(on_dialog_answer(ui, {std::string(dialog_save), p, std::nullopt}, true),
              (Outcomes{SaveSession{p}}));
    // This dialog opens a session even outside file mode, as its id decides and not the flag.
    EXPECT_EQ(on_dialog_answer(ui, {std::string(dialog_open_session), p, std::nullopt}, false),
              (Outcomes{OpenSession{p}}));
    const auto failed =
        on_dialog_answer(ui, {std::string(dialog_load), std::nullopt, "cannot run zenity"}, false);
    ASSERT_NE(status_of(failed), nullptr);
    EXPECT_EQ(status_of(failed)->text, "File dialog failed: cannot run zenity");

    // Load over staged edits or failures waits for the Confirm Load window.
    ui.write_errors = {{"A", "x"}};
    // A failed write alone is enough to hold the load back. No outcome is returned; the path waits
    // in `pending_load` until the window is answered.
    EXPECT_TRUE(on_dialog_answer(ui, {std::string(dialog_load), p, std::nullopt}, false).empty());
    EXPECT_EQ(ui.pending_load, p);

    // Without a session a fixed name is suggested; with one, the file name of its path without the
    // folder.
    EXPECT_EQ(save_dialog_request(nullptr).suggested_name, "params.param");
    FileSession session{.path = "/x/my.parm", .vehicle = "Rover", .version = "4.6", .params = {}};
    EXPECT_EQ(save_dialog_request(&session).suggested_name, "my.parm");
}

TEST(ParamToolbar, SearchDiscardAndCounter) {
    ParametersUiState ui;
    ui.selected_groups = {"BATT"};
    ui.search = "b";
    // The flag tells whether the search was empty before the edit. Only the step from empty to not
    // empty clears the groups, so a user can pick groups again and refine the search within them.
    after_search_edit(ui, /*was_empty=*/false);
    EXPECT_FALSE(ui.selected_groups.empty()) << "editing a search keeps the groups";
    after_search_edit(ui, true);
    EXPECT_TRUE(ui.selected_groups.empty()) << "the first character searches all groups";

    ui.edits = {{"A", 1}};
    ui.write_errors = {{"A", "x"}};
    ui.pending_writes = {{"B", 2}};
    // Drops staged values and failures but not B, which is already on its way and still needs its
    // verdict.
    discard_edits(ui);
    EXPECT_TRUE(ui.edits.empty() && ui.write_errors.empty());
    EXPECT_EQ(ui.pending_writes.size(), 1u) << "sent values still confirm or fail";

    EXPECT_EQ(counter_tone(1350, 1350, false), Tone::Green);
    // An incomplete count is amber only while a download runs; with the same numbers and no
    // download it has no special tone.
    EXPECT_EQ(counter_tone(1200, 1350, true), Tone::Amber);
    EXPECT_EQ(counter_tone(1200, 1350, false), Tone::Default);
    // 65541 cut to 16 bits is 5, which falls short of 10, so the counter does not turn green.
    EXPECT_EQ(counter_tone(65536 + 5, 10, false), Tone::Default) << "compared as 16 bits";
}

TEST(ParamBanners, RebootAndMigration) {
    ParametersUiState ui;
    ui.reboot_needed = {"A", "B"};
    // The list is emptied as soon as the command is asked for, without waiting for the vehicle to
    // come back.
    EXPECT_EQ(reboot_fc(ui), (Outcomes{views::Send{Command::Reboot{}}}));
    EXPECT_TRUE(ui.reboot_needed.empty());

    ui.migration = MigrationPending{.from_version = "4.6",
                                    .detected_version = "4.6",
                                    .fc_version = "4.7",
                                    .vehicle = "Copter",
                                    .path = "f.param",
                                    .params = {{"RTL_ALT", 1500}}};
    EXPECT_EQ(migration_banner_text(*ui.migration),
              "The loaded file looks like Copter 4.6. The FC runs 4.7. Some params may have new "
              "names or units.");
    // RTL_ALT_M has to exist on the vehicle for the only row to count as safe and start ticked.
    ParamTable vehicle = table({{"RTL_ALT_M", 20}});
    open_review(ui, vehicle);
    ASSERT_TRUE(ui.review && ui.review->plan);
    EXPECT_EQ(ui.review->selected, (std::vector<bool>{true}));
    // A marker: a review built anew would lose this text, so finding it afterwards shows that the
    // second call changed nothing.
    ui.review->filter = "keep";
    open_review(ui, vehicle);
    EXPECT_EQ(ui.review->filter, "keep") << "an open review is left alone";

    // The review is built from the pending migration, so dismissing the migration closes the
    // review too.
    dismiss_migration(ui);
    EXPECT_FALSE(ui.migration);
    EXPECT_FALSE(ui.review);
}

TEST(ParamBanners, LoadAndCloseWindows) {
    ParametersUiState ui;
    ui.edits = {{"A", 1}};
    ui.pending_writes = {{"A", 1}};
    ui.write_errors = {{"B", "x"}};
    ui.pending_load = "/p/x.param";
    // Discards staged, in-flight and failed values, then hands over the waiting path.
    // `pending_load` is cleared, so the same load can't be started twice.
    EXPECT_EQ(load_and_discard(ui, false), (Outcomes{LoadFile{"/p/x.param"}}));
    EXPECT_TRUE(ui.edits.empty() && ui.pending_writes.empty() && ui.write_errors.empty());
    EXPECT_FALSE(ui.pending_load);
    ui.pending_load = "/p/y.param";
    // In file mode the same answer opens the file as a session.
    EXPECT_EQ(load_and_discard(ui, true), (Outcomes{OpenSession{"/p/y.param"}}));

    EXPECT_EQ(close_file(ui), (Outcomes{CloseSession{}})) << "no edits: closes at once";
    ui.edits = {{"A", 1}};
    // With staged edits nothing is closed yet: the call only opens the confirmation window, and
    // the answer there decides.
    EXPECT_TRUE(close_file(ui).empty());
    EXPECT_TRUE(ui.close_confirm_open);
    const FileSession session{
        .path = "/p/s.param", .vehicle = "Rover", .version = "4.6", .params = {}};
    // The order matters, since closing the session first would leave nothing to save. The path is
    // the session's own, so no dialog is needed.
    EXPECT_EQ(save_and_close(ui, &session), (Outcomes{SaveSession{"/p/s.param"}, CloseSession{}}))
        << "the save comes first";
    EXPECT_FALSE(ui.close_confirm_open);

    // The choice is split at the space into firmware name and version; text without a space gives
    // no choice.
    EXPECT_EQ(session_definitions_choice("ArduCopter 4.6"),
              (SetSessionDefinitions{"ArduCopter", "4.6"}));
    EXPECT_FALSE(session_definitions_choice("nospace"));
}

} // namespace views_parameters_model_test
