/*
 * Carries a DroneCAN session over a MAVLink link: the autopilot is asked to forward one CAN bus,
 * and the station takes part on it as a node. Received CAN frames feed the session's reassembler,
 * and each finished transfer is answered, recorded in the vehicle state or dropped. The periodic
 * step must be called regularly, since it repeats the forward request, announces the station and
 * asks newly seen nodes for their details. The optional session is the on/off switch: start fills
 * it, stop or a refusal empties it, and receiving, periodic work and stopping do nothing while it
 * is empty.
 */
#include "engine/dronecan_session.hpp"

#include "engine/log.hpp"
#include "engine/loop_link.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <iterator>

namespace engine {

using protocol::LogLevel;
namespace {

namespace enums = mavlink::enums;

// CAN_FILTER_MODIFY operation that replaces the whole filter list.
constexpr std::uint8_t can_filter_replace = 0;
// The DroneCAN types the autopilot is asked to pass: NodeStatus, GetNodeInfo, debug.LogMessage.
constexpr std::array<std::uint16_t, 3> filter_ids = {
    dronecan::node_status_id, dronecan::get_node_info_id, dronecan::log_message_id};

Result<void> send_can_forward(const DroneCanContext& cx, std::uint8_t bus) {
    auto frame = can_forward_frame(cx.link.next_seq(), cx.target_sys, bus);
    if (!frame) return fail("{}", frame.error());
    return cx.link.write_frame(*frame);
}

// For writes whose loss the session can bear: the error is logged at debug level and dropped.
// Forward requests at start and in the periodic step return their error to the caller instead.
void ignore_write(const Result<void>& written, std::string_view what) {
    if (!written) log()->debug("DroneCAN: {} not written: {}", what, written.error());
}

// A CAN_FRAME of the station to the target, on the session's bus (counted from 0 on the wire).
Result<void> send_can(DroneCanLink& link, const DroneCanSession& session, std::uint8_t target_sys,
                      std::uint32_t can_id, std::span<const std::uint8_t> data) {
    return link.write_frame(can_frame(link.next_seq(), target_sys,
                                      static_cast<std::uint8_t>(session.bus - 1), can_id, data));
}

// A start later than the end would give a negative count, which the cast would turn into a huge
// uptime, so it is held at 0.
std::uint32_t whole_secs_u32(protocol::Instant from, protocol::Instant to) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(0, timebase::whole_seconds(from, to)));
}

// A commit of 0 is left out; 1, 4 and 0x1a2b give "1.4 (00001a2b)".
std::string version_text(std::uint8_t major, std::uint8_t minor, std::uint32_t commit) {
    if (commit == 0) return fmt::format("{}.{}", major, minor);
    return fmt::format("{}.{} ({:08x})", major, minor, commit);
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes)
        fmt::format_to(std::back_inserter(out), "{:02X}", b);
    return out;
}

void answer_node_info_request(const DroneCanSession& session, const dronecan::Transfer& request,
                              DroneCanLink& link, std::uint8_t target_sys, protocol::Instant now) {
    const auto frames = dronecan::node_info_response(request.source_node, request.transfer_id,
                                                     whole_secs_u32(session.started, now));
    for (const auto& frame : frames) {
        ignore_write(send_can(link, session, target_sys, frame.id, frame.data),
                     "GetNodeInfo response");
    }
}

void record_node_info(DroneCanSession& session, protocol::FcState& state,
                      const dronecan::Transfer& response) {
    const std::optional<dronecan::NodeInfo> info = dronecan::decode_node_info(response.payload);
    if (!info) return;
    protocol::DroneCanNode& node = state.dronecan_state.edit().nodes[response.source_node];
    // An empty name marks a node whose details are still wanted (record_node_status tests it), so
    // a node that reports no name gets a placeholder. Otherwise its next status would put it back
    // in the queue.
    node.name = info->name.empty() ? "(unnamed)" : info->name;
    node.hw_version = fmt::format("{}.{}", info->hardware_major, info->hardware_minor);
    node.sw_version = version_text(info->software_major, info->software_minor, info->vcs_commit);
    node.unique_id = hex_upper(info->unique_id);
    session.info_due.erase(response.source_node);
}

void record_node_status(DroneCanSession& session, protocol::FcState& state,
                        const dronecan::Transfer& message, protocol::Instant now) {
    // Node id 0 is DroneCAN's anonymous sender, so it cannot be listed or asked for its details.
    if (message.source_node == 0) return;
    const std::optional<dronecan::NodeStatus> status =
        dronecan::decode_node_status(message.payload);
    if (!status) return;
    protocol::DroneCanNode& node = state.dronecan_state.edit().nodes[message.source_node];
    node.mode = status->mode;
    node.health = status->health;
    node.uptime_s = status->uptime_sec;
    node.vendor_status = status->vendor_status;
    node.last_seen = now;
    // try_emplace keeps an entry that is already there, so repeated statuses do not pull a pending
    // retry forward to now.
    if (node.name.empty()) session.info_due.try_emplace(message.source_node, now);
}

