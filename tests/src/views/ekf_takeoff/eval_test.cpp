// The launch wizard's readiness: checklist, GPS instance, EKF source set, EKF health, step texts,
// the shown step and the origin request.
#include "fixture.hpp"
#include "views/ekf_takeoff/panel_model.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace views_ekf_takeoff_eval_test {

using namespace ekf_takeoff_test;
using et::StepState;
using ::testing::ElementsAre;

namespace {

// Keeps the order of the rows, so the comparisons below check the sequence as well as the names.
std::vector<std::string> names(const std::vector<et::ChecklistRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.name);
    return out;
}

// Every checklist row satisfied for GPS1, a compass and a healthy airspeed sensor.
protocol::ParamTable ready_params() {
    // The two COMPASS entries and the yaw source are not rows of the checklist; they feed the
    // separate compass verdict. With GPS1 fed, the GPS2_TYPE row accepts any value. AHRS_OPTIONS 5
    // is bits 0 and 2. Tests copy this table and spoil single entries.
    return params_of({{"GPS1_TYPE", 14},
                      {"GPS2_TYPE", 0},
                      {"GPS_PRIMARY", 0},
                      {"GPS_AUTO_SWITCH", 0},
                      {"GPS1_RATE_MS", 200},
                      {"AHRS_GPS_USE", 1},
                      {"AHRS_GPS_MINSATS", 6},
                      {"AHRS_OPTIONS", 5},
                      {"ARSPD_TYPE", 1},
                      {"ARSPD_USE", 1},
                      {"ARSPD_OPTIONS", 0},
                      {"COMPASS_DEV_ID", 97539},
                      {"COMPASS_USE", 1},
                      {"EK3_SRC1_YAW", 1}});
}

// While `reporting`, what the vehicle has reported arrives again with every evaluation.
struct Wizard {
    // Lives on between evaluations, and evaluate changes it: it records the origin request there
    // and drops a selection that no longer applies.
    et::EkfTakeoffState st;
    protocol::FcState fc = plane();
    // Time stands still until a test moves in.now, so the limits can be met to the millisecond.
    et::EvalInputs in;
    // Gathers the commands of successive evaluations and is not emptied in between.
    et::Outcomes out;
    bool reporting = true;

    Wizard() {
        in.now = timebase::SteadyTime(100s);
        fc.params = ready_params();
        fc.sensor_airspeed = true;
        fc.health_airspeed = true;
    }
    // The reports are stamped with the present before the evaluation. Without that, moving the
    // time forward would also make them stale, and tests of other limits would fail for lack of a
    // report.
    et::LaunchEval eval() {
        if (reporting) reports_arrive(fc, in.now);
        return et::evaluate(st, fc, in, out);
    }
};

} // namespace

TEST(EkfTakeoffEval, BitListAndWantLabels) {
    EXPECT_EQ(et::bit_list(5), "0+2");
    EXPECT_EQ(et::bit_list(0), "");
    // The unsigned suffix matters: bit 31 has to be listed like the others and not be taken as a
    // sign.
    EXPECT_EQ(et::bit_list(0x80000009u), "0+3+31");
    EXPECT_EQ(et::Want::exact(14).label(), "14");
    EXPECT_EQ(et::Want::exact(0.5f).label(), "0.5");
    EXPECT_EQ(et::Want::bits_set(5).label(), "bits 0+2");
    EXPECT_EQ(et::Want::bits_clear(9).label(), "not bits 0+3");
    EXPECT_EQ(et::Want::non_zero().label(), "≠ 0");
}

// A wanted set of bits may come with others: 13 is 8 + 4 + 1 and holds bits 0 and 2, while 4 lacks
// bit 0. As a plain integer -1 would have each bit set, so taking it as 0 makes it fail bits_set
// and pass bits_clear. An exact value is not rounded, and a missing parameter does not satisfy
// even exact(0).
TEST(EkfTakeoffEval, WantRules) {
    struct Case {
        et::Want want;
        std::optional<float> value;
        bool ok;
    };
    const Case cases[] = {
        {et::Want::bits_set(5), 13, true},     {et::Want::bits_set(5), 4, false},
        {et::Want::bits_set(5), -1, false}, // −1 counts as 0
        {et::Want::bits_clear(9), 2, true},    {et::Want::bits_clear(9), 11, false},
        {et::Want::bits_clear(9), -1, true},   {et::Want::exact(200), 200, true},
        {et::Want::exact(200), 199.5f, false}, {et::Want::non_zero(), 0, false},
        {et::Want::non_zero(), -2, true},      {et::Want::exact(0), std::nullopt, false},
    };
    // The -999 appears only in the failure message, in place of a missing value.
    for (const Case& c : cases)
        EXPECT_EQ(c.want.satisfied(c.value), c.ok)
            << c.want.label() << " with " << c.value.value_or(-999);
}

