// The Map tab's rules without a window: feeds, telemetry, labels, the toolbar's vehicle buttons,
// hold-to-confirm, coordinates, zoom, layers, KML results, the file chooser's answers and the file
// jobs' results, the vehicle menu, favourites and the offline estimate.
#include "geodata/kml.hpp"
#include "views/map/model.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace views_map_model_test {

using namespace views::map;
using protocol::Command;
using protocol::FcState;
using protocol::Parameter;

namespace {

// Gives each entry the same type number. Tests of parameter writes pass another type, so that a
// type taken from the table can be told from the fallback. A name listed twice keeps its last
// value.
protocol::ParamTable params(std::initializer_list<std::pair<const char*, float>> entries,
                            std::uint8_t type = 9) {
    protocol::ParamTable t;
    for (const auto& [name, value] : entries)
        t[name] = Parameter{.value = value, .param_type = type};
    return t;
}

::map::MapWidget make_widget() {
    // The favourites test expects this centre back, as 50.45000, 30.52000, when no home position
    // is set.
    return ::map::MapWidget(14, 50.45, 30.52);
}

// The frame's time of the tests.
const timebase::SteadyTime now = timebase::SteadyTime(std::chrono::hours(30));

} // namespace

// --- Feeds, home, telemetry
// ------------------------------------------------------------------------

TEST(MapFeeds, ValidityAndNoFix) {
    struct Case {
        double lat, lon;
        bool valid;
    };
    // A position counts as unset when both coordinates lie within 0.05 degrees of zero, the limit
    // included. One coordinate beyond it is enough: 0.06, 0 is valid, so a vehicle on the equator
    // or the zero meridian still shows.
    const Case cases[] = {{0, 0, false},   {0.05, 0.05, false}, {-0.05, 0.05, false},
                          {0.06, 0, true}, {0, -0.06, true},    {50.45, 30.52, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        EXPECT_EQ(position_set(c.lat, c.lon), c.valid);
    }
    FcState s;
    s.ahrs_lat = 50;
    s.ahrs_lon = 30;
    s.gps_lat = 50;
    s.gps_lon = 30;
    // The two receivers cover different cases. The first has a position but fix 1, which is
    // reported as no fix. The second keeps its default 0, 0 position, which makes the feed
    // invalid, and it is not marked as lacking a fix too.
    s.gps_fix = 1;
    s.gps2_fix = 2;
    s.heading = 123;
    const auto feeds = feeds_of(s, now);
    EXPECT_EQ(feeds[0].label, "AHRS");
    EXPECT_TRUE(feeds[0].valid);
    EXPECT_FALSE(feeds[0].no_fix); // the fused feed never lacks a fix
    EXPECT_TRUE(feeds[1].no_fix);
    EXPECT_FALSE(feeds[2].valid); // GPS2 at 0, 0
    EXPECT_FALSE(feeds[2].no_fix);
    for (const auto& f : feeds)
        EXPECT_EQ(f.heading, 123);
}

// A receiver or EKF whose reports stopped more than 3 s ago shows as silent: its badge on the
// map, its section of the telemetry panel and the EKF lines; one never heard of keeps its own
// look ("NO DATA", "EKF   —").
TEST(MapFeeds, ReportsThatStoppedShowAsSilent) {
    using namespace std::chrono_literals;
    FcState s;
    s.connected = true;
    s.params = params({{"GPS1_TYPE", 2}, {"GPS2_TYPE", 14}});
    s.gps_lat = s.gps2_lat = 50;
    s.gps_lon = s.gps2_lon = 30;
    s.gps_raw_seen = s.gps2_raw_seen = true;
    s.gps_fix = 3;
    s.gps2_fix = 3;
    // A value from the last report before the silence. The expected section lines below leave it
    // out, so old satellite counts cannot pass for current ones.
    s.gps2_sats = 99;
    // The ages lie on both sides of the limit: 2 s is still live and 40 s is silent. The EKF
    // report is exactly 3 s old, which still counts as live because the age has to exceed the
    // limit.
    s.gps_raw_at = now - 2s;
    s.gps2_raw_at = now - 40s;
    s.ekf_flags = 0x37;
    s.ekf_report_at = now - 3s;

    auto feeds = feeds_of(s, now);
    EXPECT_FALSE(feeds[1].silent);
    EXPECT_TRUE(feeds[2].silent);
    auto t = telemetry_of(s, true, 0, {}, now);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->gps1.silent);
    EXPECT_TRUE(t->gps2.silent);
    EXPECT_TRUE(t->ekf_available);
    std::vector<::map::PanelLine> gps2;
    ::map::gps_section_lines(gps2, "GPS2", t->gps2, true);
    // For a silent receiver the section is a blank separator, the title with the receiver type,
    // and the age in red. Fix and satellites are dropped.
    EXPECT_EQ(gps2,
              (std::vector<::map::PanelLine>{{"", ::map::panel_colours::grey},
                                             {"GPS2  MAVLink [14]", ::map::panel_colours::grey},
                                             {"SILENT 40s", ::map::panel_colours::red}}));

    // A millisecond later the EKF report is past its 3 s as well.
    t = telemetry_of(s, true, 0, {}, now + 1ms);
    EXPECT_FALSE(t->ekf_available);
    EXPECT_TRUE(t->ekf_silent);
    const auto lines = ::map::telemetry_lines(*t, true);
    // The age is shown in whole seconds, so 3.001 s reads as 3s. The EKF line is the last one of
    // the panel, which is why back() finds it.
    EXPECT_EQ(lines.back(), (::map::PanelLine{"EKF   SILENT 3s", ::map::panel_colours::red}));

    // Never heard of: not silent.
    FcState fresh;
    // Only the link is up here and no report has been recorded. Silence needs an earlier report,
    // so a vehicle without a second receiver does not show a red warning for it.
    fresh.connected = true;
    feeds = feeds_of(fresh, now);
    EXPECT_FALSE(feeds[1].silent);
    EXPECT_FALSE(feeds[2].silent);
    t = telemetry_of(fresh, true, 0, {}, now);
    EXPECT_FALSE(t->gps2.silent);
    EXPECT_FALSE(t->ekf_silent);
    EXPECT_EQ(::map::telemetry_lines(*t, true).back().text, "EKF   —");
}

