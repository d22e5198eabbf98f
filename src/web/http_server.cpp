#include "web/http_server.hpp"

#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/open_files.hpp"
#include "util/text_parse.hpp"
#include "web/event_loop.hpp"
#include "web/event_tally.hpp"
#include "web/guarded.hpp"
#include "web/listen.hpp"
#include "web/peer_counts.hpp"
#include "web/request_reader.hpp"
#include "web/station_names.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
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

constexpr std::uint32_t header_limit = request_head_limit;
// After an answer given before the body was read, what the peer still sends is read and dropped
// for a moment before the socket closes, so that the answer is not lost to a reset.
constexpr auto linger_time = 2s;
constexpr std::size_t linger_bytes = 2 * 1024 * 1024;
// The most of an answer one write hands the kernel, and the send buffer asked for each peer (the
// kernel doubles it for its own bookkeeping).
constexpr std::size_t write_piece = 64 * 1024;
constexpr int send_buffer = 128 * 1024;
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
    TooSlow,
    Failed,
};
constexpr std::array<std::string_view, 13> event_words = {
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
    "connections closed for moving too slowly",
    "connections closed on an error",
};
static_assert(event_words.size() <= EventTally::max_kinds);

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

// The server's total under this process's open-file limit.
ApiServerOptions within_open_files(ApiServerOptions o) {
    o.limits.total = connections_within(files::open_file_limit(), o.limits.total);
    return o;
}

} // namespace

class Connection;