// Type 14 marks the MAVLink input. If one instance has it, that one is fed; if both have it,
// GPS_PRIMARY decides, and the first is taken when that is absent. If neither has it, the flag is
// false and the id is only a proposal: the second instance when the first holds a real receiver,
// otherwise the first.
TEST(EkfTakeoffEval, GpsInstanceFromTheParameters) {
    struct Case {
        protocol::ParamTable params;
        et::GpsChoice choice;
    };
    const Case cases[] = {
        {params_of({{"GPS1_TYPE", 14}, {"GPS2_TYPE", 1}}), {0, true}},
        {params_of({{"GPS1_TYPE", 1}, {"GPS2_TYPE", 14}}), {1, true}},
        {params_of({{"GPS1_TYPE", 14}, {"GPS2_TYPE", 14}, {"GPS_PRIMARY", 0}}), {0, true}},
        {params_of({{"GPS1_TYPE", 14}, {"GPS2_TYPE", 14}, {"GPS_PRIMARY", 1}}), {1, true}},
        {params_of({{"GPS1_TYPE", 14}, {"GPS2_TYPE", 14}}), {0, true}},
        {params_of({{"GPS1_TYPE", 0}, {"GPS2_TYPE", 0}}), {0, false}},
        {params_of({{"GPS1_TYPE", 1}, {"GPS2_TYPE", 0}}), {1, false}}, // GPS1 is a real receiver
        {params_of({{"GPS_TYPE", 1}, {"GPS_TYPE2", 14}}), {1, true}},  // older names
        {{}, {0, false}},
    };
    for (const Case& c : cases) {
        const et::GpsChoice got = et::choose_gps(c.params);
        EXPECT_EQ(got.gps_id, c.choice.gps_id);
        EXPECT_EQ(got.has_mav_gps, c.choice.has_mav_gps);
    }
}

TEST(EkfTakeoffEval, ChecklistFollowsTheFedInstanceAndTheNaming) {
    // The rate row belongs to the fed instance, and GPS_PRIMARY has to equal its id, here 1. An
    // empty want accepts whatever value is set.
    const auto gps2 = et::checklist(params_of({{"GPS1_TYPE", 1}, {"GPS2_TYPE", 14}}), 1);
    EXPECT_THAT(names(gps2),
                ElementsAre("GPS1_TYPE", "GPS2_TYPE", "GPS_PRIMARY", "GPS_AUTO_SWITCH",
                            "GPS2_RATE_MS", "AHRS_GPS_USE", "AHRS_GPS_MINSATS", "AHRS_OPTIONS",
                            "ARSPD_TYPE", "ARSPD_USE", "ARSPD_OPTIONS"));
    EXPECT_FALSE(gps2[0].want); // GPS1 shown as "any"
    EXPECT_EQ(gps2[1].want, et::Want::exact(14));
    EXPECT_EQ(gps2[2].want, et::Want::exact(1));
    EXPECT_EQ(gps2[4].want, et::Want::exact(200));

    const auto old = et::checklist(params_of({{"GPS_TYPE", 1}, {"GPS_TYPE2", 14}}), 1);
    const std::vector<std::string> old_names = names(old);
    // Only the first five names are compared. In the older naming the instance number stands at
    // the end, as in GPS_RATE_MS2, and the first instance has none.
    EXPECT_THAT(
        std::vector(old_names.begin(), old_names.begin() + 5),
        ElementsAre("GPS_TYPE", "GPS_TYPE2", "GPS_PRIMARY", "GPS_AUTO_SWITCH", "GPS_RATE_MS2"));
    // GPS_TYPE alone is enough to recognise the older naming, even when GPS_TYPE2 is absent.
    const auto old1 = et::checklist(params_of({{"GPS_TYPE", 14}}), 0);
    EXPECT_EQ(old1[4].name, "GPS_RATE_MS");
    EXPECT_EQ(old1[0].want, et::Want::exact(14));
    EXPECT_FALSE(old1[1].want);
}

// A set commanded by the ground station wins over the switch: 2 with the switch at 1900 stays 2.
// Otherwise the pulse width decides, 1230 giving set 1, 1500 set 2 and 1751 set 3. A channel
// reading 0, or no channel mapped to the function, leaves the boot default.
TEST(EkfTakeoffEval, ActiveSourceSet) {
    struct Case {
        std::uint8_t commanded;
        std::uint16_t pwm;
        bool mapped;
        et::ActiveSet set;
    };
    const Case cases[] = {
        {2, 1900, true, {2, "GCS"}},       {0, 1500, true, {2, "RC"}},
        {0, 0, true, {1, "boot default"}}, {0, 1230, true, {1, "RC"}},
        {0, 1751, true, {3, "RC"}},        {0, 1500, false, {1, "boot default"}},
    };
    for (const Case& c : cases) {
        protocol::FcState fc = plane();
        fc.ekf_src_set_cmd = c.commanded;
        fc.params = c.mapped ? params_of({{"RC7_OPTION", 90}}) : params_of({{"RC7_OPTION", 0}});
        // The raw channels are counted from 0, so RC7 is at index 6.
        fc.rc_raw[6] = c.pwm;
        EXPECT_EQ(et::active_src_set(fc), c.set) << c.pwm;
    }
    EXPECT_EQ(et::active_src_set(plane()), (et::ActiveSet{1, "boot default"}));
}

