/*
 * Checks the tables that carry a parameter file from one release to the next, and the code that
 * applies them. A table is looked up by vehicle and starting release, a plan follows each
 * parameter through the tables between two releases, and every rename changes the value according
 * to the rule's kind. Version detection works the other way, inferring a file's release from the
 * old and new names it contains. Many expectations are tied to the built-in table data, so editing
 * that data means updating the counts and sample rules here.
 */
#include "params/param_migrate.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace params_param_migrate_test {

using namespace param_migrate;

namespace {

// Records a failure without stopping, since a fatal macro cannot be used in a function that
// returns a value. It then returns 0, so the caller goes on with the first table and its later
// checks may fail as well.
std::size_t index_of(std::string_view vehicle, std::string_view from) {
    const auto index = table_index();
    for (std::size_t i = 0; i < index.size(); ++i)
        if (index[i].vehicle == vehicle && index[i].from == from) return i;
    ADD_FAILURE() << "no table " << vehicle << " " << from;
    return 0;
}

// Lets a test name its table by vehicle and starting release, so that only TableSizes depends on
// the order of the tables.
const VersionTable& table(std::string_view vehicle, std::string_view from) {
    return builtin_table(index_of(vehicle, from));
}

} // namespace

// Pins the order of the tables, the releases they join and how many rules each holds. It also
// checks that position i in table_index and in builtin_table means the same table.
TEST(ParamMigrate, TableSizes) {
    struct Case {
        const char* vehicle;
        const char* from;
        const char* to;
        std::size_t renames;
        std::size_t removed;
    };
    const Case cases[] = {
        {"Copter", "4.2", "4.3", 23, 30}, {"Copter", "4.3", "4.4", 12, 1},
        {"Copter", "4.4", "4.5", 13, 7},  {"Copter", "4.5", "4.6", 4, 2},
        {"Copter", "4.6", "4.7", 207, 7}, {"Plane", "4.2", "4.3", 10, 26},
        {"Plane", "4.3", "4.4", 10, 1},   {"Plane", "4.4", "4.5", 25, 11},
        {"Plane", "4.5", "4.6", 1, 1},    {"Plane", "4.6", "4.7", 187, 8},
    };
    // Must be fatal, because the loop below indexes table_index by the number of cases.
    ASSERT_EQ(table_index().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.vehicle) + " " + c.from);
        EXPECT_EQ(table_index()[i].vehicle, c.vehicle);
        EXPECT_EQ(table_index()[i].from, c.from);
        EXPECT_EQ(table_index()[i].to, c.to);
        const auto& t = builtin_table(i);
        EXPECT_EQ(t.renames.size(), c.renames);
        EXPECT_EQ(t.removed.size(), c.removed);
        // Removed names are unique within a table.
        auto names = t.removed;
        // adjacent_find only sees equal neighbours, so the names are sorted first. The sort works
        // on a copy and leaves the table as it is.
        std::ranges::sort(names);
        EXPECT_EQ(std::ranges::adjacent_find(names), names.end());
    }
}

// Counts the old names for which both vehicles have an identical rule. Changing a shared rule in
// one table only lowers the count, which shows that the two have drifted apart.
TEST(ParamMigrate, NewestTablesShareTheirCommonRules) {
    const auto& copter = table("Copter", "4.6");
    const auto& plane = table("Plane", "4.6");
    std::size_t shared = 0;
    for (const auto& [old_name, rule] : copter.renames) {
        // Every rule of the two newest tables carries a note.
        EXPECT_TRUE(rule.note.has_value()) << old_name;
        const auto it = plane.renames.find(old_name);
        if (it != plane.renames.end() && it->second == rule) ++shared;
    }
    EXPECT_EQ(shared, 138u);
    for (const auto& [old_name, rule] : plane.renames)
        EXPECT_TRUE(rule.note.has_value()) << old_name;

    // A few rules of each family, spelled out.
    EXPECT_EQ(copter.renames.at("SR0_ADSB").new_name, "MAV1_ADSB");
    // The port number moves up by one in the new name: SR0 becomes MAV1 and SR6 becomes MAV7.
    EXPECT_EQ(copter.renames.at("SR6_RC_CHAN").new_name, "MAV7_RC_CHAN");
    EXPECT_FALSE(copter.renames.at("SR3_PARAMS").verified);
    EXPECT_EQ(copter.renames.at("RNGFNDA_MAX_CM").new_name, "RNGFNDA_MAX");
    EXPECT_FLOAT_EQ(copter.renames.at("RNGFND9_GNDCLEAR").scale, 0.01f);
    EXPECT_TRUE(copter.renames.at("RNGFND9_GNDCLEAR").verified);
    EXPECT_EQ(copter.renames.at("PSC_ACCZ_IMAX").new_name, "PSC_D_ACC_IMAX");
    EXPECT_FLOAT_EQ(copter.renames.at("PSC_ACCZ_IMAX").scale, 0.001f);
    EXPECT_EQ(plane.renames.at("Q_P_ACCZ_D").new_name, "Q_P_D_ACC_D");
    EXPECT_FALSE(copter.renames.at("AROT_TARG_SP").verified);
    EXPECT_TRUE(copter.renames.at("AROT_FW_V_P").verified);
    // Rules with a special kind compute the new value themselves, and here the scale stays at 1.
    EXPECT_EQ(copter.renames.at("ARMING_CHECK").kind, RenameKind::ArmingCheckToSkipchk);
    EXPECT_EQ(copter.renames.at("ARMING_CHECK").scale, 1.0f);
    EXPECT_EQ(plane.renames.at("SIM_GPS2_DISABLE").kind, RenameKind::InvertBool);
    // RTL_ALT is renamed for Copter only, and the Q_ name must not leak into the Copter table.
    EXPECT_FALSE(plane.renames.contains("RTL_ALT"));
    EXPECT_FALSE(copter.renames.contains("Q_WP_SPEED"));

    // The older tables carry neither notes nor verification marks.
    for (const auto& [old_name, rule] : table("Plane", "4.4").renames) {
        EXPECT_FALSE(rule.verified) << old_name;
        EXPECT_FALSE(rule.note.has_value()) << old_name;
        EXPECT_EQ(rule.kind, RenameKind::Scale);
    }
}

