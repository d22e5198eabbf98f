#include "web/http_server.hpp"

#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"
#include "web/event_loop.hpp"
#include "web/event_tally.hpp"
#include "web/listen.hpp"
#include "web/peer_counts.hpp"
#include "web/station_names.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <future>
#include <limits>
#include <mutex>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::http_api");
    return logger;
}

constexpr std::uint32_t header_limit = 16 * 1024;
// After an answer given before the body was read, what the peer still sends is read and dropped
// for a moment before the socket closes, so that the answer is not lost to a reset.
constexpr auto linger_time = 2s;
constexpr std::size_t linger_bytes = 2 * 1024 * 1024;
// After a failed accept (no file descriptor left) the next one waits this long.
constexpr auto accept_pause = 100ms;
// How long stopping waits for the event thread to close the listening socket.
constexpr auto stop_wait = 2s;

// The kinds of peer events the tally counts.
enum Event : std::size_t {
    PeerFull,
    ServerFull,
    Evicted,
    AcceptFailed,
    HostRefused,
    OriginRefused,
    WriteRefused,
    WrongToken,
    AddressHeld,
    HeldRefused,
    TileFailed,
};
constexpr std::array<std::string_view, 11> event_words = {
    "connections refused over the per-address cap",
    "connections refused with the server full",
    "connections closed for newer ones",
    "failed accepts",
    "requests for another host refused",
    "writes from another site's page refused",
    "writes without a token refused",
    "wrong tokens refused",
    "addresses held back after wrong tokens",
    "requests refused while their address is held back",
    "failed tile fetches",
};

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string_view> header_of(const http::request<http::string_body>& req,
                                          http::field field) {
    const auto it = req.find(field);
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

std::string_view to_view(beast::string_view s) {
    return {s.data(), s.size()};
}

std::string body_over_limit_text() {
    return fmt::format("body over {} bytes", api::max_body_bytes);
}

} // namespace

class Connection;

struct ApiServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(ApiServerOptions o, std::string host)
        : options(std::move(o)), counts({options.limits.per_peer, options.limits.total}),
          names(options.station_names ? options.station_names : StationNameCache::Gather([host] {
              return this_computer_names(host);
          })),
          tally(options.peer_log_interval), guesses(options.token_guard) {
        policy.token = options.token;
        policy.writes_need_token = writes_need_token(host, options.token);
    }

    ApiServerOptions options;
    GatewayPolicy policy;
    std::uint16_t http_port = 0;
    // Held here so that the event thread can still log while the process exits around it.
    std::shared_ptr<spdlog::logger> log = logging::get("skarnvelde::http_api");
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer pause_timer{ioc};
    asio::steady_timer tally_timer{ioc};
    std::atomic<bool> running{true};
    std::atomic<std::size_t> tiles_busy{0};

    std::mutex counts_mutex; // connections may end on a tile thread
    PeerCounts counts;       // guarded by counts_mutex

    // The event thread's own.
    StationNameCache names;
    EventTally tally;
    TokenGuard guesses;
    std::vector<std::weak_ptr<Connection>> open;

    mutable std::mutex failure_mutex;
    std::optional<std::string> failure; // guarded by failure_mutex

    void accept_next();
    void admit(tcp::socket socket);
    bool evict_oldest_waiting();
    void refuse(tcp::socket socket, std::string_view reason);
    void release(const std::string& peer) {
        const std::lock_guard lock(counts_mutex);
        counts.release(peer);
    }
    // Writes a peer event: on its own while few, else counted for the interval's line.
    template <class... Args>
    void event(Event kind, spdlog::level::level_enum level, fmt::format_string<Args...> format,
               Args&&... args) {
        if (tally.note(kind, Clock::now()))
            log->log(level, fmt::format(format, std::forward<Args>(args)...));
    }
    // A wrong token from `peer`: counted against its address.
    void wrong_token(const std::string& peer, std::string_view method, Clock::time_point now) {
        if (guesses.failed(peer, now))
            event(AddressHeld, spdlog::level::warn,
                  "HTTP API: {} wrong tokens from {}: its API requests are refused for {} s",
                  guesses.limits().failures, peer,
                  guesses.held_for(peer, now).value_or(std::chrono::seconds(0)).count());
        else
            event(WrongToken, spdlog::level::warn, "HTTP API: refused a {} from {}: wrong token",
                  method, peer);
    }
    void tally_tick();
    void stop();
    // A handler threw on the event thread: stop serving, remember why, tell the owner.
    void fail(std::string why) {
        log->error("HTTP API event thread failed: {}", why);
        stop();
        {
            const std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::move(why);
        }
        if (options.on_failure) options.on_failure();
    }
    bool failed() const {
        const std::lock_guard lock(failure_mutex);
        return failure.has_value();
    }
};

