#pragma once
// Setting up a peer-to-peer link: rendezvous, offer and answer, and the wait for the data channel.
//
// The field side (with the vehicle) creates the data channel "mavlink" and offers; the remote
// side (the operator's station) answers. Both post their descriptions, with every candidate
// gathered, to the rendezvous service under the shared pair code until each has the other's.
#include "link/p2p/conn.hpp"
#include "link/p2p/rendezvous.hpp"
#include "link/p2p/webrtc_stack.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace p2p {

using namespace std::chrono_literals;

inline constexpr std::string_view channel_label = "mavlink";

struct P2pTimings {
    std::chrono::milliseconds exchange = exchange_timeout;
    std::chrono::milliseconds request = request_timeout;
    std::chrono::milliseconds pause = signal_pause;
    std::chrono::milliseconds poll = cancel_poll; // also the poll of the open wait
    std::chrono::milliseconds gathering = 10s;
    std::chrono::milliseconds open = 30s;
    std::chrono::milliseconds announce = channel_announce_timeout;
    std::chrono::milliseconds close = guard_close_timeout;
};

// What the set-up uses besides its configuration; every empty member takes the real thing.
struct ConnectOptions {
    std::shared_ptr<WebRtcStack> stack;        // empty: GStreamer
    std::optional<PeerConfig> peer;            // empty: production_peer_config()
    std::shared_ptr<http_client::Client> http; // empty: libcurl with the request time-out
    const timebase::Clock* clock = nullptr;    // empty: the system clock
    std::function<void(std::chrono::milliseconds)> sleep; // empty: the thread sleeps
    P2pTimings timings;
};

// Two public STUN servers (ports 19302 and 3478) and every IPv4 interface.
PeerConfig production_peer_config();

// Gathering complete, signalled once by the stack.
class GatheringSignal {
public:
    void notify();
    // True when signalled within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// The peer connection's event handler: the first announced channel goes to the inbox (later
// ones are dropped), each connection state is logged and disconnected, failed and closed set
// `closed`, and gathering complete is signalled.
PeerHandler make_handler(std::shared_ptr<GatheringSignal> gathering,
                         std::shared_ptr<ConnInbox> inbox, std::shared_ptr<ConnFlags> flags);

// Waits for gathering (logging a warning and going on after `timeout`) and returns the local
// description as session-description text.
Result<std::string> wait_gathered(PeerConnection& peer, GatheringSignal& gathering,
                                  std::chrono::milliseconds timeout);

// The whole set-up on the calling thread; returns once the data channel is open. Progress texts:
// "harvesting candidates", then "waiting for field offer" (remote) or "waiting for remote peer"
// (field), "rendezvous error, retrying ({})" after each failed request, "connecting". `cancel` is
// asked during every pause and wait; true gives up with "cancelled".
Result<P2pConn> connect(const P2pConfig& config, const Progress& progress, const Cancel& cancel,
                        const ConnectOptions& options = {});

} // namespace p2p
