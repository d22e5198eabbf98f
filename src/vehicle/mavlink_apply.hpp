#pragma once
// Folding received MAVLink messages into the live vehicle state.
//
// `apply_message` is the interpretation step of the link engine: the session loop calls it for
// every frame of the target vehicle's autopilot and publishes a snapshot afterwards. It converts
// wire units into display units (degrees, metres, volts, amperes, percent), derives texts
// (firmware, vehicle class, flight mode, versions, command feedback), keeps the pre-arm failures
// and the boot banner's identity lines, and appends the autopilot's texts to the console lines of
// the next snapshot ("[AP] {}"). Twenty-seven message kinds are folded; every other message
// leaves the state untouched. It never fails: a message that fits no rule is ignored.
//
// Time: pre-arm failures are stamped with `now`, which the caller passes (the clock is never read
// here).
#include "mavlink/frame.hpp"
#include "mavlink/messages.hpp"
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// clang-format on

#define SV_FOLDED_ALTERNATIVE(name) , msg::name
// One decoded message of a folded kind (the leading monostate keeps the list macro simple).
using FoldedMessage = std::variant<std::monostate SV_FOLDED_MESSAGES(SV_FOLDED_ALTERNATIVE)>;
#undef SV_FOLDED_ALTERNATIVE

// The received frame's header.
struct FrameHeader {
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint8_t seq = 0;
    bool operator==(const FrameHeader&) const = default;
};

inline FrameHeader header_of(const Frame& frame) {
    return {frame.sysid, frame.compid, frame.seq};
}

// The frame's message when it is of a folded kind, else none.
std::optional<FoldedMessage> decode_folded(const Frame& frame);

// Folds one decoded message into the state. The header is the frame's; the session loop has
// already chosen the frames to fold by it.
void apply_message(const FrameHeader& header, const FoldedMessage& message,
                   protocol::FcState& state, protocol::Instant now);

// Decodes the frame and folds it; frames of other kinds leave the state untouched. This is the
// per-frame hot path (no variant is built).
void apply_message(const Frame& frame, protocol::FcState& state, protocol::Instant now);

// "COMPONENT_ARM_DISARM — accepted": the command's name (its number when the codec does not
// know it) and the result, as the status bar shows an acknowledgement.
std::string command_ack_text(const msg::CommandAck& ack);

// The PARAM_SET of a parameter write: the name's first 16 bytes (zero-filled when shorter), the
// value, and the stored type mapped to a wire type (1-6, 9 and 10 unchanged; 7, 8, 0 and above
// 10 as 9, REAL32).
msg::ParamSet param_set_msg(std::uint8_t target_system, std::uint8_t target_component,
                            std::string_view name, std::uint8_t param_type, float value);

// Indices 0 to count - 1 that no parameter in the table holds, ascending (the download's gap fill).
std::vector<std::uint16_t> missing_param_indices(std::uint16_t param_count,
                                                 const protocol::ParamTable& params);

} // namespace mavlink