void record_log_message(protocol::FcState& state, const dronecan::Transfer& message,
                        protocol::Instant now) {
    std::optional<dronecan::LogMessage> decoded = dronecan::decode_log_message(message.payload);
    if (!decoded) return;
    state.dronecan_state.edit().add_log_row(
        protocol::DroneCanLogRow{std::move(decoded->source), std::move(decoded->text), now,
                                 message.source_node, decoded->level});
}

// One GetNodeInfo request to a node that is due, if any.
void request_node_info(DroneCanSession& session, const DroneCanContext& cx) {
    const auto due = std::find_if(session.info_due.begin(), session.info_due.end(),
                                  [&](const auto& entry) { return entry.second <= cx.now; });
    if (due == session.info_due.end()) return;
    const std::uint8_t node = due->first;
    // Moved on before the write, so a lost or failed request is tried again after node_info_retry
    // and the next call can turn to another node.
    due->second = cx.now + node_info_retry;
    std::uint8_t& tid = session.request_tids[node]; // a first request counts from 0
    // Raised before use, so a counter at 0 sends 1; the mask wraps DroneCAN's five-bit id from 31
    // to 0.
    tid = static_cast<std::uint8_t>((tid + 1) & dronecan::tail_transfer_id);
    const std::uint8_t tail = static_cast<std::uint8_t>(dronecan::tail_single | tid);
    const std::uint32_t id =
        dronecan::service_id(dronecan::get_node_info_id, true, node, dronecan::station_node_id);
    // The request has no payload, so the tail byte, which marks a one-frame transfer, is the
    // frame's only data.
    ignore_write(send_can(cx.link, session, cx.target_sys, id, std::span(&tail, 1)),
                 "GetNodeInfo request");
}

} // namespace

// ---- Frames -------------------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> can_forward_frame(std::uint8_t seq, std::uint8_t target,
                                                    std::uint8_t bus) {
    mavlink::msg::CommandLong command;
    command.command = enums::MAV_CMD_CAN_FORWARD;
    command.param1 = static_cast<float>(bus); // the bus to forward (1 for the first), 0 stops
    command.target_system = target;
    command.target_component = 0;
    command.confirmation = 0;
    // COMMAND_LONG has id 76 and fits version 1 framing, while the CAN messages have ids above 255
    // and need version 2.
    return mavlink::encode_v1(mavlink::station_system_id, mavlink::station_component_id, seq,
                              command);
}

std::vector<std::uint8_t> can_frame(std::uint8_t seq, std::uint8_t target, std::uint8_t bus,
                                    std::uint32_t can_id, std::span<const std::uint8_t> data) {
    mavlink::msg::CanFrame frame;
    frame.target_system = target;
    frame.target_component = 0;
    frame.bus = bus;
    // Longer data is cut without an error, so a caller must already have split its transfer into
    // frames that fit.
    const std::size_t len = std::min(data.size(), frame.data.size());
    frame.len = static_cast<std::uint8_t>(len);
    frame.id = (can_id & dronecan::can_id_mask) | dronecan::can_extended_flag;
    std::copy_n(data.begin(), len, frame.data.begin());
    return mavlink::encode_v2(mavlink::station_system_id, mavlink::station_component_id, seq,
                              frame);
}

// ---- Steps --------------------------------------------------------------------------------------

Result<void> start_dronecan(std::optional<DroneCanSession>& session, const DroneCanContext& cx,
                            std::uint8_t bus) {
    // With no target known, nothing is sent and session stays as it was, yet the call succeeds. A
    // caller learns from session, not from the result, whether there is one.
    if (cx.target_sys == 0) return {};
    cx.link.log_line(LogLevel::Info, fmt::format("DroneCAN: forwarding CAN{} over MAVLink", bus));
    // Returning here leaves the session and the vehicle state untouched, since both change only
    // after the request is written.
    if (auto written = send_can_forward(cx, bus); !written) return written;

    mavlink::msg::CanFilterModify filter;
    filter.target_system = cx.target_sys;
    filter.target_component = 0;
    filter.bus = bus; // counted from 1 here, unlike CAN_FRAME
    filter.operation = can_filter_replace;
    std::copy(filter_ids.begin(), filter_ids.end(), filter.ids.begin());
    filter.num_ids = static_cast<std::uint8_t>(filter_ids.size());
    // The session starts even if the filter is not written; handle_dronecan_transfer ignores the
    // types it has no use for.
    ignore_write(write_v2_frame(cx.link, filter), "CAN filter");

    protocol::DroneCanState& can = cx.state.dronecan_state.edit();
    can.nodes.clear();
    can.log.clear();
    can.frames_rx = 0;
    can.forwarding = true;
    can.bus = bus;
    // emplace also replaces a running session, so its request queue, transfer ids and half-built
    // transfers start afresh.
    session.emplace(bus, cx.now);
    return {};
}

