/*
 * Opens a serial device and puts it into a fixed raw state before handing out the descriptor,
 * which then belongs to the caller. open_raw opens and claims the device, then configure sets the
 * line mode and the speed; a failure in either step closes the descriptor again. Rates without a
 * termios constant need a second step through detail::set_custom_baud.
 */
#include "util/tty.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace tty {
namespace {

std::string os_error(int code) {
    return std::system_category().message(code);
}

// Baud rates termios names; anything else goes through termios2.
speed_t standard_speed(std::uint32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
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
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 3000000:
        return B3000000;
    case 4000000:
        return B4000000;
    default:
        // B0 marks "no constant" here: configure tests for it and leaves the speed fields as they
        // were read.
        return B0;
    }
}

Result<void> configure(int fd, std::uint32_t baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail_text(os_error(errno));
    ::cfmakeraw(&tio);
    // cfmakeraw does not touch the stop bits, CRTSCTS, IXOFF or IXANY, so settings left by an
    // earlier user of the line are cleared here.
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
    // Must follow tcsetattr: set_custom_baud reads the settings back from the driver and changes
    // only the speed, so the raw mode has to be in place already.
    if (speed == B0 && !detail::set_custom_baud(fd, baud))
        return fail("unsupported baud rate {}: {}", baud, os_error(errno));
    return {};
}

} // namespace

Result<int> open_raw(const std::string& path, std::uint32_t baud) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_text(os_error(errno));
    if (::ioctl(fd, TIOCEXCL) != 0) {
        // close may overwrite errno, so the code is kept first.
        const int code = errno;
        ::close(fd);
        return fail_text(os_error(code));
    }
    if (auto configured = configure(fd, baud); !configured) {
        release(fd);
        ::close(fd);
        return fail_text(configured.error());
    }
    return fd;
}

void release(int fd) {
    ::ioctl(fd, TIOCNXCL);
}

} // namespace tty
