/*
 * Checks the map's context menu in two stages. First, a position, an optional marker hit and a
 * flag for existing markers are turned into a flat list of entries. Then one entry is applied to a
 * widget, which answers with an action, a clipboard text or a change to its own state. The list is
 * built without a widget, so its tests are plain function calls, while the effect tests need a
 * widget with an overlay store attached before any marker command runs. Marker results are read
 * back from the store as JSON text, and dialogs and pick modes from the widget's public fields.
 */
#include "temp_dir.hpp"
#include "ui/map/context_menu.hpp"
#include "ui/map/map_widget.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace core_ui_map_context_menu_test {

namespace {

using map::MapAction;
using map::MenuCommand;
using map::MenuEntry;

// Flattens the entries to one string each, so a single vector comparison checks wording, order and
// nesting together. A submenu shows up as its label plus " >" at the start and a lone "<" at the
// end.
std::vector<std::string> labels(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
        case MenuEntry::Kind::Separator:
            out.emplace_back("---");
            break;
        case MenuEntry::Kind::SubmenuBegin:
            out.push_back(e.label + " >");
            break;
        case MenuEntry::Kind::SubmenuEnd:
            out.emplace_back("<");
            break;
        case MenuEntry::Kind::Item:
            out.push_back(e.label);
            break;
        }
    }
    return out;
}

// Returns a reference into the caller's vector, so that vector must outlive the result. The kind
// is tested as well because separators and submenu marks also carry a command field. A missing
// entry throws, which fails the test at once.
const MenuEntry& entry(const std::vector<MenuEntry>& entries, MenuCommand command) {
    for (const MenuEntry& e : entries)
        if (e.kind == MenuEntry::Kind::Item && e.command == command) return e;
    throw std::runtime_error("no such entry");
}

TEST(ContextMenu, NoPositionNoMenu) {
    // The missing position wins over the third argument: even with markers present, nothing is
    // offered.
    EXPECT_TRUE(map::context_menu_entries(std::nullopt, std::nullopt, true).empty());
}

TEST(ContextMenu, FullMenuInKyiv) {
    const map::MarkerHit hit{"rng-3", "distance #3", 4.0f};
    // The hit produces the "Remove" row and the true flag produces "Clear all markers"; either one
    // is absent without its input.
    const auto entries = map::context_menu_entries(tiles::LatLon{50.45, 30.52}, hit, true);
    const std::vector<std::string> want = {"Fly to here (50.45000, 30.52000)",
                                           "---",
                                           "Copy coordinates",
                                           "Copy MGRS",
                                           "Copy UCS-2000",
                                           "Copy Google Maps URL",
                                           "---",
                                           "Set as Home",
                                           "Set as AHRS Origin",
                                           "Position estimate here",
                                           "---",
                                           "Add marker >",
                                           "Text label…",
                                           "Flag",
                                           "Distance marker",
                                           "Arrow — point with click",
                                           "Arrow — enter bearing…",
                                           "Tracker sector — aim with click",
                                           "Tracker sector — enter bearing…",
                                           "<",
                                           "Remove \"distance #3\"",
                                           "Manage markers…",
                                           "Clear all markers"};
    EXPECT_EQ(labels(entries), want);
    // Copied coordinates carry six decimals, while the "Fly to here" label shows five.
    EXPECT_EQ(entry(entries, MenuCommand::CopyCoordinates).copy_text, "50.450000, 30.520000");
    EXPECT_EQ(entry(entries, MenuCommand::CopyMapsUrl).copy_text,
              "https://www.google.com/maps/search/?api=1&query=50.450000,30.520000");
    // Longitude 30.52 lies in MGRS zone 36 (30° to 36° E) and latitude 50.45 in band U (48° to 56°
    // N), so the prefix is fixed by the position.
    EXPECT_TRUE(entry(entries, MenuCommand::CopyMgrs).copy_text.starts_with("36U"));
    EXPECT_TRUE(entry(entries, MenuCommand::CopyUcs).copy_text.starts_with("x: 55-"));
    EXPECT_EQ(entry(entries, MenuCommand::AddRange).hover,
              "Live bearing + distance readout from home (H) and vehicle (V); no line drawn");
}

