/*
 * Sends the shared RC channel values as CRSF frames at a steady rate, over UDP or a serial device.
 * The worker opens a sink for the row's kind, then in each cycle takes the values if they are
 * fresh, packs and writes them, and sleeps until the deadline CrsfPace gives. A failed open or
 * write leads to a pause and a newly opened sink. The RC slot is shared with other threads and is
 * read under its mutex.
 */
#include "proxy/rows/crsf_workers.hpp"

#include "link/socket.hpp"
#include "link/transport.hpp"
#include "periph/crsf.hpp"
#include "proxy/log.hpp"
#include "util/tty.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace proxy {
namespace {

// Where a CRSF row writes its frames.
class CrsfSink {
public:
    virtual ~CrsfSink() = default;
    virtual Result<void> write(std::span<const std::uint8_t> frame) = 0;
};

// A refused datagram is counted in the row's state, not failed: nothing listens there now, and
// the next frame goes out on the same socket.
class UdpSink final : public CrsfSink {
public:
    UdpSink(transport::UniqueFd fd, std::shared_ptr<RowState> state)
        : fd_(std::move(fd)), state_(std::move(state)) {}
    Result<void> write(std::span<const std::uint8_t> frame) override {
        if (::send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL) < 0) {
            // A refusal falls through to the success return, so the worker keeps this socket
            // instead of reopening it.
            if (!transport::is_refusal(errno)) return fail_text(transport::errno_text(errno));
            state_->refused.fetch_add(1, std::memory_order_relaxed);
        }
        return {};
    }

private:
    transport::UniqueFd fd_;
    std::shared_ptr<RowState> state_;
};

class SerialSink final : public CrsfSink {
public:
    explicit SerialSink(transport::UniqueFd fd) : fd_(std::move(fd)) {}
    // The destructor body runs before fd_ is destroyed, so the descriptor is still open when it is
    // released.
    ~SerialSink() override { tty::release(fd_.get()); }
    // Every byte within the write time-out of each wait for room.
    Result<void> write(std::span<const std::uint8_t> frame) override {
        while (!frame.empty()) {
            // The time-out starts anew with each wait. If 10 of 26 bytes are taken, the remaining
            // 16 get another full 50 ms.
            pollfd p{fd_.get(), POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(serial_write_timeout.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail_text(transport::errno_text(errno));
            if (ready == 0) return fail_text("timed out");
            const ssize_t n = ::write(fd_.get(), frame.data(), frame.size());
            if (n < 0) {
                // Nothing was written in these cases, so the same bytes go back to poll for
                // another try.
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail_text(transport::errno_text(errno));
            }
            frame = frame.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

private:
    transport::UniqueFd fd_;
};

Result<std::unique_ptr<CrsfSink>> open_sink(const WorkerContext& context) {
    const ProxyOutputConfig& row = context.row;
    if (row.kind == ProxyKind::CrsfSerial) {
        auto fd = tty::open_raw(row.serial_port, row.baud);
        if (!fd) return fail("open {}: {}", row.serial_port, fd.error());
        return std::make_unique<SerialSink>(transport::UniqueFd(*fd));
    }
    auto address =
        transport::resolve_first(row.host, row.port, SOCK_DGRAM, "address resolves to no IPs");
    if (!address) return fail_text(address.error());
    auto socket = transport::udp_connect(*address);
    if (!socket) return fail("connect: {}", socket.error());
    return std::make_unique<UdpSink>(std::move(*socket), context.state);
}

} // namespace

std::uint16_t crsf_rate(std::uint16_t rate_hz) {
    // A rate of 5 becomes 10 and 500 becomes 150; a zero rate also becomes 10, which keeps the
    // division in crsf_period valid.
    return std::clamp(rate_hz, min_crsf_rate_hz, max_crsf_rate_hz);
}

std::chrono::nanoseconds crsf_period(std::uint16_t rate_hz) {
    // Integer division rounds down: 50 Hz gives 20,000,000 ns and 150 Hz gives 6,666,666 ns.
    return std::chrono::nanoseconds(1'000'000'000 / crsf_rate(rate_hz));
}

std::optional<RcValues> fresh_rc(RcSlot& slot, timebase::SteadyTime now) {
    // Held across the age test and the copy, so the values returned are the ones whose age was
    // checked. At 399 ms they still pass, at exactly 400 ms they do not.
    std::lock_guard lock(slot.mutex);
    if (!slot.stored || now - *slot.stored >= rc_value_lifetime) return std::nullopt;
    return slot.values;
}

std::optional<std::uint64_t> CrsfPace::close_window(timebase::SteadyTime now) {
    if (timebase::whole_seconds(window_, now) < 1) return std::nullopt;
    // The new window starts at now, not one second after the old start, so a window closed late
    // covers slightly more than a second.
    window_ = now;
    return std::exchange(frames_, 0);
}

std::chrono::nanoseconds CrsfPace::next_wait(timebase::SteadyTime now) {
    // Steps from the previous deadline, not from now, so small delays do not add up. With a 20 ms
    // period and a deadline at 100 ms, a call at 105 ms waits 15 ms until 120. A call at 130 ms
    // has missed 120, so the deadline becomes 130 and the wait is zero.
    deadline_ += period_;
    if (deadline_ > now) return deadline_ - now;
    deadline_ = now;
    return std::chrono::nanoseconds::zero();
}

void crsf_worker(WorkerContext& context) {
    const auto period = crsf_period(context.row.rate_hz);
    const timebase::Clock& clock = *context.env.clock;
    while (!context.stopping()) {
        auto sink = open_sink(context);
        if (!sink) {
            context.fail(sink.error());
            context.wait(retry_wait);
            continue;
        }
        workers_log()->info("proxy: CRSF RC out {} at {} Hz", row_label(context.row),
                            context.row.rate_hz);
        context.succeed();
        CrsfPace pace(clock.steady(), period);
        ListenerWatch listener;
        bool failed = false;
        while (!context.stopping()) {
            listener.update(*context.state, clock.steady());
            // With stale values no frame is written, but the window and the pace go on, so the
            // count falls to 0 and sending resumes in step.
            if (const auto values = fresh_rc(context.shared->rc, clock.steady())) {
                const auto frame = crsf::pack_rc_channels(*values);
                if (auto written = (*sink)->write(frame); !written) {
                    context.fail(fmt::format("write: {}", written.error()));
                    failed = true;
                    break;
                }
                context.state->sent.fetch_add(1, std::memory_order_relaxed);
                pace.sent();
            }
            if (const auto frames = pace.close_window(clock.steady()))
                context.state->count = *frames;
            const auto wait = pace.next_wait(clock.steady());
            // Rounding down to milliseconds wakes the loop slightly early, and the fixed deadline
            // makes up for it: at 150 Hz the first wait is 6 ms, and the next about 7.
            context.wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        }
        context.state->count = 0;
        context.state->no_listener = false;
        // Only a write failure pauses before reopening; a stop request leaves at once.
        if (failed) context.wait(retry_wait);
    }
    context.state->connected = false;
    context.state->count = 0;
}

} // namespace proxy
