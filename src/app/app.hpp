#pragma once
// The application object: the one owner of the state of every area (areas.hpp), the active link,
// the receiving ends of the worker channels and the handles of the long-lived services. It lives
// on the UI thread only; the window shell calls its hooks: `update` every frame, `save` every 30 s
// and at exit, then `on_exit` once.
//
// How a tab fits in (the Parameters tab is the example):
//   - State: the view's state record (`views::<tab>::State`, beside the view in src/views/) is
//     the `ui` member of the tab's area struct in areas.hpp (`ParametersArea::ui`), together
//     with what the application keeps for the tab (an open file, a job, a file chooser). The
//     area is a member of `App` (`parameters`). A tab's saved settings are fields of the
//     preferences (prefs.hpp), restored and saved by its area's pair (area_prefs.hpp).
//   - Draw: the tab dispatcher (dispatch.cpp) calls `views::<tab>::draw(area.ui, inputs)` for
//     the active tab, where the inputs are read-only: the vehicle state, definitions, the frame's
//     time, and the answers of the tab's file choosers since the last frame. The view never sees
//     `App`, the backend, a file or a dialog.
//   - Outcomes: `draw` returns a list of outcomes; the dispatcher hands it to `apply_outcomes`
//     (app/tab_outcomes.hpp), which applies them in order: the common kinds itself (commands
//     through `send_cmd`, console lines through `log`, a file chooser through the area's
//     `file_dialog::FileDialogs`), each of the tab's own kinds through its glue in
//     app/tabs/<tab>.cpp, which starts file work as a job whose result comes back on a later
//     frame; so does the chooser's answer, as an input of the tab's draw.
//   - Chrome panels (header, connection bar, HUD, status bar, console, modals) follow the same
//     rule with their own areas: they take the areas they draw, not `App`.
#include "app/areas.hpp"
#include "app/chrome/connection_bar.hpp"
#include "app/chrome/hud_panel.hpp"
#include "app/chrome/modals.hpp"
#include "app/prefs.hpp"
#include "app/services/services.hpp"
#include "app/services/store.hpp"
#include "app/types.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/text_format.hpp"
#include "views/map/map.hpp"
#include "views/parameters/state.hpp"
#include "views/serial_ports/model.hpp"
#include "views/sharing/outcome.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

using namespace std::chrono_literals;

inline constexpr std::size_t console_capacity = 200;
inline constexpr auto status_visible_for = 8s;
// Map start view without a saved view or fix.
inline constexpr double default_map_lat = 50.45;
inline constexpr double default_map_lon = 30.52;
inline constexpr std::uint8_t default_map_zoom = 14;
inline constexpr std::uint8_t last_fix_map_zoom = 15;
inline constexpr std::uint8_t max_map_zoom = 20;
// Parameter favourites the demo adds.
inline constexpr std::array<std::string_view, 3> demo_favourites = {"BATT_ARM_VOLT",
                                                                    "ATC_RAT_RLL_P", "FLTMODE1"};
inline constexpr std::uint16_t default_http_port = 8580;
// Where web sharing binds when its row names no host.
inline constexpr std::string_view web_share_default_host = "127.0.0.1";
// How often the system layers "cat062" and "homegps" are refreshed.
inline constexpr auto system_layer_period = 1s;
// How long the exit waits for track images still being written in the background.
inline constexpr auto snapshot_exit_wait = 10s;
// How long the exit waits for a preset file still being written.
inline constexpr auto preset_exit_wait = 2s;

// Which status texts a nickname change reports: the Logs tab's, or the connection bar's.
enum class NicknameReport : std::uint8_t { LogsTab, ConnectionBar };

// What the window shell hands the creation step.
struct CreationContext {
    KvStore* store = nullptr; // absent: no preferences are read
    WakeFn wake;              // wakes the shell from worker threads
};

class App {
public:
    // Builds the application object (reads the preferences, lists the ports, starts the update
    // check, restores the cloud session, hands the output rows to the proxy ...). Needs a current
    // ImGui context for the fonts and the theme.
    static std::unique_ptr<App> create(CreationContext ctx, Services services);

    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // --- Hooks of the window shell -----------------------------------------------------------
    void update(Frame& frame);
    void save(KvStore& store);
    void on_exit();

