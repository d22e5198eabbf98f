/*
 * Builds the application object from its services and stored preferences, then keeps links,
 * console, parameter edits and sharing consistent while it runs. App::create checks the services
 * and hands over to restore, which fills the areas in dependency order and starts the background
 * work. Later calls feed in outcomes from the views, and most messages pass through log, answer or
 * set_status. Web sharing is derived state: reconcile_web_sharing compares the output rows and the
 * proxy flag with what is running. When a link ends, save_track_snapshot needs state.session_dir
 * and the track mark, so it must run before clear_session_state resets both.
 */
#include "app/app.hpp"

#include "app/area_prefs.hpp"
#include "app/services/log.hpp"
#include "tiles/track_snapshot.hpp"
#include "util/text_format.hpp"
#include "views/toolkit.hpp"
#include "web/http_server.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fmt/format.h>
#include <imgui.h>
#include <mutex>

namespace app {
namespace {

// How long closing waits for a parameter file being written.
constexpr auto param_file_exit_wait = std::chrono::seconds(2);

} // namespace

// Info leaves the switch and shares the final return, so a level outside the three listed also
// reads as Ok.
protocol::FeedbackLevel feedback_level(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        break;
    case LogLevel::Warn:
        return protocol::FeedbackLevel::Warn;
    case LogLevel::Error:
        return protocol::FeedbackLevel::Error;
    }
    return protocol::FeedbackLevel::Ok;
}

// =================================================================================================
// Pure rules

std::optional<std::string> connected_text(const protocol::FcState& s) {
    // The firmware field doubles as an error channel: text starting with "Error:" is a failed
    // link, which failed_link_text words instead. An empty board is left out together with its
    // separator.
    if (!s.firmware.empty() && !s.firmware.starts_with("Error:")) {
        if (s.board.empty()) return fmt::format("Connected! {}", s.firmware);
        return fmt::format("Connected! {} | {}", s.firmware, s.board);
    }
    // A telemetry-only link has no heartbeat to name the vehicle: its protocol does.
    if (s.telemetry_only && !s.protocol.empty()) return fmt::format("Connected! {}", s.protocol);
    return std::nullopt;
}

// Returns nothing unless the firmware field carries the error prefix. "Error: timeout" with link
// "COM3" gives "Connection to COM3 failed: timeout"; with an empty link it gives "Connection
// failed: timeout".
std::optional<std::string> failed_link_text(std::string_view firmware, std::string_view link) {
    constexpr std::string_view prefix = "Error:";
    if (!firmware.starts_with(prefix)) return std::nullopt;
    const std::string_view reason = text::trim(firmware.substr(prefix.size()));
    if (link.empty()) return fmt::format("Connection failed: {}", reason);
    return fmt::format("Connection to {} failed: {}", link, reason);
}

MapView start_view(const AppPrefs& p) {
    // A stored 0, 0 counts as no fix. One nonzero coordinate is enough, so a fix exactly on the
    // equator or the prime meridian is still used. The last fix wins over the saved map view.
    if (p.last_fix_lat != 0 || p.last_fix_lon != 0)
        return {p.last_fix_lat, p.last_fix_lon, last_fix_map_zoom};
    // Zoom 0 marks a map view that was not saved, so a saved centre with zoom 0 falls through to
    // the default view.
    if (p.map_zoom != 0) return {p.map_lat, p.map_lon, p.map_zoom};
    return {default_map_lat, default_map_lon, default_map_zoom};
}

// Finds the first web row whether or not it is enabled, unlike wanted_web_share. The pointer
// refers into the caller's vector and dangles once that vector is reallocated or the row is
// erased.
const proxy::ProxyOutputConfig* web_row(const std::vector<proxy::ProxyOutputConfig>& rows) {
    for (const auto& row : rows)
        if (row.kind == proxy::ProxyKind::SkarnVeldeWeb) return &row;
    return nullptr;
}

// The first enabled web row decides and later ones are ignored. Nothing is shared while the proxy
// is stopped, whatever the rows say. Host and token are trimmed here, so editing only the spaces
// around them yields an equal configuration and causes no restart in reconcile_web_sharing.
std::optional<web::WebShareConfig>
wanted_web_share(const std::vector<proxy::ProxyOutputConfig>& rows, bool proxy_running) {
    if (!proxy_running) return std::nullopt;
    for (const auto& row : rows) {
        if (row.kind != proxy::ProxyKind::SkarnVeldeWeb || !row.enabled) continue;
        web::WebShareConfig c;
        c.host = std::string(text::trim(row.host));
        // A row without a host shares with this machine only; every interface takes an
        // explicit "0.0.0.0".
        if (c.host.empty()) c.host = std::string(web_share_default_host);
        c.port = row.port;
        c.token = std::string(text::trim(row.token));
        return c;
    }
    return std::nullopt;
}

