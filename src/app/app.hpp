#pragma once
// The application object: owns every view's state, the active link, the console, the status
// message, the receiving ends of the worker channels and the handles of the long-lived services.
// It lives on the UI thread only; the window shell calls its hooks: `update` every frame, `save`
// every 30 s and at exit, then `on_exit` once.
#include "app/file_dialog.hpp"
#include "app/prefs.hpp"
#include "app/services.hpp"
#include "app/store.hpp"
#include "app/types.hpp"
#include "map/map_widget.hpp"
#include "overlay_api.hpp"
#include "params/param_meta_jobs.hpp"
#include "protocol.hpp"
#include "theme.hpp"
#include "util/text_format.hpp"
#include "views/ftp_state.hpp"
#include "views/logs_state.hpp"
#include "views/parameters_outcomes.hpp"
#include "views/parameters_session.hpp"
#include "views/parameters_state.hpp"
#include "views/sharing_outcome.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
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
inline constexpr float zoom_min = 0.5f;
inline constexpr float zoom_max = 3.0f;
inline constexpr float zoom_step = 0.125f;
// Map start view without a saved view or fix.
inline constexpr double default_map_lat = 50.45;
inline constexpr double default_map_lon = 30.52;
inline constexpr std::uint8_t default_map_zoom = 14;
inline constexpr std::uint8_t last_fix_map_zoom = 15;
inline constexpr std::uint8_t max_map_zoom = 20;
// Colours of KML layers, by position in the saved list (repeating).
inline constexpr std::array<std::string_view, 8> kml_palette = {
    "#00c0ff", "#ff8c00", "#7cff00", "#ff4d6d", "#c77dff", "#ffd000", "#00e5b0", "#ff6ec7"};
// Parameter favourites the demo adds.
inline constexpr std::array<std::string_view, 3> demo_favourites = {"BATT_ARM_VOLT",
                                                                    "ATC_RAT_RLL_P", "FLTMODE1"};
inline constexpr std::uint16_t default_http_port = 8580;
// Where web sharing binds when its row names no host.
inline constexpr std::string_view web_share_default_host = "127.0.0.1";
// How often the system layers "cat062" and "homegps" are refreshed.
inline constexpr auto system_layer_period = 1s;
// Repaint requests of the frame loop.
inline constexpr auto repaint_with_link = 33ms;
inline constexpr auto repaint_with_viewers = 100ms;
inline constexpr auto repaint_status_message = 1s;
inline constexpr auto repaint_gamepad_fast = 20ms;
inline constexpr auto repaint_gamepad = 100ms;
inline constexpr std::uint8_t default_throttle_channel = 3;
// How long the exit waits for track images still being written in the background.
inline constexpr auto snapshot_exit_wait = 10s;

// A map point the operator asked to make home, AHRS origin or the position estimate.
enum class PositionActionKind : std::uint8_t { Home = 0, Origin = 1, Estimate = 2 };
struct PositionAction {
    PositionActionKind kind = PositionActionKind::Home;
    double lat = 0;
    double lon = 0;
};

// The Map tab's state the shell reads and writes.
struct MapUiState {
    std::vector<FavLocation> favourites;
    std::vector<std::string> kml_layers;
    bool ekf_takeoff_open = false;
    std::optional<PositionAction> pending_position_action; // awaits its confirmation
    std::optional<map::LatLon> pending_fly_to;             // awaits the fly-to confirmation
};

// A protocol change of the serial port that carries the active link, awaiting confirmation.
struct PendingSerialProto {
    std::string name;
    float value = 0;
    std::uint8_t param_type = 0;
};

