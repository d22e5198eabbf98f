// The central panel: the active tab's view, and what it returns handed to the application.
#include "app/chrome/chrome.hpp"
#include "app/tab_outcomes.hpp"
#include "link/p2p/rendezvous.hpp"
#include "link/recording.hpp"
#include "model/api_types.hpp"
#include "util/text_parse.hpp"
#include "views/calibration/calibration.hpp"
#include "views/dronecan/dronecan.hpp"
#include "views/ftp/ftp.hpp"
#include "views/inspector/inspector.hpp"
#include "views/joystick/joystick.hpp"
#include "views/logs/logs.hpp"
#include "views/map/map.hpp"
#include "views/osd/osd.hpp"
#include "views/parameters/parameters.hpp"
#include "views/pid/pid.hpp"
#include "views/presets/presets.hpp"
#include "views/rcin/rcin.hpp"
#include "views/relays/relays.hpp"
#include "views/sensors/sensors.hpp"
#include "views/serial_ports/serial_ports.hpp"
#include "views/servos/servos.hpp"
#include "views/sharing/sharing.hpp"
#include "views/status/status.hpp"
#include "views/toolkit.hpp"
#include "views/video/video.hpp"
#include "views/vtx/vtx.hpp"
#include "web/http_server.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <type_traits>
#include <utility>