TEST(MapFeeds, DistanceAndBearingToHome) {
    struct Case {
        double lat, lon, home_lat, home_lon;
        float distance_m, bearing;
    };
    // One degree along a great circle of a 6,371 km sphere is 111,194.9 m. Bearings run from 0 up
    // to 360, so due west is 270 and not -90, and the leg from home to itself has bearing 0.
    const Case cases[] = {
        {0, 0, 0, 1, 111194.9f, 90},        // east along the equator
        {1, 0, 0, 0, 111194.9f, 180},       // home due south
        {0, 1, 0, 0, 111194.9f, 270},       // home due west
        {50.45, 30.52, 50.45, 30.52, 0, 0}, // at home
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        const HomeLeg leg = home_leg(c.lat, c.lon, c.home_lat, c.home_lon);
        EXPECT_NEAR(leg.distance_m, c.distance_m, 0.5);
        EXPECT_NEAR(leg.bearing_deg, c.bearing, 1e-3);
    }
}

TEST(MapTelemetry, OnlyWithALinkAndHomeDistancesOnlyWithHome) {
    FcState s;
    // Either the connected flag in the state or the second argument is enough to get telemetry.
    // With both off there is no panel at all.
    EXPECT_FALSE(telemetry_of(s, false, 0, {}, now));
    EXPECT_TRUE(telemetry_of(s, true, 0, {}, now));
    s.connected = true;
    // Home still has its default 0, 0 here. Without the home_valid check these positions would
    // show a plausible distance of one degree to a home that was not set.
    s.ahrs_lat = 1;
    s.gps_lat = 1;
    s.gps2_lat = 1;
    auto t = telemetry_of(s, false, 0, {3.5f, 270}, now);
    ASSERT_TRUE(t);
    // The receivers' distances are optional and stay empty without a home, while the vehicle's own
    // distance and bearing are plain numbers and stay 0. The wind is passed through unchanged
    // either way.
    EXPECT_FALSE(t->gps1.home_dist_m);
    EXPECT_FALSE(t->gps2.home_dist_m);
    EXPECT_EQ(t->home_dist_m, 0);
    EXPECT_EQ(t->home_bearing_deg, 0);
    EXPECT_EQ(t->wind_speed, 3.5f);
    EXPECT_EQ(t->wind_dir_deg, 270);

    // The flag alone changes the result: the same coordinates now give one degree due south,
    // 111,194.9 m at bearing 180, for the receivers and the vehicle alike.
    s.home_valid = true;
    t = telemetry_of(s, false, 0, {}, now);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->gps1.home_dist_m);
    EXPECT_NEAR(*t->gps1.home_dist_m, 111194.9f, 0.5);
    EXPECT_NEAR(t->home_dist_m, 111194.9f, 0.5);
    EXPECT_NEAR(t->home_bearing_deg, 180, 1e-3);
    EXPECT_TRUE(t->ahrs_valid);
}

TEST(MapTelemetry, ParametersAndEkfFlag) {
    FcState s;
    s.connected = true;
    // The receiver types use two naming schemes, GPS1_TYPE and GPS_TYPE2, and both must be found.
    // GPS_PRIMARY counts from 0, so 1 makes the second receiver primary.
    s.params = params({{"GPS1_TYPE", 2},
                       {"GPS_TYPE2", 12},
                       {"GPS_PRIMARY", 1},
                       {"VTX_BAND", 6},
                       {"VTX_CHANNEL", 0},
                       {"VTX_POWER", 499.9f},
                       {"VTX_FREQ", 5800}});
    auto t = telemetry_of(s, true, 0, {}, now);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->gps1.type_label, "uBlox [2]");
    EXPECT_EQ(t->gps2.type_label, "[12]");
    EXPECT_FALSE(t->gps1.primary);
    EXPECT_TRUE(t->gps2.primary);
    // Band 6 has no letter and gives an empty text. The channel is stored from 0 and shown from 1,
    // which leaves 0 free to mean a missing parameter. Power is cut to whole milliwatts: 499.9
    // becomes 499.
    EXPECT_EQ(t->vtx_band, "");
    EXPECT_EQ(t->vtx_channel, 1);
    EXPECT_EQ(t->vtx_power_mw, 499);
    EXPECT_EQ(t->vtx_freq_mhz, 5800);
    EXPECT_FALSE(t->ekf_available);

    // Negative values must not be used as an index or wrap when narrowed. Band -1 gives no letter,
    // as a band that is too large does.
    s.params = params({{"VTX_BAND", -1}, {"GPS_PRIMARY", -3}});
    s.ekf_flags = 1;
    // The flags alone are not enough: the age of the report decides whether the EKF counts as
    // available, so the test stamps it with the current time.
    s.ekf_report_at = now;
    t = telemetry_of(s, true, 0, {}, now);
    EXPECT_EQ(t->vtx_band, "");
    EXPECT_EQ(t->vtx_channel, 0); // missing
    EXPECT_TRUE(t->gps1.primary); // negative counts as 0
    EXPECT_EQ(t->gps1.type_label, "");
    EXPECT_TRUE(t->ekf_available);
    s.params = params({{"VTX_BAND", 4}});
    EXPECT_EQ(telemetry_of(s, true, 0, {}, now)->vtx_band, "R");
}

