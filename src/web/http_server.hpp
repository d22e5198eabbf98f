#pragma once
// The local HTTP server: the browser client's files, the "/tiles/" route and the REST gateway
// under "/api/v1" (routes.hpp), served by cpp-httplib on a listening thread and a bounded pool of
// connection threads.
#include "util/result.hpp"
#include "web/routes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct ApiServerOptions {
    std::string bind;  // "host:port"; port 0 takes a free one
    std::string token; // empty: no token check
    std::vector<ApiHandler> handlers;
    std::optional<WebmapConfig> viewer;
    TileSource tiles;
    // Connections served at once (more wait for a free thread) and tiles fetched at once (more
    // are answered 503).
    std::size_t connection_threads = 8;
    std::size_t max_tile_requests = 16;
};

// Whether a host text names this computer only (localhost, 127.0.0.0/8, ::1).
bool is_loopback_host(std::string_view host);
// "host:port" split at the last ":" ("[::1]:80" gives "::1"); nothing without a valid port.
std::optional<std::pair<std::string, std::uint16_t>> split_bind(std::string_view bind);

class ApiServer {
public:
    // Binds and starts serving; the reason when the address cannot be bound.
    static Result<std::unique_ptr<ApiServer>> start(ApiServerOptions options);
    // Stops serving without waiting: the listening socket closes at once and the server's
    // threads end on their own once their requests are answered.
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // The bound port (the one taken when 0 was asked for).
    std::uint16_t port() const { return port_; }

    struct Impl;

private:
    explicit ApiServer(std::shared_ptr<Impl> impl, std::uint16_t port)
        : impl_(std::move(impl)), port_(port) {}
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

} // namespace web
