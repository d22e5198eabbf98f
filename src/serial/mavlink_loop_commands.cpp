// The command drain's dispatch: what the loop does with each command the user interface sends.
#include "serial/mavlink_loop.hpp"
#include "tlog_replay.hpp"
#include "util/log.hpp"

#include <fmt/format.h>
#include <variant>

namespace serial {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::serial");
    return logger;
}

} // namespace

Flow SessionLoop::handle_command(protocol::Command command) {
    using C = protocol::Command;
    if (command.is<C::Connect>()) return Flow::Continue; // only between connections
    if (command.is<C::Disconnect>()) {
        log_line("MAVLink: disconnect requested");
        io_.disconnect_requested = true;
        return Flow::End;
    }
    if (const auto* seek = command.get_if<C::ReplaySeek>()) {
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
        if (st_.target_sys == 0) {
            log_line(fmt::format(
                "MAVLink: stream rates queued ({} groups, waiting for target HEARTBEAT)",
                rates->rates.size()));
            st_.pending_stream_rates = std::move(rates->rates);
            return Flow::Continue;
        }
        log_line(fmt::format("MAVLink: setting stream rates ({} groups)", rates->rates.size()));
        return send_stream_rates(st_.target_sys, rates->rates) ? Flow::Continue : Flow::End;
    }
    // The vehicle, parameter, FTP and DroneCAN commands are handled by their own steps once those
    // exist; until then they are dropped like a command whose precondition fails.
    log()->debug("command {} dropped", command.name());
    return Flow::Continue;
}

} // namespace serial
