/*
 * Opens a tty for exclusive use and moves bytes through it, waiting for readiness before each
 * system call so that no call outlasts the port's time-out unnoticed. The transport reads on the
 * handle that was opened, while make_writer gives the sender a duplicate wrapped in TxFullDrop.
 * That wrapper loops over partial writes and turns a stall into a counted loss instead of an
 * error.
 */
#include "link/serial_port.hpp"

#include "util/tty.hpp"

#include <cerrno>
#include <unistd.h>

namespace transport {

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& path, std::uint32_t baud,
                                                     std::chrono::milliseconds timeout) {
    // Exclusive use: a second program opening the port would steal bytes from the link.
    auto fd = tty::open_raw(path, baud);
    if (!fd) return fail_text(fd.error());
    // Only this handle gets the lock flag; clones are built with false.
    return std::unique_ptr<SerialPort>(new SerialPort(UniqueFd(*fd), path, timeout, true));
}

SerialPort::~SerialPort() {
    // Exclusive use belongs to the tty, not to one descriptor, so a clone that released it would
    // unlock the port under the opener. This runs before fd_ is destroyed, while the descriptor is
    // still open.
    if (owns_lock_ && fd_.valid()) tty::release(fd_.get());
}

IoResult SerialPort::read(std::span<std::uint8_t> dest) {
    if (auto not_ready = wait_to_read(fd_.get(), timeout_)) return std::move(*not_ready);
    const ssize_t n = ::read(fd_.get(), dest.data(), dest.size());
    if (n > 0) return IoResult::bytes(static_cast<std::size_t>(n));
    if (n == 0) return IoResult::eof(); // the tty hung up
    return from_errno(errno);
}

IoResult SerialPort::write_some(std::span<const std::uint8_t> bytes) {
    for (;;) {
        if (auto not_ready = wait_to_write(fd_.get(), timeout_)) return std::move(*not_ready);
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        // A count of 0 is passed on as a result; the caller decides what no progress means.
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
        // With a 280-byte frame of which 100 bytes were taken before the stall, 180 are lost, the
        // counter rises by one and 280 is still reported, so the sender moves on to the next
        // frame.
        if (r.status == IoStatus::TimedOut) {
            // A stalled line: the rest of this frame is lost, the link goes on.
            drops_->fetch_add(1, std::memory_order_relaxed);
            return IoResult::bytes(frame.size());
        }
        if (!r.ok()) return r;
        // Without this check a port that keeps accepting nothing would hold the loop here forever.
        if (r.count == 0) return IoResult::failed("failed to write whole buffer");
        done += r.count;
    }
    return IoResult::bytes(frame.size());
}

} // namespace transport
