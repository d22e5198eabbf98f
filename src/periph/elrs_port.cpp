/*
 * Implements the byte port on a raw terminal descriptor, plus the replaceable sleep of `Timing`.
 * `read` and `write` both wait in `wait_for` before touching the descriptor, and `fd_` below 0
 * means closed.
 */
#include "periph/elrs_port.hpp"

#include "util/tty.hpp"

#include <cerrno>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace elrs {
namespace {

std::string os_error(int code) {
    return std::system_category().message(code);
}

// Ready, 0 on time-out, -1 on failure (errno set).
int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        // A signal restarts the wait with the full timeout. A hang-up alone counts as ready, so
        // the following read can report it.
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n >= 0) {
            if (n > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
                errno = EIO;
                return -1;
            }
            return n;
        }
        if (errno != EINTR) return -1;
    }
}

} // namespace

Result<void> TermiosPort::open(const std::string& name, std::uint32_t baud,
                               std::chrono::milliseconds read_timeout) {
    // Lets an open port be reopened at another speed without leaking its descriptor.
    close();
    // Exclusive use, as the link takes it: while the link still holds the port this open fails.
    auto fd = tty::open_raw(name, baud);
    if (!fd) return fail_text(fd.error());
    fd_ = *fd;
    read_timeout_ = read_timeout;
    return {};
}

ReadResult TermiosPort::read(std::span<std::uint8_t> dest) {
    if (fd_ < 0) return ReadResult::failed("port not open");
    const int ready = wait_for(fd_, POLLIN, read_timeout_);
    if (ready == 0) return ReadResult::timed_out();
    if (ready < 0) return ReadResult::failed(os_error(errno));
    const ssize_t n = ::read(fd_, dest.data(), dest.size());
    if (n > 0) return ReadResult::data(static_cast<std::size_t>(n));
    if (n == 0) return ReadResult::failed("port hung up");
    // Readiness that yields no byte after all is an ordinary time-out, so the caller tries again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadResult::timed_out();
    return ReadResult::failed(os_error(errno));
}

Result<void> TermiosPort::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail_text("port not open");
    std::size_t done = 0;
    // The system may accept only part of the bytes, so the rest is offered again. The timeout
    // applies to each wait, not to the whole write.
    while (done < bytes.size()) {
        const int ready = wait_for(fd_, POLLOUT, write_timeout);
        if (ready == 0) return fail_text("write timed out");
        if (ready < 0) return fail_text(os_error(errno));
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return fail_text(os_error(errno));
        }
    }
    return {};
}

void TermiosPort::close() {
    if (fd_ < 0) return;
    // The release needs the descriptor while it is still open. Setting `fd_` to -1 afterwards
    // makes a second close do nothing.
    tty::release(fd_);
    ::close(fd_);
    fd_ = -1;
}

void Timing::wait(std::chrono::milliseconds d) const {
    // An empty `sleep` falls back to a real one.
    if (sleep) {
        sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

Timing Timing::system() {
    return Timing{&timebase::system(),
                  [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

} // namespace elrs
