// The Map tab's toolbar: one row of controls that wraps when the tab is narrow.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "views/map/draw.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::map::detail {
namespace {

using widgets::ActionButton;
using widgets::ButtonKind;

constexpr float rtl_gap = 12;
constexpr float follow_width = 110;
constexpr float zoom_button_width = 28;
const ImVec2 zoom_label_size{40, 28};
constexpr std::array<std::uint8_t, 3> zoom_levels = {14, 15, 16};
constexpr float kind_width = 90;
constexpr float coord_width = 140;
constexpr float wind_slider_width = 180;
constexpr float hold_bar_height = 3;

using hint::tooltip_on_hover;

// The landing button: acts after being held down for half a second.
void landing_button(RowFlow& flow, TabFrame& f, const ModeButton& button) {
    // The wording depends on the label: HOLD stops in place, and any other landing mode is
    // described as landing.
    const std::string_view tooltip = button.label == "HOLD"
                                         ? "Hold ½s — stop in place (switches to HOLD mode)"
                                         : "Hold ½s — land in place (switches mode)";
    flow.next(action_button_width(button.label));
    const widgets::Response r =
        ActionButton{.label = button.label, .tooltip = tooltip, .kind = ButtonKind::Amber}.show();
    // IsItemActive refers to the item drawn last, so this must directly follow `show()`. The mouse
    // test excludes activation by keyboard or gamepad.
    const bool held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // The time held lives in the tab's state and grows by the frame time, so the hold lasts
    // equally long at any frame rate.
    const HoldStep step = hold_step(f.ui.hold_secs, held, ImGui::GetIO().DeltaTime);
    f.ui.hold_secs = step.hold_secs;
    if (held) {
        // The bar grows from the left along the button's bottom edge: on a button 100 wide, a
        // fraction of 0.5 draws 50.
        const float width = (r.max.x - r.min.x) * step.bar_fraction;
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.min.x, r.max.y - hold_bar_height),
                                                  ImVec2(r.min.x + width, r.max.y), IM_COL32_WHITE);
    }
    // The click result of the button is not used, so a short tap has no effect; only the finished
    // hold sends the mode request.
    if (step.fire) {
        for (auto& o : mode_request(button))
            f.out.push_back(std::move(o));
    }
}

void rtl_button(RowFlow& flow, TabFrame& f, std::uint32_t mode) {
    // Without a valid home position the button is disabled and a second tooltip gives the reason.
    const bool home = f.fc.home_valid;
    flow.next(action_button_width("RTL"), rtl_gap);
    const bool clicked = ActionButton{.label = "RTL",
                                      .tooltip = "Return to launch (switches to RTL mode)",
                                      .enabled = home,
                                      .kind = ButtonKind::Amber}
                             .show()
                             .clicked;
    // ImGui does not report a disabled item as hovered unless this flag is given, so the
    // explanation would never appear without it.
    if (!home && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip("Home position not set — RTL unavailable");
    if (clicked) {
        f.out.emplace_back(Send{protocol::Command::SetMode{mode}});
        f.out.emplace_back(protocol::ConsoleLine{protocol::LogLevel::Info, "RTL requested"});
    }
}

bool plain_button(RowFlow& flow, std::string_view label, std::string_view tooltip,
                  std::optional<float> min_width = std::nullopt,
                  ButtonKind kind = ButtonKind::Plain) {
    // The layout gets the same minimum width as the button below. If the two differed, the row
    // could wrap at the wrong place.
    flow.next(action_button_width(label, min_width));
    return ActionButton{.label = label, .tooltip = tooltip, .width = min_width, .kind = kind}
        .show()
        .clicked;
}

void zoom_controls(RowFlow& flow, ::map::MapWidget& widget) {
    if (plain_button(flow, "-", "Zoom out", zoom_button_width)) widget.zoom = zoom_out(widget.zoom);
    // The text is built after the minus button and before the plus button, so zooming out shows in
    // the same frame and zooming in on the next one.
    const std::string current = fmt::format("Z{}", widget.zoom);
    flow.next(ImGui::CalcTextSize(current.c_str()).x);
    ImGui::AlignTextToFramePadding();
    toolkit::text(current);
    if (plain_button(flow, "+", "Zoom in", zoom_button_width))
        widget.zoom = zoom_in(widget.zoom, widget.kind);
    // The level texts sit in the middle of their boxes, on the line of the buttons' texts.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    for (const std::uint8_t level : zoom_levels) {
        // ImGui hides what follows "##" but uses it for the id, so the user sees just "Z14".
        const std::string label = fmt::format("Z{}##zoom_level", level);
        flow.next(zoom_label_size.x);
        ImGui::PushID(level);
        if (ImGui::Selectable(label.c_str(), widget.zoom == level, 0, zoom_label_size))
            widget.zoom = level; // also past the Terrain kind's ceiling
        ImGui::PopID();
        tooltip_on_hover("Jump to zoom level");
    }
    ImGui::PopStyleVar();
    flow.next(kind_width);
    auto kinds = widgets::Dropdown<::tiles::MapKind>("map_layer", widget.kind);
    for (const ::tiles::MapKind kind : ::tiles::all_map_kinds)
        kinds.item(kind, ::tiles::kind_name(kind));
    // A value is present only in the frame of a choice; otherwise the current kind stays.
    if (auto picked = kinds.width(kind_width).show().picked) widget.kind = *picked;
}