struct ApiServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(ApiServerOptions o, std::string host)
        : options(within_open_files(std::move(o))),
          counts({options.limits.per_peer, options.limits.total}),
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
    std::uint64_t next_id = 1;

    mutable std::mutex failure_mutex;
    std::optional<std::string> failure; // guarded by failure_mutex

    void accept_next();
    void admit(tcp::socket socket);
    // Closes the connection a newcomer from `peer` replaces; the newcomer's verdict.
    PeerCounts::Verdict make_room_for(const std::string& peer, PeerCounts::Verdict verdict);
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
// Every completion runs guarded: an exception closes this connection and nothing else.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<ApiServer::Impl> server, std::string peer,
               std::uint64_t id)
        : stream_(std::move(socket)), pace_timer_(stream_.get_executor()),
          server_(std::move(server)), peer_(std::move(peer)), id_(id) {}
    ~Connection() { release(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() {
        step([this] { read_head(); });
    }
    // Where it stands, for making room.
    OpenConnection state() const { return {id_, peer_, stage_, since_, moved_}; }
    bool closed() const { return closed_; }
    std::uint64_t id() const { return id_; }
    const std::string& peer() const { return peer_; }
    // Closes the connection; its place is free at once.
    void close() noexcept {
        if (closed_) return;
        closed_ = true;
        release();
        stop_pace();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::span_body<const char>>;

    // An answer on its way: the message, the bytes it owns and its serializer (which refers to
    // the message, so the three stay together).
    struct Outgoing {
        Response response;
        std::string held;
        std::optional<http::response_serializer<http::span_body<const char>>> serializer;
    };

    void release() noexcept {
        if (released_) return;
        released_ = true;
        try {
            server_->release(peer_);
        } catch (...) {
            // A lock that cannot be taken: the count stays, nothing more to do.
        }
    }

    // Runs one step of this connection; an exception closes this connection only.
    template <class F>
    void step(F&& f) noexcept {
        guarded(std::forward<F>(f), [this](std::string_view what) {
            server_->event(Failed, spdlog::level::warn,
                           "HTTP API: closed the connection from {} on an error: {}", peer_, what);
            close();
        });
    }
    // A completion handler that runs `member` as a guarded step of this connection.
    template <class Member>
    auto on(Member member) {
        return [self = shared_from_this(), member](beast::error_code ec, std::size_t n) {
            self->step([&] { ((*self).*member)(ec, n); });
        };
    }

    void enter(Stage stage) {
        stage_ = stage;
        since_ = Clock::now();
        moved_ = 0;
    }
    void count(std::size_t bytes) {
        moved_ += bytes;
        window_moved_ += bytes;
    }

    // The pace rule for a body or an answer: each window from now on must move `min_bytes`, or
    // all that `left` says remained at its start.
    void pace(std::optional<std::uint64_t> left) {
        const std::uint64_t round = ++pace_round_;
        window_moved_ = 0;
        window_left_ = left;
        pace_timer_.expires_after(server_->options.limits.rate_window);
        pace_timer_.async_wait([self = shared_from_this(), round](beast::error_code ec) {
            if (ec || round != self->pace_round_ || self->closed_) return;
            self->step([&] { self->check_pace(); });
        });
    }
    void stop_pace() noexcept {
        ++pace_round_;
        beast::error_code ignored;
        pace_timer_.cancel(ignored);
    }
    void check_pace() {
        const auto& limits = server_->options.limits;
        if (kept_pace(window_moved_, window_left_, limits.min_bytes)) return pace(left());
        server_->event(TooSlow, spdlog::level::warn,
                       "HTTP API: closed the connection from {}: its {} moved {} bytes in {} ms",
                       peer_, answering_ ? "answer" : "request body", window_moved_,
                       limits.rate_window.count());
        close();
    }
    // What the body or the answer still has to move, when known.
    std::optional<std::uint64_t> left() const {
        if (answering_) return answer_left_;
        if (const auto rest = reader_.parser().content_length_remaining()) return *rest;
        return std::nullopt;
    }

    // --- Reading -------------------------------------------------------------------------------

    void read_head() {
        if (closed_) return;
        if (!server_->running.load()) return close();
        answering_ = false;
        method_.clear();
        version_ = 11;
        reader_.next_request();
        enter(reader_.received_any() ? Stage::Moving : Stage::Idle);
        stream_.expires_after(server_->options.limits.request_head);
        continue_head();
    }
    void continue_head() {
        switch (reader_.read_head()) {
        case RequestReader::Step::NeedBytes:
            return read_more(&Connection::on_head_bytes);
        case RequestReader::Step::Failed:
            return head_failed(reader_.error());
        case RequestReader::Step::Done:
            return on_head();
        }
    }
    void on_head_bytes(beast::error_code ec, std::size_t n) {
        if (n > 0 && stage_ == Stage::Idle) enter(Stage::Moving);
        if (!took(ec, n)) return;
        continue_head();
    }
    // Reads what the reader has room for, then `next`.
    void read_more(void (Connection::*next)(beast::error_code, std::size_t)) {
        stream_.async_read_some(reader_.prepare(), on(next));
    }
    // Hands over what a read brought; false when the connection ended.
    bool took(beast::error_code ec, std::size_t n) {
        reader_.commit(n);
        count(n);
        if (!ec) return true;
        close(); // the peer left, the deadline passed, or the server stops
        return false;
    }

    void head_failed(beast::error_code ec) {
        if (ec == http::error::header_limit)
            return answer({431, "text/plain", "request header fields too large"}, false);
        answer({400, "text/plain", "bad request"}, false);
    }

    void on_head() {
        const Request& req = reader_.parser().get();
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
        const bool body_pending = !reader_.parser().is_done();
        if (route_ == Route::Api) {
            std::vector<std::string_view> presented;
            for (const auto& field : req)
                if (iequals(to_view(field.name_string()), api::token_header))
                    presented.push_back(to_view(field.value()));
            const bool write = is_write_method(method_);
            const bool foreign =
                write &&
                !s.names.origin_allowed(header_of(req, http::field::origin), s.http_port, now);
            const auto declared = reader_.parser().content_length();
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
        } else if (const auto declared = reader_.parser().content_length();
                   declared && *declared > api::max_body_bytes) {
            return answer({413, "text/plain", body_over_limit_text()}, false);
        }
        if (!body_pending) return dispatch(std::string());
        reader_.limit_body(api::max_body_bytes);
        stream_.expires_after(server_->options.limits.request_body);
        pace(left());
        if (const auto expect = header_of(req, http::field::expect);
            expect && iequals(*expect, "100-continue")) {
            static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(interim), on(&Connection::on_interim));
        }
        continue_body();
    }
    void on_interim(beast::error_code ec, std::size_t) {
        if (ec) return close();
        continue_body();
    }
    void continue_body() {
        switch (reader_.read_body()) {
        case RequestReader::Step::NeedBytes:
            return read_more(&Connection::on_body_bytes);
        case RequestReader::Step::Failed:
            return body_failed(reader_.error());
        case RequestReader::Step::Done:
            stop_pace();
            return dispatch(std::move(reader_.parser().get().body()));
        }
    }
    void on_body_bytes(beast::error_code ec, std::size_t n) {
        if (!took(ec, n)) return;
        continue_body();
    }
    void body_failed(beast::error_code ec) {
        stop_pace();
        if (ec == http::error::body_limit) {
            const bool api = route_ == Route::Api;
            return answer(api ? Answer{413, "application/json", body_over_limit_json()}
                              : Answer{413, "text/plain", body_over_limit_text()},
                          false);
        }
        if (ec == http::error::header_limit)
            return answer({431, "text/plain", "request header fields too large"}, false);
        close();
    }

    // --- Answering -----------------------------------------------------------------------------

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
            return answer_viewer(serve_viewer(path_, *s.options.viewer, webmap_assets()),
                                 keep_alive);
        }
    }

    // The tile is fetched on a thread of its own; the event thread goes on meanwhile.
    void fetch_tile(bool keep_alive) {
        auto& s = *server_;
        if (s.tiles_busy.fetch_add(1) >= s.options.max_tile_requests) {
            s.tiles_busy.fetch_sub(1);
            return answer({503, "text/plain", "tile server busy"}, keep_alive);
        }
        enter(Stage::Handled);
        auto guard = asio::make_work_guard(s.ioc);
        auto started =
            jobs::start("web-tile", [self = shared_from_this(), guard, keep_alive]() mutable {
                Answer a = serve_tile(self->path_, self->server_->options.tiles);
                self->server_->tiles_busy.fetch_sub(1);
                auto executor = self->stream_.get_executor();
                asio::post(executor, [self = std::move(self), a = std::move(a), keep_alive] {
                    self->step([&] { self->answer(std::move(a), keep_alive); });
                });
                guard.reset();
            });
        if (!started) {
            s.tiles_busy.fetch_sub(1);
            answer({503, "text/plain", "tile server busy"}, keep_alive);
        }
    }

    void answer(Answer a, bool keep_alive) {
        auto out = std::make_unique<Outgoing>();
        out->held = std::move(a.body);
        const std::string_view body = out->held;
        send(std::move(out), a.status, a.content_type, body, keep_alive, a.retry_after);
    }
    void answer_viewer(ViewerAnswer a, bool keep_alive) {
        auto out = std::make_unique<Outgoing>();
        out->held = std::move(a.held);
        const std::string_view body = a.borrowed ? *a.borrowed : std::string_view(out->held);
        send(std::move(out), a.status, a.content_type, body, keep_alive);
    }
    // Sends `body` (held by `out`, or a compiled-in file that outlives every connection).
    void send(std::unique_ptr<Outgoing> out, int status, std::string_view content_type,
              std::string_view body, bool keep_alive,
              std::chrono::seconds retry_after = std::chrono::seconds(0)) {
        if (closed_) return;
        if (!server_->running.load()) return close();
        Response& res = out->response;
        res.result(static_cast<http::status>(status));
        res.version(version_ == 10 ? 10 : 11);
        res.set(http::field::content_type,
                beast::string_view(content_type.data(), content_type.size()));
        if (retry_after.count() > 0)
            res.set(http::field::retry_after, std::to_string(retry_after.count()));
        if (method_ == "HEAD") {
            res.content_length(body.size());
        } else {
            res.body() = beast::span<const char>(body.data(), body.size());
            res.prepare_payload();
        }
        res.keep_alive(keep_alive);
        out->serializer.emplace(res);
        // A large answer goes out a piece at a time, so that one peer's file does not hold the
        // event thread while others wait.
        out->serializer->limit(write_piece);
        out_ = std::move(out);
        answer_keep_alive_ = keep_alive;
        answer_unread_ = !reader_.parser().is_done();
        answering_ = true;
        answer_left_ = method_ == "HEAD" ? 0 : body.size();
        if (stage_ != Stage::Moving) enter(Stage::Moving);
        stream_.expires_after(server_->options.limits.answer_write);
        pace(left());
        write_next();
    }
    void write_next() {
        http::async_write_some(stream_, *out_->serializer, on(&Connection::on_written));
    }
    void on_written(beast::error_code ec, std::size_t n) {
        count(n);
        answer_left_ -= std::min<std::uint64_t>(answer_left_, n);
        if (ec) {
            log()->debug("HTTP API respond failed: {}", ec.message());
            return close();
        }
        if (!out_->serializer->is_done()) return write_next();
        stop_pace();
        out_.reset();
        answering_ = false;
        if (answer_keep_alive_) return read_head();
        if (answer_unread_) return linger();
        close();
    }

    // The answer went out before the request was read whole: stop sending, read and drop what
    // still comes for a moment, then close.
    void linger() {
        enter(Stage::Done);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(linger_time);
        drain();
    }
    void drain() { stream_.async_read_some(asio::buffer(scratch_), on(&Connection::on_drained)); }
    void on_drained(beast::error_code ec, std::size_t n) {
        drained_ += n;
        if (ec || drained_ > linger_bytes) return close();
        drain();
    }

    beast::tcp_stream stream_;
    asio::steady_timer pace_timer_;
    std::shared_ptr<ApiServer::Impl> server_;
    std::string peer_;
    std::uint64_t id_ = 0;
    RequestReader reader_{header_limit};
    bool keep_alive_ = false;
    unsigned version_ = 11;
    std::string path_;
    std::string method_;
    Route route_ = Route::NoBundle;
    std::unique_ptr<Outgoing> out_;
    bool answering_ = false;
    bool answer_keep_alive_ = false;
    bool answer_unread_ = false;
    std::uint64_t answer_left_ = 0;
    Stage stage_ = Stage::Idle;
    Clock::time_point since_ = Clock::now();
    std::uint64_t moved_ = 0;
    std::uint64_t pace_round_ = 0;
    std::uint64_t window_moved_ = 0;
    std::optional<std::uint64_t> window_left_;
    bool closed_ = false;
    bool released_ = false;
    std::array<char, 16 * 1024> scratch_{};
    std::size_t drained_ = 0;
};