TEST(MapLabels, GpsTypeLabel) {
    struct Case {
        std::int32_t type;
        const char* want;
    };
    // A type with a known name shows the name and the number, an unknown one the number alone, and
    // a negative one nothing. -1 is also what a missing parameter gives, so an absent receiver
    // gets an empty label.
    const Case cases[] = {{2, "uBlox [2]"}, {0, "None [0]"},       {12, "[12]"},
                          {3, "[3]"},       {26, "SBF Dual [26]"}, {27, "[27]"},
                          {-1, ""},         {14, "MAVLink [14]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(gps_type_label(c.type), c.want);
    }
    EXPECT_EQ(gps1_type(params({{"GPS1_TYPE", 2}})), 2);
    // When both spellings are present, GPS_TYPE wins over GPS1_TYPE.
    EXPECT_EQ(gps1_type(params({{"GPS_TYPE", 5}, {"GPS1_TYPE", 2}})), 5);
    EXPECT_EQ(gps2_type(params({{"GPS2_TYPE", 9}})), 9);
    EXPECT_EQ(gps2_type({}), -1);
    // Out-of-range values saturate: 300 becomes 255, where plain narrowing to 8 bits would give
    // 44. NaN becomes 0, the first receiver.
    EXPECT_EQ(gps_primary(params({{"GPS_PRIMARY", 300}})), 255);
    EXPECT_EQ(gps_primary(params({{"GPS_PRIMARY", NAN}})), 0);
}

TEST(MapTelemetry, AutotuneGains) {
    FcState s;
    s.flight_mode = "AUTOTUNE";
    s.board = "Fixed Wing";
    // The table is deliberately mixed: D comes before P, and there is a gain of another axis and
    // one of another vehicle family. The result must hold the pitch gains alone, in the order P,
    // D, FLTD, with absent gains skipped.
    s.params = params({{"PTCH_RATE_D", 3},
                       {"PTCH_RATE_P", 1},
                       {"PTCH_RATE_FLTD", 8},
                       {"RLL_RATE_P", 9},
                       {"ATC_RAT_PIT_P", 7}});
    using Gains = std::vector<std::pair<std::string, float>>;
    EXPECT_EQ(autotune_gains(s, 1),
              (Gains{{"PTCH_RATE_P", 1}, {"PTCH_RATE_D", 3}, {"PTCH_RATE_FLTD", 8}}));
    // The board text picks the family of names. With the same table, a board that is not fixed
    // wing reads the ATC_RAT_ gains and ignores the PTCH_ ones.
    s.board = "Quadrotor";
    EXPECT_EQ(autotune_gains(s, 1), (Gains{{"ATC_RAT_PIT_P", 7}}));
    // The mode name is compared with its case, so lower case gives no gains. An unknown axis
    // number, such as 7 below, gives none either.
    s.flight_mode = "autotune";
    EXPECT_TRUE(autotune_gains(s, 1).empty());
    s.flight_mode = "AUTOTUNE";
    EXPECT_TRUE(autotune_gains(s, 7).empty());
}

TEST(MapAction, PendingStateAndMarkerWindow) {
    MapUiState ui;
    auto widget = make_widget();
    using Kind = ::map::MapAction::Kind;
    // Applying an action only records a request in the UI state. Fly-to has a slot of its own,
    // while origin and position estimate share one, so the later request replaces the earlier.
    apply_map_action(ui, widget, {Kind::FlyTo, 1, 2});
    EXPECT_EQ(ui.pending_fly_to, (::tiles::LatLon{1, 2}));
    apply_map_action(ui, widget, {Kind::SetOrigin, 3, 4});
    EXPECT_EQ(ui.pending_home_origin, (HomeOrigin{HomeOriginKind::SetOrigin, 3, 4}));
    apply_map_action(ui, widget, {Kind::EstimatePosition, 5, 6});
    EXPECT_EQ(ui.pending_home_origin->kind, HomeOriginKind::PositionEstimate);
    apply_map_action(ui, widget, {Kind::ManageMarkers, 0, 0});
    EXPECT_FALSE(ui.ops_manager); // no overlay store

    overlay_api::OverlayStore store;
    // The store has to be attached first: the flag is added through the widget, and the marker
    // window fills its rows from that store.
    widget.set_overlay_store(store);
    widget.ops_add_flag(1, 2);
    apply_map_action(ui, widget, {Kind::ManageMarkers, 0, 0});
    ASSERT_TRUE(ui.ops_manager);
    EXPECT_EQ(ui.ops_manager->editor.rows.size(), 1u);
    // Opening again reloads the rows and replaces the window.
    ui.ops_manager->editor.rows.clear();
    // The serial tells one opening of the window from the next. File answers and results carry it,
    // so a job started by the replaced window cannot change the new one.
    const auto first = ui.ops_manager->serial;
    apply_map_action(ui, widget, {Kind::ManageMarkers, 0, 0});
    EXPECT_EQ(ui.ops_manager->editor.rows.size(), 1u);
    EXPECT_NE(ui.ops_manager->serial, first);
}

// --- Toolbar -------------------------------------------------------------------------------------

TEST(MapToolbar, VehicleTable) {
    struct Case {
        const char* name;
        std::uint8_t type;
        protocol::ParamTable params;
        VehicleButtons want;
    };
    // A plane gets a landing button only when Q_ENABLE is set, and a missing parameter counts as
    // 0. Types 2, 13 and 15 share one set of buttons. Type 0 gets none even while connected, and
    // the unlisted type 7 keeps just the last flag.
    const Case cases[] = {
        {"plane without Q_ENABLE", 1, {}, {true, std::nullopt, 11, true}},
        {"plane Q_ENABLE 0", 1, params({{"Q_ENABLE", 0}}), {true, std::nullopt, 11, true}},
        {"quadplane", 1, params({{"Q_ENABLE", 1}}), {true, ModeButton{"QLAND", 20}, 11, true}},
        {"quad", 2, {}, {true, ModeButton{"LAND", 9}, 6, true}},
        {"hexa", 13, {}, {true, ModeButton{"LAND", 9}, 6, true}},
        {"tri", 15, {}, {true, ModeButton{"LAND", 9}, 6, true}},
        {"rover", 10, {}, {false, ModeButton{"HOLD", 4}, 11, true}},
        {"generic", 0, {}, {}},
        {"unknown", 7, {}, {false, std::nullopt, std::nullopt, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FcState s;
        s.connected = true;
        s.vehicle_type = c.type;
        s.params = c.params;
        EXPECT_EQ(vehicle_buttons(s), c.want);
        // The vehicle type and the parameters stay in the state after a disconnect, so the buttons
        // have to depend on the link as well.
        s.connected = false;
        EXPECT_EQ(vehicle_buttons(s), VehicleButtons{});
    }
}

TEST(MapToolbar, HoldToConfirm) {
    // Frames of `dt` held for `frames`, then released: how many requests went out.
    auto fired = [](float dt, int frames) {
        float hold = 0;
        int count = 0;
        for (int i = 0; i < frames; ++i) {
            // The step function keeps no state: the caller passes the held time in and must store
            // the returned one, or the hold would not advance.
            const HoldStep step = hold_step(hold, true, dt);
            hold = step.hold_secs;
            count += step.fire ? 1 : 0;
        }
        // Releasing resets everything, so two short presses do not add up to one confirmation.
        EXPECT_EQ(hold_step(hold, false, dt), HoldStep{});
        return count;
    };
    EXPECT_EQ(fired(1.0f / 60, 1), 0);  // a tap
    EXPECT_EQ(fired(1.0f / 60, 29), 0); // just short
    EXPECT_EQ(fired(1.0f / 60, 30), 1); // 0.5 s
    // The held time starts again after a request: 1.2 s in steps of 0.1 s passes 0.5 s twice and
    // sends two, with 0.2 s left over.
    EXPECT_EQ(fired(0.1f, 12), 2);      // 1.2 s
    // Three frames of 1 s add up to 0.3 s, short of the 0.5 s needed. A stutter during a tap
    // therefore cannot confirm the action.
    EXPECT_EQ(fired(1.0f, 3), 0);       // a long frame counts 0.1 s only
    // 0.2 s plus this frame's 0.05 s is 0.25 s, half of the 0.5 s needed.
    EXPECT_EQ(hold_step(0.2f, true, 0.05f).bar_fraction, 0.5f);
    // A NaN frame time adds nothing. Once summed into the held time it would stay there, and
    // comparisons with it would be false.
    EXPECT_EQ(hold_step(0, true, NAN).hold_secs, 0);

    EXPECT_EQ(mode_request({"LAND", 9}),
              (Outcomes{views::Send{Command::SetMode{9}},
                        protocol::ConsoleLine{protocol::LogLevel::Info, "LAND requested"}}));
}

TEST(MapToolbar, CoordinateEntry) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Commas and blanks both separate, and a run of them counts as one. Exactly two finite numbers
    // must remain, each used up to its last character. The limits of 90 and 180 degrees are
    // themselves allowed.
    const Case cases[] = {{"52.1,21.0", true},  {"52.1 21.0", true}, {" 52.1 , 21.0 ", true},
                          {"52.1,,21.0", true}, {"52.1", false},     {"1 2 3", false},
                          {"91 0", false},      {"0 181", false},    {"nan 1", false},
                          {"inf 1", false},     {"", false},         {"52.1x 21", false},
                          {"-90 -180", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = parse_coordinates(c.text);
        EXPECT_EQ(p.has_value(), c.valid);
        // The accepted spellings of 52.1, 21.0 must all give the same point. The pole case is left
        // out because its numbers differ.
        if (p && std::string_view(c.text).find("52.1") != std::string_view::npos) {
            EXPECT_EQ(*p, (::tiles::LatLon{52.1, 21.0}));
        }
    }

    MapUiState ui;
    auto widget = make_widget();
    // A failed entry leaves the typed text for correction and does not disturb the map, which goes
    // on following.
    ui.coord_text = "52.1";
    EXPECT_EQ(enter_coordinates(ui, widget),
              (views::Status{protocol::FeedbackLevel::Warn,
                             "Invalid coordinates — use 'lat, lon' (e.g. 50.45, 30.52)"}));
    EXPECT_EQ(ui.coord_text, "52.1");
    EXPECT_TRUE(widget.follow);
    ui.coord_text = " 52.1 , 21.0 ";
    EXPECT_EQ(enter_coordinates(ui, widget),
              (views::Status{protocol::FeedbackLevel::Ok, "Map jumped to 52.10000, 21.00000"}));
    EXPECT_EQ(ui.coord_text, "");
    // A jump turns following off and clears the text field, both of which the failed entry above
    // left alone.
    EXPECT_FALSE(widget.follow);
    EXPECT_EQ(widget.center_lat, 52.1);
    EXPECT_EQ(widget.center_lon, 21.0);
}

TEST(MapToolbar, ZoomSteps) {
    using ::tiles::MapKind;
    // Terrain stops at zoom 15, the other kinds tested here at 20. Zooming in at the ceiling
    // returns the same level.
    EXPECT_EQ(zoom_in(15, MapKind::Terrain), 15);
    EXPECT_EQ(zoom_in(14, MapKind::Terrain), 15);
    EXPECT_EQ(zoom_in(16, MapKind::Terrain), 16); // above the ceiling already: stays
    EXPECT_EQ(zoom_in(19, MapKind::Map), 20);
    EXPECT_EQ(zoom_in(20, MapKind::Hybrid), 20);
    // Zooming out stops at 0, so the level cannot go below zero or wrap.
    EXPECT_EQ(zoom_out(0), 0);
    EXPECT_EQ(zoom_out(1), 0);
}

TEST(MapToolbar, WindSlider) {
    const std::vector<std::string> labels = {"13:00", "14:00", "15:00", "16:00"};
    // The slider position is also the index into the labels. Position 0 has its own text without a
    // clock time, and position 3 takes the fourth label, 16:00.
    EXPECT_EQ(wind_hour_text(0, labels), "Wind now");
    EXPECT_EQ(wind_hour_text(3, labels), "Wind +3h (16:00)");
    EXPECT_TRUE(wind_slider_shown(labels));
    // A single label is the current hour, which leaves nothing to slide to.
    EXPECT_FALSE(wind_slider_shown(std::vector<std::string>{"13:00"}));
    EXPECT_FALSE(wind_slider_shown({}));
}

// --- Layers --------------------------------------------------------------------------------------

TEST(MapLayers, ButtonTextAndRules) {
    using Info = overlay_api::OverlayLayerInfo;
    EXPECT_FALSE(layers_button({}));
    // The optional number is the layer's staleness in seconds, and the first layer has none.
    // Without any layer there is no button at all, as checked above.
    std::vector<Info> layers = {{"cat062", "CAT-062", std::nullopt, 3, true},
                                {"kml-a", "a.kml", 95.4f, 1, false}};
    EXPECT_EQ(layers_button(layers), (LayersButton{"Layers (2)", false})); // stale but hidden
    layers[1].visible = true;
    // One visible stale layer is enough for the mark. The count covers hidden layers too, so it
    // stays 2 in both checks.
    EXPECT_EQ(layers_button(layers), (LayersButton{"Layers (2) !", true}));
    EXPECT_EQ(stale_text(95.4f), "stale 95s");
    // The built-in layers cannot be removed. The last id shows that kml- has to stand at the
    // beginning, not merely occur in the name.
    for (const char* id : {"cat062", "homegps", "ops", "range", "my-kml"})
        EXPECT_FALSE(removable_layer(id)) << id;
    EXPECT_TRUE(removable_layer("kml-route"));
}

TEST(MapLayers, RemoveDropsEveryPathOfTheLayer) {
    MapUiState ui;
    auto widget = make_widget();
    overlay_api::OverlayStore store;
    widget.set_overlay_store(store);
    // The layer id comes from the file name without folder, extension or letter case, so Route.kml
    // and route.kmz both belong to kml-route. The unrelated path must stay.
    ui.kml_paths = {"/a/Route.kml", "/b/other.kml", "/c/route.kmz"};
    ui.pending_layer_remove = LayerRef{"kml-route", "Route.kml"};
    // The layer is already gone (removed elsewhere): the paths still go.
    confirm_layer_remove(ui, widget);
    EXPECT_EQ(ui.kml_paths, (std::vector<std::string>{"/b/other.kml"}));
    EXPECT_FALSE(ui.pending_layer_remove);
}

TEST(MapKml, LoadedTwiceKeepsOnePathAndOneLayer) {
    MapUiState ui;
    auto widget = make_widget();
    overlay_api::OverlayStore store;
    widget.set_overlay_store(store);
    // The layer is hidden by id before anything is loaded. A load must leave it visible, as the
    // last check on the layer expects, or the user would see no effect.
    widget.set_layer_visible("kml-area", false);
    // Builds a new list for each load, because the function receives the items by value.
    auto items = [] {
        overlay_api::Item::Marker m;
        m.id = "pt-1";
        m.lat = 1;
        m.lon = 2;
        return std::vector<overlay_api::Item>{overlay_api::Item{m}};
    };
    // The colour depends on the paths already listed: none gives the first colour, one gives the
    // second. It is therefore asked for before the new path is added.
    EXPECT_EQ(kml_default_colour(ui.kml_paths), "#00c0ff");
    EXPECT_EQ(kml_loaded(ui, widget, "/maps/Area.kml", items()),
              (views::Status{protocol::FeedbackLevel::Ok, "Loaded 1 features from Area.kml"}));
    EXPECT_EQ(kml_default_colour(ui.kml_paths), "#ff8c00");
    kml_loaded(ui, widget, "/maps/Area.kml", items());
    EXPECT_EQ(ui.kml_paths, (std::vector<std::string>{"/maps/Area.kml"}));
    const auto infos = widget.overlay_layer_infos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].id, "kml-area");
    EXPECT_EQ(infos[0].name, "Area.kml");
    EXPECT_TRUE(infos[0].visible);

    // A failure becomes an error message that carries its cause. The path is not added, so the
    // list still holds the one good file.
    const views::Status failed = kml_loaded(ui, widget, "/maps/x.kml", fail("read failed: nope"));
    EXPECT_EQ(failed, (views::Status{protocol::FeedbackLevel::Error,
                                     "KML load failed: read failed: nope"}));
    EXPECT_EQ(ui.kml_paths.size(), 1u);
}

// --- File chooser and file jobs ------------------------------------------------------------------

TEST(MapFiles, PurposesNameTheMarkerWindow) {
    // The chooser hands the purpose text back with its answer, so the serial written into it is
    // what leads the answer to the right window.
    EXPECT_EQ(markers_import_purpose(7), "markers-import:7");
    EXPECT_EQ(markers_export_purpose(7), "markers-export:7");
    struct Case {
        const char* purpose;
        std::optional<std::uint64_t> serial;
    };
    // Everything after the prefix must be one unsigned 64-bit number. The largest,
    // 18446744073709551615, is accepted and one more is not. A sign, a trailing letter or an empty
    // rest gives no serial.
    const Case cases[] = {{"markers-import:7", 7},
                          {"markers-import:18446744073709551615", UINT64_MAX},
                          {"markers-import:18446744073709551616", std::nullopt}, // too big
                          {"markers-import:", std::nullopt},
                          {"markers-import:7x", std::nullopt},
                          {"markers-import:-7", std::nullopt},
                          {"markers-export:7", std::nullopt}, // the other prefix
                          {"kml", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.purpose);
        EXPECT_EQ(purpose_serial(c.purpose, markers_import_prefix), c.serial);
    }
}

TEST(MapFiles, LoadKmlAsksForTheChooserOrSaysThereIsNone) {
    const Outcome absent = choose_kml(Chooser::Absent);
    EXPECT_EQ(absent, (Outcome{views::Status{protocol::FeedbackLevel::Warn,
                                             "File dialogs are not available"}}));
    // A chooser that is already open gets the same request as a ready one. Only an absent one is
    // answered here, with a warning.
    for (const Chooser chooser : {Chooser::Open, Chooser::Ready}) {
        const Outcome outcome = choose_kml(chooser);
        const auto* request = std::get_if<views::ChooseFile>(&outcome);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->request.purpose, "kml");
        EXPECT_EQ(request->request.kind, file_dialog::Kind::Open);
        EXPECT_EQ(request->request.extensions, (std::vector<std::string>{"kml", "kmz"}));
    }
}

