// The window's panels, laid out every frame as fixed undecorated windows: header, tab strip,
// status bar, console (resizable), HUD side panel (resizable), telemetry-only banner and the
// central area, each taking its space from what the ones before left; and the application's side
// of the connection bar and the HUD side panel: the read-only inputs each is drawn with, and what
// their outcomes do to the link, the dialogs and the other areas.
#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "views/logs/model.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <type_traits>
#include <variant>

namespace app {
namespace {

constexpr float status_bar_height = 24;
constexpr float console_min_height = 60;
constexpr float hud_min_width = 150;
constexpr float splitter_thickness = 6;
constexpr ImGuiWindowFlags panel_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
    ImGuiWindowFlags_NoFocusOnAppearing;

constexpr theme::Rgba banner_fill{220, 180, 40, 30};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct PanelStyle {
    std::optional<theme::Rgba> fill;   // absent: the theme's window background
    std::optional<theme::Rgba> border; // absent: no border
    ImVec4 margins{8, 8, 8, 8};        // left, right, top, bottom
};

// Begins a fixed panel window; always pair with end_panel.
void begin_panel(const char* id, Rect r, const PanelStyle& style, ImGuiWindowFlags extra = 0) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.margins.x, style.margins.z));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.border ? 1.0f : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // Panels take exactly their given size, also when the zoomed style asks for more.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    int colours = 0;
    if (style.fill) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::to_vec4(*style.fill));
        ++colours;
    }
    if (style.border) {
        ImGui::PushStyleColor(ImGuiCol_Border, theme::to_vec4(*style.border));
        ++colours;
    }
    ImGui::Begin(id, nullptr, panel_flags | extra);
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(4);
}

void end_panel() {
    ImGui::End();
}

// A drag handle over an edge between two panels; returns the pointer's movement along the axis
// while it is dragged.
float splitter(const char* id, Rect r, bool vertical_drag) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y));
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::InvisibleButton("##handle", ImVec2(r.w, r.h));
    float delta = 0;
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(vertical_drag ? ImGuiMouseCursor_ResizeNS
                                            : ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) {
        const ImVec2 d = ImGui::GetIO().MouseDelta;
        delta = vertical_drag ? d.y : d.x;
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    return delta;
}

} // namespace

void App::draw_panels(Frame& frame, bool had_backend) {
    const ImGuiIO& io = ImGui::GetIO();
    const theme::Palette& pal = theme::palette(shell.theme);
    const PanelStyle chrome{pal.bg_widget, pal.border, ImVec4(8, 8, 6, 6)};
    const float frame_h = ImGui::GetFrameHeight();
    float top = 0;
    float bottom = io.DisplaySize.y;
    float left = 0;
    const float width = io.DisplaySize.x;

    // 1. Header: the connection bar on the left, zoom, theme and update on the right.
    {
        const float h = frame_h + 12 + 2;
        begin_panel("##header", {0, top, width, h}, chrome);
        const ImVec2 start = ImGui::GetCursorPos();
        const HeaderRight right = draw_header_right(shell, self_update);
        // Restyling resets every pushed size, so it runs once nothing of the header is pushed.
        if (right.look_changed) apply_look();
        ImGui::SetCursorPos(start);
        show_connection_bar(had_backend, right.x - 2, frame);
        end_panel();
        top += h;
    }

    // 2. Tab strip; afterwards the active tab is the one its group reopens at.
    {
        const float h = frame_h + 4 + 2;
        begin_panel("##tabs", {0, top, width, h}, {pal.bg_widget, pal.border, ImVec4(8, 8, 2, 2)});
        draw_tab_strip(shell, state.telemetry_only, services.joystick.get());
        end_panel();
        shell.last_tab_of_group[static_cast<std::size_t>(group_of(shell.active_tab))] =
            shell.active_tab;
        top += h;
    }

    // 3. Status bar: the status message while it is fresh, else the link's activity.
    const std::uint64_t status_drawn = console.status_changes;
    {
        bottom -= status_bar_height;
        const bool visible = status_visible(frame.now);
        begin_panel("##status", {0, bottom, width, status_bar_height},
                    {std::nullopt, std::nullopt, ImVec4(8, 8, 0, 0)});
        draw_status_bar(console, state.activity, visible, frame);
        end_panel();
        if (visible) frame.request_repaint_after(repaint_status_message);
    }

    // 4. Console, resizable from its top edge.
    if (console.open) {
        const float max_h = std::max(console_min_height, bottom - top - 40);
        console.height = std::clamp(console.height, console_min_height, max_h);
        bottom -= console.height;
        begin_panel("##console", {0, bottom, width, console.height},
                    {std::nullopt, pal.border, ImVec4(8, 8, 4, 4)});
        draw_console(console);
        end_panel();
        console.height -=
            splitter("##console_split",
                     {0, bottom - splitter_thickness / 2, width, splitter_thickness}, true);
    }

    // 5. HUD side panel, resizable from its right edge.
    if (shell.left_panel_open) {
        const float max_w = std::max(hud_min_width, width - 200);
        shell.hud_width = std::clamp(shell.hud_width, hud_min_width, max_w);
        begin_panel("##hud", {0, top, shell.hud_width, bottom - top},
                    {std::nullopt, pal.border, ImVec4(6, 6, 6, 6)});
        show_hud_panel(frame.now);
        end_panel();
        shell.hud_width += splitter(
            "##hud_split",
            {shell.hud_width - splitter_thickness / 2, top, splitter_thickness, bottom - top},
            false);
        left = shell.hud_width;
    }

    // 6. Telemetry-only banner.
    if (state.telemetry_only) {
        const float h = ImGui::GetTextLineHeight() + 6;
        begin_panel("##telemetry_only", {left, top, width - left, h},
                    {banner_fill, std::nullopt, ImVec4(8, 8, 3, 3)});
        draw_telemetry_banner();
        end_panel();
        top += h;
    }

    // 7. Central area: the active tab, disabled on a telemetry-only link unless the tab only
    // reads.
    {
        const bool usable = tab_usable(shell.active_tab, state.telemetry_only);
        begin_panel("##central", {left, top, width - left, bottom - top}, {});
        draw_active_tab(*this, usable, frame);
        end_panel();
    }

    // A message set after the bar was drawn (by the HUD or the tab) shows in the next frame, at
    // once, even in a window that is otherwise idle.
    if (console.status_changes != status_drawn) frame.request_repaint_after(0ms);
}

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

void App::show_hud_panel(timebase::SteadyTime now) {
    const hud_panel::Inputs inputs{.vehicle = state,
                                   .now = now,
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
