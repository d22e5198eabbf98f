// The PID tab's decisions: sample histories, the top bar's actions, plot ranges and sizes, status
// texts and the rate-gain editor's staging and writes.
#include "views/pid/model.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace views_pid_model_test {

namespace {

using namespace std::chrono_literals;
using protocol::Command;
using views::pid::PidAxis;
using views::pid::PidView;

// Sample n gets time n × 0.02, counted from the first push and not from the buffer's start, so
// times keep rising after old samples drop out.
TEST(PidHistory, TimesCountSamplesAndTheOldestGoesFirst) {
    views::pid::History<views::pid::RateSample> h(views::pid::rate_capacity);
    // An empty history reports 0 as its last time rather than failing.
    EXPECT_EQ(h.t_last(), 0.0);
    h.push({.t = 7, .actual = {0, 0, 0}, .desired = {}}); // t is set by the history
    EXPECT_EQ(h.back().t, 0.0);
    h.push({.t = 0, .actual = {1, 0, 0}, .desired = {}});
    EXPECT_DOUBLE_EQ(h.back().t, 0.02);
    // Starts at 2 because two samples are already in. 1234 pushes go round the 500 places more
    // than twice, so overwriting is tested well past the first wrap.
    for (int n = 2; n < 1234; ++n) {
        h.push({.t = 0, .actual = {float(n), 0, 0}, .desired = {}});
        // The buffer first holds 500 samples after push 499; before that the size check would
        // fail.
        if (n < 499) continue;
        // The n-th push (from 0) leaves 500 samples spanning (n − 499) × 0.02 … n × 0.02.
        ASSERT_EQ(h.size(), 500u);
        // At the last push, n = 1233, the oldest sample is number 734 at 14.68 and the newest is
        // at 24.66. The small tolerance allows for rounding in the times.
        ASSERT_NEAR(h.front().t, (n - 499) * 0.02, 1e-9);
        ASSERT_NEAR(h.back().t, n * 0.02, 1e-9);
        ASSERT_EQ(h.back().actual[0], float(n));
        ASSERT_EQ(h.front().actual[0], float(n - 499));
    }
    h.clear();
    EXPECT_TRUE(h.empty());
    // Clearing also restarts the count: the next sample is at 0 again.
    h.push({});
    EXPECT_EQ(h.back().t, 0.0);
}

TEST(PidHistory, SamplesCopyTheVehicleState) {
    // Every field gets a different value, so a swapped or wrongly copied one shows up.
    protocol::FcState fc;
    fc.roll_rate = 1;
    fc.pitch_rate = 2;
    fc.yaw_rate = 3;
    fc.des_roll_rate = 4;
    fc.des_pitch_rate = 5;
    fc.des_yaw_rate = 6;
    fc.roll = 7;
    fc.nav_roll = 8;
    fc.pitch = 9;
    fc.nav_pitch = 10;
    fc.airspeed = 11;
    // Far above 100, to show that the throttle is stored as it comes, without clamping. A float
    // holds 65535 exactly.
    fc.throttle_pct = 65535;
    fc.groundspeed = 12;
    fc.wind_speed = 13;
    fc.press_diff_hpa = 14;
    views::pid::Histories h;
    // One call adds a sample to all three histories, whichever view is shown.
    views::pid::push_samples(h, fc);
    const auto& r = h.rates.back();
    // The order within both arrays is roll, pitch, yaw.
    EXPECT_EQ(r.actual, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(r.desired, (std::array<float, 3>{4, 5, 6}));
    const auto& t = h.tuning.back();
    EXPECT_EQ(
        (std::array<float, 6>{t.roll, t.nav_roll, t.pitch, t.nav_pitch, t.airspeed, t.throttle}),
        (std::array<float, 6>{7, 8, 9, 10, 11, 65535}));
    const auto& s = h.speeds.back();
    EXPECT_EQ((std::array<float, 4>{s.airspeed, s.groundspeed, s.wind_speed, s.press_diff}),
              (std::array<float, 4>{11, 12, 13, 14}));
    EXPECT_EQ(h.tuning.capacity(), 1500u);
    EXPECT_EQ(h.speeds.capacity(), 3000u);
}

TEST(PidTopBar, ClearPauseAndLive) {
    for (const PidView view : views::pid::all_views) {
        SCOPED_TRACE(views::pid::view_name(view));
        views::pid::Histories h;
        // Puts one sample in each history, so that the checks below can tell the cleared one from
        // the two that must stay.
        views::pid::push_samples(h, {});
        views::pid::PidUiState ui{.paused = false, .live = false, .view = view};
        views::pid::clear_view(ui, h);
        EXPECT_TRUE(ui.live);
        // Each history is empty exactly when its own view was cleared; the other two keep their
        // sample for when the user switches back.
        EXPECT_EQ(h.rates.empty(), view == PidView::Rates);
        EXPECT_EQ(h.tuning.empty(), view == PidView::Tuning);
        EXPECT_EQ(h.speeds.empty(), view == PidView::Airspeed);
    }
    views::pid::PidUiState ui;
    // Live is switched off first, because pausing must leave it alone while resuming must switch
    // it on.
    ui.live = false;
    views::pid::toggle_pause(ui); // pausing keeps the view where it is
    EXPECT_TRUE(ui.paused);
    EXPECT_FALSE(ui.live);
    views::pid::toggle_pause(ui); // ending the pause follows again
    EXPECT_FALSE(ui.paused);
    EXPECT_TRUE(ui.live);
    // Both flags start out wrong, so go_live has to set the two of them.
    ui.paused = true;
    ui.live = false;
    views::pid::go_live(ui);
    EXPECT_FALSE(ui.paused);
    EXPECT_TRUE(ui.live);
}

TEST(PidPlots, RateRangesByVehicleAndAxis) {
    struct Case {
        const char* board;
        PidAxis axis;
        views::pid::RateRanges want;
    };
    // The board name is compared exactly: "fixed wing" in lower case gets 200 and 50 for yaw, as
    // Quadrotor does, not the 60 and 20 of "Fixed Wing". An empty name also falls back to the
    // Quadrotor ranges.
    const Case cases[] = {
        {"Fixed Wing", PidAxis::Roll, {100, 30}}, {"Fixed Wing", PidAxis::Pitch, {100, 30}},
        {"Fixed Wing", PidAxis::Yaw, {60, 20}},   {"Rover", PidAxis::Roll, {90, 30}},
        {"Rover", PidAxis::Yaw, {90, 30}},        {"Quadrotor", PidAxis::Roll, {400, 80}},
        {"Quadrotor", PidAxis::Yaw, {200, 50}},   {"fixed wing", PidAxis::Yaw, {200, 50}},
        {"", PidAxis::Pitch, {400, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.board << " " << views::pid::axis_name(c.axis));
        EXPECT_EQ(views::pid::rate_ranges(c.board, c.axis), c.want);
    }
}

TEST(PidPlots, Sizes) {
    struct Case {
        float w;
        float h;
        views::pid::RatesLayout rates;
        float tuning;
        float airspeed;
    };
    // The width keeps 192 back: 1000 − 192 = 808, and 392 is where the result is exactly the
    // minimum of 200. At 300 the difference would be 108, so the minimum applies. A height of 0
    // must still give usable plots.
    const Case cases[] = {
        {1000, 600, {808, 330, 210}, 176.666672f, 275},
        {300, 100, {200, 100, 80}, 80, 80}, // every minimum
        {392, 0, {200, 100, 80}, 80, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(views::pid::rates_layout(c.w, c.h), c.rates);
        // The height for 600 is not a whole number, so it is compared with float tolerance.
        EXPECT_FLOAT_EQ(views::pid::tuning_plot_height(c.h), c.tuning);
        EXPECT_FLOAT_EQ(views::pid::airspeed_plot_height(c.h), c.airspeed);
    }
}

TEST(PidPlots, RateLinesOfTheChosenAxis) {
    views::pid::History<views::pid::RateSample> h(views::pid::rate_capacity);
    // Each axis has its own numbers, so reading the wrong one shows: the first sample's error is
    // 15 for pitch, but 1 for roll and −50 for yaw.
    h.push({.t = 0, .actual = {1, 10, 100}, .desired = {2, 25, 50}});
    h.push({.t = 0, .actual = {1, 12, 100}, .desired = {2, 11, 50}});
    const auto lines = views::pid::rate_lines(h, PidAxis::Pitch);
    EXPECT_EQ(lines[0].name, "Pitch actual");
    EXPECT_EQ(lines[1].name, "Pitch desired");
    EXPECT_EQ(lines[2].name, "error");
    ASSERT_EQ(lines[2].points.size(), 2u);
    EXPECT_EQ(lines[0].points[1].y, 12);
    // The error is desired minus actual: 25 − 10 = 15, then 11 − 12 = −1, so overshoot is
    // negative.
    EXPECT_EQ(lines[2].points[0].y, 15);
    EXPECT_EQ(lines[2].points[1].y, -1);
    // Both samples were pushed with t = 0; the plot uses the time the history assigned.
    EXPECT_DOUBLE_EQ(lines[2].points[1].x, 0.02);
}

TEST(PidStatus, TextsOfEachView) {
    protocol::FcState fc;
    // The error shown is 12.5 − 10.04 = 2.46, printed as 2.5.
    fc.pitch_rate = 10.04f;
    fc.des_pitch_rate = 12.5f;
    fc.roll = -3.26f;
    fc.nav_roll = -5;
    fc.pitch = 1;
    fc.nav_pitch = 2;
    // Exactly halfway between 17.2 and 17.3 and exact in binary, so the text shows that a tie goes
    // to the even digit.
    fc.airspeed = 17.25f;
    fc.throttle_pct = 42;
    fc.groundspeed = 15;
    fc.wind_speed = 3.04f;
    fc.press_diff_hpa = 1.234f;
    struct Case {
        PidView view;
        float wind_dir;
        const char* want;
    };
    // The wind direction is printed with only the digits it needs, 270 or 12.5, unlike the speeds
    // with their fixed single decimal.
    const Case cases[] = {
        {PidView::Rates, 0, "actual: 10.0°/s  desired: 12.5°/s  error: 2.5°/s"},
        {PidView::Tuning, 0, "roll: -3.3/-5.0°  pitch: 1.0/2.0°  aspd: 17.2 m/s  thr: 42%"},
        {PidView::Airspeed, 270,
         "aspd: 17.2 m/s  gnd: 15.0 m/s  wind: 3.0 m/s @ 270°  Δp: 1.23 hPa"},
        {PidView::Airspeed, 12.5f,
         "aspd: 17.2 m/s  gnd: 15.0 m/s  wind: 3.0 m/s @ 12.5°  Δp: 1.23 hPa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        fc.wind_dir_deg = c.wind_dir;
        // The axis matters for the Rates text only; the other two views show the same whichever
        // axis is chosen.
        const views::pid::PidUiState ui{.axis = PidAxis::Pitch, .view = c.view};
        EXPECT_EQ(views::pid::status_text(ui, fc), c.want);
    }
}

// --- Rate-gain editor ---------------------------------------------------------------------------

protocol::ParamTable params_of(std::initializer_list<std::pair<const char*, float>> values,
                               std::uint8_t type = 9) {
    // Every entry gets the same type, 9 unless the caller gives another; the write test expects
    // that type back in its commands.
    protocol::ParamTable params;
    for (const auto& [name, value] : values)
        params[name] = protocol::Parameter{.value = value, .param_type = type};
    return params;
}

TEST(PidGains, NamesByVehicleAndAxis) {
    struct Case {
        const char* board;
        PidAxis axis;
        const char* prefix;
    };
    // Only "Fixed Wing" has its own prefixes. Rover, Quadrotor and an empty board name share the
    // ATC_RAT_ family.
    const Case cases[] = {
        {"Fixed Wing", PidAxis::Roll, "RLL_RATE_"},
        {"Fixed Wing", PidAxis::Pitch, "PTCH_RATE_"},
        {"Fixed Wing", PidAxis::Yaw, "YAW_RATE_"},
        {"Rover", PidAxis::Pitch, "ATC_RAT_PIT_"},
        {"Quadrotor", PidAxis::Pitch, "ATC_RAT_PIT_"},
        {"Quadrotor", PidAxis::Roll, "ATC_RAT_RLL_"},
        {"", PidAxis::Yaw, "ATC_RAT_YAW_"},
    };
    // This order is part of the contract: the rows and the commands sent below follow it.
    const char* suffixes[] = {"P", "I", "D", "FF", "IMAX", "FLTT", "FLTE", "FLTD"};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.board << " " << views::pid::axis_name(c.axis));
        const auto names = views::pid::gain_names(c.board, c.axis);
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(names[i], std::string(c.prefix) + suffixes[i]);
    }
}

TEST(PidGains, RowsOnlyForReportedGains) {
    // As the demo vehicle reports them: roll P, I and D, plus another axis's gain.
    const auto params = params_of({{"ATC_RAT_RLL_D", 0.0036f},
                                   {"ATC_RAT_RLL_P", 0.135f},
                                   {"ATC_RAT_RLL_I", 0.135f},
                                   {"ATC_RAT_PIT_P", 0.2f},
                                   {"RLL_RATE_FF", 1}});
    views::parameters::ParametersUiState parameters;
    // The staged FF must not create a row, since the vehicle does not report it. RLL_RATE_FF is
    // reported, but is a Fixed Wing name and so is ignored for a Quadrotor.
    parameters.edits = {{"ATC_RAT_RLL_I", 0.2f}, {"ATC_RAT_RLL_FF", 0.5f}};
    const auto rows = views::pid::gain_rows("Quadrotor", PidAxis::Roll, params, parameters);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "ATC_RAT_RLL_P");
    EXPECT_EQ(rows[1].suffix, "I");
    EXPECT_EQ(rows[1].staged, 0.2f); // staged in the Parameters tab: shown here
    EXPECT_EQ(rows[1].shown(), 0.2f);
    EXPECT_EQ(rows[2].name, "ATC_RAT_RLL_D");
    // Without a staged value, shown() gives the vehicle's own.
    EXPECT_EQ(rows[2].shown(), 0.0036f);
    EXPECT_FALSE(rows[2].staged);
    // Staged edits alone yield no rows when the vehicle has reported nothing.
    EXPECT_TRUE(views::pid::gain_rows("Quadrotor", PidAxis::Roll, {}, parameters).empty());
}

TEST(PidGains, DraggingBackToTheVehicleValueUnstages) {
    const auto params = params_of({{"ATC_RAT_RLL_P", 0.135f}});
    views::parameters::ParametersUiState parameters;
    // A copy taken before anything is staged, so it keeps the vehicle's 0.135 to compare with.
    // at() throws if there is no row, which fails the test instead of reading past the end.
    const auto row = views::pid::gain_rows("Quadrotor", PidAxis::Roll, params, parameters).at(0);
    views::pid::stage_gain(parameters, row, 0.2f);
    EXPECT_EQ(parameters.edits.at("ATC_RAT_RLL_P"), 0.2f);
    // The nearest float above 0.135. It must stay staged, because the comparison with the
    // vehicle's value is exact and has no tolerance.
    const float one_ulp_off = std::nextafter(0.135f, 1.0f);
    views::pid::stage_gain(parameters, row, one_ulp_off);
    EXPECT_EQ(parameters.edits.at("ATC_RAT_RLL_P"), one_ulp_off);
    // Exactly the vehicle's value, so the entry is erased rather than kept as an edit that changes
    // nothing.
    views::pid::stage_gain(parameters, row, 0.135f);
    EXPECT_FALSE(parameters.edits.contains("ATC_RAT_RLL_P"));
}

TEST(PidGains, WriteSendsTheAxisGainsInSuffixOrder) {
    const auto params = params_of({{"ATC_RAT_RLL_P", 0.135f},
                                   {"ATC_RAT_RLL_I", 0.135f},
                                   {"ATC_RAT_RLL_D", 0.0036f},
                                   {"ATC_RAT_RLL_IMAX", 0.5f},
                                   {"ATC_RAT_PIT_P", 0.135f}});
    views::parameters::ParametersUiState parameters;
    // Four roll gains and one pitch gain are staged. ATC_RAT_RLL_I is on the vehicle but not
    // staged, so it must not be sent.
    parameters.edits = {{"ATC_RAT_RLL_IMAX", 0.4f},
                        {"ATC_RAT_RLL_D", 0.004f},
                        {"ATC_RAT_RLL_P", 0.15f},
                        {"ATC_RAT_PIT_P", 0.16f},
                        {"ATC_RAT_RLL_FF", 0.1f}}; // staged, but the vehicle has no such gain
    parameters.write_errors["ATC_RAT_RLL_D"] = "no response from FC";
    // The count looks at the edits alone, so it includes FF, which the vehicle lacks; writing
    // below sends only three of these four.
    EXPECT_EQ(views::pid::staged_count("Quadrotor", PidAxis::Roll, parameters), 4u);
    EXPECT_EQ(views::pid::staged_count("Quadrotor", PidAxis::Pitch, parameters), 1u);

    const auto sent = views::pid::write_gains("Quadrotor", PidAxis::Roll, params, parameters);
    // Suffix order puts P first, whereas sorting by name would give D, IMAX, P. The type comes
    // from the vehicle's table.
    EXPECT_EQ(sent, (std::vector<Command>{Command::SetParam{"ATC_RAT_RLL_P", 0.15f, 9},
                                          Command::SetParam{"ATC_RAT_RLL_D", 0.004f, 9},
                                          Command::SetParam{"ATC_RAT_RLL_IMAX", 0.4f, 9}}));
    // Only gains that were really sent are marked as pending. FF is not, or it would wait for a
    // verdict that never comes.
    EXPECT_EQ(parameters.pending_writes, (views::parameters::ValueMap{{"ATC_RAT_RLL_P", 0.15f},
                                                                      {"ATC_RAT_RLL_D", 0.004f},
                                                                      {"ATC_RAT_RLL_IMAX", 0.4f}}));
    // A retried gain no longer shows its earlier failure.
    EXPECT_FALSE(parameters.write_errors.contains("ATC_RAT_RLL_D"));
    // The staged entries stay until the vehicle confirms; the pitch gain is untouched.
    EXPECT_EQ(parameters.edits.size(), 5u);

    // Confirmed by the link engine, the axis has nothing staged but the gain the vehicle lacks.
    std::vector<protocol::ParamWrite> confirmed;
    // The verdicts are gathered in a separate list first, so pending_writes is not being walked
    // while they are applied.
    for (const auto& [name, value] : parameters.pending_writes)
        confirmed.push_back({.name = name,
                             .value = value,
                             .verdict = protocol::ParamWrite::Verdict::Confirmed,
                             .failure = std::nullopt,
                             .reported = std::nullopt});
    views::parameters::apply_write_verdicts(parameters, confirmed);
    // 4 − 3 = 1: each confirmed gain leaves the edits and only FF remains.
    EXPECT_EQ(views::pid::staged_count("Quadrotor", PidAxis::Roll, parameters), 1u);
}

TEST(PidGains, RevertRemovesTheAxisGainsWhoeverStagedThem) {
    views::parameters::ParametersUiState parameters;
    parameters.edits = {{"ATC_RAT_PIT_P", 0.2f},
                        {"ATC_RAT_PIT_FLTD", 20},
                        {"ATC_RAT_RLL_P", 0.2f},
                        {"BATT_CAPACITY", 5000}};
    // No parameter table is passed: a staged gain of the axis is removed whether or not the
    // vehicle reports it. Roll and the battery entry must survive.
    views::pid::revert_gains("Quadrotor", PidAxis::Pitch, parameters);
    EXPECT_EQ(parameters.edits,
              (views::parameters::ValueMap{{"ATC_RAT_RLL_P", 0.2f}, {"BATT_CAPACITY", 5000}}));
}

TEST(PidGains, DragSpeedAndDecimals) {
    EXPECT_FLOAT_EQ(views::pid::drag_speed(0.135f), 0.001f);
    // 1 still gets the fixed step of 0.001. The larger values get 0.5% of their size: 50 × 0.005 =
    // 0.25, and −4 gives 0.02, since the sign is ignored.
    EXPECT_FLOAT_EQ(views::pid::drag_speed(1), 0.001f);
    EXPECT_FLOAT_EQ(views::pid::drag_speed(50), 0.25f);
    EXPECT_FLOAT_EQ(views::pid::drag_speed(-4), 0.02f);
    struct Case {
        float value;
        int decimals;
    };
    // At least 4 and at most 6 decimals: 0.135 needs three but gets 4, 0.12345 gets the 5 it
    // needs, and 1.23456789 is cut to 6. NAN must not upset the search for digits and gets the
    // minimum.
    const Case cases[] = {{0.135f, 4},      {0.0036f, 4}, {0.12345f, 5}, {0.000123f, 6},
                          {1.23456789f, 6}, {20, 4},      {NAN, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(views::pid::gain_decimals(c.value), c.decimals);
    }
}

} // namespace

} // namespace views_pid_model_test
