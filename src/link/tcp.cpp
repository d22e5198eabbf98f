/*
 * Opens a TCP connection to the first resolved address that accepts one and carries bytes over it
 * in both directions. The socket is non-blocking, so reading and writing each wait for readiness
 * before the system call. The transport reads through its own descriptor, while a writer gets a
 * duplicate; both refer to one socket, so shutting it down ends both directions for both.
 */
#include "link/tcp.hpp"

#include "link/net_address.hpp"
#include "link/socket.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace transport {
namespace {

// Owns its duplicate descriptor, so destroying a writer leaves the transport's descriptor open.
class TcpWriter final : public Writer {
public:
    explicit TcpWriter(UniqueFd fd) : fd_(std::move(fd)) {}

    // Writes the whole frame, waiting as long as the peer takes to accept it.
    IoResult write(std::span<const std::uint8_t> frame) override {
        std::size_t done = 0;
        while (done < frame.size()) {
            if (wait_writable(fd_.get(), std::chrono::milliseconds(-1)) == WaitResult::Failed)
                return from_errno(errno);
            // A send may take only part: if 200 of 300 bytes go out, the next round sends the 100
            // from offset 200. MSG_NOSIGNAL turns a broken connection into an error instead of a
            // SIGPIPE.
            const ssize_t n =
                ::send(fd_.get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                // The buffer can be full again despite the wait, so these cases go back to
                // waiting.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return from_errno(errno);
            }
            if (n == 0) return IoResult::failed("failed to write whole buffer");
            done += static_cast<std::size_t>(n);
        }
        return IoResult::bytes(frame.size());
    }
    // No bytes are held back in this class, so there is nothing to flush.
    IoResult flush() override { return IoResult::bytes(0); }

private:
    UniqueFd fd_;
};

} // namespace

Result<std::unique_ptr<TcpTransport>>
TcpTransport::connect(std::string_view address, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds read_timeout) {
    if (address.empty()) address = tcp_default_address;
    auto addrs = resolve(address, SOCK_STREAM);
    if (!addrs) return fail_text(addrs.error());
    std::string last_error;
    for (const auto& addr : *addrs) {
        auto fd = tcp_connect(addr, timeout, nullptr, SocketMode::NonBlocking, TimeoutText::System);
        if (!fd) {
            // Only the reason of the last address tried reaches the caller.
            last_error = fd.error();
            continue;
        }
        const int on = 1;
        // Frames are small and latency matters more than packing; a failure is harmless.
        (void)::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return std::unique_ptr<TcpTransport>(new TcpTransport(std::move(*fd), read_timeout));
    }
    return fail_text(last_error);
}

TcpTransport::~TcpTransport() {
    // Closing this descriptor alone would leave the connection open through a writer's duplicate;
    // shutdown acts on the socket itself.
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

IoResult TcpTransport::read(std::span<std::uint8_t> dest) {
    if (auto not_ready = wait_to_read(fd_.get(), read_timeout_)) return std::move(*not_ready);
    const ssize_t n = ::recv(fd_.get(), dest.data(), dest.size(), 0);
    if (n > 0) return IoResult::bytes(static_cast<std::size_t>(n));
    if (n == 0) return IoResult::eof(); // the peer closed the connection
    return from_errno(errno);
}

// The drop counter is ignored because this writer waits for room rather than dropping frames.
Result<std::unique_ptr<Writer>> TcpTransport::make_writer(std::shared_ptr<DropCounter>) {
    auto fd = duplicate(fd_.get());
    if (!fd) return fail_text(fd.error());
    return std::unique_ptr<Writer>(std::make_unique<TcpWriter>(std::move(*fd)));
}

} // namespace transport
