#include "link/udp.hpp"

#include "link/socket.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace transport {
namespace {

const std::shared_ptr<spdlog::logger>& udp_log() {
    static const auto logger = logging::get("skarnvelde::transport");
    return logger;
}

void set_receive_buffer(int fd) {
    const int size = udp_receive_buffer_bytes;
    // A smaller buffer only risks losing bursts; the link works without it.
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int socket_family(int fd) {
    auto local = local_address(fd);
    return local ? local->family() : AF_UNSPEC;
}

// Errors a UDP socket reports for an ICMP message about an earlier datagram (the peer's port is
// closed, the host or network is unreachable) or for a network that is down for the moment. A
// datagram socket has no connection to lose: the peer may be back a moment later (a vehicle or
// radio bridge restarting), so these pass as an idle read or a dropped datagram and the silence
// checks of the session report the gap.
bool transient_udp_error(int err) {
    switch (err) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

// A failed receive: transient errors read as an idle read.
IoResult receive_failed(int err) {
    if (!transient_udp_error(err)) return from_errno(err);
    udp_log()->debug("UDP: receive reported \"{}\"; waiting for the peer", errno_text(err));
    return IoResult::timed_out();
}

// Sends one datagram, waiting for room in the socket's send buffer. A transient error drops the
// datagram and succeeds.
IoResult send_datagram(int fd, std::span<const std::uint8_t> bytes, const SocketAddress* to) {
    for (;;) {
        const ssize_t n =
            to ? ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, to->get(), to->length)
               : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return IoResult::bytes(static_cast<std::size_t>(n));
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (wait_writable(fd, std::chrono::milliseconds(-1)) == WaitResult::Failed)
                return from_errno(errno);
            continue;
        }
        if (transient_udp_error(err)) {
            udp_log()->debug("UDP: send reported \"{}\"; datagram dropped", errno_text(err));
            return IoResult::bytes(0);
        }
        return from_errno(err);
    }
}

} // namespace

std::optional<SocketAddress> LastSender::store(const SocketAddress& sender) {
    std::lock_guard lock(mutex_);
    std::optional<SocketAddress> previous;
    if (sender_ && !sender_->same_as(sender)) previous = sender_;
    sender_ = sender;
    return previous;
}

std::optional<SocketAddress> LastSender::get() const {
    std::lock_guard lock(mutex_);
    return sender_;
}

