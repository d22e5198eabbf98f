#pragma once
// UDP transports. The reader hands a datagram out in pieces as small as the caller asks for, never
// mixing bytes of two datagrams in one read, so the session loop sees one continuous byte stream.
// The writer collects the bytes of one frame and sends them as one datagram on flush.
//
// UdpInTransport (server, "udpin:"): bound to a local address; replies go to the sender of the
// most recent datagram, and frames are dropped silently until a datagram has arrived.
// UdpOutTransport (client, "udpout:"): an ephemeral local port connected to one remote address.
//
// A datagram socket has no connection to lose: errors the system reports for an ICMP message
// about an earlier datagram (port unreachable while the peer restarts, host or network
// unreachable) and a network that is down for the moment read as an idle read and drop the
// datagram being sent; the link stays open and its silence checks report the gap.
#include "link/net_address.hpp"
#include "link/posix_io.hpp"
#include "link/tcp.hpp"
#include "link/transport.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace transport {

// Room for the largest datagram: a radio may pack several frames into one datagram, and a
// datagram longer than the buffer would be cut by the system.
inline constexpr std::size_t udp_datagram_buffer_size = 65536;
inline constexpr int udp_receive_buffer_bytes = 524288;

// The sender of the most recent datagram, shared by the reading and the writing side of a UDP
// server. The lock is held only to store or copy the address.
class LastSender {
public:
    // Stores the sender; returns the previous one when this one differs from it.
    std::optional<SocketAddress> store(const SocketAddress& sender);
    std::optional<SocketAddress> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<SocketAddress> sender_;
};

// Reading state common to both UDP transports: the held datagram and how much of it is out.
class DatagramBuffer {
public:
    bool has_pending() const { return pos_ < len_; }
    std::size_t copy_out(std::span<std::uint8_t> dest);
    std::span<std::uint8_t> storage();
    void hold(std::size_t length) {
        len_ = length;
        pos_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_; // allocated on first receive (writers never read)
    std::size_t len_ = 0;
    std::size_t pos_ = 0;
};

class UdpInTransport final : public Transport, public Writer {
public:
    // Binds to the local "host:port" (resolved; the first address that binds is used).
    static Result<std::unique_ptr<UdpInTransport>>
    bind(std::string_view address, std::chrono::milliseconds read_timeout = socket_timeout);

    IoResult read(std::span<std::uint8_t> dest) override;
    // Appends to the pending bytes; never fails.
    IoResult write(std::span<const std::uint8_t> frame) override;
    // Sends the pending bytes as one datagram to the last sender (dropped while none is known),
    // and empties them whether or not the send succeeded.
    IoResult flush() override;
    // A second UdpInTransport on a duplicate of the socket, sharing the last-sender slot.
    Result<std::unique_ptr<Writer>> make_writer(std::shared_ptr<DropCounter> drops) override;

    int fd() const { return fd_.get(); }
    const std::shared_ptr<LastSender>& last_sender() const { return last_sender_; }

private:
    UdpInTransport(UniqueFd fd, std::shared_ptr<LastSender> last_sender,
                   std::chrono::milliseconds read_timeout)
        : fd_(std::move(fd)), last_sender_(std::move(last_sender)), read_timeout_(read_timeout) {}

    UniqueFd fd_;
    std::shared_ptr<LastSender> last_sender_;
    std::chrono::milliseconds read_timeout_;
    DatagramBuffer datagram_;
    std::vector<std::uint8_t> pending_;
};

class UdpOutTransport final : public Transport, public Writer {
public:
    // The local socket, bound to an ephemeral port of 0.0.0.0.
    static Result<UniqueFd> bind_ephemeral();
    // Connects the socket to the remote "host:port" (resolved; the first address that connects is
    // used). An IPv6 remote gets a fresh socket bound to an ephemeral port of [::].
    static Result<std::unique_ptr<UdpOutTransport>>
    connect(UniqueFd socket, std::string_view address,
            std::chrono::milliseconds read_timeout = socket_timeout);

    IoResult read(std::span<std::uint8_t> dest) override;
    IoResult write(std::span<const std::uint8_t> frame) override;
    // Sends the pending bytes as one datagram and empties them whether or not the send succeeded.
    IoResult flush() override;
    Result<std::unique_ptr<Writer>> make_writer(std::shared_ptr<DropCounter> drops) override;

    int fd() const { return fd_.get(); }

private:
    UdpOutTransport(UniqueFd fd, std::chrono::milliseconds read_timeout)
        : fd_(std::move(fd)), read_timeout_(read_timeout) {}

    UniqueFd fd_;
    std::chrono::milliseconds read_timeout_;
    DatagramBuffer datagram_;
    std::vector<std::uint8_t> pending_;
};

} // namespace transport
