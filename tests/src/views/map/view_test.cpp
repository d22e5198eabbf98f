// The Map tab drawn headless: toolbar buttons and menus, the windows, the replay bar and the
// video inset, driven with the pointer and the keyboard.
#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/map/draw.hpp"
#include "views/map/map.hpp"

#include <gtest/gtest.h>

namespace views_map_view_test {

using namespace views::map;
using protocol::Command;
using test_support::text_centre;

namespace {

// Feeds the tab from plain members and gathers its outcomes in out. A test changes a member, draws
// frames or clicks, then compares out, ui or the widget with what it expects.
class MapView : public ::testing::Test {
protected:
    // The widget starts at zoom 14 over 50.45, 30.52, the values behind "Z14" and the favourite's
    // coordinates. The store is declared before the widget, so it is built first and destroyed
    // after it.
    MapView() : widget(14, 50.45, 30.52) {
        theme::apply_theme(theme::Theme::Dark);
        widget.set_overlay_store(store);
    }

    // Built afresh for each frame, so a changed member reaches the very next draw.
    TabInputs inputs() const {
        return {.fc = fc,
                .link_up = link_up,
                .hour_labels = labels,
                .wind = wind,
                .chooser = chooser,
                .offline = offline};
    }
    // Outcomes pile up over all frames and clicks of a test. Checks on counts therefore cover
    // everything since the start, unless the test clears out itself.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            for (auto& o : draw(ui, widget, hour, video, inputs()))
                out.push_back(std::move(o));
        };
    }
    void frames(int n = 2) { gui.frames(n, body()); }
    // The frame after the click shows its effect, such as a new label or an opened menu. A label
    // that is not found fails here but does not stop the calling test.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(gui, label, body(), occurrence));
        frames(1);
    }
    bool drew(std::string_view s) const { return gui.drew_text(s); }

    // The link state is separate from the vehicle state and both feed the tab, so both are set.
    void connect_quad() {
        fc.connected = true;
        fc.vehicle_type = 2;
        link_up = true;
    }

    template <class T>
    std::vector<T> outcomes_of() const {
        return test_support::outcomes_of<T>(out);
    }
    std::vector<Command> commands() const { return test_support::sent_commands(out); }

    test_support::ImGuiFixture gui;
    overlay_api::OverlayStore store;
    ::map::MapWidget widget;
    MapUiState ui;
    protocol::FcState fc;
    bool link_up = false;
    std::vector<std::string> labels;
    Wind wind;
    std::size_t hour = 0;
    views::video::VideoUi video;
    Chooser chooser = Chooser::Ready;
    std::optional<OfflineJob> offline;
    Outcomes out;
};

protocol::ConsoleLine info(const char* text) {
    return {protocol::LogLevel::Info, text};
}

} // namespace

TEST_F(MapView, WithoutAVehicleOnlyTheMapControls) {
    frames();
    for (const char* text : {"Follow: ON", "Clear Track", "Show", "Z14", "Hybrid", "★ Favs",
                             "Load KML…", "Offline maps…"})
        EXPECT_TRUE(drew(text)) << text;
    // These controls wait for something the fixture lacks at first: a vehicle, an overlay layer, a
    // video picture, wind hours or a replay.
    for (const char* text :
         {"EKF TAKEOFF", "LAND", "RTL", "Layers", "Vehicle", "PiP", "Wind", "PLAY", "PAUSE"})
        EXPECT_FALSE(drew(text)) << text;
    click("Follow: ON");
    EXPECT_FALSE(widget.follow);
    EXPECT_TRUE(drew("Follow: OFF"));
    click("Load KML…");
    ASSERT_EQ(outcomes_of<views::ChooseFile>().size(), 1u);
    EXPECT_EQ(outcomes_of<views::ChooseFile>()[0].request.purpose, "kml");
    // The total of one also shows that the follow switch changed the widget directly, without any
    // outcome.
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(MapView, LandingButtonActsOnlyAfterAHalfSecondHold) {
    connect_quad();
    frames();
    ASSERT_TRUE(drew("EKF TAKEOFF"));
    // The position is looked up once and kept, since the press below has to stay on the same point
    // through all its frames.
    const auto at = text_centre("LAND");
    ASSERT_TRUE(at);
    gui.click(*at, body()); // a tap
    EXPECT_TRUE(commands().empty());

    gui.set_mouse_pos(*at);
    gui.set_mouse_down(true);
    frames(31); // the first frame presses; 30 frames of 1/60 s held
    gui.set_mouse_down(false);
    frames(1);
    // The whole list is compared, so a second command sent while the button is still down would
    // fail as well.
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SetMode{9}}, info("LAND requested")}));
    // Letting go resets the timer, so the next press must be held for the full time again.
    EXPECT_EQ(ui.hold_secs, 0);
}

