#pragma once
// The workers of the MAVLink rows over IP: UDP Client (datagrams to one address), UDP Server
// (serves every peer that sent it a datagram in the last 60 s), TCP Client (connects out,
// reconnecting with back-off) and TCP Server (serves every accepted client). Each writes the
// MAVLink 2 frames the router queues for its row to its peers as they are, and its reader threads
// hand every frame the peers send to the router.
//
// A worker sleeps on its queue and its readers on their sockets (beside a wake descriptor the
// worker signals when it ends), so an idle row costs nothing. Each wake takes up to 64 queued
// frames: a UDP row sends them with one `sendmmsg` (still one datagram per frame), a TCP row in
// one write.
//
// Failures show as the row's error text: "resolve: {}", "address resolves to no IPs",
// "bind address resolves to no IPs", "connect: {}", "bind: {}", "clone: {}", "send: {}",
// "send_to {}: {}", "write: {}", "recv: {}", "read: {}". A UDP Client's datagram that no program
// took is no failure: it is counted in the row's `refused`, the row says "no listener" while such
// answers keep coming (`ListenerWatch`), and it goes on sending on the same socket.
//
// Bounds against a hostile or stalled peer:
//  - a UDP Server registers any sender of a non-empty datagram, MAVLink or not (a ground station
//    may speak first with anything), but keeps at most 32 live peers: a datagram from a new
//    address while 32 are live registers nothing (its frames still reach the router);
//  - a TCP Server gives each client a queue of its own under the row queue's bounds (the newest
//    64 frames, 250 ms, 4 MiB) and a thread that writes it, so a client that stops reading costs
//    the others nothing: once its queue would drop a frame it is dropped, reset, with one warning
//    naming it; the others get every frame;
//  - stream writes give up after 2 s (`WorkerEnv::write_timeout`): a TCP Server drops that
//    client the same way, a TCP Client reconnects;
//  - a TCP connection attempt sees the stop flag every 200 ms.
#include "link/net_address.hpp"
#include "proxy/worker_frame.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr auto udp_peer_lifetime = 60s;
inline constexpr std::size_t max_udp_peers = 32;
inline constexpr auto first_backoff = 3s;
inline constexpr auto max_backoff = 30s;

// The wait after the next failed TCP Client attempt: 3, 6, 12, 24, 30, 30 ... s.
std::chrono::seconds next_backoff(std::chrono::seconds backoff);

// The peers of a UDP Server, shared by its reader (which registers senders) and its sender.
class PeerTable {
public:
    explicit PeerTable(std::size_t capacity = max_udp_peers) : capacity_(capacity) {}
    // Registers or refreshes the sender. False when it is new and the table holds `capacity` live
    // peers.
    bool heard(const transport::SocketAddress& peer, timebase::SteadyTime now);
    // Removes the peers last heard 60 whole seconds ago or earlier; the others, oldest first.
    std::vector<transport::SocketAddress> live(timebase::SteadyTime now);

private:
    struct Peer {
        transport::SocketAddress address;
        timebase::SteadyTime heard;
    };
    void expire(timebase::SteadyTime now);

    std::mutex mutex_;
    std::vector<Peer> peers_;
    std::size_t capacity_;
};

void udp_out_worker(WorkerContext& context);
void udp_in_worker(WorkerContext& context);
void tcp_worker(WorkerContext& context);
// A TCP Server row: every client gets the row's frames through a queue of its own, at most
// `max_tcp_clients` at once (one more is closed unread as it connects).
void tcp_in_worker(WorkerContext& context);
inline constexpr std::size_t max_tcp_clients = 32;

} // namespace proxy
