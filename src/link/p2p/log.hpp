#pragma once
// The peer-to-peer link's logger.
#include "util/module_logger.hpp"

namespace p2p {

// "skarnvelde::p2p"
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::p2p">();
}

} // namespace p2p
