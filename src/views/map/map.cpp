// The Map tab's frame: key P, toolbar, feeds and telemetry, replay bar, map with the video inset,
// the three fixed windows and the marker manager, in this order.
#include "views/map/map.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/map/draw.hpp"
#include "views/map/ops_manager.hpp"

#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>
#include <type_traits>
#include <utility>
#include <variant>

namespace views::map {
namespace detail {

// Called before a control is submitted, with that control's width. It compares the right edge of
// the last item with the row's limit: with that edge at 700, spacing 8 and width 90 the control
// would end at 798, so it stays on the row for a right_ of 800 and wraps for one of 790.
void RowFlow::next(float width, float gap) {
    if (started_) {
        const float spacing = ImGui::GetStyle().ItemSpacing.x + gap;
        // Otherwise the control starts the next row.
        if (ImGui::GetItemRectMax().x + spacing + width <= right_) ImGui::SameLine(0, spacing);
    }
    // The first control has no neighbour in this flow, so the item drawn last belongs to something
    // else and must not be measured.
    started_ = true;
}

// The line takes part in the flow as a control one point wide, so it can wrap like a button.
void RowFlow::separator() {
    next(1);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

// The last argument of CalcTextSize leaves out everything from "##" on, so "Layers (2)###layers"
// is measured as "Layers (2)", the part ImGui draws.
float button_width(std::string_view text, std::optional<float> min_width) {
    const float natural = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true).x +
                          ImGui::GetStyle().FramePadding.x * 2;
    return std::max(natural, min_width.value_or(0.0f));
}

// The font is pushed before measuring because the width depends on it; the scoped object restores
// the previous font on return.
float action_button_width(std::string_view text, std::optional<float> min_width) {
    theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
    return button_width(text, min_width);
}

// Returns true only while the popup is open, and then the caller must finish with ImGui::EndPopup;
// after false it must not call it.
bool menu_button(const char* label, const char* popup_id, std::string_view hover,
                 std::optional<theme::Rgba> colour) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(*colour));
    const bool clicked = ImGui::Button(label);
    if (colour) ImGui::PopStyleColor();
    // The rectangle and the hover state belong to the last item, so both are read before the popup
    // begins and submits items of its own.
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    if (clicked) ImGui::OpenPopup(popup_id);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::SetNextWindowPos(below);
    const bool open = ImGui::BeginPopup(popup_id);
    if (!open && hovered) hint::show_tooltip(hover);
    return open;
}

// Centres on every frame through the 0.5 pivot, so the window stays in the middle when its content
// changes its size. The caller must close it with ImGui::End.
void begin_centred_window(const char* title) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::Begin(title, nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

} // namespace detail

namespace {

// The key P of this frame, read from the typed characters (every layout alike), unless a text
// field takes the typing.
bool pip_key_pressed() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput) return false;
    return std::any_of(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end(),
                       [](ImWchar c) { return c == 'p' || c == 'P'; });
}

} // namespace

Outcomes draw(MapUiState& ui, ::map::MapWidget& widget, std::size_t& selected_hour,
              video::VideoUi& video, const TabInputs& in) {
    Outcomes out;
    const protocol::FcState& fc = in.fc;
    detail::TabFrame f{.ui = ui,
                       .widget = widget,
                       .fc = fc,
                       .link_up = in.link_up,
                       .hour_labels = in.hour_labels,
                       .selected_hour = selected_hour,
                       .video = video,
                       .chooser = in.chooser,
                       .offline = in.offline,
                       .out = out};

    // 0. What came back since the last frame: the chooser's answers, then the jobs' results.
    for (const file_dialog::Answer& answer : in.file_answers)
        take_answer(ui, answer, out);
    for (const FileResult& result : in.file_results)
        take_result(ui, widget, result, out);

    // 1. Key P swaps map and video.
    if (pip_key_pressed()) toggle_pip(video);

    // 2. Toolbar.
    detail::toolbar(f);

    // 3. Feeds, home and the telemetry record.
    const auto feeds = feeds_of(fc, in.now);
    const ::map::MapHome home = home_of(fc);
    // Empty with neither a backend nor a connected vehicle; the map area then gets a null pointer
    // instead of a record.
    const auto telemetry = telemetry_of(fc, in.link_up, in.pid_axis, in.wind, in.now);

    // 4. Replay bar along the bottom edge, 5. the map with the video inset above it.
    const ImVec2 top = ImGui::GetCursorPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    float replay_h = 0;
    if (fc.replay) {
        replay_h = detail::replay_panel_height(avail.x);
        ImGui::SetCursorPos(ImVec2(top.x, top.y + std::max(0.0f, avail.y - replay_h)));
        ImGui::BeginChild("##replay_panel", ImVec2(avail.x, replay_h), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        detail::replay_panel(f, *fc.replay);
        ImGui::EndChild();
        ImGui::SetCursorPos(top);
    }
    // With 600 points available, a bar of 80 and a spacing of 4, the map gets 516 and the bar
    // starts at 520. The floor of 1 matters because BeginChild reads zero or a negative height as
    // a size relative to the space left.
    const float spacing = fc.replay ? ImGui::GetStyle().ItemSpacing.y : 0.0f;
    ImGui::BeginChild("##map_area", ImVec2(avail.x, std::max(1.0f, avail.y - replay_h - spacing)),
                      false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ::map::MapAction action =
        detail::map_area(f, feeds, home, telemetry ? &*telemetry : nullptr);
    ImGui::EndChild();
    // Applied before the windows below, so a request to manage markers opens the manager in this
    // same frame.
    apply_map_action(ui, widget, action);

    // 6. Windows.
    if (fav_remove_shown(ui)) detail::remove_favourite_window(ui);
    if (ui.pending_layer_remove) detail::remove_layer_window(ui, widget);
    if (ui.show_offline) detail::offline_window(f);

    // 7. Marker manager.
    if (ui.ops_manager) {
        if (!widget.overlay_store) {
            ui.ops_manager.reset();
        } else {
            // Closing is only noted here and done after the loop, so the window's state outlives
            // the handling of everything it returned.
            bool close = false;
            for (auto& o : ops_manager::draw(*ui.ops_manager, *widget.overlay_store,
                                             widget.center_lat, widget.center_lon, in.chooser))
                std::visit(
                    [&]<class T>(T& kind) {
                        // Close concerns the tab alone, while the common kinds go on to the
                        // application. A new kind that is neither stops the build.
                        if constexpr (std::is_same_v<T, ops_manager::Close>)
                            close = true;
                        else if constexpr (is_common<T>)
                            out.emplace_back(std::move(kind));
                        else
                            static_assert(unhandled<T>, "an outcome kind without a handler");
                    },
                    o);
            if (close) ui.ops_manager.reset();
        }
    }
    return out;
}

} // namespace views::map
