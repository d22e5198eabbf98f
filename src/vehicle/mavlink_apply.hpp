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
// Time: pre-arm failures and the arrival of the GPS and EKF reports are stamped with `now`, which
// the caller passes (the clock is never read here).
#include "mavlink/messages.hpp"
#include "mavlink/received.hpp"
#include "model/protocol.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vehicle {

// Folds one decoded message into the state; monostate and kinds that are not folded leave it
// untouched. `param_name` is PARAMETER_VALUE's name when the caller has already converted it (the
// session loop's parameter download does), else the fold converts it.
void apply_message(const mavlink::Message& message, protocol::FcState& state, protocol::Instant now,
                   const std::string* param_name = nullptr);

// Folds a received frame's message; the session loop has already chosen the frames to fold by
// their header.
inline void apply_message(const mavlink::Received& record, protocol::FcState& state,
                          protocol::Instant now, const std::string* param_name = nullptr) {
    apply_message(record.message, state, now, param_name);
}

// The console level of a line whose words the link side does not choose (the autopilot's texts,
// an error text passed through): "error", "Error" or "failed" anywhere make it an error, else
// "WARN" or "mismatch" a warning, else it is information.
protocol::LogLevel level_from_words(std::string_view line);

// "COMPONENT_ARM_DISARM — accepted": the command's name (its number when the codec does not
// know it) and the result, as the status bar shows an acknowledgement.
std::string command_ack_text(const mavlink::msg::CommandAck& ack);

// Indices 0 to count - 1 that no parameter in the table holds, ascending (the download's gap fill).
std::vector<std::uint16_t> missing_param_indices(std::uint16_t param_count,
                                                 const protocol::ParamTable& params);

} // namespace vehicle
