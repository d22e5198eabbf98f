// The decisions of the wizard's step panels: checklist cells and their "Set" writes, the phone
// source's label, the origin read-out, and the manual source-set and GPS buttons.
#include "fixture.hpp"
#include "views/ekf_takeoff/panel_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace views_ekf_takeoff_panel_model_test {

using namespace ekf_takeoff_test;
using et::CellStatus;
using ::testing::ElementsAre;

// Each case feeds one row and one parameter table to both checklist_cell and set_row, so what the
// cell shows and what its "Set" sends are checked against the same input. Only NeedsSet cases
// expect a write; NoSensor, Missing, Any and Ok expect none.
TEST(EkfTakeoffPanels, ChecklistCellsAndTheirSetWrites) {
    struct Case {
        et::ChecklistRow row;
        protocol::ParamTable params;
        et::ChecklistCell cell;
        et::Outcomes writes;
    };
    // The 9 matches the param_type that params_of stores with every entry; a different type there
    // would break the comparison.
    const auto set = [](const char* name, float value, const char* line) {
        return et::Outcomes{views::Send{Command::SetParam{name, value, 9}},
                            protocol::ConsoleLine{protocol::LogLevel::Info, line}};
    };
    // Bit wants keep the unrelated bits. For bits_set(5), 4 lacks bit 0, so 4 | 5 = 5 is written.
    // For bits_clear(9), 11 is 8+2+1, and dropping bits 0 and 3 leaves 2. An exact want writes its
    // own value, while non_zero names no particular value to write.
    const Case cases[] = {
        {{"AHRS_OPTIONS", et::Want::bits_set(5)},
         params_of({{"AHRS_OPTIONS", 4}}),
         {"bits 0+2", "4", CellStatus::NeedsSet},
         set("AHRS_OPTIONS", 5, "EKF takeoff: set AHRS_OPTIONS = 5")},
        {{"ARSPD_OPTIONS", et::Want::bits_clear(9)},
         params_of({{"ARSPD_OPTIONS", 11}}),
         {"not bits 0+3", "11", CellStatus::NeedsSet},
         set("ARSPD_OPTIONS", 2, "EKF takeoff: set ARSPD_OPTIONS = 2")},
        {{"GPS1_RATE_MS", et::Want::exact(200)},
         params_of({{"GPS1_RATE_MS", 100}}),
         {"200", "100", CellStatus::NeedsSet},
         set("GPS1_RATE_MS", 200, "EKF takeoff: set GPS1_RATE_MS = 200")},
        {{"ARSPD_TYPE", et::Want::non_zero()},
         params_of({{"ARSPD_TYPE", 0}}),
         {"≠ 0", "0", CellStatus::NoSensor},
         {}},
        {{"GPS_AUTO_SWITCH", et::Want::exact(0)}, {}, {"0", "missing", CellStatus::Missing}, {}},
        {{"GPS2_TYPE", std::nullopt}, {}, {"any", "—", CellStatus::Any}, {}},
        {{"GPS2_TYPE", std::nullopt},
         params_of({{"GPS2_TYPE", 2.5f}}),
         {"any", "2.5", CellStatus::Any},
         {}},
        {{"AHRS_GPS_USE", et::Want::exact(1)},
         params_of({{"AHRS_GPS_USE", 1}}),
         {"1", "1", CellStatus::Ok},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(et::checklist_cell(c.row, c.params), c.cell) << c.row.name;
        // A fresh list per case, so an empty expectation proves that set_row added neither a
        // command nor a log line.
        et::Outcomes out;
        et::set_row(c.row, c.params, out);
        EXPECT_EQ(out, c.writes) << c.row.name;
    }
}

TEST(EkfTakeoffPanels, PhoneSourceLabel) {
    EXPECT_EQ(et::phone_label(std::nullopt), "Home position GPS");
    // HDOP 1.2 is shown as ±4.8 m, four metres per unit, and an age of 3400 ms as 3s. Without an
    // HDOP only the age remains.
    proxy::AgedFix fix{phone_fix(47, 30, std::nullopt, 1.2f), 3400ms};
    EXPECT_EQ(et::phone_label(fix), "Home position GPS (±4.8 m, 3s)");
    fix.fix.hdop.reset();
    EXPECT_EQ(et::phone_label(fix), "Home position GPS (3s)");
}

// Before START the origin row asks for 2 s, then says who plants it; after START it waits 5 s
// for the echo.
TEST(EkfTakeoffPanels, OriginRow) {
    et::EkfTakeoffState st;
    protocol::FcState fc = plane();
    et::LaunchEval e;
    const timebase::SteadyTime t0(100s);
    st.origin_query_at = t0;
    struct Case {
        std::chrono::milliseconds after;
        et::Line line;
    };
    // The 2 s limit is exclusive: 1999 ms still spins, 2000 ms does not.
    for (const Case& c : {Case{0ms, {et::Tone::Spinner, "querying FC…"}},
                          Case{1999ms, {et::Tone::Spinner, "querying FC…"}},
                          Case{2000ms, {et::Tone::Weak, "none yet — START FEED plants it"}}})
        EXPECT_EQ(et::origin_line(st, fc, e, t0 + c.after), c.line) << c.after.count();

    // The query is still stamped t0, so at 5 s it is long past its own limit; the started feed
    // takes precedence over it. Here the limit is inclusive: exactly 5 s still waits, 5001 ms
    // turns red.
    st.feed_started = et::FeedStart{t0, 47, 30};
    EXPECT_EQ(et::origin_line(st, fc, e, t0 + 5s),
              (et::Line{et::Tone::Spinner, "sent — waiting for FC echo…"}));
    EXPECT_EQ(et::origin_line(st, fc, e, t0 + 5001ms),
              (et::Line{et::Tone::Red, "no echo from FC — check link, retry START FEED"}));
    // A reported origin replaces the waiting text even at t0, when no time has passed since the
    // start. It stays amber until the evaluation marks it as ours.
    fc.origin_valid = true;
    fc.origin_lat = 47.1234567;
    fc.origin_lon = 30.5;
    EXPECT_EQ(et::origin_line(st, fc, e, t0), (et::Line{et::Tone::Amber, "47.123457, 30.500000"}));
    e.origin_is_ours = true;
    EXPECT_EQ(et::origin_line(st, fc, e, t0).tone, et::Tone::Green);
}

TEST(EkfTakeoffPanels, ManualSourceSetAndGpsButtons) {
    et::Outcomes out;
    // Choosing the set already in use sends and logs nothing.
    et::choose_source_set(2, 2, out);
    EXPECT_TRUE(out.empty());
    et::choose_source_set(3, 2, out);
    EXPECT_EQ(out, (et::Outcomes{views::Send{Command::SetEkfSourceSet{3}},
                                 protocol::ConsoleLine{protocol::LogLevel::Info,
                                                       "EKF takeoff: EKF source set 3 (manual)"}}));
    out.clear();
    // True drives AUX 65 low (0), as starting the feed does; false drives it high (2), as the
    // release option does.
    et::toggle_gps(true, out);
    et::toggle_gps(false, out);
    EXPECT_EQ(
        out,
        (et::Outcomes{
            views::Send{Command::DoAuxFunction{65, 0}},
            protocol::ConsoleLine{protocol::LogLevel::Info, "EKF takeoff: AUX 65 -> low (manual)"},
            views::Send{Command::DoAuxFunction{65, 2}},
            protocol::ConsoleLine{protocol::LogLevel::Info, "EKF takeoff: AUX 65 -> high (manual)"},
        }));
}

} // namespace views_ekf_takeoff_panel_model_test
