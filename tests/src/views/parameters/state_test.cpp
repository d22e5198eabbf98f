#include "../../params/param_test_support.hpp"
#include "views/parameters/state.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>

namespace views_parameters_state_test {

using namespace views::parameters;
using namespace std::chrono_literals;

namespace {

protocol::ParamTable table(std::initializer_list<std::pair<const char*, float>> values) {
    protocol::ParamTable out;
    for (const auto& [name, value] : values)
        out[name] = protocol::Parameter{.value = value};
    return out;
}

using Verdict = protocol::ParamWrite::Verdict;
using protocol::ParamWriteFailure;

// A write of `value` sent, staged as well.
void send(ParametersUiState& ui, const std::string& name, float value) {
    ui.edits[name] = value;
    record_write(ui, name, value);
}

protocol::ParamWrite verdict(std::string name, float value, Verdict v,
                             std::optional<ParamWriteFailure> failure = std::nullopt,
                             std::optional<float> reported = std::nullopt) {
    return {.name = std::move(name),
            .value = value,
            .verdict = v,
            .failure = failure,
            .reported = reported};
}

} // namespace

// The tab judges no echo: the link engine's verdict on the value it sent ends a write, and the
// reason of a failure is the engine's.
TEST(ParameterWrites, TheEnginesVerdictEndsTheWrite) {
    struct Case {
        const char* name;
        protocol::ParamWrite verdict; // on a write of "X" = 10
        bool pending;                 // still waiting afterwards
        bool staged;                  // the staged value stays
        std::optional<std::string> error;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"confirmed", verdict("X", 10, Verdict::Confirmed), false, false, std::nullopt},
        {"pending changes nothing", verdict("X", 10, Verdict::Pending), true, true, std::nullopt},
        {"no echo", verdict("X", 10, Verdict::Failed, ParamWriteFailure::NoAnswer), false, true,
         "no response from FC"},
        // An echo 5e-5 away, which the tab once took for a confirmation, is another value.
        {"another value",
         verdict("X", 10, Verdict::Failed, ParamWriteFailure::OtherValue, 10.00005f), false, true,
         "not confirmed — FC reports 10.00005"},
        {"name too long", verdict("X", 10, Verdict::Failed, ParamWriteFailure::NameTooLong), false,
         true, "not sent — name longer than 16 characters"},
        {"not finite", verdict("X", 10, Verdict::Failed, ParamWriteFailure::NotFinite), false, true,
         "not sent — not a finite number"},
        {"no vehicle", verdict("X", 10, Verdict::Failed, ParamWriteFailure::NoVehicle), false, true,
         "not sent — no vehicle yet"},
        {"target changed", verdict("X", 10, Verdict::Failed, ParamWriteFailure::TargetChanged),
         false, true, "given up — the parameter target changed"},
        // Verdicts on other writes: an older value of the name, a value one bit away, a name
        // written by another tab.
        {"older value", verdict("X", 9, Verdict::Confirmed), true, true, std::nullopt},
        {"one bit away", verdict("X", std::nextafter(10.0f, 11.0f), Verdict::Failed), true, true,
         std::nullopt},
        {"NaN", verdict("X", nan, Verdict::Confirmed), true, true, std::nullopt},
        {"other name", verdict("Y", 10, Verdict::Confirmed), true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParametersUiState ui;
        ui.write_errors["X"] = "older failure";
        send(ui, "X", 10);
        EXPECT_FALSE(ui.write_errors.contains("X")) << "a new write clears the old failure";
        const protocol::ParamWrite batch[] = {c.verdict};
        apply_write_verdicts(ui, batch);
        EXPECT_EQ(ui.pending_writes.contains("X"), c.pending);
        EXPECT_EQ(ui.edits.contains("X"), c.staged);
        if (c.error)
            EXPECT_EQ(ui.write_errors["X"], *c.error);
        else
            EXPECT_FALSE(ui.write_errors.contains("X"));
    }
}

// A batch in the order the engine published it: a write's Pending, then its end; a later failure
// or Pending of a write that already ended changes nothing (a late confirmation is another
// matter: see below).
TEST(ParameterWrites, VerdictsApplyInOrder) {
    ParametersUiState ui;
    send(ui, "A", 1);
    send(ui, "B", 2);
    const protocol::ParamWrite batch[] = {
        verdict("A", 1, Verdict::Pending),
        verdict("B", 2, Verdict::Pending),
        verdict("A", 1, Verdict::Failed, ParamWriteFailure::NoAnswer),
        verdict("A", 1, Verdict::Pending),
        verdict("B", 2, Verdict::Confirmed),
        verdict("B", 2, Verdict::Failed, ParamWriteFailure::NoAnswer),
    };
    apply_write_verdicts(ui, batch);
    EXPECT_TRUE(ui.pending_writes.empty());
    EXPECT_EQ(ui.write_errors.at("A"), "no response from FC");
    EXPECT_EQ(ui.failed_writes, (ValueMap{{"A", 1}}));
    EXPECT_EQ(ui.edits, (ValueMap{{"A", 1}}));
}

// The engine confirms a write it had given up when the vehicle's echo comes after all (the link
// held it back): the failure ends when the confirmation is about the failed value, bit for bit,
// and the status bar reports it once. The operator may have staged another value since.
TEST(ParameterWrites, ALateConfirmationEndsTheFailure) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        protocol::ParamWrite late;         // after "X" = 10 failed for want of an echo
        std::optional<float> staged_since; // a value the operator staged after the failure
        bool ends;                         // the failure ends
        std::optional<float> staged;       // the staged value afterwards
    };
    const Case cases[] = {
        {"the written value confirmed", verdict("X", 10, Verdict::Confirmed), std::nullopt, true,
         std::nullopt},
        {"a value staged since stays", verdict("X", 10, Verdict::Confirmed), 12.0f, true, 12.0f},
        {"another value confirmed", verdict("X", 9, Verdict::Confirmed), std::nullopt, false,
         10.0f},
        {"one bit away", verdict("X", std::nextafter(10.0f, 11.0f), Verdict::Confirmed),
         std::nullopt, false, 10.0f},
        {"NaN", verdict("X", nan, Verdict::Confirmed), std::nullopt, false, 10.0f},
        {"failed again", verdict("X", 10, Verdict::Failed, ParamWriteFailure::NoAnswer),
         std::nullopt, false, 10.0f},
        {"pending", verdict("X", 10, Verdict::Pending), std::nullopt, false, 10.0f},
        {"another name", verdict("Y", 10, Verdict::Confirmed), std::nullopt, false, 10.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParametersUiState ui;
        send(ui, "X", 10);
        const protocol::ParamWrite failed[] = {
            verdict("X", 10, Verdict::Failed, ParamWriteFailure::NoAnswer)};
        apply_write_verdicts(ui, failed);
        const auto failure = take_write_report(ui);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, "Could not write X: no response from FC");
        if (c.staged_since) ui.edits["X"] = *c.staged_since;

        const protocol::ParamWrite late[] = {c.late};
        apply_write_verdicts(ui, late);
        EXPECT_EQ(ui.write_errors.contains("X"), !c.ends);
        EXPECT_EQ(ui.failed_writes.contains("X"), !c.ends);
        if (c.staged)
            EXPECT_EQ(ui.edits.at("X"), *c.staged);
        else
            EXPECT_FALSE(ui.edits.contains("X"));
        EXPECT_TRUE(ui.pending_writes.empty());
        const auto report = take_write_report(ui);
        if (c.ends) {
            ASSERT_TRUE(report);
            EXPECT_EQ(report->level, protocol::FeedbackLevel::Ok);
            EXPECT_EQ(report->text, "X = 10 confirmed");
            EXPECT_EQ(ui.last_batch_confirmed, std::vector<std::string>{"X"});
        } else {
            EXPECT_FALSE(report);
        }
        EXPECT_FALSE(take_write_report(ui)) << "reported once";
        // The same confirmation again (a copy) finds no failure left to end.
        apply_write_verdicts(ui, late);
        EXPECT_FALSE(take_write_report(ui));
    }
}

