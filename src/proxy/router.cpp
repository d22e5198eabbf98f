// GCC 12 warns that the vector inside a message moved out of the router's queue may be used
// uninitialised (a known false positive with std::variant in std::optional).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "proxy/router.hpp"

#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "proxy/log.hpp"
#include "proxy/siphash.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace proxy {
namespace {

// target_system and target_component of a message that has both.
template <class Msg>
std::optional<MessageTarget> both(const mavlink::Received& frame) {
    const Msg* msg = frame.as<Msg>();
    // Without a decoded message of this type there is no target, and the frame is broadcast.
    if (msg == nullptr) return std::nullopt;
    return MessageTarget{msg->target_system, msg->target_component};
}

// The target system alone (component 0: any).
template <class Msg>
std::optional<MessageTarget> system_only(const mavlink::Received& frame, std::uint8_t Msg::*field) {
    const Msg* msg = frame.as<Msg>();
    if (msg == nullptr) return std::nullopt;
    return MessageTarget{msg->*field, 0};
}

bool is_request_data_stream(const mavlink::Received& frame) {
    return frame.header.msgid == mavlink::msg::RequestDataStream::msg_id;
}

bool older_than(timebase::SteadyTime then, timebase::SteadyTime now, std::chrono::seconds age) {
    return timebase::whole_seconds(then, now) >= age.count();
}

// A learned route can outlive its row, because applying rows leaves the route table alone. Null is
// therefore an ordinary result, and `deliver` then sends nothing.
OutputSlot* slot_of(std::vector<OutputSlot>& slots, std::uint32_t channel) {
    for (OutputSlot& slot : slots)
        if (slot.channel == channel) return &slot;
    return nullptr;
}

void deliver_to_slot(OutputSlot& slot, const FrameBytes& bytes, timebase::SteadyTime now) {
    if (!slot.row.enabled || !slot.state->connected.load()) return;
    // Rows whose sender takes something other than frames, such as own-ship targets, are passed
    // over here; `offer_target` serves those.
    const auto* frames = std::get_if<Frames>(&slot.sender);
    if (frames == nullptr) return;
    const FrameQueue::Pushed pushed = frames->queue->push(bytes, now);
    if (!pushed.queued) return; // closed
    slot.state->sent.fetch_add(1, std::memory_order_relaxed);
    // The push can take this frame and still report dropped ones, so a single call may raise both
    // counters. The counters order no other data, which is why relaxed increments are enough.
    if (pushed.dropped > 0) {
        slot.state->dropped.fetch_add(pushed.dropped, std::memory_order_relaxed);
        log()->trace("proxy: out queue full on channel {} — dropped", slot.channel);
    }
}

void deliver(std::vector<OutputSlot>& slots, std::uint32_t channel, const FrameBytes& bytes,
             VehicleQueue& vehicle, timebase::SteadyTime now) {
    // Channel 0 is the vehicle and has no slot, so it is handled before the lookup.
    if (channel == 0) {
        vehicle.try_push(bytes); // a stalled vehicle link loses frames, silently
        return;
    }
    if (OutputSlot* slot = slot_of(slots, channel)) deliver_to_slot(*slot, bytes, now);
}

} // namespace

// Decides which messages can be routed to a single channel: a type with no case here yields
// nothing and is broadcast, even if it carries target fields. Adding a case therefore changes who
// receives that message.
std::optional<MessageTarget> message_target(const mavlink::Received& frame) {
    namespace m = mavlink::msg;
    switch (frame.header.msgid) {
    case m::CommandInt::msg_id:
        return both<m::CommandInt>(frame);
    case m::CommandLong::msg_id:
        return both<m::CommandLong>(frame);
    case m::FileTransferProtocol::msg_id:
        return both<m::FileTransferProtocol>(frame);
    case m::ManualControl::msg_id:
        return system_only<m::ManualControl>(frame, &m::ManualControl::target);
    case m::MissionAck::msg_id:
        return both<m::MissionAck>(frame);
    case m::MissionClearAll::msg_id:
        return both<m::MissionClearAll>(frame);
    case m::MissionCount::msg_id:
        return both<m::MissionCount>(frame);
    case m::MissionItem::msg_id:
        return both<m::MissionItem>(frame);
    case m::MissionItemInt::msg_id:
        return both<m::MissionItemInt>(frame);
    case m::MissionRequest::msg_id:
        return both<m::MissionRequest>(frame);
    case m::MissionRequestInt::msg_id:
        return both<m::MissionRequestInt>(frame);
    case m::MissionRequestList::msg_id:
        return both<m::MissionRequestList>(frame);
    case m::ParamRequestList::msg_id:
        return both<m::ParamRequestList>(frame);
    case m::ParamRequestRead::msg_id:
        return both<m::ParamRequestRead>(frame);
    case m::ParamSet::msg_id:
        return both<m::ParamSet>(frame);
    case m::RequestDataStream::msg_id:
        return both<m::RequestDataStream>(frame);
    case m::SetMode::msg_id:
        return system_only<m::SetMode>(frame, &m::SetMode::target_system);
    default:
        return std::nullopt;
    }
}

