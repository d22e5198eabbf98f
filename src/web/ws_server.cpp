#include "web/ws_server.hpp"

#include "model/protocol_json.hpp"
#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/open_files.hpp"
#include "util/utf8.hpp"
#include "web/request_reader.hpp"
#include "web/server_core.hpp"
#include "web/station_names.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::ws_server");
    return logger;
}

template <class T>
void zero_if_non_finite(T& value) {
    if (!std::isfinite(value)) value = 0;
}

// The fields both kinds of message carry that a viewer reads as numbers.
template <class State>
void replace_shared_fields(State& s) {
    for (auto* f : {&s.roll,
                    &s.pitch,
                    &s.yaw,
                    &s.roll_rate,
                    &s.pitch_rate,
                    &s.yaw_rate,
                    &s.des_roll_rate,
                    &s.des_pitch_rate,
                    &s.des_yaw_rate,
                    &s.voltage,
                    &s.current,
                    &s.gps_alt,
                    &s.gps_speed,
                    &s.airspeed,
                    &s.groundspeed,
                    &s.alt_msl,
                    &s.climb,
                    &s.ahrs_alt,
                    &s.alt_rel,
                    &s.heading,
                    &s.home_alt,
                    &s.link_stats.rx_rate,
                    &s.link_stats.uptime_secs})
        zero_if_non_finite(*f);
    for (auto* d : {&s.gps_lat, &s.gps_lon, &s.ahrs_lat, &s.ahrs_lon, &s.home_lat, &s.home_lon})
        zero_if_non_finite(*d);
}

} // namespace

void replace_non_finite(protocol::FastState& state) {
    replace_shared_fields(state);
}

void replace_non_finite(protocol::FcState& state) {
    replace_shared_fields(state);
    // The tables are shared between copies: edit (and so copy) them only when a value needs it.
    const auto& params = state.params.get();
    if (std::any_of(params.begin(), params.end(),
                    [](const auto& p) { return !std::isfinite(p.second.value); })) {
        for (auto& [name, param] : state.params.edit())
            zero_if_non_finite(param.value);
    }
    const auto& table = state.msg_table.get();
    if (std::any_of(table.begin(), table.end(), [](const auto& e) {
            return !std::isfinite(e.second.rate_hz) || !std::isfinite(e.second.bps);
        })) {
        for (auto& [key, entry] : state.msg_table.edit()) {
            zero_if_non_finite(entry.rate_hz);
            zero_if_non_finite(entry.bps);
        }
    }
}

std::string inbound_record(std::string_view text) {
    constexpr std::size_t limit = 256;
    std::size_t end = std::min(text.size(), limit);
    // Back up to the start of a character so the record stays UTF-8 where the text was.
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string out(text.substr(0, end));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
    if (end < text.size()) out += fmt::format("… ({} bytes)", text.size());
    return out;
}

std::vector<std::filesystem::path>
dist_dir_candidates(const std::optional<std::filesystem::path>& working_dir,
                    const std::optional<std::filesystem::path>& exe_dir) {
    std::vector<std::filesystem::path> out;
    if (working_dir) out.push_back(*working_dir / "webmap/dist");
    if (exe_dir) {
        out.push_back(*exe_dir / "webmap/dist");
        out.push_back(*exe_dir / "../../webmap/dist");
    }
    return out;
}

