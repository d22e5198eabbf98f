// Parameter writes: send, resend, confirm by echo.
#include "engine/param_writes.hpp"

#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/text_format.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>

namespace engine {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::engine");
    return logger;
}

Result<void> send_param_set(LoopLink& link, protocol::BusKey target, const PendingParamSet& entry) {
    auto sent = write_v1_frame(link, mavlink::param_set_msg(target.first, target.second, entry.name,
                                                            entry.param_type, entry.value));
    if (!sent) return fail("MAVLink: write error: {}", sent.error());
    return {};
}

} // namespace

Result<void> start_param_write(PendingParamSets& pending, LoopLink& link, std::uint8_t target_sys,
                               protocol::BusKey param_target,
                               const protocol::Command::SetParam& cmd, protocol::Instant now) {
    if (target_sys == 0) return {};
    if (cmd.name.size() > max_param_name_bytes) {
        link.log_line(fmt::format("MAVLink: parameter name too long: {}", cmd.name));
        return {};
    }
    if (!std::isfinite(cmd.value)) {
        link.log_line(fmt::format("MAVLink: refusing to set {} to a non-finite value", cmd.name));
        return {};
    }
    PendingParamSet entry{.name = cmd.name,
                          .reported = std::nullopt,
                          .sent_at = now,
                          .value = cmd.value,
                          .param_type = cmd.param_type,
                          .retries_left = param_set_resends};
    if (auto sent = send_param_set(link, param_target, entry); !sent) return sent;
    std::erase_if(pending, [&](const PendingParamSet& p) { return p.name == cmd.name; });
    pending.push_back(std::move(entry));
    return {};
}

bool param_write_echo(PendingParamSets& pending, LoopLink& link, std::string_view name,
                      float value) {
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [&](const PendingParamSet& p) { return p.name == name; });
    if (it == pending.end()) return false;
    if (std::fabs(value - it->value) < param_echo_tolerance) {
        const std::string confirmed = it->name;
        pending.erase(it);
        link.log_line(
            fmt::format("MAVLink: {} = {} confirmed", confirmed, text::shortest_f32(value)));
        return true;
    }
    it->reported = value;
    return false;
}

bool echo_changes_list(const protocol::ParamTable& params, std::string_view name, float value) {
    if (name.empty()) return false; // folding ignores nameless frames
    const auto it = params.find(std::string(name));
    return it == params.end() ||
           std::bit_cast<std::uint32_t>(it->second.value) != std::bit_cast<std::uint32_t>(value);
}

Result<void> resend_param_writes(PendingParamSets& pending, LoopLink& link, std::uint8_t target_sys,
                                 protocol::BusKey param_target, protocol::Instant now) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (timebase::whole_seconds(it->sent_at, now) < param_set_resend_secs) {
            ++it;
            continue;
        }
        if (it->retries_left != 0 && target_sys != 0) {
            if (auto sent = send_param_set(link, param_target, *it); !sent) return sent;
            it->sent_at = now;
            --it->retries_left;
            log()->debug("PARAM_SET retry: {} = {}", it->name, text::shortest_f32(it->value));
            ++it;
            continue;
        }
        const std::string reason =
            it->reported ? fmt::format("FC returned {}", text::shortest_f32(*it->reported))
                         : std::string("no PARAM_VALUE received");
        const std::string line = fmt::format("MAVLink: failed to set {} to {} ({})", it->name,
                                             text::shortest_f32(it->value), reason);
        it = pending.erase(it);
        link.log_line(line);
    }
    return {};
}

} // namespace engine