// A ring of tuning-plot samples: t (s, counting frames with new state at 0.02 s each), then N
// values.
template <std::size_t N>
class SampleRing {
public:
    struct Sample {
        double t = 0;
        std::array<float, N> v{};
    };
    explicit SampleRing(std::size_t capacity) : capacity_(capacity) {}
    void push(const std::array<float, N>& values) {
        const double t = samples_.empty() ? 0.0 : samples_.back().t + 0.02;
        samples_.push_back({t, values});
        while (samples_.size() > capacity_)
            samples_.pop_front();
    }
    void clear() { samples_.clear(); }
    const std::deque<Sample>& samples() const { return samples_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::deque<Sample> samples_;
};

struct TuningHistories {
    SampleRing<6> rates{500};     // roll/pitch/yaw rate and their desired values
    SampleRing<6> attitude{1500}; // roll, nav_roll, pitch, nav_pitch, airspeed, throttle
    SampleRing<4> speeds{3000};   // airspeed, groundspeed, wind speed, pressure difference
    void clear() {
        rates.clear();
        attitude.clear();
        speeds.clear();
    }
};

// One web-sharing configuration: what runs, or what the rows ask for.
struct WebShareConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
    bool operator==(const WebShareConfig&) const = default;
};

// Track images being written off the UI thread (defined with the session glue).
struct SnapshotJobs;
// The Logs tab's file jobs, run one after another off the UI thread (defined with the logs glue).
struct LogsJobs;

// Which status texts a nickname change reports: the Logs tab's, or the connection bar's.
enum class NicknameReport : std::uint8_t { LogsTab, ConnectionBar };

// What the window shell hands the creation step.
struct CreationContext {
    KvStore* store = nullptr; // absent: no preferences are read
    WakeFn wake;              // wakes the shell from worker threads
};

// Per-frame input and output between the shell and `App::update`.
struct Frame {
    timebase::SteadyTime now{};
    std::optional<std::chrono::milliseconds> repaint_after;
    void request_repaint_after(std::chrono::milliseconds d) {
        if (!repaint_after || d < *repaint_after) repaint_after = d;
    }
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
    // A console line that is also an application-log record "UI: {}".
    void log(LogLevel level, std::string text);
    // A console line only (vehicle lines, start-up port scan).
    void push_console(LogLevel level, std::string text);
    void set_status(std::string text, protocol::FeedbackLevel level);
    bool status_visible(timebase::SteadyTime now) const;

    // --- Links ---------------------------------------------------------------------------------
    void send_cmd(protocol::Command command);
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
    // Speaks CRSF to the ELRS module on the selected port to switch it to MAVLink.
    void start_elrs_fix();
    bool has_backend() const { return backend != nullptr; }
    // A link that speaks MAVLink (the state's protocol label says so).
    bool mavlink_link() const;

    // --- Sessions and the Logs tab -------------------------------------------------------------
    // Writes `nickname` into the folder's session.json (an empty text removes the key) off the UI
    // thread, after the Logs tab's file jobs asked before it. The status line reports the result:
    // saved or cleared, or "Could not save session nickname: {}" when the file could not be
    // written (a file that is not valid JSON is left as it is).
    void save_session_nickname(std::filesystem::path session_dir, std::string nickname,
                               NicknameReport report = NicknameReport::LogsTab);
    // Lists the session folders again (off the UI thread; the list changes when the scan ends).
    void scan_log_sessions();
    // Applies the Logs tab's outcomes in order.
    void process_logs_outcomes(views::logs::Outcomes outcomes);
    // Applies the results of finished Logs-tab file jobs, starts the next queued one and takes the
    // log picked for analysis. Every frame, and after every request.
    void pump_logs_jobs();
    // Signs the cloud account out: the stored token of the last e-mail is deleted, the last user
    // id emptied and saved, the client, the flight list and its error dropped. The credential
    // store's failure, if any.
    Result<void> cloud_sign_out();

    // --- Session end and sharing glue ----------------------------------------------------------
    void clear_session_state();
    void save_track_snapshot(bool synchronous);
    void reconcile_web_sharing();
    void process_sharing_outcomes(const std::vector<views::sharing::Outcome>& outcomes);
    void reject_proxy_loop(const std::string& description);
    void process_joystick_outcomes(std::vector<JoystickOutcome> outcomes);
    void process_param_outcomes(views::parameters::Outcomes outcomes);
    // The staged parameter edits and their write states go (a migration review stays).
    void clear_param_edits();
    // True when the vehicle holds parameters; otherwise draws the parameter gate.
    bool require_params();