std::optional<std::filesystem::path>
first_dist_dir(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& dir : candidates) {
        std::error_code ec;
        (void)std::filesystem::status(dir / "index.html", ec);
        if (!ec && std::filesystem::exists(dir / "index.html", ec)) return dir;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_dist_dir() {
    std::error_code ec;
    std::optional<std::filesystem::path> cwd;
    if (auto p = std::filesystem::current_path(ec); !ec) cwd = p;
    std::optional<std::filesystem::path> exe;
    if (auto p = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) exe = p.parent_path();
    return first_dist_dir(dist_dir_candidates(cwd, exe));
}

class Viewer;

namespace {

constexpr ServerNames ws_names{"skarnvelde::ws_server", "WS server", "WS"};

// The kinds of peer events this server counts beside those both servers count.
enum Event : std::size_t {
    Connected = shared_event_count,
    Disconnected,
    Full,
    PeerViewersFull,
    HandshakeFailed,
    HostRefused,
    OriginRefused,
    GaveWay,
};
constexpr std::array<std::string_view, 8> event_words = {
    "viewers connected",
    "viewers disconnected",
    "viewers refused (full)",
    "viewers refused over the per-address cap",
    "failed handshakes",
    "requests for another host refused",
    "pages of other sites refused",
    "viewers closed to make room for a viewer from another address",
};
static_assert(shared_event_count + event_words.size() <= EventTally::max_kinds);

constexpr std::uint32_t header_limit = request_head_limit / 2;
// After a refusal, what the peer still sends is read and dropped for a moment before the socket
// closes, so that the answer is not lost to a reset.
constexpr auto linger_time = 2s;
constexpr std::size_t linger_bytes = 256 * 1024;

} // namespace

std::string viewers_full_text(std::size_t max_viewers) {
    return fmt::format("the station serves at most {} viewers", max_viewers);
}

std::string address_viewers_full_text(std::size_t viewers_per_peer) {
    return fmt::format("the station serves at most {} viewers to one address", viewers_per_peer);
}

std::string gave_way_text(std::size_t max_viewers) {
    return fmt::format("the station serves at most {} viewers: this one made room for a viewer "
                       "from an address that had none",
                       max_viewers);
}

// The server's caps under this process's open-file limit.
// The viewers and the connections before their upgrade together keep to the server's share of
// the open-file limit; the viewers' places come first.
WsOptions within_open_files(WsOptions o) {
    const std::size_t share =
        connections_within(files::open_file_limit(), o.max_connections + o.max_viewers);
    const std::size_t left = share - std::min(share, o.max_viewers);
    o.max_connections = std::min(std::max(left, least_connections), o.max_connections);
    return o;
}

// `o` within the open-file limit already.
struct WsServer::Shared : ServerCore<WsServer::Shared, Viewer> {
    Shared(WsOptions o, const std::string& host)
        : ServerCore(ws_names, {o.per_peer, o.max_connections}, event_words, o.peer_log_interval,
                     o.on_failure),
          options(std::move(o)), viewer_counts({options.viewers_per_peer, options.max_viewers}),
          names(options.station_names ? options.station_names : StationNameCache::Gather([host] {
              return this_computer_names(host);
          })) {}
    WsOptions options;
    std::string address;
    std::atomic<std::size_t> clients{0};
    // The viewers by address, guarded by counts_mutex (`counts` holds the connections before
    // their upgrade).
    PeerCounts viewer_counts;

    std::mutex latest_mutex;
    std::shared_ptr<const protocol::FcState> latest; // guarded by latest_mutex
    std::uint64_t version = 0;                       // guarded by latest_mutex

    // The event thread's own: the station's names, and the texts of the newest state, built once
    // for all.
    StationNameCache names;
    std::uint64_t texts_version = 0;
    std::shared_ptr<const std::string> full_text;
    std::shared_ptr<const std::string> fast_text;

    std::shared_ptr<Viewer> open_connection(tcp::socket socket, std::string peer, std::string who,
                                            std::uint64_t id);
    // Writes a peer event: on its own while few, else counted for the interval's line.
    template <class... Args>
    void event(std::size_t kind, spdlog::level::level_enum level,
               fmt::format_string<Args...> format, Args&&... args) {
        events.event(kind, level, format, std::forward<Args>(args)...);
    }

    // On the event thread: whether a viewer from `peer` finds a place (viewer_room); `take`: it
    // takes it, and the viewer that gives way to it is closed.
    PeerCounts::Verdict viewer_place(const std::string& peer, bool take);
    // A viewer from `peer` ended: its place is free.
    void release_viewer(std::string_view peer) {
        const std::lock_guard lock(counts_mutex);
        viewer_counts.release(peer);
    }

    // Replaces the newest state; the one it replaces is freed outside the lock.
    void store(std::shared_ptr<const protocol::FcState> state) {
        {
            const std::lock_guard lock(latest_mutex);
            latest.swap(state);
            ++version;
        }
    }
    void viewers_changed() const {
        if (options.viewers_changed) options.viewers_changed();
    }

    // The message text of the newest state; none before the first state.
    std::shared_ptr<const std::string> message(bool full) {
        std::shared_ptr<const protocol::FcState> state;
        std::uint64_t v = 0;
        {
            const std::lock_guard lock(latest_mutex);
            state = latest;
            v = version;
        }
        if (!state) return nullptr;
        if (v != texts_version) {
            texts_version = v;
            full_text.reset();
            fast_text.reset();
        }
        auto& text = full ? full_text : fast_text;
        if (!text) {
            if (full) {
                protocol::FcState copy = *state;
                replace_non_finite(copy);
                text = std::make_shared<const std::string>(
                    protocol::to_json(protocol::WsMessage(std::move(copy))));
            } else {
                protocol::FastState fast = state->to_fast();
                replace_non_finite(fast);
                text = std::make_shared<const std::string>(
                    protocol::to_json(protocol::WsMessage(std::move(fast))));
            }
        }
        return text;
    }
};

// One connection of the server: its upgrade request read and checked, then a viewer. Every
// completion runs guarded: an exception ends this connection and nothing else.
class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(tcp::socket socket, std::shared_ptr<WsServer::Shared> shared, std::string peer,
           std::string who, std::uint64_t id)
        : ws_(std::move(socket)), timer_(ws_.get_executor()), shared_(std::move(shared)),
          peer_(std::move(peer)), who_(std::move(who)), id_(id) {}
    ~Viewer() {
        release();
        leave_place();
        if (!counted_) return;
        shared_->clients.fetch_sub(1);
        shared_->event(Disconnected, spdlog::level::info, "WS client disconnected");
        shared_->viewers_changed();
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Reads the upgrade request first: the checks before the upgrade need its headers.
    void start() {
        step([this] {
            beast::get_lowest_layer(ws_).expires_after(shared_->options.request_head);
            continue_request();
        });
    }

    // Where it stands, for making room: waiting for its request, reading it, refused, or a
    // viewer (never closed for another connection).
    OpenConnection state() const { return {id_, peer_, stage_, since_, moved_}; }
    // While it holds a viewer's place: where it stands (since it became a viewer).
    std::optional<OpenConnection> place() const {
        if (!holds_place_) return std::nullopt;
        return state();
    }
    bool closed() const { return closed_; }
    std::uint64_t id() const { return id_; }
    const std::string& peer() const { return peer_; }
    // Closes a connection that has not become a viewer; its place is free at once.
    void close() noexcept {
        closed_ = true;
        release();
        beast::get_lowest_layer(ws_).close();
    }

    // Gives its place to a viewer from an address that held none: the place is free at once, and
    // the close message (once the handshake and any write under way are done) says why.
    void give_way() {
        leave_place();
        close_reason_ = {websocket::close_code::try_again_later,
                         gave_way_text(shared_->options.max_viewers)};
        closing_ = true;
        timer_.cancel();
        if (open_ && !writing_) start_close();
    }

    // Ends the viewer: a close message once no write is under way.
    void shut_down() {
        closing_ = true;
        timer_.cancel();
        if (!open_) {
            beast::get_lowest_layer(ws_).close();
            return;
        }
        if (!writing_) start_close();
    }

private:
    // Its viewer's place is free (nothing when it holds none).
    void leave_place() noexcept {
        if (!holds_place_) return;
        holds_place_ = false;
        try {
            shared_->release_viewer(peer_);
        } catch (...) {
            // A lock that cannot be taken: the count stays, nothing more to do.
        }
    }
    void release() noexcept {
        if (released_) return;
        released_ = true;
        try {
            shared_->release(peer_);
        } catch (...) {
            // A lock that cannot be taken: the count stays, nothing more to do.
        }
    }

    // Runs one step of this connection; an exception closes this connection only.
    template <class F>
    void step(F&& f) noexcept {
        guarded(std::forward<F>(f), [this](std::string_view what) {
            shared_->event(Failed, spdlog::level::warn, "WS: closed {} on an error: {}", who_,
                           what);
            open_ = false;
            closed_ = true;
            beast::error_code ignored;
            timer_.cancel(ignored);
            beast::get_lowest_layer(ws_).close();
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

    void continue_request() {
        switch (reader_.read_head()) {
        case RequestReader::Step::NeedBytes:
            return beast::get_lowest_layer(ws_).async_read_some(reader_.prepare(),
                                                                on(&Viewer::on_request_bytes));
        case RequestReader::Step::Failed:
            shared_->event(HandshakeFailed, spdlog::level::warn, "WS handshake failed: {}",
                           reader_.error().message());
            return reader_.error() == http::error::header_limit
                       ? refuse(http::status::request_header_fields_too_large,
                                "request header fields too large", false)
                       : refuse(http::status::bad_request, "bad request", false);
        case RequestReader::Step::Done:
            return on_request();
        }
    }
    void on_request_bytes(beast::error_code ec, std::size_t n) {
        if (n > 0 && stage_ == Stage::Idle) enter(Stage::Moving);
        reader_.commit(n);
        moved_ += n;
        if (ec) {
            if (ec != asio::error::operation_aborted)
                shared_->event(HandshakeFailed, spdlog::level::warn, "WS handshake failed: {}",
                               ec.message());
            return;
        }
        continue_request();
    }

    void on_request() {
        if (closing_ || !shared_->running.load()) return;
        // An upgrade request has no body; one that brings a body is not read any further.
        const bool body = !reader_.parser().is_done();
        request_ = reader_.parser().release();
        if (body) return refuse(http::status::bad_request, "a request with a body", false);
        const auto now = Clock::now();
        const auto header = [&](http::field f) -> std::optional<std::string_view> {
            const auto it = request_.find(f);
            if (it == request_.end()) return std::nullopt;
            return std::string_view(it->value().data(), it->value().size());
        };
        const auto origin = header(http::field::origin);
        const bool own_page =
            origin && shared_->names.origin_allowed(origin, shared_->options.http_port, now);
        if (!shared_->names.host_allowed(header(http::field::host), now)) {
            shared_->event(HostRefused, spdlog::level::warn,
                           "WS: refused {}: the request names another host", who_);
            return refuse(http::status::forbidden, "host not allowed", false);
        }
        if (!websocket::is_upgrade(request_)) {
            // The browser client asks here why its socket was refused.
            if (const auto place = shared_->viewer_place(peer_, false);
                place != PeerCounts::Verdict::Admit)
                return refuse(http::status::service_unavailable, no_place_text(place), own_page);
            return refuse(http::status::upgrade_required,
                          "this port serves the vehicle's state over WebSocket only", own_page);
        }
        if (origin && !own_page) {
            shared_->event(OriginRefused, spdlog::level::warn,
                           "WS: refused {}: a page of another site", who_);
            return refuse(http::status::forbidden,
                          "origin not allowed: only the station's own page may open it", false);
        }
        // A viewer: its place is one of `max_viewers`, at most `viewers_per_peer` of them from
        // its address, no longer one before the upgrade.
        if (const auto place = shared_->viewer_place(peer_, true);
            place != PeerCounts::Verdict::Admit) {
            if (place == PeerCounts::Verdict::PeerFull)
                shared_->event(PeerViewersFull, spdlog::level::warn,
                               "WS: refused a viewer from {}: {} viewers from that address already",
                               who_, shared_->options.viewers_per_peer);
            else
                shared_->event(Full, spdlog::level::warn,
                               "WS viewer limit ({}) reached, refusing {}",
                               shared_->options.max_viewers, who_);
            return refuse(http::status::service_unavailable, no_place_text(place), own_page);
        }
        counted_ = true;
        holds_place_ = true;
        enter(Stage::Kept);
        release();
        shared_->clients.fetch_add(1);
        shared_->event(Connected, spdlog::level::info, "WS client connected: {}", who_);
        shared_->viewers_changed();
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout{5s, 60s, true});
        ws_.read_message_max(64 * 1024);
        ws_.async_accept(request_,
                         beast::bind_front_handler(&Viewer::on_handshake, shared_from_this()));
    }

    // Why a viewer finds no place.
    std::string no_place_text(PeerCounts::Verdict place) const {
        return place == PeerCounts::Verdict::PeerFull
                   ? address_viewers_full_text(shared_->options.viewers_per_peer)
                   : viewers_full_text(shared_->options.max_viewers);
    }

    // An HTTP answer in place of the upgrade, then the connection closes. `readable`: the answer
    // names the request's Origin as allowed, so that the station's own page can read why.
    void refuse(http::status status, std::string reason, bool readable) {
        enter(Stage::Done);
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        if (status == http::status::service_unavailable)
            res->set(http::field::retry_after, std::to_string(refused_retry_after.count()));
        if (readable) {
            const auto it = request_.find(http::field::origin);
            if (it != request_.end()) {
                res->set(http::field::access_control_allow_origin, it->value());
                res->set(http::field::access_control_expose_headers, "Retry-After");
                res->set(http::field::vary, "Origin");
            }
        }
        res->body() = std::move(reason);
        res->keep_alive(false);
        res->prepare_payload();
        auto& stream = beast::get_lowest_layer(ws_);
        stream.expires_after(shared_->options.request_head);
        http::async_write(stream, *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              self->step([&] { ec ? self->end_refusal() : self->linger(); });
                          });
    }
    // The refusal went out: stop sending, read and drop what the peer still sends for a moment
    // (so that the answer is not lost to a reset), then close.
    void linger() {
        auto& s = beast::get_lowest_layer(ws_);
        beast::error_code ignored;
        s.socket().shutdown(tcp::socket::shutdown_send, ignored);
        s.expires_after(linger_time);
        scratch_.resize(4096);
        drain();
    }
    void drain() {
        beast::get_lowest_layer(ws_).async_read_some(asio::buffer(scratch_),
                                                     on(&Viewer::on_drained));
    }
    void on_drained(beast::error_code ec, std::size_t n) {
        drained_ += n;
        if (ec || drained_ > linger_bytes) return end_refusal();
        drain();
    }
    void end_refusal() {
        closed_ = true;
        release();
        beast::error_code ignored;
        auto& s = beast::get_lowest_layer(ws_);
        s.socket().shutdown(tcp::socket::shutdown_both, ignored);
        s.close();
    }

    void on_handshake(beast::error_code ec) {
        step([&] { handshake_done(ec); });
    }
    void handshake_done(beast::error_code ec) {
        if (ec) {
            shared_->event(HandshakeFailed, spdlog::level::warn, "WS handshake failed: {}",
                           ec.message());
            return;
        }
        open_ = true;
        if (closing_ || !shared_->running.load()) return start_close();
        const auto now = Clock::now();
        last_full_ = now - 10s;
        last_fast_ = now;
        read_next();
        send_due();
    }

    void read_next() { ws_.async_read(buffer_, on(&Viewer::on_read)); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            open_ = false;
            timer_.cancel();
            if (ec != websocket::error::closed && ec != asio::error::operation_aborted)
                shared_->log->debug("WS client read error: {}", ec.message());
            return;
        }
        if (ws_.got_text())
            shared_->log->debug("WS: ignoring inbound message (view-only): {}",
                                inbound_record(beast::buffers_to_string(buffer_.data())));
        buffer_.consume(buffer_.size());
        read_next();
    }

    void send_due() {
        if (!open_ || closing_) return;
        const auto now = Clock::now();
        const bool full = now - last_full_ >= shared_->options.full_period;
        const bool fast = !full && now - last_fast_ >= shared_->options.fast_period;
        if (full || fast) {
            // A write still under way keeps its bytes; the message due meanwhile is skipped.
            if (!writing_) {
                if (auto text = shared_->message(full)) write(std::move(text));
            }
            last_fast_ = now;
            if (full) last_full_ = now;
        }
        timer_.expires_at(std::min(last_fast_ + shared_->options.fast_period,
                                   last_full_ + shared_->options.full_period));
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->step([&] {
                if (!self->shared_->running.load()) return self->shut_down();
                self->send_due();
            });
        });
    }

    void write(std::shared_ptr<const std::string> text) {
        writing_ = true;
        out_ = std::move(text);
        ws_.text(true);
        ws_.async_write(asio::buffer(*out_), on(&Viewer::on_write));
    }

    void on_write(beast::error_code ec, std::size_t) {
        writing_ = false;
        out_.reset();
        if (ec) {
            if (ec != asio::error::operation_aborted)
                shared_->log->debug("WS send failed, dropping client: {}", ec.message());
            open_ = false;
            timer_.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            return;
        }
        if (closing_) start_close();
    }

    void start_close() {
        if (close_started_) return;
        close_started_ = true;
        ws_.async_close(close_reason_,
                        [self = shared_from_this()](beast::error_code) { self->open_ = false; });
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer timer_;
    std::shared_ptr<WsServer::Shared> shared_;
    std::string peer_; // the address
    std::string who_;  // the address and port
    std::uint64_t id_ = 0;
    RequestReader reader_{header_limit};
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::shared_ptr<const std::string> out_;
    Clock::time_point last_full_{};
    Clock::time_point last_fast_{};
    bool counted_ = false;     // one of the viewers in `clients`
    bool holds_place_ = false; // one of the viewer places (until it ends or gives way)
    websocket::close_reason close_reason_{websocket::close_code::none};
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool close_started_ = false;
    Stage stage_ = Stage::Idle;
    Clock::time_point since_ = Clock::now();
    std::uint64_t moved_ = 0;
    bool closed_ = false;
    bool released_ = false;
    std::string scratch_; // what a refused peer still sends, dropped
    std::size_t drained_ = 0;
};

