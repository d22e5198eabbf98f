#include "proxy/rows/mav_workers.hpp"

#include "link/socket.hpp"
#include "link/transport.hpp"
#include "mavlink/parser.hpp"
#include "proxy/log.hpp"
#include "proxy/rows/inbound.hpp"
#include "proxy/rows/open_retry.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>

namespace proxy {
namespace {

// Room for any datagram: a peer may pack many frames into one.
constexpr std::size_t datagram_buffer_size = 65536;
constexpr std::size_t stream_buffer_size = 4096;

// Starts `body` on a thread, or runs nothing when no thread can be made (the row then works
// without that reader).
template <class Body>
std::thread start_thread(const WorkerContext& context, Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& e) {
        log()->warn("{}: no reader thread: {}", worker_name(context.row), e.what());
        return {};
    }
}

void join(std::thread& thread) {
    if (thread.joinable()) thread.join();
}

// Hands one frame to the router, counted as received.
void hand_over(const WorkerContext& context, MavFrame frame) {
    context.state->received.fetch_add(1, std::memory_order_relaxed);
    context.inbound.send(InboundFrame{context.channel, std::move(frame)});
}

// The next frames for the row (up to a batch), waiting for as long as none are queued; false once
// the router has closed the queue and every frame in it was taken.
bool next_frames(const WorkerContext& context, std::vector<FrameBytes>& batch) {
    batch.clear();
    return context.frames->pop_batch(batch, frame_batch_max) > 0;
}

// The batch as one run of stream bytes.
std::vector<std::uint8_t> joined(const std::vector<FrameBytes>& batch) {
    std::size_t size = 0;
    for (const FrameBytes& frame : batch)
        size += frame->size();
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (const FrameBytes& frame : batch)
        out.insert(out.end(), frame->begin(), frame->end());
    return out;
}

// Sends each frame as one datagram, to `to` or (null) the connected peer, as many per system call
// as the kernel takes. A refusal (nothing listens at the peer) is counted in `refused` and costs
// the frame it was told on; the rest still go. The system's message when a send fails.
Result<void> send_datagrams(int fd, const std::vector<FrameBytes>& batch,
                            const transport::SocketAddress* to,
                            std::atomic<std::uint64_t>& refused) {
    std::array<iovec, frame_batch_max> iov{};
    std::array<mmsghdr, frame_batch_max> messages{};
    std::size_t done = 0;
    while (done < batch.size()) {
        const std::size_t n = std::min(batch.size() - done, frame_batch_max);
        for (std::size_t i = 0; i < n; ++i) {
            const FrameBytes& frame = batch[done + i];
            iov[i] = iovec{const_cast<std::uint8_t*>(frame->data()), frame->size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            if (to != nullptr) {
                messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to->get());
                messages[i].msg_hdr.msg_namelen = to->length;
            }
        }
        const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (!transport::is_refusal(errno)) return fail_text(transport::errno_text(errno));
            refused.fetch_add(1, std::memory_order_relaxed);
            ++done;
            continue;
        }
        if (sent == 0) return fail_text("nothing sent");
        done += static_cast<std::size_t>(sent);
    }
    return {};
}

// Receives datagrams until the row stops, `over` is set or a receive fails ("recv: {}"), sleeping
// on the socket and `wake` in between. Each sender goes to `on_sender` (when given) before its
// frames go to the router.
template <class OnSender>
void read_datagrams(const WorkerContext& context, int fd, const std::atomic<bool>& over,
                    const transport::Wake& wake, OnSender&& on_sender) {
    std::vector<std::uint8_t> buffer(datagram_buffer_size);
    while (!context.stopping() && !over.load()) {
        const transport::Input input = transport::wait_input(fd, wake);
        if (input == transport::Input::Woken) continue;
        if (input == transport::Input::Failed) {
            set_err(context.state->error, fmt::format("recv: {}", transport::errno_text(errno)));
            return;
        }
        // Everything that is there, then back to sleep.
        for (int taken = 0; taken < 64 && !over.load(); ++taken) {
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n < 0) {
                if (transport::is_idle(errno)) break;
                if (transport::is_refusal(errno)) {
                    context.state->refused.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                set_err(context.state->error,
                        fmt::format("recv: {}", transport::errno_text(errno)));
                return;
            }
            if (n == 0) continue;
            on_sender(transport::SocketAddress::from(reinterpret_cast<const sockaddr*>(&from),
                                                     from_length));
            for (MavFrame& frame :
                 datagram_frames(std::span(buffer.data(), static_cast<std::size_t>(n))))
                hand_over(context, std::move(frame));
        }
    }
}

