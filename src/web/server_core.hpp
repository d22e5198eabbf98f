#pragma once
// What the station's two web servers (http_server.cpp, ws_server.cpp) do alike, in one place so
// that their rules cannot drift apart:
//
// - accepting: every accepted socket gets the same options (no Nagle delay; a send buffer of
//   `peer_send_buffer`, so that peers that never read cannot fill the system's socket memory); a
//   failed accept (no file descriptor left, most likely) pauses the next for `accept_pause`; an
//   exception while a newcomer is taken in drops that newcomer only;
// - admitting: the per-address and total caps (peer_counts.hpp) and the connection a newcomer
//   replaces (make_room); one that finds no room is answered 503 with the reason and
//   "Retry-After: {refused_retry_after}", then closed;
// - the peer events' log (event_tally.hpp): the kinds both servers count, every step guarded,
//   safe from any thread (a connection may end off the event thread as the process exits);
// - the server's life: its handlers hold it (`shared_from_this`); `running` turns false whenever
//   it stops, by its owner or on its own failure; a failure (an exception left a handler on the
//   event thread) closes the listening socket and every connection, is kept with its reason and
//   told to the owner; the owner's stop waits up to `stop_wait` for the listening socket to close,
//   so that the port is free for a server started right after (a changed row keeps its port).
//
// A server derives from `ServerCore<Server, Connection>` and gives `open_connection`; its
// connections tell `closed()`, `id()`, `peer()` and `state()` (peer_counts.hpp), `close()` (its
// place is free at once: it makes room) and `shut_down()` (the server stops).
#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "web/event_loop.hpp"
#include "web/event_tally.hpp"
#include "web/guarded.hpp"
#include "web/listen.hpp"
#include "web/peer_counts.hpp"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace web {

inline constexpr std::chrono::milliseconds accept_pause{100};
inline constexpr std::chrono::seconds stop_wait{2};
// The send buffer asked for each peer (the kernel doubles it for its own bookkeeping).
inline constexpr int peer_send_buffer = 128 * 1024;

// The kinds of peer events both servers count; a server's own kinds follow from
// `shared_event_count` on.
enum SharedEvent : std::size_t {
    AcceptFailed,
    PeerFull,
    ServerFull,
    Evicted,
    Failed,
    shared_event_count,
};
inline constexpr std::array<std::string_view, shared_event_count> shared_event_words = {
    "failed accepts",
    "connections refused over the per-address cap",
    "connections refused with the server full",
    "connections closed for newer ones",
    "connections closed on an error",
};

// The options every accepted socket gets.
void tune_accepted(boost::asio::ip::tcp::socket& socket);
// The whole answer to a connection refused before its request was read.
std::string refusal_text(std::string_view reason);
// Sends `refusal_text(reason)` and closes the socket.
void refuse_connection(boost::asio::ip::tcp::socket socket, std::string_view reason);
// What the system still holds of what was written to `socket` and the peer has not acknowledged
// (0 when it cannot tell).
std::uint64_t unacknowledged_bytes(const boost::asio::ip::tcp::socket& socket);

// One server's log of peer events: written one by one while few of a kind, else counted and
// written as one line ("{prefix}: {count} more {words} in the last {s} s") when the interval ends.
class PeerLog {
public:
    PeerLog(std::shared_ptr<spdlog::logger> log, std::string prefix,
            std::span<const std::string_view> own_words, std::chrono::milliseconds interval);

    template <class... Args>
    void event(std::size_t kind, spdlog::level::level_enum level,
               fmt::format_string<Args...> format, Args&&... args) {
        bool write = false;
        {
            const std::lock_guard lock(mutex_);
            write = tally_.note(kind, std::chrono::steady_clock::now());
        }
        if (write) log_->log(level, fmt::format(format, std::forward<Args>(args)...));
    }
    // Writes the counts of the intervals that ended.
    void write_due() noexcept;
    std::chrono::milliseconds interval() const { return tally_.interval(); }
    const std::string& prefix() const { return prefix_; }

private:
    std::shared_ptr<spdlog::logger> log_;
    std::string prefix_;
    std::vector<std::string_view> words_;
    std::mutex mutex_;
    EventTally tally_; // guarded by mutex_
};

// How a server names itself in its log: `title` in its own lines ("{title} stopped"), `prefix`
// in its peer events.
struct ServerNames {
    std::string_view logger;
    std::string_view title;
    std::string_view prefix;
};

template <class Server, class Connection>
class ServerCore : public std::enable_shared_from_this<Server> {
public:
    using tcp = boost::asio::ip::tcp;
    using Clock = std::chrono::steady_clock;

    ServerCore(ServerNames names, PeerCounts::Limits limits,
               std::span<const std::string_view> own_words, std::chrono::milliseconds interval,
               std::function<void()> on_failure)
        : log(logging::get(std::string(names.logger))), title(names.title),
          events(log, std::string(names.prefix), own_words, interval), counts(limits),
          on_failure_(std::move(on_failure)), ended_(ended_promise_.get_future()) {}

    // Held here so that the event thread can still log while the process exits around it.
    std::shared_ptr<spdlog::logger> log;
    std::string_view title;
    boost::asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> running{true};
    PeerLog events;

    std::mutex counts_mutex; // connections may end off the event thread
    PeerCounts counts;       // guarded by counts_mutex

    // Starts the accept loop, the peer log's ticks and the event thread (named `thread`); its
    // reason when no thread can start (nothing runs then).
    Result<void> serve(std::string_view thread) {
        accept_next();
        tally_tick();
        auto started = jobs::start(thread, [self = this->shared_from_this()] {
            run_event_loop(self->ioc, [&self](std::string why) { self->fail(std::move(why)); });
            self->log->info("{} stopped", self->title);
            self->ended_promise_.set_value();
        });
        if (!started) {
            // No thread runs the handlers: they end here, letting go of the server they hold.
            stop();
            ioc.restart();
            ioc.poll();
        }
        return started;
    }

