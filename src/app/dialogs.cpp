// The modal windows of the frame, in their order, and what they return applied right after each
// one drew: a later window already sees what an earlier one changed.
#include "app/app.hpp"
#include "views/parameters/parameters.hpp"

#include <fmt/format.h>
#include <type_traits>
#include <utility>
#include <variant>

namespace app {

namespace {

// Turns the answers of the frame's modal windows into actions on the application. The windows fill
// a list of outcomes, which is then emptied into one visitor that sends commands, logs, adopts a
// target or disconnects. Windows that need the application's state get a small snapshot built anew
// for each call, so a disconnect applied a moment earlier already shows in the next one. The link
// label in it is a view of the application's own string, so a snapshot must not be kept across an
// apply.
modals::Inputs modal_inputs(const App& app) {
    // Edits and writes still pending both count as unsaved: 3 edits and 2 pending writes give 5.
    return {
        .has_backend = app.has_backend(),
        .link_mode = app.link.link_mode,
        .link_label = app.link.link_label ? std::string_view(*app.link.link_label) : "",
        .active_tab = app.shell.active_tab,
        .unsaved_edits = app.parameters.ui.edits.size() + app.parameters.ui.pending_writes.size(),
    };
}

} // namespace

void App::apply_modal_outcomes(modals::Outcomes outcomes) {
    for (modals::Outcome& outcome : outcomes) {
        std::visit(
            [this]<class T>(T& o) {
                if constexpr (std::is_same_v<T, protocol::Command>) {
                    send_cmd(std::move(o));
                } else if constexpr (std::is_same_v<T, protocol::ConsoleLine>) {
                    log(o.level, std::move(o.text));
                } else if constexpr (std::is_same_v<T, modals::Adopt>) {
                    // The link, the Parameters tab and the FTP tab each hold their own copy of the
                    // target, so all are set together; one left out would go on addressing the
                    // former component.
                    send_cmd(protocol::Command::ForceTargetComponent{o.sysid, o.compid});
                    link.selected_sysid = o.sysid;
                    link.forced_target_sysid = o.sysid;
                    parameters.ui.param_target_sysid = o.sysid;
                    parameters.ui.param_target_compid = o.compid;
                    ftp.ui.ftp_target = {o.sysid, o.compid};
                    log(LogLevel::Info,
                        fmt::format("Adopting companion {}:{} as target.", o.sysid, o.compid));
                } else if constexpr (std::is_same_v<T, modals::CancelConnect>) {
                    log(LogLevel::Info, "Connect cancelled.");
                    disconnect();
                } else if constexpr (std::is_same_v<T, modals::ClearEditsAndDisconnect>) {
                    clear_param_edits();
                    disconnect();
                } else if constexpr (std::is_same_v<T, modals::StartElrsFix>) {
                    start_elrs_fix();
                } else {
                    // The last branch takes what the others left: a new outcome kind without its
                    // own branch stops the build here.
                    static_assert(std::is_same_v<T, modals::FlyTo>);
                    send_cmd(protocol::Command::FlyTo{o.point.lat, o.point.lon,
                                                      static_cast<float>(o.alt)});
                    // The command goes out even without a map widget; only the target mark on the
                    // map depends on it.
                    if (map.widget) map.widget->fly_target = o.point;
                    log(LogLevel::Info, modals::fly_to_line(o.point.lat, o.point.lon, o.alt));
                }
            },
            outcome);
    }
}

void App::run_dialogs(Frame& frame) {
    // Each window reads the inputs as the windows before it left them.
    modals::Outcomes out;
    // The list is swapped for an empty one before it is applied, so no outcome is applied again
    // after the next window.
    const auto apply = [&] { apply_modal_outcomes(std::exchange(out, {})); };
    const bool heartbeat_shown =
        modals::waiting_heartbeat(dialogs, modal_inputs(*this), state, frame, out);
    apply();
    modals::fetching_params(dialogs, modal_inputs(*this), state, frame, heartbeat_shown, out);
    apply();
    // This dialog returns its own kind of outcomes, which go straight to the Parameters handler
    // and not through the shared list.
    process_param_outcomes(views::parameters::confirm_write_dialog(parameters.ui, state.params,
                                                                   parameters.defs.installed),
                           frame);
    modals::confirm_serial_proto(dialogs, modal_inputs(*this), out);
    apply();
    modals::confirm_disconnect(dialogs, modal_inputs(*this), out);
    apply();
    modals::confirm_elrs_fix(dialogs, out);
    apply();
    modals::confirm_arm(dialogs, out);
    apply();
}

void App::run_late_dialogs(Frame& frame) {
    tick_ekf_takeoff(frame);
    show_ekf_takeoff(frame);
    modals::Outcomes out;
    const auto apply = [&] { apply_modal_outcomes(std::exchange(out, {})); };
    modals::fly_to(map, out);
    apply();
    modals::set_home_origin(map, state, out);
    apply();
    modals::confirm_reboot(dialogs, out);
    apply();
}

} // namespace app
