#pragma once
// The P2P Remote row: the field side of the peer-to-peer share. It sets up the data channel
// through the rendezvous service under the row's pair code (the remote operator enters the same
// code), writes every frame the router queues for the row into the channel and hands every frame
// the remote side sends back to the router (which passes it on only when the row is
// bidirectional: whoever knows the pair code then commands the vehicle).
//
// The detail text follows the set-up ("harvesting candidates", "waiting for remote peer",
// "connecting"), then reads "connected". A failed set-up shows its error and counts "retry in
// 10s" ... "retry in 1s" before the next attempt; a lost link ("link lost": the connection closed,
// or the channel took no frame for the write time-out) is set up again at once. Writes wait for
// room in the channel's queue in slices of 200 ms, so a stop is seen while the remote side is
// stalled. The pair code never reaches the log.
#include "link/p2p/conn.hpp"
#include "link/p2p/rendezvous.hpp"
#include "proxy/worker_frame.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr int p2p_retry_countdown_s = 10;

struct P2pShareOptions {
    // The rendezvous base URL, asked at every attempt; empty: `p2p::rendezvous_url("")`.
    std::function<std::string()> rendezvous;
    // Sets up the connection; empty: `p2p::connect`.
    std::function<Result<p2p::P2pConn>(const p2p::P2pConfig&, const p2p::Progress&,
                                       const p2p::Cancel&)>
        connect;
};

void p2p_share_worker(WorkerContext& context, const P2pShareOptions& options);
WorkerBody p2p_share_body(P2pShareOptions options);

// Hands the frames at the start of one chunk from the remote side to the router (a frame cut by
// the chunk's end is dropped with it); the number handed over.
std::size_t hand_over_chunk(const WorkerContext& context, std::span<const std::uint8_t> chunk);

} // namespace proxy