// One accepted connection: requests read one after the other, each answered before the next is
// read. Lives on the event thread; a tile answer is handed back to it from the tile's thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<ApiServer::Impl> server, std::string peer)
        : stream_(std::move(socket)), server_(std::move(server)), peer_(std::move(peer)) {}
    ~Connection() {
        if (!released_) server_->release(peer_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() { read_head(); }
    // Waiting for a request's line and headers, and since when.
    bool waiting() const { return waiting_; }
    Clock::time_point waiting_since() const { return waiting_since_; }
    // Closed for a newer connection: its place is free at once.
    void evict() {
        released_ = true;
        server_->release(peer_);
        close();
    }
    void close() {
        waiting_ = false;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }
    const std::string& peer() const { return peer_; }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void read_head() {
        if (!server_->running.load()) return close();
        waiting_ = true;
        waiting_since_ = Clock::now();
        parser_.emplace();
        parser_->header_limit(header_limit);
        // A declared length over the limit is the gateway's answer, not a parse error. (No limit
        // at all, boost::none, refuses every declared length in this Beast.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(server_->options.limits.request_head);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec) {
        waiting_ = false;
        if (ec) {
            if (ec == http::error::header_limit)
                return answer({431, "text/plain", "request header fields too large"}, false);
            if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
                ec == asio::error::eof)
                return close();
            return answer({400, "text/plain", "bad request"}, false);
        }
        const Request& req = parser_->get();
        keep_alive_ = req.keep_alive();
        version_ = req.version();
        const std::string_view target = to_view(req.target());
        path_ = std::string(path_of(target));
        method_ = std::string(to_view(req.method_string()));
        const auto now = Clock::now();
        auto& s = *server_;
        if (!s.names.host_allowed(header_of(req, http::field::host), now)) {
            const auto host = host_of_header(header_of(req, http::field::host).value_or(""));
            s.event(HostRefused, spdlog::level::warn, "HTTP API: refused a request from {} for {}",
                    peer_, host ? fmt::format("host {}", *host) : std::string("a malformed host"));
            return answer(host_refused(path_), false);
        }
        route_ = route_of(path_, s.options.viewer.has_value());
        const bool body_pending = !parser_->is_done();
        if (route_ == Route::Api) {
            std::vector<std::string_view> presented;
            for (const auto& field : req)
                if (iequals(to_view(field.name_string()), api::token_header))
                    presented.push_back(to_view(field.value()));
            const bool write = is_write_method(method_);
            const bool foreign =
                write &&
                !s.names.origin_allowed(header_of(req, http::field::origin), s.http_port, now);
            const auto declared = parser_->content_length();
            const GatewayRequest gate{
                .method = api_method_of(method_),
                .write = write,
                .path = path_,
                .presented = presented,
                .declared_length = declared ? std::optional<std::size_t>(*declared) : std::nullopt,
                .foreign_origin = foreign,
                .held_for = s.guesses.held_for(peer_, now)};
            if (auto early = gateway_before_body(gate, s.policy)) {
                if (early->status == 403 && foreign)
                    s.event(OriginRefused, spdlog::level::warn,
                            "HTTP API: refused a {} from {}: another site's page", method_, peer_);
                else if (early->status == 401 && write && s.policy.writes_need_token)
                    s.event(WriteRefused, spdlog::level::warn,
                            "HTTP API: refused a {} from {}: no token is set", method_, peer_);
                else if (token_refused(gate, s.policy, *early))
                    s.wrong_token(peer_, method_, now);
                else if (early->status == 429)
                    s.event(HeldRefused, spdlog::level::warn,
                            "HTTP API: refused a {} from {}: held back after wrong tokens", method_,
                            peer_);
                return answer(gateway_answer(std::move(*early), gate.held_for),
                              !body_pending && keep_alive_);
            }
        } else if (const auto declared = parser_->content_length();
                   declared && *declared > api::max_body_bytes) {
            return answer({413, "text/plain", body_over_limit_text()}, false);
        }
        if (!body_pending) return dispatch(std::string());
        parser_->body_limit(api::max_body_bytes);
        if (const auto expect = header_of(req, http::field::expect);
            expect && iequals(*expect, "100-continue")) {
            static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(server_->options.limits.answer_write);
            return asio::async_write(stream_, asio::buffer(interim),
                                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                                         if (e) return self->close();
                                         self->read_body();
                                     });
        }
        read_body();
    }

    void read_body() {
        stream_.expires_after(server_->options.limits.request_body);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit) {
                                 const bool api = self->route_ == Route::Api;
                                 return self->answer(
                                     api ? Answer{413, "application/json", body_over_limit_json()}
                                         : Answer{413, "text/plain", body_over_limit_text()},
                                     false);
                             }
                             if (ec) return self->close();
                             self->dispatch(std::move(self->parser_->get().body()));
                         });
    }

    void dispatch(std::string body) {
        auto& s = *server_;
        const bool keep_alive = keep_alive_;
        switch (route_) {
        case Route::Tile:
            return fetch_tile(keep_alive);
        case Route::Api: {
            ApiResponse a = gateway_with_body(api_method_of(method_), path_, std::move(body),
                                              s.options.handlers);
            return answer({a.status, "application/json", std::move(a.body)}, keep_alive);
        }
        case Route::NoBundle:
            return answer({404, "text/plain", std::string(no_bundle_text)}, keep_alive);
        case Route::Viewer:
            return answer(serve_viewer(path_, *s.options.viewer, webmap_assets()), keep_alive);
        }
    }

    // The tile is fetched on a thread of its own; the event thread goes on meanwhile.
    void fetch_tile(bool keep_alive) {
        auto& s = *server_;
        if (s.tiles_busy.fetch_add(1) >= s.options.max_tile_requests) {
            s.tiles_busy.fetch_sub(1);
            return answer({503, "text/plain", "tile server busy"}, keep_alive);
        }
        auto guard = asio::make_work_guard(s.ioc);
        auto started =
            jobs::start("web-tile", [self = shared_from_this(), guard, keep_alive]() mutable {
                Answer a = serve_tile(self->path_, self->server_->options.tiles);
                self->server_->tiles_busy.fetch_sub(1);
                auto executor = self->stream_.get_executor();
                asio::post(executor, [self = std::move(self), a = std::move(a), keep_alive] {
                    self->answer(std::move(a), keep_alive);
                });
                guard.reset();
            });
        if (!started) {
            s.tiles_busy.fetch_sub(1);
            answer({503, "text/plain", "tile server busy"}, keep_alive);
        }
    }

    void answer(Answer a, bool keep_alive) {
        if (!server_->running.load()) return close();
        auto res = std::make_shared<Response>(static_cast<http::status>(a.status),
                                              version_ == 10 ? 10 : 11);
        res->set(http::field::content_type, a.content_type);
        if (a.retry_after.count() > 0)
            res->set(http::field::retry_after, std::to_string(a.retry_after.count()));
        if (method_ == "HEAD") {
            res->content_length(a.body.size());
        } else {
            res->body() = std::move(a.body);
            res->prepare_payload();
        }
        res->keep_alive(keep_alive);
        stream_.expires_after(server_->options.limits.answer_write);
        const bool unread = parser_ && !parser_->is_done();
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, keep_alive, unread](beast::error_code ec,
                                                                               std::size_t) {
                              if (ec) {
                                  log()->debug("HTTP API respond failed: {}", ec.message());
                                  return self->close();
                              }
                              if (keep_alive) return self->read_head();
                              if (unread) return self->linger();
                              self->close();
                          });
    }

    // The answer went out before the request was read whole: stop sending, read and drop what
    // still comes for a moment, then close.
    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(linger_time);
        drain();
    }
    void drain() {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > linger_bytes) return self->close();
                                    self->drain();
                                });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<ApiServer::Impl> server_;
    std::string peer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    unsigned version_ = 11;
    std::string path_;
    std::string method_;
    Route route_ = Route::NoBundle;
    bool waiting_ = false;
    Clock::time_point waiting_since_{};
    bool released_ = false;
    std::array<char, 16 * 1024> scratch_{};
    std::size_t drained_ = 0;
};

