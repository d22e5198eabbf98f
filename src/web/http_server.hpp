#pragma once
// The local HTTP server: the browser client's files, the "/tiles/" route and the REST gateway
// under "/api/v1" (routes.hpp). One event thread (Boost.Beast) reads every connection, so a peer
// that sends slowly or holds connections open costs a socket and a timer, never a thread:
//
// - a request's line and headers must arrive within `request_head` of the moment the server
//   waits for them (an idle keep-alive connection is closed then too), its body within
//   `request_body`, and an answer must be taken within `answer_write`, or, when the answer needs
//   longer at the least pace below, within that time (answer_deadline, peer_counts.hpp); a body
//   and an answer must also move `min_bytes` in every `rate_window`, an answer's bytes counted as
//   the peer takes them, not as the system takes them from the server (request_reader.hpp bounds
//   the head, a chunked body's trailer and the body's size);
// - one peer address holds at most `per_peer` connections, the server at most `total` (fewer
//   under a low open-file limit: peer_counts.hpp); a connection that finds no room takes the
//   place of another (make_room): its own address's first to close when that address is at its
//   cap, else an answered or idle one of any address, else the slowest of the address holding
//   the most; only when none may be closed is it answered 503;
// - an exception in one connection's step closes that connection only (what this server does
//   as the WebSocket server does is server_core.hpp's);
// - the gateway's and the viewer files' answers are made on the event thread (a compiled-in file
//   is sent from the program's own copy, never copied per request); a tile is fetched on a thread
//   of its own (at most `max_tile_requests` at once, more are answered 503), so a slow tile
//   server holds only its own requests;
// - a request whose Host is not one of the station's names is refused (station_names.hpp), and
//   so is a write from another site's page, or one without a token while the server is bound
//   beyond this computer with none.
#include "util/result.hpp"
#include "web/routes.hpp"
#include "web/token_guard.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace web {

// What one peer and one connection may take of the server.
struct ConnectionLimits {
    std::chrono::milliseconds request_head{std::chrono::seconds(10)};
    std::chrono::milliseconds request_body{std::chrono::seconds(30)};
    // The least time an answer is given; a large one is given what it needs at the least pace.
    std::chrono::milliseconds answer_write{std::chrono::seconds(60)};
    // A body or an answer that moves fewer than `min_bytes` in a window (and had more left) is
    // closed at the window's end.
    std::chrono::milliseconds rate_window{std::chrono::seconds(5)};
    std::size_t min_bytes = 4096;
    std::size_t per_peer = 32;
    std::size_t total = 512;
};

struct ApiServerOptions {
    std::string bind;  // "host:port"; port 0 takes a free one
    std::string token; // empty: no token check
    std::vector<ApiHandler> handlers;
    std::optional<WebmapConfig> viewer;
    TileSource tiles;
    // Tiles fetched at once; more are answered 503.
    std::size_t max_tile_requests = 16;
    ConnectionLimits limits;
    // The station's names beyond loopback: this computer's (this_computer_names of the bind host)
    // when empty.
    std::function<std::vector<std::string>()> station_names;
    // Wrong tokens allowed per address before its API requests are refused for a while.
    TokenGuard::Limits token_guard;
    // Refusals, failed tile fetches and the like: the first few of each kind in this interval
    // are logged one by one, the rest as one count when it ends.
    std::chrono::milliseconds peer_log_interval{std::chrono::seconds(10)};
    // Run on the event thread when it fails (see `ApiServer::failure`); may be empty.
    std::function<void()> on_failure;
};

// Whether a host text names this computer only (localhost, 127.0.0.0/8, ::1).
bool is_loopback_host(std::string_view host);
// "host:port" split at the last ":" ("[::1]:80" gives "::1"); nothing without a valid port.
std::optional<std::pair<std::string, std::uint16_t>> split_bind(std::string_view bind);
// Whether a server bound to `host` with `token` refuses every write: beyond this computer and
// without a token.
bool writes_need_token(std::string_view host, std::string_view token);

class ApiServer {
public:
    // Binds and starts serving; the reason when the address cannot be bound.
    static Result<std::unique_ptr<ApiServer>> start(ApiServerOptions options);
    // Stops serving: the listening socket is closed before this returns (the port is free again)
    // and every connection is closed; the event thread ends once the tiles still being fetched
    // have been answered.
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // The bound port (the one taken when 0 was asked for).
    std::uint16_t port() const { return port_; }
    // Why the server stopped serving on its own: an exception left a handler on the event thread.
    // The listening socket and every connection are closed by then (a new server can take the
    // port); nothing while it serves.
    std::optional<std::string> failure() const;
    // Runs `task` on the event thread; what it throws fails the server like a failing handler
    // (tests stand for one with it).
    void run_on_event_thread(std::function<void()> task);

    struct Impl;

private:
    explicit ApiServer(std::shared_ptr<Impl> impl, std::uint16_t port)
        : impl_(std::move(impl)), port_(port) {}
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

} // namespace web
