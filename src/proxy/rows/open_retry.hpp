#pragma once
// How a row's worker comes to its socket: resolve the row's address, open a socket on it, and on
// either failure show the step's one-line error on the row and try again after `retry_wait`
// (stop-aware), until it succeeds or the row stops.
#include "link/net_address.hpp"
#include "link/posix_io.hpp"
#include "proxy/output_config.hpp"
#include "proxy/worker_frame.hpp"
#include "util/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace proxy {

// The row's host for a listening socket: trimmed, blank meaning every interface (0.0.0.0).
std::string bind_host(const ProxyOutputConfig& row);

// One row's way to its socket and the texts its failures show.
struct OpenStep {
    std::string host;                // resolved with the row's port
    int socktype = SOCK_DGRAM;       // SOCK_DGRAM or SOCK_STREAM
    std::string_view no_address;     // the error when the host resolves to no address
    std::string_view resolve_prefix; // before a resolve failure: "", "bind: " or "connect: "
    std::string_view open_prefix;    // before an open failure: "bind: " or "connect: "
};

using OpenSocket = std::function<Result<transport::UniqueFd>(const transport::SocketAddress&)>;

// Resolves the step's host and opens `open` on the first address until it succeeds or the row
// stops (then none). Each failure is the row's error (prefix and reason) followed by a
// stop-aware wait of `retry_wait`. The row's connected flag and error are left to the caller
// after a success.
std::optional<transport::UniqueFd> open_until_stopped(WorkerContext& context, const OpenStep& step,
                                                      const OpenSocket& open);

} // namespace proxy
