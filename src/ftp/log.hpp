#pragma once
// The MAVLink FTP client's logger.
#include "util/module_logger.hpp"

namespace mavlink_ftp {

// "skarnvelde::mavlink_ftp"
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::mavlink_ftp">();
}

} // namespace mavlink_ftp
