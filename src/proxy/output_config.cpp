/*
 * Names output rows and decides whether an edited row can keep its worker.
 */
#include "proxy/output_config.hpp"

#include <fmt/format.h>

namespace proxy {

std::string row_label(const ProxyOutputConfig& row) {
    if (row.kind == ProxyKind::CrsfSerial) return fmt::format("{}@{}", row.serial_port, row.baud);
    return fmt::format("{}:{}", row.host, row.port);
}

bool same_worker(const ProxyOutputConfig& a, const ProxyOutputConfig& b) {
    // Comparing whole rows means a field added later restarts the worker by default.
    ProxyOutputConfig b_as_a = b;
    b_as_a.name = a.name;
    b_as_a.token = a.token;
    b_as_a.ekf_aid = a.ekf_aid;
    return a == b_as_a;
}

} // namespace proxy