PeerCounts::Verdict WsServer::Shared::viewer_place(const std::string& peer, bool take) {
    PeerCounts::Verdict verdict = PeerCounts::Verdict::Admit;
    {
        const std::lock_guard lock(counts_mutex);
        verdict = take ? viewer_counts.admit(peer) : viewer_counts.room_for(peer);
    }
    if (verdict != PeerCounts::Verdict::ServerFull) return verdict;
    const auto room = replacement_among(
        open_connections(), [](const Viewer& v) { return v.place(); }, counts_mutex, viewer_counts,
        [&](std::span<const OpenConnection> viewers) {
            return viewer_room(peer, viewer_counts, viewers);
        });
    if (!room.victim) return verdict;
    if (!take) return PeerCounts::Verdict::Admit;
    event(GaveWay, spdlog::level::info,
          "WS: closed a viewer from {} to make room for one from {} ({} viewers)",
          room.victim->peer(), peer, room.open);
    room.victim->give_way();
    const std::lock_guard lock(counts_mutex);
    return viewer_counts.admit(peer);
}

std::shared_ptr<Viewer> WsServer::Shared::open_connection(tcp::socket socket, std::string peer,
                                                          std::string who, std::uint64_t id) {
    return std::make_shared<Viewer>(std::move(socket), shared_from_this(), std::move(peer),
                                    std::move(who), id);
}

