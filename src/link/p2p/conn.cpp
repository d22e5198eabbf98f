/*
 * Moves bytes between a WebRTC data channel and two bounded chunk queues, and takes the connection
 * down in order. Channel events, the peer's announced channel and the owner's close request all
 * arrive in one inbox, read by the connection task; a second task, the pump, drains the outbound
 * queue into channel messages. The task stops the pump by closing the outbound queue, and a failed
 * send closes the same queue so the writer notices. The guard pushes a close request, waits for
 * the task, then shuts the runtime down.
 */
#include "link/p2p/conn.hpp"

#include "link/p2p/log.hpp"

#include <fmt/format.h>

namespace p2p {
namespace {

constexpr std::string_view local_prefix = "RTCLocalIceCandidate_";
constexpr std::string_view remote_prefix = "RTCRemoteIceCandidate_";

// Accepts an id with or without the prefix: wanted "abc" matches "abc" and
// "RTCLocalIceCandidate_abc". The size check demands exactly prefix plus id; without it, an entry
// with extra characters in between would match too.
bool id_matches(const std::string& entry, const std::string& wanted, std::string_view prefix) {
    return entry == wanted || (entry.size() == prefix.size() + wanted.size() &&
                               entry.starts_with(prefix) && entry.ends_with(wanted));
}

std::string describe_candidate(const CandidateStats& c) {
    return fmt::format("{} {}:{}", candidate_type_word(c.type), c.address.value_or("?"), c.port);
}

} // namespace

// --- outbound queue ----------------------------------------------------------------------------

bool OutboundQueue::push_wait(Chunk chunk) {
    {
        std::unique_lock lock(mutex_);
        // Closing also satisfies the wait, otherwise a producer blocked on a full queue would stay
        // blocked after close().
        changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(chunk));
    }
    // Producers and consumers share one condition variable, so all are woken; notify_one could
    // pick another producer and leave the consumer asleep.
    changed_.notify_all();
    return true;
}

OutboundQueue::Push OutboundQueue::push_for(Chunk& chunk, std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; }))
            return Push::Full;
        if (closed_) return Push::Closed;
        items_.push_back(std::move(chunk));
    }
    changed_.notify_all();
    return Push::Queued;
}

std::optional<Chunk> OutboundQueue::pop() {
    std::optional<Chunk> out;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        // Tests the items and not closed_, so chunks queued before close() are still handed out
        // before the caller gets nothing.
        if (items_.empty()) return std::nullopt;
        out = std::move(items_.front());
        items_.pop_front();
    }
    changed_.notify_all();
    return out;
}

std::optional<Chunk> OutboundQueue::try_pop() {
    std::optional<Chunk> out;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        out = std::move(items_.front());
        items_.pop_front();
    }
    changed_.notify_all();
    return out;
}

void OutboundQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool OutboundQueue::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t OutboundQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

// --- route -------------------------------------------------------------------------------------

std::optional<Route> describe_route(const StatsReport& report) {
    const CandidatePairStats* pair = nullptr;
    for (const auto& p : report.pairs) {
        if (p.nominated) {
            pair = &p;
            break;
        }
    }
    if (pair == nullptr) return std::nullopt;

    std::optional<std::string> local;
    std::optional<std::string> remote;
    for (const auto& c : report.candidates) {
        if (c.local && !local && id_matches(c.id, pair->local_id, local_prefix))
            local = describe_candidate(c);
        if (!c.local && !remote && id_matches(c.id, pair->remote_id, remote_prefix))
            remote = describe_candidate(c);
    }
    Route route;
    if (!local || !remote) {
        std::string entries;
        for (const auto& c : report.candidates) {
            if (!entries.empty()) entries += ' ';
            entries += fmt::format("{}:{}", c.local ? "L" : "R", c.id);
        }
        route.unresolved = fmt::format("p2p: unresolved candidate (pair local={} remote={}); "
                                       "report has {}",
                                       pair->local_id, pair->remote_id, entries);
    }
    route.text = fmt::format("{} <-> {}", local.value_or("?"), remote.value_or("n/a"));
    return route;
}

// --- connection task ---------------------------------------------------------------------------

