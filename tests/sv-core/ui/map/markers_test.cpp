/*
 * Exercises operator map markers from dialog text to a pick on the screen. Text fields are checked
 * and turned into add requests, the requests become items with fresh ids in the "ops" and "range"
 * layers, and a hit test finds the nearest such item under a pixel. The last test lists layers
 * with their visibility and staleness. Tests that store something use a store of their own over a
 * manual clock, so ids start at 1 and time passes just where a test advances it.
 */
#include "ui/map/markers.hpp"

#include <gtest/gtest.h>

namespace core_ui_map_markers_test {

namespace {

using overlay_api::Item;
using overlay_api::OverlayStore;
using namespace std::chrono_literals;

// Copies the ids in drawing order out of the callback, so callers hold nothing that belongs to the
// store. A missing layer gives an empty list; calling back() on that would be undefined.
std::vector<std::string> ids_of(const OverlayStore& store, std::string_view layer) {
    return store.with_layers([&](overlay_api::LayerMap& layers) {
        std::vector<std::string> out;
        if (const auto it = layers.find(std::string(layer)); it != layers.end())
            for (const auto& s : it->second.items)
                out.push_back(s.item.id());
        return out;
    });
}

// Returns a copy, so it stays valid after the callback ends. A missing layer or an index past the
// end throws from at() and fails the test.
Item item_at(const OverlayStore& store, std::string_view layer, std::size_t i) {
    return store.with_layers([&](overlay_api::LayerMap& layers) {
        return layers.at(std::string(layer)).items.at(i).item;
    });
}

TEST(OpsMarkers, FlagIdsCountUpPerLayer) {
    timebase::ManualClock clock;
    const OverlayStore store(clock);
    map::add_flag(store, 50, 30);
    EXPECT_EQ(ids_of(store, "ops"), std::vector<std::string>{"flag-1"});

    // A flag with a number of its own moves the sequence on: with flag-1 and flag-7 present the
    // next is flag-8, not flag-3 as a count of items would give.
    overlay_api::layer_add(store, "ops", map::make_flag("flag-7", 50, 30));
    map::add_flag(store, 50, 30);
    EXPECT_EQ(ids_of(store, "ops").back(), "flag-8");
    // With flag-8 gone flag-7 is the highest again, so the number 8 is handed out a second time.
    // Ids are therefore unique among the items present, not over time.
    overlay_api::layer_remove(store, "ops", "flag-8");
    map::add_flag(store, 50, 30);
    EXPECT_EQ(ids_of(store, "ops").back(), "flag-8");

    // Other kinds count on their own; distance markers live in "range".
    map::add_arrow(store, 50, 30, 10.0f, std::nullopt);
    map::add_range(store, 50, 30);
    EXPECT_EQ(ids_of(store, "ops").back(), "arr-1");
    EXPECT_EQ(ids_of(store, "range"), std::vector<std::string>{"rng-1"});
}

TEST(OpsMarkers, ItemsCarryTheOperatorColourAndNoLifetime) {
    const Item flag = map::make_flag("flag-1", 1, 2);
    const auto& m = std::get<Item::Marker>(flag.v);
    EXPECT_EQ(m.color, "#ff8c00");
    EXPECT_EQ(m.shape, overlay_api::MarkerShape::Flag);
    EXPECT_EQ(m.ring, overlay_api::RingStyle::None);
    EXPECT_EQ(m.label, "");
    // Tests that the optional is unset, which differs from a lifetime of 0. An item without its
    // own lifetime takes its layer's default.
    EXPECT_FALSE(m.ttl_s);

    // The blanks around the text are cut when the item is built, so this holds for callers that
    // bypass the dialog as well.
    const Item label_item = map::make_text_label("lbl-1", 1, 2, "  HQ  ");
    const auto& lbl = std::get<Item::Marker>(label_item.v);
    EXPECT_EQ(lbl.shape, overlay_api::MarkerShape::Label);
    EXPECT_EQ(lbl.label, "HQ");

    const Item range_item = map::make_range("rng-1", 1, 2);
    const auto& r = std::get<Item::Range>(range_item.v);
    EXPECT_EQ(r.color, "#ff8c00");
    EXPECT_FALSE(r.ttl_s);
}

TEST(OpsMarkers, ArrowBearingReducedAndLabelled) {
    // Bearings are brought into one turn when the item is built: -90 + 360 = 270. The label is
    // made from the reduced value.
    const Item arrow = map::make_arrow("arr-1", 1, 2, -90.0f, std::nullopt);
    const auto& a = std::get<Item::Arrow>(arrow.v);
    EXPECT_FLOAT_EQ(a.bearing_deg, 270.0f);
    EXPECT_EQ(a.label, "270°");
    EXPECT_FALSE(a.length_m);
    // The length is given in metres and the label picks the unit: 1500 reads "1.50 km" with two
    // decimals, 420 stays in whole metres. Reading from the temporary item works because it lives
    // until the end of the full expression.
    EXPECT_EQ(std::get<Item::Arrow>(map::make_arrow("a", 1, 2, -90.0f, 1500.0).v).label,
              "270° · 1.50 km");
    EXPECT_EQ(std::get<Item::Arrow>(map::make_arrow("a", 1, 2, 12.0f, 420.0).v).label,
              "12° · 420 m");
}

TEST(OpsMarkers, SectorLabelAndRadius) {
    // 370 - 360 = 10 for the bearing, while the opening angle and the radius in metres are kept as
    // given.
    const Item sector = map::make_sector("sec-1", 1, 2, 370.0f, 30.0f, 2500.0);
    const auto& s = std::get<Item::Sector>(sector.v);
    EXPECT_FLOAT_EQ(s.bearing_deg, 10.0f);
    EXPECT_FLOAT_EQ(s.fov_deg, 30.0f);
    EXPECT_EQ(s.radius_m, 2500.0);
    EXPECT_EQ(s.label, "10° · FOV 30° · 2.50 km");
}

TEST(RangeText, RowAndTag) {
    // 1500 m east along the equator.
    const double east = 1500.0 / 111194.93;
    // One degree is about 111195 m here, so the point lies about 0.0135° east. The bearing runs
    // from the first position to the second, hence 90°.
    EXPECT_EQ(map::range_row("H", 0, 0, 0, east), "H 90° · 1.50 km");
    // Only "rng-" followed by digits alone is shortened to "#" and the number. Without digits,
    // with a letter after them or with another prefix the id comes back whole.
    EXPECT_EQ(map::range_tag("rng-3"), "#3");
    EXPECT_EQ(map::range_tag("rng-x"), "rng-x");
    EXPECT_EQ(map::range_tag("rng-"), "rng-");
    EXPECT_EQ(map::range_tag("flag-3"), "flag-3");
    EXPECT_EQ(map::range_tag("rng-3a"), "rng-3a");
}

TEST(OpsDialog, FieldValidation) {
    struct Case {
        const char* text;
        bool bearing, fov, range;
    };
    // Blanks around a number are ignored and a decimal comma is refused. A bearing may be negative
    // or above 360, since it is reduced later; the opening angle must be above 0 and at most 360,
    // the range just above 0. "1e39" is beyond the largest float, about 3.4e38, so the two angles
    // refuse it while the range takes it.
    const Case cases[] = {
        {"", false, false, false},    {"  ", false, false, false},   {"0", true, false, false},
        {"-90", true, false, false},  {"361", true, false, true},    {"360", true, true, true},
        {" 30 ", true, true, true},   {"0.5", true, true, true},     {"abc", false, false, false},
        {"1e39", false, false, true}, {"12,5", false, false, false}, {"-1", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(map::valid_bearing(c.text).has_value(), c.bearing);
        EXPECT_EQ(map::valid_fov(c.text).has_value(), c.fov);
        EXPECT_EQ(map::valid_range_km(c.text).has_value(), c.range);
    }
    EXPECT_FALSE(map::valid_label("   "));
    EXPECT_EQ(map::valid_label("  Alpha  "), "Alpha");
    // The arrow's distance may stay empty (no length) but not be zero.
    ASSERT_TRUE(map::valid_arrow_distance(" "));
    // Two optionals are nested: the outer one says whether the text is acceptable, the inner one
    // whether a length was given. A blank field is acceptable without a length, "0" fails the
    // outer one, and "1.5" fills both.
    EXPECT_FALSE(*map::valid_arrow_distance(" "));
    EXPECT_FALSE(map::valid_arrow_distance("0"));
    EXPECT_EQ(*map::valid_arrow_distance("1.5"), 1.5);
}

TEST(OpsDialog, AddRequestsFromValidDialogs) {
    map::OpsEdit sector = map::sector_dialog(50, 30);
    EXPECT_EQ(std::get<map::SectorEdit>(sector).fov, "30");
    // The dialog opens with just the opening angle filled in, so no request comes out until
    // bearing and range are typed.
    EXPECT_FALSE(map::ops_add_request(sector));
    std::get<map::SectorEdit>(sector).bearing = "45";
    std::get<map::SectorEdit>(sector).range_km = "2";
    const auto add = map::ops_add_request(sector);
    ASSERT_TRUE(add);
    const auto& s = std::get<map::AddSector>(*add);
    // The dialog takes kilometres and the request carries metres: 2 becomes 2000.
    EXPECT_EQ(s.radius_m, 2000.0);
    EXPECT_FLOAT_EQ(s.fov_deg, 30.0f);
    EXPECT_EQ(s.lat, 50.0);

    // Bearing and range are still valid from above, so the opening angle alone causes the refusal.
    std::get<map::SectorEdit>(sector).fov = "361";
    EXPECT_FALSE(map::ops_add_request(sector));
    std::get<map::SectorEdit>(sector).fov = "0";
    EXPECT_FALSE(map::ops_add_request(sector));
    // Puts the angle back to its highest valid value, so that the next refusal can come from the
    // zero range alone.
    std::get<map::SectorEdit>(sector).fov = "360";
    std::get<map::SectorEdit>(sector).range_km = "0";
    EXPECT_FALSE(map::ops_add_request(sector));

    map::OpsEdit arrow = map::arrow_dialog(50, 30);
    std::get<map::ArrowEdit>(arrow).bearing = "-90";
    auto a = map::ops_add_request(arrow);
    ASSERT_TRUE(a);
    EXPECT_FLOAT_EQ(std::get<map::AddArrow>(*a).bearing_deg, -90.0f); // reduced when stored
    EXPECT_FALSE(std::get<map::AddArrow>(*a).length_m);
    std::get<map::ArrowEdit>(arrow).distance_km = "1.5";
    a = map::ops_add_request(arrow);
    EXPECT_EQ(*std::get<map::AddArrow>(*a).length_m, 1500.0);

    timebase::ManualClock clock;
    const OverlayStore store(clock);
    map::apply_ops_add(store, *a);
    // The copy needs a name: a reference taken with std::get into a temporary item would dangle
    // after this statement.
    const Item stored_item = item_at(store, "ops", 0);
    const auto& stored = std::get<Item::Arrow>(stored_item.v);
    EXPECT_EQ(stored.label, "270° · 1.50 km");

    map::OpsEdit label = map::label_dialog(1, 2);
    std::get<map::LabelEdit>(label).text = "   ";
    EXPECT_FALSE(map::ops_add_request(label));
    std::get<map::LabelEdit>(label).text = " CP 1 ";
    // The trimmed "CP 1" is valid, so the request can be dereferenced directly. The item lands
    // behind the arrow at index 1, yet gets number 1 because labels are numbered apart from
    // arrows.
    map::apply_ops_add(store, *map::ops_add_request(label));
    const Item label_item = item_at(store, "ops", 1);
    const auto& m = std::get<Item::Marker>(label_item.v);
    EXPECT_EQ(m.label, "CP 1");
    EXPECT_EQ(m.id, "lbl-1");
}

// Fixes a view with 50° N, 30° E at pixel (500, 400), so that tests can place items and aim at
// them by pixel distance.
class MarkerHitTest : public ::testing::Test {
protected:
    timebase::ManualClock clock;
    OverlayStore store{clock};
    map::Projection view{16, 50.0, 30.0, ImVec2(500, 400)};

    // A point `dx` pixels east of the view centre.
    tiles::LatLon east_of_centre(float dx) const { return view.to_geo(ImVec2(500 + dx, 400)); }

    std::optional<map::MarkerHit> hit_at(ImVec2 p) const {
        return store.with_layers(
            [&](overlay_api::LayerMap& layers) { return map::marker_hit_test(layers, view, p); });
    }
};

TEST_F(MarkerHitTest, LabelReachGrowsWithItsLength) {
    const tiles::LatLon at = east_of_centre(0);
    overlay_api::layer_add(store, "ops",
                           map::make_text_label("lbl-1", at.lat, at.lon, "0123456789"));
    const auto hit = hit_at(ImVec2(520, 400));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, "lbl-1");
    EXPECT_EQ(hit->name, "0123456789");
    // The position went from pixels to degrees and back, so the distance is compared with a
    // tolerance.
    EXPECT_NEAR(hit->distance_px, 20.0f, 1e-3);
    EXPECT_TRUE(hit_at(ImVec2(558, 400)));
    EXPECT_FALSE(hit_at(ImVec2(560, 400))); // reach 59
    // A flag reaches only 24.
    overlay_api::layer_clear(store, "ops");
    // The layer had to be emptied first: the label stood at the same point and would still answer
    // at both distances.
    overlay_api::layer_add(store, "ops", map::make_flag("flag-1", at.lat, at.lon));
    EXPECT_TRUE(hit_at(ImVec2(524, 400)));
    EXPECT_FALSE(hit_at(ImVec2(525, 400)));
}

TEST_F(MarkerHitTest, NearestWinsAndTiesGoToTheEarlier) {
    const tiles::LatLon a = east_of_centre(-10);
    const tiles::LatLon b = east_of_centre(10);
    overlay_api::layer_add(store, "ops", map::make_flag("flag-1", a.lat, a.lon));
    overlay_api::layer_add(store, "range", map::make_range("rng-3", b.lat, b.lon));
    // Both items are 10 px away, so the flag, found first, keeps the hit.
    EXPECT_EQ(hit_at(ImVec2(500, 400))->id, "flag-1");
    // Now the flag at x = 490 is 15 px away and the distance marker at x = 510 only 5.
    EXPECT_EQ(hit_at(ImVec2(505, 400))->id, "rng-3");
    EXPECT_EQ(hit_at(ImVec2(505, 400))->name, "distance #3");
}

TEST_F(MarkerHitTest, ArrowsAreHitAlongTheirShaft) {
    const tiles::LatLon at = east_of_centre(0);
    overlay_api::layer_add(store, "ops",
                           map::make_arrow("arr-1", at.lat, at.lon, 90.0f, std::nullopt));
    // The shaft is 34 px long towards the east.
    const auto hit = hit_at(ImVec2(534 + 20, 400));
    ASSERT_TRUE(hit);
    // The distance is taken to the nearest point of the shaft, here its tip, and not to the base,
    // which is 54 px away.
    EXPECT_NEAR(hit->distance_px, 20.0f, 1e-3);
    EXPECT_EQ(hit->name, "arrow 90°");
    EXPECT_FALSE(hit_at(ImVec2(534 + 25, 400)));
}

TEST_F(MarkerHitTest, DisplayNames) {
    // A sector or arrow without a label is named by its id, and a bare marker by its id alone.
    Item::Sector s;
    s.id = "sec-2";
    EXPECT_EQ(map::marker_display_name(Item{s}), "sector sec-2");
    s.label = "N";
    EXPECT_EQ(map::marker_display_name(Item{s}), "sector N");
    Item::Arrow a;
    a.id = "arr-4";
    EXPECT_EQ(map::marker_display_name(Item{a}), "arrow arr-4");
    Item::Range r;
    r.id = "rng-x";
    EXPECT_EQ(map::marker_display_name(Item{r}), "distance rng-x");
    Item::Marker m;
    m.id = "flag-1";
    EXPECT_EQ(map::marker_display_name(Item{m}), "flag-1");
}

TEST_F(MarkerHitTest, OtherKindsAndLayersAreIgnored) {
    const tiles::LatLon at = east_of_centre(0);
    // Neither item can be picked though both lie right under the pixel: the circle is of the wrong
    // kind and the flag is in the wrong layer.
    Item::Circle c;
    c.id = "c";
    c.lat = at.lat;
    c.lon = at.lon;
    overlay_api::layer_add(store, "ops", Item{c});
    overlay_api::layer_add(store, "kml-x", map::make_flag("flag-9", at.lat, at.lon));
    EXPECT_FALSE(hit_at(ImVec2(500, 400)));
    // True although nothing here can be hit: the question is whether the layers exist, not whether
    // they hold markers to pick.
    EXPECT_TRUE(
        store.with_layers([](overlay_api::LayerMap& l) { return map::marker_layers_exist(l); }));
    map::clear_markers(store);
    EXPECT_FALSE(
        store.with_layers([](overlay_api::LayerMap& l) { return map::marker_layers_exist(l); }));
}

TEST(OverlayLayerRows, SortedWithStaleness) {
    timebase::ManualClock clock;
    const OverlayStore store(clock);
    overlay_api::LayerBody body;
    body.default_ttl_s = 5.0f;
    body.items.push_back(map::make_flag("f", 1, 2));
    ASSERT_EQ(overlay_api::apply_put(store, "zeta", body).status, 200);
    map::add_flag(store, 1, 2); // "ops", default lifetime 0
    overlay_api::layer_add(store, "alpha", map::make_flag("a", 1, 2));
    clock.advance(16s);

    // The second argument names the hidden layers. Hiding "ops" clears its visible flag, but its
    // live items are still counted. Rows come sorted by id, whatever the order in which the layers
    // were made.
    const auto rows = map::sorted_layer_infos(store, {"ops"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "alpha");
    EXPECT_EQ(rows[1].id, "ops");
    EXPECT_EQ(rows[2].id, "zeta");
    // The same 16 s passed for this layer, but without a default lifetime it does not turn stale
    // as "zeta" does.
    EXPECT_FALSE(rows[0].stale_age_s);
    EXPECT_FALSE(rows[1].visible);
    EXPECT_EQ(rows[1].live_items, 1u);
    ASSERT_TRUE(rows[2].stale_age_s);
    EXPECT_FLOAT_EQ(*rows[2].stale_age_s, 16.0f);
    EXPECT_EQ(rows[2].live_items, 0u); // its items lived 5 s
}

} // namespace

} // namespace core_ui_map_markers_test
