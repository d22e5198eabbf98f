// The per-frame loop: the only place where what the link and the worker threads produced enters
// the application. The steps run in a fixed order every frame.
#include "app/app.hpp"
#include "app/services/log.hpp"
#include "app/services/prefs_notation.hpp"
#include "overlay/overlay_validate.hpp"
#include "proxy/ekf_aid.hpp"
#include "proxy/shared_slots.hpp"
#include "ui/widgets/settle.hpp"
#include "views/parameters/session.hpp"
#include "views/pid/model.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>

namespace app {
namespace {

// From `now` to the gamepad's next output, rounded up (none when it is due already).
std::chrono::milliseconds gamepad_repaint_until(timebase::SteadyTime due,
                                                timebase::SteadyTime now) {
    return due > now ? std::chrono::ceil<std::chrono::milliseconds>(due - now)
                     : std::chrono::milliseconds(0);
}

constexpr float system_layer_ttl_s = 15.0f;

// Until the first live GPS or EKF report of the state turns silent (just past its last live
// moment); none while none is live.
std::optional<std::chrono::milliseconds> until_report_silent(const protocol::FcState& s,
                                                             timebase::SteadyTime now) {
    std::optional<std::chrono::milliseconds> first;
    for (const std::optional<timebase::SteadyTime>& at :
         {s.gps_raw_at, s.gps2_raw_at, s.ekf_report_at}) {
        if (!at || now - *at > protocol::report_live_for) continue;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*at + protocol::report_live_for - now) +
            std::chrono::milliseconds(1);
        if (!first || left < *first) first = left;
    }
    return first;
}

bool refresh_due(const std::optional<timebase::SteadyTime>& last, timebase::SteadyTime now) {
    return !last || timebase::whole_seconds(*last, now) >= 1;
}

// Until the earlier of the two system layers' next refreshes (just past it).
std::chrono::milliseconds until_layers_refresh(const std::optional<timebase::SteadyTime>& cat062,
                                               const std::optional<timebase::SteadyTime>& homegps,
                                               timebase::SteadyTime now) {
    std::chrono::milliseconds first(0);
    bool any = false;
    for (const std::optional<timebase::SteadyTime>& last : {cat062, homegps}) {
        if (!last) return std::chrono::milliseconds(0);
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*last + std::chrono::seconds(1) - now);
        const auto wait =
            std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1);
        if (!any || wait < first) first = wait;
        any = true;
    }
    return first;
}

overlay_api::Item track_marker(const proxy::Cat062Track& track) {
    overlay_api::Item::Marker m;
    m.id = fmt::format("trk-{:02x}{:02x}-{}", track.sac, track.sic, track.track_number);
    m.lat = track.lat;
    m.lon = track.lon;
    m.color = "#e040fb";
    m.shape = overlay_api::MarkerShape::Diamond;
    m.label = fmt::format("{:04X}", track.track_number);
    m.label_pos = overlay_api::LabelPos::Above;
    m.ring = overlay_api::RingStyle::None;
    return overlay_api::Item{m};
}

overlay_api::Item home_gps_marker(const proxy::NmeaFix& fix) {
    overlay_api::Item::Marker m;
    m.id = "homegps";
    m.lat = fix.lat;
    m.lon = fix.lon;
    m.color = "#ffffff";
    m.shape = overlay_api::MarkerShape::Circle;
    m.label = "OP";
    m.label_pos = overlay_api::LabelPos::Above;
    m.ring = overlay_api::RingStyle::Bright;
    return overlay_api::Item{m};
}

} // namespace

