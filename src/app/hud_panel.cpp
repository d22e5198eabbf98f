#include "app/chrome.hpp"

namespace app {

void draw_hud_panel(App&, Frame&) {}

} // namespace app
