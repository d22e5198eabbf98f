/*
 * Draws overlay layers through a painter that records shapes instead of rendering them, then
 * checks their kind, colour, size and order. A test installs a layer with put(), may advance the
 * manual clock, calls draw() and reads the recording, which holds the latest frame only. The
 * result of draw() tells whether an animation still needs another frame. A last test covers the
 * colour conversion alone.
 */
#include "recording_painter.hpp"
#include "ui/map/overlay_draw.hpp"

#include <gtest/gtest.h>

namespace core_ui_map_overlay_draw_test {

namespace {

using map_test::RecordingPainter;
using map_test::Shape;
using overlay_api::Item;
using namespace std::chrono_literals;

// The equator's 40075017 m spread over 256 × 2^10 = 262144 pixels.
constexpr double equator_m_z10 = 152.874; // metres per pixel at zoom 10 on the equator

class OverlayDrawTest : public ::testing::Test {
protected:
    // Must stay above the store, which is constructed from it: members are initialised in the
    // order of declaration.
    timebase::ManualClock clock;
    overlay_api::OverlayStore store{clock};
    RecordingPainter p;
    map::HiddenLayers hidden;
    // Latitude and longitude 0 lie at pixel (500, 350), the middle of the 1000 × 700 area, so
    // expected positions are offsets from there.
    map::OverlayView view{{{0, 0}, {1000, 700}}, {10, 0.0, 0.0, ImVec2(500, 350)}, {}, {}, {}};