TEST_F(MapView, RtlNeedsAHomePosition) {
    connect_quad();
    frames();
    click("RTL");
    // Without a valid home the click is swallowed entirely: no command and no console line.
    EXPECT_TRUE(out.empty());
    fc.home_valid = true;
    frames();
    click("RTL");
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SetMode{6}}, info("RTL requested")}));
    click("EKF TAKEOFF");
    // The takeoff button only raises this flag and sends nothing by itself, unlike RTL.
    EXPECT_TRUE(ui.show_ekf_takeoff);
}

TEST_F(MapView, CoordinateEntryAndZoomLabels) {
    frames();
    // The field is found by the hint drawn while it is empty. Clicking there gives it the keyboard
    // for the typed text.
    ASSERT_TRUE(test_support::click_text(gui, "lat, lon", body()));
    // A space separates the numbers as well as the comma shown in the hint would suggest.
    gui.type_text("52.1 21.0", body());
    gui.press_key(ImGuiKey_Enter, body());
    ASSERT_EQ(outcomes_of<views::Status>().size(), 1u);
    EXPECT_EQ(outcomes_of<views::Status>()[0].text, "Map jumped to 52.10000, 21.00000");
    EXPECT_EQ(widget.center_lat, 52.1);
    // A jump switches following off, as picking a favourite does further down.
    EXPECT_FALSE(widget.follow);

    widget.kind = ::tiles::MapKind::Terrain;
    widget.zoom = 15;
    frames();
    // Terrain ends at zoom 15, so "+" does nothing there while "-" still goes to 14. The plain map
    // reaches 16 a few lines below.
    click("+");
    EXPECT_EQ(widget.zoom, 15);
    click("-");
    EXPECT_EQ(widget.zoom, 14);
    widget.kind = ::tiles::MapKind::Map;
    frames();
    click("Z16");
    EXPECT_EQ(widget.zoom, 16);
}

TEST_F(MapView, LayersMenuHidesAndRemovesKmlLayers) {
    frames();
    EXPECT_FALSE(drew("Layers"));
    overlay_api::Item::Marker m;
    m.id = "pt-1";
    m.lat = 50.45;
    m.lon = 30.52;
    // Two layers hold the same single marker. The number on the menu button counts layers, 2,
    // while the one after "Route.kml" counts the items in that layer, 1.
    overlay_api::layer_set_named(store, "kml-route", "Route.kml", {overlay_api::Item{m}});
    overlay_api::layer_set_named(store, "ops", "ops", {overlay_api::Item{m}});
    // Removing the layer must also forget the file it came from. The path says route.kml and the
    // layer Route.kml, so the difference in case must not matter, and the other path has to
    // survive.
    ui.kml_paths = {"/a/route.kml", "/b/keep.kml"};
    frames();
    click("Layers (2)");
    ASSERT_TRUE(drew("Route.kml (1)"));
    click("Route.kml (1)");
    // Hiding leaves the layer in the list with visible cleared; only the removal below shortens
    // the list.
    EXPECT_EQ(widget.overlay_layer_infos()[0].visible, false);
    EXPECT_TRUE(drew("Route.kml (1)")); // the menu stays open
    click("✕");                         // only the KML layer has one
    // The cross removes nothing yet. It notes the layer, and the question drawn in the next frames
    // does the work once confirmed.
    EXPECT_EQ(ui.pending_layer_remove, (LayerRef{"kml-route", "Route.kml"}));
    frames();
    EXPECT_TRUE(drew("Remove layer 'Route.kml'?"));
    // Occurrence -1 picks the last match in drawing order.
    click("Remove", -1); // the button, after the title and the question
    EXPECT_FALSE(ui.pending_layer_remove);
    EXPECT_EQ(ui.kml_paths, (std::vector<std::string>{"/b/keep.kml"}));
    EXPECT_EQ(widget.overlay_layer_infos().size(), 1u);
    frames();
    EXPECT_TRUE(drew("Layers (1)"));
}

