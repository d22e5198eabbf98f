// Parameter writes: send, resend, confirm by echo, also late.
#include "engine/param_writes.hpp"

#include "engine/log.hpp"
#include "mavlink/enums.hpp"
#include "util/clock.hpp"
#include "util/text_format.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace engine {
namespace {

using protocol::LogLevel;
using Verdict = protocol::ParamWrite::Verdict;
using protocol::ParamWriteFailure;

// First sends and resends share this step, so a write error gives the same console line on either
// path.
Result<void> send_param_set(LoopLink& link, protocol::BusKey target, const PendingParamSet& entry) {
    auto sent = write_v1_frame(link, param_set_msg(target.first, target.second, entry.name,
                                                   entry.param_type, entry.value));
    if (!sent) return fail("MAVLink: write error: {}", sent.error());
    return {};
}

protocol::ParamWrite verdict(std::string name, float value, Verdict v) {
    return protocol::ParamWrite{.name = std::move(name),
                                .value = value,
                                .verdict = v,
                                .failure = std::nullopt,
                                .reported = std::nullopt};
}

// `reported` stays empty unless the vehicle echoed another value; of the callers here, the resend
// step alone passes it.
protocol::ParamWrite failure(std::string name, float value, ParamWriteFailure why,
                             std::optional<float> reported = std::nullopt) {
    protocol::ParamWrite out = verdict(std::move(name), value, Verdict::Failed);
    out.failure = why;
    out.reported = reported;
    return out;
}

// An echo of a name with no pending write: the given-up write it matches was taken after all.
bool late_echo(GivenUpParamSets& given_up, LoopLink& link, std::string_view name, float value) {
    const auto it = std::find_if(given_up.begin(), given_up.end(),
                                 [&](const GivenUpParamSet& g) { return g.name == name; });
    if (it == given_up.end() || !param_write_echo_matches(it->value, value)) return false;
    // The name is moved out before the erase, which ends the element `it` points to. The report
    // carries the value written, the console line the value echoed: a write of 2 answered by the
    // next float up prints 2.0000002.
    protocol::ParamWrite confirmed = verdict(std::move(it->name), it->value, Verdict::Confirmed);
    given_up.erase(it);
    std::string line =
        fmt::format("MAVLink: {} = {} confirmed (echoed after the write was given up)",
                    confirmed.name, text::shortest_f32(value));
    link.report_param_write(std::move(confirmed), {LogLevel::Info, std::move(line)});
    return true;
}

} // namespace

mavlink::msg::ParamSet param_set_msg(std::uint8_t target_system, std::uint8_t target_component,
                                     std::string_view name, std::uint8_t param_type, float value) {
    mavlink::msg::ParamSet m;
    m.target_system = target_system;
    m.target_component = target_component;
    m.param_value = value;
    const std::size_t n = std::min(name.size(), m.param_id.size());
    std::copy_n(name.begin(), n, m.param_id.begin());
    // 64-bit integers do not survive a float on the wire; the vehicle reads them as REAL32.
    namespace enums = mavlink::enums;
    // The range test works because the types from UINT8 to INT32 are the consecutive numbers 1 to
    // 6. REAL32 fails the test too but comes out as itself.
    const bool kept =
        (param_type >= enums::MAV_PARAM_TYPE_UINT8 && param_type <= enums::MAV_PARAM_TYPE_INT32) ||
        param_type == enums::MAV_PARAM_TYPE_REAL64;
    m.param_type = kept ? param_type : static_cast<std::uint8_t>(enums::MAV_PARAM_TYPE_REAL32);
    return m;
}

// A refusal is a verdict, not an error: it returns success, because an error result ends the loop.
// It leaves a pending write of the same name as it was.
Result<void> start_param_write(PendingParamSets& pending, GivenUpParamSets& given_up,
                               LoopLink& link, std::uint8_t target_sys,
                               protocol::BusKey param_target,
                               const protocol::Command::SetParam& cmd, protocol::Instant now) {
    // Done ahead of the checks, so a refused write also ends the chance of a late confirmation for
    // the old one.
    std::erase_if(given_up, [&](const GivenUpParamSet& g) { return g.name == cmd.name; });
    if (target_sys == 0) {
        link.report_param_write(failure(cmd.name, cmd.value, ParamWriteFailure::NoVehicle), {});
        return {};
    }
    if (cmd.name.size() > max_param_name_bytes) {
        link.report_param_write(
            failure(cmd.name, cmd.value, ParamWriteFailure::NameTooLong),
            {LogLevel::Info, fmt::format("MAVLink: parameter name too long: {}", cmd.name)});
        return {};
    }
    // Such a value could never be confirmed: the echo test subtracts, and NaN or infinity minus
    // itself gives NaN, which is not below the tolerance.
    if (!std::isfinite(cmd.value)) {
        link.report_param_write(
            failure(cmd.name, cmd.value, ParamWriteFailure::NotFinite),
            {LogLevel::Info,
             fmt::format("MAVLink: refusing to set {} to a non-finite value", cmd.name)});
        return {};
    }
    PendingParamSet entry{.name = cmd.name,
                          .reported = std::nullopt,
                          .sent_at = now,
                          .value = cmd.value,
                          .param_type = cmd.param_type,
                          .retries_left = param_set_resends};
    // The send precedes any change to `pending`, so a write error leaves the list as it was.
    if (auto sent = send_param_set(link, param_target, entry); !sent) return sent;
    // The new entry goes to the back with a fresh send time and its full resends; the one it
    // replaces gets no further verdict.
    std::erase_if(pending, [&](const PendingParamSet& p) { return p.name == cmd.name; });
    pending.push_back(std::move(entry));
    link.report_param_write(verdict(cmd.name, cmd.value, Verdict::Pending), {});
    return {};
}

