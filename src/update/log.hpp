#pragma once
// The updater's logger (checks, downloads and installs).
#include "util/module_logger.hpp"

namespace update {

// "skarnvelde::update"
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::update">();
}

} // namespace update
