#pragma once
// The video module's logger (capture, recording and the stream engine).
#include "util/module_logger.hpp"

namespace video {

// "skarnvelde::video"
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::video">();
}

} // namespace video
