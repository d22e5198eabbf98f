/*
 * Creates UDP and TCP sockets, bounds their connects and writes in time, and lets a blocked thread
 * be woken through an eventfd. Addresses come from resolve_first or any_address and go into the
 * bind, listen and connect helpers, which return an owning descriptor or an error text. A
 * connected TCP stream is then set up by prepare_stream, whose send time-out is what ends a
 * stalled write_all. Wake and wait_input let a reader sleep on its socket and still react to a
 * signal from another thread.
 */
#include "link/socket.hpp"

#include "link/transport.hpp"

#include <algorithm>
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

namespace transport {
namespace {

// Must be called straight after the failing call, before anything else can change errno.
std::string system_error() {
    return errno_text(errno);
}

// Splits milliseconds into the two timeval fields: 1500 ms gives 1 s and 500000 us. A zero timeval
// means no limit to the kernel.
void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

Result<UniqueFd> new_socket(int family, int type) {
    // Setting close-on-exec at creation leaves no gap in which a child started by another thread
    // could inherit the socket.
    UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail_text(system_error());
    return fd;
}

bool set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int mode_flags(SocketMode mode) {
    return mode == SocketMode::NonBlocking ? SOCK_NONBLOCK : 0;
}

// The longest a connect goes on waiting before it looks at the stop flag again.
constexpr auto stop_slice = 200ms;

enum class Connecting { Done, TimedOut, Stopped, Failed };

// Waits for a connect in progress to end: in one wait without a stop flag, else in slices of
// `stop_slice` with the flag looked at before each.
Connecting wait_connected(int fd, std::chrono::milliseconds timeout,
                          const std::atomic<bool>* stop) {
    // Done means only that the attempt ended; the caller must still ask the socket whether it
    // succeeded.
    if (!stop) {
        switch (wait_writable(fd, timeout)) {
        case WaitResult::Ready:
            return Connecting::Done;
        case WaitResult::TimedOut:
            return Connecting::TimedOut;
        case WaitResult::Failed:
            return Connecting::Failed;
        }
    }
    // With a 500 ms limit the waits are 200, 200 and 100 ms; left then falls to -100 and the
    // attempt times out. The flag is tested first, so a stop wins over an expired limit.
    for (auto left = timeout;; left -= stop_slice) {
        if (stop->load()) return Connecting::Stopped;
        if (left <= std::chrono::milliseconds::zero()) return Connecting::TimedOut;
        switch (wait_writable(fd, std::min<std::chrono::milliseconds>(left, stop_slice))) {
        case WaitResult::Ready:
            return Connecting::Done;
        case WaitResult::TimedOut:
            break;
        case WaitResult::Failed:
            return Connecting::Failed;
        }
    }
}

} // namespace

std::string host_port(std::string_view host, std::uint16_t port) {
    // A colon marks an IPv6 literal, whose own colons would run into the port: "::1" and 5760 give
    // "[::1]:5760". A host already in brackets is left alone.
    if (host.find(':') != std::string_view::npos && !host.starts_with('['))
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// Only the first address found is used; later ones are not tried. The no_address text covers a
// lookup that succeeded with an empty list.
Result<SocketAddress> resolve_first(std::string_view host, std::uint16_t port, int socktype,
                                    std::string_view no_address) {
    auto addresses = resolve(host_port(host, port), socktype);
    if (!addresses) return fail("resolve: {}", addresses.error());
    if (addresses->empty()) return fail_text(std::string(no_address));
    return addresses->front();
}

SocketAddress any_address(int family) {
    SocketAddress out;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        out.length = sizeof(sockaddr_in);
    }
    return out;
}

Result<UniqueFd> udp_socket(const SocketAddress& local, SocketMode mode) {
    auto fd = new_socket(local.family(), SOCK_DGRAM | mode_flags(mode));
    if (!fd) return fd;
    if (::bind(fd->get(), local.get(), local.length) != 0) return fail_text(system_error());
    return fd;
}

Result<UniqueFd> udp_bind(const SocketAddress& local) {
    return udp_socket(local, SocketMode::Blocking);
}

Result<UniqueFd> udp_connect(const SocketAddress& remote) {
    // The local address must be of the remote's family, or the connect below would be refused.
    auto fd = udp_socket(any_address(remote.family()), SocketMode::Blocking);
    if (!fd) return fd;
    // For UDP this sends nothing: it fixes the peer, so plain sends go there and datagrams from
    // other senders are filtered out.
    if (::connect(fd->get(), remote.get(), remote.length) != 0) return fail_text(system_error());
    return fd;
}

Result<UniqueFd> tcp_listen(const SocketAddress& local) {
    // Non-blocking, so accepting returns at once when no client is waiting.
    auto fd = new_socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK);
    if (!fd) return fd;
    // A restarted row binds again at once, whatever connections of the old one linger.
    const int on = 1;
    ::setsockopt(fd->get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The second call runs only if the bind succeeded, so errno belongs to whichever call failed.
    if (::bind(fd->get(), local.get(), local.length) != 0 || ::listen(fd->get(), 8) != 0)
        return fail_text(system_error());
    return fd;
}

// Connects without blocking so that the wait can be limited and stopped, then leaves the socket in
// the requested mode. On every error path the descriptor is closed by its owner.
Result<UniqueFd> tcp_connect(const SocketAddress& remote, std::chrono::milliseconds timeout,
                             const std::atomic<bool>* stop, SocketMode mode, TimeoutText text) {
    auto fd = new_socket(remote.family(), SOCK_STREAM | SOCK_NONBLOCK);
    if (!fd) return fd;
    if (::connect(fd->get(), remote.get(), remote.length) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final. A
        // connect that succeeds at once skips the whole block.
        if (errno != EINPROGRESS) return fail_text(system_error());
        switch (wait_connected(fd->get(), timeout, stop)) {
        case Connecting::Done:
            break;
        case Connecting::TimedOut:
            return fail_text(text == TimeoutText::Short ? std::string("timed out")
                                                        : errno_text(ETIMEDOUT));
        case Connecting::Stopped:
            return fail_text("stopped");
        case Connecting::Failed:
            return fail_text(system_error());
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also becomes writable when its connect fails, so the real outcome has to be
        // fetched from SO_ERROR.
        if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return fail_text(system_error());
        if (error != 0) return fail_text(errno_text(error));
    }
    if (mode == SocketMode::Blocking && !set_blocking(fd->get())) return fail_text(system_error());
    return fd;
}

void prepare_stream(int fd, std::chrono::milliseconds write_timeout) {
    // The two time-outs below have an effect only on blocking calls.
    set_blocking(fd);
    set_timeout(fd, SO_RCVTIMEO, read_timeout);
    set_timeout(fd, SO_SNDTIMEO, write_timeout);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
    set_timeout(fd, SO_RCVTIMEO, timeout);
}

// Loops because a send may take only part of the bytes. The socket's send time-out applies to each
// call, not to the total, and after an error some of the bytes may already have gone out.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would end
        // the process.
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

// Errors of a read that merely brought no data: a time-out, an empty non-blocking socket or an
// interrupting signal.
bool is_idle(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

bool is_refusal(int err) {
    return err == ECONNREFUSED;
}

// --- Wake ----------------------------------------------------------------------------------------

namespace {

// Stands in for a wake-up when no eventfd could be made: waits end after this time so that the
// caller can check its own state.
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
    // The result can be ignored: a non-blocking eventfd write is turned away only when the counter
    // is full, and then it is readable already.
    [[maybe_unused]] const auto n = ::write(fd_.get(), &one, sizeof one);
}

// Polls without reading the counter, so a signal stays set and later waits return true at once as
// well.
bool Wake::wait_for(std::chrono::milliseconds timeout) const {
    if (!fd_.valid()) {
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(fallback_slice)));
        return false;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    return poll_fds(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN) != 0;
}

// Waits without a limit when the eventfd exists, since a signal can end the wait. If both
// descriptors are ready the wake-up wins, so steady traffic cannot hide it.
Input wait_input(int fd, const Wake& wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    const bool has_wake = wake.fd() >= 0;
    const int r =
        poll_fds(fds, has_wake ? 2 : 1, has_wake ? -1 : static_cast<int>(fallback_slice.count()));
    if (r < 0) return Input::Failed;
    if (has_wake && (fds[1].revents & POLLIN) != 0) return Input::Woken;
    // Any event counts, not just POLLIN: a hang-up or socket error also returns Ready, and the
    // read that follows reports it.
    if (fds[0].revents != 0) return Input::Ready;
    return Input::Woken; // a fallback slice ended
}

} // namespace transport