TEST_F(MapView, FavouritesAddJumpAndRemove) {
    frames();
    click("★ Favs");
    ASSERT_TRUE(drew("saves map center: 50.45000, 30.52000"));
    ASSERT_TRUE(test_support::click_text(gui, "name", body()));
    // The blanks around the name are trimmed before saving, which both the stored name and the
    // status text show.
    gui.type_text(" Field ", body());
    gui.press_key(ImGuiKey_Enter, body());
    ASSERT_EQ(ui.favourites.size(), 1u);
    EXPECT_EQ(ui.favourites[0].name, "Field");
    EXPECT_EQ(outcomes_of<views::Status>().back().text,
              "Favourite 'Field' saved (50.45000, 30.52000)");

    ui.favourites = {{"A", 1, 2}, {"B", 3, 4}, {"C", 5, 6}};
    frames();
    click("★ Favs");
    // B holds latitude 3 and longitude 4, which the status prints with five decimals.
    click("B");
    EXPECT_EQ(widget.center_lat, 3);
    EXPECT_FALSE(widget.follow);
    EXPECT_EQ(outcomes_of<views::Status>().back().text, "Map jumped to 'B' (3.00000, 4.00000)");

    click("★ Favs");
    click("✕"); // the first favourite's
    // The pending removal is an index in an optional: 0 means the first favourite is waiting,
    // which differs from nothing waiting. Code that treated 0 as empty would never ask about A.
    EXPECT_EQ(ui.pending_fav_remove, 0u);
    frames();
    ASSERT_TRUE(drew("Remove 'A' (1.00000, 2.00000)?"));
    click("Remove", -1); // the button, after the title and the question
    // Only A goes, and the others keep their order.
    EXPECT_EQ(ui.favourites, (std::vector<FavLocation>{{"B", 3, 4}, {"C", 5, 6}}));
    EXPECT_FALSE(ui.pending_fav_remove);
}

TEST_F(MapView, VehicleMenuWritesAndIgnoresTheSelectedRow) {
    connect_quad();
    // The parameter's type, 6, must come back unchanged in the SetParam command below. With this
    // single entry in the table, the menu has no row for "GPS primary".
    fc.params =
        protocol::ParamTable{{"VTX_POWER", protocol::Parameter{.value = 25, .param_type = 6}}};
    frames();
    click("Vehicle");
    ASSERT_TRUE(drew("VTX power"));
    EXPECT_FALSE(drew("GPS primary"));
    click("25 mW", -1); // selected: nothing, the menu stays (the map's panel shows 25mW too)
    // Choosing the value the vehicle already has would be a needless write, so nothing goes out.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(drew("500 mW"));
    click("500 mW");
    EXPECT_EQ(out, (Outcomes{views::Send{Command::SetParam{"VTX_POWER", 500, 6}},
                             info("VTX power requested: 500mW")}));
    frames();
    EXPECT_FALSE(drew("500 mW")); // closed
}

TEST_F(MapView, WindSliderWithTwoHoursOrMore) {
    labels = {"13:00"};
    // An hour beyond the list is left from an earlier, longer forecast in this setup. With one
    // label there is no slider at all.
    hour = 5;
    frames();
    EXPECT_FALSE(drew("Wind"));
    labels = {"13:00", "14:00", "15:00", "16:00"};
    frames();
    // Four labels allow indices 0 to 3, so 5 becomes 3 and the slider reads +3h with the fourth
    // label.
    EXPECT_EQ(hour, 3u); // limited to the last hour
    EXPECT_TRUE(drew("Wind +3h (16:00)"));
    // The list shrinks to two, so hour 3 drops to 1. Used as a printf format, the "%s" would read
    // an argument that was never passed; it has to appear literally.
    labels = {"13:00", "14%s"}; // network text is not a format
    frames();
    EXPECT_TRUE(drew("Wind +1h (14%s)"));
}

