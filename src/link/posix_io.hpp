#pragma once
// Small POSIX helpers shared by the transports: an owned file descriptor and waits with a
// time-out. Every transport descriptor is non-blocking; a wait decides how long a call may take.
#include "link/transport.hpp"
#include "util/result.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace transport {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

enum class WaitResult { Ready, TimedOut, Failed };

// Waits until fd is readable (or writable) or the time-out passes; a negative time-out waits for
// ever. On Failed, errno is set. A hang-up or error condition counts as Ready, so the following
// read or write reports it.
WaitResult wait_readable(int fd, std::chrono::milliseconds timeout);
WaitResult wait_writable(int fd, std::chrono::milliseconds timeout);

// The wait before a transport's read (or write): none when fd became ready, so the call goes
// ahead; else what the read or write reports instead: TimedOut (an idle read), or the wait's
// failure as `from_errno` maps it.
std::optional<IoResult> wait_to_read(int fd, std::chrono::milliseconds timeout);
std::optional<IoResult> wait_to_write(int fd, std::chrono::milliseconds timeout);

// A duplicate of fd (close-on-exec), or the errno text.
Result<UniqueFd> duplicate(int fd);

// Sets O_NONBLOCK; false on failure (errno set).
bool set_nonblocking(int fd);

} // namespace transport
