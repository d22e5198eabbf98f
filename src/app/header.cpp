/*
 * Gives the content region's right edge, in window coordinates, as the header's limit and draws
 * nothing.
 */
#include "app/chrome.hpp"

#include <imgui.h>

namespace app {

float draw_header_right(App&) {
    return ImGui::GetWindowContentRegionMax().x;
}
void draw_tab_strip(App&) {}
void draw_telemetry_banner(App&) {}

} // namespace app
