#pragma once
// Text form of decoded messages, for the console, logs and the message inspector.
//
// Rendering (render_text), one line:
//
//   NAME { field: value, field: value, ... }
//
// e.g. HEARTBEAT { custom_mode: 0, type: MAV_TYPE_GCS, autopilot: MAV_AUTOPILOT_INVALID,
//      base_mode: 0, system_status: MAV_STATE_ACTIVE, mavlink_version: 3 }
//
// - Every field of the message in wire order, extension fields included (zero when the frame did
//   not carry them), separated by ", ". Names are the MAVLink field names.
// - Integers: decimal ("-12", "4294967295").
// - A single integer tied to an enumeration: the entry's full name when the value is an entry
//   ("MAV_STATE_ACTIVE"), else the decimal number (bit masks that combine entries, unknown values).
// - Floats: the shortest decimal text that reads back as the same value, always with a "." or an
//   exponent ("1.0", "0.1", "-2.5e-7", "1e20"); "nan", "inf", "-inf".
// - char arrays: a double-quoted string of the bytes up to the first zero byte; '"' is written
//   as \", and '\' and bytes below 0x20 or above 0x7E as \xHH (so a backslash in the text is
//   always followed by '"' or 'x', and a quote right after a backslash never ends the string).
// - Other arrays: "[" elements as above separated by ", " "]", e.g. "[1, 2, 3]".
// So a value never contains an unquoted "," outside brackets, and names never contain ":".
#include "mavlink/encode.hpp"
#include "mavlink/frame.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mavlink {

// One decoded field for display.
struct FieldValue {
    std::string_view name;  // MAVLink field name
    std::string value;      // rendered as above
    std::string_view type;  // MAVLink type, arrays with their length: "float", "char[16]"
    std::string_view units; // from the definitions, may be empty
};

// The fields of the message in wire order. Error: unknown message id.
Result<std::vector<FieldValue>> decode_fields(std::uint32_t msgid,
                                              std::span<const std::uint8_t> payload);
inline Result<std::vector<FieldValue>> decode_fields(const Frame& frame) {
    return decode_fields(frame.msgid, frame.payload);
}

// The one-line rendering above. Error: unknown message id.
Result<std::string> render_text(std::uint32_t msgid, std::span<const std::uint8_t> payload);
inline Result<std::string> render_text(const Frame& frame) {
    return render_text(frame.msgid, frame.payload);
}

// Rendering of a typed message (mavlink/messages.hpp).
template <class Msg>
std::string render_text(const Msg& msg) {
    std::array<std::uint8_t, Msg::msg_max_length> payload;
    msg.pack(payload.data());
    auto text = render_text(Msg::msg_id, payload);
    return text ? std::move(*text) : std::string();
}

} // namespace mavlink
