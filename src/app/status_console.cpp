/*
 * Answers whether the state holds any parameters, without changing it.
 */
#include "app/chrome.hpp"

namespace app {

void draw_status_bar(App&, bool, Frame&) {}
void draw_console(App&) {}
bool App::require_params() {
    return !state.params.empty();
}

} // namespace app
