// The application's side of the connection bar and the HUD side panel: the read-only inputs each
// is drawn with, and what their outcomes do to the link, the dialogs and the other areas.
#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "views/logs/model.hpp"

#include <fmt/format.h>
#include <type_traits>
#include <variant>

namespace app {

void App::show_connection_bar(bool had_backend, float right_limit_x, Frame& frame) {
    connection_bar::Inputs inputs{.vehicle = state,
                                  .had_backend = had_backend,
                                  .active_tab = shell.active_tab,
                                  .theme = shell.theme,
                                  .right_limit_x = right_limit_x,
                                  .log_answers = {}};
    if (link.log_dialog) inputs.log_answers = link.log_dialog->poll();
    process_connection_bar_outcomes(draw_connection_bar(link, session, std::move(inputs), frame));
}

void App::show_hud_panel() {
    const hud_panel::Inputs inputs{.vehicle = state,
                                   .mavlink_link = mavlink_link(),
                                   .stream_preset = link.stream_preset,
                                   .stream_rates = link.stream_rates};
    process_hud_outcomes(draw_hud_panel(shell, inputs));
}

void App::select_system(std::uint8_t id) {
    link.selected_sysid = id;
    send_cmd(protocol::Command::SelectSysid{id});
    link.was_connected = false;
    clear_param_edits();
    parameters.ui.param_target_sysid = id;
    parameters.ui.param_target_compid = 1;
    ftp.ui.ftp_target = {id, 1};
}

void App::process_connection_bar_outcomes(connection_bar::Outcomes outcomes) {
    namespace cb = connection_bar;
    for (cb::Outcome& outcome : outcomes) {
        std::visit(
            [&](auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, cb::RefreshPorts>) {
                    if (!services.list_ports) return;
                    std::vector<transport::PortInfo> fresh = services.list_ports();
                    link.selected_port = cb::follow_port(link.ports, link.selected_port, fresh);
                    link.ports = std::move(fresh);
                } else if constexpr (std::is_same_v<T, cb::ChooseLogFile>) {
                    if (link.log_dialog) link.log_dialog->open(o.request);
                } else if constexpr (std::is_same_v<T, cb::Status>) {
                    set_status(std::move(o.text), o.level);
                } else if constexpr (std::is_same_v<T, cb::Connect>) {
                    switch (o.mode) {
                    case ConnMode::Serial:
                        connect();
                        break;
                    case ConnMode::Crsf:
                        connect_crsf();
                        break;
                    case ConnMode::Tcp:
                    case ConnMode::UdpIn:
                    case ConnMode::UdpOut:
                        connect_net();
                        break;
                    case ConnMode::Remote:
                        connect_remote();
                        break;
                    case ConnMode::Demo:
                        start_demo();
                        break;
                    case ConnMode::LogFile:
                        connect_tlog();
                        break;
                    }
                } else if constexpr (std::is_same_v<T, cb::SelectSystem>) {
                    select_system(o.sysid);
                } else if constexpr (std::is_same_v<T, cb::SaveSessionName>) {
                    const std::filesystem::path dir(state.session_dir);
                    for (views::logs::SessionEntry& entry : logs.log_sessions)
                        if (views::logs::same_folder(entry.path, dir)) entry.nickname = o.nickname;
                    // The status line reports the write when it has ended.
                    save_session_nickname(dir, std::move(o.nickname),
                                          NicknameReport::ConnectionBar);
                } else if constexpr (std::is_same_v<T, cb::SetMode>) {
                    send_cmd(protocol::Command::SetMode{o.number});
                    log(LogLevel::Info, fmt::format("Mode change requested: {}", o.name));
                } else if constexpr (std::is_same_v<T, cb::AskDisconnect>) {
                    dialogs.disconnect_confirm_open = true;
                } else {
                    static_assert(std::is_same_v<T, cb::AskElrsFix>);
                    dialogs.elrs_fix_confirm_open = true;
                }
            },
            outcome);
    }
}

void App::process_hud_outcomes(hud_panel::Outcomes outcomes) {
    namespace hp = hud_panel;
    for (const hp::Outcome& outcome : outcomes) {
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, hp::Disarm>) {
                    send_cmd(protocol::Command::Disarm{});
                } else if constexpr (std::is_same_v<T, hp::AskArm>) {
                    dialogs.arm_confirm_open = true;
                } else if constexpr (std::is_same_v<T, hp::Calibrate>) {
                    send_cmd(protocol::Command::Calibrate{});
                    log(LogLevel::Info, "Sent calibrate command");
                } else if constexpr (std::is_same_v<T, hp::AskReboot>) {
                    dialogs.reboot_confirm_open = true;
                } else {
                    static_assert(std::is_same_v<T, hp::StreamChoice>);
                    link.stream_preset = o.preset;
                    link.stream_rates = o.rates;
                    send_cmd(hp::rates_command(o.rates));
                }
            },
            outcome);
    }
}

} // namespace app
