#pragma once
// The WebSocket telemetry server: pushes the newest vehicle state to every connected viewer as
// JSON text, a full message ("t":"s") at once and then every second, a fast one ("t":"f") every
// 100 ms in between. View-only: what a viewer sends is ignored (pings are answered). Viewers are
// served by one event thread (Boost.Beast); a viewer whose socket is full keeps its unsent bytes
// and skips the messages that fall due meanwhile, and is dropped only on a real error.
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct WsOptions {
    std::chrono::milliseconds fast_period{100};
    std::chrono::milliseconds full_period{1000};
    // Viewers served at once; more are closed at once.
    std::size_t max_viewers = 128;
};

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
    // Viewers connected (accepted and not yet ended).
    std::size_t clients() const;
    // The same count, readable after the server object is gone (the viewers end after it).
    std::shared_ptr<const std::atomic<std::size_t>> clients_counter() const;
    std::uint16_t port() const { return port_; }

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
