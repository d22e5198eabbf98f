#pragma once
// Shared by the Map tab's drawing files (map*.cpp): the frame's inputs and outcome list, and the
// toolbar's small layout helpers.
#include "views/map/map.hpp"

#include <imgui.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace views::map::detail {

struct TabFrame {
    MapUiState& ui;
    ::map::MapWidget& widget;
    const protocol::FcState& fc;
    bool link_up = false;
    std::span<const std::string> hour_labels;
    std::size_t& selected_hour;
    video::VideoUi& video;
    Chooser chooser = Chooser::Absent;
    std::optional<OfflineJob> offline;
    Outcomes& out;
};

// Lays controls left to right and starts a new row when the next one does not fit.
class RowFlow {
public:
    explicit RowFlow(float right_edge) : right_(right_edge) {}
    // Call before each control with its width; `gap` is extra space before it on the same row.
    void next(float width, float gap = 0);
    // A vertical separator between two controls.
    void separator();

private:
    float right_;
    bool started_ = false;
};

// The width of a button with this text (and minimum width).
float button_width(std::string_view text, std::optional<float> min_width = std::nullopt);
// The width of an ActionButton (15-point text) with this text.
float action_button_width(std::string_view text, std::optional<float> min_width = std::nullopt);

// A toolbar button that opens the popup `popup_id` below it; its hover text while closed. The
// text is drawn in `colour` when given. Returns whether the popup is open this frame (then the
// caller draws its content and calls ImGui::EndPopup).
bool menu_button(const char* label, const char* popup_id, std::string_view hover,
                 std::optional<theme::Rgba> colour = std::nullopt);

// A fixed window, anchored at the centre of the screen, that cannot be collapsed, moved or
// resized and has no close button. Always pair with ImGui::End.
void begin_centred_window(const char* title);

// toolbar.cpp
void toolbar(TabFrame& f);
// menus.cpp
void show_menu(RowFlow& flow, ::map::MapWidget& widget);
void layers_menu(RowFlow& flow, TabFrame& f);
void favourites_menu(RowFlow& flow, TabFrame& f);
void vehicle_menu(RowFlow& flow, TabFrame& f);
void remove_favourite_window(MapUiState& ui);
void remove_layer_window(MapUiState& ui, ::map::MapWidget& widget);
void offline_window(TabFrame& f);
// replay.cpp: the replay panel (its height, then the panel itself).
float replay_panel_height(float available_width);
void replay_panel(TabFrame& f, const protocol::ReplayStatus& replay);
// inset.cpp: the map with the video inset in the rest of the tab; returns the map's action.
::map::MapAction map_area(TabFrame& f, const std::array<::map::FeedPosition, 3>& feeds,
                          const ::map::MapHome& home, const ::map::TelemetryData* telemetry);

} // namespace views::map::detail
