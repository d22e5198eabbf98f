#pragma once
// The Video tab's own state: the newest frame's texture and whether a capture stream is open (both
// set by the application from the video engine every frame), the tab's settings rows and picture
// size, and the Map tab's video inset (position, size, swap and the move or resize under way). The
// Map tab is the only writer of the inset fields; none of them is saved.
#include <cstdint>
#include <imgui.h>
#include <optional>

namespace views::video {

// The inset's size at start and its limits.
inline const ImVec2 pip_default_size{320, 240};

struct VideoUi {
    std::optional<ImTextureID> frame_texture; // absent until the first frame arrives
    bool stream_open = false;                 // a capture stream is open

    bool settings_open = false;     // the settings rows are shown
    ImVec2 display_size{0, 0};      // picture size in points; 0 × 0 fills the area
    bool resizing = false;          // a corner of the picture is being dragged
    std::uint8_t resize_corner = 0; // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    int brightness = 0;             // percent, −100..100; sent to the engine when changed
    int contrast = 0;
    int saturation = 0;

    bool pip_swapped = false;           // the video fills the Map tab, the map is in the inset
    ImVec2 pip_size = pip_default_size; // inset size in points
    std::optional<ImVec2> pip_pos;      // inset top-left; absent until first moved or resized
    ImVec2 pip_grab{0, 0};              // pointer offset from the top-left when a move started
    bool pip_dragging = false;          // a move is under way
    bool pip_resizing = false;          // a resize is under way
    std::uint8_t pip_corner = 0;        // held corner: 0 top-left, 1 top-right, 2/3 bottom
};

} // namespace views::video
