#pragma once
// The per-message folding steps behind mavlink::apply_message, shared by its source files
// (mavlink_apply.cpp: telemetry; mavlink_apply_text.cpp: texts, parameters, acknowledgements,
// versions and calibration).
#include "vehicle/mavlink_apply.hpp"

namespace mavlink::detail {

#define SV_FOLD_DECLARE(name)                                                                      \
    void fold(const msg::name& message, protocol::FcState& state, protocol::Instant now);
SV_FOLDED_MESSAGES(SV_FOLD_DECLARE)
#undef SV_FOLD_DECLARE

// PARAMETER_VALUE's fold with its name already converted from `param_id`.
void fold_param_value(const msg::ParamValue& message, std::string name, protocol::FcState& state);

// Level of a STATUSTEXT severity: 0-3 Error, 4-5 Warn, 6 and above Ok.
protocol::FeedbackLevel severity_level(std::uint8_t severity);

} // namespace mavlink::detail