    bool draw() {
        p.clear();
        // Taken anew for each frame, so advancing the clock shows its effect at the next draw().
        view.now = clock.steady();
        return store.with_layers([&](overlay_api::LayerMap& layers) {
            return map::draw_overlay_layers(p, layers, hidden, view);
        });
    }
    // Installs a layer as the store keeps it, every item received now (the upload's checks
    // would refuse some of the cases here, such as a lifetime of 0 or an unreadable colour).
    void put(std::string_view id, float default_ttl, std::vector<Item> items) {
        store.with_layers([&](overlay_api::LayerMap& layers) {
            overlay_api::Layer layer;
            layer.name = std::string(id);
            layer.default_ttl_s = default_ttl;
            layer.updated_at = clock.steady();
            for (Item& item : items)
                layer.items.push_back({std::move(item), clock.steady(), clock.steady()});
            // Replaces a layer of the same name whole and restarts its times. The store holds
            // copies, so a test that changes its item must put it again before drawing.
            layers.insert_or_assign(std::string(id), std::move(layer));
        });
    }
    // No ttl leaves the lifetime to the layer's default, whereas 0 means that the item does not
    // expire.
    static Item marker(std::string id, std::optional<float> ttl = std::nullopt) {
        Item::Marker m;
        m.id = std::move(id);
        m.color = "#00ff00";
        m.ttl_s = ttl;
        return Item{m};
    }
};

TEST_F(OverlayDrawTest, ItemLifetimes) {
    put("feed", 5.0f, {marker("forever", 0.0f), marker("default")});
    draw();
    EXPECT_EQ(p.count(Shape::Kind::CircleFilled), 2u);
    clock.advance(5s);
    // Exactly 5 s old still counts as alive; the millisecond added below ends it.
    draw();
    EXPECT_EQ(p.count(Shape::Kind::CircleFilled), 2u);
    clock.advance(1ms);
    draw();
    EXPECT_EQ(p.count(Shape::Kind::CircleFilled), 1u); // only the one with ttl_s 0
}

TEST_F(OverlayDrawTest, HiddenLayersDrawNothingAndRequestNoRedraw) {
    Item::Pulse pulse;
    pulse.id = "p";
    pulse.color = "#ff0000";
    put("alerts", 0.0f, {Item{pulse}});
    EXPECT_TRUE(draw());
    EXPECT_EQ(p.count(Shape::Kind::Circle), 1u);
    hidden.insert("alerts");
    // The pulse is still running, but in a hidden layer it must not keep the map redrawing.
    EXPECT_FALSE(draw());
    EXPECT_TRUE(p.shapes.empty());
}

TEST_F(OverlayDrawTest, PulseRingGrowsFadesAndEnds) {
    Item::Pulse pulse;
    pulse.id = "p";
    pulse.color = "#ff0000";
    pulse.duration_s = 0.0f; // animates over 0.1 s
    put("a", 0.0f, {Item{pulse}});
    draw();
    auto ring = p.of(Shape::Kind::Circle).at(0);
    EXPECT_FLOAT_EQ(ring.radius, 11.0f);
    EXPECT_EQ(ring.colour.a, 220);
    clock.advance(50ms);
    draw();
    ring = p.of(Shape::Kind::Circle).at(0);
    // Halfway through the 0.1 s the ring has grown from 11 to 34 px and its alpha has halved from
    // 220 to 110.
    EXPECT_NEAR(ring.radius, 34.0f, 0.01);
    EXPECT_EQ(ring.colour.a, 110);
    clock.advance(50ms);
    // The layer's lifetime of 0 keeps the item stored, but its animation is over, so it draws
    // nothing and asks for no frame.
    EXPECT_FALSE(draw());
    EXPECT_TRUE(p.shapes.empty());

    pulse.id = "p2";          // a new pulse starts now
    pulse.duration_s = 10.0f; // held to 5 s
    put("a", 0.0f, {Item{pulse}});
    clock.advance(4900ms);
    EXPECT_TRUE(draw());
    clock.advance(100ms);
    // The full 5 s have passed and the pulse has ended, despite the 10 s it asked for.
    EXPECT_FALSE(draw());
}

TEST_F(OverlayDrawTest, CirclesTooSmallAreSkipped) {
    Item::Circle c;
    c.id = "c";
    c.radius_m = 100;
    c.color = "#0000ff";
    c.fill = true;
    c.label = "zone";
    put("a", 0.0f, {Item{c}});
    draw();
    EXPECT_TRUE(p.shapes.empty()); // about 0.65 px at zoom 10
    view.projection.zoom = 14;
    draw();
    const auto outline = p.of(Shape::Kind::Circle).at(0);
    // Four zoom levels more make a pixel 2^4 = 16 times smaller on the ground, about 9.55 m, so
    // 100 m become about 10.5 px.
    EXPECT_NEAR(outline.radius, 100.0 / (equator_m_z10 / 16), 0.01);
    EXPECT_EQ(outline.colour, map::unmultiplied(0, 0, 255, 150));
    EXPECT_EQ(p.of(Shape::Kind::CircleFilled).at(0).colour,
              theme::scaled(theme::rgb(0, 0, 255), 0.15f));
    EXPECT_TRUE(p.has_text("zone"));
}

TEST_F(OverlayDrawTest, LinesDashedOrSolid) {
    Item::Line l;
    l.id = "l";
    l.a = {0.0, 0.0};
    // A tenth of a degree east is about 73 px at this zoom, enough for several dashes and level,
    // so lengths can be read from x alone.
    l.b = {0.0, 0.1};
    l.color = "#ff0000";
    l.dash = true;
    put("a", 0.0f, {Item{l}});
    draw();
    const auto dashes = p.of(Shape::Kind::Line);
    ASSERT_GT(dashes.size(), 1u);
    // Dashes are drawn at 80 % opacity: 255 × 0.8 = 204, in the red channel too because colours
    // are premultiplied. The solid line below is opaque.
    EXPECT_EQ(dashes[0].colour, (theme::Rgba{204, 0, 0, 204}));
    EXPECT_NEAR(dashes[0].points[1].x - dashes[0].points[0].x, 8.0f, 1e-3);
    EXPECT_NEAR(dashes[1].points[0].x - dashes[0].points[1].x, 6.0f, 1e-3);
    l.dash = false;
    put("a", 0.0f, {Item{l}});
    draw();
    ASSERT_EQ(p.count(Shape::Kind::Line), 1u);
    EXPECT_EQ(p.of(Shape::Kind::Line)[0].colour, theme::rgb(255, 0, 0));
}

TEST_F(OverlayDrawTest, FadingPolylineAndWidth) {
    Item::Polyline pl;
    pl.id = "trk";
    pl.points = {{0.0, 0.0}, {0.0, 0.01}, {0.0, 0.02}};
    pl.color = "#ffffff";
    pl.fade = true;
    put("a", 0.0f, {Item{pl}});
    draw();
    const auto segs = p.of(Shape::Kind::Line);
    // Three points make two segments. Fading needs one line for each, since the alpha rises
    // towards the newest point; without it a single path is enough.
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].colour.a, 80);
    EXPECT_EQ(segs[1].colour.a, 150);
    pl.fade = false;
    put("a", 0.0f, {Item{pl}});
    draw();
    ASSERT_EQ(p.count(Shape::Kind::Path), 1u);
    EXPECT_EQ(p.of(Shape::Kind::Path)[0].width, 2.0f);
    // One point has no segment to draw, so the frame stays empty.
    pl.points.resize(1);
    put("a", 0.0f, {Item{pl}});
    draw();
    EXPECT_TRUE(p.shapes.empty());
}

TEST_F(OverlayDrawTest, MarkersByShapeRingAndLabel) {
    Item::Marker m;
    m.id = "m";
    m.color = "#123";
    m.shape = overlay_api::MarkerShape::Label;
    put("a", 0.0f, {Item{m}});
    draw();
    EXPECT_TRUE(p.shapes.empty()); // a text marker without text

    m.color = "red"; // unreadable colours are magenta
    m.shape = overlay_api::MarkerShape::Diamond;
    m.ring = overlay_api::RingStyle::Bright;
    m.label = "TGT";
    m.label_pos = overlay_api::LabelPos::Right;
    put("a", 0.0f, {Item{m}});
    draw();
    EXPECT_EQ(p.of(Shape::Kind::ConvexFilled).at(0).colour, map::magenta);
    const auto ring = p.of(Shape::Kind::Circle).at(0);
    EXPECT_EQ(ring.radius, 8.5f);
    EXPECT_EQ(ring.width, 2.5f);
    const Shape* label = p.find_text("TGT");
    ASSERT_NE(label, nullptr);
    // The text starts 11 px right of the marker at x = 500 and is white, whatever the marker's
    // colour.
    EXPECT_FLOAT_EQ(label->points[0].x, 511.0f);
    EXPECT_EQ(label->colour, map::white);
}