// =================================================================================================
// Creation

App::~App() = default;

// The returned App is fully restored, with its background work already started. A missing service
// aborts the process before any App exists. ctx.store may be null, in which case the defaults
// apply.
std::unique_ptr<App> App::create(CreationContext ctx, Services services) {
    // A member left empty is a fault of the caller's wiring, found at the first start.
    if (const auto missing = services.missing(); !missing.empty()) {
        fmt::print(stderr, "the application needs every service; missing: {}\n",
                   fmt::join(missing, ", "));
        std::abort();
    }
    std::unique_ptr<App> app(new App(std::move(services)));
    // Set before restore.
    app->wake = ctx.wake;
    AppPrefs prefs;
    if (ctx.store != nullptr) {
        if (auto text = ctx.store->get(prefs_key)) {
            auto read = read_prefs(*text);
            // Preferences that cannot be read are not fatal: the defaults stay in place and the
            // reason goes to the debug log only.
            if (read) {
                prefs = std::move(*read);
            } else {
                app_log()->debug("stored preferences not used: {}", read.error());
            }
        }
    }
    app->restore(prefs, ctx);
    return app;
}

// Brings every area from its defaults to the stored state and starts the services. The order
// matters: event channels exist before the jobs that report through them, and areas are restored
// before the code that reads their values.
void App::restore(const AppPrefs& prefs, CreationContext& ctx) {
    // The look first: fonts, theme and zoom before any window.
    restore_prefs(shell, prefs);
    ImGuiIO& io = ImGui::GetIO();
    // Fonts are added only to an empty atlas, so one that the caller has already filled is kept. A
    // font failure is logged and the start goes on.
    if (io.Fonts->Fonts.empty()) {
        if (auto fonts = theme::setup_fonts(*io.Fonts); !fonts)
            app_log()->error("fonts: {}", fonts.error());
    }
    apply_look();

    // The port scan (console only, not the application log), then the link settings with the
    // saved port selected among the ports found.
    restore_prefs(console, prefs);
    link.ports = services.list_ports();
    for (const auto& port : link.ports)
        push_console(LogLevel::Info, fmt::format("Found: {}", port.label));
    if (link.ports.empty())
        push_console(LogLevel::Warn, "No serial ports found. Plug in FC and click Refresh.");
    restore_prefs(link, prefs);

    // Update check, at every start.
    self_update.events = std::make_shared<update::UpdateChannel>(ctx.wake);
    // The channel made above must exist by now, because the check is handed it to deliver its
    // result.
    services.update->cleanup();
    services.update->check(self_update.events);
    self_update.status.value = update::UpdateStatus::Checking{};
    restore_prefs(self_update, prefs);

    // Cloud session.
    cloud.events = std::make_shared<CloudChannel>(ctx.wake);
    cloud.settings = services.cloud->load_settings();
    // A session needs the address, the email and the user id together; with one of them empty the
    // token store is not even asked.
    if (!cloud.settings.api_url.empty() && !cloud.settings.last_email.empty() &&
        !cloud.settings.last_user_id.empty()) {
        auto token = services.cloud->load_token(cloud.settings.last_email);
        // Two levels of result: a failed read is logged, while a successful read without a token
        // leaves the client unset in silence, as after a sign-out.
        if (!token) {
            app_log()->warn("cloud session restore: {}", token.error());
        } else if (*token) {
            cloud.client = CloudClient{cloud.settings.api_url, cloud.settings.last_user_id,
                                       cloud.settings.last_email, **token};
        }
    }

    // Output rows: repaired before the proxy gets them; a forwarding loop keeps the proxy off.
    restore_prefs(sharing, prefs);
    // Normalising comes before the loop check, so the check judges the same rows that the proxy
    // receives below.
    services.proxy->normalize_outputs(sharing.outputs);
    if (const auto loop = services.proxy->detect_output_loop(sharing.outputs)) {
        app_log()->error("MAVLink proxy: saved config not started — {}", *loop);
        sharing.proxy_running = false;
    }
    // The rows are handed over even when a loop was found; the cleared running flag is what keeps
    // the proxy off, so the user can still correct them in the window.
    services.proxy->set_outputs(sharing.outputs);
    services.proxy->set_running(sharing.proxy_running);

    // File choosers.
    parameters.dialogs = services.make_dialogs(ctx.wake);
    link.log_dialog = services.make_dialogs(ctx.wake);
    ftp.dialogs = services.make_dialogs(ctx.wake);
    presets.dialog = services.make_dialogs(ctx.wake);
    logs.dialog = services.make_dialogs(ctx.wake);
    presets.jobs = std::make_shared<PresetJobChannel>(ctx.wake);

    // FTP tab: its workers wake the frame loop while the application lives.
    if (ctx.wake) ftp.waker->set(ctx.wake);
    // The channel calls through the shared waker rather than holding ctx.wake itself, so a log
    // writer that reports late goes through whatever the waker is set to then.
    ftp.log_writes = std::make_shared<chan::Channel<views::ftp::LogWriteReport>>(
        [waker = ftp.waker] { waker->wake(); });

    // Parameters tab.
    restore_prefs(parameters, prefs);
    // Definition jobs wake the frame loop when they deliver.
    if (ctx.wake && services.param_jobs.spawn) {
        // The capture copies the old spawn before the assignment replaces it. Calling
        // services.param_jobs.spawn inside the lambda instead would make it call itself without
        // end.
        services.param_jobs.spawn = [spawn = services.param_jobs.spawn,
                                     wake = ctx.wake](std::string_view name, jobs::Job job) {
            return spawn(name, [job = std::move(job), wake] {
                // The job runs first and the wake follows, so the frame that is woken finds the
                // result already delivered.
                job();
                wake();
            });
        };
    }

    // OSD tab: font jobs wake the frame loop when they deliver.
    if (ctx.wake && services.osd_fonts.spawn) {
        services.osd_fonts.spawn = [spawn = services.osd_fonts.spawn,
                                    wake = ctx.wake](std::string_view name, jobs::Job job) {
            return spawn(name, [job = std::move(job), wake] {
                job();
                wake();
            });
        };
    }
    // Built after the wrapping above, so the store is given the spawn that wakes the frame loop.
    osd.fonts = osd_font::FontStore(services.osd_fonts);

    // GPS-share discovery.
    services.proxy->start_discovery();

    // Map widget at its start view over the shared overlay store, then the map's saved settings,
    // markers and places; the tab's file chooser and the forecast.
    const MapView view = start_view(prefs);
    // A copy, because it is moved into the widget; services.map_config stays intact and its
    // texture factory is still needed for video further down. Clock and redraw callback are filled
    // in only where the caller left them empty.
    map::MapWidgetConfig map_config = services.map_config;
    if (map_config.clock == nullptr) map_config.clock = services.clock;
    if (!map_config.request_redraw) map_config.request_redraw = ctx.wake;
    map.widget =
        std::make_unique<map::MapWidget>(view.zoom, view.lat, view.lon, std::move(map_config));
    map.widget->set_overlay_store(sharing.overlays);
    restore_prefs(map, prefs);
    map.ui.offline_max_zoom = views::map::default_offline_max_zoom;
    map.dialogs = services.make_dialogs(ctx.wake);
    map.file_events = std::make_shared<MapFileChannel>(ctx.wake);
    start_wind(ctx.wake);
    // Needs the paths that restore_prefs put into map.ui, so it cannot move above that call.
    reload_kml_layers(map.ui.kml_paths);

    // Gamepad, video.
    restore_prefs(gamepad, prefs);
    services.joystick->configure(gamepad.joystick);
    restore_prefs(video, prefs);
    video.textures = services.map_config.texture_factory;
    services.web->set_wake(ctx.wake);
    services.video->set_wake(ctx.wake);
    // Checked off the UI thread; recording waits for the answer.
    services.video->apply(
        video::request::CheckFfmpeg{video.ffmpeg_path, video::request::CheckFfmpeg::Why::Start});

    // Web sharing to match the web-sharing row.
    reconcile_web_sharing();

    // The flight list of a restored cloud session, last.
    if (cloud.client) {
        cloud.flights_loading = true;
        services.cloud->fetch_flights(*cloud.client, cloud.events);
    }
}