    // --- Look ----------------------------------------------------------------------------------
    // Applies the theme and the GUI zoom to the current ImGui context.
    void apply_look();

    // --- Frame-loop steps (public for the headless tests) --------------------------------------
    void update_logic(Frame& frame);
    // The dialogs of the frame, before and after the launch wizard's place.
    void run_dialogs(Frame& frame);
    void run_late_dialogs(Frame& frame);
    // `had_backend`: whether a backend existed before the dialogs ran.
    void draw_panels(Frame& frame, bool had_backend);

    // ===========================================================================================
    // State (the one owner; views and tests read it).

    Services services;
    WakeFn wake;

    // link
    BackendPtr backend;
    protocol::FcState state;
    std::vector<serial::PortInfo> ports;
    std::size_t selected_port = 0;
    std::uint32_t baud = 57600;
    ConnMode conn_mode = ConnMode::Serial;
    ConnMode link_mode = ConnMode::Serial;
    std::string net_addr;
    std::string remote_pair_code;
    std::optional<std::filesystem::path> tlog_path;
    double replay_speed = 1.0;
    bool replay_loop = false;
    std::optional<std::string> link_label;
    protocol::StreamPreset stream_preset = protocol::StreamPreset::Med;
    std::array<std::uint16_t, 5> stream_rates = {10, 4, 4, 4, 4};
    bool stream_rates_sent = false;
    bool was_connected = false;
    std::uint8_t selected_sysid = 0;
    bool link_alarm_acked = false;

    // console and status
    std::deque<LogLine> console;
    bool console_open = false;
    bool left_panel_open = true;
    StatusMessage status;

    // dialogs
    bool arm_confirm_open = false;
    bool reboot_confirm_open = false;
    bool disconnect_confirm_open = false;
    bool elrs_fix_confirm_open = false;
    std::optional<PendingSerialProto> pending_serial_proto;
    std::string fly_to_alt = default_fly_to_alt();
    bool params_backgrounded = false;
    std::optional<timebase::SteadyTime> param_fetch_started;
    std::optional<timebase::SteadyTime> heartbeat_wait_started;
    // File choosers: the Parameters tab's, and the connection bar's replay log chooser.
    std::unique_ptr<file_dialog::FileDialogs> param_dialogs;
    std::unique_ptr<file_dialog::FileDialogs> tlog_dialog;

    // views
    Tab active_tab = Tab::Status;
    std::array<Tab, tab_group_count> last_tab_of_group = {Tab::Status, Tab::Calibration,
                                                          Tab::Parameters, Tab::Sharing};
    theme::Theme theme = theme::Theme::Light;
    float zoom = 1.0f;
    std::unique_ptr<map::MapWidget> map; // built by create()
    MapUiState map_ui;
    JoystickSettings joystick;
    std::string ffmpeg_path;
    TuningHistories tuning;
    bool plots_paused = false;
    bool plots_second_switch = true;
    std::uint8_t pid_axis = 0;
    double last_fix_lat = 0;
    double last_fix_lon = 0;
    std::optional<timebase::SteadyTime> wind_checked_at; // the tab dispatcher's timer
    std::size_t forecast_hour = 0;
    views::ftp::FtpUiState ftp_ui;
    float console_height = 120;
    float hud_width = 160;

    // parameters
    views::parameters::ParametersUiState params_ui;
    std::optional<views::parameters::FileSession> file_session; // offline parameter file
    param_meta::DefsState param_defs;                           // definitions and their job