TEST_F(OverlayDrawTest, ArrowsWithAndWithoutLength) {
    Item::Arrow a;
    a.id = "a";
    a.bearing_deg = -270.0f; // east
    a.color = "#ff8c00";
    a.label = "E";
    put("a", 0.0f, {Item{a}});
    draw();
    auto shaft = p.of(Shape::Kind::Line).at(0);
    // The fixed shaft of an arrow without a length, the same 34 px along which the hit test picks
    // it.
    EXPECT_NEAR(shaft.points[1].x - shaft.points[0].x, 34.0f, 1e-3);
    // Without a length the label sits behind the base.
    const Shape* behind = p.find_text("E");
    ASSERT_NE(behind, nullptr);
    // The recorded point is the text's left edge. The recording painter makes each character 0.6
    // of the font size wide, so half of 0.6 × 11 leads to the centre, 16 px behind the base.
    EXPECT_NEAR(behind->points[0].x + 0.6f * 11 / 2, 500.0f - 16.0f, 1e-3);

    // At this zoom 1 m is about 0.007 px, which would leave no visible arrow.
    a.length_m = 1.0; // far below a pixel: held to 14
    put("a", 0.0f, {Item{a}});
    draw();
    shaft = p.of(Shape::Kind::Line).at(0);
    EXPECT_NEAR(shaft.points[1].x - shaft.points[0].x, 14.0f, 1e-3);
    const Shape* ahead = p.find_text("E");
    EXPECT_NEAR(ahead->points[0].x, 500.0f + 14.0f + 8.0f, 1e-3); // left-centre past the tip
}

TEST_F(OverlayDrawTest, RangeRowsFromHomeAndVehicle) {
    put("range", 0.0f, {map::make_range("rng-3", 0.0, 0.0)});
    draw();
    EXPECT_TRUE(p.has_text("#3"));
    // With neither a home nor a vehicle position there is nothing to measure from, and a dash
    // takes the place of the rows.
    EXPECT_TRUE(p.has_text("—"));

    // Bearings run from the reference to the marker: home lies to the west and so reads 90°, the
    // vehicle to the north and reads 180°. Each is 0.01° away, about 1112 m.
    view.home = tiles::LatLon{0.0, -0.01};
    view.feed0 = tiles::LatLon{0.01, 0.0};
    draw();
    const Shape* h = p.find_text("H 90° · 1.11 km");
    const Shape* v = p.find_text("V 180° · 1.11 km");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(p.has_text("—"));
    // The text is 11 px high and ends 9 px above the marker; the row for home stands 17 px higher.
    EXPECT_FLOAT_EQ(v->points[0].y + 11.0f, 350.0f - 9.0f); // the last row just above
    EXPECT_FLOAT_EQ(h->points[0].y, v->points[0].y - 17.0f);
    EXPECT_EQ(h->colour, map::ops_orange);
}

TEST_F(OverlayDrawTest, ShapesBeforeMarkersWithinALayer) {
    Item::Circle c;
    c.id = "c";
    // About 33 px at this zoom, well above the size below which circles are skipped.
    c.radius_m = 5000;
    c.color = "#0000ff";
    // The marker is put first on purpose: the order of drawing must come from the kind of item, so
    // that a shape does not cover a marker of its layer.
    put("a", 0.0f, {marker("first"), Item{c}});
    draw();
    ASSERT_EQ(p.shapes.size(), 3u);
    EXPECT_EQ(p.shapes[0].kind, Shape::Kind::Circle);       // the circle's outline
    EXPECT_EQ(p.shapes[1].kind, Shape::Kind::CircleFilled); // then the marker
}

TEST(ItemColour, StraightTextToPremultiplied) {
    EXPECT_EQ(map::item_colour("#ff8c00"), theme::rgb(255, 140, 0));
    // The text carries straight alpha, 0x80 = 128, and the result is premultiplied: 255 × 128 /
    // 255 = 128 for red.
    EXPECT_EQ(map::item_colour("#ff000080"), (theme::Rgba{128, 0, 0, 128}));
    // Four digits are not a form it reads, so this falls back to magenta just as a colour name
    // does.
    EXPECT_EQ(map::item_colour("#ff00"), map::magenta);
    EXPECT_EQ(map::item_colour("orange"), map::magenta);
    EXPECT_EQ(map::edge_colour(theme::Rgba{0, 0, 0, 0}), (theme::Rgba{0, 0, 0, 0}));
}

} // namespace

} // namespace core_ui_map_overlay_draw_test