TEST(ContextMenu, ConversionsThatGiveNothingAreHidden) {
    // North of the MGRS bands and west of the UCS-2000 zones.
    const auto far =
        labels(map::context_menu_entries(tiles::LatLon{85.0, -100.0}, std::nullopt, false));
    EXPECT_EQ(std::count(far.begin(), far.end(), "Copy MGRS"), 0);
    EXPECT_EQ(std::count(far.begin(), far.end(), "Copy UCS-2000"), 0);
    // Plain coordinates need no conversion, so this row stays where the two others drop out.
    EXPECT_EQ(std::count(far.begin(), far.end(), "Copy coordinates"), 1);
    EXPECT_EQ(std::count(far.begin(), far.end(), "Clear all markers"), 0);
    EXPECT_EQ(std::count_if(far.begin(), far.end(),
                            [](const std::string& s) { return s.starts_with("Remove"); }),
              0);
    // Berlin has MGRS but no UCS-2000.
    const auto berlin =
        labels(map::context_menu_entries(tiles::LatLon{52.52, 13.40}, std::nullopt, false));
    EXPECT_EQ(std::count(berlin.begin(), berlin.end(), "Copy MGRS"), 1);
    EXPECT_EQ(std::count(berlin.begin(), berlin.end(), "Copy UCS-2000"), 0);
}

TEST(ContextMenu, UcsAxesAsTheReadoutWritesThem) {
    // The value is rounded to whole metres and split at 100000, with the remainder padded to five
    // digits. For example 5431234.6 becomes 5431235, then 54 and 31235.
    EXPECT_EQ(widgets::format_ucs_axis(5612345.4), "56-12345");
    EXPECT_EQ(widgets::format_ucs_axis(5431234.6), "54-31235");
    EXPECT_EQ(widgets::format_ucs_axis(2.5), "0-00003");  // halves away from zero
    EXPECT_EQ(widgets::format_ucs_axis(-2.5), "0-00003"); // the sign of small values is lost
    // The sign survives here because the leading part is -56; the remainder is written without a
    // sign.
    EXPECT_EQ(widgets::format_ucs_axis(-5612345.4), "-56-12345");
    const auto text = map::ucs_copy_text(50.45, 30.52);
    // The result is empty outside the zones, so it must be checked before it is dereferenced
    // below.
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("x: 55-")) << *text;
    EXPECT_NE(text->find(" y: 6"), std::string::npos) << *text;
    EXPECT_FALSE(map::ucs_copy_text(50.45, 10.0));
}

// Fixture for applying entries. Member order matters: config() runs while widget is being
// initialised and reads dir and clock, so both must be declared before it, and the store is built
// on the same clock.
class MenuEffects : public ::testing::Test {
protected:
    test_support::TempDir dir;
    timebase::ManualClock clock;
    overlay_api::OverlayStore store{clock};
    map::MapWidget widget{12, 50.45, 30.52, config()};
    // Kept as one constant so that the pick anchors can be compared with exact equality.
    const tiles::LatLon pos{50.45, 30.52};
    // Built without a hit and without markers, so it holds neither RemoveMarker nor ClearMarkers;
    // asking run() for those would throw.
    std::vector<MenuEntry> entries = map::context_menu_entries(pos, std::nullopt, false);

    map::MapWidgetConfig config() {
        map::MapWidgetConfig c;
        c.cache_root = dir.path();
        c.clock = &clock;
        return c;
    }
    // Marker commands need a store; without one they have no effect.
    void SetUp() override { widget.set_overlay_store(store); }
    map::MenuEffect run(MenuCommand c) {
        return widget.apply_menu_entry(entry(entries, c), pos, std::nullopt);
    }
};

