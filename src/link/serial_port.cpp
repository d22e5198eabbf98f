#include "link/serial_port.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {
namespace {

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
        return B0;
    }
}

Result<void> configure(int fd, std::uint32_t baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail_text(errno_text(errno));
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
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail_text(errno_text(errno));
    if (speed == B0 && !detail::set_custom_baud(fd, baud))
        return fail("unsupported baud rate {}: {}", baud, errno_text(errno));
    return {};
}

} // namespace

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& path, std::uint32_t baud,
                                                     std::chrono::milliseconds timeout) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail_text(errno_text(errno));
    // Exclusive use: a second program opening the port would steal bytes from the link.
    if (::ioctl(fd.get(), TIOCEXCL) != 0) return fail_text(errno_text(errno));
    auto configured = configure(fd.get(), baud);
    if (!configured) {
        ::ioctl(fd.get(), TIOCNXCL);
        return fail_text(configured.error());
    }
    return std::unique_ptr<SerialPort>(new SerialPort(std::move(fd), path, timeout, true));
}

SerialPort::~SerialPort() {
    if (owns_lock_ && fd_.valid()) ::ioctl(fd_.get(), TIOCNXCL);
}

IoResult SerialPort::read(std::span<std::uint8_t> dest) {
    switch (wait_readable(fd_.get(), timeout_)) {
    case WaitResult::TimedOut:
        return IoResult::timed_out();
    case WaitResult::Failed:
        return from_errno(errno);
    case WaitResult::Ready:
        break;
    }
    const ssize_t n = ::read(fd_.get(), dest.data(), dest.size());
    if (n > 0) return IoResult::bytes(static_cast<std::size_t>(n));
    if (n == 0) return IoResult::eof(); // the tty hung up
    return from_errno(errno);
}

IoResult SerialPort::write_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        switch (wait_writable(fd_.get(), timeout_)) {
        case WaitResult::TimedOut:
            return IoResult::timed_out();
        case WaitResult::Failed:
            return from_errno(errno);
        case WaitResult::Ready:
            break;
        }
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n >= 0) return IoResult::bytes(static_cast<std::size_t>(n));
        if (errno == EINTR) continue;
        return from_errno(errno);
    }
}

Result<std::unique_ptr<SerialPort>> SerialPort::clone() const {
    auto fd = duplicate(fd_.get());
    if (!fd) return fail_text(fd.error());
    return std::unique_ptr<SerialPort>(new SerialPort(std::move(*fd), path_, timeout_, false));
}

Result<std::unique_ptr<Writer>> SerialPort::make_writer(std::shared_ptr<DropCounter> drops) {
    auto port = clone();
    if (!port) return fail_text(port.error());
    return std::unique_ptr<Writer>(
        std::make_unique<TxFullDrop>(std::move(*port), std::move(drops)));
}

IoResult TxFullDrop::write(std::span<const std::uint8_t> frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const IoResult r = port_->write_some(frame.subspan(done));
        if (r.status == IoStatus::TimedOut) {
            // A stalled line: the rest of this frame is lost, the link goes on.
            drops_->fetch_add(1, std::memory_order_relaxed);
            return IoResult::bytes(frame.size());
        }
        if (!r.ok()) return r;
        if (r.count == 0) return IoResult::failed("failed to write whole buffer");
        done += r.count;
    }
    return IoResult::bytes(frame.size());
}

} // namespace serial