void outbound_pump(std::shared_ptr<DataChannel> channel, std::shared_ptr<OutboundQueue> outbound) {
    std::optional<Chunk> carried; // a chunk that did not fit into the previous message
    for (;;) {
        Chunk batch;
        if (carried) {
            batch = std::move(*carried);
            carried.reset();
        } else if (auto first = outbound->pop()) {
            batch = std::move(*first);
        } else {
            return; // every sender is gone
        }
        // The size is tested before a chunk is added, so waiting chunks of 3000 bytes leave as one
        // message of 9000: 3000 and 6000 are below 8192, 9000 is not.
        while (batch.size() < batch_bytes) {
            auto next = outbound->try_pop();
            if (!next) break;
            // With 8000 bytes in the batch, a 60000-byte chunk would make 68000, above 65536, so
            // it is held back whole and starts the next batch, which keeps the byte order.
            if (batch.size() + next->size() > max_message_bytes) {
                carried = std::move(next);
                break;
            }
            batch.insert(batch.end(), next->begin(), next->end());
        }
        // Only a single chunk larger than a message is split; the receiver re-frames the bytes.
        for (std::size_t offset = 0; offset < batch.size(); offset += max_message_bytes) {
            // A chunk of 150000 bytes goes out as 65536, 65536 and 18928.
            const std::size_t n = std::min(max_message_bytes, batch.size() - offset);
            auto sent = channel->send(std::span(batch).subspan(offset, n));
            if (!sent) {
                log()->error("p2p: data channel send failed: {}", sent.error());
                // Makes the writer's next push_wait() return false and wakes one blocked on a full
                // queue; chunks still queued or carried are not sent.
                outbound->close();
                return;
            }
        }
    }
}

namespace {

// Lives for one connection inside conn_task(). Its methods run on that one thread, so dropped_ and
// opened_ need no lock; other threads see its results through the shared queues, flags and route
// slot.
class ConnTask {
public:
    explicit ConnTask(ConnTaskIo io) : io_(std::move(io)) {}

    void run() {
        if (!io_.channel && !wait_for_channel()) {
            io_.peer->close();
            end();
            return;
        }
        if (io_.channel) {
            // The sink holds the inbox itself and not this, so it stays valid if the channel
            // outlives the task object.
            auto inbox = io_.inbox;
            io_.channel->set_event_sink(
                [inbox](ChannelEvent event) { inbox->push(std::move(event)); });
            // The pump blocks in pop() and so needs a task of its own; run here, it would keep
            // event_loop() from seeing messages and close requests.
            io_.spawn([channel = io_.channel, outbound = io_.outbound] {
                outbound_pump(channel, outbound);
            });
            event_loop();
        }
        end();
    }

private:
    // The answering side: the channel the peer announces. False when the task should end.
    bool wait_for_channel() {
        // One deadline for the whole wait, so events that are passed over do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + io_.announce_timeout;
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) return false;
            auto event = io_.inbox->pop_for(left);
            if (!event) return false; // time-out, or the runtime is shutting down
            if (auto* announced = std::get_if<AnnouncedChannel>(&*event)) {
                io_.channel = std::move(announced->channel);
                return io_.channel != nullptr;
            }
            if (std::holds_alternative<CloseRequest>(*event)) return false;
        }
    }

    void event_loop() {
        std::optional<std::chrono::steady_clock::time_point> close_deadline;
        for (;;) {
            std::optional<ConnEvent> event;
            if (close_deadline) {
                const auto left = *close_deadline - std::chrono::steady_clock::now();
                if (left <= left.zero()) return;
                event = io_.inbox->pop_for(left);
            } else {
                event = io_.inbox->pop();
            }
            if (!event) return; // the close grace is over, or the runtime is shutting down
            if (std::holds_alternative<CloseRequest>(*event)) {
                io_.channel->close(); // the channel's Close event ends the loop
                // Set once, so repeated requests cannot put off the end: with the default grace of
                // 1 s, a second request after 0.6 s leaves 0.4 s.
                if (!close_deadline)
                    close_deadline = std::chrono::steady_clock::now() + io_.close_grace;
                continue;
            }
            const auto* channel_event = std::get_if<ChannelEvent>(&*event);
            if (channel_event == nullptr) continue; // a second announcement: not ours
            switch (channel_event->kind) {
            case ChannelEvent::Kind::Message:
                on_message(channel_event->bytes);
                break;
            case ChannelEvent::Kind::Open:
                on_open();
                break;
            case ChannelEvent::Kind::Close:
                return;
            case ChannelEvent::Kind::Error:
            case ChannelEvent::Kind::Closing:
            case ChannelEvent::Kind::BufferedAmountLow:
                break;
            }
        }
    }

    void on_message(const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty()) return; // carries nothing in a byte stream
        if (io_.inbound->try_push(Chunk(bytes)) == InboundQueue::Push::Queued) return;
        ++dropped_;
        if (dropped_ % drop_warning_period == 1)
            log()->warn("p2p: inbound queue full, {} frames dropped", dropped_);
    }

    // The path is described before `open` is set, so the owner finds the route as soon as
    // the set-up returns.
    void on_open() {
        if (opened_) return; // a channel reports open once; described once all the same
        opened_ = true;
        describe_path();
        io_.flags->open = true;
    }

    // Best effort: without stats or a nominated pair the slot stays unset, yet on_open() still
    // marks the connection open.
    void describe_path() {
        auto report = io_.peer->stats();
        if (!report) return;
        auto route = describe_route(*report);
        if (!route) return;
        if (route->unresolved) log()->debug("{}", *route->unresolved);
        io_.route->set(route->text);
        log()->info("p2p: connected via {}", route->text);
    }

    void end() {
        // The outbound queue closes first, which wakes the pump and a writer waiting for room. The
        // closed flag is set before the inbound queue closes, so a reader woken by that already
        // finds it set.
        io_.outbound->close();
        io_.peer->close();
        io_.flags->closed = true;
        io_.inbound->close();
    }

    ConnTaskIo io_;
    std::uint64_t dropped_ = 0;
    bool opened_ = false;
};

} // namespace

