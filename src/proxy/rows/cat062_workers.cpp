/*
 * Carries CAT-062 blocks over UDP in three worker loops that run until their row stops. The two
 * senders pop vehicle states from the row's target queue, drop those that arrive before a second
 * has passed since the last send, and encode the rest. One sends to a fixed address, the other to
 * the addresses a ConsumerTable has learned from heartbeats. The receiver decodes datagrams into
 * the track map in the shared slots. Each loop blocks only for bounded times, so a stop request is
 * noticed, and reports through the row's state.
 */
#include "proxy/rows/cat062_workers.hpp"

#include "link/socket.hpp"
#include "link/transport.hpp"
#include "proxy/formats/cat062.hpp"
#include "proxy/log.hpp"
#include "proxy/rows/open_retry.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <sys/socket.h>

namespace proxy {
namespace {

// The ids the row sends its own track under.
Cat062Ids cat062_ids(const ProxyOutputConfig& row) {
    return {row.track_id, row.sac, row.sic};
}

// Names the sender of the row's own track in the detail text, once for a datagram.
void note_own_track(WorkerContext& context, const std::vector<Cat062Track>& tracks,
                    const sockaddr_storage& from, socklen_t from_length) {
    // Without an own track number there is nothing to compare, so the detail text is left alone.
    if (!context.row.track_id) return;
    const std::uint16_t own = *context.row.track_id;
    if (std::none_of(tracks.begin(), tracks.end(),
                     [&](const Cat062Track& t) { return t.track_number == own; }))
        return;
    const std::string sender =
        transport::SocketAddress::from(reinterpret_cast<const sockaddr*>(&from), from_length)
            .to_text();
    context.state->detail.set(fmt::format("track {:04X} from {}", own, sender));
}

// A UDP socket bound to the row's address, retried every second until the row stops.
std::optional<transport::UniqueFd> bind_row(WorkerContext& context) {
    // Yields nothing only when the row is stopped while still trying, which is why callers simply
    // return on an empty result.
    return open_until_stopped(context,
                              OpenStep{bind_host(context.row), SOCK_DGRAM,
                                       "bind address resolves to no IPs", "bind: ", "bind: "},
                              transport::udp_bind);
}

} // namespace

// --- ConsumerTable
// ---------------------------------------------------------------------------------

ConsumerTable::Heard ConsumerTable::heard(const transport::SocketAddress& from,
                                          timebase::SteadyTime now) {
    // Known addresses are looked up before the capacity test, so a full table still refreshes the
    // consumers it already has.
    for (Consumer& c : consumers_) {
        if (c.address.same_as(from)) {
            c.heard = now;
            return Heard::Again;
        }
    }
    if (consumers_.size() >= capacity_) return Heard::Full;
    consumers_.push_back(Consumer{from, now});
    return Heard::New;
}

std::vector<transport::SocketAddress> ConsumerTable::expire(timebase::SteadyTime now) {
    std::vector<transport::SocketAddress> gone;
    std::erase_if(consumers_, [&](const Consumer& c) {
        // Works in whole seconds: a consumer last heard 29.9 s ago counts as 29 and stays, while
        // at 30.0 s it goes. The address is copied out before the entry is erased, so the caller
        // can log it.
        if (timebase::whole_seconds(c.heard, now) < consumer_lifetime.count()) return false;
        gone.push_back(c.address);
        return true;
    });
    return gone;
}

std::vector<transport::SocketAddress> ConsumerTable::addresses() const {
    std::vector<transport::SocketAddress> out;
    out.reserve(consumers_.size());
    for (const Consumer& c : consumers_)
        out.push_back(c.address);
    return out;
}

bool send_due(const std::optional<timebase::SteadyTime>& last, timebase::SteadyTime now) {
    // A row that has not sent yet is due at once. After that, 0.9 s counts as 0 whole seconds and
    // is not due, while 1.0 s is.
    return !last ||
           timebase::whole_seconds(*last, now) >=
               std::chrono::duration_cast<std::chrono::seconds>(cat062_send_period).count();
}

// --- Client
// ----------------------------------------------------------------------------------------

void cat062_client_worker(WorkerContext& context) {
    auto socket =
        open_until_stopped(context,
                           OpenStep{context.row.host, SOCK_DGRAM, "address resolves to no IPs",
                                    "connect: ", "connect: "},
                           transport::udp_connect);
    if (!socket) return;
    context.succeed();

    std::optional<timebase::SteadyTime> last_sent;
    ListenerWatch listener;
    while (!context.stopping()) {
        // The bounded wait lets the loop come back to the stop check even when no states arrive.
        const auto target = context.targets->pop_for(stop_check_period);
        // Placed ahead of the checks below so that it also runs in cycles where nothing is popped
        // or sent.
        listener.update(*context.state, context.env.clock->steady());
        if (!target) {
            // An empty result means either a time-out or a closed queue; only the closed queue
            // ends the worker.
            if (context.targets->is_closed()) break;
            continue;
        }
        const auto now = context.env.clock->steady();
        // The state is discarded, not kept for later. What goes out is the first state popped once
        // the second is over, so the receiver gets a current position instead of a backlog.
        if (!send_due(last_sent, now)) continue;
        const auto block =
            encode_state(*target, cat062_ids(context.row), context.env.clock->wall());
        if (!block) {
            set_err(context.state->error, block.error());
            continue;
        }
        if (::send(socket->get(), block->data(), block->size(), MSG_NOSIGNAL) < 0) {
            // On a connected UDP socket a refusal usually reports that an earlier datagram found
            // no listener. It is therefore counted apart and leaves the error text as it was.
            if (transport::is_refusal(errno))
                context.state->refused.fetch_add(1, std::memory_order_relaxed);
            else
                set_err(context.state->error,
                        fmt::format("send: {}", transport::errno_text(errno)));
            continue;
        }
        context.state->sent.fetch_add(1, std::memory_order_relaxed);
        set_err(context.state->error, std::nullopt);
        // Moves only after a successful send. An encoding or send failure leaves it unchanged, so
        // the very next state is tried without waiting out another second.
        last_sent = now;
    }
}

// --- Publish
// ---------------------------------------------------------------------------------------

void cat062_publish_worker(WorkerContext& context) {
    auto socket = bind_row(context);
    if (!socket) return;
    const int fd = socket->get();
    log()->info("proxy: CAT-062 PUBLISH listening on {}",
                transport::host_port(bind_host(context.row), context.row.port));
    context.succeed();

    ConsumerTable consumers;
    // Limits the warning to one for each spell of a full table; otherwise every heartbeat of a
    // turned-away sender would log again.
    bool full_reported = false;
    std::optional<timebase::SteadyTime> last_sent;
    std::array<std::uint8_t, publish_read_size> buffer{};
    while (!context.stopping()) {
        // Every datagram waiting is read before anything is sent.
        for (;;) {
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            // With MSG_DONTWAIT an empty socket gives a negative result, which is the normal way
            // out of this inner loop. An empty datagram gives 0 and is dropped by the comparison
            // below.
            if (n < 0) break;
            const auto sender = transport::SocketAddress::from(
                reinterpret_cast<const sockaddr*>(&from), from_length);
            const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()),
                                         static_cast<std::size_t>(n));
            // The whole datagram must equal the heartbeat. One longer than the 64-byte buffer is
            // cut to 64 bytes, which still cannot match the 6-byte text.
            if (bytes != publish_heartbeat) {
                log()->trace("proxy: CAT-062 PUBLISH {} unexpected bytes from {}", n,
                             sender.to_text());
                continue;
            }
            context.state->received.fetch_add(1, std::memory_order_relaxed);
            switch (consumers.heard(sender, context.env.clock->steady())) {
            case ConsumerTable::Heard::New:
                log()->info("proxy: CAT-062 PUBLISH consumer appeared: {}", sender.to_text());
                break;
            case ConsumerTable::Heard::Full:
                if (!full_reported)
                    log()->warn("proxy: CAT-062 PUBLISH {} consumers already, {} not served",
                                max_consumers, sender.to_text());
                full_reported = true;
                break;
            case ConsumerTable::Heard::Again:
                break;
            }
        }
        // Follows the reading loop so that a heartbeat already waiting in the socket renews its
        // consumer before ages are tested.
        for (const auto& gone : consumers.expire(context.env.clock->steady()))
            log()->info("proxy: CAT-062 PUBLISH consumer expired: {}", gone.to_text());
        // A free place arms the warning again for the next time the table fills.
        if (consumers.size() < max_consumers) full_reported = false;
        context.state->count = consumers.size();