// Once the name is written again, or its failure dropped, the confirmation of the old value is
// about no write of the tab's.
TEST(ParameterWrites, ALateConfirmationOfAWriteSinceReplacedOrDroppedChangesNothing) {
    for (const bool written_again : {true, false}) {
        SCOPED_TRACE(written_again ? "written again" : "reverted");
        ParametersUiState ui;
        send(ui, "X", 10);
        const protocol::ParamWrite failed[] = {
            verdict("X", 10, Verdict::Failed, ParamWriteFailure::NoAnswer)};
        apply_write_verdicts(ui, failed);
        take_write_report(ui);
        if (written_again) {
            send(ui, "X", 11);
        } else {
            ui.edits.erase("X");
            forget_write_failure(ui, "X");
        }
        EXPECT_FALSE(ui.failed_writes.contains("X"));
        const protocol::ParamWrite late[] = {verdict("X", 10, Verdict::Confirmed)};
        apply_write_verdicts(ui, late);
        EXPECT_EQ(ui.pending_writes.contains("X"), written_again);
        EXPECT_EQ(ui.edits.contains("X"), written_again);
        EXPECT_TRUE(ui.batch.empty());
    }
}

// A failure not yet reported (the batch still waits for another write) is taken back by its late
// confirmation: the batch reports every write confirmed.
TEST(ParameterWrites, ALateConfirmationWithinTheBatchLeavesNoFailureToReport) {
    ParametersUiState ui;
    send(ui, "A", 1);
    send(ui, "B", 2);
    const protocol::ParamWrite batch[] = {
        verdict("A", 1, Verdict::Failed, ParamWriteFailure::OtherValue, 0.5f),
        verdict("A", 1, Verdict::Confirmed),
    };
    apply_write_verdicts(ui, batch);
    EXPECT_FALSE(take_write_report(ui)) << "B is still pending";
    const protocol::ParamWrite end[] = {verdict("B", 2, Verdict::Confirmed)};
    apply_write_verdicts(ui, end);
    const auto report = take_write_report(ui);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->level, protocol::FeedbackLevel::Ok);
    EXPECT_EQ(report->text, "2 parameters written and confirmed");
    EXPECT_TRUE(ui.write_errors.empty());
    EXPECT_TRUE(ui.edits.empty());
}