    // sharing
    std::vector<proxy::ProxyOutputConfig> outputs;
    bool proxy_running = false;
    bool http_running = false;
    std::optional<WebShareConfig> web_running;
    overlay_api::OverlayStore overlays;
    bool cat062_present = false;
    bool homegps_present = false;
    std::optional<timebase::SteadyTime> cat062_refreshed;
    std::optional<timebase::SteadyTime> homegps_refreshed;

    // session and the Logs tab
    std::vector<views::logs::SessionEntry> log_sessions; // newest first, at most 100
    std::size_t log_sessions_total = 0;                  // folders the last scan found
    bool log_sessions_scanned = false;
    views::logs::LogsUiState logs_ui;
    std::unique_ptr<file_dialog::FileDialogs> logs_dialog; // the log picker of "Analyze .bin"
    std::shared_ptr<LogsJobs> logs_jobs;
    std::string session_dir;
    std::string session_name_text;
    std::string session_name_saved;
    // Fused-trail points recorded before the current session (`Track::recorded` at its start):
    // the track image shows only the newer ones.
    std::uint64_t track_mark = 0;
    std::shared_ptr<SnapshotJobs> snapshot_jobs;

    // cloud
    CloudSettings cloud_settings;
    std::optional<CloudClient> cloud_client;
    std::shared_ptr<CloudChannel> cloud_events;
    std::vector<CloudFlight> flights;
    bool flights_loading = false;
    std::optional<std::string> flights_error;
    std::map<std::string, UploadState> uploads;

    // update
    std::shared_ptr<UpdateChannel> update_events;
    UpdateStatus update_status;
    std::optional<UpdateManifest> update_offer;
    std::optional<std::filesystem::path> update_package;
    std::string skip_version;
    bool update_window_open = false;

private:
    explicit App(Services s) : services(std::move(s)), overlays(*services.clock) {}
    void restore(const AppPrefs& prefs, CreationContext& ctx);
    timebase::SteadyTime now() const { return services.clock->steady(); }
    // The common tail of the connect operations: disconnect, the console line, the new backend,
    // then the link label and mode.
    void start_link(protocol::Command::Connect connect, std::string line,
                    std::optional<std::string> label, ConnMode mode);

    // Frame-loop steps.
    void refresh_system_layers(timebase::SteadyTime now);
    void drain_snapshots(timebase::SteadyTime now);
    void drain_update_events();
    void drain_cloud_events();
    void poll_gamepad(Frame& frame);
    void record_tracks(timebase::SteadyTime now);
};

// --- Pure rules of the frame loop ----------------------------------------------------------------

// Console level of a vehicle line: "error", "Error" or "failed" → error; "WARN" or "mismatch" →
// warning; else info (case-sensitive).
LogLevel console_level(std::string_view line);
// RCMAP_THROTTLE as an unsigned byte (negative 0, above 255 255, NaN 0), 3 when absent.
std::uint8_t throttle_channel(const protocol::ParamTable& params);
// The map start view: the last fix at zoom 15 unless it is exactly 0, 0; else the saved view when
// its zoom is not 0; else 50.45, 30.52 at zoom 14.
struct MapView {
    double lat = 0;
    double lon = 0;
    std::uint8_t zoom = 0;
    bool operator==(const MapView&) const = default;
};
MapView start_view(const AppPrefs& prefs);
// A KML layer's name: the path's file name, "KML" when it has none.
std::string kml_layer_name(const std::filesystem::path& path);
// The web-sharing configuration the rows ask for while the proxy runs, if any: the first enabled
// web-sharing row, host and token trimmed, an empty host meaning 127.0.0.1.
std::optional<WebShareConfig> wanted_web_share(const std::vector<proxy::ProxyOutputConfig>& rows,
                                               bool proxy_running);
// The first row of the web-sharing kind, if any.
const proxy::ProxyOutputConfig* web_row(const std::vector<proxy::ProxyOutputConfig>& rows);
// A pair code as typed, the way it is sent: trimmed and upper-cased.
std::string pair_code_from_field(std::string_view text);
// Pair codes are credentials: logs and the console show them masked.
using text::mask_pair_code;

} // namespace app