void ApiServer::Impl::accept_next() {
    acceptor.async_accept(
        ioc, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            if (!self->running.load()) return;
            if (ec) {
                if (ec == asio::error::operation_aborted) return;
                self->event(AcceptFailed, spdlog::level::warn, "HTTP API accept error: {}",
                            ec.message());
                // Out of file descriptors, most likely: give the connections a moment to end.
                self->pause_timer.expires_after(accept_pause);
                self->pause_timer.async_wait([self](beast::error_code e) {
                    if (!e) self->accept_next();
                });
                return;
            }
            guarded([&] { self->admit(std::move(socket)); },
                    [&](std::string_view what) {
                        self->event(Failed, spdlog::level::warn,
                                    "HTTP API: dropped a new connection on an error: {}", what);
                    });
            self->accept_next();
        });
}

PeerCounts::Verdict ApiServer::Impl::make_room_for(const std::string& peer,
                                                   PeerCounts::Verdict verdict) {
    const auto room = replacement_for(peer, open, counts_mutex, counts, Clock::now());
    if (!room.victim) return verdict;
    event(Evicted, spdlog::level::info,
          "HTTP API: closed a connection from {} to make room for one from {} ({} open)",
          room.victim->peer(), peer, room.open);
    room.victim->close();
    const std::lock_guard lock(counts_mutex);
    return counts.admit(peer);
}

void ApiServer::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string("?") : endpoint.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    // What the kernel holds of answers a peer has not taken: bounded per connection, so that
    // peers that never read cannot fill the system's socket memory.
    socket.set_option(asio::socket_base::send_buffer_size(send_buffer), ec);
    PeerCounts::Verdict v = [&] {
        const std::lock_guard lock(counts_mutex);
        return counts.admit(peer);
    }();
    if (v != PeerCounts::Verdict::Admit) v = make_room_for(peer, v);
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
    std::erase_if(open, [](const std::weak_ptr<Connection>& w) {
        const auto c = w.lock();
        return !c || c->closed();
    });
    auto connection =
        std::make_shared<Connection>(std::move(socket), shared_from_this(), peer, next_id++);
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
    guarded(
        [&] {
            for (const EventTally::Summary& s : tally.take_due(Clock::now()))
                log->info("HTTP API: {} more {} in the last {} s", s.count, event_words.at(s.kind),
                          std::chrono::duration_cast<std::chrono::seconds>(s.over).count());
        },
        [](std::string_view) {});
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