std::size_t DatagramBuffer::copy_out(std::span<std::uint8_t> dest) {
    const std::size_t n = std::min(dest.size(), len_ - pos_);
    std::memcpy(dest.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::span<std::uint8_t> DatagramBuffer::storage() {
    if (bytes_.empty()) bytes_.resize(udp_datagram_buffer_size);
    return bytes_;
}

// --- UDP server --------------------------------------------------------------------------------

Result<std::unique_ptr<UdpInTransport>> UdpInTransport::bind(std::string_view address,
                                                             std::chrono::milliseconds timeout) {
    auto addrs = resolve(address, SOCK_DGRAM);
    if (!addrs) return fail_text(addrs.error());
    std::string last_error;
    for (const auto& addr : *addrs) {
        auto fd = udp_socket(addr, SocketMode::NonBlocking);
        if (!fd) {
            last_error = fd.error();
            continue;
        }
        set_receive_buffer(fd->get());
        return std::unique_ptr<UdpInTransport>(
            new UdpInTransport(std::move(*fd), std::make_shared<LastSender>(), timeout));
    }
    return fail_text(last_error);
}

IoResult UdpInTransport::read(std::span<std::uint8_t> dest) {
    if (datagram_.has_pending()) return IoResult::bytes(datagram_.copy_out(dest));
    if (auto not_ready = wait_to_read(fd_.get(), read_timeout_)) return std::move(*not_ready);
    const auto buffer = datagram_.storage();
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) return receive_failed(errno);
    const auto sender = SocketAddress::from(reinterpret_cast<const sockaddr*>(&from), from_len);
    if (const auto previous = last_sender_->store(sender))
        udp_log()->warn("UDP server: replies now go to {} (was {})", sender.to_text(),
                        previous->to_text());
    datagram_.hold(static_cast<std::size_t>(n));
    // An empty datagram carries nothing; a 0-byte read would look like the end of the link.
    if (n == 0) return IoResult::timed_out();
    return IoResult::bytes(datagram_.copy_out(dest));
}

IoResult UdpInTransport::write(std::span<const std::uint8_t> frame) {
    pending_.insert(pending_.end(), frame.begin(), frame.end());
    return IoResult::bytes(frame.size());
}

IoResult UdpInTransport::flush() {
    if (pending_.empty()) return IoResult::bytes(0);
    const auto to = last_sender_->get();
    if (!to) {
        // Nobody has spoken yet: there is no one to reply to.
        pending_.clear();
        return IoResult::bytes(0);
    }
    const IoResult sent = send_datagram(fd_.get(), pending_, &*to);
    pending_.clear();
    return sent;
}

Result<std::unique_ptr<Writer>> UdpInTransport::make_writer(std::shared_ptr<DropCounter>) {
    auto fd = duplicate(fd_.get());
    if (!fd) return fail_text(fd.error());
    return std::unique_ptr<Writer>(new UdpInTransport(std::move(*fd), last_sender_, read_timeout_));
}

// --- UDP client --------------------------------------------------------------------------------

Result<UniqueFd> UdpOutTransport::bind_ephemeral() {
    return udp_socket(any_address(AF_INET), SocketMode::NonBlocking);
}

Result<std::unique_ptr<UdpOutTransport>>
UdpOutTransport::connect(UniqueFd socket, std::string_view address,
                         std::chrono::milliseconds timeout) {
    auto addrs = resolve(address, SOCK_DGRAM);
    if (!addrs) return fail_text(addrs.error());
    std::string last_error;
    for (const auto& addr : *addrs) {
        if (socket_family(socket.get()) != addr.family()) {
            auto other = udp_socket(any_address(addr.family()), SocketMode::NonBlocking);
            if (!other) {
                last_error = other.error();
                continue;
            }
            socket = std::move(*other);
        }
        if (::connect(socket.get(), addr.get(), addr.length) != 0) {
            last_error = errno_text(errno);
            continue;
        }
        set_receive_buffer(socket.get());
        return std::unique_ptr<UdpOutTransport>(new UdpOutTransport(std::move(socket), timeout));
    }
    return fail_text(last_error);
}

IoResult UdpOutTransport::read(std::span<std::uint8_t> dest) {
    if (datagram_.has_pending()) return IoResult::bytes(datagram_.copy_out(dest));
    if (auto not_ready = wait_to_read(fd_.get(), read_timeout_)) return std::move(*not_ready);
    const auto buffer = datagram_.storage();
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) return receive_failed(errno);
    datagram_.hold(static_cast<std::size_t>(n));
    if (n == 0) return IoResult::timed_out(); // an empty datagram is no end of the link
    return IoResult::bytes(datagram_.copy_out(dest));
}

IoResult UdpOutTransport::write(std::span<const std::uint8_t> frame) {
    pending_.insert(pending_.end(), frame.begin(), frame.end());
    return IoResult::bytes(frame.size());
}

IoResult UdpOutTransport::flush() {
    if (pending_.empty()) return IoResult::bytes(0);
    const IoResult sent = send_datagram(fd_.get(), pending_, nullptr);
    pending_.clear();
    return sent;
}

Result<std::unique_ptr<Writer>> UdpOutTransport::make_writer(std::shared_ptr<DropCounter>) {
    auto fd = duplicate(fd_.get());
    if (!fd) return fail_text(fd.error());
    return std::unique_ptr<Writer>(new UdpOutTransport(std::move(*fd), read_timeout_));
}

} // namespace transport