// Nodes and log rows stay in the state; only the forwarding flag falls. A second call finds no
// session and does nothing.
void stop_dronecan(std::optional<DroneCanSession>& session, const DroneCanContext& cx) {
    if (!session) return;
    session.reset();
    if (cx.target_sys != 0) ignore_write(send_can_forward(cx, 0), "CAN forward stop");
    cx.state.dronecan_state.edit().forwarding = false;
    cx.link.log_line(LogLevel::Info, "DroneCAN: forwarding stopped");
}

// True means the record was dealt with here: a CAN or CAN FD frame, even one that completes no
// transfer, or a refusal of the forward request. An accepted ack gives false, as does any record
// without a session.
bool dronecan_receive(std::optional<DroneCanSession>& session, const DroneCanContext& cx,
                      const mavlink::Received& record) {
    if (!session) return false;

    if (const auto* ack = record.as<mavlink::msg::CommandAck>()) {
        if (ack->command != enums::MAV_CMD_CAN_FORWARD || ack->result == enums::MAV_RESULT_ACCEPTED)
            return false;
        const protocol::DroneCanState& can = cx.state.dronecan_state.get();
        // Read before the flag is cleared below, since the message names the bus: bus 1 gives
        // CAN_P1_DRIVER.
        const std::uint8_t bus = can.forwarding ? can.bus : 0;
        cx.link.log_line(LogLevel::Info,
                         fmt::format("DroneCAN: CAN forward refused (check CAN_P{}_DRIVER)", bus));
        session.reset();
        cx.state.dronecan_state.edit().forwarding = false;
        return true;
    }

    std::optional<dronecan::Transfer> transfer;
    if (const auto* can = record.as<mavlink::msg::CanFrame>()) {
        ++cx.state.dronecan_state.edit().frames_rx;
        // len comes off the wire, and first(len) beyond the end of the span is undefined, so it is
        // capped first.
        const std::size_t len = std::min(can->len, can_frame_max_len);
        transfer = session->reassembler.feed(can->id, std::span(can->data).first(len), cx.now);
    } else if (const auto* fd = record.as<mavlink::msg::CanfdFrame>()) {
        ++cx.state.dronecan_state.edit().frames_rx;
        const std::size_t len = std::min(fd->len, canfd_frame_max_len);
        transfer = session->reassembler.feed(fd->id, std::span(fd->data).first(len), cx.now);
    } else {
        return false;
    }
    if (transfer) {
        handle_dronecan_transfer(*session, cx.state, std::move(*transfer), cx.link, cx.target_sys,
                                 cx.now);
    }
    return true;
}

Result<void> dronecan_periodic(std::optional<DroneCanSession>& session, const DroneCanContext& cx) {
    if (!session) return {};
    DroneCanSession& s = *session;

    if (cx.target_sys != 0 &&
        timebase::whole_seconds(s.last_forward, cx.now) >= can_forward_period_secs) {
        // Set before the write, so a failed request waits a full period; the error also ends this
        // call before the status is sent.
        s.last_forward = cx.now;
        if (auto written = send_can_forward(cx, s.bus); !written) return written;
    }

    // All the steps below share this timer, so at most one GetNodeInfo request leaves per period:
    // three new nodes take at least three periods.
    if (timebase::whole_seconds(s.last_status, cx.now) < node_status_period_secs) return {};
    s.last_status = cx.now;
    s.status_tid = static_cast<std::uint8_t>((s.status_tid + 1) & dronecan::tail_transfer_id);
    std::array<std::uint8_t, dronecan::node_status_size + 1> status{};
    const auto payload = dronecan::node_status_payload(whole_secs_u32(s.started, cx.now));
    std::copy(payload.begin(), payload.end(), status.begin());
    status.back() = static_cast<std::uint8_t>(dronecan::tail_single | s.status_tid);
    ignore_write(send_can(cx.link, s, cx.target_sys,
                          dronecan::message_id(dronecan::node_status_id, dronecan::station_node_id),
                          status),
                 "NodeStatus");

    s.reassembler.purge(cx.now);
    request_node_info(s, cx);
    return {};
}

void handle_dronecan_transfer(DroneCanSession& session, protocol::FcState& state,
                              dronecan::Transfer transfer, DroneCanLink& link,
                              std::uint8_t target_sys, protocol::Instant now) {
    // A service transfer is meant for one node, so those not addressed to the station are dropped,
    // as are services other than GetNodeInfo. A request is answered, and a response fills in the
    // node that sent it.
    if (transfer.is_service) {
        if (transfer.service_id != dronecan::get_node_info_id ||
            transfer.dest_node != dronecan::station_node_id)
            return;
        if (transfer.is_request) {
            answer_node_info_request(session, transfer, link, target_sys, now);
        } else {
            record_node_info(session, state, transfer);
        }
        return;
    }
    if (transfer.data_type_id == dronecan::node_status_id) {
        record_node_status(session, state, transfer, now);
    } else if (transfer.data_type_id == dronecan::log_message_id) {
        record_log_message(state, transfer, now);
    }
}

} // namespace engine