void ApiServer::Impl::accept_next() {
    acceptor.async_accept(ioc,
                          [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                              if (!self->running.load()) return;
                              if (ec) {
                                  if (ec == asio::error::operation_aborted) return;
                                  self->event(AcceptFailed, spdlog::level::warn,
                                              "HTTP API accept error: {}", ec.message());
                                  // Out of file descriptors, most likely: give the connections a
                                  // moment to end.
                                  self->pause_timer.expires_after(accept_pause);
                                  self->pause_timer.async_wait([self](beast::error_code e) {
                                      if (!e) self->accept_next();
                                  });
                                  return;
                              }
                              self->admit(std::move(socket));
                              self->accept_next();
                          });
}

bool ApiServer::Impl::evict_oldest_waiting() {
    std::shared_ptr<Connection> oldest;
    for (const auto& weak : open) {
        auto c = weak.lock();
        if (c && c->waiting() && (!oldest || c->waiting_since() < oldest->waiting_since()))
            oldest = std::move(c);
    }
    if (!oldest) return false;
    event(Evicted, spdlog::level::info,
          "HTTP API: closed the connection from {} that waited longest for its request "
          "({} connections open)",
          oldest->peer(), options.limits.total);
    oldest->evict();
    return true;
}

void ApiServer::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string("?") : endpoint.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    auto verdict = [&] {
        const std::lock_guard lock(counts_mutex);
        return counts.admit(peer);
    };
    PeerCounts::Verdict v = verdict();
    if (v == PeerCounts::Verdict::ServerFull && evict_oldest_waiting()) v = verdict();
    if (v == PeerCounts::Verdict::PeerFull) {
        event(PeerFull, spdlog::level::warn,
              "HTTP API: refused a connection from {}: {} open from that address already", peer,
              options.limits.per_peer);
        return refuse(std::move(socket), "too many connections from your address");
    }
    if (v == PeerCounts::Verdict::ServerFull) {
        event(ServerFull, spdlog::level::warn,
              "HTTP API: refused a connection from {}: {} connections open already", peer,
              options.limits.total);
        return refuse(std::move(socket), "too many connections");
    }
    std::erase_if(open, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
    auto connection = std::make_shared<Connection>(std::move(socket), shared_from_this(), peer);
    open.push_back(connection);
    connection->start();
}