std::vector<ProxyOutputConfig> effective_cfg(const std::vector<ProxyOutputConfig>& rows,
                                             bool running) {
    std::vector<ProxyOutputConfig> out = rows;
    // Disabling the copies leaves the caller's rows as the operator set them, so a later start
    // brings back exactly the ones that were enabled.
    if (!running)
        for (ProxyOutputConfig& row : out)
            row.enabled = false;
    return out;
}

// Filters by source, learns the route, drops duplicates, then sends to one channel or to all but
// the source. The order matters, since each step relies on what the earlier ones let through.
int route_frame(std::vector<OutputSlot>& slots, RouteTable& routes, DuplicateTable& duplicates,
                std::uint32_t source, const mavlink::Received& frame, VehicleQueue& vehicle,
                timebase::SteadyTime now) {
    const mavlink::Header& header = frame.header;
    if (source != 0) {
        if (is_request_data_stream(frame)) return 0;
        const OutputSlot* from = slot_of(slots, source);
        // Returning before the route is learned keeps listen-only rows out of the table, so a
        // targeted message is not steered to a channel that cannot answer.
        if (from == nullptr || !from->row.bidirectional) return 0;
    }
    // Learned before the duplicate check, so when the same frame arrives over two links both
    // channels are remembered, although only the first copy is forwarded.
    routes[RouteKey{source, header.sysid, header.compid}] = now;

    // Only a message the codec does not know has no MAVLink 2 form.
    if (!frame.wire) {
        log()->trace("proxy: message id {} has no MAVLink 2 form", header.msgid);
        return 0;
    }
    // The key is a hash of the whole wire frame, sequence number included, so a message repeated
    // with a new sequence number counts as fresh. Where the frame came from plays no part, which
    // is how a copy looping back through another channel is caught.
    const auto [entry, fresh] = duplicates.try_emplace(frame_hash(*frame.wire), now);
    if (!fresh) {
        // A dropped copy does not renew the time, so the window runs from the last copy let
        // through. With copies at 0, 60 and 120 ms, the one at 60 is dropped, and the one at 120
        // passes and starts a new window.
        if (now - entry->second < duplicate_window) return 1;
        entry->second = now;
    }
    const FrameBytes& bytes = frame.wire;

    // Target system 0 addresses everyone, so it goes straight to the broadcast.
    if (const auto target = message_target(frame); target && target->system != 0) {
        std::optional<std::uint32_t> only;
        bool several = false;
        for (const auto& [key, heard] : routes) {
            // The source is skipped, so a frame is not sent back where it came from, even if its
            // target was also heard there.
            if (key.channel == source || key.sysid != target->system) continue;
            if (target->component != 0 && key.compid != target->component) continue;
            // Several components behind one channel still count as one channel. For target 1/0,
            // routes (2,1,1) and (2,1,100) give channel 2 alone, while (2,1,1) and (3,1,1) set
            // `several` and lead to a broadcast.
            if (only && *only != key.channel) several = true;
            only = key.channel;
        }
        if (only && !several) {
            deliver(slots, *only, bytes, vehicle, now);
            return 0;
        }
    }

    // Reached for untargeted messages and for targets that are unknown or heard behind more than
    // one channel. A row's frame goes to the vehicle and to the other rows too, so ground stations
    // on different rows hear each other.
    if (source != 0) deliver(slots, 0, bytes, vehicle, now);
    for (OutputSlot& slot : slots)
        if (slot.channel != source) deliver_to_slot(slot, bytes, now);
    return 0;
}

void apply_outputs(std::vector<OutputSlot>& slots, const std::vector<ProxyOutputConfig>& rows,
                   std::uint32_t& next_channel, const SpawnContext& spawn) {
    // Marks slots already claimed, so two identical rows keep two separate slots. It is also
    // tested first in the loop because a claimed slot has been moved from and must not be compared
    // or stopped.
    std::vector<bool> taken(slots.size(), false);
    std::vector<OutputSlot> next;
    next.reserve(rows.size());
    for (const ProxyOutputConfig& row : rows) {
        bool kept = false;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // `enabled` is part of the comparison, so switching a row on or off replaces its slot
            // and its counters start again from zero.
            if (taken[i] || !same_worker(slots[i].row, row)) continue;
            taken[i] = true;
            slots[i].row.name = row.name;
            slots[i].row.token = row.token;
            slots[i].row.ekf_aid = row.ekf_aid;
            next.push_back(std::move(slots[i]));
            kept = true;
            break;
        }
        if (kept) continue;
        next.push_back(spawn_output(row, next_channel, spawn));
        // Wraps past 0 because that id stands for the vehicle: after 4294967295 comes 1.
        next_channel = next_channel == UINT32_MAX ? 1 : next_channel + 1;
    }
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!taken[i]) stop_output(slots[i]);
    slots = std::move(next);
}