TEST_F(MapView, ReplayBarSendsPlaySpeedAndSeek) {
    // Times are in microseconds since the epoch. The position is 60 s into a 120 s recording,
    // hence "1:00 / 2:00", and the start falls on 14:00:00Z, so the clock shows 14:01:00Z.
    const std::uint64_t start = 1'717'250'400'000'000;
    fc.replay =
        protocol::ReplayStatus{start + 60'000'000, start, start + 120'000'000, 4, false, false};
    // Two points give the widget a trail, so that the empty track at the end proves it was
    // cleared.
    widget.record_track(0, 50.45, 30.52);
    widget.record_track(0, 50.46, 30.52);
    frames();
    ASSERT_TRUE(drew("PAUSE"));
    EXPECT_TRUE(drew("1:00 / 2:00  14:01:00Z"));
    // The replay already runs at 4x, so this button has nothing to send; 1x does.
    click("4x");
    EXPECT_TRUE(out.empty());
    click("1x");
    click("PAUSE");
    ASSERT_EQ(commands().size(), 2u);
    EXPECT_EQ(commands()[0], Command{Command::ReplaySetSpeed{1}});
    EXPECT_EQ(commands()[1], Command{Command::ReplayPause{true}});

    // At the end: play again from the start, with the trails cleared.
    out.clear();
    // Only the position changes. The flags that gave "PAUSE" before are untouched, so it is
    // reaching the end that turns the button into "PLAY".
    fc.replay->pos_us = fc.replay->end_us;
    frames();
    click("PLAY");
    ASSERT_EQ(commands().size(), 2u);
    EXPECT_EQ(commands()[0], Command{Command::ReplayPause{false}});
    // Resuming alone would stay at the end, so the seek to the start follows it.
    EXPECT_EQ(commands()[1], Command{Command::ReplaySeek{start}});
    EXPECT_TRUE(widget.track_points().empty());
}

// Checks both sides of the limit: at 679 points the bar gets its own line, at 680 it joins the
// buttons.
TEST_F(MapView, ScrubBarSharesTheRowFrom680Points) {
    const std::uint64_t start = 1'000'000'000;
    const protocol::ReplayStatus replay{start, start, start + 100'000'000, 1, false, false};
    for (const float width : {679.0f, 680.0f}) {
        SCOPED_TRACE(width);
        float scrub_y = 0;
        gui.frames(2, [&] {
            // The panel is drawn directly in a child of the exact width, since the full tab would
            // not let the test choose it.
            ImGui::BeginChild("panel", ImVec2(width, 100));
            Outcomes panel_out;
            detail::TabFrame f{ui,   widget, fc,      false,   labels,
                               hour, video,  chooser, offline, panel_out};
            detail::replay_panel(f, replay);
            // The scrub bar is the last item the panel submits, so this reads its top edge. It
            // must happen before EndChild, which submits the child itself as an item.
            scrub_y = ImGui::GetItemRectMin().y;
            ImGui::EndChild();
        });
        const auto pause = text_centre("PAUSE");
        ASSERT_TRUE(pause);
        if (width < 680) {
            // The bar's top edge is compared with the middle of the button's label: lower means
            // the next line, higher means the same row.
            EXPECT_GT(scrub_y, pause->y); // a line of its own
        } else {
            EXPECT_LT(scrub_y, pause->y); // beside the buttons
        }
    }
}

TEST_F(MapView, ScrubBarClickSeeks) {
    const std::uint64_t start = 1'000'000'000;
    const protocol::ReplayStatus replay{start, start, start + 100'000'000, 1, false, false};
    std::optional<std::uint64_t> seek;
    test_support::ItemRect bar;
    auto bar_body = [&] {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        ImGui::BeginChild("bar", ImVec2(400, 40));
        // The bar takes the width of its parent, 400 here. It writes seek only on interaction, so
        // the plain frames leave it empty.
        scrub_bar(replay, seek);
        bar = test_support::ImGuiFixture::last_item();
        ImGui::EndChild();
    };
    // These frames fill in bar, which the click position below depends on.
    gui.frames(2, bar_body);
    EXPECT_EQ(bar.width(), 400);
    EXPECT_EQ(bar.height(), 18);
    gui.click(ImVec2(bar.min.x + 100, bar.center().y), bar_body);
    // 100 of 400 points is a quarter of the way, and a quarter of 100 s is 25 s, or 25,000,000
    // microseconds after the start.
    EXPECT_EQ(seek, start + 25'000'000);
}

