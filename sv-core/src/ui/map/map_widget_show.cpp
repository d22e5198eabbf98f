// One frame of the map widget: ImGui input, painting, readout, pick modes, context menu, dialog.
#include "ui/map/map_widget.hpp"
#include "ui/widgets/opaque_layer.hpp"

#include <algorithm>
#include <imgui.h>

namespace map {
namespace {

constexpr float readout_size = 11.0f;
constexpr float banner_offset_y = 30.0f;
constexpr float anchor_dot_radius = 4.0f;
constexpr float pick_label_offset = 14.0f;
constexpr float pick_sector_fov = 30.0f;
constexpr std::uint8_t pick_line_alpha = 180;

struct FrameInput {
    bool hovered = false;
    std::optional<ImVec2> pointer; // while hovering with a known position
    bool primary_click = false;    // pressed and released without dragging
    bool secondary_click = false;
    bool double_click = false;
    bool dragging = false;
    ImVec2 drag_delta{};
    float wheel = 0.0f;
    bool plus = false;
    bool minus = false;
    bool escape = false;
};

// The zoom keys from the typed characters, so every keyboard layout and the keypad work alike.
void zoom_keys(const ImGuiIO& io, bool& plus, bool& minus) {
    // While a text field has the keyboard, a typed plus or minus belongs to that field and must
    // not zoom the map.
    if (io.WantTextInput) return;
    for (const ImWchar c : io.InputQueueCharacters) {
        if (c == '+' || c == '=') plus = true;
        if (c == '-') minus = true;
    }
}

// Reads the state of ImGui's last item, so it must run straight after the map's InvisibleButton,
// before another item is submitted.
FrameInput gather_input(bool item_clicked) {
    const ImGuiIO& io = ImGui::GetIO();
    FrameInput in;
    in.hovered = ImGui::IsItemHovered();
    if (in.hovered && ImGui::IsMousePosValid()) in.pointer = io.MousePos;
    const float threshold = io.MouseDragThreshold;
    // The button also reports right clicks, so the left release is checked as well. The greatest
    // drag distance is kept squared, hence the squared threshold: with 6 px, a press that ever
    // strayed 6 px or more (36 squared) is a pan and not a click.
    in.primary_click = item_clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                       io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < threshold * threshold;
    in.secondary_click = in.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    in.double_click = in.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // Uses the active state and not hovering, so a pan goes on when the pointer leaves the widget
    // with the button held.
    in.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // Movement since the last frame only. The pan adds it to the centre on every dragged frame, so
    // a total since the press would be counted repeatedly.
    in.drag_delta = io.MouseDelta;
    in.wheel = io.MouseWheel;
    zoom_keys(io, in.plus, in.minus);
    in.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    return in;
}

void draw_readout(Painter& p, const ScreenRect& rect, const std::string& text) {
    const ImVec2 s = p.text_size(text, theme::Family::Monospace, readout_size);
    // 4 px of padding beside the text and 2 px above and below: text of 100 by 12 px gets a box of
    // 108 by 16.
    p.rect_filled({rect.min.x, rect.max.y - s.y - 4.0f}, {rect.min.x + s.x + 8.0f, rect.max.y},
                  unmultiplied(0, 0, 0, 160), 2.0f);
    p.text({rect.min.x + 4.0f, rect.max.y - s.y - 2.0f}, text, theme::Family::Monospace,
           readout_size, white);
}

} // namespace

MapAction MapWidget::show(const std::array<FeedPosition, 3>& feeds, const MapHome& home,
                          const TelemetryData* telemetry) {
    const timebase::SteadyTime now = clock().steady();
    // Takes the gesture and leaves an empty one, so a pinch or long touch acts in one frame only.
    const MapGesture touch = std::exchange(gesture, MapGesture{});

    // Terrain tiles stop at zoom 15; every zoom-in below respects the same ceiling.
    const std::uint8_t ceiling = zoom_ceiling(kind);
    zoom = std::min(zoom, ceiling);

    ImVec2 size = ImGui::GetContentRegionAvail();
    // InvisibleButton asserts on a zero size, and a negative one has another meaning to ImGui.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const bool item_clicked = ImGui::InvisibleButton(
        "##map_widget", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool visible = ImGui::IsItemVisible();
    const FrameInput in = gather_input(item_clicked);
    const ScreenRect rect{origin, {origin.x + size.x, origin.y + size.y}};

    view_bounds = view_bounds_of(projection(rect), rect.min, rect.max);

    // Follow recentres before the drag is applied, so the first dragged frame pans away from feed
    // 0's position and not from an older centre.
    if (follow && feeds[0].valid) {
        center_lat = feeds[0].lat;
        center_lon = feeds[0].lon;
    }

    if (in.hovered) {
        zoom = wheel_zoom(zoom, in.wheel, ceiling);
        const KeyZoom keys = key_zoom(zoom, in.plus, in.minus, ceiling, last_key_zoom, now);
        zoom = keys.zoom;
        if (keys.stamped) last_key_zoom = now;
    }
    // Zoom levels are whole numbers, so pinch_accum carries what pinch_zoom hands back into the
    // next frame. Unlike wheel and keys, this needs no hovering.
    const PinchZoom pinch = pinch_zoom(zoom, pinch_accum, touch.pinch_factor, ceiling);
    zoom = pinch.zoom;
    pinch_accum = pinch.accum;

    if (in.dragging) {
        const tiles::LatLon c =
            drag_pan(center_lat, center_lon, zoom, in.drag_delta.x, in.drag_delta.y);
        center_lat = c.lat;
        center_lon = c.lon;
        // Otherwise the next frame with a valid feed 0 would pull the centre back and undo the
        // pan.
        follow = false;
    }

    // Built only after follow, zoom and pan have settled, so clicks, pick previews and the readout
    // all use the same view.
    const Projection view = projection(rect);
    if (!read_only && in.double_click && in.pointer) {
        const tiles::LatLon at = view.to_geo(*in.pointer);
        ops_add_range(at.lat, at.lon);
    }
    const bool secondary = in.secondary_click || (in.hovered && touch.long_touch);
    // Kept across frames because the popup stays open after the press: its entries act on the
    // point pressed, not on where the pointer is over the menu.
    if (secondary && in.pointer) context_pos = view.to_geo(*in.pointer);

    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->PushClipRect(rect.min, rect.max, true);
    ImGuiPainter painter(*draw_list);
    if (visible) paint(painter, rect, feeds[0], &feeds[1], &feeds[2], home, telemetry);

    if (in.pointer) {
        const tiles::LatLon at = view.to_geo(*in.pointer);
        ReadoutInputs readout{at.lat,       at.lon,       elevation_at(at.lat, at.lon),
                              std::nullopt, std::nullopt, show_mgrs,
                              show_ucs};
        if (home.valid) readout.home = tiles::LatLon{home.lat, home.lon};
        if (feeds[0].valid) readout.feed0 = tiles::LatLon{feeds[0].lat, feeds[0].lon};
        draw_readout(painter, rect, readout_text(readout));
    }

    // One frame of a pick that starts at the anchor; without an anchor the mode is off. Returning
    // after complete_pick skips the cancel check, so a click wins over Escape in the same frame.
    const auto run_pick = [&](PickMode mode, std::optional<tiles::LatLon>& anchor) {
        if (!anchor) return;
        draw_pill_label(painter, {HAlign::Center, VAlign::Top}, pick_banner(mode), white,
                        {rect.center().x, rect.min.y + banner_offset_y});
        const ImVec2 a = view.to_screen(anchor->lat, anchor->lon);
        painter.circle_filled(a, anchor_dot_radius, ops_orange);
        if (in.pointer) {
            if (const auto aim = pick_aim(a, *in.pointer, center_lat, zoom)) {
                const ImVec2 p = *in.pointer;
                if (mode == PickMode::Arrow) {
                    const theme::Rgba line = unmultiplied(0xff, 0x8c, 0x00, pick_line_alpha);
                    painter.line(a, p, line, 2.0f);
                    draw_arrowhead(painter, line, p, screen_angle(aim->bearing_deg));
                } else {
                    draw_overlay_sector(painter, ops_orange, "", a, aim->bearing_deg,
                                        pick_sector_fov, aim->length_px);
                }
                draw_pill_label(painter, {HAlign::Left, VAlign::Bottom}, pick_label(*aim),
                                ops_orange, {p.x + pick_label_offset, p.y - pick_label_offset});
                if (in.primary_click) {
                    complete_pick(mode, *anchor, *aim);
                    return;
                }
            }
        }
        // Outside the pointer test, so Escape cancels even when the pointer is off the map.
        if (in.escape || secondary) anchor.reset();
    };
    run_pick(PickMode::Arrow, pick_arrow);
    run_pick(PickMode::Sector, pick_sector);
    draw_list->PopClipRect();

    MapAction action;
    if (!read_only) {
        const auto [hit, markers_exist] = context_hit(rect);
        // The popup belongs to the map's button, which is still the last item.
        const widgets::OpaqueLayer opaque;
        if (ImGui::BeginPopupContextItem("##map_context")) {
            const std::vector<MenuEntry> entries =
                context_menu_entries(context_pos, hit, markers_exist);
            // An empty menu closes itself. EndPopup below still has to run, as it must whenever
            // BeginPopupContextItem returned true.
            if (entries.empty()) {
                ImGui::CloseCurrentPopup();
            } else if (const auto clicked = draw_menu_entries(entries)) {
                const MenuEffect effect = apply_menu_entry(entries[*clicked], *context_pos, hit);
                if (effect.clipboard) ImGui::SetClipboardText(effect.clipboard->c_str());
                action = effect.action;
            }
            ImGui::EndPopup();
        }
    }

    if (ops_edit) {
        std::optional<OpsAdd> added;
        // The request is applied before the reset. Open keeps the dialog and its typed text in
        // ops_edit for the next frame; Added and Cancelled both drop it.
        const DialogOutcome outcome = ops_edit_window(*ops_edit, added);
        if (outcome == DialogOutcome::Added && added && overlay_store)
            apply_ops_add(*overlay_store, *added);
        if (outcome != DialogOutcome::Open) ops_edit.reset();
    }
    return action;
}

} // namespace map
