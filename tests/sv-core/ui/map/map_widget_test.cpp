// The map widget in a headless ImGui frame: input, pick modes and the context menu.
#include "imgui_fixture.hpp"
#include "temp_dir.hpp"
#include "ui/map/map_widget.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace core_ui_map_map_widget_test {

namespace {

using map::MapAction;
using namespace std::chrono_literals;

// Fixture that draws the widget in headless ImGui frames. Each frame records where the widget was
// placed and what it asked for. A test that aims with centre() or off_centre() needs at least one
// frame first, because rect is filled while drawing.
class MapWidgetTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    timebase::ManualClock clock;
    overlay_api::OverlayStore store{clock};
    test_support::ImGuiFixture ui;
    // Declared after dir and clock because config() reads both during this initialisation.
    map::MapWidget widget{14, 50.45, 30.52, config()};
    // The feeds start with a name and no position, so the view stays at its initial centre until a
    // test supplies one.
    std::array<map::FeedPosition, 3> feeds{map::FeedPosition{"AHRS"}, map::FeedPosition{"GPS1"},
                                           map::FeedPosition{"GPS2"}};
    map::MapHome home;
    // Keeps the latest action other than None, so an action survives the empty frames that follow
    // a click.
    MapAction last_action;
    map::ScreenRect rect;

    map::MapWidgetConfig config() {
        map::MapWidgetConfig c;
        c.cache_root = dir.path();
        c.clock = &clock;
        return c;
    }

    // Attached before each test body, since marker operations do nothing without a store.
    void SetUp() override { widget.set_overlay_store(store); }

    // The input helpers of ui run frames of their own and need the drawing code for them, so it is
    // handed out as a callable. It captures this and must not outlive the fixture.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            // Position and free space are read before show(), because drawing moves the ImGui
            // cursor and uses up the region.
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const ImVec2 size = ImGui::GetContentRegionAvail();
            rect = {origin, {origin.x + size.x, origin.y + size.y}};
            const MapAction a = widget.show(feeds, home, nullptr);
            if (a.kind != MapAction::Kind::None) last_action = a;
        };
    }
    void frame() { ui.frame(body()); }
    ImVec2 centre() const { return rect.center(); }
    ImVec2 off_centre(float dx, float dy) const { return {centre().x + dx, centre().y + dy}; }

    // Lists the "ops" ids first and the "range" ids after them, whatever order they were added in.
    // A layer that does not exist is skipped. The ids are copied out, so the result does not
    // depend on the store afterwards.
    std::vector<std::string> ops_ids() const {
        return store.with_layers([](overlay_api::LayerMap& layers) {
            std::vector<std::string> out;
            for (const std::string_view id :
                 {overlay_api::ops_layer_id, overlay_api::range_layer_id})
                if (const auto it = layers.find(std::string(id)); it != layers.end())
                    for (const auto& s : it->second.items)
                        out.push_back(s.item.id());
            return out;
        });
    }

    // Move, press and release each get a frame of their own, because ImGui recognises hovering and
    // clicks from changes between frames.
    void right_click(ImVec2 pos) {
        ui.set_mouse_pos(pos);
        frame();
        ui.set_mouse_down(true, 1);
        frame();
        ui.set_mouse_down(false, 1);
        frame();
        frame(); // the popup shows from its second frame
    }
    // Clicks the menu entry in row `row` of the open context menu.
    void click_menu_row(int row) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_FALSE(g.OpenPopupStack.empty());
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        // Height of one plain text row. Adding half a row aims at its middle: row 0 is hit half a
        // line below the window padding. Separators have a different height, so the estimate fits
        // the rows above the first one.
        const float line = ImGui::GetFontSize() + g.Style.ItemSpacing.y;
        const ImVec2 at(popup->Pos.x + g.Style.WindowPadding.x + 20.0f,
                        popup->Pos.y + g.Style.WindowPadding.y +
                            line * (static_cast<float>(row) + 0.5f));
        ui.click(at, body());
    }
};

