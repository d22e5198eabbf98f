#include "web/http_server.hpp"

#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/open_files.hpp"
#include "util/text_parse.hpp"
#include "web/request_reader.hpp"
#include "web/server_core.hpp"
#include "web/station_names.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <deque>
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
// The most of an answer one write hands the kernel (the send buffer each peer gets is
// server_core.hpp's).
constexpr std::size_t write_piece = 64 * 1024;

constexpr ServerNames http_names{"skarnvelde::http_api", "HTTP API", "HTTP API"};

// The kinds of peer events this server counts beside those both servers count.
enum Event : std::size_t {
    HostRefused = shared_event_count,
    OriginRefused,
    WriteRefused,
    WrongToken,
    AddressHeld,
    HeldRefused,
    TileFailed,
    TooSlow,
};
constexpr std::array<std::string_view, 8> event_words = {
    "requests for another host refused",
    "writes from another site's page refused",
    "writes without a token refused",
    "wrong tokens refused",
    "addresses held back after wrong tokens",
    "requests refused while their address is held back",
    "failed tile fetches",
    "connections closed for moving too slowly",
};
static_assert(shared_event_count + event_words.size() <= EventTally::max_kinds);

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

// Whose wrong tokens hold an address back, as the log says it.
std::string_view held_words(HeldBy by) {
    switch (by) {
    case HeldBy::Own:
        return "its own wrong tokens";
    case HeldBy::Shared:
        return "wrong tokens of its own and of others counted with it";
    case HeldBy::Others:
        return "other addresses' wrong tokens";
    }
    return "wrong tokens";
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

// `o` within the open-file limit already.
struct ApiServer::Impl : ServerCore<ApiServer::Impl, Connection> {
    Impl(ApiServerOptions o, std::string host)
        : ServerCore(http_names, {o.limits.per_peer, o.limits.total}, event_words,
                     o.peer_log_interval, o.on_failure),
          options(std::move(o)),
          names(options.station_names ? options.station_names : StationNameCache::Gather([host] {
              return this_computer_names(host);
          })),
          guesses(options.token_guard) {
        policy.token = options.token;
        policy.writes_need_token = writes_need_token(host, options.token);
    }

    ApiServerOptions options;
    GatewayPolicy policy;
    std::uint16_t http_port = 0;
    std::atomic<std::size_t> tiles_busy{0};

    // The event thread's own.
    StationNameCache names;
    TokenGuard guesses;

    std::shared_ptr<Connection> open_connection(tcp::socket socket, std::string peer,
                                                std::string who, std::uint64_t id);
    // Writes a peer event: on its own while few, else counted for the interval's line.
    template <class... Args>
    void event(std::size_t kind, spdlog::level::level_enum level,
               fmt::format_string<Args...> format, Args&&... args) {
        events.event(kind, level, format, std::forward<Args>(args)...);
    }
    // A wrong token from `peer`: counted against its address, or with the addresses the guard
    // has no room to count one by one.
    void wrong_token(const std::string& peer, std::string_view method, Clock::time_point now) {
        const auto held = guesses.failed(peer, now);
        if (!held)
            return event(WrongToken, spdlog::level::warn,
                         "HTTP API: refused a {} from {}: wrong token", method, peer);
        const auto wait = guesses.held_for(peer, now).value_or(Hold{}).wait.count();
        const auto& limits = guesses.limits();
        switch (*held) {
        case HeldBy::Own:
            return event(AddressHeld, spdlog::level::warn,
                         "HTTP API: {} wrong tokens from {}: its API requests are refused for {} s",
                         limits.failures, peer, wait);
        case HeldBy::Shared:
            return event(AddressHeld, spdlog::level::warn,
                         "HTTP API: {} wrong tokens from addresses past the {} the guard counts "
                         "one by one (the last from {}): their API requests are refused for {} s",
                         limits.failures, limits.addresses, peer, wait);
        case HeldBy::Others:
            return event(AddressHeld, spdlog::level::warn,
                         "HTTP API: wrong tokens from more than {} addresses past the {} the "
                         "guard counts one by one (the last from {}): API requests from every "
                         "address it neither counts nor remembers, but this computer's own, are "
                         "refused for {} s",
                         limits.shared_addresses, limits.addresses, peer, wait);
        }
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
    OpenConnection state() const { return {id_, peer_, stage_, since_, since(stage_mark_)}; }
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
    // The server stops.
    void shut_down() noexcept { close(); }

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
            server_->event(SharedEvent::Failed, spdlog::level::warn,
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
        stage_mark_ = moved();
    }
    // The bytes moved on this connection: those read, and those of its answers the peer has taken
    // (acknowledged). What was only handed to the system for the peer counts for nothing yet: the
    // system takes a large write at once and holds it for a slow peer.
    std::uint64_t moved() const {
        const std::uint64_t held = unacknowledged_bytes(stream_.socket());
        return read_ + handed_ - std::min(handed_, held);
    }
    // What moved since `mark` (an earlier `moved()`).
    std::uint64_t since(std::uint64_t mark) const {
        const std::uint64_t now = moved();
        return now > mark ? now - mark : 0;
    }

    // The pace rule for a body or an answer: each window from now on must move `min_bytes`, or
    // all that `left` says remained at its start.
    void pace(std::optional<std::uint64_t> left) {
        const std::uint64_t round = ++pace_round_;
        window_mark_ = moved();
        window_left_ = left;
        if (answering_) {
            answer_marks_.push_back({window_mark_, left});
            if (answer_marks_.size() > answer_pace_windows) answer_marks_.pop_front();
        }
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
        if (answering_) {
            const std::vector<PaceMark> marks(answer_marks_.begin(), answer_marks_.end());
            if (answer_kept_pace(marks, moved(), limits.min_bytes)) return pace(left());
            server_->event(TooSlow, spdlog::level::warn,
                           "HTTP API: closed the connection from {}: its answer moved {} bytes in "
                           "{} ms",
                           peer_, since(marks.front().moved),
                           limits.rate_window.count() * static_cast<long>(marks.size()));
            return close();
        }
        const std::uint64_t window_moved = since(window_mark_);
        if (kept_pace(window_moved, window_left_, limits.min_bytes)) return pace(left());
        server_->event(TooSlow, spdlog::level::warn,
                       "HTTP API: closed the connection from {}: its request body moved {} bytes "
                       "in {} ms",
                       peer_, window_moved, limits.rate_window.count());
        close();
    }
    // What the body or the answer still has to move, when known.
    std::optional<std::uint64_t> left() const {
        // An answer's bytes not yet handed to the system, and those it holds that the peer has
        // not taken yet.
        if (answering_) return answer_left_ + unacknowledged_bytes(stream_.socket());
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
        read_ += n;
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
                else if (early->status == 429 && gate.held_for)
                    s.event(HeldRefused, spdlog::level::warn,
                            "HTTP API: refused a {} from {}: held back after {}", method_, peer_,
                            held_words(gate.held_for->by));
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
    void on_interim(beast::error_code ec, std::size_t n) {
        handed_ += n;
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
        // However large the answer, a peer that keeps the pace rule is not cut off by the deadline.
        const auto& limits = server_->options.limits;
        stream_.expires_after(answer_deadline(limits.answer_write, answer_left_, limits.rate_window,
                                              limits.min_bytes));
        answer_marks_.clear();
        pace(left());
        write_next();
    }
    void write_next() {
        http::async_write_some(stream_, *out_->serializer, on(&Connection::on_written));
    }
    void on_written(beast::error_code ec, std::size_t n) {
        handed_ += n;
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
    std::uint64_t read_ = 0;       // bytes read from the peer
    std::uint64_t handed_ = 0;     // bytes handed to the system for the peer
    std::uint64_t stage_mark_ = 0; // moved() when the stage began
    std::uint64_t pace_round_ = 0;
    std::uint64_t window_mark_ = 0; // moved() when the pace window began
    std::optional<std::uint64_t> window_left_;
    std::deque<PaceMark> answer_marks_; // the answer's window starts, the last few
    bool closed_ = false;
    bool released_ = false;
    std::array<char, 16 * 1024> scratch_{};
    std::size_t drained_ = 0;
};

std::shared_ptr<Connection> ApiServer::Impl::open_connection(tcp::socket socket, std::string peer,
                                                             std::string, std::uint64_t id) {
    return std::make_shared<Connection>(std::move(socket), shared_from_this(), std::move(peer), id);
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
    auto impl = std::make_shared<Impl>(within_open_files(std::move(options)), host);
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
    if (auto started = impl->serve("http-api"); !started) {
        log()->error("HTTP API bind failed on {}: {}", bind, started.error());
        return fail_text(started.error());
    }
    log()->info("HTTP API listening on http://{}:{}/api/v1", host, impl->http_port);
    const std::uint16_t port = impl->http_port;
    return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl), port));
}

ApiServer::~ApiServer() {
    if (impl_) impl_->stop_from_owner();
}

std::optional<std::string> ApiServer::failure() const {
    return impl_->failure();
}

void ApiServer::run_on_event_thread(std::function<void()> task) {
    asio::post(impl_->ioc, std::move(task));
}

} // namespace web