TEST_F(MapView, OfflineWindowStates) {
    ::map::MapWidget fresh(14, 50.45, 30.52);
    Outcomes window_out;
    // The window is drawn alone with a widget that has never been drawn, so there is no visible
    // area to count tiles for. Its outcomes go to a list of their own and stay out of the counts
    // below.
    auto window_body = [&] {
        detail::TabFrame f{ui, fresh, fc, false, labels, hour, video, chooser, offline, window_out};
        detail::offline_window(f);
    };
    ui.show_offline = true;
    gui.frames(2, window_body);
    EXPECT_TRUE(drew("Map not drawn yet"));
    EXPECT_FALSE(drew("Download"));

    frames(); // the tab draws the map: bounds exist
    click("Offline maps…");
    EXPECT_TRUE(ui.show_offline);
    ASSERT_TRUE(drew("max zoom")) << gui.text();
    EXPECT_TRUE(drew("tiles, ~"));
    // Set by hand so that the request can be checked against a known value.
    ui.offline_max_zoom = 14;
    frames();
    click("Download", 1); // the button, after "Downloads all tiles ..."
    const auto starts = outcomes_of<StartPrefetch>();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].max_zoom, 14);
    EXPECT_EQ(starts[0].kind, ::tiles::MapKind::Hybrid);
    click("Close");
    EXPECT_FALSE(ui.show_offline);
    // Without a job, Close just hides the window.
    EXPECT_TRUE(outcomes_of<EndPrefetch>().empty()); // no download to end yet

    // The application's download, running: its counters; Cancel ends it.
    offline = OfflineJob{{3, 1, 0}, 10, false};
    // The job counts 3 downloaded, 1 cached and 0 failed, so 4 of 10 tiles are done. While it
    // runs, the toolbar button reads "Caching..." instead of its usual name.
    frames();
    click("Caching...");
    ASSERT_TRUE(ui.show_offline);
    EXPECT_TRUE(drew("4/10 tiles")) << gui.text();
    EXPECT_TRUE(drew("3 downloaded, 1 already cached"));
    click("Cancel");
    EXPECT_EQ(outcomes_of<EndPrefetch>().size(), 1u);
    EXPECT_FALSE(ui.show_offline);

    // Finished: Close ends it too.
    offline = OfflineJob{{8, 1, 1}, 10, true};
    frames();
    click("Offline maps…");
    // 8 + 1 + 1 makes the full 10. The failed part is named now that it is above zero.
    EXPECT_TRUE(drew("8 downloaded, 1 already cached, 1 failed")) << gui.text();
    click("Close");
    // The count includes the one from Cancel above, since out was not cleared in between.
    EXPECT_EQ(outcomes_of<EndPrefetch>().size(), 2u);
    EXPECT_FALSE(ui.show_offline);
}

TEST_F(MapView, MarkerManagerRunsInTheTab) {
    // The 7 identifies this editor and returns in the purpose, so an answer from the file dialog
    // can be matched to the window that asked.
    ui.ops_manager = OpsManagerUi::from_store(store, 7);
    frames();
    ASSERT_TRUE(drew("Manage markers"));
    click("Import…");
    const auto imports = outcomes_of<views::ChooseFile>();
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].request.purpose, "markers-import:7");
    // The tab marks the editor busy as it asks; nothing in this test answers, yet Close still
    // works.
    EXPECT_TRUE(ui.ops_manager->file_busy);
    click("Close", -1);
    EXPECT_FALSE(ui.ops_manager);

    // Without an overlay store the window cannot stay.
    ::map::MapWidget bare(14, 50.45, 30.52);
    ui.ops_manager = OpsManagerUi::from_store(store, 8);
    // This widget was never given a store, so a single draw has to drop the editor. The returned
    // outcomes are of no interest here.
    gui.frames(1, [&] { draw(ui, bare, hour, video, inputs()); });
    EXPECT_FALSE(ui.ops_manager);
}

// --- Video inset
// ----------------------------------------------------------------------------------

