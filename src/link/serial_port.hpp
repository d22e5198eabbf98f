#pragma once
// A serial port opened for a vehicle link: termios raw mode at the chosen baud rate, 8 data bits,
// no parity, one stop bit, no flow control, for exclusive use (TIOCEXCL), with one time-out that
// bounds every read and every write. A read that times out is an idle read, never the end of the
// link.
#include "link/posix_io.hpp"
#include "link/transport.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace transport {

using namespace std::chrono_literals;

inline constexpr auto serial_timeout = 200ms;

// The partial-write primitive of a port: one write call bounded by the port's time-out.
class PortOutput {
public:
    virtual ~PortOutput() = default;
    // Some bytes written (possibly 0), TimedOut when the port took nothing in time, or an Error.
    virtual IoResult write_some(std::span<const std::uint8_t> bytes) = 0;
};

class SerialPort final : public Transport, public PortOutput {
public:
    static Result<std::unique_ptr<SerialPort>>
    open(const std::string& path, std::uint32_t baud,
         std::chrono::milliseconds timeout = serial_timeout);
    ~SerialPort() override;

    IoResult read(std::span<std::uint8_t> dest) override;
    IoResult write_some(std::span<const std::uint8_t> bytes) override;

    // A second handle on the same port with the same time-out.
    Result<std::unique_ptr<SerialPort>> clone() const;
    // The clone, wrapped so that a write time-out drops the frame and counts it.
    Result<std::unique_ptr<Writer>> make_writer(std::shared_ptr<DropCounter> drops) override;

    const std::string& path() const { return path_; }

private:
    SerialPort(UniqueFd fd, std::string path, std::chrono::milliseconds timeout, bool owns_lock)
        : fd_(std::move(fd)), path_(std::move(path)), timeout_(timeout), owns_lock_(owns_lock) {}

    UniqueFd fd_;
    std::string path_;
    std::chrono::milliseconds timeout_;
    bool owns_lock_; // the handle that took exclusive use releases it
};

// The serial writer of the transmit thread. A write that times out (a stalled line) drops the
// rest of the frame and counts it, so the thread never waits on the port longer than its
// time-out; an interrupted write is retried inside the port. Flushing does nothing: draining the
// port's output from this thread would stall it behind a slow line.
class TxFullDrop final : public Writer {
public:
    TxFullDrop(std::unique_ptr<PortOutput> port, std::shared_ptr<DropCounter> drops)
        : port_(std::move(port)), drops_(std::move(drops)) {}

    IoResult write(std::span<const std::uint8_t> frame) override;
    IoResult flush() override { return IoResult::bytes(0); }

private:
    std::unique_ptr<PortOutput> port_;
    std::shared_ptr<DropCounter> drops_;
};

} // namespace transport