// Each value is read on its own while the worker may be running, so the entry is not one
// consistent snapshot; `sent` can be slightly newer than `connected`.
ProxyOutputState slot_state(const OutputSlot& slot) {
    const RowState& state = *slot.state;
    ProxyOutputState out;
    out.label = row_label(slot.row);
    out.kind = slot.row.kind;
    out.enabled = slot.row.enabled;
    out.connected = state.connected.load();
    out.error = state.error.get();
    out.detail = state.detail.get();
    out.sent = state.sent.load();
    out.received = state.received.load();
    out.dropped = state.dropped.load();
    out.count = state.count.load();
    out.refused = state.refused.load();
    out.no_listener = state.no_listener.load();
    return out;
}

// --- Router --------------------------------------------------------------------------------------

Router::Router(std::shared_ptr<VehicleQueue> vehicle, std::shared_ptr<SharedSlots> shared,
               SpawnContext spawn, const timebase::Clock& clock)
    : vehicle_(std::move(vehicle)), shared_(std::move(shared)), spawn_(std::move(spawn)),
      clock_(clock), last_housekeeping_(clock.steady()), last_status_(clock.steady()) {}

Router::~Router() {
    for (OutputSlot& slot : slots_)
        stop_output(slot);
}

void Router::handle(const ControlMsg& message) {
    std::visit([&](const auto& m) { handle(m); }, message);
}

void Router::handle(const SetOutputs& message) {
    status_stale_ = true;
    // Kept as given, not as applied, so that rows set while stopped can be enabled by a later
    // SetRunning.
    rows_ = message.rows;
    apply_outputs(slots_, effective_cfg(rows_, running_), next_channel_, spawn_);
}

void Router::handle(const SetRunning& message) {
    status_stale_ = true;
    // Applying again would change nothing, as the rows were last applied with this same running
    // state.
    if (message.running == running_) return;
    apply_outputs(slots_, effective_cfg(rows_, message.running), next_channel_, spawn_);
    running_ = message.running;
}

void Router::handle(const FromFc& message) {
    status_stale_ = true;
    if (message.frame) from_fc(*message.frame, clock_.steady());
}

void Router::handle(const InboundFrame& inbound) {
    status_stale_ = true;
    const MavFrame& in = inbound.frame;
    const mavlink::Header header{2, in.sysid, in.compid, in.seq, in.msgid};
    auto received = mavlink::receive_payload(header, in.payload);
    if (!received) {
        log()->trace("proxy serialize: {}", received.error());
        // Without wire bytes `route_frame` learns the sender's channel and then stops, so nothing
        // is forwarded.
        received = mavlink::Received{header, nullptr, {}}; // still a route
    }
    row_duplicates_.dropped += static_cast<std::uint64_t>(route_frame(
        slots_, routes_, duplicates_, inbound.channel, *received, *vehicle_, clock_.steady()));
}

void Router::from_fc(const mavlink::Received& frame, timebase::SteadyTime now) {
    namespace m = mavlink::msg;
    if (const auto* hud = frame.as<m::VfrHud>()) {
        // Heading is in degrees clockwise from north, so sine gives east and cosine north: 10 m/s
        // at 90 degrees becomes east 10, north 0.
        const double heading = hud->heading * std::numbers::pi / 180.0;
        velocity_ = Velocity{hud->groundspeed * std::sin(heading),
                             hud->groundspeed * std::cos(heading), hud->climb};
    } else if (const auto* position = frame.as<m::GlobalPositionInt>()) {
        const m::GlobalPositionInt& pos = *position;
        // The message gives cm/s with x north, y east and z down, hence the swapped order and the
        // negative divisor: vx 500, vy 0, vz -200 becomes north 5, east 0, climb 2.
        const Velocity reported{pos.vy / 100.0, pos.vx / 100.0, pos.vz / -100.0};
        // An all-zero report leaves the last velocity in place, so one taken from VFR_HUD still
        // goes out with the position.
        if (std::hypot(reported.east, reported.north, reported.climb) > 1e-6) velocity_ = reported;
        // Scales degrees times 1e7 and millimetres to degrees and metres: lat 473977420 becomes
        // 47.397742, alt 488000 becomes 488.
        offer_target(TargetState{pos.lat / 1e7, pos.lon / 1e7, pos.alt / 1000.0, velocity_.east,
                                 velocity_.north, velocity_.climb});
    }
    // Reached for every vehicle frame, including the two types read above, which are forwarded
    // like the rest.
    vehicle_duplicates_.dropped += static_cast<std::uint64_t>(
        route_frame(slots_, routes_, duplicates_, 0, frame, *vehicle_, now));
}

