#pragma once
// The serial port the ELRS link-mode fixer talks through, and the time it runs on.
//
// `ByteSource` is all a frame wait needs (reads that give up after the port's read time-out);
// `BytePort` adds opening at a baud rate, writing and closing. `TermiosPort` is the real one: a
// tty in raw mode, 8N1 without flow control, for exclusive use, so a port still held by the link
// (or another program) fails to open instead of sharing its bytes.
#include "util/clock.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace elrs {

using namespace std::chrono_literals;

// A single write gives up after this long without the port taking bytes.
inline constexpr auto write_timeout = 1s;

enum class ReadStatus : std::uint8_t {
    Data,     // `count` bytes (0 when the port had nothing after all)
    TimedOut, // nothing within the read time-out
    Failed,   // the port is gone or broken (`error` says why)
};

struct ReadResult {
    ReadStatus status = ReadStatus::TimedOut;
    std::size_t count = 0;
    std::string error;

    static ReadResult data(std::size_t n) { return {ReadStatus::Data, n, {}}; }
    static ReadResult timed_out() { return {}; }
    static ReadResult failed(std::string why) { return {ReadStatus::Failed, 0, std::move(why)}; }
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Waits up to the read time-out for bytes and reads at most `dest.size()` of them.
    virtual ReadResult read(std::span<std::uint8_t> dest) = 0;
};

class BytePort : public ByteSource {
public:
    // Opens the named port (closing any port this object had open). The error is the system's.
    virtual Result<void> open(const std::string& name, std::uint32_t baud,
                              std::chrono::milliseconds read_timeout) = 0;
    // Writes every byte or fails with the system's reason.
    virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
    // Closes the port; nothing when it is not open.
    virtual void close() = 0;
};

class TermiosPort final : public BytePort {
public:
    TermiosPort() = default;
    TermiosPort(const TermiosPort&) = delete;
    TermiosPort& operator=(const TermiosPort&) = delete;
    ~TermiosPort() override { close(); }

    Result<void> open(const std::string& name, std::uint32_t baud,
                      std::chrono::milliseconds read_timeout) override;
    ReadResult read(std::span<std::uint8_t> dest) override;
    Result<void> write(std::span<const std::uint8_t> bytes) override;
    void close() override;

private:
    int fd_ = -1;
    std::chrono::milliseconds read_timeout_{100};
};

// The clock the fixer reads and the way it waits; tests pass a ManualClock and a sleep that
// advances it.
struct Timing {
    const timebase::Clock* clock = &timebase::system();
    std::function<void(std::chrono::milliseconds)> sleep;

    timebase::SteadyTime now() const { return clock->steady(); }
    void wait(std::chrono::milliseconds d) const;

    // The system clock and real sleeps.
    static Timing system();
};

} // namespace elrs
