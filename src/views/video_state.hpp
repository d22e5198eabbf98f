#pragma once
// The Video tab's state as far as other tabs use it: the newest frame's texture, whether a
// capture stream is open, and the Map tab's video inset (position, size, swap and the move or
// resize under way). The Map tab is the only writer of the inset fields; none of them is saved.
#include <cstdint>
#include <imgui.h>
#include <optional>

namespace views::video {

// The inset's size at start and its limits.
inline const ImVec2 pip_default_size{320, 240};

struct VideoUi {
    std::optional<ImTextureID> frame_texture; // absent until the first frame arrives
    bool stream_open = false;                 // a capture stream is open

    bool pip_swapped = false;           // the video fills the Map tab, the map is in the inset
    ImVec2 pip_size = pip_default_size; // inset size in points
    std::optional<ImVec2> pip_pos;      // inset top-left; absent until first moved or resized
    ImVec2 pip_grab{0, 0};              // pointer offset from the top-left when a move started
    bool pip_dragging = false;          // a move is under way
    bool pip_resizing = false;          // a resize is under way
    std::uint8_t pip_corner = 0;        // held corner: 0 top-left, 1 top-right, 2/3 bottom
};

} // namespace views::video
