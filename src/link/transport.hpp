#pragma once
// The byte transports of a vehicle link.
//
// A link has a reading side, used only by the link worker's session loop, and a writing side, used
// only by the "link-tx" thread. Every transport (serial port, TCP, UDP server and client) opens as
// a `Transport`: the reading side itself, which also makes the independent writing handle. Reads
// never block longer than the transport's read time-out, so the session loop's commands and timers
// keep running on a quiet link.
#include "util/result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace transport {

// Outcome of one read or write.
enum class IoStatus {
    Ok,       // `count` bytes moved (a read's count is never 0)
    TimedOut, // nothing arrived (or could be written) within the time-out: an idle read, no failure
    Eof,      // the link ended: a TCP peer closed the connection (a 0-byte read)
    BrokenPipe, // the other side of the hand-over is gone (e.g. the transmit thread ended)
    Error,      // the transport failed; `error` says why
};

struct IoResult {
    IoStatus status = IoStatus::Ok;
    std::size_t count = 0;
    std::string error; // set for Error

    bool ok() const { return status == IoStatus::Ok; }

    static IoResult bytes(std::size_t n) { return {IoStatus::Ok, n, {}}; }
    static IoResult timed_out() { return {IoStatus::TimedOut, 0, {}}; }
    static IoResult eof() { return {IoStatus::Eof, 0, {}}; }
    static IoResult broken_pipe() { return {IoStatus::BrokenPipe, 0, {}}; }
    static IoResult failed(std::string text) { return {IoStatus::Error, 0, std::move(text)}; }
};

// One line for a log record or console line: the error text, or the kind of outcome.
std::string describe(const IoResult& result);

// The error text of an errno value ("Connection refused").
std::string errno_text(int err);
// errno mapped to an outcome: EAGAIN/EWOULDBLOCK and EINTR are idle (TimedOut), EPIPE is
// BrokenPipe, anything else an Error with its text.
IoResult from_errno(int err);

// Frames dropped on the uplink of one connection: by a full transmit queue and by serial writes
// that time out. Cumulative, never reset; increments are relaxed.
using DropCounter = std::atomic<std::uint64_t>;

class Reader {
public:
    virtual ~Reader() = default;
    // Up to dest.size() bytes (dest is never empty). Blocks at most the transport's read time-out.
    virtual IoResult read(std::span<std::uint8_t> dest) = 0;
};

// The writing side as the transmit thread uses it: each frame is written whole, then flushed.
// What flushing means is the writer's own (UDP sends the frame as one datagram; a stream does
// nothing).
class Writer {
public:
    virtual ~Writer() = default;
    virtual IoResult write(std::span<const std::uint8_t> frame) = 0;
    virtual IoResult flush() = 0;
};

// An open link: the reading side, and the maker of its writing handle.
class Transport : public Reader {
public:
    // A second, independent handle for the "link-tx" thread. A writer that may drop frames (a
    // serial port whose write times out) counts them in `drops`.
    virtual Result<std::unique_ptr<Writer>> make_writer(std::shared_ptr<DropCounter> drops) = 0;
};

// The writing side of a replayed log: the station's frames simply vanish.
class DiscardWriter final : public Writer {
public:
    IoResult write(std::span<const std::uint8_t> frame) override {
        return IoResult::bytes(frame.size());
    }
    IoResult flush() override { return IoResult::bytes(0); }
};

// A peer-to-peer link as the link worker runs it.
struct RemoteLink {
    std::unique_ptr<Reader> reader;
    std::unique_ptr<Writer> writer;
    std::string route;           // how the peers reached each other, when known
    std::function<void()> close; // ends the connection (may be empty)
};
// Connects to the peer with the pair code. `progress` receives progress texts; `cancelled` is
// polled and true once the operator disconnected. The link worker is handed one
// (p2p::remote_connector) by whoever starts it.
using RemoteConnector = std::function<Result<RemoteLink>(
    std::string_view pair_code, const std::function<void(std::string_view)>& progress,
    const std::function<bool()>& cancelled)>;

} // namespace transport
