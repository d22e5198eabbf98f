/*
 * Feeds the shared fix slot from NMEA text arriving over UDP or TCP, with the transport chosen
 * once when the worker starts. Received bytes go through ingest, which stores a fix stamped with
 * the steady clock, while tick ages that fix out and publishes the row's count. Both take the
 * slot's mutex, so neither may be called with it held.
 */
#include "proxy/rows/gps_input.hpp"

#include "link/socket.hpp"
#include "link/transport.hpp"
#include "proxy/formats/nmea.hpp"
#include "proxy/log.hpp"
#include "proxy/rows/open_retry.hpp"
#include "util/text_format.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <sys/socket.h>

namespace proxy {
namespace {

void tick(WorkerContext& context) {
    // Recomputed from the slot on each call, so the count falls to 0 by itself once the fix
    // expires.
    context.state->count = nmea_tick(context.shared->fix, context.env.clock->steady());
}

void ingest(WorkerContext& context, std::span<const std::uint8_t> bytes, const std::string& from) {
    if (nmea_ingest(bytes, context.shared->fix, context.state->received,
                    context.env.clock->steady()))
        context.state->detail.set(fmt::format("fix from {}", from));
}

void udp_input(WorkerContext& context) {
    const std::string host = bind_host(context.row);
    auto socket = open_until_stopped(
        context, OpenStep{host, SOCK_DGRAM, "bind address resolves to no IPs", "bind: ", "bind: "},
        transport::udp_bind);
    if (!socket) return;
    const int fd = socket->get();
    // The time-out brings recvfrom back on a silent network; without it the loop could neither
    // notice a stop nor expire an old fix.
    transport::set_read_timeout(fd, transport::read_timeout);
    log()->info("proxy: NMEA IN listening on {}", transport::host_port(host, context.row.port));
    context.succeed();

    std::array<std::uint8_t, nmea_read_size> buffer{};
    while (!context.stopping()) {
        sockaddr_storage from{};
        // recvfrom overwrites this with the sender's real address length, so it is set afresh for
        // each call.
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        // A failed receive is recorded but the socket stays in use; a time-out or an empty
        // datagram goes straight to the tick.
        if (n < 0 && !transport::is_idle(errno)) {
            set_err(context.state->error, fmt::format("recv: {}", transport::errno_text(errno)));
        } else if (n > 0) {
            const auto sender = transport::SocketAddress::from(
                reinterpret_cast<const sockaddr*>(&from), from_length);
            ingest(context, std::span(buffer.data(), static_cast<std::size_t>(n)),
                   sender.to_text());
        }
        tick(context);
    }
}

void tcp_input(WorkerContext& context) {
    const std::string host(text::trim(context.row.host));
    const std::string address_text = fmt::format("{}:{}", host, context.row.port);
    nmea::LineBuffer lines;
    std::array<std::uint8_t, nmea_read_size> buffer{};
    while (!context.stopping()) {
        // Looked up again for each attempt, so a changed address behind the host name is picked
        // up.
        auto address = transport::resolve_first(host, context.row.port, SOCK_STREAM, "");
        if (!address) {
            context.fail(fmt::format("resolve {}: failed", address_text));
            context.wait(retry_wait);
            continue;
        }
        auto stream =
            transport::tcp_connect(*address, nmea_connect_timeout, &context.state->stop,
                                   transport::SocketMode::Blocking, transport::TimeoutText::Short);
        if (!stream) {
            // A stop can also end the connect without a stream, and that is not reported as a
            // failure.
            if (context.stopping()) break;
            context.fail(fmt::format("connect {}: {}", address_text, stream.error()));
            // Lets the last fix expire while the phone cannot be reached.
            tick(context);
            context.wait(retry_wait);
            continue;
        }
        const int fd = stream->get();
        transport::prepare_stream(fd, context.env.write_timeout);
        log()->info("proxy: NMEA IN connected to {} (tcp)", address_text);
        context.succeed();
        // Drops a partial line left by the previous connection, which would otherwise be glued to
        // the first bytes of this one.
        lines.clear();
        while (!context.stopping()) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && !transport::is_idle(errno)) {
                set_err(context.state->error,
                        fmt::format("read: {}", transport::errno_text(errno)));
                break;
            }
            if (n == 0) {
                set_err(context.state->error, "phone closed the connection");
                break;
            }
            if (n > 0) {
                // A stream read can end in the middle of a sentence, so only finished lines go on
                // to the parser.
                const std::string complete =
                    lines.push(std::span(buffer.data(), static_cast<std::size_t>(n)));
                if (!complete.empty())
                    ingest(context,
                           std::span(reinterpret_cast<const std::uint8_t*>(complete.data()),
                                     complete.size()),
                           address_text);
            }
            tick(context);
        }
        context.state->connected = false;
    }
}

} // namespace

bool nmea_ingest(std::span<const std::uint8_t> bytes, FixSlot& slot,
                 std::atomic<std::uint64_t>& received, timebase::SteadyTime now) {
    // Held from reading the previous fix to storing the new one, so no tick can clear the slot in
    // between.
    std::lock_guard lock(slot.mutex);
    std::optional<NmeaFix> previous;
    if (slot.fix) previous = slot.fix->first;
    const nmea::Parsed parsed = nmea::parse_datagram(bytes, previous);
    // Counted before the fix check, so sentences that yield no fix still show as received.
    received.fetch_add(parsed.sentences, std::memory_order_relaxed);
    if (!parsed.fix) return false;
    // The new time stamp restarts the fix's lifetime.
    slot.fix = std::pair{*parsed.fix, now};
    return true;
}

std::uint64_t nmea_tick(FixSlot& slot, timebase::SteadyTime now) {
    std::lock_guard lock(slot.mutex);
    // Whole seconds are compared: at 9.9 s the age is 9 and the fix stays, at 10.0 s it goes.
    if (slot.fix && timebase::whole_seconds(slot.fix->second, now) >=
                        std::chrono::duration_cast<std::chrono::seconds>(input_lifetime).count())
        slot.fix.reset();
    if (!slot.fix) return 0;
    // 0 is reserved for no fix: 7 satellites give 7, while a reported 0 or a missing number gives
    // 1.
    return std::max<std::uint64_t>(slot.fix->first.sats.value_or(1), 1);
}

void home_gps_worker(WorkerContext& context) {
    if (context.row.nmea_tcp) {
        tcp_input(context);
    } else {
        udp_input(context);
    }
}

} // namespace proxy