namespace app {
namespace {

// A GPS fix of at least 2D becomes the last known fix (the map's start view next time).
void remember_gps_fix(App& app) {
    if (app.state.gps_fix < 2) return;
    app.map.last_fix_lat = app.state.gps_lat;
    app.map.last_fix_lon = app.state.gps_lon;
}

views::map::Chooser chooser_state(const file_dialog::FileDialogs* dialogs) {
    if (dialogs == nullptr) return views::map::Chooser::Absent;
    return dialogs->is_open() ? views::map::Chooser::Open : views::map::Chooser::Ready;
}

std::optional<views::map::OfflineJob> offline_job(const std::optional<tiles::PrefetchJob>& job) {
    if (!job) return std::nullopt;
    return views::map::OfflineJob{job->progress(), job->total(), job->is_finished()};
}

// The forecast is checked and copied out under its lock; the chooser's answers and the file jobs'
// results are taken (only when the tab draws, so none is lost on another tab); then the tab draws
// and its requests are applied.
void draw_map(App& app, Frame& frame) {
    remember_gps_fix(app);
    app.check_wind(frame.now);
    wind::ForecastView forecast;
    if (app.map.wind) forecast = wind::read_forecast(*app.map.wind->slot, app.map.forecast_hour);
    const std::vector<file_dialog::Answer> answers =
        app.map.dialogs ? app.map.dialogs->poll() : std::vector<file_dialog::Answer>{};
    const std::vector<views::map::FileResult> results = app.map.file_events->drain();
    const views::map::TabInputs inputs{
        .fc = app.state,
        .now = frame.now,
        .link_up = app.has_backend(),
        .pid_axis = static_cast<std::uint8_t>(app.tuning.ui.axis),
        .hour_labels = forecast.labels,
        .wind = {forecast.speed_ms, forecast.dir_deg},
        .chooser = chooser_state(app.map.dialogs.get()),
        .offline = offline_job(app.map.prefetch),
        .file_answers = answers,
        .file_results = results,
    };
    apply_outcomes(
        app, Tab::Map, frame,
        views::map::draw(app.map.ui, *app.map.widget, app.map.forecast_hour, app.video.ui, inputs),
        [&](auto& own) { app.process_map_outcome(std::move(own)); });
}

// The CRSF rows are read from the rows and the router's last status before the draw.
void draw_joystick(App& app, Frame& frame) {
    input::JoystickState& pad = app.services.joystick->state();
    const auto is_crsf = [](proxy::ProxyKind kind) {
        return kind == proxy::ProxyKind::CrsfUdp || kind == proxy::ProxyKind::CrsfSerial;
    };
    views::joystick::CrsfRows crsf;
    crsf.proxy_running = app.sharing.proxy_running;
    crsf.any_row =
        std::any_of(app.sharing.outputs.begin(), app.sharing.outputs.end(),
                    [&](const proxy::ProxyOutputConfig& row) { return is_crsf(row.kind); });
    if (pad.mode == input::JoystickMode::CrsfOut)
        for (proxy::ProxyOutputState& row : app.services.proxy->status().outputs)
            if (row.enabled && is_crsf(row.kind)) crsf.enabled.push_back(std::move(row));
    const views::joystick::Inputs inputs{.fc = app.state,
                                         .theme = app.shell.theme,
                                         .mavlink = app.mavlink_link(),
                                         .crsf = crsf,
                                         .now = frame.now};
    apply_outcomes(
        app, Tab::Joystick, frame, views::joystick::draw(pad, inputs),
        [&](input::JoystickOutcome& own) { app.process_joystick_outcomes({std::move(own)}); });
}

void draw_parameters(App& app, Frame& frame) {
    // The chooser's answers are taken only when the tab draws, so none is lost on another tab.
    const std::vector<file_dialog::Answer> answers = app.parameters.dialogs
                                                         ? app.parameters.dialogs->poll()
                                                         : std::vector<file_dialog::Answer>{};
    const views::parameters::TabInputs inputs{
        .fc = app.state,
        .file_session = app.parameters.file_session ? &*app.parameters.file_session : nullptr,
        .definitions = app.parameters.defs.installed,
        .has_backend = app.has_backend(),
        .definitions_loading = app.parameters.defs.receiver != nullptr,
        .adopted_sysid = app.link.selected_sysid,
        .file_answers = answers,
    };
    app.process_param_outcomes(views::parameters::draw(app.parameters.ui, inputs), frame);
}

// The PID tab's gain writes go out in order (dropped without a link); while the plots move the
// next frame follows at once.
void draw_pid(App& app, Frame& frame) {
    apply_outcomes(
        app, Tab::Pid, frame,
        views::pid::draw(app.tuning.ui, app.tuning.histories, app.state, app.parameters.ui));
}

// The commands are sent in click order (dropped without a link), then the tab's lines are logged.
void draw_calibration(App& app, Frame& frame) {
    apply_outcomes(
        app, Tab::Calibration, frame,
        views::calibration::draw(app.calibration.ui, app.state, app.shell.theme, frame.now));
}

// A change to a port that may carry this station's link waits for the operator's confirmation.
void draw_serial(App& app, Frame& frame) {
    namespace sp = views::serial_ports;
    apply_outcomes(app, Tab::Serial, frame,
                   sp::draw(app.state, app.parameters.defs.installed, app.has_backend(), frame.now),
                   [&]<class T>(T& own) {
                       if constexpr (std::is_same_v<T, sp::ConfirmChange>)
                           app.hold_serial_change(std::move(own));
                       else
                           static_assert(views::unhandled<T>, "an outcome kind without a handler");
                   });
}

// The OSD tab's writes go out in order (dropped without a link); the font the preview shows is
// loaded while the tab is drawn.
void draw_osd(App& app, Frame& frame) {
    const std::size_t font = views::osd::font_index(app.osd.ui.staged, app.state.params);
    for (protocol::ConsoleLine& line : app.osd.fonts.update(font, frame.now))
        app.log(line.level, std::move(line.text));
    const views::osd::TabInputs inputs{.fc = app.state,
                                       .definitions = app.parameters.defs.installed,
                                       .theme = app.shell.theme,
                                       .has_backend = app.has_backend(),
                                       .textures = app.services.osd_textures.get(),
                                       .fonts = &app.osd.fonts};
    apply_outcomes(app, Tab::Osd, frame, views::osd::draw(app.osd.ui, inputs));
}

// The workers' answers and the link's results are taken only when the tab draws: none is lost on
// another tab. The dialogs its outcomes asked for are shown in order, the first at once.
void draw_ftp(App& app, Frame& frame) {
    views::ftp::FtpTabContext ctx{
        .results = std::exchange(app.ftp.results, {}),
        .answers = app.take_ftp_answers(),
        .params = app.state.params,
        .bus_systems = app.state.bus_systems,
        .progress = app.state.ftp_progress,
        .waiting_for = app.state.ftp_waiting_for,
        .backend_present = app.has_backend(),
        .mavlink_link = views::toolkit::carries_mavlink(app.state.protocol),
        .ftp_busy = app.state.ftp_busy,
        .params_loading = app.state.params_loading,
        .theme = app.shell.theme,
        .vehicle_sysid = app.link.selected_sysid,
        .now = frame.now,
    };
    apply_outcomes(app, Tab::Ftp, frame, views::ftp::draw(app.ftp.ui, ctx),
                   [&app](auto& own) { app.process_ftp_outcome(std::move(own)); });
    app.pump_ftp_dialogs();
}

// The Presets tab compares with the open parameter file, else with the vehicle, and stages into
// the Parameters tab's edits; its file actions leave as jobs that start at once. The import
// chooser's answers are taken only when the tab draws.
void draw_presets(App& app, Frame& frame) {
    const std::vector<file_dialog::Answer> answers =
        app.presets.dialog ? app.presets.dialog->poll() : std::vector<file_dialog::Answer>{};
    const views::presets::TabInputs inputs{
        .reference = app.preset_reference(),
        .definitions = app.parameters.defs.installed,
        .definitions_key = app.parameters.defs.key,
        .offline = app.parameters.file_session.has_value(),
        .file_answers = answers,
    };
    apply_outcomes(app, Tab::Presets, frame,
                   views::presets::draw(app.presets.ui, app.parameters.ui, inputs));
    app.pump_preset_jobs(frame);
}

// The file chooser's answers are taken only when the tab draws, so none is lost on another tab,
// and before it draws, so a picked log's analysis shows at once; the analysis is given as a copy
// of its state.
void draw_logs(App& app, Frame& frame) {
    // The folders are listed the first time the tab is shown; later only on "Refresh".
    if (!app.logs.log_sessions_scanned) app.scan_log_sessions();
    const auto own = [&app](auto& o) { app.process_logs_outcome(std::move(o)); };
    if (app.logs.dialog)
        apply_outcomes(app, Tab::Logs, frame,
                       views::logs::take_file_answers(app.logs.dialog->poll()), own);
    const views::logs::LogsViewInput input{
        .cloud_email = app.cloud.client ? std::optional(app.cloud.client->email) : std::nullopt,
        .cloud_flights_error = app.cloud.flights_error,
        .logs_dir = text_parse::lossy_utf8(recording::session_base_dir().native()),
        .cloud_flights = app.cloud.flights,
        .log_sessions_total = app.logs.log_sessions_total,
        .log_sessions = app.logs.log_sessions,
        .upload_states = app.cloud.uploads,
        .backend_active = app.has_backend(),
        .cloud_flights_loading = app.cloud.flights_loading,
        .live_session_dir = app.state.session_dir,
        .now = frame.now,
        .analysis = app.logs_analysis(),
    };
    apply_outcomes(app, Tab::Logs, frame, views::logs::draw(app.logs.ui, input), own);
}

// What the Sharing tab is told about web sharing: the address while the HTTP server runs.
views::sharing::WebShareStatus web_share_status(const App& app) {
    views::sharing::WebShareStatus web;
    web.http_running = app.sharing.http_running && app.sharing.web_running.has_value();
    if (web.http_running) {
        const web::WebShareConfig& running = *app.sharing.web_running;
        web.http_addr = fmt::format("{}:{}", running.host, running.port);
        web.writes_refused = web::writes_need_token(running.host, running.token);
        web.short_token = api::token_is_short(running.token);
    }
    web.error = app.sharing.web_error;
    web.viewers = app.services.web->viewers();
    web.viewer_files = app.services.web->viewer_files();
    return web;
}

// The Sharing tab edits the output rows in place inside a scroll area; the proxy's status, the
// phone fix and the phones are copies taken before drawing. What it returns goes to the proxy.
void draw_sharing(App& app, Frame& frame) {
    ProxyService* proxy = app.services.proxy.get();
    const views::sharing::WebShareStatus web = web_share_status(app);
    const proxy::ProxyStatus status = proxy ? proxy->status() : proxy::ProxyStatus{};
    const std::optional<proxy::AgedFix> fix = proxy ? proxy->nmea_fix() : std::nullopt;
    const std::vector<proxy::Beacon> phones =
        proxy ? proxy->phones() : std::vector<proxy::Beacon>{};
    const views::sharing::TabInputs inputs{
        .web = web,
        .status = status,
        .aid_result = app.state.ext_pos_result,
        .fix = fix,
        .phones = phones,
        .now = frame.now,
        .new_pair_code = [] { return p2p::generate_pair_code(); },
        .list_ports = app.services.list_ports,
    };
    ImGui::BeginChild("sharing_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    auto outcomes = views::sharing::draw(app.sharing.ui, app.sharing.outputs, inputs);
    ImGui::EndChild();
    apply_outcomes(app, Tab::Sharing, frame, std::move(outcomes),
                   [&app](views::sharing::Outcome own) { app.process_sharing_outcomes({own}); });
}

// The tab shows the engine's status and hands its requests to the engine.
void draw_video(App& app, Frame& frame) {
    const views::video::TabInputs inputs{
        .status = app.services.video->status(),
        .now = frame.now,
    };
    apply_outcomes(app, Tab::Video, frame,
                   views::video::draw(app.video.ui, app.video.ffmpeg_path, inputs),
                   [&app](const video::Request& request) { app.process_video_request(request); });
}

} // namespace

void draw_active_tab(App& app, bool usable, Frame& frame) {
    ImGui::BeginDisabled(!usable);
    // No default: a tab without its case here is a compiler warning.
    switch (app.shell.active_tab) {
    case Tab::Status:
        apply_outcomes(app, Tab::Status, frame,
                       views::status::draw(app.state, app.link.forced_target_sysid, frame.now));
        break;
    case Tab::Messages:
        apply_outcomes(app, Tab::Messages, frame,
                       views::inspector::draw(app.messages.ui, app.state));
        break;
    case Tab::Calibration:
        draw_calibration(app, frame);
        break;
    case Tab::Sensors:
        apply_outcomes(app, Tab::Sensors, frame,
                       views::sensors::draw(app.sensors.ui, app.state, app.shell.theme,
                                            app.has_backend(), frame.now));
        break;
    case Tab::Rcin:
        apply_outcomes(app, Tab::Rcin, frame,
                       views::rcin::draw(app.state, app.shell.theme, app.has_backend()));
        break;
    case Tab::Servos:
        apply_outcomes(
            app, Tab::Servos, frame,
            views::servos::draw(app.servos.ui, app.state, app.shell.theme, app.has_backend()));
        break;
    case Tab::Pid:
        draw_pid(app, frame);
        break;
    case Tab::Osd:
        draw_osd(app, frame);
        break;
    case Tab::Map:
        draw_map(app, frame);
        break;
    case Tab::Relays:
        apply_outcomes(app, Tab::Relays, frame,
                       views::relays::draw(app.state, app.shell.theme, app.has_backend()));
        break;
    case Tab::DroneCan:
        apply_outcomes(app, Tab::DroneCan, frame,
                       views::dronecan::draw(app.peripherals.dronecan_bus, app.state,
                                             app.shell.theme, app.has_backend(), frame.now));
        break;
    case Tab::Vtx:
        apply_outcomes(app, Tab::Vtx, frame,
                       views::vtx::draw(app.peripherals.vtx, app.state,
                                        app.parameters.defs.installed, app.shell.theme,
                                        app.has_backend()));
        break;
    case Tab::Serial:
        draw_serial(app, frame);
        break;
    case Tab::Parameters:
        draw_parameters(app, frame);
        break;
    case Tab::Ftp:
        draw_ftp(app, frame);
        break;
    case Tab::Presets:
        draw_presets(app, frame);
        break;
    case Tab::Logs:
        draw_logs(app, frame);
        break;
    case Tab::Sharing:
        draw_sharing(app, frame);
        break;
    case Tab::Joystick:
        draw_joystick(app, frame);
        break;
    case Tab::Video:
        draw_video(app, frame);
        break;
    }
    ImGui::EndDisabled();
}

} // namespace app