// A number has its meaning only together with the axis: 5 is OptFlow for VELXY but has no name for
// POSXY. Values without a name are printed as they are, negative ones included.
TEST(EkfTakeoffEval, SourceNames) {
    struct Case {
        std::string_view axis;
        std::int32_t value;
        std::string_view name;
    };
    for (const Case& c : {Case{"VELXY", 5, "OptFlow"}, Case{"POSXY", 5, "5"},
                          Case{"YAW", 3, "GPS+Cmp"}, Case{"POSZ", 3, "GPS"},
                          Case{"POSZ", 1, "Baro"}, Case{"YAW", 1, "Compass"}, Case{"VELZ", 1, "1"},
                          Case{"YAW", 8, "GSF"}, Case{"POSXY", 0, "None"}, Case{"YAW", -1, "-1"}})
        EXPECT_EQ(et::ekf_src_name(c.axis, c.value), c.name) << c.axis << " " << c.value;
}

// State and problem are judged apart. 0x00B7 is 0x0037 with one more bit and is not navigating,
// yet no problem is named; 0x0437 counts as navigating but is not initialised. A caller therefore
// has to look at both.
TEST(EkfTakeoffEval, EkfHealth) {
    struct Case {
        std::uint16_t flags;
        float compass, pos_h;
        et::EkfState state;
        std::optional<std::string> problem;
    };
    // A variance counts as a problem from 0.8 upwards. When two are too high the larger is named,
    // as 1.20 over 0.90, and at 0.80 each it is the horizontal position.
    const Case cases[] = {
        {0x0037, 0.5f, 0.5f, et::EkfState::Navigating, std::nullopt},
        {0x00B7, 0.5f, 0.5f, et::EkfState::NotNavigating, std::nullopt},
        {0x0037, 0.9f, 1.2f, et::EkfState::Navigating, "EKF pos horiz variance 1.20"},
        {0x0037, 0.8f, 0.8f, et::EkfState::Navigating, "EKF pos horiz variance 0.80"},
        {0x0000, 0.5f, 0.5f, et::EkfState::NoReport, "EKF not initialised"},
        {0x0437, 0.5f, 0.5f, et::EkfState::Navigating, "EKF not initialised"},
        {0x0033, 0.5f, 0.5f, et::EkfState::Navigating, "EKF attitude/vertical not healthy"},
        {0x0025, 0.5f, 0.5f, et::EkfState::NotNavigating,
         "EKF horizontal velocity/position not healthy"},
    };
    for (const Case& c : cases) {
        protocol::FcState fc = plane();
        fc.ekf_flags = c.flags;
        // These two stay below the limit, so the compass and the horizontal position are the only
        // variances that can be named.
        fc.ekf_vel_variance = fc.ekf_pos_vert_variance = 0.5f;
        fc.ekf_compass_variance = c.compass;
        fc.ekf_pos_horiz_variance = c.pos_h;
        EXPECT_EQ(et::ekf_state(c.flags), c.state) << c.flags;
        EXPECT_EQ(et::ekf_problem(fc), c.problem) << c.flags;
    }
}

TEST(EkfTakeoffEval, ParametersStepTexts) {
    Wizard w;
    // An empty table is not a list of failures: the step waits for the parameters to be fetched.
    w.fc.params = {};
    EXPECT_EQ(w.eval().steps[0], (et::Step{StepState::Pending, "fetch parameters"}));
    w.fc.params = ready_params();
    EXPECT_EQ(w.eval().steps[0],
              (et::Step{StepState::Done, "11 params OK · GPS1 MAVLink · airspeed healthy"}));

    // Five failing rows, a compass problem and an unhealthy airspeed sensor.
    protocol::ParamTable p = ready_params();
    // The spoiled copy fails in different ways: a wrong number, an option value of 4 that has bit
    // 2 but lacks bit 0, and an erased parameter, which counts as failing too.
    p["GPS_PRIMARY"].value = 1;
    p["GPS_AUTO_SWITCH"].value = 1;
    p["AHRS_GPS_USE"].value = 0;
    p["AHRS_OPTIONS"].value = 4;
    p.erase("ARSPD_USE");
    p["COMPASS_USE"].value = 0;
    w.fc.params = p;
    w.fc.health_airspeed = false;
    const et::LaunchEval e = w.eval();
    // The failing list follows the order of the checklist and holds parameter rows only. Compass
    // and airspeed are reported outside it.
    EXPECT_THAT(e.failing, ElementsAre("GPS_PRIMARY", "GPS_AUTO_SWITCH", "AHRS_GPS_USE",
                                       "AHRS_OPTIONS", "ARSPD_USE"));
    EXPECT_TRUE(e.compass_problem);
    // The step names three rows and counts the rest: five rows, the compass and the airspeed
    // sensor make seven problems, hence +4.
    EXPECT_EQ(e.steps[0],
              (et::Step{StepState::Problem, "GPS_PRIMARY, GPS_AUTO_SWITCH, AHRS_GPS_USE +4"}));
    EXPECT_EQ(e.banner.text, "NOT READY: step 1 — GPS_PRIMARY, GPS_AUTO_SWITCH, AHRS_GPS_USE +4");
}