void App::update(Frame& frame) {
    update_logic(frame);
    if (frame.hidden) {
        // Nothing is drawn: no window, panel or tab runs. The launch feed goes on, as its wizard
        // may be open behind the hidden window.
        tick_ekf_takeoff(frame);
    } else {
        const bool had_backend = backend != nullptr;
        run_dialogs(frame);
        run_late_dialogs(frame);
        run_update_window(frame);
        run_login_dialog(frame);
        // The C key toggles the console, except while a text field takes the typing.
        const ImGuiIO& io = ImGui::GetIO();
        if (!io.WantTextInput && ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_C], false))
            console.open = !console.open;
        draw_panels(frame, had_backend);
        // A report turns silent with no new snapshot (a link that stops sending altogether): the
        // frame that shows it comes by itself.
        if (const auto left = until_report_silent(state, frame.now))
            frame.request_repaint_after(*left);
        // What appeared in this frame (a worker's report, a window it opened) lays itself out
        // over the next frames; input brings those anyway, an answer from a worker does not.
        if (widgets::layout_settling()) frame.request_repaint_after(std::chrono::milliseconds(0));
    }
    // Tracks and fixes reach the system layers only through a frame, and a quiet source's layer
    // leaves only through one: while a CAT-062 server row listens or a layer stands, the next
    // refresh comes by itself, shown or hidden (the browser map shows the same layers).
    const bool tracks_may_come =
        sharing.proxy_running &&
        std::ranges::any_of(sharing.outputs, [](const proxy::ProxyOutputConfig& row) {
            return row.enabled && row.kind == proxy::ProxyKind::Cat062Server;
        });
    if (tracks_may_come || sharing.cat062_present || sharing.homegps_present)
        frame.request_repaint_after(
            until_layers_refresh(sharing.cat062_refreshed, sharing.homegps_refreshed, frame.now));
    // A backend that wakes the loop on its own is not polled: an idle link runs no frame.
    if (backend)
        if (const auto every = backend->poll_interval()) frame.request_repaint_after(*every);
    // What the frame changed after the steps that act on it were passed is taken up at once.
    if (work_left()) frame.request_repaint_after(std::chrono::milliseconds(0));
}

bool App::work_left() const {
    return param_meta::job_wanted(parameters.defs, state,
                                  views::parameters::session_defs(parameters.file_session)) ||
           (!parameters.file_job_running && !parameters.file_steps.empty()) ||
           (!presets.ui.job_running && !presets.ui.queued.empty()) || logs_jobs_waiting();
}

void App::drain_elrs_job() {
    if (!link.elrs_job) return;
    elrs::ElrsFixJob::Taken taken = link.elrs_job->take();
    for (std::string& line : taken.lines)
        log(LogLevel::Info, std::move(line));
    if (!taken.result) return;
    if (*taken.result) {
        const std::string text = fmt::format("ELRS: {}", **taken.result);
        log(LogLevel::Info, text);
        set_status(text, protocol::FeedbackLevel::Ok);
        link.baud = elrs::mavlink_baud;
    } else {
        const std::string text = fmt::format("ELRS fix failed: {}", taken.result->error());
        log(LogLevel::Error, text);
        set_status(text, protocol::FeedbackLevel::Error);
    }
    link.elrs_job.reset();
}

void App::update_logic(Frame& frame) {
    const timebase::SteadyTime t = frame.now;
    drain_elrs_job();
    watch_web_sharing();
    refresh_system_layers(t);
    drain_snapshots(t);
    pump_video(frame);
    param_meta::poll_definitions(
        parameters.defs, state, views::parameters::session_defs(parameters.file_session),
        services.param_jobs,
        [this](protocol::ConsoleLine line) { log(line.level, std::move(line.text)); });
    drain_update_events();
    drain_cloud_events();
    pump_logs_jobs();
    pump_desktop_refusals();
    pump_param_jobs(frame);
    if (!parameters.file_session)
        process_param_outcomes(views::parameters::reconcile_after_fetch(parameters.ui, state),
                               frame);
    pump_preset_jobs(frame);
    poll_gamepad(frame);
    record_tracks(t);
    pump_ftp_dialogs();
}

// Every track the proxy keeps fits in the layer.
static_assert(proxy::max_tracks <= overlay_api::max_items_per_body);

// Once a second: the proxy's CAT-062 tracks and the phone GPS fix become the layers "cat062" and
// "homegps" (removed once when their source goes quiet), and the own track of the first CAT-062
// server row with EKF aid is sent to the vehicle.
void App::refresh_system_layers(timebase::SteadyTime t) {
    if (refresh_due(sharing.cat062_refreshed, t)) {
        sharing.cat062_refreshed = t;
        const std::vector<proxy::Cat062Track> tracks = services.proxy->cat062_tracks();
        if (!tracks.empty()) {
            overlay_api::LayerBody body;
            body.name = "CAT-062";
            body.default_ttl_s = system_layer_ttl_s;
            for (const auto& track : tracks)
                body.items.push_back(track_marker(track));
            overlay_api::apply_put(sharing.overlays, overlay_api::cat062_layer_id, std::move(body));
            sharing.cat062_present = true;
        } else if (sharing.cat062_present) {
            overlay_api::layer_delete(sharing.overlays, overlay_api::cat062_layer_id);
            sharing.cat062_present = false;
        }
        if (sharing.proxy_running && state.connected) {
            if (auto estimate = proxy::ekf_aid_estimate(sharing.outputs, tracks))
                send_cmd(*estimate);
        }
    }
    if (refresh_due(sharing.homegps_refreshed, t)) {
        sharing.homegps_refreshed = t;
        if (const auto fix = services.proxy->nmea_fix()) {
            overlay_api::LayerBody body;
            body.name = "Home GPS";
            body.default_ttl_s = system_layer_ttl_s;
            body.items.push_back(home_gps_marker(fix->fix));
            overlay_api::apply_put(sharing.overlays, overlay_api::homegps_layer_id,
                                   std::move(body));
            sharing.homegps_present = true;
        } else if (sharing.homegps_present) {
            overlay_api::layer_delete(sharing.overlays, overlay_api::homegps_layer_id);
            sharing.homegps_present = false;
        }
    }
}

