#pragma once
// A running peer-to-peer connection: the connection task that pumps bytes between the data
// channel "mavlink" and two chunk queues, and the handles blocking code holds.
//
// The channel is a byte stream: message boundaries mean nothing. Inbound, each message becomes one
// chunk in a queue of 512 that never blocks the runtime (a full queue drops and counts). Outbound,
// the writer waits for room in a queue of 64 chunks; chunks already waiting leave together as one
// message of about 8 KiB.
#include "link/p2p/runtime.hpp"
#include "link/p2p/webrtc_stack.hpp"
#include "util/channel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace p2p {

using namespace std::chrono_literals;

using Chunk = std::vector<std::uint8_t>;

inline constexpr std::size_t inbound_capacity = 512;
inline constexpr std::size_t outbound_capacity = 64;
// Waiting outbound chunks are joined until a message holds at least this many bytes.
inline constexpr std::size_t batch_bytes = 8192;
// The largest message the data channel carries; a batch never grows past it.
inline constexpr std::size_t max_message_bytes = 65536;
// Every 256th inbound drop (the 1st, 257th, ...) is logged.
inline constexpr std::uint64_t drop_warning_period = 256;
// How long the answering side waits for the peer to announce its channel.
inline constexpr auto channel_announce_timeout = 30s;
// How long closing waits for the connection task before the runtime is shut down.
inline constexpr auto guard_close_timeout = 5s;
// How long the task waits for the data channel to confirm a requested close before it closes
// the peer connection anyway (which the peer notices just as well). GStreamer's channel close
// now and then never completes.
inline constexpr auto channel_close_grace = 1s;

// Flags of one connection; never cleared once set.
struct ConnFlags {
    std::atomic<bool> open{false};   // the data channel reported open
    std::atomic<bool> closed{false}; // the connection failed, was closed, or its task ended
};

using InboundQueue = chan::BoundedQueue<Chunk>;

// The outbound chunk queue: bounded, and its producer waits for room.
class OutboundQueue {
public:
    explicit OutboundQueue(std::size_t capacity = outbound_capacity) : capacity_(capacity) {}
    // Waits while the queue is full. False once the queue is closed (the chunk is dropped).
    bool push_wait(Chunk chunk);
    enum class Push { Queued, Full, Closed };
    // Waits at most `timeout` for room; the chunk is taken only when Queued.
    Push push_for(Chunk& chunk, std::chrono::milliseconds timeout);
    // Waits for a chunk; empty once the queue is closed and empty.
    std::optional<Chunk> pop();
    std::optional<Chunk> try_pop();
    void close();
    bool is_closed() const;
    std::size_t size() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> items_;
    bool closed_ = false;
};

// What the connection task waits for: the channel the peer announced, the channel's own events,
// and the owner's request to close.
struct AnnouncedChannel {
    std::shared_ptr<DataChannel> channel;
};
struct CloseRequest {};
using ConnEvent = std::variant<AnnouncedChannel, ChannelEvent, CloseRequest>;
using ConnInbox = chan::Channel<ConnEvent>;

using RouteSlot = chan::Slot<std::string>;

// The description of the chosen network path, "{local} <-> {remote}", each side "{type}
// {address}:{port}" ("?" and "n/a" when the report lacks a candidate).
struct Route {
    std::string text;
    // The debug record when a side stayed unresolved.
    std::optional<std::string> unresolved;
};
// Nothing when the report has no nominated candidate pair.
std::optional<Route> describe_route(const StatsReport& report);

struct ConnTaskIo {
    std::shared_ptr<PeerConnection> peer;
    std::shared_ptr<DataChannel> channel; // the offering side's own; empty: wait for the peer's
    std::shared_ptr<ConnInbox> inbox;
    std::shared_ptr<InboundQueue> inbound;
    std::shared_ptr<OutboundQueue> outbound;
    std::shared_ptr<ConnFlags> flags;
    std::shared_ptr<RouteSlot> route;
    Runtime::Spawner spawn; // where the outbound pump runs
    std::chrono::milliseconds announce_timeout = channel_announce_timeout;
    std::chrono::milliseconds close_grace = channel_close_grace;
};

// The connection task: runs until the data channel closes, the owner asks to close, or the
// inbox is closed by the runtime's shutdown. Ends with `closed` set, the peer connection closed
// and the inbound queue closed (the reader sees the end once it has read what is left).
void conn_task(ConnTaskIo io);

// Sends every chunk of the outbound queue, batched, until the queue closes or a send fails (the
// queue is then closed so the writer learns of it).
void outbound_pump(std::shared_ptr<DataChannel> channel, std::shared_ptr<OutboundQueue> outbound);

// Owner of one connection's machinery.
class P2pGuard {
public:
    P2pGuard() = default;
    P2pGuard(std::unique_ptr<Runtime> runtime, std::shared_ptr<ConnInbox> inbox, TaskHandle task,
             std::shared_ptr<ConnFlags> flags, std::shared_ptr<RouteSlot> route,
             std::chrono::milliseconds close_timeout = guard_close_timeout);
    P2pGuard(P2pGuard&&) noexcept = default;
    P2pGuard& operator=(P2pGuard&& other) noexcept;
    P2pGuard(const P2pGuard&) = delete;
    P2pGuard& operator=(const P2pGuard&) = delete;
    ~P2pGuard(); // closes

    // Asks the connection task to close, waits for it up to the close time-out, then shuts the
    // runtime down. Later calls do nothing. True when the task ended within the time-out (or
    // nothing was open), false when the runtime's shutdown had to end it.
    bool close();
    // The network path, empty until the channel has opened and the path is known.
    std::string route() const;
    bool is_closed() const;

private:
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<ConnInbox> inbox_;
    TaskHandle task_;
    std::shared_ptr<ConnFlags> flags_;
    std::shared_ptr<RouteSlot> route_;
    std::chrono::milliseconds close_timeout_ = guard_close_timeout;
};

// The reading end of the inbound queue. Dropping it closes the queue (later chunks are dropped).
class P2pReceiver {
public:
    P2pReceiver(std::shared_ptr<InboundQueue> queue, std::shared_ptr<ConnFlags> flags)
        : queue_(std::move(queue)), flags_(std::move(flags)) {}
    P2pReceiver(P2pReceiver&&) noexcept = default;
    P2pReceiver& operator=(P2pReceiver&&) noexcept = default;
    ~P2pReceiver();

    InboundQueue& queue() const { return *queue_; }
    bool closed() const { return flags_->closed.load(); }

private:
    std::shared_ptr<InboundQueue> queue_;
    std::shared_ptr<ConnFlags> flags_;
};

// The writing end of the outbound queue. Dropping it closes the queue, which ends the pump once
// it has sent what is waiting.
class P2pSender {
public:
    P2pSender(std::shared_ptr<OutboundQueue> queue, std::shared_ptr<ConnFlags> flags)
        : queue_(std::move(queue)), flags_(std::move(flags)) {}
    P2pSender(P2pSender&&) noexcept = default;
    P2pSender& operator=(P2pSender&&) noexcept = default;
    ~P2pSender();

    OutboundQueue& queue() const { return *queue_; }
    bool closed() const { return flags_->closed.load(); }

private:
    std::shared_ptr<OutboundQueue> queue_;
    std::shared_ptr<ConnFlags> flags_;
};

// A connection whose data channel is open.
struct P2pConn {
    P2pGuard guard;
    P2pReceiver receiver;
    P2pSender sender;
};

} // namespace p2p
