/*
 * Strokes a three-quarter circle whose start angle follows ImGui's clock, so it keeps no state
 * between frames.
 */
#include "ui/widgets/spinner.hpp"

#include <algorithm>
#include <imgui.h>
#include <numbers>

namespace widgets {
namespace {

constexpr float turns_per_second = 1;
constexpr float arc = 1.5f * std::numbers::pi_v<float>;
constexpr int segments = 24;

} // namespace

void spinner(float size) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves the square in the layout, since draw list calls don't move the cursor.
    ImGui::Dummy(ImVec2(size, size));
    const float radius = size / 2;
    const float thickness = std::max(1.5f, size / 6);
    const float start =
        static_cast<float>(ImGui::GetTime()) * turns_per_second * 2 * std::numbers::pi_v<float>;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The stroke is centred on its path, so half the thickness comes off the radius: size 24 gives
    // thickness 4 and path radius 10, reaching exactly 12.
    draw->PathArcTo(ImVec2(pos.x + radius, pos.y + radius), radius - thickness / 2, start,
                    start + arc, segments);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, thickness);
}

} // namespace widgets