void App::push_pid_samples(const protocol::FcState& s) {
    if (!tuning.ui.paused) views::pid::push_samples(tuning.histories, s);
}

void App::clear_pid_history() {
    tuning.histories.clear();
}

void App::drain_snapshots(timebase::SteadyTime t) {
    if (!backend) return;
    std::vector<protocol::FcState> snapshots = backend->recv_states();
    if (snapshots.empty()) return;
    for (auto& snapshot : snapshots) {
        for (protocol::ConsoleLine& line : snapshot.log_messages)
            push_console(line.level, std::move(line.text));
        if (snapshot.feedback) {
            show_link_feedback(*snapshot.feedback);
        } else {
            console.link_feedback.reset();
            // Cleared (a gyro calibration request just went out): the next text is new to the
            // Calibration tab, even when only a later snapshot of this batch is drawn.
            calibration.ui.last_feedback.clear();
        }
        // The link engine's verdicts end the writes the Parameters tab (or the PID tab through it)
        // is waiting for, whatever tab is shown now.
        views::parameters::apply_write_verdicts(parameters.ui, snapshot.param_writes);
        // The operator's write answers in the status bar once its last value has its verdict.
        if (auto report = views::parameters::take_write_report(parameters.ui))
            set_status(std::move(report->text), report->level);
        // Kept for the FTP tab until it next draws, whatever tab is shown now.
        if (!snapshot.ftp_results->empty()) {
            for (auto& result : snapshot.ftp_results.edit())
                ftp.results.push_back(std::move(result));
            snapshot.ftp_results = {};
        }
    }
    const bool was = state.connected;
    state = std::move(snapshots.back());
    // The link stamps its reports on its own clock; from here on they age on the frame's, also
    // when no snapshot follows.
    state.take_report_ages(t);
    if (!state.session_dir.empty() && state.session_dir != session.session_dir) {
        session.session_dir = state.session_dir;
        session.session_name_text = state.session_nickname;
        session.session_name_saved = state.session_nickname;
    }
    push_pid_samples(state);
    if (state.connected) {
        if (!was) {
            link.was_connected = true;
            link.vehicle_announced = false;
            clear_pid_history(); // after this frame's sample: a new link starts empty
            link.stream_rates_sent = false;
            osd.ui.staged.clear(); // edits staged for another connection's vehicle
        }
        // The link opens before the vehicle says who it is.
        if (!link.vehicle_announced) {
            if (auto text = connected_text(state)) {
                log(LogLevel::Info, std::move(*text));
                link.vehicle_announced = true;
            }
        }
        if (!link.stream_rates_sent && views::toolkit::carries_mavlink(state.protocol)) {
            send_cmd(protocol::Command::SetStreamRates{
                protocol::stream_rates_to_pairs(link.stream_rates)});
            link.stream_rates_sent = true;
        }
        return;
    }
    // The link is down (or never came up): the backend goes in this same frame.
    // A pair code is a credential: the answer names the link without it.
    const std::string what =
        link.link_mode == ConnMode::Remote ? "the P2P link" : connection_bar::link_text(link);
    if (auto failure = failed_link_text(state.firmware, what)) {
        // The operator asked for this link: the answer goes where they look.
        answer(LogLevel::Error, std::move(*failure));
    } else {
        log(LogLevel::Info, "Connection closed.");
    }
    save_track_snapshot(false);
    sharing.web_tap.reset();
    backend.reset();
    clear_session_state();
    share_backend_states();
}