void App::apply_look() {
    // ScaleAllSizes multiplies the sizes the style holds at that moment, so the theme is applied
    // first and the zoom second. FontGlobalScale is an absolute value and does not build up over
    // repeated calls.
    theme::apply_theme(shell.theme);
    ImGui::GetStyle().ScaleAllSizes(shell.zoom);
    ImGui::GetIO().FontGlobalScale = shell.zoom;
}

// =================================================================================================
// Console and status

void App::log(LogLevel level, std::string text) {
    // The application log gets the text first, with a "UI: " mark; only then is the string moved
    // into the console, so the two steps cannot be swapped.
    switch (level) {
    case LogLevel::Info:
        app_log()->info("UI: {}", text);
        break;
    case LogLevel::Warn:
        app_log()->warn("UI: {}", text);
        break;
    case LogLevel::Error:
        app_log()->error("UI: {}", text);
        break;
    }
    push_console(level, std::move(text));
}

void App::answer(LogLevel level, std::string text) {
    // The status takes a copy and the log takes the original, so the move has to come last.
    set_status(text, feedback_level(level));
    log(level, std::move(text));
}

void App::push_console(LogLevel level, std::string text) {
    console.lines.push_back(protocol::ConsoleLine{level, std::move(text)});
    // The oldest lines go first, which keeps the console at console_capacity lines at most.
    while (console.lines.size() > console_capacity)
        console.lines.pop_front();
}

