#include "web/http_server.hpp"

#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <thread>

namespace web {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::http_api");
    return logger;
}

void send(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type.c_str());
}

// A tile slot: taken while one tile request runs.
class TileSlot {
public:
    TileSlot(std::atomic<std::size_t>& busy, std::size_t max) : busy_(busy) {
        taken_ = busy_.fetch_add(1) < max;
    }
    ~TileSlot() { busy_.fetch_sub(1); }
    TileSlot(const TileSlot&) = delete;
    TileSlot& operator=(const TileSlot&) = delete;
    bool taken() const { return taken_; }

private:
    std::atomic<std::size_t>& busy_;
    bool taken_ = false;
};

} // namespace

struct ApiServer::Impl {
    explicit Impl(ApiServerOptions o) : options(std::move(o)) {}
    ApiServerOptions options;
    // Held here so that the server thread can still log while the process exits around it.
    std::shared_ptr<spdlog::logger> log = logging::get("skarnvelde::http_api");
    httplib::Server server;
    std::atomic<std::size_t> tiles_busy{0};

    void handle(const httplib::Request& req, httplib::Response& res);
};

void ApiServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string_view path = path_of(req.path);
    switch (route_of(path, options.viewer.has_value())) {
    case Route::Tile: {
        const TileSlot slot(tiles_busy, options.max_tile_requests);
        if (!slot.taken()) return send(res, {503, "text/plain", "tile server busy"});
        return send(res, serve_tile(path, options.tiles));
    }
    case Route::Api: {
        const ApiMethod method = api_method_of(req.method);
        std::vector<std::string_view> presented;
        const auto [first, last] = req.headers.equal_range(std::string(api::token_header));
        for (auto it = first; it != last; ++it)
            presented.emplace_back(it->second);
        ApiResponse answer;
        if (auto early = gateway_before_body(method, path, presented, options.token, std::nullopt))
            answer = std::move(*early);
        else
            answer = gateway_with_body(method, path, req.body, options.handlers);
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
        return;
    }
    case Route::NoBundle:
        return send(res, {404, "text/plain", std::string(no_bundle_text)});
    case Route::Viewer:
        return send(res, serve_viewer(path, *options.viewer, webmap_assets()));
    }
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    in_addr addr{};
    const std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

std::optional<std::pair<std::string, std::uint16_t>> split_bind(std::string_view bind) {
    const std::size_t colon = bind.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = text_parse::u16(bind.substr(colon + 1));
    if (!port || bind.substr(colon + 1).starts_with('+')) return std::nullopt;
    std::string_view host = bind.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::pair{std::string(host), *port};
}

Result<std::unique_ptr<ApiServer>> ApiServer::start(ApiServerOptions options) {
    const std::string bind = options.bind;
    const auto address = split_bind(bind);
    if (!address) {
        log()->error("HTTP API bind failed on {}: {}", bind, "not a host:port address");
        return fail("not a host:port address");
    }
    const auto& [host, wanted_port] = *address;
    if (options.token.empty() && !is_loopback_host(host))
        log()->warn("HTTP API on {} has no token: anyone who reaches this address can change "
                    "the map's overlay layers and fetch tiles through this station",
                    bind);

    auto impl = std::make_shared<Impl>(std::move(options));
    Impl* raw = impl.get();
    auto& server = impl->server;
    const std::size_t threads = std::max<std::size_t>(impl->options.connection_threads, 1);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(api::max_body_bytes);
    // Address reuse only: the library's default also shares the port with any other listener
    // (SO_REUSEPORT), which would hide a port already in use.
    server.set_socket_options([](auto sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // The library refuses an oversized body itself; give it the gateway's answer.
            if (res.status != 413 || !res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(body_over_limit_json(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    const auto handler = [raw](const httplib::Request& req, httplib::Response& res) {
        raw->handle(req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    server.Options(".*", handler);

    int port = wanted_port;
    if (wanted_port == 0) {
        port = server.bind_to_any_port(host);
        if (port < 0) port = 0;
    } else if (!server.bind_to_port(host, wanted_port)) {
        port = 0;
    }
    if (port == 0) {
        const std::string reason = "cannot bind the address (in use, or not this computer's)";
        log()->error("HTTP API bind failed on {}: {}", bind, reason);
        return fail_text(reason);
    }
    const std::string shown = fmt::format("{}:{}", host, port);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto started = jobs::start("http-api", [impl, shown, ended] {
        impl->log->info("HTTP API listening on http://{}/api/v1", shown);
        impl->server.listen_after_bind();
        impl->log->info("HTTP API stopped");
        ended->store(true);
    });
    if (!started) {
        log()->error("HTTP API bind failed on {}: {}", bind, started.error());
        return fail_text(started.error());
    }
    // A stop takes effect only once the thread listens: wait for that (a thread start, well
    // under a millisecond; bounded all the same).
    for (int i = 0; i < 2000 && !impl->server.is_running() && !ended->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<ApiServer>(
        new ApiServer(std::move(impl), static_cast<std::uint16_t>(port)));
}

ApiServer::~ApiServer() {
    if (impl_) impl_->server.stop();
}

} // namespace web
