#pragma once
// The window's logger (the window, its GL context and canvases).
#include "util/module_logger.hpp"

namespace app {

// "skarnvelde::window"
inline const std::shared_ptr<spdlog::logger>& window_log() {
    return logging::module_logger<"skarnvelde::window">();
}

} // namespace app