void App::set_status(std::string text, protocol::FeedbackLevel level) {
    // Replacing the whole message also returns from_link to its default, so a message of the
    // application is not cleared as if the vehicle had sent it.
    console.status = StatusMessage{std::move(text), level, now()};
    // Counts every call, even one that repeats the same text, so a repeated message can still be
    // told apart from no message.
    ++console.status_changes;
}

void App::show_link_feedback(const protocol::Feedback& feedback) {
    // Repeated feedback is dropped: it neither restarts the display time nor covers an application
    // message set since. from_link is marked after set_status, which would otherwise overwrite it.
    if (console.link_feedback == feedback) return;
    console.link_feedback = feedback;
    set_status(feedback.message, feedback.level);
    console.status.from_link = true;
}

bool App::status_visible(timebase::SteadyTime t) const {
    // A status that was never set has no time and is not visible. The end is exclusive: at exactly
    // status_visible_for the message is gone.
    return console.status.set_at && t - *console.status.set_at < status_visible_for;
}

// =================================================================================================
// Links

void App::send_cmd(protocol::Command command) {
    // Without a backend the command is dropped silently; it is not queued for the next link.
    if (backend) backend->send_command(std::move(command));
}

bool App::mavlink_link() const {
    return backend != nullptr && views::toolkit::carries_mavlink(state.protocol);
}

void App::process_joystick_outcomes(std::vector<input::JoystickOutcome> outcomes) {
    for (auto& outcome : outcomes) {
        // Commands and RC overrides need a backend and are dropped without one, while CRSF
        // channels go to the proxy regardless. What remains is a text line, whose answer flag
        // decides whether it also appears as the status.
        std::visit(
            [&](auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, protocol::Command>) {
                    send_cmd(std::move(o));
                } else if constexpr (std::is_same_v<T, input::JoystickOutcome::RcOverride>) {
                    if (backend) backend->set_rc_override(o.frame);
                } else if constexpr (std::is_same_v<T, input::JoystickOutcome::CrsfChannels>) {
                    services.proxy->set_rc(std::move(o.channels));
                } else if (o.answer) {
                    answer(o.line.level, std::move(o.line.text));
                } else {
                    log(o.line.level, std::move(o.line.text));
                }
            },
            outcome.value);
    }
}

// =================================================================================================
// Session end and sharing glue

