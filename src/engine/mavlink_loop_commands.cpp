// The command drain's dispatch: what the loop does with each command the user interface sends.
#include "engine/log.hpp"
#include "engine/mavlink_loop.hpp"
#include "engine/vehicle_commands.hpp"
#include "link/tlog_replay.hpp"
#include "mavlink/enums.hpp"

#include <fmt/format.h>
#include <variant>

namespace engine {

namespace enums = mavlink::enums;

using protocol::LogLevel;

// The returned Flow decides whether the connection lives on: a failed write or a disconnect gives
// End, everything else Continue. The command is taken by value so that its contents can be moved
// out.
Flow SessionLoop::handle_command(protocol::Command command) {
    using C = protocol::Command;
    if (command.is<C::Connect>()) return Flow::Continue; // only between connections
    if (command.is<C::Disconnect>()) {
        log_line(LogLevel::Info, "MAVLink: disconnect requested");
        // Tells a requested end apart from a write error, which returns the same Flow::End without
        // setting this flag.
        io_.disconnect_requested = true;
        return Flow::End;
    }
    if (const auto* seek = command.get_if<C::ReplaySeek>()) {
        // With no replay the pointer is null and the command is consumed without effect; the two
        // replay commands below work alike.
        if (io_.replay) io_.replay->seek(seek->pos_us);
        return Flow::Continue;
    }
    if (const auto* speed = command.get_if<C::ReplaySetSpeed>()) {
        if (io_.replay) io_.replay->set_speed(speed->speed);
        return Flow::Continue;
    }
    if (const auto* pause = command.get_if<C::ReplayPause>()) {
        if (io_.replay) io_.replay->set_paused(pause->paused);
        return Flow::Continue;
    }
    if (auto* rates = command.get_if<C::SetStreamRates>()) {
        // Copied for vehicle_restarted() to send again, and copied first because the queueing
        // branch below moves the list out of the command.
        st_.stream_rates = rates->rates;
        // A target of 0 means no vehicle has been chosen yet. The rates wait for on_heartbeat or
        // force_target_component; a second request in the meantime replaces the first.
        if (st_.target_sys == 0) {
            log_line(LogLevel::Info,
                     fmt::format(
                         "MAVLink: stream rates queued ({} groups, waiting for target HEARTBEAT)",
                         rates->rates.size()));
            st_.pending_stream_rates = std::move(rates->rates);
            return Flow::Continue;
        }
        log_line(LogLevel::Info,
                 fmt::format("MAVLink: setting stream rates ({} groups)", rates->rates.size()));
        return ended(engine::send_stream_rates(link_, st_.target_sys, rates->rates, true));
    }
    if (is_vehicle_command(command)) {
        VehicleCommandContext cx{link_, io_.state,        st_.target_sys,
                                 now(), io_.clock.wall(), st_.position_estimate_epoch};
        return ended(handle_vehicle_command(command, cx));
    }
    if (is_ftp_command(command)) {
        FtpCommandContext cx = ftp_context();
        return ended(handle_ftp_command(command, cx));
    }
    if (command.is<C::FetchParams>()) {
        ParamContext cx = param_context();
        return ended(fetch_params(st_.params, cx));
    }
    if (command.is<C::CancelFetchParams>()) {
        ParamContext cx = param_context();
        cancel_fetch_params(st_.params, cx);
        return Flow::Continue;
    }
    if (const auto* set = command.get_if<C::SetParam>()) {
        // Only starts the write. param_timers() resends what stays pending, and judge_param_echo()
        // settles it when the vehicle's PARAM_VALUE comes back.
        return ended(start_param_write(st_.pending_sets, st_.given_up_sets, link_, st_.target_sys,
                                       st_.param_target, *set, now()));
    }
    if (const auto* target = command.get_if<C::SelectParamTarget>()) {
        ParamContext cx = param_context();
        return ended(select_param_target(st_.params, cx, {target->sysid, target->compid},
                                         st_.pending_sets, st_.given_up_sets));
    }
    if (const auto* select = command.get_if<C::SelectSysid>()) {
        select_sysid(select->sysid);
        return Flow::Continue;
    }
    if (const auto* force = command.get_if<C::ForceTargetComponent>())
        return force_target_component(force->sysid, force->compid);
    if (const auto* start = command.get_if<C::DroneCanStart>()) {
        const Result<void> sent = start_dronecan(st_.can_session, dronecan_context(), start->bus);
        if (sent) return Flow::Continue;
        log_line(LogLevel::Error, fmt::format("MAVLink: write error: {}", sent.error()));
        return Flow::End;
    }
    if (command.is<C::DroneCanStop>()) {
        stop_dronecan(st_.can_session, dronecan_context());
        return Flow::Continue;
    }
    // Reached by commands that no branch above claims; the connection carries on.
    log()->debug("command {} dropped", command.name());
    return Flow::Continue;
}

// Drops the FTP tab's client without a word to the vehicle; the snapshot no longer shows it busy
// (nothing else would clear the flag once the client is gone).
void SessionLoop::drop_ftp_browser() {
    st_.ftp_browser.reset();
    io_.state.ftp_busy = false;
    io_.state.ftp_progress.reset();
    io_.state.ftp_waiting_for.reset();
}

// Makes `sysid` the target and forgets what was learned about the previous one. Pending parameter
// writes are dropped too: a write meant for one vehicle must never be resent to another.
void SessionLoop::select_sysid(std::uint8_t sysid) {
    protocol::FcState& state = io_.state;
    log_line(LogLevel::Info, fmt::format("MAVLink: switching to sysid={}", sysid));
    // Must precede param_context(), which hands the target to the parameter reset.
    st_.target_sys = sysid;
    st_.ftp_target.first = sysid;
    ParamContext cx = param_context();
    reset_params_for_sysid(st_.params, cx, sysid);
    drop_param_writes(st_.pending_sets, st_.given_up_sets, link_);
    drop_ftp_browser();
    // The ledger of FTP requests is separate from the browser client dropped above, so it has to
    // be told of the change itself.
    st_.ftp.new_vehicle();
    // The message table, packet counters and rates describe the previous vehicle's traffic, so
    // they start again from nothing.
    state.msg_table = protocol::MsgTable{};
    state.link_stats.packets_rx = 0;
    state.link_stats.packets_lost = 0;
    state.link_stats.rx_rate = 0;
    st_.msg_rates.clear();
    // Only the queue is emptied. st_.stream_rates stays, so a later restart of the new target
    // still sends those rates.
    st_.pending_stream_rates.reset();
    // A fresh watch, so that nothing gathered from the previous vehicle's frames is held against
    // the new one.
    st_.reboot = RebootWatch{};
    publish();
    // Completes the pair whose system half was set above; force_target_component may have left a
    // companion's component id here.
    st_.ftp_target.second = enums::MAV_COMP_ID_AUTOPILOT1;
}

// Points the target, parameter and file-transfer traffic at one component (a companion) and
// downloads its parameters by the parameter protocol.
Flow SessionLoop::force_target_component(std::uint8_t sysid, std::uint8_t compid) {
    protocol::FcState& state = io_.state;
    st_.target_sys = sysid;
    // Both halves are set, where select_sysid goes back to the autopilot component. The message
    // table, link counters and reboot watch are left alone here.
    st_.ftp_target = {sysid, compid};
    ParamContext cx = param_context();
    reset_params_for_component(st_.params, cx, {sysid, compid}, st_.pending_sets,
                               st_.given_up_sets);
    drop_ftp_browser();
    st_.ftp.new_vehicle();
    // Reuses the heartbeat description when this component has been heard. Otherwise sysid 42, for
    // example, is listed as "42: Companion".
    const auto bus = state.bus_systems.find({sysid, compid});
    // Overwrites an entry that is already there, and from then on on_heartbeat takes this sysid as
    // known and returns early.
    state.detected_sysids[sysid] =
        bus != state.bus_systems.end() ? bus->second : fmt::format("{}: Companion", sysid);
    log_line(LogLevel::Info,
             fmt::format("MAVLink: force-targeting companion {}:{}", sysid, compid));
    // Sent after the reset, so the download starts from a cleared state. A failed write here or
    // below ends the connection before publish() is reached.
    if (ended(send_first_param_request(st_.params, cx)) == Flow::End) return Flow::End;
    if (st_.pending_stream_rates) {
        // Taken out and cleared before sending, so a failed write leaves nothing queued.
        const LoopState::StreamRates rates = std::move(*st_.pending_stream_rates);
        st_.pending_stream_rates.reset();
        if (ended(engine::send_stream_rates(link_, sysid, rates, false)) == Flow::End)
            return Flow::End;
    }
    publish();
    st_.pending_stream_rates.reset();
    return Flow::Continue;
}

} // namespace engine