    // --- Console and status --------------------------------------------------------------------
    // A console line that is also an application-log record "UI: {}" at the line's level.
    void log(LogLevel level, std::string text);
    // The answer to something the operator did: the status bar shows it and it is logged as a
    // console line (`log`).
    void answer(LogLevel level, std::string text);
    // A console line only (vehicle lines, start-up port scan).
    void push_console(LogLevel level, std::string text);
    void set_status(std::string text, protocol::FeedbackLevel level);
    // The link's feedback from a snapshot: shown when it differs from the one last shown.
    void show_link_feedback(const protocol::Feedback& feedback);
    bool status_visible(timebase::SteadyTime now) const;

    // --- Links ---------------------------------------------------------------------------------
    void send_cmd(protocol::Command command);
    // The file chooser of a tab's `views::ChooseFile` outcomes; absent: the request is dropped.
    file_dialog::FileDialogs* chooser_for(Tab tab);
    void disconnect();
    // The connection bar's connect operations; each refuses with a warning line when its field
    // is not filled in, else disconnects first and starts a new backend.
    void connect();
    void connect_crsf();
    void connect_net();
    void connect_remote();
    void connect_tlog();
    void start_demo();
    // Opens `port` (any connection string) as a serial link at the current baud rate (--port).
    void connect_port(const std::string& port);
    // Lists the serial ports again; the selection follows the selected port's name. False (and
    // the warning line "No serial ports found") when none is left.
    bool reenumerate_ports();
    // Speaks CRSF to the ELRS module on the selected port to switch it to MAVLink: disconnects and
    // starts the run on a thread of its own; the frame loop takes its lines and result. Refused
    // with a console line without a selected port or while a run is going on.
    void start_elrs_fix();
    bool has_backend() const { return backend != nullptr; }
    // A link that speaks MAVLink (the state's protocol label says so).
    bool mavlink_link() const;

    // --- The desktop's opener -------------------------------------------------------------------
    // Opens `what` (a file, a folder or a web address, as the status bar names it) through `open`,
    // one of the services' desktop openers, on a worker named `job`: the status bar says "Opening
    // {what}…" at once, and a refusal, when it comes, replaces that with "Could not open {what}:
    // {why}" as an error, which the application log records too.
    void open_with_desktop(std::string_view job, std::string what,
                           std::function<Result<void>()> open);
    // Shows what the opener's workers refused since the last call. Every frame.
    void pump_desktop_refusals();

    // --- Sessions and the Logs tab -------------------------------------------------------------
    // Writes `nickname` into the folder's session.json (an empty text removes the key) off the UI
    // thread, after the Logs tab's file jobs asked before it. The status line reports the result:
    // saved or cleared, or "Could not save session nickname: {}" when the file could not be
    // written (a file that is not valid JSON is left as it is).
    void save_session_nickname(std::filesystem::path session_dir, std::string nickname,
                               NicknameReport report = NicknameReport::LogsTab);
    // Lists the session folders again (off the UI thread; the list changes when the scan ends).
    void scan_log_sessions();
    // One of the Logs tab's own outcomes, handed over by `apply_outcomes` in order
    // (app/tabs/logs.cpp).
    void process_logs_outcome(views::logs::OwnOutcome outcome);
    // Applies the results of finished Logs-tab file jobs and starts the next queued one. Every
    // frame, and after every request.
    void pump_logs_jobs();
    // A Logs-tab file job waits in the queue while none runs.
    bool logs_jobs_waiting() const;
    // The log analysis on screen, copied from its job (under the job's lock) for the Logs tab's
    // frame; none when no report is shown.
    std::optional<views::logs::AnalysisView> logs_analysis() const;
    // Signs the cloud account out: the stored token of the last e-mail is deleted, the last user
    // id emptied and saved, the client, the flight list and its error dropped. The credential
    // store's failure, if any.
    Result<void> cloud_sign_out();
    // A sign-in completed in the sign-in window: the settings and the token are saved, the
    // feedback greets the account, the client replaces any earlier one and the flight list is
    // fetched.
    void complete_sign_in(cloud::SignedIn signed_in);

    // --- PID tab ---------------------------------------------------------------------------------
    // One sample per history from the newest state (nothing while the tab is paused), and the
    // three histories emptied (when a connection comes up).
    void push_pid_samples(const protocol::FcState& s);
    void clear_pid_history();