void conn_task(ConnTaskIo io) {
    ConnTask(std::move(io)).run();
}

// --- handles -----------------------------------------------------------------------------------

P2pGuard::P2pGuard(std::unique_ptr<Runtime> runtime, std::shared_ptr<ConnInbox> inbox,
                   TaskHandle task, std::shared_ptr<ConnFlags> flags,
                   std::shared_ptr<RouteSlot> route, std::chrono::milliseconds close_timeout)
    : runtime_(std::move(runtime)), inbox_(std::move(inbox)), task_(std::move(task)),
      flags_(std::move(flags)), route_(std::move(route)), close_timeout_(close_timeout) {}

// Closes the connection held so far, which can block for the close time-out; plain member moves
// would drop its runtime without a close request. The source keeps a null runtime_, so its own
// close() does nothing.
P2pGuard& P2pGuard::operator=(P2pGuard&& other) noexcept {
    if (this != &other) {
        close();
        runtime_ = std::move(other.runtime_);
        inbox_ = std::move(other.inbox_);
        task_ = std::move(other.task_);
        flags_ = std::move(other.flags_);
        route_ = std::move(other.route_);
        close_timeout_ = other.close_timeout_;
    }
    return *this;
}

P2pGuard::~P2pGuard() {
    close();
}

// runtime_ marks whether there is anything to close. It is reset at the end, so a second call
// returns true even when the first returned false.
bool P2pGuard::close() {
    if (!runtime_) return true;
    if (inbox_) inbox_->push(CloseRequest{});
    const bool ended = task_.wait_for(close_timeout_);
    runtime_->shutdown();
    runtime_.reset();
    return ended;
}

std::string P2pGuard::route() const {
    if (!route_) return {};
    return route_->peek().value_or(std::string());
}

// A default-constructed or moved-from guard has no flags and counts as closed. Otherwise true can
// come before the task has ended, because the peer connection's state handler sets the flag too.
bool P2pGuard::is_closed() const {
    return !flags_ || flags_->closed.load();
}

// Moving leaves queue_ null, so the moved-from object does not close the queue that its successor
// is still reading.
P2pReceiver::~P2pReceiver() {
    if (queue_) queue_->close();
}

P2pSender::~P2pSender() {
    if (queue_) queue_->close();
}

} // namespace p2p