void coordinate_entry(RowFlow& flow, TabFrame& f) {
    flow.next(coord_width);
    ImGui::SetNextItemWidth(coord_width);
    // With this flag the field returns true on Enter and not on every edit, so the map does not
    // jump while a coordinate is half typed.
    const bool enter = ImGui::InputTextWithHint(
        "##map_coords", "lat, lon → Enter", &f.ui.coord_text, ImGuiInputTextFlags_EnterReturnsTrue);
    tooltip_on_hover("Jump to coordinates. Disables follow.");
    if (enter) f.out.emplace_back(enter_coordinates(f.ui, f.widget));
}

// ImGui reads the slider's text as a printf format: the forecast's labels come from the network.
std::string escape_format(std::string_view text) {
    // A percent sign is doubled, so "50%" becomes "50%%" and is drawn as "50%" again. Other
    // characters pass through unchanged.
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

void wind_slider(RowFlow& flow, TabFrame& f) {
    // This guard has to hold back an empty list, because `size() - 1` on the next line would wrap
    // to a huge index.
    if (!wind_slider_shown(f.hour_labels)) return;
    const std::size_t last = f.hour_labels.size() - 1;
    // The list may have become shorter since the hour was chosen: hour 30 with 24 labels becomes
    // 23. This must happen before the label text is looked up.
    f.selected_hour = std::min(f.selected_hour, last);
    flow.separator();
    flow.next(wind_slider_width);
    int hour = static_cast<int>(f.selected_hour);
    const std::string text = escape_format(wind_hour_text(f.selected_hour, f.hour_labels));
    ImGui::SetNextItemWidth(wind_slider_width);
    // The slider shows the prepared text in place of its number. AlwaysClamp extends the limits to
    // values typed in with Ctrl+click, which ImGui otherwise accepts out of range.
    if (ImGui::SliderInt("##wind_hour", &hour, 0, static_cast<int>(last), text.c_str(),
                         ImGuiSliderFlags_AlwaysClamp))
        f.selected_hour = static_cast<std::size_t>(std::clamp(hour, 0, static_cast<int>(last)));
    tooltip_on_hover("Wind forecast hour (Open-Meteo). Map wind readout follows.");
}

} // namespace

void toolbar(TabFrame& f) {
    // The flow receives the right edge in screen coordinates: a cursor at 100 with 700 available
    // gives 800. It is read before the first control, while the full width is still free.
    RowFlow flow(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x);

    // 1-4: the vehicle's buttons.
    const VehicleButtons vehicle = vehicle_buttons(f.fc);
    if (vehicle.ekf_takeoff &&
        plain_button(flow, "EKF TAKEOFF", "EKF takeoff — pre-flight parameter checklist",
                     std::nullopt, ButtonKind::Green))
        f.ui.show_ekf_takeoff = true;
    if (vehicle.landing) {
        landing_button(flow, f, *vehicle.landing);
    } else {
        // When the landing button disappears during a hold, the time already counted is dropped.
        // Otherwise it would carry over to the next button and shorten that hold.
        f.ui.hold_secs = 0;
    }
    if (vehicle.rtl_mode) rtl_button(flow, f, *vehicle.rtl_mode);
    if (vehicle.separator) flow.separator();

    // 5-8: follow, track, display options.
    const bool follow = f.widget.follow;
    if (plain_button(flow, follow ? "Follow: ON" : "Follow: OFF", "Auto-center map on vehicle",
                     follow_width, follow ? ButtonKind::Green : ButtonKind::Plain))
        f.widget.follow = !follow;
    if (plain_button(flow, "Clear Track", "Erase flight path history")) f.widget.clear_track();
    show_menu(flow, f.widget);
    flow.separator();

    // 9-15: zoom, map kind, coordinates.
    zoom_controls(flow, f.widget);
    flow.separator();
    coordinate_entry(flow, f);

    // 16-21: favourites, layers, KML, offline maps.
    favourites_menu(flow, f);
    layers_menu(flow, f);
    flow.separator();
    if (plain_button(flow, "Load KML…", "Load a KML/KMZ file as a map layer (toggle it in Layers)"))
        f.out.push_back(choose_kml(f.chooser));
    flow.separator();
    // A finished download counts as not caching, so the label returns to its normal wording even
    // while the job's record still exists.
    const bool caching = f.offline && !f.offline->finished;
    // ImGui takes the id from the part starting at "###", so the button keeps its identity when
    // the visible label changes, even in the middle of a click.
    if (plain_button(flow, caching ? "Caching...###offline" : "Offline maps…###offline",
                     "Download visible map area for offline use"))
        open_offline(f.ui, f.widget.zoom);

    // 22-24: forecast hour, picture-in-picture, vehicle settings.
    wind_slider(flow, f);
    // The separator is drawn inside the condition, so no stray divider remains when there is no
    // video. The wind slider handles its own separator the same way.
    if (pip_available(f.video)) {
        flow.separator();
        if (plain_button(flow, "⇅ PiP", "Flip picture-in-picture (swap map and video)"))
            toggle_pip(f.video);
    }
    vehicle_menu(flow, f);
}

} // namespace views::map::detail
