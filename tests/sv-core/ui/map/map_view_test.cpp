/*
 * Checks the arithmetic behind the map view: converting between coordinates and screen pixels,
 * measuring bearings and distances, stepping the zoom, panning, and writing the cursor readout.
 * Everything here is called as a function on plain values, with no ImGui frame and no widget.
 * State that spans frames, such as the time of the last key step or the pinch accumulator, is
 * passed in and handed back, so a caller has to store the returned value for the next call.
 * Expected numbers come from Web Mercator with 256-pixel tiles or from a spherical Earth.
 */
#include "ui/map/map_view.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace core_ui_map_map_view_test {

namespace {

using tiles::LatLon;
using namespace std::chrono_literals;

TEST(MapProjection, CentreMapsToScreenCentreAndRoundTrips) {
    const ImVec2 centre(500, 350);
    const map::Projection view{14, 50.45, 30.52, centre};
    const ImVec2 c = view.to_screen(50.45, 30.52);
    EXPECT_FLOAT_EQ(c.x, 500);
    EXPECT_FLOAT_EQ(c.y, 350);

    // Two screen corners and one fractional point, so that an error in scale, axis direction or
    // rounding would show.
    for (const ImVec2 p : {ImVec2(0, 0), ImVec2(1000, 700), ImVec2(123.5f, 640.25f)}) {
        const LatLon g = view.to_geo(p);
        const ImVec2 back = view.to_screen(g.lat, g.lon);
        EXPECT_NEAR(back.x, p.x, 1e-3);
        EXPECT_NEAR(back.y, p.y, 1e-3);
    }
}

TEST(MapProjection, AntimeridianWrapsTheShortWay) {
    // The view is just west of the antimeridian; a point just east of it is drawn to the right.
    const map::Projection view{10, 0.0, 179.99, ImVec2(400, 300)};
    const ImVec2 east = view.to_screen(0.0, -179.99);
    const double m = view.metres_per_px();
    const double expected_px = 0.02 * 111319.49 / m; // 0.02° of longitude on the equator
    EXPECT_GT(east.x, 400.0f);
    // At zoom 10 the world is 2^18 pixels wide, so 0.02° is about 14.6 pixels. Without wrapping,
    // the point would land nearly a whole world width to the left.
    EXPECT_NEAR(east.x - 400.0f, expected_px, 0.5);
    // And the other way round.
    const map::Projection west_view{10, 0.0, -179.99, ImVec2(400, 300)};
    EXPECT_LT(west_view.to_screen(0.0, 179.99).x, 400.0f);
}

TEST(MapProjection, StaysSubPixelExactAtZoomTwenty) {
    const map::Projection view{20, 50.0, 30.0, ImVec2(0, 0)};
    // One pixel east at zoom 20 is 360 / 2^28 degrees.
    const double one_px = 360.0 / std::ldexp(1.0, 28);
    // World coordinates at this zoom reach 2^28 pixels, and near longitude 30 neighbouring floats
    // are 16 pixels apart. The offset from the centre therefore has to be taken in double
    // precision before it is narrowed to a float.
    EXPECT_NEAR(view.to_screen(50.0, 30.0 + one_px).x, 1.0f, 1e-3);
    EXPECT_NEAR(view.to_screen(50.0, 30.0 + 1000 * one_px).x, 1000.0f, 1e-2);
}

TEST(MapProjection, ScreenToGeoIsNeitherWrappedNorClamped) {
    const map::Projection view{0, 0.0, 170.0, ImVec2(0, 0)};
    // At zoom 0 the world is 256 pixels wide, so 100 pixels is about 140.6° and the result is near
    // 310.6. A caller that needs a longitude within ±180 must wrap it itself.
    EXPECT_GT(view.to_geo(ImVec2(100, 0)).lon, 180.0);
}

TEST(BearingDist, EquatorEastAndMeridianNorth) {
    const map::BearingDist east = map::bearing_dist(0, 0, 0, 1);
    // One degree on a sphere of radius 6371 km: 6371000 · π / 180 is about 111195 m.
    EXPECT_NEAR(east.distance_m, 111195.0, 1.0);
    EXPECT_FLOAT_EQ(east.bearing_deg, 90.0f);
    const map::BearingDist north = map::bearing_dist(0, 0, 1, 0);
    EXPECT_FLOAT_EQ(north.bearing_deg, 0.0f);
    const map::BearingDist west = map::bearing_dist(0, 0, 0, -1);
    // Westward bearings come back as 270, not -90.
    EXPECT_FLOAT_EQ(west.bearing_deg, 270.0f);
    EXPECT_EQ(map::bearing_dist(10, 10, 10, 10).distance_m, 0.0);
}

TEST(FormatDistance, MetresBelowOneKilometre) {
    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in metres and then
    // rounds up to "1000 m".
    EXPECT_EQ(map::format_distance(999.6), "1000 m");
    EXPECT_EQ(map::format_distance(1000.0), "1.00 km");
    EXPECT_EQ(map::format_distance(420.0), "420 m");
    EXPECT_EQ(map::format_distance(1500.0), "1.50 km");
}

TEST(MapZoom, CeilingDependsOnKind) {
    EXPECT_EQ(map::zoom_ceiling(tiles::MapKind::Hybrid), 20);
    EXPECT_EQ(map::zoom_ceiling(tiles::MapKind::Terrain), 15);
}

TEST(MapZoom, WheelStepsOneLevelWithinLimits) {
    // Just the sign of the wheel movement counts: 3.0 still gives one level, and -0.1 is enough
    // for a full level down.
    EXPECT_EQ(map::wheel_zoom(10, 3.0f, 20), 11);
    EXPECT_EQ(map::wheel_zoom(10, -0.1f, 20), 9);
    EXPECT_EQ(map::wheel_zoom(20, 1.0f, 20), 20);
    EXPECT_EQ(map::wheel_zoom(15, 1.0f, 15), 15);
    EXPECT_EQ(map::wheel_zoom(0, -1.0f, 20), 0);
    EXPECT_EQ(map::wheel_zoom(7, 0.0f, 20), 7);
}

TEST(MapZoom, KeysAtMostOneStepPerInterval) {
    const timebase::SteadyTime t0(24h);
    // One second back, well past the interval, so calls using it are free to step.
    const auto last = t0 - 1s;
    EXPECT_EQ(map::key_zoom(5, true, false, 20, last, t0).zoom, 6);
    // 199 ms after a step nothing happens, not even a stamp.
    const map::KeyZoom soon = map::key_zoom(6, true, false, 20, t0, t0 + 199ms);
    EXPECT_EQ(soon.zoom, 6);
    EXPECT_FALSE(soon.stamped);
    // The interval is inclusive: exactly 200 ms after the last step the next one is allowed.
    EXPECT_EQ(map::key_zoom(6, true, false, 20, t0, t0 + 200ms).zoom, 7);
    // Plus and Minus together: unchanged, but the time is stamped.
    const map::KeyZoom both = map::key_zoom(6, true, true, 20, last, t0);
    EXPECT_EQ(both.zoom, 6);
    EXPECT_TRUE(both.stamped);
    // At the limits the key still stamps but the zoom stays.
    const map::KeyZoom top = map::key_zoom(20, true, false, 20, last, t0);
    EXPECT_EQ(top.zoom, 20);
    EXPECT_TRUE(top.stamped);
    EXPECT_EQ(map::key_zoom(0, false, true, 20, last, t0).zoom, 0);
    // With no key held nothing is stamped, so idle frames do not push the next step back.
    EXPECT_FALSE(map::key_zoom(5, false, false, 20, last, t0).stamped);
}

TEST(MapZoom, PinchAccumulates) {
    // Two frames of 1.2 pass 1.4 on the second.
    map::PinchZoom p = map::pinch_zoom(10, 1.0f, 1.2f, 20);
    EXPECT_EQ(p.zoom, 10);
    EXPECT_FLOAT_EQ(p.accum, 1.2f);
    // The factors multiply: 1.2 · 1.2 = 1.44 passes the threshold. The step resets the accumulator
    // to 1.0 and drops the excess.
    p = map::pinch_zoom(p.zoom, p.accum, 1.2f, 20);
    EXPECT_EQ(p.zoom, 11);
    EXPECT_FLOAT_EQ(p.accum, 1.0f);
    // Outwards.
    p = map::pinch_zoom(11, 1.0f, 0.7f, 20);
    EXPECT_EQ(p.zoom, 10);
    EXPECT_FLOAT_EQ(p.accum, 1.0f);
    // At the ceiling it keeps accumulating and does not reset.
    p = map::pinch_zoom(20, 1.0f, 1.5f, 20);
    EXPECT_EQ(p.zoom, 20);
    EXPECT_FLOAT_EQ(p.accum, 1.5f);
    // Holding at the limit keeps multiplying, 1.5 · 1.5 = 2.25, because a reset comes with a step
    // or with the end of the gesture.
    p = map::pinch_zoom(20, p.accum, 1.5f, 20);
    EXPECT_FLOAT_EQ(p.accum, 2.25f);
    // At zoom 0 outwards likewise.
    EXPECT_EQ(map::pinch_zoom(0, 1.0f, 0.5f, 20).zoom, 0);
    // Without a gesture the accumulation resets.
    EXPECT_FLOAT_EQ(map::pinch_zoom(20, 2.25f, std::nullopt, 20).accum, 1.0f);
}

TEST(MapPan, DragClampsLatitudeAndWrapsLongitude) {
    // Dragging down shows more of the north.
    EXPECT_GT(map::drag_pan(50.0, 30.0, 10, 0.0f, 10.0f).lat, 50.0);
    // Zoom 2 makes 500 pixels far more than the remaining 0.01°, so the result has to be exactly
    // the limit.
    EXPECT_EQ(map::drag_pan(84.99, 0.0, 2, 0.0f, 500.0f).lat, 85.0);
    EXPECT_EQ(map::drag_pan(-84.99, 0.0, 2, 0.0f, -500.0f).lat, -85.0);

    // Dragging right moves the centre west; past −180 it continues from +180.
    const double m = map::metres_per_pixel(0.0, 5);
    const float dx = static_cast<float>(2.0 * 111320.0 / m); // about 2° of longitude
    const LatLon c = map::drag_pan(0.0, -179.0, 5, dx, 0.0f);
    // -179 minus 2 is -181, which wraps to 179.
    EXPECT_NEAR(c.lon, 179.0, 1e-3);
    EXPECT_NEAR(map::drag_pan(0.0, 179.0, 5, -dx, 0.0f).lon, -179.0, 1e-3);
}

TEST(CursorReadout, PiecesAppearOnlyWhenKnown) {
    map::ReadoutInputs in;
    in.lat = 50.45;
    in.lon = 30.52;
    const std::string bare = map::readout_text(in);
    // With default settings MGRS is shown and UCS-2000 is not.
    EXPECT_TRUE(bare.starts_with("50.450000, 30.520000  MGRS: 36U"));
    EXPECT_EQ(bare.find(" m  "), std::string::npos);
    EXPECT_EQ(bare.find("x: "), std::string::npos);

    in.elevation_m = 179.6f;
    // Home lies 0.02° west of the cursor and the feed 0.01° south of it. Bearings run from them to
    // the cursor, which gives H 90° and V 0°.
    in.home = LatLon{50.45, 30.50};
    in.feed0 = LatLon{50.44, 30.52};
    in.show_mgrs = false;
    in.show_ucs = true;
    const std::string full = map::readout_text(in);
    EXPECT_TRUE(full.starts_with("50.450000, 30.520000  180 m  H 90° · 1.42 km  V 0° · 1.11 km  "
                                 "x: "))
        << full;
    EXPECT_EQ(full.find("MGRS"), std::string::npos);

    // Outside the UCS-2000 zones and the MGRS bands nothing is added.
    map::ReadoutInputs far;
    far.lat = 85.0;
    far.lon = -100.0;
    far.show_ucs = true;
    // Exact equality also shows that a failed conversion leaves neither a label nor trailing
    // spaces behind.
    EXPECT_EQ(map::readout_text(far), "85.000000, -100.000000");
}

TEST(PickAim, IgnoresPointsNearTheAnchorAndMeasuresTheRest) {
    const ImVec2 a(100, 100);
    // Exactly 8 pixels is still too near. The next point is about 7.1 pixels away in a straight
    // line, so the distance is measured diagonally, not per axis.
    EXPECT_FALSE(map::pick_aim(a, ImVec2(108, 100), 0.0, 10));
    EXPECT_FALSE(map::pick_aim(a, ImVec2(105, 105), 0.0, 10));
    const auto east = map::pick_aim(a, ImVec2(200, 100), 0.0, 10);
    ASSERT_TRUE(east);
    EXPECT_FLOAT_EQ(east->bearing_deg, 90.0f);
    EXPECT_FLOAT_EQ(east->length_px, 100.0f);
    EXPECT_NEAR(east->ground_m, 100.0 * map::metres_per_pixel(0.0, 10), 1e-6);
    // Screen y grows downwards, so a smaller y means north.
    const auto up = map::pick_aim(a, ImVec2(100, 50), 0.0, 10);
    ASSERT_TRUE(up);
    EXPECT_FLOAT_EQ(up->bearing_deg, 0.0f);
    const auto west = map::pick_aim(a, ImVec2(50, 100), 0.0, 10);
    ASSERT_TRUE(west);
    EXPECT_FLOAT_EQ(west->bearing_deg, 270.0f);
    EXPECT_EQ(map::pick_label(map::PickAim{270.0f, 10.0f, 420.0}), "270° · 420 m");
}

TEST(ReduceBearing, IntoZeroTo360) {
    EXPECT_FLOAT_EQ(map::reduce_bearing(-90.0f), 270.0f);
    EXPECT_FLOAT_EQ(map::reduce_bearing(360.0f), 0.0f);
    EXPECT_FLOAT_EQ(map::reduce_bearing(725.0f), 5.0f);
    // Adding 360 to so small a negative number in single precision rounds to exactly 360, which is
    // outside the half-open range.
    EXPECT_LT(map::reduce_bearing(-1e-9f), 360.0f);
}

} // namespace

} // namespace core_ui_map_map_view_test