TEST(ParameterWrites, IntegerTypesTakeTheNearestWholeNumberInRange) {
    struct Case {
        std::uint8_t type;
        float typed;
        float want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {4, 1500.7f, 1501}, // INT16
        {4, 1500.4f, 1500},
        {4, 2.5f, 3}, // halves away from zero
        {4, -2.5f, -3},
        {4, 40000, 32767}, // clamped to the type's range
        {4, -40000, -32768},
        {1, -5, 0}, // UINT8
        {1, 255.6f, 255},
        {2, -128.4f, -128},       // INT8
        {3, 70000.2f, 65535},     // UINT16
        {5, 5e9f, 4294967040.0f}, // UINT32: the largest float below 2^32
        {5, -1, 0},
        {6, 3e9f, 2147483520.0f}, // INT32: the largest float below 2^31
        {6, -3e9f, -2147483648.0f},
        {7, inf, 18446742974197923840.0f}, // UINT64
        {8, -inf, -9223372036854775808.0f},
        {9, 1500.7f, 1500.7f}, // REAL32 and REAL64 keep fractions
        {10, 0.25f, 0.25f},
        {0, 1.5f, 1.5f}, // no known type: left alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", " << c.typed);
        EXPECT_EQ(param_value_for_type(c.typed, c.type), c.want);
        EXPECT_EQ(is_integer_param_type(c.type), c.type >= 1 && c.type <= 8);
    }
    EXPECT_FALSE(std::signbit(param_value_for_type(-0.3f, 4))) << "no -0 for a whole number";
    EXPECT_TRUE(std::isnan(param_value_for_type(std::nanf(""), 4)));
}

