// Bus and target tracking: every component that sends a heartbeat is listed, every autopilot is
// listed as a vehicle, and the first autopilot heard becomes the target for the whole connection.
#include "engine/log.hpp"
#include "engine/mavlink_loop.hpp"
#include "engine/vehicle_commands.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/tables.hpp"
#include "vehicle/vehicle_tables.hpp"

#include <fmt/format.h>

namespace engine {

using protocol::LogLevel;
namespace {

namespace enums = mavlink::enums;

// Gates which heartbeats on_heartbeat may treat as coming from a vehicle. A sender with any other
// autopilot value, such as MAV_AUTOPILOT_INVALID, still gets its bus entry but goes no further
// there.
bool is_vehicle_autopilot(std::uint8_t autopilot) {
    return autopilot == enums::MAV_AUTOPILOT_GENERIC ||
           autopilot == enums::MAV_AUTOPILOT_ARDUPILOTMEGA || autopilot == enums::MAV_AUTOPILOT_PX4;
}

} // namespace

std::string_view bus_type_name(std::uint8_t type) {
    return vehicle::vehicle_type_name(type).value_or("Unknown");
}

std::string_view autopilot_name(std::uint8_t autopilot) {
    switch (autopilot) {
    case enums::MAV_AUTOPILOT_GENERIC:
        return "Generic";
    case enums::MAV_AUTOPILOT_ARDUPILOTMEGA:
        return "ArduPilot";
    case enums::MAV_AUTOPILOT_INVALID:
        return "—";
    case enums::MAV_AUTOPILOT_PX4:
        return "PX4";
    default:
        return "MAVLink";
    }
}

Flow SessionLoop::watch_reboot(const mavlink::Received& record,
                               const mavlink::Arrivals::Judged& judged) {
    // Comes before the verdict test, so a frame that shows a new boot counts even when it is not
    // News. After a successful resend the same frame goes on to the checks below.
    if (judged.new_boot && vehicle_restarted() == Flow::End) return Flow::End;
    if (judged.verdict != mavlink::Arrivals::Verdict::News) return Flow::Continue;
    if (st_.reboot.frame(record, judged.boot_unsure, now()) == RebootWatch::Verdict::AskBootTime)
        return ask_boot_time();
    return Flow::Continue;
}

Flow SessionLoop::ask_boot_time() {
    mavlink::msg::CommandLong ask;
    ask.target_system = st_.target_sys;
    ask.target_component = enums::MAV_COMP_ID_AUTOPILOT1;
    ask.command = enums::MAV_CMD_REQUEST_MESSAGE;
    ask.param1 = system_time_id;
    if (!send_v1(ask)) return Flow::End;
    // Noted only once the request is out. fold() later matches the COMMAND_ACK against this record
    // and just logs it, instead of applying it to the vehicle state.
    st_.own_commands.sent(enums::MAV_CMD_REQUEST_MESSAGE, now());
    return Flow::Continue;
}

// What a new connection does for the vehicle, without the user interface: the stream rates it
// last asked for and the parameter download, again.
Flow SessionLoop::vehicle_restarted() {
    log_line(LogLevel::Info,
             fmt::format("MAVLink: sysid={} restarted — stream rates and parameters again",
                         st_.target_sys));
    // st_.stream_rates holds the last rates asked for and, unlike the pending ones, survives being
    // sent. If none were ever set, only the parameters are fetched again.
    if (st_.stream_rates && ended(engine::send_stream_rates(link_, st_.target_sys,
                                                            *st_.stream_rates, true)) == Flow::End)
        return Flow::End;
    ParamContext cx = param_context();
    return ended(restart_params_after_reboot(st_.params, cx));
}

Flow SessionLoop::on_heartbeat(const mavlink::Received& record) {
    const auto* hb = record.as<mavlink::msg::Heartbeat>();
    if (!hb) return Flow::Continue;
    const std::uint8_t s = record.header.sysid;
    const std::uint8_t c = record.header.compid;
    const std::string_view type_name = bus_type_name(hb->type);
    const std::string_view ap_name = autopilot_name(hb->autopilot);
    protocol::FcState& state = io_.state;

    // Keyed by system and component, so each pair is described once; a later heartbeat with
    // another type leaves the first text in place.
    if (!state.bus_systems.contains({s, c})) {
        std::string description = fmt::format("{}:{} {} ({})", s, c, type_name, ap_name);
        log()->info("Bus new system: {} type={} autopilot={}", description,
                    mavlink::enum_entry_text("MAV_TYPE", hb->type),
                    mavlink::enum_entry_text("MAV_AUTOPILOT", hb->autopilot));
        state.bus_systems.emplace(protocol::BusKey{s, c}, description);
        log_line(LogLevel::Info, fmt::format("Bus: {}", description));
    }

    // The component test keeps out a companion that shares the vehicle's sysid and reports a real
    // autopilot value.
    if (!is_vehicle_autopilot(hb->autopilot) || c != enums::MAV_COMP_ID_AUTOPILOT1)
        return Flow::Continue;
    if (state.detected_sysids.contains(s)) return Flow::Continue;

    std::string vehicle = fmt::format("{}: {} ({})", s, type_name, ap_name);
    log()->info("Target vehicle: {} (target_sys={})", vehicle, st_.target_sys);
    state.detected_sysids.emplace(s, std::move(vehicle));

    // The first vehicle keeps the target: if sysid 1 is heard and then sysid 2, both are listed
    // but traffic stays with 1.
    if (st_.target_sys != 0) return Flow::Continue;

    // Set before start_auto_fetch(), whose context is built from these fields. Only the system
    // halves of the pairs change; the component halves stay as they were.
    st_.target_sys = s;
    st_.param_target.first = s;
    st_.ftp_target.first = s;
    if (!st_.fetch_active && !start_auto_fetch()) return Flow::End;
    // Rates that handle_command queued while no target was known go out now.
    if (st_.pending_stream_rates) {
        const LoopState::StreamRates rates = *st_.pending_stream_rates;
        log_line(LogLevel::Info,
                 fmt::format("MAVLink: flushing queued stream rates ({} groups) to sysid={}",
                             rates.size(), s));
        if (ended(engine::send_stream_rates(link_, s, rates, true)) == Flow::End) return Flow::End;
    }
    st_.fetch_active = true;
    st_.pending_stream_rates.reset();
    return Flow::Continue;
}

} // namespace engine