TEST_F(MenuEffects, ActionsCopiesAndDialogs) {
    map::MenuEffect e = run(MenuCommand::FlyTo);
    // The action carries the clicked position along with its kind, so the caller needs no other
    // source for the target.
    EXPECT_EQ(e.action, (MapAction{MapAction::Kind::FlyTo, 50.45, 30.52}));
    EXPECT_FALSE(e.clipboard);
    EXPECT_EQ(run(MenuCommand::SetHome).action.kind, MapAction::Kind::SetHome);
    EXPECT_EQ(run(MenuCommand::SetOrigin).action.kind, MapAction::Kind::SetOrigin);
    EXPECT_EQ(run(MenuCommand::EstimatePosition).action.kind, MapAction::Kind::EstimatePosition);
    EXPECT_EQ(run(MenuCommand::ManageMarkers).action.kind, MapAction::Kind::ManageMarkers);

    e = run(MenuCommand::CopyCoordinates);
    // A copy command hands its text back in the effect and asks for no action; the two kinds of
    // result are separate.
    EXPECT_EQ(e.action.kind, MapAction::Kind::None);
    EXPECT_EQ(e.clipboard, "50.450000, 30.520000");

    run(MenuCommand::AddTextLabel);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(widget.ops_edit);
    EXPECT_TRUE(std::holds_alternative<map::LabelEdit>(*widget.ops_edit));
    run(MenuCommand::SectorDialog); // replaces the open dialog
    const auto& sector = std::get<map::SectorEdit>(*widget.ops_edit);
    // Opened from the menu, the dialog has a preset width but no bearing or range, since no aim
    // has been taken. The fields are text, hence the empty strings.
    EXPECT_EQ(sector.fov, "30");
    EXPECT_EQ(sector.bearing, "");
    EXPECT_EQ(sector.range_km, "");
    EXPECT_EQ(sector.coords.lat, 50.45);
    run(MenuCommand::ArrowDialog);
    EXPECT_TRUE(std::holds_alternative<map::ArrowEdit>(*widget.ops_edit));

    // Picking from the menu just stores the anchor. The two modes have separate fields, so arming
    // the sector leaves the arrow anchor in place.
    run(MenuCommand::ArrowPick);
    run(MenuCommand::SectorPick);
    EXPECT_EQ(widget.pick_arrow, pos);
    EXPECT_EQ(widget.pick_sector, pos);

    run(MenuCommand::AddFlag);
    run(MenuCommand::AddRange);
    // Flags go to the "ops" layer and distance markers to "range", each numbered from 1 under its
    // own prefix.
    EXPECT_EQ(overlay_api::layer_items_json(store, "ops").find("flag-1") != std::string::npos,
              true);
    EXPECT_NE(overlay_api::layer_items_json(store, "range").find("rng-1"), std::string::npos);
}

TEST_F(MenuEffects, RemoveTakesTheIdFromBothLayers) {
    // The id x-1 is placed in both layers on purpose, and flag-2 is the bystander that has to
    // survive the removal.
    overlay_api::layer_add(store, "ops", map::make_flag("x-1", 1, 2));
    overlay_api::layer_add(store, "ops", map::make_flag("flag-2", 1, 2));
    overlay_api::layer_add(store, "range", map::make_range("x-1", 1, 2));
    const map::MarkerHit hit{"x-1", "x-1", 0.0f};
    // The fixture's own list was built without a hit and has no "Remove" entry, so a second list
    // is needed here.
    const auto with_hit = map::context_menu_entries(pos, hit, true);
    widget.apply_menu_entry(entry(with_hit, MenuCommand::RemoveMarker), pos, hit);
    EXPECT_EQ(overlay_api::layer_items_json(store, "range"), ""); // emptied and gone
    EXPECT_EQ(overlay_api::layer_items_json(store, "ops").find("x-1"), std::string::npos);
    EXPECT_NE(overlay_api::layer_items_json(store, "ops").find("flag-2"), std::string::npos);
}

TEST_F(MenuEffects, PickCompletion) {
    widget.pick_arrow = pos;
    // The aim holds bearing in degrees, length in pixels and ground distance in metres. An arrow
    // is complete with these, so it goes straight into the store, labelled from the bearing and
    // the metres rather than the pixels.
    widget.complete_pick(map::PickMode::Arrow, pos, map::PickAim{270.0f, 50.0f, 420.0});
    EXPECT_FALSE(widget.pick_arrow);
    EXPECT_NE(overlay_api::ops_items_json(store).find(R"("label":"270° · 420 m")"),
              std::string::npos)
        << overlay_api::ops_items_json(store);

    widget.pick_sector = pos;
    // A sector still needs its width confirmed, so completing the pick opens the dialog prefilled
    // instead of adding an item. The bearing 44.6 is rounded to "45", and 1260 m becomes 1.26 km
    // and then "1.3".
    widget.complete_pick(map::PickMode::Sector, pos, map::PickAim{44.6f, 50.0f, 1260.0});
    EXPECT_FALSE(widget.pick_sector);
    const auto& s = std::get<map::SectorEdit>(*widget.ops_edit);
    EXPECT_EQ(s.bearing, "45");
    EXPECT_EQ(s.fov, "30");
    EXPECT_EQ(s.range_km, "1.3");
}

} // namespace

} // namespace core_ui_map_context_menu_test
