#pragma once
// One received frame as everything on the receive path reads it: its header, its MAVLink 2 wire
// bytes and its message decoded once.
//
// The session loop makes one record per frame it reads and hands the same record to every step:
// the inspector, the reboot watch, DroneCAN, the parameter download, the recording, the folding
// and the proxy router. The recording writes `wire`, the router hashes and forwards `wire` to its
// rows, and every step that needs a field reads the decoded message (`as<Msg>()`), so a frame is
// decoded once and encoded at most once (only when it did not come as canonical MAVLink 2).
//
//   const mavlink::Received record = mavlink::receive(frame);
//   if (const auto* hb = record.as<mavlink::msg::Heartbeat>()) use(hb->type);
//   recorder.log_frame(*record.wire);
#include "mavlink/frame.hpp"
#include "mavlink/messages.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace mavlink {

// The messages folded into the vehicle state. X(struct name)
// clang-format off
#define SV_FOLDED_MESSAGES(X) \
    X(Heartbeat)              \
    X(SysStatus)              \
    X(ParamValue)             \
    X(GpsRawInt)              \
    X(ScaledPressure)         \
    X(Attitude)               \
    X(GlobalPositionInt)      \
    X(ServoOutputRaw)         \
    X(GpsGlobalOrigin)        \
    X(NavControllerOutput)    \
    X(RcChannels)             \
    X(VfrHud)                 \
    X(CommandLong)            \
    X(CommandAck)             \
    X(AttitudeTarget)         \
    X(OpticalFlow)            \
    X(Gps2Raw)                \
    X(PowerStatus)            \
    X(DistanceSensor)         \
    X(AutopilotVersion)       \
    X(Wind)                   \
    X(MagCalProgress)         \
    X(MagCalReport)           \
    X(EkfStatusReport)        \
    X(Vibration)              \
    X(HomePosition)           \
    X(Statustext)

// Every kind a step of the receive path reads: the folded ones, then those the engine (FTP,
// DroneCAN, reboot watch, inspector) and the router (targets of requests) read.
#define SV_RECEIVED_MESSAGES(X) \
    SV_FOLDED_MESSAGES(X)       \
    X(FileTransferProtocol)     \
    X(CanFrame)                 \
    X(CanfdFrame)               \
    X(SystemTime)               \
    X(NamedValueFloat)          \
    X(NamedValueInt)            \
    X(CommandInt)               \
    X(ManualControl)            \
    X(MissionAck)               \
    X(MissionClearAll)          \
    X(MissionCount)             \
    X(MissionItem)              \
    X(MissionItemInt)           \
    X(MissionRequest)           \
    X(MissionRequestInt)        \
    X(MissionRequestList)       \
    X(ParamRequestList)         \
    X(ParamRequestRead)         \
    X(ParamSet)                 \
    X(RequestDataStream)        \
    X(SetMode)
// clang-format on

#define SV_RECEIVED_ALTERNATIVE(name) , msg::name
// One decoded message of a listed kind; monostate for every other kind.
using Message = std::variant<std::monostate SV_RECEIVED_MESSAGES(SV_RECEIVED_ALTERNATIVE)>;
#undef SV_RECEIVED_ALTERNATIVE

// The index of a listed kind in `Message`, for switches over a decoded message.
template <class Msg>
inline constexpr std::size_t message_index = Message(std::in_place_type<Msg>).index();

// Whole frames, shared between threads and never changed once made.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The received frame's header. `version` is the one it came in (`wire` is always MAVLink 2).
struct Header {
    std::uint8_t version = 2;
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint8_t seq = 0;
    std::uint32_t msgid = 0;
    bool operator==(const Header&) const = default;
};

struct Received {
    Header header;
    // The unsigned MAVLink 2 frame with the received header. A frame that came in that form
    // (flags 0, payload no longer than the message and trimmed as the encoder trims it) is copied
    // as it came; anything else (MAVLink 1, untrimmed or longer payloads, flags) is encoded once.
    SharedBytes wire;
    Message message;

    // The payload inside `wire` (MAVLink 2: trailing zero bytes dropped, at least one byte).
    std::span<const std::uint8_t> payload() const;
    // `wire` as a frame view (version 2), for the codec's functions that take frames.
    Frame frame() const;

    template <class Msg>
    const Msg* as() const {
        return std::get_if<Msg>(&message);
    }
};

using ReceivedPtr = std::shared_ptr<const Received>;

// The frame's message when it is of a listed kind (one decode), else monostate.
Message decode_message(const Frame& frame);

// The record of a frame the parser handed out: one decode (none for kinds not listed) and at most
// one encode. Never fails for a parsed frame (known id); for a frame of an unknown id `wire` is
// null.
Received receive(const Frame& frame);
// The same made in shared storage, as the session loop hands it to the router.
ReceivedPtr receive_shared(const Frame& frame);

// The record of a message known only by header and payload (a row's peer as the router gets it):
// encoded once as MAVLink 2, then decoded once. Fails for an unknown message id.
Result<Received> receive_payload(const Header& header, std::span<const std::uint8_t> payload);

} // namespace mavlink