        const auto target = context.targets->pop_for(stop_check_period);
        if (!target) {
            if (context.targets->is_closed()) break;
            continue;
        }
        const auto now = context.env.clock->steady();
        // While nobody listens, states are still popped and dropped, and last_sent stays put, so a
        // first consumer need not wait for a send that never happened.
        if (consumers.size() == 0 || !send_due(last_sent, now)) continue;
        const auto block =
            encode_state(*target, cat062_ids(context.row), context.env.clock->wall());
        if (!block) {
            set_err(context.state->error, block.error());
            continue;
        }
        // The block is encoded once and the same bytes go to each consumer. A failure for one
        // address does not keep the others from being served.
        for (const transport::SocketAddress& to : consumers.addresses()) {
            if (::sendto(fd, block->data(), block->size(), MSG_NOSIGNAL, to.get(), to.length) < 0) {
                set_err(context.state->error,
                        fmt::format("send: {}", transport::errno_text(errno)));
            } else {
                context.state->sent.fetch_add(1, std::memory_order_relaxed);
                set_err(context.state->error, std::nullopt);
            }
        }
        // Set whatever the single sends returned, unlike in the client worker: a retry with the
        // next state would send a second block within the same second to consumers that were
        // reached.
        last_sent = now;
    }
}

// --- Server
// ----------------------------------------------------------------------------------------

void cat062_server_worker(WorkerContext& context) {
    auto socket = bind_row(context);
    if (!socket) return;
    const int fd = socket->get();
    // Without a time-out recvfrom could block forever on a quiet port, and neither the stop check
    // nor the expiry of old tracks would run.
    transport::set_read_timeout(fd, transport::read_timeout);
    log()->info("proxy: CAT-062 IN listening on {}",
                transport::host_port(bind_host(context.row), context.row.port));
    context.succeed();

    std::vector<std::uint8_t> buffer(server_read_size);
    TrackMap& map = context.shared->tracks;
    while (!context.stopping()) {
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        const auto now = context.env.clock->steady();
        // The read time-out shows up as an idle errno and is no error of the row.
        if (n < 0 && !transport::is_idle(errno))
            set_err(context.state->error, fmt::format("recv: {}", transport::errno_text(errno)));
        const auto tracks =
            n > 0 ? decode_tracks(std::span(buffer.data(), static_cast<std::size_t>(n)))
                  : std::vector<Cat062Track>{};
        // Time-outs, failed reads and datagrams that yield no tracks all come here, so old tracks
        // are aged out even when nothing useful arrives.
        if (tracks.empty()) {
            context.state->count = map.expire(now);
            continue;
        }
        // Counts tracks, not datagrams: one datagram carrying three tracks adds 3.
        context.state->received.fetch_add(tracks.size(), std::memory_order_relaxed);
        context.state->count = map.store(tracks, now);
        note_own_track(context, tracks, from, from_length);
    }
}

} // namespace proxy