    // On the event thread: stops serving. The listening socket and every connection close.
    void stop() {
        running.store(false);
        boost::system::error_code ignored;
        acceptor.close(ignored);
        pause_timer_.cancel();
        tally_timer_.cancel();
        for (const auto& weak : open_)
            if (auto c = weak.lock()) c->shut_down();
        open_.clear();
    }
    // On the owner's thread: stops serving and waits up to `stop_wait` until the listening
    // socket is closed (at once after a failure, which closed it already).
    void stop_from_owner() {
        running.store(false);
        if (failed()) return;
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        boost::asio::post(ioc, [self = this->shared_from_this(), closed] {
            self->stop();
            closed->set_value();
        });
        done.wait_for(stop_wait);
    }
    // Waits up to `limit` for the event thread to end.
    void wait_ended(std::chrono::milliseconds limit) const { ended_.wait_for(limit); }

    // A handler threw on the event thread: stop serving, remember why, tell the owner.
    void fail(std::string why) {
        log->error("{} event thread failed: {}", title, why);
        stop();
        {
            const std::lock_guard lock(failure_mutex_);
            if (!failure_) failure_ = std::move(why);
        }
        if (on_failure_) on_failure_();
    }
    std::optional<std::string> failure() const {
        const std::lock_guard lock(failure_mutex_);
        return failure_;
    }
    bool failed() const {
        const std::lock_guard lock(failure_mutex_);
        return failure_.has_value();
    }

    // One connection from `peer` ended: its place is free.
    void release(std::string_view peer) {
        const std::lock_guard lock(counts_mutex);
        counts.release(peer);
    }

    // On the event thread: the connections opened (some may have closed since).
    const std::vector<std::weak_ptr<Connection>>& open_connections() const { return open_; }

private:
    Server& server() { return static_cast<Server&>(*this); }

    void accept_next() {
        acceptor.async_accept(ioc, [self = this->shared_from_this()](boost::system::error_code ec,
                                                                     tcp::socket socket) {
            if (!self->running.load()) return;
            if (ec) {
                if (ec == boost::asio::error::operation_aborted) return;
                self->events.event(AcceptFailed, spdlog::level::warn, "{} accept error: {}",
                                   self->events.prefix(), ec.message());
                self->pause_timer_.expires_after(accept_pause);
                self->pause_timer_.async_wait([self](boost::system::error_code e) {
                    if (!e) self->accept_next();
                });
                return;
            }
            guarded([&] { self->admit(std::move(socket)); },
                    [&](std::string_view what) {
                        self->events.event(Failed, spdlog::level::warn,
                                           "{}: dropped a new connection on an error: {}",
                                           self->events.prefix(), what);
                    });
            self->accept_next();
        });
    }

    void admit(tcp::socket socket) {
        boost::system::error_code ec;
        const auto endpoint = socket.remote_endpoint(ec);
        std::string peer = ec ? std::string("?") : endpoint.address().to_string();
        std::string who = ec ? std::string("?") : fmt::format("{}:{}", peer, endpoint.port());
        tune_accepted(socket);
        PeerCounts::Verdict v = [&] {
            const std::lock_guard lock(counts_mutex);
            return counts.admit(peer);
        }();
        if (v != PeerCounts::Verdict::Admit) v = make_room_for(peer, v);
        if (v == PeerCounts::Verdict::PeerFull) {
            events.event(PeerFull, spdlog::level::warn,
                         "{}: refused a connection from {}: {} open from that address already",
                         events.prefix(), peer, counts.limits().per_peer);
            return refuse_connection(std::move(socket), "too many connections from your address");
        }
        if (v == PeerCounts::Verdict::ServerFull) {
            events.event(ServerFull, spdlog::level::warn,
                         "{}: refused a connection from {}: {} connections open already",
                         events.prefix(), peer, counts.limits().total);
            return refuse_connection(std::move(socket), "too many connections");
        }
        std::erase_if(open_, [](const std::weak_ptr<Connection>& w) {
            const auto c = w.lock();
            return !c || c->closed();
        });
        auto connection = server().open_connection(std::move(socket), std::move(peer),
                                                   std::move(who), next_id_++);
        open_.push_back(connection);
        connection->start();
    }

    // Closes the connection a newcomer from `peer` replaces; the newcomer's verdict.
    PeerCounts::Verdict make_room_for(const std::string& peer, PeerCounts::Verdict verdict) {
        const auto room = replacement_for(peer, open_, counts_mutex, counts, Clock::now());
        if (!room.victim) return verdict;
        events.event(Evicted, spdlog::level::info,
                     "{}: closed a connection from {} to make room for one from {} ({} open)",
                     events.prefix(), room.victim->peer(), peer, room.open);
        room.victim->close();
        const std::lock_guard lock(counts_mutex);
        return counts.admit(peer);
    }

    void tally_tick() {
        events.write_due();
        tally_timer_.expires_after(events.interval());
        tally_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (!ec && self->running.load()) self->tally_tick();
        });
    }

    boost::asio::steady_timer pause_timer_{ioc};
    boost::asio::steady_timer tally_timer_{ioc};
    // The event thread's own.
    std::vector<std::weak_ptr<Connection>> open_;
    std::uint64_t next_id_ = 1;
    std::function<void()> on_failure_;
    mutable std::mutex failure_mutex_;
    std::optional<std::string> failure_; // guarded by failure_mutex_
    std::promise<void> ended_promise_;   // set when the event thread has run its last handler
    std::shared_future<void> ended_;
};

} // namespace web
