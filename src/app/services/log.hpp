#pragma once
// The application's logger, shared by its services, tabs and shell.
#include "util/module_logger.hpp"

namespace app {

// "skarnvelde::app"
inline const std::shared_ptr<spdlog::logger>& app_log() {
    return logging::module_logger<"skarnvelde::app">();
}

} // namespace app
