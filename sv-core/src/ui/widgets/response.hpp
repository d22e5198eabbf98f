#pragma once
// What a widget of the UI kit reports about the item it drew this frame: ImGui's interaction
// state of that item, gathered in one value the caller can keep (hover tooltips, placement).
#include <imgui.h>

namespace widgets {

struct Response {
    bool clicked = false;
    bool hovered = false;
    ImVec2 min{}; // screen rectangle of the item
    ImVec2 max{};
};

// The last item's rectangle and hover state, with `clicked` as the widget determined it.
inline Response last_item_response(bool clicked) {
    return {clicked, ImGui::IsItemHovered(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

} // namespace widgets
