#pragma once
// The frame every output row's worker runs in: the row's slot in the router (how the router feeds
// the row, and the row state the status reads), the messages between the handle, the router and
// the workers, the start of a worker on its own named thread, and the rules every worker body
// keeps.
//
// Rules of a worker body:
//  - a stop is seen within 200 ms: the MAVLink rows over IP sleep on their queue and sockets and
//    are woken by the stop (the router closes the queue, the worker wakes its readers); the other
//    kinds wait at most 200 ms at a time;
//  - a failure to resolve, bind, open or connect becomes the row's one-line error text ("bind: {}",
//    "connect: {}" ...), the connected flag is cleared, and the body tries again after a
//    stop-aware wait; only the stop flag ends it;
//  - a success sets the connected flag (when the row can carry traffic) and clears the error;
//  - a UDP datagram that no program took (`transport::is_refusal`) is no failure: it is counted in
//    the row's `refused` and the row goes on sending on the same socket (`ListenerWatch`);
//  - it ends when the stop flag is set or its queue from the router is closed, clearing the
//    connected flag and joining every thread it started.
#include "mavlink/received.hpp"
#include "proxy/formats/tracks.hpp"
#include "proxy/frame_queue.hpp"
#include "proxy/mav_frame.hpp"
#include "proxy/output_config.hpp"
#include "proxy/shared_slots.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr std::size_t target_queue_capacity = 8;
// The longest a worker goes without looking at its stop flag.
inline constexpr auto stop_check_period = 200ms;
// The wait after a failed resolve, bind, open or connect.
inline constexpr std::chrono::milliseconds retry_wait = 1s;

// --- Messages -----------------------------------------------------------------------------------

struct SetOutputs {
    std::vector<ProxyOutputConfig> rows;
};
struct SetRunning {
    bool running = false;
};
struct FromFc {
    mavlink::ReceivedPtr frame; // the session loop's record, shared as it is
};
using ControlMsg = std::variant<SetOutputs, SetRunning, FromFc>;

// A frame a worker received from its row's peer. Channel 0 is the vehicle link; rows count from 1.
struct InboundFrame {
    std::uint32_t channel = 0;
    MavFrame frame;
};

// The router's one input queue: control messages from the handle and frames from the workers, in
// the order they came, so that a vehicle frame never waits for a worker's frame or a time-out.
using RouterMsg = std::variant<SetOutputs, SetRunning, FromFc, InboundFrame>;
using RouterQueue = chan::Channel<RouterMsg>;

// What a worker's readers hand the router. Never waits; a closed router drops the frame.
class InboundSender {
public:
    InboundSender() = default;
    explicit InboundSender(std::shared_ptr<RouterQueue> queue) : queue_(std::move(queue)) {}
    void send(InboundFrame frame) const {
        if (queue_) queue_->push(RouterMsg(std::move(frame)));
    }

private:
    std::shared_ptr<RouterQueue> queue_;
};

// --- Row state ----------------------------------------------------------------------------------