TEST_F(MapWidgetTest, ZoomIsHeldToTheCeiling) {
    // The constructor already limits the zoom: 25 becomes 20.
    EXPECT_EQ(map::MapWidget(25, 0, 0, config()).zoom, 20);
    // Writing the field directly bypasses the limit. The next frame applies the ceiling of the
    // current map kind and pulls 18 down to 15.
    widget.zoom = 18;
    widget.kind = tiles::MapKind::Terrain;
    frame();
    EXPECT_EQ(widget.zoom, 15);
    ui.wheel(centre(), 1.0f, body());
    EXPECT_EQ(widget.zoom, 15);
    ui.wheel(centre(), -1.0f, body());
    EXPECT_EQ(widget.zoom, 14);
}

TEST_F(MapWidgetTest, WheelOnlyWhileHovered) {
    frame();
    // A point outside the window, so the widget is not hovered and the wheel has no effect.
    ui.wheel(ImVec2(-100, -100), 1.0f, body());
    EXPECT_EQ(widget.zoom, 14);
    ui.wheel(centre(), 3.0f, body());
    EXPECT_EQ(widget.zoom, 15);
}

TEST_F(MapWidgetTest, KeyZoomAtMostOncePer200Ms) {
    frame();
    ui.set_mouse_pos(centre());
    ui.type_text("+", body());
    EXPECT_EQ(widget.zoom, 15);
    // Half the interval: the next key press is ignored and must not restart the wait, or the press
    // after another 100 ms would fail too.
    clock.advance(100ms);
    ui.type_text("=", body());
    EXPECT_EQ(widget.zoom, 15);
    clock.advance(100ms);
    ui.type_text("=", body());
    EXPECT_EQ(widget.zoom, 16);
    clock.advance(200ms);
    // Plus and minus cancel each other, so the zoom cannot show that the keys were handled; the
    // moved time stamp does.
    const auto before = widget.last_key_zoom;
    ui.type_text("+-", body());
    EXPECT_EQ(widget.zoom, 16);
    EXPECT_GT(widget.last_key_zoom, before);
}

TEST_F(MapWidgetTest, FollowAndDrag) {
    // A feed with a valid position pulls the centre to itself on the next frame, since following
    // is on by default.
    feeds[0] = {"AHRS", 48.0, 35.0, 0.0f, true, false};
    frame();
    EXPECT_EQ(widget.center_lat, 48.0);
    EXPECT_EQ(widget.center_lon, 35.0);

    ui.set_mouse_pos(centre());
    frame();
    ui.set_mouse_down(true);
    frame();
    // The drag is spread over five frames of 20 pixels, 100 in total, so the widget sees gradual
    // movement with the button held.
    for (int i = 1; i <= 5; ++i) {
        ui.set_mouse_pos(off_centre(0, 20.0f * static_cast<float>(i)));
        frame();
    }
    ui.set_mouse_down(false);
    frame();
    EXPECT_FALSE(widget.follow);
    EXPECT_GT(widget.center_lat, 48.0); // dragging down shows more of the north
    const double m = map::metres_per_pixel(48.0, 14);
    // The expected shift is 100 pixels converted to degrees of latitude. The tolerance of 40
    // pixels, two steps of the loop, avoids fixing how much of the movement counts at the start of
    // the drag.
    EXPECT_NEAR(widget.center_lat - 48.0, 100.0 * m / 111320.0, 40.0 * m / 111320.0);
    // No longer following: the feed no longer moves the view.
    const double lat = widget.center_lat;
    // The feed still reports 48.0, so a view that was still following would jump back in this
    // frame.
    frame();
    EXPECT_EQ(widget.center_lat, lat);
    ASSERT_TRUE(widget.view_bounds);
    EXPECT_LT(widget.view_bounds->lat_min, widget.view_bounds->lat_max);
}

