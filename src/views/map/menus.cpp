// The Map tab's menus (Show, Layers, Favourites, Vehicle) and its three fixed windows.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/map/draw.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::map::detail {
namespace {

using widgets::ActionButton;
using widgets::ButtonKind;

constexpr float fav_name_width = 120;
// The zoom slider is 80 narrower, 200 in all, because ImGui draws its label to the right of the
// given width.
constexpr float progress_width = 280;

using hint::tooltip_on_hover;

// The hover text attaches to the item submitted last, so nothing may come between the two calls.
void checkbox(const char* label, bool& value, std::string_view hover) {
    ImGui::Checkbox(label, &value);
    tooltip_on_hover(hover);
}

// A selectable as wide as its text, so a button beside it stays clickable.
bool selectable(const std::string& text, bool selected, ImGuiSelectableFlags flags = 0) {
    // ImGui would otherwise stretch the selectable across the rest of the row. The hidden part
    // after "###" is not measured, and a height of 0 means the height of the text.
    const ImVec2 size(ImGui::CalcTextSize(text.c_str(), nullptr, true).x, 0);
    return ImGui::Selectable(text.c_str(), selected, flags, size);
}

// Keeps the order, so a command stays ahead of the console line that reports it.
void append(Outcomes& out, Outcomes more) {
    for (auto& o : more)
        out.push_back(std::move(o));
}

} // namespace

// The text given to the flow must be the caption of the button, or the wrap decision uses a width
// that is not drawn. The checkboxes write straight into the widget, so this menu produces no
// outcomes.
void show_menu(RowFlow& flow, ::map::MapWidget& widget) {
    flow.next(button_width("Show"));
    if (!menu_button("Show", "##show_menu", "Cursor readout and map display options")) return;
    checkbox("HDG heading line", widget.show_heading_line,
             "Dotted line showing where the vehicle is heading");
    checkbox("MGRS grid", widget.show_mgrs, "Military grid reference in the cursor readout");
    checkbox("УСК-2000 grid", widget.show_ucs,
             "UCS-2000 grid in the cursor readout · x = northing, y = easting");
    ImGui::Separator();
    toolkit::text("Position feeds");
    // The indices follow the order of the array from feeds_of: 0 is AHRS, 1 is GPS1 and 2 is GPS2.
    // Change both together.
    checkbox("AHRS", widget.show_feed[0], "EKF fused position: cyan arrow + trail");
    checkbox("GPS1", widget.show_feed[1], "Primary receiver: blue marker + trail");
    checkbox("GPS2", widget.show_feed[2], "Second receiver: violet marker + trail");
    ImGui::EndPopup();
}