// An optional one-line text behind a reader-writer lock, written whole and copied whole.
class TextCell {
public:
    void set(std::optional<std::string> text) {
        std::unique_lock lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> get() const {
        std::shared_lock lock(mutex_);
        return text_;
    }

private:
    mutable std::shared_mutex mutex_;
    std::optional<std::string> text_;
};

// Replaces a row's error text (none clears it).
inline void set_err(TextCell& cell, std::optional<std::string> text) {
    cell.set(std::move(text));
}

// What the router, the row's worker threads and the status share about one row.
struct RowState {
    std::atomic<bool> connected{false};
    TextCell error;
    TextCell detail;
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> count{0};
    // Datagrams of a row that sends over UDP which no program took (`transport::is_refusal`), and
    // whether they keep coming (`ListenerWatch`).
    std::atomic<std::uint64_t> refused{0};
    std::atomic<bool> no_listener{false};
    std::atomic<bool> stop{false};
};

// How long a UDP row goes on saying that nothing listens after the last refusal. A refusal is
// told at the send after the refused datagram (which the telling send does not carry), and a
// peer's system answers at least once a second under its rate limit, so a row that sends once a
// second (CAT-062) hears one every two seconds; a longer silence means the datagrams are taken
// again, or none was sent.
inline constexpr auto listener_quiet = 5s;

// Keeps a UDP row's `no_listener` flag: set by a refusal, cleared after `listener_quiet` without
// one. The row's sending thread calls `update` after each batch it sends (or, on a row that sends
// on a clock, at least every 200 ms); any of its threads counts a refusal in `RowState::refused`.
class ListenerWatch {
public:
    // Whether nothing listens, from the row's refusal count at `now`.
    bool absent(std::uint64_t refused, timebase::SteadyTime now);
    // `absent` written to the row's flag.
    void update(RowState& state, timebase::SteadyTime now);

private:
    std::uint64_t seen_ = 0;
    std::optional<timebase::SteadyTime> last_refusal_;
};

using TargetQueue = chan::BoundedQueue<TargetState>;

// How the router feeds a row: MAVLink frames, or the own vehicle for CAT-062 senders.
struct Frames {
    std::shared_ptr<FrameQueue> queue;
};
struct Targets {
    std::shared_ptr<TargetQueue> queue;
};
using SlotSender = std::variant<Frames, Targets>;

struct OutputSlot {
    SlotSender sender;
    ProxyOutputConfig row; // as applied
    std::shared_ptr<RowState> state = std::make_shared<RowState>();
    std::thread thread; // not joinable for an idle slot
    std::uint32_t channel = 0;
};

// --- Workers ------------------------------------------------------------------------------------

// A stream write that cannot go on for this long fails: a peer that stops reading costs its
// connection, not the row.
inline constexpr auto stream_write_timeout = 2s;

// How a worker waits and tells the time; tests replace them.
struct WorkerEnv {
    const timebase::Clock* clock = &timebase::system();
    std::chrono::milliseconds write_timeout = stream_write_timeout;
    // Waits `duration` unless the stop flag is set first (seen within 200 ms).
    std::function<void(const std::atomic<bool>& stop, std::chrono::milliseconds duration)> wait;
};

// Sleeps `duration` in slices of at most 200 ms through `sleep`, ending after the slice in which
// the stop flag is seen set.
void stop_aware_wait(const std::atomic<bool>& stop, std::chrono::milliseconds duration,
                     const std::function<void(std::chrono::milliseconds)>& sleep);
// The environment of the program: the system clock and real sleeps.
WorkerEnv system_worker_env();

// Everything a worker body gets from `spawn_output`.
struct WorkerContext {
    ProxyOutputConfig row;
    std::uint32_t channel = 0;
    std::shared_ptr<RowState> state;
    std::shared_ptr<FrameQueue> frames;   // MAVLink kinds
    std::shared_ptr<TargetQueue> targets; // CAT-062 Client and Publish
    InboundSender inbound;
    std::shared_ptr<SharedSlots> shared;
    WorkerEnv env;

    bool stopping() const { return state->stop.load(); }
    void wait(std::chrono::milliseconds duration) const { env.wait(state->stop, duration); }
    void fail(std::string text) const;
    void succeed() const;
};

using WorkerBody = std::function<void(WorkerContext&)>;
// The body of each kind, by kind number; an empty entry runs no worker.
using BodyTable = std::array<WorkerBody, proxy_kind_count>;

// The body of every kind of row; the web-sharing row has none. `rendezvous` gives the P2P share
// its rendezvous base URL at every attempt (empty: only the environment's).
BodyTable standard_bodies(std::function<std::string()> rendezvous = {});

// What `spawn_output` needs besides the row.
struct SpawnContext {
    InboundSender inbound;
    std::shared_ptr<SharedSlots> shared;
    std::shared_ptr<const BodyTable> bodies;
    WorkerEnv env;
};

// "mav-out-{kind}-{label}": the worker's full name (log records); the thread's system name is
// its first 15 bytes.
std::string worker_name(const ProxyOutputConfig& row);

// A new slot for the row with fresh row state. An enabled row of a kind with a body gets its
// queue and a worker thread; a disabled row, the web-sharing row and kinds without a body get an
// idle slot whose queue is closed (deliveries to it do nothing and count nothing).
OutputSlot spawn_output(const ProxyOutputConfig& row, std::uint32_t channel,
                        const SpawnContext& context);

// Sets the stop flag, closes the row's queue and waits for its worker to end.
void stop_output(OutputSlot& slot);

} // namespace proxy
