#pragma once
// Parameter writes confirmed by the vehicle's echo. This is the one judge of a write: every verdict
// goes to the user interface in a snapshot (`FcState::param_writes`,
// `LoopLink::report_param_write`) together with its console line, and the tabs show it rather than
// judge the echo themselves.
//
// A write sends PARAM_SET to the parameter target once and keeps a pending entry (one per name; a
// newer write of the same name replaces it) and reports it `Pending`. A PARAM_VALUE of that name
// from the parameter target within 1e-5 of the value confirms it; otherwise the echoed value is
// noted. At the end of every pass an entry whose last send is at least one whole second old is sent
// again, at most twice, and then dropped as failed (`NoAnswer`, or `OtherValue` with the noted
// value). A write that cannot be sent fails at once. All frames are MAVLink 1.
//
// A write given up for want of a matching echo is not forgotten: the vehicle may have taken it
// while the link held its answers. It is kept as given up (one per name, the latest) until a
// matching echo of the name confirms it after all (its second and last verdict, `Confirmed`), a
// new write of the name replaces it, or the parameter traffic turns elsewhere. An echo of another
// value leaves it given up: over an in-order link an older value may still come first.
#include "engine/loop_link.hpp"
#include "mavlink/messages.hpp"
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Longest name PARAM_SET can carry; longer names are refused rather than cut (a cut name can be
// another parameter).
inline constexpr std::size_t max_param_name_bytes = 16;
inline constexpr std::uint8_t param_set_resends = 2;
inline constexpr std::int64_t param_set_resend_secs = 1;
// An echo closer than this to the written value confirms the write.
inline constexpr float param_echo_tolerance = 1e-5f;

// Whether a PARAM_VALUE carrying `echoed` confirms a write of `written`: their difference, taken
// in 32-bit floats, is below 1e-5. A difference of exactly 1e-5 does not confirm, nor does a NaN
// on either side. This is the link's own rule, looser than a file's or a preset's "same value":
// an integer parameter's echo one float step away (2 and the next float up) is still the write.
inline bool param_write_echo_matches(float written, float echoed) {
    return std::fabs(echoed - written) < param_echo_tolerance;
}

struct PendingParamSet {
    std::string name;
    std::optional<float> reported; // last echoed value that did not match
    protocol::Instant sent_at{};
    float value = 0;
    std::uint8_t param_type = 0;
    std::uint8_t retries_left = param_set_resends;
};

// Pending writes in the order they were made.
using PendingParamSets = std::vector<PendingParamSet>;

// A write that failed for want of a matching echo, which a late echo may still confirm.
struct GivenUpParamSet {
    std::string name;
    float value = 0;
};

// Given-up writes, at most one per name, in the order they were given up.
using GivenUpParamSets = std::vector<GivenUpParamSet>;

// The PARAM_SET of a parameter write: the name's first 16 bytes (zero-filled when shorter), the
// value, and the stored type mapped to a wire type (1-6, 9 and 10 unchanged; 7, 8, 0 and above
// 10 as 9, REAL32).
mavlink::msg::ParamSet param_set_msg(std::uint8_t target_system, std::uint8_t target_component,
                                     std::string_view name, std::uint8_t param_type, float value);

// `Command::SetParam`: the given-up write of the name is forgotten (this write is the one that
// counts now). Then it fails without a console line while no target is known (`NoVehicle`); a name
// over 16 bytes or a non-finite value is refused with a console line; else one PARAM_SET to
// `param_target`, a fresh entry and a `Pending` report. Errors: the ending console line of a
// failed frame write (nothing is reported: the loop ends).
Result<void> start_param_write(PendingParamSets& pending, GivenUpParamSets& given_up,
                               LoopLink& link, std::uint8_t target_sys,
                               protocol::BusKey param_target,
                               const protocol::Command::SetParam& cmd, protocol::Instant now);

// A PARAM_VALUE from the parameter target: the first entry of that name is confirmed when the value
// matches (`param_write_echo_matches`; "MAVLink: {} = {} confirmed", reported `Confirmed`), else
// the entry notes the value. With no entry of that name, a given-up write of it that the value
// matches is confirmed late ("MAVLink: {} = {} confirmed (echoed after the write was given up)",
// reported `Confirmed`); one the value does not match stays. True when a write was confirmed.
// The loop calls it after folding the frame, so the confirming snapshot holds the echoed value.
bool param_write_echo(PendingParamSets& pending, GivenUpParamSets& given_up, LoopLink& link,
                      std::string_view name, float value);

// Whether folding a PARAM_VALUE of `name` with `value` changes the stored list: a name not held
// yet, or a value that differs bit for bit. Such an echo outside a download is saved to the
// recording, so the snapshot never keeps a value the vehicle no longer has (an echo that refused
// or adjusted a write, a change made by another station).
bool echo_changes_list(const protocol::ParamTable& params, std::string_view name, float value);

// The end-of-pass resend step; a write out of resends fails with "MAVLink: failed to set {} to {}
// ({})" and is kept in `given_up`, in place of an earlier given-up write of the name. Errors: the
// ending console line of a failed frame write.
Result<void> resend_param_writes(PendingParamSets& pending, GivenUpParamSets& given_up,
                                 LoopLink& link, std::uint8_t target_sys,
                                 protocol::BusKey param_target, protocol::Instant now);

// The parameter traffic turns to another vehicle or component: every pending write is given up
// (`TargetChanged`, no console line) and both lists emptied; no echo from the new target confirms
// a write meant for the old one.
void drop_param_writes(PendingParamSets& pending, GivenUpParamSets& given_up, LoopLink& link);

} // namespace engine