TEST(EkfTakeoffEval, LocationAndItsAltitude) {
    Wizard w;
    w.in.elevation = [](double, double) { return std::optional<float>(131.5f); };
    EXPECT_EQ(w.eval().steps[1],
              (et::Step{StepState::Done, "FC home · 47.00000, 30.00000 · 131.5 m (terrain)"}));
    // Without a terrain height the altitude falls back to that of the home position, and the label
    // says so.
    w.in.elevation = [](double, double) { return std::optional<float>(); };
    EXPECT_EQ(w.eval().alt_label, "home");

    // A source that has not delivered yet leaves the step pending; it is not a problem.
    w.st.location_source = et::LocationSource::HomeGps;
    EXPECT_EQ(w.eval().steps[1], (et::Step{StepState::Pending, "Home GPS not available"}));
    w.in.phone = proxy::AgedFix{phone_fix(47.5, 30.25, 99, std::nullopt), 3s};
    w.st.use_nmea_alt = true;
    et::LaunchEval e = w.eval();
    EXPECT_EQ(e.steps[1],
              (et::Step{StepState::Done, "Home GPS · 47.50000, 30.25000 · 99 m (nmea)"}));
    // The coordinates are still there, but a fix of quality 0 does not count as a location.
    w.in.phone->fix.quality = 0;
    EXPECT_FALSE(w.eval().location_valid);

    // An origin 0.00002° away from the location cannot be moved without a reboot.
    w.st.location_source = et::LocationSource::FcHome;
    w.fc.origin_valid = true;
    // 0.00002° of latitude is about 2.2 m and too far; the 0.000005° used further down is about
    // 0.6 m and still counts as the same origin.
    w.fc.origin_lat = 47.00002;
    w.fc.origin_lon = 30;
    e = w.eval();
    EXPECT_FALSE(e.origin_is_ours);
    EXPECT_EQ(e.steps[1],
              (et::Step{StepState::Problem, "FC ORIGIN DIFFERS — REBOOT FC TO MOVE IT"}));
    w.fc.origin_lat = 47.000005;
    EXPECT_TRUE(w.eval().origin_is_ours);
}

// Feeding GPS1 without an echo: starting for 3 s, then the missing report.
TEST(EkfTakeoffEval, FeedStepWaitsThreeSecondsForTheEcho) {
    Wizard w;
    // The grace for the echo runs from the time passed here.
    et::start_feed(w.st, w.fc, {47, 30, 120}, 1, "GPS1", w.in.now, w.out);
    w.in.now += 2s;
    EXPECT_EQ(w.eval().steps[2], (et::Step{StepState::Working, "starting GPS1 feed"}));
    // Exactly 3 s after the start the grace is over, so the limit itself already belongs to the
    // problem.
    w.in.now += 1s;
    EXPECT_EQ(w.eval().steps[2], (et::Step{StepState::Problem, "NO GPS1 REPORT FROM FC"}));
    w.fc.gps_raw_seen = true;
    w.fc.gps_fix = 1;
    EXPECT_EQ(w.eval().steps[2],
              (et::Step{StepState::Problem, "GPS1 FIX 1 — FC NOT ACCEPTING FEED"}));
    w.fc.gps_fix = 3;
    // A degree of latitude is about 111.2 km, so 0.001° gives the 111.2 m in the text.
    w.fc.gps_lat = 47.001; // 111.2 m north
    w.fc.gps_lon = 30;
    w.fc.gps_alt = 120;
    EXPECT_EQ(w.eval().steps[2],
              (et::Step{StepState::Problem, "GPS1 POSITION IS NOT OURS — off 111.2 m"}));
    w.fc.gps_lat = 47;
    // The right position alone does not complete the step; the origin has to be reported back as
    // well.
    origin_echoed(w.fc);
    EXPECT_EQ(w.eval().steps[2], (et::Step{StepState::Done, "feeding GPS1 · FC echoes fix"}));
}

