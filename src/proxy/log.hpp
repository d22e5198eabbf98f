#pragma once
// The proxy's loggers: the router and the output rows' workers (the discovery listener in
// formats/ keeps its own, "skarnvelde::proxy::discovery").
#include "util/module_logger.hpp"

namespace proxy {

// "skarnvelde::proxy": the router and the rows that forward MAVLink.
inline const std::shared_ptr<spdlog::logger>& log() {
    return logging::module_logger<"skarnvelde::proxy">();
}

// "skarnvelde::proxy::workers": the CRSF and shared-link rows.
inline const std::shared_ptr<spdlog::logger>& workers_log() {
    return logging::module_logger<"skarnvelde::proxy::workers">();
}

} // namespace proxy