void ApiServer::Impl::refuse(tcp::socket socket, std::string_view reason) {
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    auto text = std::make_shared<std::string>(
        fmt::format("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                    "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                    reason.size(), reason));
    asio::async_write(*held, asio::buffer(*text), [held, text](beast::error_code, std::size_t) {
        beast::error_code ignored;
        held->shutdown(tcp::socket::shutdown_both, ignored);
        held->close(ignored);
    });
}

void ApiServer::Impl::tally_tick() {
    for (const EventTally::Summary& s : tally.take_due(Clock::now()))
        log->info("HTTP API: {} more {} in the last {} s", s.count, event_words.at(s.kind),
                  std::chrono::duration_cast<std::chrono::seconds>(s.over).count());
    tally_timer.expires_after(tally.interval());
    tally_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && self->running.load()) self->tally_tick();
    });
}

void ApiServer::Impl::stop() {
    running.store(false);
    beast::error_code ignored;
    acceptor.close(ignored);
    pause_timer.cancel();
    tally_timer.cancel();
    for (const auto& weak : open)
        if (auto c = weak.lock()) c->close();
    open.clear();
}

bool is_loopback_host(std::string_view host) {
    return is_loopback_name(host);
}

bool writes_need_token(std::string_view host, std::string_view token) {
    return token.empty() && !is_loopback_host(host);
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
    auto impl = std::make_shared<Impl>(std::move(options), host);
    // A failed tile fetch is counted on the event thread with the other peer events.
    impl->options.tiles.failed = [weak = std::weak_ptr<Impl>(impl)](std::string line) {
        if (const auto self = weak.lock())
            asio::post(self->ioc, [self, line = std::move(line)] {
                self->event(TileFailed, spdlog::level::warn, "{}", line);
            });
    };
    if (auto bound = listen_on_first(impl->acceptor, host.empty() ? std::string("0.0.0.0") : host,
                                     wanted_port, tcp::resolver::passive);
        !bound) {
        log()->error("HTTP API bind failed on {}: {}", bind, bound.error());
        return fail_text(bound.error());
    }
    beast::error_code ec;
    impl->http_port = impl->acceptor.local_endpoint(ec).port();
    if (impl->policy.writes_need_token)
        log()->warn("HTTP API on {} has no token: other computers can read the map and the "
                    "vehicle, and every write is refused until a token is set",
                    bind);
    impl->accept_next();
    impl->tally_tick();
    const std::string shown = fmt::format("{}:{}", host, impl->http_port);
    auto started = jobs::start("http-api", [impl, shown] {
        impl->log->info("HTTP API listening on http://{}/api/v1", shown);
        run_event_loop(impl->ioc, [&impl](std::string why) { impl->fail(std::move(why)); });
        impl->log->info("HTTP API stopped");
    });
    if (!started) {
        log()->error("HTTP API bind failed on {}: {}", bind, started.error());
        return fail_text(started.error());
    }
    const std::uint16_t port = impl->http_port;
    return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl), port));
}

ApiServer::~ApiServer() {
    if (!impl_) return;
    // Failed: stopped on its own thread already, which may have ended.
    if (impl_->failed()) return;
    // The listening socket closes on the event thread; waiting for it frees the port for a
    // server started right after (a changed row keeps its port).
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(impl_->ioc, [impl = impl_, closed] {
        impl->stop();
        closed->set_value();
    });
    done.wait_for(stop_wait);
}

std::optional<std::string> ApiServer::failure() const {
    const std::lock_guard lock(impl_->failure_mutex);
    return impl_->failure;
}

void ApiServer::run_on_event_thread(std::function<void()> task) {
    asio::post(impl_->ioc, std::move(task));
}

} // namespace web
