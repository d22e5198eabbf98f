#pragma once
// The WebSocket telemetry server: pushes the newest vehicle state to every connected viewer as
// JSON text, a full message ("t":"s") at once and then every second, a fast one ("t":"f") every
// 100 ms in between. View-only: what a viewer sends is ignored (pings are answered). Viewers are
// served by one event thread (Boost.Beast); a viewer whose socket is full keeps its unsent bytes
// and skips the messages that fall due meanwhile, and is dropped only on a real error.
//
// A connection counts against `per_peer` and `max_connections` from its accept to its upgrade (a
// viewer then takes one of the `max_viewers` places instead, at most `viewers_per_peer` of them
// from one address, so that no address can take the places of the others); one that finds no
// room takes the place of another before its upgrade (its own address's first when that address
// is at its cap: peer_counts.hpp). A viewer from an address that holds no place is always served:
// with every place taken, the newest viewer among the addresses holding the most gives way to it
// (a close message with `gave_way_text`), never one of the operator's own address (127.0.0.1,
// ::1); an address that holds places already gets no more then. Before the upgrade the server reads
// the request itself (its line and headers, at most 8 KiB, within `request_head`; a request with a
// body is refused 400) and refuses, with an HTTP answer that says why: a Host that is not one of
// the station's names (403), a browser page other than the station's own (an Origin other than
// "http://{station name}:{http_port}", 403), and a viewer that finds no place (past its address's
// `viewers_per_peer`, or every place taken while its address holds some: 503 with
// "Retry-After"). A plain request without the upgrade gets the same
// 503 while its viewer would find no place, else 426, readable by the station's own page (its
// Origin is allowed in the answer): the browser client asks so when its socket was refused, to
// show why. An exception in one connection's step closes that connection only. What the two web
// servers do alike (accepting, the caps before the upgrade, the peer log, stopping and failing)
// is server_core.hpp's.
#include "model/protocol.hpp"
#include "model/state_taps.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct WsOptions {
    std::chrono::milliseconds fast_period{100};
    std::chrono::milliseconds full_period{1000};
    // Viewers served at once, and from one address; more are refused before the upgrade, but for
    // a viewer from an address that holds none, to which another gives way.
    std::size_t max_viewers = 128;
    std::size_t viewers_per_peer = 16;
    // The HTTP server's port: the station's own page is served there.
    std::uint16_t http_port = 0;
    // A connection's upgrade request (line and headers) must arrive within this.
    std::chrono::milliseconds request_head{std::chrono::seconds(10)};
    // The station's names beyond loopback: this computer's (this_computer_names of the host)
    // when empty.
    std::function<std::vector<std::string>()> station_names;
    // Connections, refusals and the like: the first few of each kind in this interval are
    // logged one by one, the rest as one count when it ends.
    std::chrono::milliseconds peer_log_interval{std::chrono::seconds(10)};
    // Run when a viewer is counted in or out of `clients` (on the event thread, or on the thread
    // that ends the last viewers as the process exits); may be empty.
    std::function<void()> viewers_changed{};
    // Run on the event thread when it fails (see `WsServer::failure`); may be empty.
    std::function<void()> on_failure{};
    // Connections before their upgrade from one address and in all, as the HTTP server's caps
    // (fewer in all under a low open-file limit, where they and the viewers keep to the server's
    // share: peer_counts.hpp).
    std::size_t per_peer = 32;
    std::size_t max_connections = 512;
};

// Why a viewer past the cap is refused: "the station serves at most {} viewers".
std::string viewers_full_text(std::size_t max_viewers);
// Why a viewer past its address's cap is refused: "the station serves at most {} viewers to one
// address".
std::string address_viewers_full_text(std::size_t viewers_per_peer);
// Why a viewer gave its place to one from an address that held none (its close message's reason,
// with the code "try again later"): "the station serves at most {} viewers: this one made room
// for a viewer from an address that had none".
std::string gave_way_text(std::size_t max_viewers);

class WsServer {
public:
    // Binds host:port (port 0 takes a free one) and starts the event thread; the reason when it
    // cannot bind.
    static Result<std::unique_ptr<WsServer>> start(const std::string& host, std::uint16_t port,
                                                   WsOptions options = {});
    // Stops without waiting: the listener closes, every viewer gets a close message, and the
    // event thread ends on its own.
    ~WsServer();
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    // Stores a shared copy of `state` for the viewers to send.
    void update_state(const protocol::FcState& state);
    // Stores `state` itself (no copy) for the viewers to send.
    void update_state(std::shared_ptr<const protocol::FcState> state);
    // A receiver of states for a backend's taps (`Backend::subscribe_states`): each state it gets
    // replaces the one the viewers are sent, at the cost of a pointer swap. It holds the server
    // weakly: once the server is gone it drops what it gets.
    backend::StateSink state_sink() const;
    // Viewers connected (accepted and not yet ended).
    std::size_t clients() const;
    // The same count, readable after the server object is gone (the viewers end after it).
    std::shared_ptr<const std::atomic<std::size_t>> clients_counter() const;
    std::uint16_t port() const { return port_; }
    // Why the server stopped serving on its own: an exception left a handler on the event thread.
    // The listening socket is closed by then (a new server can take the port) and every viewer
    // is being closed; nothing while it serves.
    std::optional<std::string> failure() const;
    // Runs `task` on the event thread; what it throws fails the server like a failing handler
    // (tests stand for one with it).
    void run_on_event_thread(std::function<void()> task);

    struct Shared;

private:
    WsServer(std::shared_ptr<Shared> shared, std::uint16_t port)
        : shared_(std::move(shared)), port_(port) {}
    std::shared_ptr<Shared> shared_;
    std::uint16_t port_ = 0;
};

// Every listed float that is infinite or NaN set to 0 (the fields a viewer shows as numbers);
// other fields are left as they are.
void replace_non_finite(protocol::FastState& state);
void replace_non_finite(protocol::FcState& state);

// The text of an inbound message as the debug record shows it: at most 256 bytes, cut at a
// character boundary, control characters as ".".
std::string inbound_record(std::string_view text);

// The development copy of the browser client: the first of `candidates` holding "index.html".
std::optional<std::filesystem::path>
first_dist_dir(const std::vector<std::filesystem::path>& candidates);
// The candidates: the working folder's "webmap/dist", then the executable's folder joined with
// "webmap/dist" and "../../webmap/dist" (each skipped when its folder is unknown).
std::vector<std::filesystem::path>
dist_dir_candidates(const std::optional<std::filesystem::path>& working_dir,
                    const std::optional<std::filesystem::path>& exe_dir);
// first_dist_dir over the candidates of this process.
std::optional<std::filesystem::path> find_dist_dir();

} // namespace web