void Router::offer_target(const TargetState& target) {
    for (OutputSlot& slot : slots_) {
        if (!slot.row.enabled || !slot.state->connected.load()) continue;
        const auto* targets = std::get_if<Targets>(&slot.sender);
        if (targets == nullptr) continue;
        if (targets->queue->try_push(target) == TargetQueue::Push::Dropped)
            slot.state->dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void Router::tick() {
    const auto now = clock_.steady();
    // Cleaning is measured in whole seconds, while the status below needs the exact difference
    // because its period is under a second.
    if (older_than(last_housekeeping_, now,
                   std::chrono::duration_cast<std::chrono::seconds>(housekeeping_period)))
        housekeeping(now);
    if (now - last_status_ >= status_period) {
        publish_status();
        last_status_ = now;
    }
}

bool Router::status_may_change() const {
    // A worker changes its counters and texts without sending the router a message, so the status
    // has to be published periodically while any worker thread is still unjoined.
    return status_stale_ || std::any_of(slots_.begin(), slots_.end(), [](const OutputSlot& slot) {
               return slot.thread.joinable();
           });
}

bool Router::housekeeping_has_work() const {
    return !routes_.empty() || !duplicates_.empty() || vehicle_duplicates_.grew() ||
           row_duplicates_.grew();
}

std::optional<std::chrono::nanoseconds> Router::idle_budget() const {
    const auto now = clock_.steady();
    std::optional<timebase::SteadyTime> due;
    // `tick` uses the same two deadlines, so a change to one of its conditions must be matched
    // here or the loop oversleeps or spins.
    if (status_may_change()) due = last_status_ + status_period;
    if (housekeeping_has_work()) {
        // Due once whole seconds elapsed reach the period.
        const auto cleaning = last_housekeeping_ + housekeeping_period;
        due = due ? std::min(*due, cleaning) : cleaning;
    }
    if (!due) return std::nullopt;
    // An overdue deadline gives zero, not a negative wait. With the last status at 0 ms, the wait
    // is 70 ms at 30 ms and zero at 130 ms.
    return std::max<std::chrono::nanoseconds>(*due - now, std::chrono::nanoseconds::zero());
}

void Router::housekeeping(timebase::SteadyTime now) {
    // Ages are checked only at each cleaning, so a route silent for 29 s survives and goes at the
    // next one, about 10 s later.
    std::erase_if(routes_, [&](const auto& entry) {
        return older_than(entry.second, now,
                          std::chrono::duration_cast<std::chrono::seconds>(route_lifetime));
    });
    // One second is well beyond the 100 ms window, so no entry still needed to recognise a
    // duplicate is removed.
    std::erase_if(duplicates_, [&](const auto& entry) {
        return older_than(entry.second, now, std::chrono::seconds(1));
    });
    // Reports only the growth since the last warning: with 12 dropped and 5 already reported it
    // says 7, and it stays quiet until the count grows again.
    if (vehicle_duplicates_.grew()) {
        log()->warn("proxy: {} duplicate frames from the vehicle link dropped (a radio on the "
                    "link repeating frames)",
                    vehicle_duplicates_.dropped - vehicle_duplicates_.reported);
        vehicle_duplicates_.reported = vehicle_duplicates_.dropped;
    }
    if (row_duplicates_.grew()) {
        log()->warn("proxy: {} looped/duplicate frames from output rows dropped — check outputs "
                    "for a loop (e.g. UDP Client dialing our own UDP Server)",
                    row_duplicates_.dropped - row_duplicates_.reported);
        row_duplicates_.reported = row_duplicates_.dropped;
    }
    last_housekeeping_ = now;
}

void Router::publish_status() {
    status_stale_ = false;
    ProxyStatus status;
    status.running = running_;
    status.outputs.reserve(slots_.size());
    for (const OutputSlot& slot : slots_)
        status.outputs.push_back(slot_state(slot));
    // Locked only once the new status is complete, so readers wait for a move and not for the
    // collecting of every row.
    std::unique_lock lock(shared_->status.mutex);
    shared_->status.status = std::move(status);
}

void Router::run(RouterQueue& queue) {
    for (;;) {
        const auto budget = idle_budget();
        // No budget means nothing is due, so the wait is open-ended and ends with a message or the
        // closing of the queue.
        auto message = budget ? queue.pop_for(*budget) : queue.pop();
        if (message) {
            std::visit([&](const auto& m) { handle(m); }, *message);
        } else if (queue.is_closed()) {
            break;
        }
        // Runs after each message as well as after a timeout, so steady traffic cannot hold back
        // the status or the cleaning.
        tick();
    }
}

} // namespace proxy