void App::clear_session_state() {
    state = protocol::FcState{};
    // The vehicle's last word goes with its link; a message of the application stays.
    if (console.status.from_link) console.status = StatusMessage{};
    // Forgotten so that the next link's first feedback is shown even if it equals the last one of
    // this link.
    console.link_feedback.reset();
    link.selected_sysid = 0;
    link.forced_target_sysid = 0;
    link.was_connected = false;
    link.stream_rates_sent = false;
    // The ended session's staged and pending parameter writes go; the file session, its close
    // window and a migration review stay.
    clear_param_edits();
    osd.ui.staged.clear();
    parameters.ui.was_loading = false;
    parameters.ui.param_target_sysid = 0;
    parameters.ui.param_target_compid = 1;
    dialogs.params_backgrounded = false;
    calibration.ui = views::calibration::CalibrationUi{};
    peripherals.vtx = views::vtx::State{};
    // The tab starts afresh; reports of log writers and save dialogs still running reach it, and
    // downloaded files it has not seen yet still go to their save dialogs.
    {
        ftp.ui = views::ftp::FtpUiState{};
        ftp.folder_answers.reset();
        ftp.upload_answers.reset();
        ftp.restore_answers.reset();
        // Only finished downloads survive here, and only save jobs in the waiting list below; the
        // other entries belong to the vehicle that is gone.
        std::erase_if(ftp.results, [](const protocol::FtpResultMsg& r) {
            return !r.is<protocol::FtpResultMsg::Downloaded>();
        });
        std::erase_if(ftp.waiting, [](const FtpArea::Job& j) {
            return !std::holds_alternative<FtpArea::SaveJob>(j);
        });
    }
    // A confirmation raised for one vehicle must never send to the next one.
    dialogs.arm_confirm_open = false;
    // The pending actions are dropped along with the dialogs, including a fly-to or home position
    // chosen for the old vehicle.
    dialogs.reboot_confirm_open = false;
    dialogs.pending_serial_proto.reset();
    map.ui.pending_fly_to.reset();
    map.ui.pending_home_origin.reset();
    // The next session's track image starts with the points recorded from now on.
    session.track_mark = map.widget->tracks[0].recorded;
}

void App::clear_param_edits() {
    parameters.ui.edits.clear();
    parameters.ui.pending_writes.clear();
    views::parameters::forget_write_failures(parameters.ui);
}

// Count of running snapshot writers, shared between the window and their threads. The mutex guards
// running, and idle is notified after each decrease. Writers hold it by shared pointer, so one
// that outlives the exit wait still has a valid object to finish on.
struct SnapshotJobs {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
};

void App::save_track_snapshot(bool synchronous) {
    if (state.session_dir.empty()) return;
    // Only this session's part of the fused trail (the trail may still hold earlier flights).
    const tiles::Track& trail = map.widget->tracks[0];
    // The min keeps the unsigned subtraction from wrapping if the counter is below the mark. With
    // mark 100 and recorded 350, 250 points are fresh; if the trail holds only the latest 200,
    // those 200 are saved.
    const std::uint64_t fresh = trail.recorded - std::min(session.track_mark, trail.recorded);
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(fresh, trail.points.size()));
    if (count < 2) return;
    // Copied out, because the writer may run on another thread while the map keeps adding to the
    // trail.
    std::vector<tiles::LatLon> points(trail.points.end() - static_cast<std::ptrdiff_t>(count),
                                      trail.points.end());
    auto write = [dir = std::filesystem::path(state.session_dir), kind = map.widget->kind,
                  points = std::move(points)] {
        auto saved = tiles::save_track_snapshot(dir, kind, points);
        if (!saved) {
            app_log()->warn("Track snapshot failed: {}", saved.error());
        } else if (*saved) {
            app_log()->info("Track snapshot saved: {}", (*saved)->string());
        }
    };
    if (synchronous || !services.spawn) {
        write();
        return;
    }
    // Counted, so that the exit can wait for images still being written.
    if (!session.snapshot_jobs) session.snapshot_jobs = std::make_shared<SnapshotJobs>();
    auto jobs = session.snapshot_jobs;
    {
        std::lock_guard lock(jobs->mutex);
        // Counted before the spawn: a fast writer could otherwise finish first and take the
        // unsigned count below zero.
        ++jobs->running;
    }
    auto finish = [jobs] {
        std::lock_guard lock(jobs->mutex);
        --jobs->running;
        jobs->idle.notify_all();
    };
    auto started = services.spawn("track-snapshot", [write = std::move(write), finish] {
        write();
        finish();
    });
    // A job that did not start never calls finish, so the count is taken back here; left raised,
    // it would make the exit wait its full time.
    if (!started) {
        finish();
        app_log()->warn("Track snapshot failed: {}", started.error());
    }
}