// Accepts only releases the tables can reach, 4.2 to 4.7, and returns them as text. "4.10.1" must
// not be cut down to "4.1", and a leading space is refused here, unlike in parse_minor.
TEST(ParamMigrate, ParseMajorMinor) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"4.6.3", "4.6"},      {"4.6rc1", "4.6"},        {"4.2", "4.2"},
        {"4.7.0-dev", "4.7"},  {"4.10.1", std::nullopt}, {"V4.6", std::nullopt},
        {"4.1", std::nullopt}, {"4.8.0", std::nullopt},  {"4", std::nullopt},
        {"", std::nullopt},    {" 4.6", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_major_minor(c.text), c.want);
    }
}

// A rule is kept only if its new_name is a string, so E and F are dropped and four remain. Unknown
// keys such as evidence are ignored.
TEST(ParamMigrate, ParseTableReadsRulesAndIgnoresTheRest) {
    const auto t = parse_table(R"({
        "vehicle": "Copter", "from_version": "4.6", "to_version": "4.7", "source": "x",
        "renames": {
            "A": {"new_name": "A_M", "scale": 0.01, "verified": true, "note": "cm to m",
                  "evidence": "file.cpp"},
            "B": {"new_name": "B2", "scale": 2, "kind": "invert_bool"},
            "C": {"new_name": "C2", "kind": "arming_check_to_skipchk", "verified": "yes"},
            "D": {"new_name": "D2", "kind": "something"},
            "E": {"scale": 3},
            "F": {"new_name": 5}
        },
        "removed": ["X", 3, "Y", null]
    })");
    ASSERT_EQ(t.renames.size(), 4u);
    EXPECT_EQ(t.renames.at("A"), (RenameEntry{"A_M", 0.01f, RenameKind::Scale, true, "cm to m"}));
    // B gives neither a mark nor a note, so it is unverified with no note.
    EXPECT_EQ(t.renames.at("B"), (RenameEntry{"B2", 2.0f, RenameKind::InvertBool, false, {}}));
    EXPECT_EQ(t.renames.at("C").kind, RenameKind::ArmingCheckToSkipchk);
    // Only a real boolean counts as verified; the string "yes" does not.
    EXPECT_FALSE(t.renames.at("C").verified);
    // An unknown kind falls back to plain scaling.
    EXPECT_EQ(t.renames.at("D").kind, RenameKind::Scale);
    EXPECT_EQ(t.removed, (std::vector<std::string>{"X", "Y"}));
    // Unreadable text gives an empty table rather than an error, so a caller cannot tell it from a
    // table with no rules.
    EXPECT_EQ(parse_table("not json"), VersionTable{});
}

