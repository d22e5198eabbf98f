#pragma once
// The proxy router: one long-lived thread ("mav-proxy") that owns the applied output rows, takes
// every frame of the vehicle link and every frame the rows' peers send, and decides who gets each:
// the vehicle, one row, or every row.
//
//  - Duplicates: a frame whose MAVLink 2 bytes passed less than 100 ms ago is dropped (a
//    forwarding loop, or the same frame over two links); the count is reported every 10 s while
//    it grows, separately for the vehicle link (a radio repeating frames) and for the rows (where a
//    loop shows).
//  - Routes: the (channel, system, component) of every frame accepted is remembered; a message
//    with a target system (commands, missions, parameters, FTP ...) goes only to the channel its
//    target was learned behind, when exactly one channel has it. Everything else is broadcast.
//  - Rows that are not bidirectional only listen: what their peers send is dropped unseen, and
//    REQUEST_DATA_STREAM from any row never reaches anyone (ground stations would fight over the
//    vehicle's stream rates).
//  - Every frame that reaches a row is an unsigned MAVLink 2 frame with the system, component and
//    sequence it arrived with; rows get it through queues that never make the router wait.
//  - The own vehicle's position and velocity go to the CAT-062 sender rows.
//  - The status of every row is published every 100 ms.
//
// The router waits on one queue for control messages and the rows' frames alike, so a vehicle
// frame is routed as soon as it is offered. It wakes on its own only while it has something to do
// (a status that can change because workers run or a message came, tables to clean); otherwise it
// sleeps until the next message.
#include "mavlink/received.hpp"
#include "proxy/mav_frame.hpp"
#include "proxy/shared_slots.hpp"
#include "proxy/worker_frame.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace proxy {

using namespace std::chrono_literals;

inline constexpr std::size_t vehicle_queue_capacity = 128;
inline constexpr auto duplicate_window = 100ms;
inline constexpr auto status_period = 100ms;
inline constexpr auto housekeeping_period = 10s;
inline constexpr auto route_lifetime = 30s;

// Frames for the vehicle link, as MAVLink 2 bytes with the header they came with.
using VehicleQueue = chan::BoundedQueue<mavlink::SharedBytes>;

struct RouteKey {
    std::uint32_t channel = 0;
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    auto operator<=>(const RouteKey&) const = default;
};
using RouteTable = std::map<RouteKey, timebase::SteadyTime>;
using DuplicateTable = std::unordered_map<std::uint64_t, timebase::SteadyTime>;

// The target of a message the router routes by target; component 0 means any.
struct MessageTarget {
    std::uint8_t system = 0;
    std::uint8_t component = 0;
    bool operator==(const MessageTarget&) const = default;
};
std::optional<MessageTarget> message_target(const mavlink::Received& frame);

// The rows as they run: as given while running, every row disabled while stopped.
std::vector<ProxyOutputConfig> effective_cfg(const std::vector<ProxyOutputConfig>& rows,
                                             bool running);

// Routes one frame from channel `source` (0: the vehicle): its `wire` bytes go out as they are,
// its decoded message gives the target. 1 when it was dropped as a duplicate, else 0.
int route_frame(std::vector<OutputSlot>& slots, RouteTable& routes, DuplicateTable& duplicates,
                std::uint32_t source, const mavlink::Received& frame, VehicleQueue& vehicle,
                timebase::SteadyTime now);

// Rebuilds the slots for `rows`: a row equal to a current one but for its name, token and EKF
// aid keeps that slot (worker, counters, texts) and takes the new name, token and aid; any other
// row gets a new slot with the next channel id (never 0). New workers start before the slots no
// longer wanted are stopped.
void apply_outputs(std::vector<OutputSlot>& slots, const std::vector<ProxyOutputConfig>& rows,
                   std::uint32_t& next_channel, const SpawnContext& spawn);

// The status entry of one slot.
ProxyOutputState slot_state(const OutputSlot& slot);

// The vehicle's velocity as last reported (east, north, climb; m/s).
struct Velocity {
    double east = 0;
    double north = 0;
    double climb = 0;
    bool operator==(const Velocity&) const = default;
};

class Router {
public:
    Router(std::shared_ptr<VehicleQueue> vehicle, std::shared_ptr<SharedSlots> shared,
           SpawnContext spawn, const timebase::Clock& clock);
    // Stops every worker.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    void handle(const ControlMsg& message);
    void handle(const SetOutputs& message);
    void handle(const SetRunning& message);
    void handle(const FromFc& message);
    void handle(const InboundFrame& inbound);
    // Table cleaning and the duplicate report when 10 s have passed, and the status when 100 ms
    // have passed.
    void tick();
    // How long the loop may wait for the next message before `tick` has work; none when it has
    // none until a message comes: no row's worker runs, the status shows the last message
    // handled, and the tables are empty. An idle router sleeps until it is told something.
    std::optional<std::chrono::nanoseconds> idle_budget() const;
    // The loop: messages until the queue is closed and empty, then every worker stopped.
    void run(RouterQueue& queue);

    const std::vector<OutputSlot>& slots() const { return slots_; }
    const RouteTable& routes() const { return routes_; }
    const Velocity& velocity() const { return velocity_; }
    // Frames dropped as duplicates since the start, from the vehicle link and from the rows.
    std::uint64_t duplicates_dropped() const {
        return vehicle_duplicates_.dropped + row_duplicates_.dropped;
    }
    bool running() const { return running_; }

private:
    void from_fc(const mavlink::Received& frame, timebase::SteadyTime now);
    void offer_target(const TargetState& target);
    void housekeeping(timebase::SteadyTime now);
    void publish_status();
    bool status_may_change() const;
    bool housekeeping_has_work() const;

    std::shared_ptr<VehicleQueue> vehicle_;
    std::shared_ptr<SharedSlots> shared_;
    SpawnContext spawn_;
    const timebase::Clock& clock_;

    std::vector<OutputSlot> slots_;
    std::vector<ProxyOutputConfig> rows_;
    bool running_ = false;
    std::uint32_t next_channel_ = 1;
    RouteTable routes_;
    DuplicateTable duplicates_;
    // Duplicates are counted by where the dropped copy came in: the vehicle link only repeats
    // what its radio repeats, while a copy coming back through a row is how a loop shows.
    struct DuplicateCount {
        std::uint64_t dropped = 0;
        std::uint64_t reported = 0; // `dropped` at the last warning
        bool grew() const { return dropped > reported; }
    };
    DuplicateCount vehicle_duplicates_;
    DuplicateCount row_duplicates_;
    Velocity velocity_;
    timebase::SteadyTime last_housekeeping_;
    timebase::SteadyTime last_status_;
    bool status_stale_ = false; // a message was handled since the last publication
};

} // namespace proxy
