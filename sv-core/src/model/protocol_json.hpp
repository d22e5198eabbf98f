#pragma once
// JSON form of the vehicle state: the wire format of the WebSocket feed and of the browser map
// client. Writing is compact (no blanks), members in declared order, f32 as f32 ("0.1"), NaN and
// infinities as null, absent optionals as null, numeric-key maps as objects whose decimal-text
// keys are ordered as text ("1", "10", "2"; pairs as "1:190"). Readers accept exactly that shape:
// a missing member is an error unless it is optional, unknown members are ignored, integers must
// fit their width, enumerations must be one of their variant names.
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <string>
#include <string_view>

namespace protocol {

// {"t":"f",<fast members>} or {"t":"s",<full members>}.
std::string to_json(const WsMessage& message);
// Appends the message to `out` (lets a sender reuse its buffer).
void append_json(std::string& out, const WsMessage& message);

// The bare records, without the envelope's tag.
std::string to_json(const FcState& state);
std::string to_json(const FastState& state);

Result<WsMessage> ws_message_from_json(std::string_view text);
Result<FcState> fc_state_from_json(std::string_view text);
Result<FastState> fast_state_from_json(std::string_view text);

} // namespace protocol