// The old arming value lists checks to run and the new one lists checks to skip. Bit 0 of the old
// value means all checks, so 1 and 3 both give 0, nothing skipped. 0 ran nothing and becomes -1,
// skip everything.
TEST(ParamMigrate, ConvertRules) {
    const RenameEntry arming{"ARMING_SKIPCHK", 1.0f, RenameKind::ArmingCheckToSkipchk};
    EXPECT_EQ(convert(arming, 1), 0.0f);
    EXPECT_EQ(convert(arming, 0), -1.0f);
    // With only bit 1 set, bits 2 to 20 are skipped: 2097152 - 4 = 2097148. Bit 0 is left out of
    // the result.
    EXPECT_EQ(convert(arming, 2), 2097148.0f);
    EXPECT_EQ(convert(arming, 3), 0.0f);
    EXPECT_EQ(convert(arming, 2.9f), 2097148.0f); // truncated toward zero
    // NaN is treated like 0 here and so skips everything.
    EXPECT_EQ(convert(arming, std::numeric_limits<float>::quiet_NaN()), -1.0f);
    const RenameEntry invert{"X", 1.0f, RenameKind::InvertBool};
    EXPECT_EQ(convert(invert, 0), 1.0f);
    EXPECT_EQ(convert(invert, 1), 0.0f);
    // Negative zero equals zero and inverts to 1. NaN does not equal zero, so it counts as set and
    // inverts to 0.
    EXPECT_EQ(convert(invert, -0.0f), 1.0f);
    EXPECT_EQ(convert(invert, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // 1500 times 0.01f is just under 15 and rounds to exactly 15 as a float, so an exact
    // comparison holds.
    EXPECT_EQ(convert(RenameEntry{"X", 0.01f}, 1500), 15.0f);
}

// No plan at all means that the tables do not lead forward from one release to the other: same
// release, backwards, an unknown end, or a vehicle without tables. Vehicle names are case
// sensitive.
TEST(ParamMigrate, PlanNoneWithoutForwardChain) {
    const FileParams params{{"RTL_ALT", 1500}};
    EXPECT_FALSE(plan_migration(params, "Copter", "4.6", "4.6"));
    EXPECT_FALSE(plan_migration(params, "Copter", "4.7", "4.6"));
    EXPECT_FALSE(plan_migration(params, "Copter", "4.1", "4.6"));
    EXPECT_FALSE(plan_migration(params, "Copter", "4.6", "4.8"));
    EXPECT_FALSE(plan_migration(params, "Rover", "4.5", "4.6"));
    EXPECT_FALSE(plan_migration(params, "copter", "4.5", "4.6"));
    // A valid chain with nothing to change gives a plan that exists but is empty, so callers must
    // not treat the two results alike.
    const auto empty = plan_migration({}, "Copter", "4.2", "4.7");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ParamMigrate, PlanRows) {
    {
        // FOO matches no rule and therefore gets no row; the plan lists only parameters that
        // change.
        const auto plan = plan_migration({{"RTL_ALT", 1500}, {"FOO", 1}}, "Copter", "4.6", "4.7");
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->size(), 1u);
        const auto& row = plan->front();
        EXPECT_EQ(row.old_name, "RTL_ALT");
        EXPECT_EQ(row.new_name, "RTL_ALT_M");
        EXPECT_EQ(row.old_value, 1500.0f);
        EXPECT_EQ(row.new_value, 15.0f);
        ASSERT_EQ(row.steps.size(), 1u);
        EXPECT_EQ(row.steps[0].first, RenameKind::Scale);
        EXPECT_FLOAT_EQ(row.steps[0].second, 0.01f);
        EXPECT_TRUE(row.verified);
        EXPECT_EQ(row.notes.size(), 1u);
        EXPECT_FALSE(row.removed_in);
    }
    {
        // Three tables are crossed but one rule applies: 10000 x 0.01 = 100. That rule has no mark
        // and no note, so the row is unverified and its notes are empty.
        const auto plan = plan_migration({{"ALT_HOLD_RTL", 10000}}, "Plane", "4.4", "4.7");
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->size(), 1u);
        EXPECT_EQ(plan->front().new_name, "RTL_ALTITUDE");
        EXPECT_EQ(plan->front().new_value, 100.0f);
        EXPECT_EQ(plan->front().steps.size(), 1u);
        EXPECT_FALSE(plan->front().verified);
        EXPECT_TRUE(plan->front().notes.empty());
    }
    {
        // Two old names can lead to the same new name. The plan keeps both rows and does not
        // choose between them, so whoever applies it must deal with the clash.
        const auto plan = plan_migration({{"CAN_D2_KDE_NPOLE", 14}, {"CAN_D1_KDE_NPOLE", 12}},
                                         "Copter", "4.4", "4.5");
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->size(), 2u);
        EXPECT_EQ((*plan)[0].old_name, "CAN_D1_KDE_NPOLE"); // sorted by old name
        EXPECT_EQ((*plan)[0].new_name, "KDE_NPOLE");
        EXPECT_EQ((*plan)[1].new_name, "KDE_NPOLE");
    }
    {
        // A removed parameter still gets a row, but without a new name or steps. The label names
        // the release change that dropped it.
        const auto plan = plan_migration({{"GPS_MIN_DGPS", 100}}, "Copter", "4.2", "4.7");
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->size(), 1u);
        EXPECT_FALSE(plan->front().new_name);
        EXPECT_EQ(plan->front().removed_in, "4.5→4.6");
        EXPECT_TRUE(plan->front().steps.empty());
    }
    {
        // Renamed in one release, then renamed again: two steps, the chain follows the name.
        const auto plan = plan_migration({{"H_RSC_AROT_PCT", 3}}, "Copter", "4.3", "4.6");
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->size(), 1u);
        EXPECT_EQ(plan->front().new_name, "H_RSC_AROT_ENBL");
        // Three tables are crossed and two steps are recorded, so steps counts the rules applied,
        // not the releases passed.
        EXPECT_EQ(plan->front().steps.size(), 2u);
    }
}

