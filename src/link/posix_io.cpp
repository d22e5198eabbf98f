/*
 * Bounds how long a caller waits on a descriptor, and handles closing, copying and non-blocking
 * mode. The waits share one poll loop and differ only in the event they ask for; the wait_to pair
 * turns its result into nothing (go ahead) or the outcome to report. A failed wait leaves its
 * reason in errno, so nothing may change errno before it is mapped.
 */
#include "link/posix_io.hpp"

#include "link/transport.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace transport {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

WaitResult wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    // For poll, -1 means no limit, while 0 checks once and returns immediately.
    const int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n > 0) return WaitResult::Ready;
        if (n == 0) return WaitResult::TimedOut;
        // A signal interrupted the wait: wait again (the time-out restarts; signals are rare).
        if (errno == EINTR) continue;
        return WaitResult::Failed;
    }
}

std::optional<IoResult> outcome_of(WaitResult waited) {
    switch (waited) {
    case WaitResult::TimedOut:
        return IoResult::timed_out();
    case WaitResult::Failed:
        return from_errno(errno);
    case WaitResult::Ready:
        break;
    }
    return std::nullopt;
}

} // namespace

WaitResult wait_readable(int fd, std::chrono::milliseconds timeout) {
    return wait_for(fd, POLLIN, timeout);
}

WaitResult wait_writable(int fd, std::chrono::milliseconds timeout) {
    return wait_for(fd, POLLOUT, timeout);
}

std::optional<IoResult> wait_to_read(int fd, std::chrono::milliseconds timeout) {
    return outcome_of(wait_readable(fd, timeout));
}

std::optional<IoResult> wait_to_write(int fd, std::chrono::milliseconds timeout) {
    return outcome_of(wait_writable(fd, timeout));
}

// The copy is closed on its own but shares status flags such as O_NONBLOCK with fd.
Result<UniqueFd> duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail_text(errno_text(errno));
    return UniqueFd(copy);
}

bool set_nonblocking(int fd) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace transport