TEST_F(MapWidgetTest, DoubleClickAddsADistanceMarker) {
    frame();
    ui.click(centre(), body());
    // The second click at the same spot makes it a double click, which adds the marker there.
    ui.click(centre(), body());
    EXPECT_EQ(ops_ids(), std::vector<std::string>{"rng-1"});
    // In read-only mode the same double click leaves the store as it was.
    widget.read_only = true;
    ui.click(centre(), body());
    ui.click(centre(), body());
    EXPECT_EQ(ops_ids().size(), 1u);
}

TEST_F(MapWidgetTest, ArrowPickIgnoresNearClicksThenAdds) {
    frame();
    widget.pick_arrow = tiles::LatLon{widget.center_lat, widget.center_lon};
    // An offset of (5, 5) is about 7.1 pixels, inside the 8 pixel radius, so the hint is shown
    // instead of a bearing.
    ui.move_mouse(off_centre(5, 5), body());
    EXPECT_TRUE(ui.drew_text("click to set arrow direction · Esc cancels"));
    ui.click(off_centre(5, 5), body());
    EXPECT_TRUE(widget.pick_arrow); // within 8 px: ignored
    EXPECT_TRUE(ops_ids().empty());

    ui.move_mouse(off_centre(100, 0), body());
    EXPECT_TRUE(ui.drew_text("90° · "));
    ui.click(off_centre(100, 0), body());
    EXPECT_FALSE(widget.pick_arrow);
    ASSERT_EQ(ops_ids(), std::vector<std::string>{"arr-1"});
    // Copies the arrow out of the callback, so the checks below work on their own value. std::get
    // throws if the item is of another kind.
    const auto arrow = store.with_layers([](overlay_api::LayerMap& l) {
        return std::get<overlay_api::Item::Arrow>(l.at("ops").items.at(0).item.v);
    });
    EXPECT_FLOAT_EQ(arrow.bearing_deg, 90.0f);
    ASSERT_TRUE(arrow.length_m);
    // 100 pixels to the right of the anchor, converted to metres at the latitude of the centre.
    EXPECT_NEAR(*arrow.length_m, 100.0 * map::metres_per_pixel(widget.center_lat, 14), 1e-6);
}

TEST_F(MapWidgetTest, EscapeEndsPickModes) {
    frame();
    widget.pick_arrow = tiles::LatLon{50.45, 30.52};
    widget.pick_sector = tiles::LatLon{50.45, 30.52};
    ui.set_mouse_pos(centre());
    // One key press ends both modes, even when both are armed.
    ui.press_key(ImGuiKey_Escape, body());
    EXPECT_FALSE(widget.pick_arrow);
    EXPECT_FALSE(widget.pick_sector);
}

TEST_F(MapWidgetTest, SectorAimOpensTheDialog) {
    frame();
    widget.pick_sector = tiles::LatLon{widget.center_lat, widget.center_lon};
    // 200 pixels straight up, which is due north, hence the bearing "0" below.
    ui.click(off_centre(0, -200), body());
    EXPECT_FALSE(widget.pick_sector);
    ASSERT_TRUE(widget.ops_edit);
    const auto& edit = std::get<map::SectorEdit>(*widget.ops_edit);
    EXPECT_EQ(edit.bearing, "0");
    EXPECT_EQ(edit.fov, "30");
    const double km = 200.0 * map::metres_per_pixel(widget.center_lat, 14) / 1000.0;
    // At this latitude and zoom a pixel is about 6.08 m, so 200 pixels give roughly 1.2 km,
    // written with one decimal.
    EXPECT_EQ(edit.range_km, fmt::format("{:.1f}", km));
    // The dialog keeps the anchor as the sector's position, not the point that was clicked to aim.
    EXPECT_NEAR(edit.coords.lat, widget.center_lat, 1e-9);
    // The click merely creates the dialog state; another frame is needed before its text is drawn.
    frame();
    EXPECT_TRUE(ui.drew_text("Add tracker sector"));
    EXPECT_TRUE(ui.drew_text("FOV° (sector width):"));
}