void App::drain_update_events() {
    for (auto& event : self_update.events->drain()) {
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, update::UpdateEvent::Available>) {
                    if (e.manifest.version == self_update.skip_version) {
                        app_log()->info("update {} available but skipped by user",
                                        e.manifest.version);
                        self_update.status.value = update::UpdateStatus::Idle{};
                    } else {
                        app_log()->info("update available: {}", e.manifest.version);
                        self_update.offer = std::move(e.manifest);
                        self_update.status.value = update::UpdateStatus::Available{};
                        self_update.window_open = true;
                    }
                } else if constexpr (std::is_same_v<T, update::UpdateEvent::UpToDate>) {
                    app_log()->info("app is up to date");
                    self_update.status.value = update::UpdateStatus::Idle{};
                } else if constexpr (std::is_same_v<T, update::UpdateEvent::Progress>) {
                    self_update.status.value = update::UpdateStatus::Downloading{e.fraction};
                } else if constexpr (std::is_same_v<T, update::UpdateEvent::Installed>) {
                    installed_update();
                } else if constexpr (std::is_same_v<T, update::UpdateEvent::Downloaded>) {
                    app_log()->info("update downloaded to {}",
                                    prefs_notation::quote(e.path.string()));
                    self_update.package = e.path;
                    self_update.status.value = update::UpdateStatus::Downloaded{};
                } else {
                    // The update's worker logged the failure where it happened.
                    self_update.status.value = update::UpdateStatus::Failed{e.text};
                }
            },
            event.value);
    }
}

void App::drain_cloud_events() {
    for (auto& event : cloud.events->drain()) {
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, CloudEvent::Uploaded>) {
                    cloud.uploads[e.session_dir.string()].value = UploadState::Done{e.flight_id};
                    set_status(fmt::format("Uploaded: {}", e.session_dir.filename().string()),
                               protocol::FeedbackLevel::Ok);
                    if (cloud.client) {
                        cloud.flights_loading = true;
                        services.cloud->fetch_flights(*cloud.client, cloud.events);
                    }
                } else if constexpr (std::is_same_v<T, CloudEvent::UploadFailed>) {
                    cloud.uploads[e.session_dir.string()].value = UploadState::Failed{e.error};
                    set_status(fmt::format("Upload failed: {}", e.error),
                               protocol::FeedbackLevel::Error);
                } else if constexpr (std::is_same_v<T, CloudEvent::Flights>) {
                    cloud.flights = std::move(e.flights);
                    cloud.flights_loading = false;
                    cloud.flights_error.reset();
                } else {
                    cloud.flights_loading = false;
                    // Only the server's own 401 answer means the token is no longer accepted
                    // (the text may carry "401" for other reasons, e.g. in a 500's body).
                    if (e.status != 401) {
                        cloud.flights_error = e.error;
                        return;
                    }
                    // The server refused the stored token: sign out and forget it.
                    (void)cloud_sign_out(); // a token left behind is not reported here
                    set_status("Cloud session expired — please log in again",
                               protocol::FeedbackLevel::Warn);
                }
            },
            event.value);
    }
}

void App::poll_gamepad(Frame& frame) {
    process_joystick_outcomes(
        services.joystick->poll(frame.now, input::throttle_channel(state.params)));
    const input::JoystickSettings joy = services.joystick->settings();
    const bool fast = services.joystick->sending() &&
                      (joy.mode == input::JoystickMode::CrsfOut ||
                       (joy.mode == input::JoystickMode::RcOverride && joy.rate_hz >= 50));
    if (fast) {
        frame.request_repaint_after(repaint_gamepad_fast);
    } else if (services.joystick->connected() || services.joystick->search_pending()) {
        frame.request_repaint_after(repaint_gamepad);
    }
    // A frame when the next output is due, so that none waits for a later frame.
    if (const auto due = input::next_output(services.joystick->state()))
        frame.request_repaint_after(gamepad_repaint_until(*due, frame.now));
}

void App::record_tracks(timebase::SteadyTime now) {
    using protocol::Report;
    map.widget->record_track(0, state.ahrs_lat, state.ahrs_lon);
    // A receiver's track grows only from live fixes; a silent one's last fix is no new point.
    if (state.gps_fix >= 2 && protocol::report_live(state, Report::Gps1, now))
        map.widget->record_track(1, state.gps_lat, state.gps_lon);
    if (state.gps2_fix >= 2 && protocol::report_live(state, Report::Gps2, now))
        map.widget->record_track(2, state.gps2_lat, state.gps2_lon);
}

} // namespace app