    // --- Session end and sharing glue ----------------------------------------------------------
    void clear_session_state();
    void save_track_snapshot(bool synchronous);
    void reconcile_web_sharing();
    // Once a frame: a web-sharing server that stopped on its own (its thread failed) is dropped
    // and reported like a failed start; the next reconcile starts it again.
    void watch_web_sharing();
    // A web-sharing server that could not start or stopped: the console line at `level`, the
    // status bar, and `reason` for the Sharing row.
    void web_sharing_failed(LogLevel level, std::string line, std::string status,
                            std::string reason);
    // While the WebSocket server runs, the viewers are handed the window's state once, and the
    // backend's states go to it from then on, straight from the thread that makes them (the link
    // worker, or the window for the demo), whatever the window does.
    void share_backend_states();
    void process_sharing_outcomes(const std::vector<views::sharing::Outcome>& outcomes);
    void reject_proxy_loop(const std::string& description);
    void process_joystick_outcomes(std::vector<input::JoystickOutcome> outcomes);
    // A request of the Video tab handed to the video engine; its lines go to the console.
    void process_video_request(const video::Request& request);
    // The Parameters tab's outcomes, in order (app/tabs/parameters.cpp): the common kinds, and
    // its file work, whose lines follow the rest of the batch.
    void process_param_outcomes(views::parameters::Outcomes outcomes, Frame& frame);
    // Applies the results of finished parameter file jobs and takes the tab's waiting steps in
    // order, starting the next file job. Every frame, and after every batch of the tab.
    void pump_param_jobs(Frame& frame);
    // The staged parameter edits and their write states go (a migration review stays).
    void clear_param_edits();
    // The Map tab's own outcomes (its common ones go through `apply_outcomes`): the offline
    // download starts or ends; a KML or markers file is read, or a markers export written, off the
    // UI thread, the result waiting in `map.file_events` for the tab's next draw.
    void process_map_outcome(views::map::OwnOutcome outcome);
    // The Map tab's forecast check (every 30 s while the tab is shown); the position is home,
    // else the AHRS position, else the map centre.
    void check_wind(timebase::SteadyTime now);
    // The assisted launch's feed for this frame (sends the static fix, releases at launch), then
    // its wizard window while it is open; both apply their outcomes at once
    // (app/tabs/map_ekf_takeoff.cpp).
    void tick_ekf_takeoff(Frame& frame);
    void show_ekf_takeoff(Frame& frame);
    // The Serial ports tab's change waiting for confirmation becomes the pending change of the
    // confirmation window (replacing an earlier one).
    void hold_serial_change(views::serial_ports::ConfirmChange change);
    // One of the FTP tab's own outcomes, handed over by `apply_outcomes` in order
    // (app/tabs/ftp.cpp): the file dialogs it asks for wait in order until `pump_ftp_dialogs` shows
    // them.
    void process_ftp_outcome(views::ftp::OwnOutcome outcome);
    // Every frame, and after the FTP tab's outcomes: answers of the tab's file dialogs (starting
    // the file work), and the next waiting dialog.
    void pump_ftp_dialogs();
    // What the FTP tab's workers answered since it last drew, for its next frame.
    views::ftp::WorkerAnswers take_ftp_answers();
    // The parameters the presets compare with: the open file session's, else the vehicle's.
    const protocol::ParamTable& preset_reference() const;
    // Applies finished preset file jobs, then starts the next queued preset action's file job off
    // the UI thread (one at a time); what they say is applied as the Presets tab's outcomes.
    void pump_preset_jobs(Frame& frame);

    // --- Look ----------------------------------------------------------------------------------
    // Applies the theme and the GUI zoom to the current ImGui context.
    void apply_look();

    // --- Frame-loop steps (public for the headless tests) --------------------------------------
    void update_logic(Frame& frame);
    // Whether the frame left work that the next frame takes up and that no worker will wake the
    // loop for: a definitions job that the state now asks for (a file opened, a vehicle named
    // after the definitions were polled), a file step of a tab queued while none runs. The frame
    // then asks for the next one at once.
    bool work_left() const;
    // The dialogs of the frame, before and after the launch wizard's place.
    void run_dialogs(Frame& frame);
    void run_late_dialogs(Frame& frame);
    // Applies what a modal window returned, in order, right after it drew.
    void apply_modal_outcomes(modals::Outcomes outcomes);
    // `had_backend`: whether a backend existed before the dialogs ran.
    void draw_panels(Frame& frame, bool had_backend);
    // The connection bar (`right_limit_x`: where the header's right side begins) and the HUD
    // panel, each drawn over its areas and followed by what it returned.
    void show_connection_bar(bool had_backend, float right_limit_x, Frame& frame);
    void show_hud_panel(timebase::SteadyTime now);
    // Apply what the connection bar and the HUD panel returned, in order.
    void process_connection_bar_outcomes(connection_bar::Outcomes outcomes);
    void process_hud_outcomes(hud_panel::Outcomes outcomes);

