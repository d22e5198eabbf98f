#include "app/chrome.hpp"

namespace app {

void draw_active_tab(App&, bool, Frame&) {}

} // namespace app