// The chooser's answers: the error first, then the job; a job only for the marker window that
// asked, which keeps waiting for it; any other answer gives the window its buttons back.
TEST(MapFiles, AnswersBecomeFileJobsOfTheWindowThatAsked) {
    overlay_api::OverlayStore store;
    auto window = [&](std::uint64_t serial, std::optional<std::string> pending) {
        OpsManagerUi w = OpsManagerUi::from_store(store, serial);
        // Puts the window in the state it has while a chooser is open: busy, and for an export
        // holding the content to be written.
        w.file_busy = true;
        w.pending_export = std::move(pending);
        return w;
    };
    using Answer = file_dialog::Answer;
    struct Case {
        const char* name;
        Answer answer;
        Outcomes want;
        bool still_busy;
    };
    // The window under test has serial 3. A path starts a job and keeps it busy; an answer with
    // neither path nor error is a cancel and frees it. The answer for serial 2 starts nothing and
    // leaves window 3 busy, since its own answer is still due.
    const Case cases[] = {
        {"import", {"markers-import:3", "/m/in.csv", {}}, {ImportMarkers{3, "/m/in.csv"}}, true},
        {"import cancelled", {"markers-import:3", {}, {}}, {}, false},
        {"import of an earlier window", {"markers-import:2", "/m/in.csv", {}}, {}, true},
        {"export",
         {"markers-export:3", "/m/out.json", {}},
         {ExportMarkers{3, "/m/out.json", "[]"}},
         true},
        {"export cancelled", {"markers-export:3", {}, {}}, {}, false},
        {"chooser failed",
         {"markers-export:3", {}, "zenity: not found"},
         {views::Status{protocol::FeedbackLevel::Error, "zenity: not found"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapUiState ui;
        ui.ops_manager = window(3, "[]");
        Outcomes out;
        take_answer(ui, c.answer, out);
        EXPECT_EQ(out, c.want);
        // The answer may change the window but must not close it, whatever the outcome.
        ASSERT_TRUE(ui.ops_manager);
        EXPECT_EQ(ui.ops_manager->file_busy, c.still_busy);
        // The export's content goes with its answer, whatever the answer.
        EXPECT_EQ(ui.ops_manager->pending_export.has_value(),
                  !std::string_view(c.answer.purpose).starts_with("markers-export"));
    }

    // A KML file: the layer colour follows the saved layers.
    MapUiState ui;
    ui.kml_paths = {"/maps/a.kml"};
    Outcomes out;
    take_answer(ui, {"kml", "/maps/b.kml", {}}, out);
    take_answer(ui, {"kml", {}, {}}, out); // cancelled
    // One path is already saved, so the job carries the second colour. The cancelled answer added
    // nothing, neither a job nor a message.
    EXPECT_EQ(out, (Outcomes{LoadKml{"/maps/b.kml", kml_default_colour(ui.kml_paths)}}));
}

TEST(MapFiles, ResultsReachOnlyTheWindowTheyAreFor) {
    overlay_api::OverlayStore store;
    MapUiState ui;
    auto widget = make_widget();
    ui.ops_manager = OpsManagerUi::from_store(store, 4);
    ui.ops_manager->file_busy = true;
    ops_manager::Row row;
    row.kind = ops_manager::RowKind::Flag;
    row.label = "Gate";
    Outcomes out;
    // The result is for serial 3 while window 4 is open. It is dropped whole: no rows arrive and
    // the busy state stays, because window 4 still waits for its own job.
    take_result(ui, widget, {FileResult::MarkersImported{3, std::vector{row}}}, out);
    EXPECT_TRUE(ui.ops_manager->editor.rows.empty()); // an earlier window's
    EXPECT_TRUE(ui.ops_manager->file_busy);
    take_result(ui, widget, {FileResult::MarkersImported{4, std::vector{row}}}, out);
    ASSERT_EQ(ui.ops_manager->editor.rows.size(), 1u);
    EXPECT_EQ(ui.ops_manager->editor.rows[0].label, "Gate");
    EXPECT_FALSE(ui.ops_manager->file_busy);

    // Set again by hand because the import above cleared it. A failed export has to free the
    // window too, or its file buttons would stay blocked.
    ui.ops_manager->file_busy = true;
    take_result(ui, widget, {FileResult::MarkersExported{4, "/m/out.csv", fail("disk full")}}, out);
    EXPECT_FALSE(ui.ops_manager->file_busy);
    EXPECT_TRUE(ui.ops_manager->editor.error);
    EXPECT_TRUE(out.empty()); // the window shows it

    // A KML load belongs to no window, so its failure goes out as a general status message.
    take_result(ui, widget, {FileResult::KmlLoaded{"/maps/x.kml", fail("not a KML file")}}, out);
    EXPECT_EQ(out, (Outcomes{views::Status{protocol::FeedbackLevel::Error,
                                           "KML load failed: not a KML file"}}));
}

// --- Vehicle menu --------------------------------------------------------------------------------

TEST(MapVehicleMenu, Visibility) {
    FcState s;
    s.connected = true;
    EXPECT_FALSE(vehicle_menu(s)); // no parameters yet
    // Being present is what counts: a power of 0 still brings up the video section. An unrelated
    // parameter, tried further down, does not open the menu.
    s.params = params({{"VTX_POWER", 0}});
    auto m = vehicle_menu(s);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->vtx);
    EXPECT_FALSE(m->gps1 || m->gps2);
    s.params = params({{"BATT_CAPACITY", 0}});
    EXPECT_FALSE(vehicle_menu(s));
    s.params = params({{"GPS1_TYPE", 1}, {"GPS2_TYPE", 1}});
    m = vehicle_menu(s);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->gps1 && m->gps2);
    // The parameters are still in the state, but without a link they could not be written, so the
    // menu goes away.
    s.connected = false;
    EXPECT_FALSE(vehicle_menu(s));
}

TEST(MapVehicleMenu, SingleReceiverLabelFollowsThePrimary) {
    FcState s;
    s.connected = true;
    // Only the first receiver has a type, but the primary is number 1 counted from 0, the second.
    // The label follows the primary and its type text is empty. Without GPS_PRIMARY the first is
    // assumed.
    s.params = params({{"GPS_TYPE", 2}, {"GPS_PRIMARY", 1}});
    EXPECT_EQ(single_gps_text(*vehicle_menu(s)), "GPS2: ");
    s.params = params({{"GPS_TYPE", 2}});
    EXPECT_EQ(single_gps_text(*vehicle_menu(s)), "GPS1: uBlox [2]");
}

TEST(MapVehicleMenu, WritesCarryTheParameterType) {
    // Uses type 6, which differs from both fallbacks below, to show that a write repeats the type
    // found in the table.
    const auto typed = params({{"GPS_PRIMARY", 0}, {"VTX_POWER", 200}}, 6);
    using Set = Command::SetParam;
    const auto info = [](const char* text) {
        return protocol::ConsoleLine{protocol::LogLevel::Info, text};
    };
    // The receiver is chosen counting from 1 and written counting from 0, so choosing 2 sends 1.0.
    // The console line keeps the number the user sees.
    EXPECT_EQ(choose_gps_primary(typed, 2),
              (Outcomes{views::Send{Set{"GPS_PRIMARY", 1.0f, 6}}, info("GPS Primary → GPS2")}));
    // When the table lacks the parameter, each write has a fallback type of its own: 1 for the
    // primary receiver, 9 for the video power.
    EXPECT_EQ(choose_gps_primary({}, 1)[0], (Outcome{views::Send{Set{"GPS_PRIMARY", 0.0f, 1}}}));
    EXPECT_EQ(choose_vtx_power({}, 500), (Outcomes{views::Send{Set{"VTX_POWER", 500.0f, 9}},
                                                   info("VTX power requested: 500mW")}));
    EXPECT_EQ(choose_vtx_power(typed, 25)[0], (Outcome{views::Send{Set{"VTX_POWER", 25.0f, 6}}}));
}

// --- Favourites ----------------------------------------------------------------------------------

TEST(MapFavourites, AddJumpAndStaleRemoval) {
    MapUiState ui;
    auto widget = make_widget();
    FcState s;
    // The spot to save is the map centre until a home position is valid. After that the home wins,
    // although the map has not moved.
    ReferenceSpot spot = reference_spot(s, widget);
    EXPECT_EQ(reference_text(spot), "saves map center: 50.45000, 30.52000");
    s.home_valid = true;
    s.home_lat = 48.1;
    s.home_lon = 11.5;
    spot = reference_spot(s, widget);
    EXPECT_EQ(spot.description, "home position");

    // A name of blanks counts as empty, and the coordinates to five decimals take its place. Other
    // names lose their outer blanks, and the field is cleared after saving.
    ui.fav_name = "  \t ";
    EXPECT_EQ(add_favourite(ui, spot).text,
              "Favourite '48.10000, 11.50000' saved (48.10000, 11.50000)");
    ui.fav_name = "  Field A  ";
    EXPECT_EQ(add_favourite(ui, spot).text, "Favourite 'Field A' saved (48.10000, 11.50000)");
    EXPECT_EQ(ui.fav_name, "");
    ui.fav_name = "Field A";
    add_favourite(ui, spot);
    ASSERT_EQ(ui.favourites.size(), 3u); // duplicates kept
    EXPECT_EQ(ui.favourites[1], (FavLocation{"Field A", 48.1, 11.5}));
    EXPECT_EQ(ui.favourites[2], ui.favourites[1]);

    // A jump moves the centre and stops following but leaves the zoom alone. 12 is set here so
    // that a reset to another level would show.
    widget.zoom = 12;
    EXPECT_EQ(jump_to_favourite(widget, ui.favourites[1]).text,
              "Map jumped to 'Field A' (48.10000, 11.50000)");
    EXPECT_FALSE(widget.follow);
    EXPECT_EQ(widget.zoom, 12);
    EXPECT_EQ(widget.center_lat, 48.1);

    // With three favourites the valid indices are 0 to 2. For 3 the check also clears the pending
    // removal, so an outdated index cannot later point at another entry.
    ui.pending_fav_remove = 3;
    EXPECT_FALSE(fav_remove_shown(ui));
    EXPECT_FALSE(ui.pending_fav_remove);
    ui.pending_fav_remove = 2;
    EXPECT_TRUE(fav_remove_shown(ui));
}

// --- Offline maps --------------------------------------------------------------------------------

TEST(MapOffline, EstimateAndCap) {
    struct Case {
        std::uint64_t tiles;
        bool enabled, too_many;
        const char* text;
    };
    // The sizes match 15 KB a tile: 1,000 tiles are 15,000 / 1,024, rounded to 15 MB. The cap of
    // 20,000 is still allowed and one more is too many. Zero tiles disable the download without
    // being too many.
    const Case cases[] = {{20000, true, false, "~20000 tiles, ~293 MB"},
                          {20001, false, true, "~20001 tiles, ~293 MB"},
                          {0, false, false, "~0 tiles, ~0 MB"},
                          {1000, true, false, "~1000 tiles, ~15 MB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiles);
        const OfflineEstimate e = offline_estimate(c.tiles);
        EXPECT_EQ(e.download_enabled, c.enabled);
        EXPECT_EQ(e.too_many, c.too_many);
        EXPECT_EQ(e.text, c.text);
    }
}

TEST(MapOffline, ZoomRangeNeverInverts) {
    using ::tiles::MapKind;
    // The current zoom is the lower end of the range. Terrain ends at 15, so a map at 16 must have
    // its lower end pulled down too, or the range would run from 16 to 15.
    const ZoomRange terrain = offline_zoom_range(16, MapKind::Terrain);
    EXPECT_EQ(terrain, (ZoomRange{15, 15}));
    EXPECT_EQ(offline_zoom_clamped(18, terrain), 15);
    EXPECT_EQ(offline_zoom_clamped(17, offline_zoom_range(18, MapKind::Map)), 18);
    EXPECT_EQ(offline_zoom_clamped(3, offline_zoom_range(10, MapKind::Map)), 10);
    // std::clamp is undefined when the low bound exceeds the high one, so such a range has to be
    // handled before it. The upper bound, 5, is the result.
    EXPECT_EQ(offline_zoom_clamped(7, ZoomRange{12, 5}), 5); // a bad range never reaches clamp

    MapUiState ui;
    // Opening raises the maximum zoom to the current level when it is lower. The second opening,
    // at 3, keeps the 18 from before.
    open_offline(ui, 18);
    EXPECT_TRUE(ui.show_offline);
    EXPECT_EQ(ui.offline_max_zoom, 18);
    open_offline(ui, 3);
    EXPECT_EQ(ui.offline_max_zoom, 18); // never lowered
    // Terrain counts no separate elevation tiles.
    const ::tiles::Bounds b{50.4, 50.5, 30.4, 30.6};
    EXPECT_LT(::tiles::region_tile_count(b, 15, MapKind::Terrain),
              ::tiles::region_tile_count(b, 15, MapKind::Map));
}

TEST(MapOffline, ProgressTexts) {
    // Failed tiles count as finished: 60 + 30 + 10 makes 100 of 100, so the bar reaches its end
    // despite failures.
    OfflineProgress p = offline_progress({60, 30, 10}, 100);
    EXPECT_EQ(p.fraction, 1.0f);
    EXPECT_EQ(p.bar_text, "100/100 tiles");
    EXPECT_EQ(p.counts_text, "60 downloaded, 30 already cached, 10 failed");
    // A total of 0 gives a full bar instead of a division by zero. The failed count is left out of
    // the text when it is 0.
    p = offline_progress({5, 0, 0}, 0);
    EXPECT_EQ(p.counts_text, "5 downloaded, 0 already cached");
    EXPECT_EQ(p.fraction, 1.0f);
}

} // namespace views_map_model_test