TEST(ParameterWrites, ReconcileOnlyWhenADownloadEnds) {
    ParametersUiState ui;
    protocol::FcState vehicle;
    vehicle.params = table({{"A", 1}});
    vehicle.param_count = 1;
    ui.edits["A"] = 1;

    EXPECT_TRUE(reconcile_after_fetch(ui, vehicle).empty()); // no download seen
    EXPECT_TRUE(ui.edits.contains("A"));
    vehicle.params_loading = true;
    EXPECT_TRUE(reconcile_after_fetch(ui, vehicle).empty()); // rising edge
    EXPECT_TRUE(ui.was_loading);
    EXPECT_TRUE(reconcile_after_fetch(ui, vehicle).empty()); // still loading
    EXPECT_TRUE(ui.edits.contains("A"));
    vehicle.params_loading = false;
    EXPECT_TRUE(reconcile_after_fetch(ui, vehicle).empty()); // falling edge
    EXPECT_FALSE(ui.edits.contains("A"));
    EXPECT_FALSE(ui.was_loading);
}

TEST(ParameterWrites, ReconcileDropsBitExactValuesAndReportsMissing) {
    param_test::LogCapture::instance().clear();
    const float one_ulp_above = std::nextafter(2.0f, 3.0f);
    ParametersUiState ui;
    ui.was_loading = true;
    ui.edits = {{"SAME", 2.0f}, {"LAST_BIT", one_ulp_above}, {"NEG_ZERO", -0.0f}};
    ui.write_errors = {{"SAME", "old"}, {"LAST_BIT", "old"}};
    ui.pending_writes = {{"PEND", 5.0f}, {"PEND_OFF", 5.0f}};
    ui.edits["PEND"] = 5.0f;
    protocol::FcState vehicle;
    vehicle.param_count = 1200;
    protocol::ParamTable params;
    for (int i = 0; i < 1185; ++i)
        params[fmt::format("P{}", i)] = {};
    params["SAME"].value = 2.0f;
    params["LAST_BIT"].value = 2.0f;
    params["NEG_ZERO"].value = 0.0f;
    params["PEND"].value = 5.0f;
    params["PEND_OFF"].value = 5.5f;
    vehicle.params = params;
    ASSERT_EQ(vehicle.params.size(), 1190u);

    const auto out = reconcile_after_fetch(ui, vehicle);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Outcome{views::Status{protocol::FeedbackLevel::Warn,
                                             "10 params missing — click Fetch Params to retry"}}));
    EXPECT_FALSE(ui.edits.contains("SAME"));
    EXPECT_FALSE(ui.write_errors.contains("SAME"));
    EXPECT_TRUE(ui.edits.contains("LAST_BIT"));
    EXPECT_TRUE(ui.write_errors.contains("LAST_BIT"));
    EXPECT_TRUE(ui.edits.contains("NEG_ZERO")); // -0 and 0 differ in their bits
    // A write in flight waits for the engine's verdict, whatever the downloaded value; its staged
    // value goes like any other the vehicle already holds.
    EXPECT_TRUE(ui.pending_writes.contains("PEND"));
    EXPECT_TRUE(ui.pending_writes.contains("PEND_OFF"));
    EXPECT_FALSE(ui.edits.contains("PEND"));
    EXPECT_TRUE(param_test::LogCapture::instance().has(
        "skarnvelde::views::parameters", "reconciled 2 params (FC already has expected values)"));
}

TEST(ParameterWrites, ReconcileWithoutParametersOnlyWarns) {
    ParametersUiState ui;
    ui.was_loading = true;
    ui.edits["A"] = 0;
    protocol::FcState vehicle;
    vehicle.param_count = 5;
    const auto out = reconcile_after_fetch(ui, vehicle);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get_if<views::Status>(&out[0])->text,
              "5 params missing — click Fetch Params to retry");
    EXPECT_TRUE(ui.edits.contains("A"));
    // Nothing announced, nothing missing.
    ui.was_loading = true;
    vehicle.param_count = 0;
    EXPECT_TRUE(reconcile_after_fetch(ui, vehicle).empty());
}

