#include "proxy/rows/open_retry.hpp"

#include "link/socket.hpp"
#include "util/text_format.hpp"

#include <fmt/format.h>

namespace proxy {

std::string bind_host(const ProxyOutputConfig& row) {
    const std::string_view host = text::trim(row.host);
    return host.empty() ? std::string("0.0.0.0") : std::string(host);
}

std::optional<transport::UniqueFd> open_until_stopped(WorkerContext& context, const OpenStep& step,
                                                      const OpenSocket& open) {
    while (!context.stopping()) {
        auto address =
            transport::resolve_first(step.host, context.row.port, step.socktype, step.no_address);
        if (!address) {
            context.fail(fmt::format("{}{}", step.resolve_prefix, address.error()));
        } else if (auto fd = open(*address); !fd) {
            context.fail(fmt::format("{}{}", step.open_prefix, fd.error()));
        } else {
            return std::move(*fd);
        }
        context.wait(retry_wait);
    }
    return std::nullopt;
}

} // namespace proxy