Result<std::unique_ptr<WsServer>> WsServer::start(const std::string& host, std::uint16_t port,
                                                  WsOptions options) {
    auto shared = std::make_shared<Shared>(within_open_files(std::move(options)), host);
    const std::string address = fmt::format("{}:{}", host, port);
    if (auto bound = listen_on_first(shared->acceptor, host, port, {}); !bound) {
        log()->error("WS server bind failed on {}: {}", address, bound.error());
        return fail_text(bound.error());
    }
    beast::error_code ec;
    const std::uint16_t bound_port = shared->acceptor.local_endpoint(ec).port();
    shared->address = fmt::format("{}:{}", host, bound_port);
    if (auto started = shared->serve("ws-server"); !started) {
        log()->error("WS server bind failed on {}: {}", address, started.error());
        return fail_text(started.error());
    }
    log()->info("WS server listening on {}", shared->address);
    return std::unique_ptr<WsServer>(new WsServer(std::move(shared), bound_port));
}

WsServer::~WsServer() {
    shared_->stop_from_owner();
    // The viewers end on the event thread once their sockets are shut; wait for their last words.
    shared_->wait_ended(stop_wait);
}

void WsServer::update_state(const protocol::FcState& state) {
    shared_->store(std::make_shared<const protocol::FcState>(state));
}

void WsServer::update_state(std::shared_ptr<const protocol::FcState> state) {
    if (state) shared_->store(std::move(state));
}

backend::StateSink WsServer::state_sink() const {
    return [weak = std::weak_ptr<Shared>(shared_)](std::shared_ptr<const protocol::FcState> state) {
        if (!state) return;
        if (const auto shared = weak.lock()) shared->store(std::move(state));
    };
}

std::size_t WsServer::clients() const {
    return shared_->clients.load();
}

std::shared_ptr<const std::atomic<std::size_t>> WsServer::clients_counter() const {
    return {shared_, &shared_->clients};
}

std::optional<std::string> WsServer::failure() const {
    return shared_->failure();
}

void WsServer::run_on_event_thread(std::function<void()> task) {
    asio::post(shared_->ioc, std::move(task));
}

} // namespace web