// Reads a stream through the codec's parser until the row stops, `over` is set, or the stream
// fails or ends, sleeping on the stream and `wake` in between; then `on_end` gets the reason
// (unless `over` was set: the worker ended it).
template <class OnEnd>
void read_stream(const WorkerContext& context, int fd, const std::atomic<bool>& over,
                 const transport::Wake& wake, OnEnd&& on_end) {
    mavlink::Parser parser;
    std::array<std::uint8_t, stream_buffer_size> buffer{};
    while (!context.stopping() && !over.load()) {
        const transport::Input input = transport::wait_input(fd, wake);
        if (input == transport::Input::Woken) continue;
        const ssize_t n = input == transport::Input::Failed
                              ? -1
                              : ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (input == transport::Input::Ready && transport::is_idle(errno)) continue;
            if (!over.load()) on_end(transport::errno_text(errno));
            return;
        }
        if (n == 0) {
            if (!over.load()) on_end(std::string("connection closed by peer"));
            return;
        }
        parser.feed(std::span(buffer.data(), static_cast<std::size_t>(n)),
                    [&](const mavlink::Frame& frame) {
                        if (!frame.is_signed()) hand_over(context, to_mav_frame(frame));
                    });
    }
}

// Resolves and binds with `bind` until it succeeds or the row stops (then none).
std::optional<transport::UniqueFd> bind_until_stopped(WorkerContext& context, int socktype,
                                                      const OpenSocket& bind) {
    return open_until_stopped(
        context,
        OpenStep{bind_host(context.row), socktype, "bind address resolves to no IPs", "", "bind: "},
        bind);
}