// Without layers neither the button nor its separator is drawn, because the check comes before the
// flow is touched.
void layers_menu(RowFlow& flow, TabFrame& f) {
    const auto layers = f.widget.overlay_layer_infos();
    const auto button = layers_button(layers);
    if (!button) return;
    flow.separator();
    // The caption changes with the layer count and the stale mark. After "###" only the fixed part
    // forms the ImGui id, so the button keeps its identity between frames.
    const std::string label = button->text + "###layers";
    flow.next(button_width(label));
    if (!menu_button(label.c_str(), "##layers_menu", "Overlay layers published by external tools",
                     button->amber ? std::optional<theme::Rgba>(amber) : std::nullopt))
        return;
    for (const auto& layer : layers) {
        ImGui::PushID(layer.id.c_str());
        // The checkbox edits a local copy, and a change reaches the layer through the widget's
        // setter.
        bool visible = layer.visible;
        // The live count may change from frame to frame, so the id is fixed by "###visible"; the
        // pushed layer id tells the rows apart.
        const std::string text = fmt::format("{} ({})###visible", layer.name, layer.live_items);
        if (ImGui::Checkbox(text.c_str(), &visible)) f.widget.set_layer_visible(layer.id, visible);
        if (layer.stale_age_s) {
            ImGui::SameLine();
            toolkit::weak_text(stale_text(*layer.stale_age_s));
        }
        if (removable_layer(layer.id)) {
            ImGui::SameLine();
            if (toolkit::small_button("✕")) {
                // Nothing is removed yet: this opens the confirmation window, which shows the
                // stored name and removes by the stored id.
                f.ui.pending_layer_remove = LayerRef{layer.id, layer.name};
                ImGui::CloseCurrentPopup();
            }
            tooltip_on_hover("Remove layer");
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

void favourites_menu(RowFlow& flow, TabFrame& f) {
    flow.next(button_width("★ Favs"));
    if (!menu_button("★ Favs", "##favs_menu",
                     "Favourite locations — save current spot, jump to a saved one"))
        return;
    ImGui::SetNextItemWidth(fav_name_width);
    // The flag makes the call return true on Enter only, not on each edit; the typed text goes
    // into fav_name either way.
    const bool enter = ImGui::InputTextWithHint("##fav_name", "name", &f.ui.fav_name,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    const bool add = ActionButton{.label = "Add"}.show().clicked;
    // Worked out once, so the place shown under the field is the one that is saved.
    const ReferenceSpot spot = reference_spot(f.fc, f.widget);
    toolkit::weak_text(reference_text(spot));
    if (add || enter) {
        f.out.emplace_back(add_favourite(f.ui, spot));
        ImGui::CloseCurrentPopup();
    }
    std::optional<std::size_t> jump;
    if (!f.ui.favourites.empty()) {
        ImGui::Separator();
        for (std::size_t i = 0; i < f.ui.favourites.size(); ++i) {
            const FavLocation& place = f.ui.favourites[i];
            // Every row uses the same "###name" id and names may repeat, so the index is what
            // keeps the rows distinct.
            ImGui::PushID(static_cast<int>(i));
            if (selectable(place.name + "###name", false)) jump = i;
            tooltip_on_hover(fmt::format("{:.5f}, {:.5f}", place.lat, place.lon));
            ImGui::SameLine();
            if (toolkit::small_button("✕")) {
                // Only the index is kept until the confirmation. Favourites are added at the end
                // of the list, so adding one meanwhile does not shift it.
                f.ui.pending_fav_remove = i;
                ImGui::CloseCurrentPopup();
            }
            tooltip_on_hover("Remove favourite…");
            ImGui::PopID();
        }
    }
    // The whole list is drawn once before the jump.
    if (jump) {
        f.out.emplace_back(jump_to_favourite(f.widget, f.ui.favourites[*jump]));
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void vehicle_menu(RowFlow& flow, TabFrame& f) {
    // The qualified name selects the rule in the outer namespace; unqualified, it would find this
    // drawing function.
    const auto menu = views::map::vehicle_menu(f.fc);
    if (!menu) return;
    flow.separator();
    flow.next(button_width("Vehicle"));
    if (!menu_button("Vehicle", "##vehicle_menu", "Vehicle configuration: GPS primary, VTX power"))
        return;
    const bool gps = menu->gps1 || menu->gps2;
    if (gps) {
        toolkit::weak_text("GPS primary");
        if (menu->gps1 && menu->gps2) {
            for (int n = 1; n <= 2; ++n) {
                // Receivers count from 1 in the menu and from 0 in the parameter, so GPS2 is
                // marked when primary is 1.
                const bool selected = menu->primary == n - 1;
                const std::string text =
                    fmt::format("GPS{}: {}###gps{}", n,
                                gps_type_label(n == 1 ? menu->gps1_type : menu->gps2_type), n);
                // A click on the current choice sends nothing and leaves the menu open, which is
                // why automatic closing is off and a real change closes the popup by hand.
                if (selectable(text, selected, ImGuiSelectableFlags_DontClosePopups) && !selected) {
                    append(f.out, choose_gps_primary(f.fc.params, n));
                    ImGui::CloseCurrentPopup();
                }
            }
        } else {
            // With one receiver there is nothing to choose, so it is shown as plain text.
            const std::string text = single_gps_text(*menu);
            toolkit::coloured_text(text, green);
        }
    }
    if (gps && menu->vtx) ImGui::Separator();
    if (menu->vtx) {
        toolkit::weak_text("VTX power");
        for (const std::int32_t level : vtx_power_levels) {
            // A power that matches none of the offered levels leaves every row unmarked. The mark
            // follows the parameter table, which a click does not change here.
            const bool selected = menu->vtx_power == level;
            if (selectable(fmt::format("{} mW", level), selected,
                           ImGuiSelectableFlags_DontClosePopups) &&
                !selected) {
                append(f.out, choose_vtx_power(f.fc.params, level));
                ImGui::CloseCurrentPopup();
            }
        }
    }
    ImGui::EndPopup();
}

// Requires a pending index inside the list; fav_remove_shown establishes both just before the
// call.
void remove_favourite_window(MapUiState& ui) {
    const std::size_t index = *ui.pending_fav_remove;
    const FavLocation place = ui.favourites[index];
    begin_centred_window("Remove favourite");
    toolkit::text(fmt::format("Remove '{}' ({:.5f}, {:.5f})?", place.name, place.lat, place.lon));
    ImGui::Dummy(ImVec2(0, 4));
    if (ActionButton{.label = "Remove", .kind = ButtonKind::Red}.show().clicked) {
        ui.favourites.erase(ui.favourites.begin() + static_cast<std::ptrdiff_t>(index));
        // Later entries have moved down by one: after erasing index 1 of three, the former index 2
        // sits there. Left set, the index would ask about that neighbour on the next frame.
        ui.pending_fav_remove.reset();
    }
    ImGui::SameLine();
    if (ActionButton{.label = "Cancel"}.show().clicked) ui.pending_fav_remove.reset();
    ImGui::End();
}

// Requires a pending layer, since its name is read without a check. The clicks are acted on after
// the window is ended, and either one clears the pending layer.
void remove_layer_window(MapUiState& ui, ::map::MapWidget& widget) {
    begin_centred_window("Remove layer");
    toolkit::text(fmt::format("Remove layer '{}'?", ui.pending_layer_remove->name));
    ImGui::Dummy(ImVec2(0, 4));
    const bool remove = ActionButton{.label = "Remove", .kind = ButtonKind::Red}.show().clicked;
    ImGui::SameLine();
    const bool cancel = ActionButton{.label = "Cancel"}.show().clicked;
    ImGui::End();
    if (remove) {
        confirm_layer_remove(ui, widget);
    } else if (cancel) {
        ui.pending_layer_remove.reset();
    }
}

// One window with three bodies: a notice until the widget has view bounds, the progress while a
// job is present, even a finished one, and otherwise the download form.
void offline_window(TabFrame& f) {
    MapUiState& ui = f.ui;
    ::map::MapWidget& widget = f.widget;
    begin_centred_window("Offline map cache");
    if (!widget.view_bounds) {
        toolkit::text("Map not drawn yet");
    } else if (f.offline) {
        const OfflineProgress p = offline_progress(f.offline->progress, f.offline->total);
        ImGui::ProgressBar(p.fraction, ImVec2(progress_width, 0), p.bar_text.c_str());
        toolkit::text(p.counts_text);
        ImGui::Dummy(ImVec2(0, 4));
        // Closing a finished job and cancelling a running one yield the same outcome; only the
        // caption and colour differ.
        const bool end =
            f.offline->finished
                ? ActionButton{.label = "Close"}.show().clicked
                : ActionButton{.label = "Cancel", .kind = ButtonKind::Red}.show().clicked;
        if (end) {
            f.out.emplace_back(EndPrefetch{});
            ui.show_offline = false;
        }
    } else {
        toolkit::text(
            "Downloads all tiles covering the current view,\nplus terrain elevation data.");
        const ZoomRange range = offline_zoom_range(widget.zoom, widget.kind);
        // Repeated on each frame because the map's zoom and kind, and with them the range, can
        // change while the window is open.
        ui.offline_max_zoom = offline_zoom_clamped(ui.offline_max_zoom, range);
        // The slider edits an int. Its value is limited to 0 to 255 before the narrowing cast,
        // which would otherwise wrap, and then to the zoom range.
        int max_zoom = ui.offline_max_zoom;
        ImGui::SetNextItemWidth(progress_width - 80);
        ImGui::SliderInt("max zoom", &max_zoom, range.lo, range.hi, "%d",
                         ImGuiSliderFlags_AlwaysClamp);
        ui.offline_max_zoom =
            offline_zoom_clamped(static_cast<std::uint8_t>(std::clamp(max_zoom, 0, 255)), range);
        // Uses the zoom just edited, so the estimate and the Download button agree with the slider
        // within the frame.
        const OfflineEstimate estimate = offline_estimate(
            ::tiles::region_tile_count(*widget.view_bounds, ui.offline_max_zoom, widget.kind));
        toolkit::text(estimate.text);
        ImGui::Dummy(ImVec2(0, 4));
        if (estimate.too_many) {
            ImGui::AlignTextToFramePadding();
            toolkit::coloured_text(too_many_tiles_text, amber);
            ImGui::SameLine();
        }
        if (ActionButton{.label = "Download",
                         .enabled = estimate.download_enabled,
                         .kind = ButtonKind::Green}
                .show()
                .clicked)
            f.out.emplace_back(
                StartPrefetch{*widget.view_bounds, ui.offline_max_zoom, widget.kind});
        ImGui::SameLine();
        if (ActionButton{.label = "Close"}.show().clicked) ui.show_offline = false;
    }
    ImGui::End();
}

} // namespace views::map::detail
