// The migration review window's rules: status texts, value text, selection and staging.
#include "views/parameters/migrate_review.hpp"
#include "views/parameters/parameters.hpp"

#include <gtest/gtest.h>

namespace views_parameters_migrate_review_test {

using namespace views::migrate_review;
using param_migrate::PlanRow;
using param_migrate::RenameKind;
using views::parameters::MigrationPending;
using views::parameters::Outcome;
using views::parameters::ParametersUiState;

namespace {

// Sets just the value of each entry; the other fields keep their defaults, which is enough for
// rules that ask whether a name exists.
protocol::ParamTable vehicle_with(std::initializer_list<std::pair<const char*, float>> entries) {
    protocol::ParamTable t;
    for (const auto& [name, value] : entries)
        t[name].value = value;
    return t;
}

// Leaving out `new_name` makes the row a removed parameter; giving one makes it a rename.
PlanRow plan_row(std::string old_name, std::optional<std::string> new_name = std::nullopt) {
    PlanRow r;
    r.old_name = std::move(old_name);
    r.new_name = std::move(new_name);
    return r;
}

// The detected version equals the chosen source version, as it does before the user picks another
// source.
MigrationPending copter_migration(std::string from, std::string fc) {
    return {.from_version = from,
            .detected_version = from,
            .fc_version = fc,
            .vehicle = "Copter",
            .path = "/logs/quad.param",
            .params = {{"RTL_ALT", 1500}}};
}

} // namespace

TEST(MigrateReviewRules, StatusTexts) {
    // NEW is the sole name on this vehicle, so a rename to any other name must report that its
    // target is absent.
    const auto vehicle = vehicle_with({{"NEW", 1}});
    struct Case {
        const char* what;
        PlanRow row;
        RowStatus want;
    };
    auto renamed = [](std::vector<std::pair<RenameKind, float>> steps, bool verified,
                      const char* to = "NEW") {
        PlanRow r = plan_row("OLD", to);
        r.steps = std::move(steps);
        r.verified = verified;
        return r;
    };
    // Without a new name the status comes from `removed_in`; when that is empty, the text shows a
    // question mark in its place.
    PlanRow removed = plan_row("GONE");
    removed.removed_in = "4.5→4.6";
    const PlanRow removed_unlabelled = plan_row("GONE");
    // Scale steps multiply, so 10 and 10 show as ×100, and a product of 1 reads as a plain rename.
    // A boolean inversion hides the scale of 100 beside it, and a firmware rule hides the
    // inversion. A missing target replaces the ×0.01 text altogether. The flag is true in the
    // unverified and absent cases.
    const Case cases[] = {
        {"scaled", renamed({{RenameKind::Scale, 0.01f}}, true), {"×0.01", false}},
        {"scaled twice",
         renamed({{RenameKind::Scale, 10}, {RenameKind::Scale, 10}}, true),
         {"×100", false}},
        {"plain rename", renamed({{RenameKind::Scale, 1}}, true), {"rename", false}},
        {"unverified rename",
         renamed({{RenameKind::Scale, 1}}, false),
         {"rename · unverified", true}},
        {"inverted",
         renamed({{RenameKind::Scale, 100}, {RenameKind::InvertBool, 1}}, true),
         {"inverted", false}},
        {"firmware rule",
         renamed({{RenameKind::InvertBool, 1}, {RenameKind::ArmingCheckToSkipchk, 1}}, false),
         {"firmware rule · unverified", true}},
        {"not on the vehicle",
         renamed({{RenameKind::Scale, 0.01f}}, true, "ABSENT"),
         {"not on FC", true}},
        {"removed", removed, {"removed in 4.5→4.6", false}},
        {"removed without a label", removed_unlabelled, {"removed in ?", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status(c.row, vehicle), c.want);
    }
}

TEST(MigrateReviewRules, ValueTextAndTooltip) {
    struct Case {
        float value;
        const char* text;
    };
    // Trailing zeros are dropped, and a tiny value such as 1e-7 becomes "0" rather than showing an
    // exponent.
    const Case cases[] = {{1500, "1500"}, {0.5f, "0.5"}, {0.01f, "0.01"},  {0, "0"},
                          {1e-7f, "0"},   {100, "100"},  {-2.25f, "-2.25"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fmt_value(c.value), c.text);
    }

    // Notes are joined by a blank line, and the warning for an unverified row follows them as one
    // more paragraph.
    PlanRow row = plan_row("A", "B");
    row.notes = {"first", "second"};
    row.verified = false;
    EXPECT_EQ(status_tooltip(row),
              "first\n\nsecond\n\nUnverified: no firmware conversion code backs this mapping. "
              "Check the new value before you stage it.");
    row.verified = true;
    EXPECT_EQ(status_tooltip(row), "first\n\nsecond");

    // An empty filter matches every row. The second check can match only through the new name, as
    // RTL_ALT does not contain ALT_M; the third has no new name to search.
    EXPECT_TRUE(row_matches(row, ""));
    EXPECT_TRUE(row_matches(plan_row("RTL_ALT", "RTL_ALT_M"), "ALT_M"));
    EXPECT_FALSE(row_matches(plan_row("GONE"), "RTL"));
}

TEST(MigrateReviewRules, StageRenamesAndClearsTheMigration) {
    ParametersUiState ui;
    ui.migration = copter_migration("4.6", "4.7");
    auto vehicle = vehicle_with({{"RTL_ALT_M", 20}});
    // The file's value is staged under its old name, and staging the migration has to replace that
    // key rather than add a second one.
    ui.edits = {{"RTL_ALT", 1500}};
    views::parameters::open_review(ui, vehicle);
    ASSERT_TRUE(ui.review && ui.review->plan);
    const auto& row = ui.review->plan->front();
    EXPECT_EQ(row.new_name, "RTL_ALT_M");
    // 1500 × 0.01 = 15: the plan already holds the converted value.
    EXPECT_FLOAT_EQ(row.new_value, 15.0f);
    EXPECT_EQ(status(row, vehicle), (RowStatus{"×0.01", false}));
    EXPECT_EQ(ui.review->selected, (std::vector<bool>{true})) << "safe rows start selected";
    EXPECT_EQ(intro_text(*ui.review), "quad.param looks like Copter 4.6. The FC runs 4.7.");
    EXPECT_EQ(window_title(*ui.review), "Migrate parameters 4.6 → 4.7");
    EXPECT_EQ(counts(*ui.review, vehicle), (Counts{1, 1, 0}));

    // Texts and counts are checked before this call because it drops the review; `row` points into
    // that plan and must not be used afterwards.
    const auto out = stage(ui, vehicle, {});
    EXPECT_EQ(out,
              (views::migrate_review::Outcomes{protocol::ConsoleLine{
                  protocol::LogLevel::Info,
                  "Migration 4.6 → 4.7 staged: 1 renamed, 0 dropped. Review them in Write."}}));
    EXPECT_EQ(ui.edits, (views::parameters::ValueMap{{"RTL_ALT_M", 15}}));
    EXPECT_FALSE(ui.review);
    EXPECT_FALSE(ui.migration);
}

TEST(MigrateReviewRules, CheckSafeFollowsTheVehicleNow) {
    ParametersUiState ui;
    ui.migration = copter_migration("4.6", "4.7");
    // RTL_ALT_M is missing at first, so even a verified rename starts unticked and counts as
    // needing review.
    auto vehicle = vehicle_with({});
    views::parameters::open_review(ui, vehicle);
    ASSERT_TRUE(ui.review && ui.review->plan);
    EXPECT_EQ(ui.review->selected, (std::vector<bool>{false})) << "not on FC: not selected";
    EXPECT_EQ(counts(*ui.review, vehicle).need_review, 1u);

    vehicle["RTL_ALT_M"].value = 20;
    // The ticks are worked out again from the table passed in; adding the name to the vehicle does
    // not change them until this call.
    check_safe(*ui.review, vehicle);
    EXPECT_EQ(ui.review->selected, (std::vector<bool>{true}));
    set_all(*ui.review, false);
    EXPECT_EQ(counts(*ui.review, vehicle).checked, 0u);
}

TEST(MigrateReviewRules, SourceChoiceWithoutAPlan) {
    ParametersUiState ui;
    ui.migration = copter_migration("4.6", "4.7");
    const auto vehicle = vehicle_with({{"RTL_ALT_M", 20}});
    views::parameters::open_review(ui, vehicle);
    auto& review = *ui.review;
    // Choosing a source also rebuilds the plan, so 4.7 against 4.7 removes the one that
    // `open_review` made.
    choose_source(review, "4.7", vehicle);
    EXPECT_FALSE(review.plan);
    EXPECT_EQ(no_plan_text(review), "Same version as FC — nothing to migrate");

    // Now the source is newer than the vehicle. There is no plan in either case, so the text has
    // to tell equal versions from a missing forward path.
    review.fc_version = "4.6";
    choose_source(review, "4.7", vehicle);
    EXPECT_FALSE(review.plan);
    EXPECT_EQ(no_plan_text(review),
              "No forward migration path (downgrade or no table for this vehicle)");

    review.fc_version = "4.7";
    // A forward step brings a plan back, which shows that the earlier failed choices leave the
    // review usable.
    choose_source(review, "4.5", vehicle);
    ASSERT_TRUE(review.plan);
    EXPECT_EQ(review.from_version, "4.5");
}

} // namespace views_parameters_migrate_review_test