// Repeats the arming values from ConvertRules through a whole plan, which shows that the rule's
// kind is taken from the table and applied.
TEST(ParamMigrate, PlanConvertsArmingAndInvertedFlags) {
    struct Case {
        float value;
        float want;
    };
    for (const auto& c : {Case{1, 0}, Case{0, -1}, Case{2, 2097148}, Case{3, 0}}) {
        SCOPED_TRACE(c.value);
        const auto plan = plan_migration({{"ARMING_CHECK", c.value}}, "Copter", "4.6", "4.7");
        // Checks the size in the same fatal assertion, so front() is not reached on an empty plan.
        ASSERT_TRUE(plan && plan->size() == 1);
        EXPECT_EQ(plan->front().new_name, "ARMING_SKIPCHK");
        EXPECT_EQ(plan->front().new_value, c.want);
        EXPECT_TRUE(plan->front().verified);
    }
    const auto plan = plan_migration({{"SIM_GPS_DISABLE", 1}}, "Plane", "4.6", "4.7");
    ASSERT_TRUE(plan && plan->size() == 1);
    EXPECT_EQ(plan->front().new_name, "SIM_GPS1_ENABLE");
    // The name turns from disable to enable, so the value has to flip with it: 1 becomes 0.
    EXPECT_EQ(plan->front().new_value, 0.0f);
    EXPECT_FALSE(plan->front().verified);
    EXPECT_EQ(plan->front().steps[0], (std::pair{RenameKind::InvertBool, 1.0f}));
}

// Three matching names are needed before a table counts as evidence. Old names place the file at
// the release the table starts from, and new names place it at the release the table leads to.
TEST(ParamMigrate, DetectVersion) {
    struct Case {
        const char* name;
        FileParams params;
        const char* vehicle;
        const char* want;
    };
    // Old names are stronger evidence than new ones: the Plane file with three camera names gives
    // 4.3 even though it also holds three names from 4.7. Among new names the latest table wins.
    // With only two matches, unknown names or a vehicle without tables, the answer falls back to
    // 4.2, the oldest release covered, so that result may also mean that nothing was recognised.
    const Case cases[] = {
        {"three old names of 4.5->4.6",
         {{"H_RSC_AROT_ENG_T", 1}, {"H_RSC_AROT_MN_EN", 1}, {"PLDP_RNG_MIN", 1}},
         "Copter",
         "4.5"},
        {"new names of 4.6->4.7",
         {{"MAV_SYSID", 1}, {"MAV_OPTIONS", 0}, {"MAV_GCS_SYSID", 255}},
         "Copter",
         "4.7"},
        {"applied tables: the latest wins",
         {{"RELAY1_PIN", 1},
          {"RELAY2_PIN", 1},
          {"RELAY3_PIN", 1},
          {"MAV_SYSID", 1},
          {"MAV_OPTIONS", 0},
          {"MAV_GCS_SYSID", 255}},
         "Copter",
         "4.7"},
        {"two names decide nothing", {{"MAV_SYSID", 1}, {"MAV_OPTIONS", 0}}, "Copter", "4.2"},
        {"unknown names", {{"FOO", 1}, {"BAR", 2}}, "Copter", "4.2"},
        {"old names of 4.3->4.4 win over newer evidence",
         {{"CAM_DURATION", 1},
          {"CAM_RELAY_ON", 0},
          {"CAM_TYPE", 0},
          {"MAV_SYSID", 1},
          {"MAV_OPTIONS", 0},
          {"MAV_GCS_SYSID", 255}},
         "Plane",
         "4.3"},
        {"a table the file predates beats one it has applied",
         {{"SR0_ADSB", 1},
          {"SR0_EXTRA1", 1},
          {"SR0_EXTRA2", 1},
          {"RELAY1_PIN", 1},
          {"RELAY2_PIN", 1},
          {"RELAY3_PIN", 1}},
         "Plane",
         "4.6"},
        {"other vehicle",
         {{"H_RSC_AROT_ENG_T", 1}, {"H_RSC_AROT_MN_EN", 1}, {"PLDP_RNG_MIN", 1}},
         "Rover",
         "4.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_version_for_vehicle(c.params, c.vehicle), c.want);
    }
}

} // namespace params_param_migrate_test
