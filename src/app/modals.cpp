/*
 * Both dialog steps return at once and leave the frame untouched.
 */
#include "app/app.hpp"

namespace app {

void App::run_dialogs(Frame&) {}
void App::run_late_dialogs(Frame&) {}

} // namespace app
