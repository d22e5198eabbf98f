/*
 * Checks how parameter values move between a loaded file, the staged edits and a file session.
 * Loaded values are compared with a reference table, and those that differ are staged in the
 * shared ui.edits map, which the text output and the save path then read. Saving takes two steps:
 * staged values are first merged into the session, then session_saved records the path and clears
 * the edits and write errors, so a failed write can leave them in place.
 */
#include "same_value_cases.hpp"
#include "views/parameters/parameters.hpp"
#include "views/parameters/session.hpp"

#include <gtest/gtest.h>

namespace views_parameters_session_test {

using namespace views::parameters;

namespace {

protocol::ParamTable table(std::initializer_list<std::pair<const char*, float>> values) {
    protocol::ParamTable out;
    for (const auto& [name, value] : values)
        out[name] = protocol::Parameter{.value = value};
    return out;
}

} // namespace

// A value with no reference entry counts as changed and as missing: DIFF and NEW make 2 changed,
// NEW alone makes 1 missing. Read-only names are neither staged nor counted.
TEST(StageLoaded, CountsChangedAndMissing) {
    ParametersUiState ui;
    // Loading only adds to the staged values. SAME keeps its 42 although the loaded 1 equals the
    // reference, and KEEP, which the load doesn't name, survives.
    ui.edits = {{"KEEP", 7}, {"SAME", 42}};
    param_meta::ParamDefs defs;
    defs["LOCKED"].read_only = true;
    const auto reference = table({{"SAME", 1}, {"DIFF", 1}, {"TINY", 1}, {"LOCKED", 1}});
    const ValueMap loaded = {{"SAME", 1},
                             {"DIFF", 2},
                             {"TINY", 1 + 1.1920929e-7f}, // one float step: within 2^-23
                             {"LOCKED", 5},
                             {"STAT_RUNTIME", 9}, // read-only by name
                             {"NEW", 3}};
    const auto count = apply_loaded_params(ui, reference, defs, loaded);
    EXPECT_EQ(count, (StageCount{2, 1}));
    EXPECT_EQ(ui.edits, (ValueMap{{"KEEP", 7}, {"SAME", 42}, {"DIFF", 2}, {"NEW", 3}}));
    // An empty reference stages everything as missing.
    ParametersUiState fresh;
    EXPECT_EQ(apply_loaded_params(fresh, {}, {}, {{"A", 1}, {"B", 2}}), (StageCount{2, 2}));
}

TEST(StageLoaded, StagesUnlessTheSameValue) {
    for (const same_value_cases::Case& c : same_value_cases::cases) {
        SCOPED_TRACE(c.name);
        ParametersUiState ui;
        const auto count = apply_loaded_params(ui, table({{"A", c.a}}), {}, {{"A", c.b}});
        EXPECT_EQ(count.changed, c.same ? 0u : 1u);
        EXPECT_EQ(ui.edits.contains("A"), !c.same);
    }
}

TEST(StageLoaded, MigrationVehicles) {
    for (int t : {1, 19, 20, 25})
        EXPECT_EQ(migration_vehicle(t), "Plane") << t;
    for (int t : {2, 3, 4, 13, 14, 15})
        EXPECT_EQ(migration_vehicle(t), "Copter") << t;
    for (int t : {0, 5, 10, 12, 18, 26})
        EXPECT_EQ(migration_vehicle(t), std::nullopt) << t;
}

TEST(ParameterTextFile, ClipboardLinesTakeTheStagedValue) {
    ValueMap edits = {{"B", 5}};
    EXPECT_EQ(format_param_line("B", 2, edits), "B,5.000000");
    EXPECT_EQ(format_param_line("A", -0.25f, edits), "A,-0.250000");
}

TEST(ParameterTextFile, SavedValuesAndSessionSaves) {
    ParametersUiState ui;
    ui.edits = {{"B", 5}, {"NOT_THERE", 9}};
    EXPECT_EQ(with_staged_values(ui, table({{"A", 1}, {"B", 2}})),
              table({{"A", 1}, {"B", 5}})); // names the table lacks are not added

    FileSession session{
        .path = "a.param", .vehicle = "ArduCopter", .version = "4.6", .params = table({{"A", 1}})};
    ui.write_errors = {{"B", "x"}};
    stage_into_session(session, ui);
    // Unlike with_staged_values, merging into the session adds names its table lacks: A, B and
    // NOT_THERE. An added name has no type to inherit and gets 9.
    EXPECT_EQ(session.params.size(), 3u);
    EXPECT_EQ(session.params.at("NOT_THERE").param_type, 9);
    EXPECT_FALSE(ui.edits.empty()); // kept until the write succeeded
    session_saved(session, ui, "b.param");
    EXPECT_EQ(session.path, std::filesystem::path("b.param"));
    EXPECT_TRUE(ui.edits.empty());
    EXPECT_TRUE(ui.write_errors.empty());
}

} // namespace views_parameters_session_test