bool param_write_echo(PendingParamSets& pending, GivenUpParamSets& given_up, LoopLink& link,
                      std::string_view name, float value) {
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [&](const PendingParamSet& p) { return p.name == name; });
    // A name is in at most one of the two lists: a new write clears it from `given_up`, and giving
    // up takes it out of `pending`.
    if (it == pending.end()) return late_echo(given_up, link, name, value);
    if (param_write_echo_matches(it->value, value)) {
        protocol::ParamWrite confirmed =
            verdict(std::move(it->name), it->value, Verdict::Confirmed);
        pending.erase(it);
        std::string line =
            fmt::format("MAVLink: {} = {} confirmed", confirmed.name, text::shortest_f32(value));
        link.report_param_write(std::move(confirmed), {LogLevel::Info, std::move(line)});
        return true;
    }
    // Overwrites an earlier mismatch, so a later failure names the newest echo. The send time and
    // the resends left do not change, so an echo neither hurries nor delays the next send.
    it->reported = value;
    return false;
}

bool echo_changes_list(const protocol::ParamTable& params, std::string_view name, float value) {
    if (name.empty()) return false; // folding ignores nameless frames
    const auto it = params.find(std::string(name));
    // Bits are compared because `!=` on floats would miss a change from 0 to -0 and would call an
    // unchanged NaN a change at each echo.
    return it == params.end() ||
           std::bit_cast<std::uint32_t>(it->second.value) != std::bit_cast<std::uint32_t>(value);
}

Result<void> resend_param_writes(PendingParamSets& pending, GivenUpParamSets& given_up,
                                 LoopLink& link, std::uint8_t target_sys,
                                 protocol::BusKey param_target, protocol::Instant now) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (timebase::whole_seconds(it->sent_at, now) < param_set_resend_secs) {
            ++it;
            continue;
        }
        // With two resends, frames go out at about 0, 1 and 2 seconds and the failure comes at
        // about 3. Without a target the entry fails as soon as it is due, whatever resends are
        // left.
        if (it->retries_left != 0 && target_sys != 0) {
            if (auto sent = send_param_set(link, param_target, *it); !sent) return sent;
            // Counts from this pass and not from the due time, so a late pass does not bring two
            // sends in quick succession.
            it->sent_at = now;
            --it->retries_left;
            log()->debug("PARAM_SET retry: {} = {}", it->name, text::shortest_f32(it->value));
            ++it;
            continue;
        }
        const std::string reason =
            it->reported ? fmt::format("FC returned {}", text::shortest_f32(*it->reported))
                         : std::string("no PARAM_VALUE received");
        // The console line and the given-up copy need the name, so both are made before it is
        // moved into the report.
        std::string line = fmt::format("MAVLink: failed to set {} to {} ({})", it->name,
                                       text::shortest_f32(it->value), reason);
        std::erase_if(given_up, [&](const GivenUpParamSet& g) { return g.name == it->name; });
        given_up.push_back({.name = it->name, .value = it->value});
        protocol::ParamWrite failed =
            failure(std::move(it->name), it->value,
                    it->reported ? ParamWriteFailure::OtherValue : ParamWriteFailure::NoAnswer,
                    it->reported);
        // The entry leaves the list before its report goes out; the erase hands back the next one,
        // as the old iterator is no longer valid.
        it = pending.erase(it);
        link.report_param_write(std::move(failed), {LogLevel::Error, std::move(line)});
    }
    return {};
}

void drop_param_writes(PendingParamSets& pending, GivenUpParamSets& given_up, LoopLink& link) {
    given_up.clear();
    // The list is emptied before the first report goes out, and the loop runs over the entries
    // taken from it.
    for (PendingParamSet& entry : std::exchange(pending, {}))
        link.report_param_write(
            failure(std::move(entry.name), entry.value, ParamWriteFailure::TargetChanged), {});
}

} // namespace engine