TEST(ParameterWrites, ClearParamEditsKeepsTheOperatorsChoices) {
    ParametersUiState ui;
    ui.search = "RTL";
    ui.favourites = {"RTL_ALT"};
    ui.selected_groups = {"RTL"};
    ui.write_unchecked = {"A"};
    ui.reboot_needed = {"B"};
    ui.param_target_sysid = 3;
    ui.param_target_compid = 7;
    ui.dismiss_cal_trims = false;
    ui.edits["A"] = 1;
    ui.pending_writes["A"] = 1;
    ui.write_errors["A"] = "x";
    ui.failed_writes["A"] = 1;
    ui.groups = {{"RTL", 3}};
    ui.groups_for_count = 3;
    ui.close_confirm_open = true;
    ui.pending_load = "f.param";
    ui.migration = MigrationPending{};
    ui.review = views::migrate_review::MigrateReview{};

    clear_param_edits(ui);
    EXPECT_TRUE(ui.edits.empty() && ui.pending_writes.empty() && ui.write_errors.empty() &&
                ui.failed_writes.empty() && ui.groups.empty());
    EXPECT_EQ(ui.groups_for_count, 0u);
    EXPECT_FALSE(ui.close_confirm_open);
    EXPECT_FALSE(ui.pending_load || ui.migration || ui.review);
    EXPECT_EQ(ui.search, "RTL");
    EXPECT_EQ(ui.favourites, std::set<std::string>{"RTL_ALT"});
    EXPECT_EQ(ui.selected_groups, std::set<std::string>{"RTL"});
    EXPECT_EQ(ui.write_unchecked, std::set<std::string>{"A"});
    EXPECT_EQ(ui.reboot_needed, std::set<std::string>{"B"});
    EXPECT_EQ(ui.param_target_sysid, 3);
    EXPECT_EQ(ui.param_target_compid, 7);
    EXPECT_FALSE(ui.dismiss_cal_trims);
}

TEST(ParameterNames, VehicleCalibration) {
    struct Case {
        const char* name;
        bool want;
    };
    const Case cases[] = {
        {"INS_ACCOFFS_X", true},    {"INS_ACC2SCAL_Y", true},
        {"INS_TCAL1_ENABLE", true}, {"INS_ACC1_CALTEMP", true},
        {"COMPASS_OFS_X", true},    {"COMPASS_DIA2_Y", true},
        {"COMPASS_ODI3_Z", true},   {"COMPASS_MOT_Z", true},
        {"COMPASS_MOTCT", true},    {"COMPASS_SCALE", true},
        {"AHRS_TRIM_X", true},      {"GND_TEMP", true},
        {"GND_ABS_PRESS", true},    {"BARO1_GND_PRESS", true},
        {"ARSPD_OFFSET", true},     {"ARSPD2_OFFSET", true},
        {"RC1_MIN", true},          {"RC12_TRIM", true},
        {"SERVO3_MAX", true},       {"RC", false},
        {"SERVO", false},           {"RC_MIN", false},
        {"RC1_MIN2", false},        {"RC1_OPTION", false},
        {"SERVO1_FUNCTION", false}, {"INS_GYRO_FILTER", false},
        {"COMPASS_USE", false},     {"rc1_min", false},
        {"GND_TEMP2", false},       {"INS_ACC_ID", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_vehicle_calibration(c.name), c.want);
    }
}

TEST(ParameterNames, ReadOnlyThroughTheDefinitions) {
    param_meta::ParamDefs defs;
    defs["LOCKED"].read_only = true;
    defs["VTX_FREQ"].read_only = true;
    EXPECT_TRUE(is_param_readonly("LOCKED", defs));
    EXPECT_FALSE(is_param_readonly("VTX_FREQ", defs));
    EXPECT_TRUE(is_param_readonly("STAT_RUNTIME", {}));
    EXPECT_FALSE(is_param_readonly("RTL_ALT", defs));
}

} // namespace views_parameters_state_test
