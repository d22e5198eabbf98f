#pragma once
// The Parameters tab's logger.
#include "util/module_logger.hpp"

namespace views::parameters {

// "skarnvelde::views::parameters"
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::views::parameters">();
}

} // namespace views::parameters
