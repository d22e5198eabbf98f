#pragma once
// The engine's logger (the vehicle session, its loop and its workers).
#include "util/module_logger.hpp"

namespace engine {

// "skarnvelde::engine"
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::engine">();
}

} // namespace engine