void App::reconcile_web_sharing() {
    // Does nothing when the wanted configuration is already up with both servers running. Any
    // difference, or a server that is down, leads to a full stop and a fresh start, so calling
    // this again also retries a failed server.
    const auto wanted = wanted_web_share(sharing.outputs, sharing.proxy_running);
    if (wanted && wanted == sharing.web_running && sharing.http_running &&
        services.web->ws_running())
        return;
    if (sharing.web_running) {
        // The backend's subscription ends before its server stops, so no state is pushed into a
        // server being torn down.
        sharing.web_tap.reset();
        services.web->stop_ws();
        services.web->stop_http();
        sharing.http_running = false;
        sharing.web_running.reset();
        sharing.web_error.reset();
        log(LogLevel::Info, "Web sharing stopped");
    }
    if (!wanted) return;
    // The WebSocket takes the port after the HTTP one: 8580 gives 8581. The top port is kept as it
    // is, since adding one would wrap to 0.
    const std::uint16_t ws_port =
        wanted->port == 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(wanted->port + 1);
    // Why the viewers get no vehicle, when the WebSocket server did not start.
    std::optional<std::string> ws_failed;
    if (auto ws = services.web->start_ws(wanted->host, ws_port, wanted->port); !ws) {
        const std::string address = fmt::format("{}:{}", wanted->host, ws_port);
        web_sharing_failed(
            LogLevel::Warn,
            fmt::format("Web sharing WebSocket failed to bind {} ({})", address, ws.error()),
            fmt::format("Web sharing WebSocket failed to bind {} (see console)", address),
            fmt::format("WebSocket failed to bind {}: {}", address, ws.error()));
        ws_failed = fmt::format("the WebSocket server failed to bind {} ({})", address, ws.error());
    }
    share_backend_states();
    const std::string bind = fmt::format("{}:{}", wanted->host, wanted->port);
    if (web::writes_need_token(wanted->host, wanted->token))
        log(LogLevel::Warn,
            fmt::format("Web sharing on {} has no token: other computers can see the vehicle and "
                        "the map, and every change over the API is refused until a token is set",
                        bind));
    if (auto started = services.web->start_http(bind, wanted->token, ws_port, sharing.overlays);
        !started) {
        web_sharing_failed(LogLevel::Warn,
                           fmt::format("Web sharing HTTP failed to bind {} (port in use?)", bind),
                           fmt::format("Web sharing HTTP failed to bind {} (see console)", bind),
                           fmt::format("HTTP failed to bind {}: {}", bind, started.error()));
        sharing.http_running = false;
    } else if (ws_failed) {
        log(LogLevel::Warn, fmt::format("Web sharing started the HTTP server only — http://{} (API "
                                        "at /api/v1); {}: viewers get no vehicle",
                                        bind, *ws_failed));
        sharing.http_running = true;
    } else {
        log(LogLevel::Info, fmt::format("Web sharing started — http://{} (API at /api/v1)", bind));
        sharing.http_running = true;
    }
    // Recorded even when a server failed to start: it says what was attempted, so the next call
    // tears down the half that runs before trying again.
    sharing.web_running = *wanted;
}

void App::watch_web_sharing() {
    // Looks for servers that died after starting. A failed one is stopped and its flag cleared, so
    // the failure is reported once; web_running stays set, which lets a later
    // reconcile_web_sharing restart it.
    if (!sharing.web_running) return;
    if (sharing.http_running) {
        if (auto why = services.web->http_failure()) {
            services.web->stop_http();
            sharing.http_running = false;
            web_sharing_failed(LogLevel::Error,
                               fmt::format("Web sharing HTTP server failed: {}", *why),
                               "Web sharing HTTP server failed (see console)",
                               fmt::format("HTTP server failed: {}", *why));
        }
    }
    if (services.web->ws_running()) {
        if (auto why = services.web->ws_failure()) {
            sharing.web_tap.reset();
            services.web->stop_ws();
            web_sharing_failed(LogLevel::Error,
                               fmt::format("Web sharing WebSocket server failed: {}", *why),
                               "Web sharing WebSocket server failed (see console)",
                               fmt::format("WebSocket server failed: {}", *why));
        }
    }
}

void App::web_sharing_failed(LogLevel level, std::string line, std::string status,
                             std::string reason) {
    log(level, std::move(line));
    set_status(std::move(status), protocol::FeedbackLevel::Error);
    // Reasons add up, so when both servers fail the text names both, joined by "; ". Stopping the
    // sharing clears it.
    sharing.web_error =
        sharing.web_error ? fmt::format("{}; {}", *sharing.web_error, reason) : std::move(reason);
}

