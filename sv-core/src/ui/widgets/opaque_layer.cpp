/*
 * Holds ImGui's style alpha at 1 for the object's lifetime.
 */
#include "ui/widgets/opaque_layer.hpp"

#include <imgui.h>

namespace widgets {

OpaqueLayer::OpaqueLayer() {
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 1.0f);
}

OpaqueLayer::~OpaqueLayer() {
    ImGui::PopStyleVar();
}

} // namespace widgets
