#pragma once
// A peer-to-peer connection as a vehicle link: the reader of the link worker and the writer of
// the "link-tx" thread over the connection's chunk queues, and the set-up of a `remote:` link.
#include "link/p2p/conn.hpp"
#include "link/p2p/connect.hpp"
#include "link/transport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace p2p {

// Reads of a `remote:` link: the bytes of the received messages, in order. A read waits at most
// `timeout` (100 ms) for the next message; it fails with TimedOut while the connection is
// healthy and silent, and with BrokenPipe once the connection has closed or ended.
class RemoteReader final : public transport::Reader {
public:
    explicit RemoteReader(p2p::P2pReceiver receiver,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(100))
        : receiver_(std::move(receiver)), timeout_(timeout) {}
    transport::IoResult read(std::span<std::uint8_t> dest) override;

private:
    p2p::P2pReceiver receiver_;
    std::chrono::milliseconds timeout_;
    p2p::Chunk chunk_;
    std::size_t position_ = 0;
};

// Writes of a `remote:` link: bytes gather until flush, which hands them over as one chunk,
// waiting while the outbound queue is full. A flush after the connection closed fails with
// BrokenPipe and the gathered bytes are lost.
class RemoteWriter final : public transport::Writer {
public:
    explicit RemoteWriter(p2p::P2pSender sender) : sender_(std::move(sender)) {}
    transport::IoResult write(std::span<const std::uint8_t> frame) override;
    transport::IoResult flush() override;

private:
    p2p::P2pSender sender_;
    p2p::Chunk buffer_;
};

} // namespace p2p

namespace p2p {

// Sets up the remote side of a link with `pair_code` through the rendezvous service at `base()`
// (read anew for every attempt). Progress and cancel as for connect. The link's `close` closes
// the connection (at most about 5 s).
Result<transport::RemoteLink> connect_remote(std::string_view pair_code, const Progress& progress,
                                             const Cancel& cancel, const ConnectOptions& options,
                                             const std::function<std::string()>& base);

// The link worker's connector for `remote:` links (WorkerOptions::connect_remote), with the
// rendezvous base address from `base` (asked anew for every attempt).
transport::RemoteConnector remote_connector(ConnectOptions options,
                                            std::function<std::string()> base);

} // namespace p2p
