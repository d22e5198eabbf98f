// The map area: the map widget, and while the Video tab has a picture, the movable and resizable
// video inset over it (or, swapped, the video filling the area with the map in the inset).
#include "views/map/draw.hpp"

#include <imgui.h>

namespace views::map::detail {
namespace {

constexpr float backdrop_margin = 2;
constexpr float backdrop_rounding = 4;
constexpr ImU32 backdrop_colour = IM_COL32(0, 0, 0, 200);
constexpr ImGuiWindowFlags inset_flags = ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse |
                                         ImGuiWindowFlags_NoSavedSettings;

// Corners 0 and 3 lie on the diagonal from top left to bottom right, 1 and 2 on the other one.
ImGuiMouseCursor corner_cursor(std::uint8_t corner) {
    return corner == 0 || corner == 3 ? ImGuiMouseCursor_ResizeNWSE : ImGuiMouseCursor_ResizeNESW;
}

// The inset's click-and-drag target, a window over whatever the inset shows: moves and resizes
// the inset within the area.
void inset_target(video::VideoUi& v, ImVec2 top_left, ImVec2 size, ImVec2 area_min,
                  ImVec2 area_max) {
    ImGui::SetCursorScreenPos(top_left);
    ImGui::BeginChild("##pip_target", size, false, inset_flags | ImGuiWindowFlags_NoBackground);
    ImGui::InvisibleButton("##pip", size);
    // Both states are read before `EndChild`, which makes the child window the last item in place
    // of the button.
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    ImGui::EndChild();

    const ImGuiIO& io = ImGui::GetIO();
    // ImGui has no valid position when the mouse is unavailable; the box then stays where it is.
    const bool pointer_known = ImGui::IsMousePosValid();
    if (!v.pip_dragging && !v.pip_resizing && hovered && pointer_known) {
        if (const auto corner = pip_corner_at(top_left, size, io.MousePos))
            ImGui::SetMouseCursor(corner_cursor(*corner));
    }
    // ImGui reports a drag only once the pointer has passed its drag threshold, so a plain click
    // neither moves nor resizes.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !v.pip_dragging &&
        !v.pip_resizing) {
        // Where the press was decides between resizing and moving.
        const ImVec2 press = io.MouseClickedPos[ImGuiMouseButton_Left];
        // The press position is tested, not the current one, because the pointer may have left the
        // corner by the time the drag counts.
        if (const auto corner = pip_corner_at(top_left, size, press)) {
            v.pip_resizing = true;
            v.pip_corner = *corner;
        } else {
            v.pip_dragging = true;
            // Where inside the inset it was grabbed: a press at (520, 330) on an inset at (500,
            // 300) gives (20, 30).
            v.pip_grab = ImVec2(press.x - top_left.x, press.y - top_left.y);
        }
    }
    if (v.pip_resizing && pointer_known) {
        ImGui::SetMouseCursor(corner_cursor(v.pip_corner));
        // Without a resulting box the last position and size stay.
        if (const auto box = pip_resized({top_left, size}, v.pip_corner, io.MousePos.x,
                                         area_max.x - area_min.x)) {
            v.pip_pos = box->pos;
            v.pip_size = box->size;
        }
    } else if (v.pip_dragging && pointer_known) {
        v.pip_pos = pip_moved(top_left, io.MousePos, v.pip_grab, size, area_min, area_max);
    }
    // Comes last so that the frame of the release still applies the final pointer position before
    // the gesture ends.
    if (!active || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        v.pip_dragging = false;
        v.pip_resizing = false;
    }
}

} // namespace

::map::MapAction map_area(TabFrame& f, const std::array<::map::FeedPosition, 3>& feeds,
                          const ::map::MapHome& home, const ::map::TelemetryData* telemetry) {
    video::VideoUi& v = f.video;
    if (!v.frame_texture) {
        // Nothing of the inset without a picture, whatever the swap flag holds.
        v.pip_dragging = false;
        v.pip_resizing = false;
        return f.widget.show(feeds, home, telemetry);
    }
    const ImTextureID texture = *v.frame_texture;
    const ImVec2 area_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 area_max(area_min.x + avail.x, area_min.y + avail.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The box is fixed before anything is drawn, so picture, backdrop and target agree within the
    // frame even when the target changes `v`.
    const ImVec2 top_left = pip_top_left(v, area_min, v.pip_swapped);
    const ImVec2 size = v.pip_size;
    const ImVec2 bottom_right(top_left.x + size.x, top_left.y + size.y);

    ::map::MapAction action;
    if (v.pip_swapped) {
        dl->AddImage(texture, area_min, area_max);
        ImGui::SetCursorScreenPos(top_left);
        ImGui::BeginChild("##pip_map", size, false, inset_flags);
        action = f.widget.show(feeds, home, telemetry);
        // Called inside the map's child window and after the map, so the target lies on top of it
        // and takes the clicks.
        inset_target(v, top_left, size, area_min, area_max);
        ImGui::EndChild();
        // The inset left the layout cursor at its own place; going back and claiming the full area
        // makes the layout count all of it as used.
        ImGui::SetCursorScreenPos(area_min);
        ImGui::Dummy(avail);
    } else {
        action = f.widget.show(feeds, home, telemetry);
        // Drawn after the map and before the picture, as later shapes cover earlier ones. A 320 by
        // 180 inset gets a 324 by 184 backdrop, which shows as a border 2 wide.
        dl->AddRectFilled(
            ImVec2(top_left.x - backdrop_margin, top_left.y - backdrop_margin),
            ImVec2(bottom_right.x + backdrop_margin, bottom_right.y + backdrop_margin),
            backdrop_colour, backdrop_rounding);
        dl->AddImage(texture, top_left, bottom_right);
        inset_target(v, top_left, size, area_min, area_max);
    }
    return action;
}

} // namespace views::map::detail