class MapInsetView : public MapView {
protected:
    // Longitude covered by the drawn map, which shrinks with its area at a fixed zoom and so tells
    // a full-size map from one in the inset. At least one frame must have been drawn, or
    // view_bounds is empty.
    double lon_span() const { return widget.view_bounds->lon_max - widget.view_bounds->lon_min; }
};

TEST_F(MapInsetView, NoPictureNoInset) {
    // The swap is requested before there is a picture, so the map must still fill the tab; full
    // records that width for comparison.
    video.pip_swapped = true;
    frames();
    const double full = lon_span();
    EXPECT_FALSE(drew("PiP"));
    gui.type_text("p", body());
    EXPECT_TRUE(video.pip_swapped); // untouched: nothing to swap
    // Any valid texture can play the video picture, and the font atlas is always at hand. With it
    // the swap requested earlier takes effect.
    video.frame_texture = ImGui::GetIO().Fonts->TexID;
    frames();
    EXPECT_TRUE(drew("⇅ PiP"));
    EXPECT_LT(lon_span(), full / 2); // the map went into the inset
    click("⇅ PiP");
    EXPECT_FALSE(video.pip_swapped);
    // One percent of slack leaves room for small layout differences between the two measurements.
    EXPECT_NEAR(lon_span(), full, full * 0.01);
    // The upper-case letter swaps too, not just the lower-case one.
    gui.type_text("P", body());
    EXPECT_TRUE(video.pip_swapped);
}

// The shortcut must yield to a focused text field: the letter lands in the text and the swap stays
// off.
TEST_F(MapInsetView, TypingPInTheCoordinateFieldDoesNotSwap) {
    video.frame_texture = ImGui::GetIO().Fonts->TexID;
    frames();
    ASSERT_TRUE(test_support::click_text(gui, "lat, lon", body()));
    gui.type_text("p", body());
    EXPECT_FALSE(video.pip_swapped);
    EXPECT_EQ(ui.coord_text, "p");
}

TEST_F(MapInsetView, DragMovesAndCornerResizes) {
    video.frame_texture = ImGui::GetIO().Fonts->TexID;
    video.pip_pos = ImVec2(400, 400);
    frames();
    // The pointer rests on the start for one frame before the press, as ImGui finds the hovered
    // item first. The midpoint makes the movement arrive in two steps, so an error that adds up
    // per frame would show.
    auto drag = [&](ImVec2 from, ImVec2 to) {
        gui.set_mouse_pos(from);
        frames(1);
        gui.set_mouse_down(true);
        frames(1);
        gui.set_mouse_pos(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2));
        frames(1);
        gui.set_mouse_pos(to);
        frames(1);
        gui.set_mouse_down(false);
        frames(1);
    };
    // The start is inside the inset, away from its edges. The pointer moves by 50 and 20, and so
    // does the corner: 400, 400 becomes 450, 420.
    drag({560, 520}, {610, 540});
    EXPECT_FLOAT_EQ(video.pip_pos->x, 450);
    EXPECT_FLOAT_EQ(video.pip_pos->y, 420);
    EXPECT_FALSE(video.pip_dragging);

    // The bottom-right corner: the top-left stays, the inset keeps 4:3.
    drag({450 + 320 - 5, 420 + 240 - 5}, {450 + 400, 700});
    EXPECT_FLOAT_EQ(video.pip_pos->x, 450);
    EXPECT_FLOAT_EQ(video.pip_pos->y, 420);
    // The width follows the pointer, 850 - 450 = 400, and the height follows the width, 400 * 3 /
    // 4 = 300. The pointer's own height, 700 - 420 = 280, is not used.
    EXPECT_FLOAT_EQ(video.pip_size.x, 400);
    EXPECT_FLOAT_EQ(video.pip_size.y, 300);
    EXPECT_FALSE(video.pip_resizing);

    // Dragged far out of the area: flush with its top-left corner.
    drag({650, 570}, {-500, -500});
    const ImVec2 area = ImGui::GetStyle().WindowPadding; // the host window's content origin
    // The inset stops at the padding of the host window, with one point allowed for rounding.
    EXPECT_LE(video.pip_pos->x, area.x + 1);
    EXPECT_GE(video.pip_pos->x, 0);
}

} // namespace views_map_view_test