    // ===========================================================================================
    // State (the one owner; panels, views and tests read it), by area (areas.hpp).

    Services services;
    WakeFn wake;

    // The active link and the newest vehicle state: every area reads them, the frame loop alone
    // replaces the state, `send_cmd` alone talks to the backend.
    BackendPtr backend;
    protocol::FcState state;

    LinkArea link;
    ShellArea shell;
    ConsoleArea console;
    DialogArea dialogs;
    MapArea map;
    ParametersArea parameters;
    PresetsArea presets;
    FtpArea ftp;
    MessagesArea messages;
    CalibrationArea calibration;
    SensorsArea sensors;
    ServosArea servos;
    OsdArea osd;
    PeripheralsArea peripherals;
    TuningArea tuning;
    LogsArea logs;
    SharingArea sharing;
    VideoArea video;
    GamepadArea gamepad;
    DesktopArea desktop;
    SessionArea session;
    CloudArea cloud;
    UpdateArea self_update;

private:
    explicit App(Services s) : services(std::move(s)), sharing(*services.clock) {}
    void restore(const AppPrefs& prefs, CreationContext& ctx);
    timebase::SteadyTime now() const { return services.clock->steady(); }
    // The common tail of the connect operations: disconnect, the console line, the new backend,
    // then the link label and mode.
    void start_link(protocol::Command::Connect connect, std::string line,
                    std::optional<std::string> label, ConnMode mode);
    // The operator chose another detected system: it becomes the target of the link, the
    // Parameters tab and the FTP tab; staged parameter edits go, and the next frame treats the
    // vehicle as new.
    void select_system(std::uint8_t id);

    // Frame-loop steps.
    // Takes the ELRS fix's new lines and, once, its result into the console and the status.
    void drain_elrs_job();
    void refresh_system_layers(timebase::SteadyTime now);
    void drain_snapshots(timebase::SteadyTime now);
    void drain_update_events();
    void drain_cloud_events();
    void run_login_dialog(Frame& frame);
    void run_update_window(Frame& frame);
    void installed_update();
    void poll_gamepad(Frame& frame);
    // The video engine's step: its lines to the console, the newest frame to the texture.
    void pump_video(Frame& frame);
    // Each feed's track from the vehicle state as of `now`: a GPS receiver's only while its
    // report is live.
    void record_tracks(timebase::SteadyTime now);
    // Start-up: the forecast context, and the saved KML layers loaded again off the UI thread.
    void start_wind(const WakeFn& wake);
    void reload_kml_layers(std::vector<std::string> paths);
};

// dispatch.cpp: the active tab's view and the application of what it returns. `usable` false
// draws every widget of the tab disabled.
void draw_active_tab(App& app, bool usable, Frame& frame);

// --- Pure rules of the frame loop ----------------------------------------------------------------

// The console line that announces the vehicle of a new link, once it is known: "Connected!
// ArduPilot | Quadrotor" when a heartbeat named it ("Connected! {}" without a type), "Connected!
// {protocol}" for a telemetry-only link, which has no heartbeat; nothing before that.
std::optional<std::string> connected_text(const protocol::FcState& s);
// The answer to a link that could not be opened, from the state's firmware text "Error: {reason}"
// and what the link was (a port, an address, a file): "Connection to {link} failed: {reason}";
// nothing when the firmware text is no error.
std::optional<std::string> failed_link_text(std::string_view firmware, std::string_view link);
// The status bar's level of a console level.
protocol::FeedbackLevel feedback_level(LogLevel level);
// The map start view: the last fix at zoom 15 unless it is exactly 0, 0; else the saved view when
// its zoom is not 0; else 50.45, 30.52 at zoom 14.
struct MapView {
    double lat = 0;
    double lon = 0;
    std::uint8_t zoom = 0;
    bool operator==(const MapView&) const = default;
};
MapView start_view(const AppPrefs& prefs);
// The web-sharing configuration the rows ask for while the proxy runs, if any: the first enabled
// web-sharing row, host and token trimmed, an empty host meaning 127.0.0.1.
std::optional<web::WebShareConfig>
wanted_web_share(const std::vector<proxy::ProxyOutputConfig>& rows, bool proxy_running);
// The first row of the web-sharing kind, if any.
const proxy::ProxyOutputConfig* web_row(const std::vector<proxy::ProxyOutputConfig>& rows);
// A pair code as typed, the way it is sent: trimmed and upper-cased.
std::string pair_code_from_field(std::string_view text);
// Pair codes are credentials: logs and the console show them masked.
using text::mask_pair_code;

} // namespace app
