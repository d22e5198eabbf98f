#include "link/socket.hpp"

#include "link/transport.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace proxy::net {
namespace {

std::string system_error() {
    return transport::errno_text(errno);
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

Result<transport::UniqueFd> new_socket(int family, int type) {
    transport::UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail_text(system_error());
    return fd;
}

bool set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

std::string host_port(std::string_view host, std::uint16_t port) {
    if (host.find(':') != std::string_view::npos && !host.starts_with('['))
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

Result<transport::SocketAddress> resolve_first(std::string_view host, std::uint16_t port,
                                               int socktype, std::string_view no_address) {
    auto addresses = transport::resolve(host_port(host, port), socktype);
    if (!addresses) return fail("resolve: {}", addresses.error());
    if (addresses->empty()) return fail_text(std::string(no_address));
    return addresses->front();
}

Result<transport::UniqueFd> udp_connect(const transport::SocketAddress& remote) {
    auto fd = new_socket(remote.family(), SOCK_DGRAM);
    if (!fd) return fd;
    sockaddr_storage local{};
    socklen_t local_length = 0;
    if (remote.family() == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        local_length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&local);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        local_length = sizeof(sockaddr_in);
    }
    if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&local), local_length) != 0 ||
        ::connect(fd->get(), remote.get(), remote.length) != 0)
        return fail_text(system_error());
    return fd;
}

Result<transport::UniqueFd> udp_bind(const transport::SocketAddress& local) {
    auto fd = new_socket(local.family(), SOCK_DGRAM);
    if (!fd) return fd;
    if (::bind(fd->get(), local.get(), local.length) != 0) return fail_text(system_error());
    return fd;
}

Result<transport::UniqueFd> tcp_listen(const transport::SocketAddress& local) {
    auto fd = new_socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK);
    if (!fd) return fd;
    // A restarted row binds again at once, whatever connections of the old one linger.
    const int on = 1;
    ::setsockopt(fd->get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd->get(), local.get(), local.length) != 0 || ::listen(fd->get(), 8) != 0)
        return fail_text(system_error());
    return fd;
}

Result<transport::UniqueFd> tcp_connect(const transport::SocketAddress& remote,
                                        std::chrono::milliseconds timeout,
                                        const std::atomic<bool>& stop) {
    auto fd = new_socket(remote.family(), SOCK_STREAM | SOCK_NONBLOCK);
    if (!fd) return fd;
    if (::connect(fd->get(), remote.get(), remote.length) != 0) {
        if (errno != EINPROGRESS) return fail_text(system_error());
        auto left = timeout;
        for (;;) {
            if (stop.load()) return fail_text("stopped");
            if (left <= std::chrono::milliseconds::zero()) return fail_text("timed out");
            const auto slice = std::min(left, std::chrono::milliseconds(200));
            const auto waited = transport::wait_writable(fd->get(), slice);
            if (waited == transport::WaitResult::Failed) return fail_text(system_error());
            if (waited == transport::WaitResult::Ready) break;
            left -= slice;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return fail_text(system_error());
        if (error != 0) return fail_text(transport::errno_text(error));
    }
    if (!set_blocking(fd->get())) return fail_text(system_error());
    return fd;
}

void prepare_stream(int fd, std::chrono::milliseconds write_timeout) {
    set_blocking(fd);
    set_timeout(fd, SO_RCVTIMEO, read_timeout);
    set_timeout(fd, SO_SNDTIMEO, write_timeout);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
    set_timeout(fd, SO_RCVTIMEO, timeout);
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return fail_text("timed out");
            return fail_text(system_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

bool is_idle(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// --- Wake ----------------------------------------------------------------------------------------

namespace {

constexpr auto fallback_slice = 200ms;

// poll() that goes on after a signal.
int poll_fds(pollfd* fds, nfds_t n, int timeout_ms) {
    for (;;) {
        const int r = ::poll(fds, n, timeout_ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

} // namespace

Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wake::signal() const {
    if (!fd_.valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_.get(), &one, sizeof one);
}

bool Wake::wait_for(std::chrono::milliseconds timeout) const {
    if (!fd_.valid()) {
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(fallback_slice)));
        return false;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    return poll_fds(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN) != 0;
}

Input wait_input(int fd, const Wake& wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    const bool has_wake = wake.fd() >= 0;
    const int r =
        poll_fds(fds, has_wake ? 2 : 1, has_wake ? -1 : static_cast<int>(fallback_slice.count()));
    if (r < 0) return Input::Failed;
    if (has_wake && (fds[1].revents & POLLIN) != 0) return Input::Woken;
    if (fds[0].revents != 0) return Input::Ready;
    return Input::Woken; // a fallback slice ended
}

bool is_refusal(int err) {
    return err == ECONNREFUSED;
}

} // namespace proxy::net
