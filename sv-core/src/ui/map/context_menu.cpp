/*
 * Builds the map's context menu as a flat list of entries and draws such a list with ImGui.
 * context_menu_entries decides what is offered and prepares the clipboard text in advance, and
 * draw_menu_entries reports the index of the clicked entry without carrying it out. The index is
 * meaningful only for the list that was drawn. A submenu is the run of entries between a begin and
 * an end marker, so the two must stay paired and in order.
 */
#include "ui/map/context_menu.hpp"

#include "geo/coords.hpp"
#include "ui/widgets/coord_edit.hpp"
#include "ui/widgets/hint.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace map {
namespace {

MenuEntry item(std::string label, MenuCommand command, std::string copy_text = {},
               std::string hover = {}) {
    return {MenuEntry::Kind::Item, std::move(label), command, std::move(copy_text),
            std::move(hover)};
}

MenuEntry separator() {
    // The command is only a filler: the drawing loop reports clicks on Item entries alone, so it
    // is never acted on.
    return {MenuEntry::Kind::Separator, {}, MenuCommand::FlyTo, {}, {}};
}

} // namespace

// The conversion yields nothing for a point it cannot express; that is passed on so the menu can
// omit the entry.
std::optional<std::string> ucs_copy_text(double lat, double lon) {
    const auto ucs = coords::wgs_to_ucs2000(lat, lon);
    if (!ucs) return std::nullopt;
    return fmt::format("x: {} y: {}", widgets::format_ucs_axis(ucs->x),
                       widgets::format_ucs_axis(ucs->y));
}

std::string maps_search_url(double lat, double lon) {
    // Latitude comes first, and six decimals are about 0.1 m on the ground.
    return fmt::format("{}/maps/search/?api=1&query={:.6f},{:.6f}", maps_search_base, lat, lon);
}

std::vector<MenuEntry> context_menu_entries(const std::optional<tiles::LatLon>& pos,
                                            const std::optional<MarkerHit>& hit,
                                            bool marker_layers_exist) {
    std::vector<MenuEntry> out;
    if (!pos) return out;
    const double lat = pos->lat;
    const double lon = pos->lon;
    out.push_back(item(fmt::format("Fly to here ({:.5f}, {:.5f})", lat, lon), MenuCommand::FlyTo));
    out.push_back(separator());
    out.push_back(item("Copy coordinates", MenuCommand::CopyCoordinates,
                       fmt::format("{:.6f}, {:.6f}", lat, lon)));
    // An entry whose conversion fails is left out rather than shown without text to copy.
    if (auto mgrs = coords::latlon_to_mgrs(lat, lon))
        out.push_back(item("Copy MGRS", MenuCommand::CopyMgrs, std::move(*mgrs)));
    if (auto ucs = ucs_copy_text(lat, lon))
        out.push_back(item("Copy UCS-2000", MenuCommand::CopyUcs, std::move(*ucs)));
    out.push_back(
        item("Copy Google Maps URL", MenuCommand::CopyMapsUrl, maps_search_url(lat, lon)));
    out.push_back(separator());
    out.push_back(item("Set as Home", MenuCommand::SetHome));
    out.push_back(item("Set as AHRS Origin", MenuCommand::SetOrigin));
    out.push_back(item("Position estimate here", MenuCommand::EstimatePosition));
    out.push_back(separator());
    // Entries from here to SubmenuEnd belong to the submenu; the command on both markers is a
    // filler.
    out.push_back({MenuEntry::Kind::SubmenuBegin, "Add marker", MenuCommand::FlyTo, {}, {}});
    out.push_back(item("Text label…", MenuCommand::AddTextLabel));
    out.push_back(item("Flag", MenuCommand::AddFlag));
    out.push_back(item("Distance marker", MenuCommand::AddRange, {},
                       "Live bearing + distance readout from home (H) and vehicle (V); no line "
                       "drawn"));
    out.push_back(item("Arrow — point with click", MenuCommand::ArrowPick));
    out.push_back(item("Arrow — enter bearing…", MenuCommand::ArrowDialog));
    out.push_back(item("Tracker sector — aim with click", MenuCommand::SectorPick));
    out.push_back(item("Tracker sector — enter bearing…", MenuCommand::SectorDialog));
    out.push_back({MenuEntry::Kind::SubmenuEnd, {}, MenuCommand::FlyTo, {}, {}});
    if (hit)
        out.push_back(item(fmt::format("Remove \"{}\"", hit->name), MenuCommand::RemoveMarker));
    out.push_back(item("Manage markers…", MenuCommand::ManageMarkers));
    if (marker_layers_exist) out.push_back(item("Clear all markers", MenuCommand::ClearMarkers));
    return out;
}

std::optional<std::size_t> draw_menu_entries(const std::vector<MenuEntry>& entries) {
    std::optional<std::size_t> clicked;
    bool in_submenu = false;
    bool submenu_open = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        switch (e.kind) {
        case MenuEntry::Kind::Separator:
            ImGui::Separator();
            break;
        case MenuEntry::Kind::SubmenuBegin:
            in_submenu = true;
            // ImGui wants EndMenu only when BeginMenu returned true, so the result is kept until
            // the end marker.
            submenu_open = ImGui::BeginMenu(e.label.c_str());
            break;
        case MenuEntry::Kind::SubmenuEnd:
            if (submenu_open) ImGui::EndMenu();
            in_submenu = false;
            submenu_open = false;
            break;
        case MenuEntry::Kind::Item:
            // Entries of a closed submenu are skipped; drawn anyway, they would appear in the
            // parent menu.
            if (in_submenu && !submenu_open) break;
            // The index as ID keeps entries with equal labels apart, such as ones built from a
            // marker name.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::MenuItem(e.label.c_str())) clicked = i;
            // IsItemHovered refers to the last item, so it has to follow MenuItem directly.
            if (!e.hover.empty() && ImGui::IsItemHovered()) hint::show_tooltip(e.hover);
            ImGui::PopID();
            break;
        }
    }
    // Closes a submenu that is still open if the list ends without its end marker.
    if (submenu_open) ImGui::EndMenu();
    // A clicked menu item closes the menu (and its parent menus) by itself.
    return clicked;
}

} // namespace map