// Step 4 names one reason at a time, in a fixed order: the EKF has to navigate, then be healthy,
// then the injected fix has to be echoed. The test clears them one after the other, and each cure
// uncovers the next reason.
TEST(EkfTakeoffEval, EkfStepWhileFeeding) {
    Wizard w;
    et::start_feed(w.st, w.fc, {47, 30, 120}, 1, "GPS1", w.in.now, w.out);
    w.in.now += 2500ms;
    w.fc.ekf_flags = 0x00B7;
    EXPECT_EQ(w.eval().steps[3],
              (et::Step{StepState::Working, "WARMING UP — keep the aircraft still (2.5/10 s)"}));
    // This makes 10 s in total, and at exactly that age the warm-up no longer excuses the EKF.
    w.in.now += 7500ms;
    EXPECT_EQ(w.eval().steps[3], (et::Step{StepState::Problem, "NOT READY — EKF not fusing GPS"}));
    w.fc.ekf_flags = 0x0037;
    w.fc.ekf_pos_horiz_variance = 1.2f;
    EXPECT_EQ(w.eval().steps[3],
              (et::Step{StepState::Problem, "NOT READY — EKF pos horiz variance 1.20"}));
    w.fc.ekf_pos_horiz_variance = 0.1f;
    // The origin is missing here too, but the missing fix is named first.
    EXPECT_EQ(w.eval().steps[3], (et::Step{StepState::Problem,
                                           "NOT READY — the FC does not report the injected fix"}));
    w.fc.gps_raw_seen = true;
    w.fc.gps_fix = 3;
    w.fc.gps_lat = 47;
    w.fc.gps_lon = 30;
    w.fc.gps_alt = 120;
    origin_echoed(w.fc);
    EXPECT_EQ(w.eval().steps[3],
              (et::Step{StepState::Done, "READY TO FLY — EKF navigating on injected GPS"}));
}

