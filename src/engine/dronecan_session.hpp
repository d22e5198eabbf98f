#pragma once
// DroneCAN over MAVLink: the session loop's side.
//
// The station takes part in the vehicle's DroneCAN bus as node 127 through the autopilot's CAN
// forwarding (MAV_CMD_CAN_FORWARD, CAN_FRAME). While a `DroneCanSession` exists the station keeps
// the forwarding request alive every second, broadcasts its own NodeStatus every second, asks one
// unnamed node per second for its node information (each node again every 5 s until it answers),
// answers GetNodeInfo requests addressed to it, and keeps the node table and debug log rows in the
// vehicle state's `dronecan_state`, which the DroneCAN tab reads from the snapshots.
//
// The loop holds the session as an optional value and calls four steps, each with a
// `DroneCanContext` (its frame writer, the live state, the target system, the current instant):
//   start_dronecan      Command::DroneCanStart in the command drain
//   stop_dronecan       Command::DroneCanStop in the command drain
//   dronecan_receive    every received frame, after the inspector row, before heartbeat tracking
//   dronecan_periodic   the last step of every pass, after the heartbeat
// A step whose result is an error failed to write the forwarding request: the loop sends
// "MAVLink: write error: {}" with the error text and ends. Every other write error is ignored.
#include "mavlink/received.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"
#include "vehicle/dronecan.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine {

using namespace std::chrono_literals;

// Whole-second periods of the forwarding keep-alive and the station's NodeStatus.
inline constexpr std::int64_t can_forward_period_secs = 1;
inline constexpr std::int64_t node_status_period_secs = 1;
// A node that has not answered GetNodeInfo is asked again after this long.
inline constexpr auto node_info_retry = 5s;
// Data bytes a CAN_FRAME and a CANFD_FRAME can carry.
inline constexpr std::uint8_t can_frame_max_len = 8;
inline constexpr std::uint8_t canfd_frame_max_len = 64;

// The DroneCAN state of one forwarding session. Belongs to the session loop; never published.
struct DroneCanSession {
    DroneCanSession(std::uint8_t bus, protocol::Instant now)
        : started(now), last_forward(now), last_status(now), bus(bus) {}

    protocol::Instant started;      // the station node's uptime counts from here
    protocol::Instant last_forward; // last MAV_CMD_CAN_FORWARD request
    protocol::Instant last_status;  // last NodeStatus broadcast of the station
    dronecan::Reassembler reassembler;
    std::map<std::uint8_t, std::uint8_t> request_tids;  // last GetNodeInfo transfer id per node
    std::map<std::uint8_t, protocol::Instant> info_due; // nodes still to be asked, and when
    std::uint8_t bus = 0;        // as the operator chose it: 1 for the first bus
    std::uint8_t status_tid = 0; // transfer id of the station's last NodeStatus
};

// What the steps need of the session loop.
class DroneCanLink {
public:
    virtual ~DroneCanLink() = default;
    // Writes one complete frame (the loop's frame writer). Errors: the writer's text.
    virtual Result<void> write_frame(std::span<const std::uint8_t> frame) = 0;
    // The next value of the sequence counter shared with the transmit thread.
    virtual std::uint8_t next_seq() = 0;
    // One console line (published at once).
    virtual void log_line(protocol::LogLevel level, std::string_view text) = 0;
};

struct DroneCanContext {
    DroneCanLink& link;
    protocol::FcState& state;
    std::uint8_t target_sys = 0; // 0 while no target vehicle is known
    protocol::Instant now{};
};

// Starts (or restarts) forwarding of `bus`; does nothing at all while no target is known. The
// error of the forwarding request's write ends the loop (nothing else of the start happens then).
Result<void> start_dronecan(std::optional<DroneCanSession>& session, const DroneCanContext& cx,
                            std::uint8_t bus);

// Ends forwarding; does nothing without a session. Nodes, log rows and the frame count stay.
void stop_dronecan(std::optional<DroneCanSession>& session, const DroneCanContext& cx);

// The refusal of the forwarding request (COMMAND_ACK) and CAN_FRAME / CANFD_FRAME while a session
// exists. True when the frame was taken: the receive path then skips heartbeat tracking and the
// parameter echo and goes on with the recording.
bool dronecan_receive(std::optional<DroneCanSession>& session, const DroneCanContext& cx,
                      const mavlink::Received& record);

// The end-of-pass step: forwarding keep-alive, the station's NodeStatus, the purge of stale
// partial transfers and one GetNodeInfo request. The error of the keep-alive's write ends the loop.
Result<void> dronecan_periodic(std::optional<DroneCanSession>& session, const DroneCanContext& cx);

// Acts on one completed transfer: answers GetNodeInfo requests to node 127, records GetNodeInfo
// responses and NodeStatus in the node table, puts log messages at the front of the log rows.
void handle_dronecan_transfer(DroneCanSession& session, protocol::FcState& state,
                              dronecan::Transfer transfer, DroneCanLink& link,
                              std::uint8_t target_sys, protocol::Instant now);

// The frames the station builds (system 255, component 0, the given sequence number).
// MAV_CMD_CAN_FORWARD as a MAVLink 1 COMMAND_LONG to component 0 of `target`.
Result<std::vector<std::uint8_t>> can_forward_frame(std::uint8_t seq, std::uint8_t target,
                                                    std::uint8_t bus);
// CAN_FRAME as MAVLink 2: `can_id` with the extended-frame bit set, `bus` counted from 0.
std::vector<std::uint8_t> can_frame(std::uint8_t seq, std::uint8_t target, std::uint8_t bus,
                                    std::uint32_t can_id, std::span<const std::uint8_t> data);

} // namespace engine
