#include "app/chrome.hpp"

namespace app {

void draw_connection_bar(App&, bool, float, Frame&) {}

} // namespace app