void shut_down(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace

std::chrono::seconds next_backoff(std::chrono::seconds backoff) {
    return 2 * std::min(backoff, max_backoff / 2);
}

// --- PeerTable -----------------------------------------------------------------------------------

void PeerTable::expire(timebase::SteadyTime now) {
    std::erase_if(peers_, [&](const Peer& peer) {
        return timebase::whole_seconds(peer.heard, now) >= udp_peer_lifetime.count();
    });
}

bool PeerTable::heard(const transport::SocketAddress& peer, timebase::SteadyTime now) {
    std::lock_guard lock(mutex_);
    for (Peer& known : peers_) {
        if (known.address.same_as(peer)) {
            known.heard = now;
            return true;
        }
    }
    if (peers_.size() >= capacity_) expire(now);
    if (peers_.size() >= capacity_) return false;
    peers_.push_back(Peer{peer, now});
    return true;
}

std::vector<transport::SocketAddress> PeerTable::live(timebase::SteadyTime now) {
    std::lock_guard lock(mutex_);
    expire(now);
    std::vector<transport::SocketAddress> out;
    out.reserve(peers_.size());
    for (const Peer& peer : peers_)
        out.push_back(peer.address);
    return out;
}

// --- UDP Client ----------------------------------------------------------------------------------

void udp_out_worker(WorkerContext& context) {
    const OpenStep step{context.row.host, SOCK_DGRAM, "address resolves to no IPs", "",
                        "connect: "};
    while (!context.stopping()) {
        auto socket = open_until_stopped(context, step, transport::udp_connect);
        if (!socket) break;
        const int fd = socket->get();
        context.succeed();

        // The reader works on a duplicate; without one this connection only sends.
        auto over = std::make_shared<std::atomic<bool>>(false);
        auto wake = std::make_shared<transport::Wake>();
        std::thread reader;
        if (auto copy = transport::duplicate(fd)) {
            reader = start_thread(context, [&context, over, wake, copy = std::move(*copy)] {
                read_datagrams(context, copy.get(), *over, *wake,
                               [](const transport::SocketAddress&) {});
            });
        }

        // A refused datagram only says that nothing listens there now: the row keeps its socket
        // and goes on sending.
        ListenerWatch listener;
        bool send_failed = false;
        std::vector<FrameBytes> batch;
        while (!context.stopping() && next_frames(context, batch)) {
            auto sent = send_datagrams(fd, batch, nullptr, context.state->refused);
            listener.update(*context.state, context.env.clock->steady());
            if (!sent) {
                set_err(context.state->error, fmt::format("send: {}", sent.error()));
                send_failed = true;
                break;
            }
        }
        context.state->connected = false;
        context.state->no_listener = false;
        *over = true;
        wake->signal();
        join(reader);
        if (!send_failed || context.stopping()) break;
        context.wait(retry_wait);
    }
}

// --- UDP Server ----------------------------------------------------------------------------------

void udp_in_worker(WorkerContext& context) {
    auto socket = bind_until_stopped(context, SOCK_DGRAM, transport::udp_bind);
    if (!socket) return;
    const int fd = socket->get();
    context.succeed();

    PeerTable peers;
    std::atomic<bool> over{false};
    transport::Wake wake;
    std::thread reader;
    if (auto copy = transport::duplicate(fd)) {
        reader = start_thread(context, [&context, &peers, &over, &wake, copy = std::move(*copy)] {
            bool full_reported = false;
            read_datagrams(
                context, copy.get(), over, wake, [&](const transport::SocketAddress& peer) {
                    if (!peers.heard(peer, context.env.clock->steady()) && !full_reported) {
                        full_reported = true;
                        log()->warn("{}: {} peers already, {} not served", worker_name(context.row),
                                    max_udp_peers, peer.to_text());
                    }
                });
        });
    }

    std::vector<FrameBytes> batch;
    while (!context.stopping() && next_frames(context, batch)) {
        for (const transport::SocketAddress& peer : peers.live(context.env.clock->steady())) {
            if (auto sent = send_datagrams(fd, batch, &peer, context.state->refused); !sent)
                set_err(context.state->error,
                        fmt::format("send_to {}: {}", peer.to_text(), sent.error()));
        }
    }
    context.state->connected = false;
    over = true;
    wake.signal();
    join(reader);
}

// --- TCP Client ----------------------------------------------------------------------------------

void tcp_worker(WorkerContext& context) {
    auto backoff = std::chrono::seconds(first_backoff);
    auto failed = [&](std::string text) {
        context.fail(std::move(text));
        context.wait(backoff);
        backoff = next_backoff(backoff);
    };
    while (!context.stopping()) {
        auto address = transport::resolve_first(context.row.host, context.row.port, SOCK_STREAM,
                                                "address resolves to no IPs");
        if (!address) {
            failed(address.error());
            continue;
        }
        auto stream =
            transport::tcp_connect(*address, transport::tcp_connect_timeout, &context.state->stop,
                                   transport::SocketMode::Blocking, transport::TimeoutText::Short);
        if (!stream) {
            if (context.stopping()) break;
            failed(fmt::format("connect: {}", stream.error()));
            continue;
        }
        const int fd = stream->get();
        transport::prepare_stream(fd, context.env.write_timeout);
        context.succeed();

        auto copy = transport::duplicate(fd);
        if (!copy) {
            context.fail(fmt::format("clone: {}", copy.error()));
            backoff = first_backoff;
            continue;
        }
        std::atomic<bool> over{false};
        transport::Wake wake;
        std::thread reader =
            start_thread(context, [&context, &over, &wake, copy = std::move(*copy)] {
                read_stream(context, copy.get(), over, wake, [&](const std::string& why) {
                    set_err(context.state->error, fmt::format("read: {}", why));
                });
            });

        bool closed = false;
        std::vector<FrameBytes> batch;
        while (!context.stopping()) {
            if (!next_frames(context, batch)) {
                closed = true;
                break;
            }
            if (auto written = transport::write_all(fd, joined(batch)); !written) {
                set_err(context.state->error, fmt::format("write: {}", written.error()));
                break;
            }
        }
        context.state->connected = false;
        over = true;
        wake.signal();
        shut_down(fd);
        join(reader);
        if (context.stopping() || closed) break;
        backoff = first_backoff;
    }
}

// --- TCP Server ----------------------------------------------------------------------------------

namespace {

// One accepted client: its stream, the frames it has yet to take, the thread that writes them and
// the thread that reads what it sends. Its threads hold a reference to it: it stays put (behind a
// pointer) until `drop_client` has joined them.
struct Client {
    std::string address;
    transport::UniqueFd stream;
    std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>();
    std::atomic<bool> stalled{false}; // its last write ran out of time
    std::thread writer;
    std::thread reader;
};

// Writes every byte: 0, or the errno of the send that failed (EAGAIN or EWOULDBLOCK when the
// stream's send time-out ran out).
int send_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

// The client's writer: its frames in batches, one write each, until its queue is closed or a
// write fails; then it closes the queue, which the row's sender sees at its next offer.
void write_client(Client& client) {
    std::vector<FrameBytes> batch;
    while (client.queue->pop_batch(batch, frame_batch_max) > 0) {
        const int failed = send_all(client.stream.get(), joined(batch));
        batch.clear();
        if (failed != 0) {
            client.stalled = failed == EAGAIN || failed == EWOULDBLOCK;
            break;
        }
    }
    client.queue->close();
}

enum class Offer { Taken, Behind, Gone };

// Offers the batch to the client's queue without waiting: `Behind` when the queue had to drop
// frames or the client's last write ran out of time (it does not take its frames), `Gone` when its
// stream failed otherwise.
Offer offer(Client& client, const std::vector<FrameBytes>& batch, timebase::SteadyTime now) {
    for (const FrameBytes& frame : batch) {
        const FrameQueue::Pushed pushed = client.queue->push(frame, now);
        if (!pushed.queued) return client.stalled ? Offer::Behind : Offer::Gone;
        if (pushed.dropped > 0) return Offer::Behind;
    }
    return Offer::Taken;
}

// Ends the client's threads and closes its stream. A client that fell behind is reset, so that
// the system drops at once what it still holds for it instead of trying to deliver stale frames.
void drop_client(Client& client, bool reset) {
    client.queue->close();
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(client.stream.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    shut_down(client.stream.get()); // ends a write in progress and the reader's wait
    join(client.writer);
    join(client.reader);
    client.stream.reset();
}

using Clients = std::vector<std::unique_ptr<Client>>;

} // namespace

// The cap on a TCP Server row's clients bounds what peers that connect without end cost the
// station: two threads and a socket each.
namespace {

// Moves the clients whose stream has ended (their queue closed: the peer left, or a write failed)
// out of `clients`.
Clients take_ended(Clients& clients) {
    Clients ended;
    for (std::size_t i = 0; i < clients.size();) {
        if (!clients[i]->queue->is_closed()) {
            ++i;
            continue;
        }
        ended.push_back(std::move(clients[i]));
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return ended;
}

} // namespace

void tcp_in_worker(WorkerContext& context) {
    auto listener = bind_until_stopped(context, SOCK_STREAM, transport::tcp_listen);
    if (!listener) return;
    context.succeed();

    std::mutex clients_mutex;
    Clients clients;
    std::atomic<bool> over{false};
    transport::Wake wake;

    std::thread acceptor = start_thread(context, [&] {
        bool told_full = false; // the row has said that it is full, since it last had room
        while (!context.stopping() && !over.load()) {
            const transport::Input input = transport::wait_input(listener->get(), wake);
            if (input == transport::Input::Failed) wake.wait_for(transport::read_timeout);
            if (input != transport::Input::Ready) continue;
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            transport::UniqueFd stream(::accept4(
                listener->get(), reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC));
            if (!stream.valid()) continue;
            const std::string address = transport::SocketAddress::from(
                                            reinterpret_cast<const sockaddr*>(&from), from_length)
                                            .to_text();
            // Clients that left are let go here too, not only when frames flow.
            Clients ended;
            bool full = false;
            {
                std::lock_guard lock(clients_mutex);
                ended = take_ended(clients);
                full = clients.size() >= max_tcp_clients;
            }
            for (const auto& client : ended)
                drop_client(*client, false);
            if (full) {
                if (!told_full)
                    log()->warn("{}: refused client {}: {} clients connected already",
                                worker_name(context.row), address, max_tcp_clients);
                told_full = true;
                continue; // the stream closes here
            }
            told_full = false;
            transport::prepare_stream(stream.get(), context.env.write_timeout);
            auto copy = transport::duplicate(stream.get());
            if (!copy) continue; // the client is closed
            auto client = std::make_unique<Client>();
            client->address = address;
            client->stream = std::move(stream);
            client->writer = start_thread(context, [&served = *client] { write_client(served); });
            if (!client->writer.joinable()) continue; // nothing could send to it: closed
            // A peer that leaves closes its queue, which ends its writer too.
            client->reader = start_thread(
                context, [&context, &over, &wake, queue = client->queue, copy = std::move(*copy)] {
                    read_stream(context, copy.get(), over, wake,
                                [&queue](const std::string&) { queue->close(); });
                });
            std::lock_guard lock(clients_mutex);
            clients.push_back(std::move(client));
        }
    });
    if (!acceptor.joinable()) context.fail("accept: no thread");

    // Each client takes the row's frames from a queue of its own, under the row queue's bounds, so
    // a client that stops reading costs only itself: once its queue would drop a frame (or a write
    // to it runs out of time) it is dropped, with one record naming it.
    std::vector<FrameBytes> batch;
    while (!context.stopping() && next_frames(context, batch)) {
        const auto now = context.env.clock->steady();
        Clients behind;
        Clients gone;
        {
            std::lock_guard lock(clients_mutex);
            for (std::size_t i = 0; i < clients.size();) {
                const Offer offered = offer(*clients[i], batch, now);
                if (offered == Offer::Taken) {
                    ++i;
                    continue;
                }
                (offered == Offer::Behind ? behind : gone).push_back(std::move(clients[i]));
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const auto& client : behind) {
            log()->warn("{}: client {} is not taking its frames — dropped",
                        worker_name(context.row), client->address);
            drop_client(*client, true);
        }
        for (const auto& client : gone)
            drop_client(*client, false);
    }
    context.state->connected = false;
    over = true;
    wake.signal();
    join(acceptor);
    Clients left;
    {
        std::lock_guard lock(clients_mutex);
        left.swap(clients);
    }
    for (const auto& client : left)
        drop_client(*client, false);
}

} // namespace proxy