// The EKF navigates on the vehicle's own receiver while the fed instance reports nothing, another
// position or no fix: step 4 is not ready, and the banner and step 6 say the same.
TEST(EkfTakeoffEval, NavigatingWithoutTheEchoIsNotReady) {
    struct Case {
        const char* name;
        bool raw_seen;
        std::uint8_t fix;
        double lat;
        et::Step step3;
    };
    const Case cases[] = {
        {"no report", false, 0, 0, {StepState::Problem, "NO GPS2 REPORT FROM FC"}},
        {"no fix", true, 1, 47, {StepState::Problem, "GPS2 FIX 1 — FC NOT ACCEPTING FEED"}},
        {"another position",
         true,
         3,
         47.001,
         {StepState::Problem, "GPS2 POSITION IS NOT OURS — off 111.2 m"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wizard w;
        // GPS1 drives a real receiver and GPS2 is not configured: the feed goes to GPS2.
        protocol::ParamTable p = ready_params();
        p["GPS1_TYPE"].value = 1;
        w.fc.params = p;
        w.fc.ekf_flags = 0x0037;  // navigating, healthy
        // GPS1 reports exactly the position that is being fed. It must not pass for the echo,
        // because the feed goes to GPS2.
        w.fc.gps_raw_seen = true; // GPS1 at the takeoff location
        w.fc.gps_fix = 3;
        w.fc.gps_lat = 47;
        w.fc.gps_lon = 30;
        w.fc.gps_alt = 120;
        w.fc.gps2_raw_seen = c.raw_seen;
        w.fc.gps2_fix = c.fix;
        w.fc.gps2_lat = c.lat;
        w.fc.gps2_lon = 30;
        w.fc.gps2_alt = 120;
        // The cases below make sense only if the evaluation picks the same instance that the feed
        // is started for.
        ASSERT_EQ(w.eval().gps_name, "GPS2");
        et::start_feed(w.st, w.fc, {47, 30, 120}, 1, "GPS2", w.in.now, w.out);

        w.in.now += 1s; // the echo's grace: both wait
        et::LaunchEval e = w.eval();
        EXPECT_EQ(e.steps[2], (et::Step{StepState::Working, "starting GPS2 feed"}));
        EXPECT_EQ(e.steps[3],
                  (et::Step{StepState::Working, "waiting for the FC to report the injected fix"}));

        // At 31 s both the echo's grace and the EKF's warm-up are over, so neither can hide the
        // problem.
        w.in.now += 30s;
        e = w.eval();
        EXPECT_EQ(e.ekf_state, et::EkfState::Navigating);
        EXPECT_EQ(e.steps[2], c.step3);
        EXPECT_EQ(e.steps[3], (et::Step{StepState::Problem,
                                        "NOT READY — the FC does not report the injected fix"}));
        EXPECT_EQ(e.steps[5], (et::Step{StepState::Pending, "after the EKF is ready"}));
        EXPECT_FALSE(e.banner.ready);
        // The banner names the first unfinished step. GPS2_TYPE is still 0 where 14 is wanted, so
        // the checklist comes before the feed; more rows follow in the text, hence starts_with.
        EXPECT_TRUE(e.banner.text.starts_with("NOT READY: step 1 — GPS2_TYPE")) << e.banner.text;

        // With the checklist met the banner names the feed.
        p["GPS2_TYPE"].value = 14;
        p["GPS_PRIMARY"].value = 1;
        // The rate row now asks for the parameter of the second instance, so the 200 ms are copied
        // over from the first.
        p["GPS2_RATE_MS"] = p["GPS1_RATE_MS"];
        w.fc.params = p;
        e = w.eval();
        EXPECT_EQ(e.steps[0].state, StepState::Done);
        EXPECT_EQ(e.banner.text, fmt::format("NOT READY: step 3 — {}", c.step3.text));
        EXPECT_EQ(e.steps[5].state, StepState::Pending);

        // The echo and the origin arrive: all three agree that the vehicle is ready.
        origin_echoed(w.fc);
        // Report, fix and latitude are set for each case, whichever of them was wrong; longitude
        // and altitude were right from the start.
        w.fc.gps2_raw_seen = true;
        w.fc.gps2_fix = 3;
        w.fc.gps2_lat = 47;
        e = w.eval();
        EXPECT_EQ(e.steps[3],
                  (et::Step{StepState::Done, "READY TO FLY — EKF navigating on injected GPS"}));
        EXPECT_TRUE(e.banner.ready);
        // Step 6 is working and not done while ready, because arming and launching are still to
        // come.
        EXPECT_EQ(e.steps[5].state, StepState::Working);
    }
}

// Ready for launch on GPS1 at 47, 30: feeding, echoed, origin back, EKF navigating.
Wizard ready_to_launch() {
    Wizard w;
    et::start_feed(w.st, w.fc, {47, 30, 120}, 1, "GPS1", w.in.now, w.out);
    w.fc.gps_raw_seen = true;
    w.fc.gps_fix = 3;
    w.fc.gps_sats = 99;
    w.fc.gps_lat = 47;
    w.fc.gps_lon = 30;
    w.fc.gps_alt = 120;
    w.fc.ekf_flags = 0x0037;
    origin_echoed(w.fc);
    // The limits passed are 3 s for the fix, 5 s for the origin and 10 s for the warm-up.
    w.in.now += 12s; // past every grace and warm-up
    return w;
}

// The fed instance stops reporting while the EKF still does: its last echo counts for 3 s, then
// as no report at all; the feed step, the EKF step, step 6 and the banner all stop saying ready.
TEST(EkfTakeoffEval, AnEchoThatStopsIsNoEcho) {
    Wizard w = ready_to_launch();
    // This evaluation also stamps the last reports; the silence below is counted from it.
    ASSERT_TRUE(w.eval().banner.ready);
    w.reporting = false; // the GPS report ends here; the EKF goes on reporting
    const timebase::SteadyTime last = w.in.now;

    w.in.now = last + 3s;
    // With reporting off nothing renews the EKF report, so it is kept fresh by hand. That leaves
    // the silent GPS as the sole cause of what follows.
    w.fc.ekf_report_at = w.in.now;
    et::LaunchEval e = w.eval();
    EXPECT_EQ(e.echo.state, et::EchoState::Echoing);
    EXPECT_TRUE(e.banner.ready);

    // The limit is inclusive: at 3000 ms the last echo still counts, one millisecond later it does
    // not.
    w.in.now = last + 3001ms;
    w.fc.ekf_report_at = w.in.now;
    e = w.eval();
    EXPECT_EQ(e.echo.state, et::EchoState::NoReport);
    ASSERT_TRUE(e.echo.silent_secs);
    EXPECT_NEAR(*e.echo.silent_secs, 3.001f, 1e-4f);
    EXPECT_EQ(e.steps[2], (et::Step{StepState::Problem, "NO GPS1 REPORT FROM FC"}));
    // The EKF itself is still fine, so step 4 fails because of the echo alone.
    EXPECT_EQ(e.ekf_state, et::EkfState::Navigating);
    EXPECT_EQ(e.steps[3], (et::Step{StepState::Problem,
                                    "NOT READY — the FC does not report the injected fix"}));
    EXPECT_EQ(e.steps[5], (et::Step{StepState::Pending, "after the EKF is ready"}));
    EXPECT_FALSE(e.banner.ready);
    EXPECT_EQ(e.banner.text, "NOT READY: step 3 — NO GPS1 REPORT FROM FC");

    // 40 s on, with the EKF report stopped 5 s ago: no EKF state, nothing to fly on.
    w.in.now = last + 40s;
    w.fc.ekf_report_at = w.in.now - 5s;
    e = w.eval();
    EXPECT_EQ(e.ekf_state, et::EkfState::NoReport);
    EXPECT_FALSE(e.ekf_live);
    ASSERT_TRUE(e.ekf_silent_secs);
    EXPECT_FLOAT_EQ(*e.ekf_silent_secs, 5.0f);
    // Without a live report no problem is named either. An empty ekf_problem therefore does not
    // mean a healthy EKF; ekf_live has to be read with it.
    EXPECT_FALSE(e.ekf_problem);
    EXPECT_EQ(e.steps[3], (et::Step{StepState::Problem, "NOT READY — no EKF report"}));
    EXPECT_FALSE(e.banner.ready);

    // Both report again: ready again.
    w.reporting = true;
    // The silence did not end the feed: new reports are enough, and START is not needed again.
    EXPECT_TRUE(w.eval().banner.ready);
}

// START plants the origin; the feed step is done only once the vehicle reports it back, so the
// origin row of its panel is never red while the wizard says ready. It waits 5 s, as the row does.
TEST(EkfTakeoffEval, TheOriginEchoCountsForTheFeedStep) {
    Wizard w;
    const timebase::SteadyTime start = w.in.now;
    et::start_feed(w.st, w.fc, {47, 30, 120}, 1, "GPS1", w.in.now, w.out);
    w.fc.gps_raw_seen = true;
    w.fc.gps_fix = 3;
    w.fc.gps_sats = 99;
    w.fc.gps_lat = 47;
    w.fc.gps_lon = 30;
    w.fc.gps_alt = 120;
    w.fc.ekf_flags = 0x0037;

    struct Case {
        // Time since START. Each case sets the clock from the start and not from the case before.
        std::chrono::milliseconds after;
        et::Step step3;
        et::Step step4;
    };
    const et::Step waiting{StepState::Working, "feeding GPS1 · waiting for the FC origin"};
    const et::Step missing{StepState::Problem, "NO ORIGIN ECHO FROM FC — RETRY START FEED"};
    // At exactly 5 s the step still waits; at 5001 ms the origin counts as missing. The EKF
    // navigates throughout, so step 4 waits for the origin and does not show the warm-up.
    const Case cases[] = {
        {1s, waiting, {StepState::Working, "waiting for the FC to echo the origin"}},
        {5s, waiting, {StepState::Working, "waiting for the FC to echo the origin"}},
        {5001ms, missing, {StepState::Problem, "NOT READY — the FC did not echo the origin"}},
        {12s, missing, {StepState::Problem, "NOT READY — the FC did not echo the origin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.count());
        w.in.now = start + c.after;
        const et::LaunchEval e = w.eval();
        // The fix is echoed in each case, which leaves the origin as the one thing holding the
        // feed back.
        EXPECT_EQ(e.echo.state, et::EchoState::Echoing);
        EXPECT_EQ(e.steps[2], c.step3);
        EXPECT_EQ(e.steps[3], c.step4);
        EXPECT_FALSE(e.banner.ready);
        // The row and the step say the same.
        const et::Line origin = et::origin_line(w.st, w.fc, e, w.in.now);
        // Compares two truths: the row has to be red when step 3 is a problem and must not be red
        // while it waits.
        EXPECT_EQ(origin.tone == et::Tone::Red, c.step3.state == StepState::Problem);
    }
    EXPECT_EQ(w.eval().banner.text,
              "NOT READY: step 3 — NO ORIGIN ECHO FROM FC — RETRY START FEED");

    // An origin that arrives late, here 12 s after START, is still accepted.
    origin_echoed(w.fc);
    const et::LaunchEval e = w.eval();
    EXPECT_EQ(e.steps[2], (et::Step{StepState::Done, "feeding GPS1 · FC echoes fix"}));
    EXPECT_EQ(e.steps[3],
              (et::Step{StepState::Done, "READY TO FLY — EKF navigating on injected GPS"}));
    EXPECT_TRUE(e.banner.ready);
    EXPECT_EQ(et::origin_line(w.st, w.fc, e, w.in.now).tone, et::Tone::Green);
}

// The speed has to be a number from 3 to 40, both included. The text is not trimmed, so a trailing
// blank makes it invalid, as does an empty field.
TEST(EkfTakeoffEval, ReleaseSettingsStep) {
    struct Case {
        std::string text;
        bool valid;
    };
    for (const Case& c : {Case{"2.5", false}, Case{"41", false}, Case{"fast", false},
                          Case{"", false}, Case{"40", true}, Case{"3", true}, Case{"12 ", false}}) {
        Wizard w;
        w.st.release_text = c.text;
        const et::LaunchEval e = w.eval();
        EXPECT_EQ(e.release_valid, c.valid) << c.text;
        EXPECT_EQ(e.steps[4].state == StepState::Problem, !c.valid) << c.text;
        if (!c.valid) {
            EXPECT_EQ(e.steps[4].text, "RELEASE AIRSPEED MUST BE 3–40 m/s");
        }
    }
    Wizard w;
    // An untouched wizard starts with a valid release speed of 10 m/s.
    EXPECT_EQ(w.eval().steps[4],
              (et::Step{StepState::Done, "release at 10 m/s · disable GPS (AUX 65)"}));
    protocol::ParamTable p = ready_params();
    // Maps the function to channel 6, whose raw value is at index 5. With the switch low the step
    // is done with a warning; with it high it is a problem.
    p["RC6_OPTION"] = {.value = 65};
    w.fc.params = p;
    w.fc.rc_raw[5] = 1100;
    EXPECT_EQ(w.eval().steps[4].state, StepState::DoneWarn);
    w.fc.rc_raw[5] = 1900;
    EXPECT_EQ(w.eval().steps[4], (et::Step{StepState::Problem, "RC6 GPS DISABLE SWITCH IS HIGH"}));
    // The switch goes low again, since otherwise its own message could hide the refused command.
    w.fc.rc_raw[5] = 1100;
    w.fc.aux65_ack = "denied";
    EXPECT_EQ(w.eval().steps[4], (et::Step{StepState::Problem, "FC REJECTED AUX 65: denied"}));
    // The refusal is still set, so this also shows that a GPS disabled by the ground station is
    // named before it.
    w.fc.aux65_cmd_high = true;
    EXPECT_EQ(w.eval().steps[4],
              (et::Step{StepState::Problem, "GPS DISABLED BY GCS — PRESS GPS ENABLE"}));
}

// The first evaluation after opening asks for the origin; redrawing does not ask again.
TEST(EkfTakeoffEval, OneOriginRequestPerOpening) {
    Wizard w;
    w.eval();
    w.eval();
    // The time kept in origin_query_at marks the request as made, so the second evaluation sends
    // nothing.
    EXPECT_EQ(sent(w.out), (std::vector<Command>{Command::RequestGlobalOrigin{}}));
    w.st.origin_query_at.reset(); // what the close button does
    w.eval();
    // The list still holds the first request, hence two.
    EXPECT_EQ(sent(w.out).size(), 2u);
}

// The shown step follows the first unfinished one; a click on it hides it until that changes.
TEST(EkfTakeoffEval, ShownStepAndBanner) {
    Wizard w;
    et::LaunchEval e = w.eval();
    // Steps are indexed from 0 here, while the banner counts from 1: index 2 is step 3.
    EXPECT_EQ(e.shown_step, 2u); // parameters and location done, feed not started
    EXPECT_EQ(e.banner.text, "NOT READY: step 3 — not started");
    w.st.selected_step = et::no_step;
    EXPECT_FALSE(w.eval().shown_step);
    // A chosen step stays shown although step 3 is still the first unfinished one.
    w.st.selected_step = 4;
    EXPECT_EQ(w.eval().shown_step, 4u);
    // The first unfinished step changes: the selection goes.
    w.fc.home_valid = false;
    e = w.eval();
    EXPECT_EQ(e.shown_step, 1u);
    // The evaluation itself cleared the selection in the state, so it does not return when the
    // home position does.
    EXPECT_FALSE(w.st.selected_step);

    // Everything ready while feeding.
    w.fc.home_valid = true;
    et::start_feed(w.st, w.fc, {47, 30, 120}, 1, "GPS1", w.in.now, w.out);
    w.fc.gps_raw_seen = true;
    w.fc.gps_fix = 3;
    w.fc.gps_lat = 47;
    w.fc.gps_lon = 30;
    w.fc.gps_alt = 120;
    w.fc.ekf_flags = 0x0037;
    origin_echoed(w.fc);
    // No time has passed since START: the graces only limit the waiting, and with each report in
    // place the wizard is ready at once.
    e = w.eval();
    EXPECT_EQ(e.shown_step, 5u);
    EXPECT_TRUE(e.banner.ready);
    EXPECT_EQ(e.banner.text, "READY FOR LAUNCH — arm and launch manually");
    EXPECT_EQ(e.steps[5],
              (et::Step{StepState::Working, "arm in TAKEOFF / FBWA / STABILIZE, then launch"}));
    // The release is written into the state by hand; the test covers only how it is shown, with
    // the speed rounded to one decimal.
    w.st.feed_state = et::FeedState::Released;
    w.st.released_airspeed = 14.31f;
    e = w.eval();
    EXPECT_EQ(e.banner.text, "RELEASED — flight in progress");
    EXPECT_EQ(e.steps[5], (et::Step{StepState::Done, "released at 14.3 m/s"}));
}

} // namespace views_ekf_takeoff_eval_test