TEST_F(MapWidgetTest, LabelDialogAddsOnEnterOnlyWhenValid) {
    widget.ops_edit = map::label_dialog(50.45, 30.52);
    frame();
    frame();
    EXPECT_TRUE(ui.drew_text("Add text label"));
    // The label field has the keyboard focus; spaces alone keep "Add" disabled.
    ui.type_text("   ", body());
    ui.press_key(ImGuiKey_Enter, body());
    // Enter on an invalid label neither adds a marker nor closes the dialog.
    EXPECT_TRUE(widget.ops_edit);
    EXPECT_TRUE(ops_ids().empty());
    frame();
    ui.type_text(" CP 1 ", body());
    ui.press_key(ImGuiKey_Enter, body());
    EXPECT_FALSE(widget.ops_edit);
    ASSERT_EQ(ops_ids(), std::vector<std::string>{"lbl-1"});
    // Surrounding spaces are trimmed, including those typed in the first attempt, so "CP 1" is
    // stored.
    EXPECT_NE(overlay_api::ops_items_json(store).find(R"("label":"CP 1")"), std::string::npos);
}

TEST_F(MapWidgetTest, DialogEscapeCancels) {
    widget.ops_edit = map::arrow_dialog(50.45, 30.52);
    frame();
    frame();
    EXPECT_TRUE(ui.drew_text("Bearing° (0 = north):"));
    ui.press_key(ImGuiKey_Escape, body());
    EXPECT_FALSE(widget.ops_edit);
    EXPECT_TRUE(ops_ids().empty());
}

TEST_F(MapWidgetTest, ContextMenuFlyTo) {
    frame();
    right_click(centre());
    ASSERT_TRUE(widget.context_pos);
    EXPECT_NEAR(widget.context_pos->lat, 50.45, 1e-6);
    EXPECT_TRUE(ui.drew_text("Fly to here (50.45000, 30.52000)"));
    EXPECT_TRUE(ui.drew_text("Copy MGRS"));
    EXPECT_TRUE(ui.drew_text("Manage markers…"));
    EXPECT_FALSE(ui.drew_text("Clear all markers"));
    // A known value is planted so that the check after the click can tell that flying did not
    // write to the clipboard.
    ImGui::SetClipboardText("untouched");
    click_menu_row(0);
    // The action arrives in one of the frames run by the click; last_action still holds it
    // afterwards.
    EXPECT_EQ(last_action.kind, MapAction::Kind::FlyTo);
    EXPECT_NEAR(last_action.lat, 50.45, 1e-6);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "untouched");
    frame();
    EXPECT_FALSE(ui.drew_text("Fly to here"));
}

TEST_F(MapWidgetTest, ContextMenuOffersRemoveForTheMarkerUnderThePointer) {
    frame();
    const tiles::LatLon at = widget.projection(rect).to_geo(centre());
    widget.ops_add_flag(at.lat, at.lon);
    // At zoom 14, 0.01° of longitude is about 117 pixels, so a click 10 pixels from the flag picks
    // the flag and not the distance marker.
    widget.ops_add_range(at.lat, at.lon + 0.01);
    right_click(off_centre(10, 0));
    EXPECT_TRUE(ui.drew_text("Remove \"flag-1\""));
    EXPECT_TRUE(ui.drew_text("Clear all markers"));

    // Yields the marker under the menu position and whether there are markers at all, the same two
    // inputs the menu list is built from.
    const auto [hit, exist] = widget.context_hit(rect);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(exist);
    const auto entries = map::context_menu_entries(widget.context_pos, hit, exist);
    const auto remove = std::find_if(entries.begin(), entries.end(), [](const map::MenuEntry& e) {
        return e.command == map::MenuCommand::RemoveMarker;
    });
    ASSERT_NE(remove, entries.end());
    widget.apply_menu_entry(*remove, *widget.context_pos, hit);
    EXPECT_EQ(ops_ids(), std::vector<std::string>{"rng-1"});
    // Built by hand because applying an entry depends on its command, not on membership in a list.
    // Clearing empties both marker layers, and the hit, whose marker is already gone, makes no
    // difference.
    const map::MenuEntry clear{
        map::MenuEntry::Kind::Item, "Clear all markers", map::MenuCommand::ClearMarkers, {}, {}};
    widget.apply_menu_entry(clear, *widget.context_pos, hit);
    EXPECT_TRUE(ops_ids().empty());
    right_click(off_centre(10, 0));
    EXPECT_FALSE(ui.drew_text("Remove"));
    EXPECT_FALSE(ui.drew_text("Clear all markers"));
}