void App::share_backend_states() {
    // The old subscription goes first, so a changed backend never feeds the viewers beside the new
    // one. Without a WebSocket server nothing is subscribed.
    sharing.web_tap.reset();
    if (!services.web->ws_running()) return;
    // The window's state first: a backend's next state replaces it.
    services.web->update_state(state);
    if (!backend) return;
    if (backend::StateSink sink = services.web->state_sink())
        sharing.web_tap = backend->subscribe_states(std::move(sink));
}

void App::process_sharing_outcomes(const std::vector<views::sharing::Outcome>& outcomes) {
    using views::sharing::Outcome;
    for (const Outcome outcome : outcomes) {
        switch (outcome) {
        case Outcome::UrlCopied:
            set_status("URL copied", protocol::FeedbackLevel::Ok);
            break;
        case Outcome::PairCodeCopied:
            set_status("Pair code copied", protocol::FeedbackLevel::Ok);
            break;
        case Outcome::Apply:
        case Outcome::Start: {
            // Checked before anything is handed over, so a rejected edit leaves the proxy running
            // on its previous rows. The break leaves only the switch; later outcomes are still
            // handled.
            if (auto loop = services.proxy->detect_output_loop(sharing.outputs)) {
                reject_proxy_loop(*loop);
                break;
            }
            services.proxy->set_outputs(sharing.outputs);
            if (outcome == Outcome::Start) {
                services.proxy->set_running(true);
                sharing.proxy_running = true;
            }
            // Follows the flag change above, because wanted_web_share reads proxy_running.
            reconcile_web_sharing();
            log(LogLevel::Info, outcome == Outcome::Start ? "MAVLink proxy: started"
                                                          : "MAVLink proxy: configuration applied");
            break;
        }
        case Outcome::Stop:
            // Web sharing goes down with the proxy: with the flag cleared, the reconcile below
            // wants no share.
            services.proxy->set_running(false);
            sharing.proxy_running = false;
            reconcile_web_sharing();
            log(LogLevel::Info, "MAVLink proxy: stopped");
            break;
        }
    }
}

void App::reject_proxy_loop(const std::string& description) {
    log(LogLevel::Error, fmt::format("MAVLink proxy: config rejected — {}", description));
    set_status("Proxy config rejected: output loop (see console)", protocol::FeedbackLevel::Error);
}

// =================================================================================================
// Preferences and exit

void App::save(KvStore& store) {
    // Starts from defaults and lets each area fill in its own fields, so the store receives one
    // complete record.
    AppPrefs p;
    save_prefs(shell, p);
    save_prefs(console, p);
    save_prefs(link, p);
    save_prefs(self_update, p);
    save_prefs(sharing, p);
    save_prefs(parameters, p);
    save_prefs(map, p);
    // The engine's own settings once it runs.
    save_prefs(GamepadArea{services.joystick->settings()}, p);
    save_prefs(video, p);
    store.set(std::string(prefs_key), encode_prefs(p));
}

void App::on_exit() {
    // Stops in dependency order: the last track image is written on this thread while state and
    // map still exist, then the backend goes, then the waits for running writers follow. Each wait
    // has a time limit, so a hung writer cannot keep the window from closing.
    for (protocol::ConsoleLine& line : services.video->stop_recording())
        log(line.level, std::move(line.text));
    if (state.connected) save_track_snapshot(true);
    services.proxy->set_rc(std::nullopt);
    backend.reset();
    // Workers still running no longer wake the window.
    if (map.wind) map.wind->waker->clear();
    if (map.prefetch) map.prefetch->cancel();
    // A preset file being written is finished (it is replaced atomically either way).
    if (presets.ui.job_running && presets.jobs && !presets.jobs->pop_for(preset_exit_wait))
        app_log()->warn("Preset file still being written at exit");
    // So is a parameter file (written atomically too); steps waiting behind it are dropped.
    if (parameters.file_job_running && parameters.jobs &&
        !parameters.jobs->pop_for(param_file_exit_wait))
        app_log()->warn("Parameter file still being written at exit");
    // Images of sessions that ended shortly before are finished, unless a writer hangs.
    if (session.snapshot_jobs) {
        std::unique_lock lock(session.snapshot_jobs->mutex);
        // wait_for releases the mutex while it sleeps, which lets writers lower the count. The
        // predicate is tested first, so writers that have already finished cost no wait.
        if (!session.snapshot_jobs->idle.wait_for(
                lock, snapshot_exit_wait, [&] { return session.snapshot_jobs->running == 0; }))
            app_log()->warn("Track snapshot still being written at exit");
    }
}

} // namespace app
