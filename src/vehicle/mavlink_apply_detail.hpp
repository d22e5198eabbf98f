#pragma once
// The per-message folding steps behind vehicle::apply_message, shared by its source files
// (mavlink_apply.cpp: telemetry; mavlink_apply_text.cpp: texts, parameters, acknowledgements,
// versions and calibration).
#include "mavlink/enums.hpp"
#include "mavlink/tables.hpp"
#include "vehicle/mavlink_apply.hpp"

namespace vehicle {

// The codec's names that every fold reads.
namespace enums = mavlink::enums;
namespace msg = mavlink::msg;
using mavlink::enum_entry_name;
using mavlink::EnumInfo;
using mavlink::find_enum;
using mavlink::Message;
using mavlink::message_index;

} // namespace vehicle

namespace vehicle::detail {

#define SV_FOLD_DECLARE(name)                                                                      \
    void fold(const mavlink::msg::name& message, protocol::FcState& state, protocol::Instant now);
SV_FOLDED_MESSAGES(SV_FOLD_DECLARE)
#undef SV_FOLD_DECLARE

// PARAMETER_VALUE's fold with its name already converted from `param_id`.
void fold_param_value(const mavlink::msg::ParamValue& message, std::string name,
                      protocol::FcState& state);

// Level of a STATUSTEXT severity: 0-3 Error, 4-5 Warn, 6 and above Ok.
protocol::FeedbackLevel severity_level(std::uint8_t severity);

} // namespace vehicle::detail