TEST_F(MapWidgetTest, MarkerOperationsWithoutAStoreAreIgnored) {
    // This widget never gets a store, unlike the one in the fixture. Adding, restoring, listing
    // and clearing must all pass without effect.
    map::MapWidget bare{10, 0, 0, config()};
    bare.ops_add_flag(1, 2);
    bare.ops_add_range(1, 2);
    bare.restore_ops_markers({map::make_flag("flag-1", 1, 2)});
    EXPECT_TRUE(bare.overlay_layer_infos().empty());
    const map::MenuEffect e = bare.apply_menu_entry(map::MenuEntry{map::MenuEntry::Kind::Item,
                                                                   "Clear all markers",
                                                                   map::MenuCommand::ClearMarkers,
                                                                   {},
                                                                   {}},
                                                    {1, 2}, std::nullopt);
    EXPECT_EQ(e.action.kind, MapAction::Kind::None);
}

TEST_F(MapWidgetTest, RestoreAndLayers) {
    widget.restore_ops_markers(overlay_api::ops_items_from_json(
        R"([{"kind":"marker","id":"flag-3","lat":1,"lon":2,"color":"#ff8c00","shape":"flag"}])"));
    widget.restore_range_markers({map::make_range("rng-2", 1, 2)});
    // Text that cannot be parsed restores nothing and leaves the markers already present
    // untouched.
    widget.restore_ops_markers(overlay_api::ops_items_from_json("not json"));
    EXPECT_EQ(ops_ids(), (std::vector<std::string>{"flag-3", "rng-2"}));
    widget.ops_add_flag(1, 2);
    // Numbering continues after the restored flag-3 rather than starting at 1. The new flag is
    // listed among the "ops" ids, which moves rng-2 to index 2.
    EXPECT_EQ(ops_ids()[1], "flag-4");

    widget.set_layer_visible("range", false);
    auto rows = widget.overlay_layer_infos();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].visible);
    EXPECT_FALSE(rows[1].visible);
    widget.remove_layer("range");
    rows = widget.overlay_layer_infos();
    ASSERT_EQ(rows.size(), 1u);
    // Removing a layer also forgets that it was hidden, so no stale entry is left for a later
    // layer of the same name.
    EXPECT_FALSE(widget.hidden_layers.contains("range"));
}

TEST_F(MapWidgetTest, TrailsAndClearTrack) {
    widget.record_track(0, 50.0, 30.0);
    widget.record_track(1, 50.0, 30.0);
    clock.advance(2s);
    widget.record_track(0, 50.1, 30.0);
    // Valid feed indices are 0 to 2; index 3 is ignored.
    widget.record_track(3, 50.1, 30.0); // no such feed
    widget.fly_target = tiles::LatLon{1, 2};
    // Counts the two points of feed 0; the single point of feed 1 is kept in its own track.
    EXPECT_EQ(widget.track_points().size(), 2u);
    // Clears the trails of the other feeds as well, and drops the fly target along with them.
    widget.clear_track();
    EXPECT_TRUE(widget.track_points().empty());
    EXPECT_TRUE(widget.tracks[1].points.empty());
    EXPECT_FALSE(widget.fly_target);
}

} // namespace

} // namespace core_ui_map_map_widget_test
