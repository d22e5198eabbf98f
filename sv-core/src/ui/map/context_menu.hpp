#pragma once
// The map's context menu: its entries as a pure function of the clicked position, the marker
// under the pointer and whether marker layers exist; drawing them with ImGui; and what the widget
// returns for the frame (MapAction). The widget carries out the entry that was clicked.
#include "tiles/tiles.hpp"
#include "ui/map/markers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace map {

// What MapWidget::show returns for the frame; the Map tab acts on it after drawing.
struct MapAction {
    enum class Kind : std::uint8_t {
        None = 0,
        FlyTo = 1,
        SetHome = 2,
        SetOrigin = 3,
        EstimatePosition = 4,
        ManageMarkers = 5,
    };
    Kind kind = Kind::None;
    double lat = 0.0; // the context position (FlyTo .. EstimatePosition)
    double lon = 0.0;
    bool operator==(const MapAction&) const = default;
};

enum class MenuCommand : std::uint8_t {
    FlyTo,
    CopyCoordinates,
    CopyMgrs,
    CopyUcs,
    CopyMapsUrl,
    SetHome,
    SetOrigin,
    EstimatePosition,
    AddTextLabel,
    AddFlag,
    AddRange,
    ArrowPick,
    ArrowDialog,
    SectorPick,
    SectorDialog,
    RemoveMarker,
    ManageMarkers,
    ClearMarkers,
};

struct MenuEntry {
    enum class Kind : std::uint8_t { Item, Separator, SubmenuBegin, SubmenuEnd };
    Kind kind = Kind::Item;
    std::string label;
    MenuCommand command = MenuCommand::FlyTo;
    std::string copy_text; // what a Copy entry puts on the clipboard
    std::string hover;     // tooltip, if any
    bool operator==(const MenuEntry&) const = default;
};

inline constexpr std::string_view maps_search_base = "https://www.google.com";

// "x: {} y: {}" with both axes as the readout writes them; nothing outside the UCS-2000 zones.
std::optional<std::string> ucs_copy_text(double lat, double lon);
// The public web map's search address of a point.
std::string maps_search_url(double lat, double lon);

// The menu, top to bottom; empty without a clicked position.
std::vector<MenuEntry> context_menu_entries(const std::optional<tiles::LatLon>& pos,
                                            const std::optional<MarkerHit>& hit,
                                            bool marker_layers_exist);

// Draws the entries inside an open popup; returns the index of the entry clicked this frame.
std::optional<std::size_t> draw_menu_entries(const std::vector<MenuEntry>& entries);

} // namespace map
