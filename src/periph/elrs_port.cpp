#include "periph/elrs_port.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace elrs {
namespace {

std::string os_error(int code) {
    return std::system_category().message(code);
}

// Baud rates termios names; anything else goes through termios2.
speed_t standard_speed(std::uint32_t baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 2000000:
        return B2000000;
    default:
        return B0;
    }
}

Result<void> configure(int fd, std::uint32_t baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail_text(os_error(errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = standard_speed(baud);
    if (speed != B0) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail_text(os_error(errno));
    if (speed == B0 && !detail::set_custom_baud(fd, baud))
        return fail("unsupported baud rate {}: {}", baud, os_error(errno));
    return {};
}

// Ready, 0 on time-out, -1 on failure (errno set).
int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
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
    close();
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_text(os_error(errno));
    // Exclusive use, as the link takes it: while the link still holds the port this open fails.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int code = errno;
        ::close(fd);
        return fail_text(os_error(code));
    }
    if (auto configured = configure(fd, baud); !configured) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return fail_text(configured.error());
    }
    fd_ = fd;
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
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadResult::timed_out();
    return ReadResult::failed(os_error(errno));
}

Result<void> TermiosPort::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail_text("port not open");
    std::size_t done = 0;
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
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

void Timing::wait(std::chrono::milliseconds d) const {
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
