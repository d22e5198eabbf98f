#pragma once
// The application object's state, grouped by area. Each area is a plain record that the
// application owns (app.hpp); a panel or a tab view is handed the area (or the part of it) that it
// draws and edits, never the whole application. Nothing here acts: the records hold state, the
// application applies what the panels and views ask for.
//
// A tab's area holds the view's own state record as `ui` (`views::<tab>::...State`, defined
// beside the view in src/views/) and whatever the application keeps for the tab besides it.
#include "app/prefs.hpp"
#include "app/services/services.hpp"
#include "app/types.hpp"
#include "cloud/login_dialog.hpp"
#include "cloud/settings.hpp"
#include "geodata/wind.hpp"
#include "input/settings.hpp"
#include "logs/log_health_job.hpp"
#include "model/backend.hpp"
#include "model/protocol.hpp"
#include "overlay/overlay_api.hpp"
#include "params/param_meta_jobs.hpp"
#include "periph/elrs_job.hpp"
#include "periph/osd_font_store.hpp"
#include "tiles/prefetch.hpp"
#include "ui/map/map_widget.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "update/records.hpp"
#include "util/channel.hpp"
#include "util/waker.hpp"
#include "views/calibration/state.hpp"
#include "views/ekf_takeoff/state.hpp"
#include "views/ftp/state.hpp"
#include "views/inspector/inspector.hpp"
#include "views/logs/state.hpp"
#include "views/map/state.hpp"
#include "views/osd/state.hpp"
#include "views/parameters/state.hpp"
#include "views/pid/state.hpp"
#include "views/presets/state.hpp"
#include "views/sensors/sensors.hpp"
#include "views/servos/servos.hpp"
#include "views/sharing/state.hpp"
#include "views/video/state.hpp"
#include "views/vtx/model.hpp"
#include "web/config.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

// --- Link ----------------------------------------------------------------------------------------

// The connection bar's form, the active link's description and what the session loop of the
// application keeps about the link (stream rates sent, the vehicle adopted, the alarm).
struct LinkArea {
    std::vector<transport::PortInfo> ports;
    std::size_t selected_port = 0;
    std::uint32_t baud = 57600;
    ConnMode conn_mode = ConnMode::Serial; // the form's mode
    ConnMode link_mode = ConnMode::Serial; // the mode the active link was opened in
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
    bool vehicle_announced = false; // "Connected! …" was logged for this link
    std::uint8_t selected_sysid = 0;
    // The companion adopted as target in the heartbeat-wait window (its system id), 0 while none;
    // the Status tab highlights its components.
    std::uint8_t forced_target_sysid = 0;
    bool link_alarm_acked = false;
    // The replay log chooser of the connection bar.
    std::unique_ptr<file_dialog::FileDialogs> log_dialog;
    // The ELRS link-mode fix while it runs (until the frame loop has taken its result).
    std::shared_ptr<elrs::ElrsFixJob> elrs_job;
};

// --- Window chrome -------------------------------------------------------------------------------

// The active tab, the look and the panel layout of the window.
struct ShellArea {
    Tab active_tab = Tab::Status;
    std::array<Tab, tab_group_count> last_tab_of_group = first_tab_of_group;
    theme::Theme theme = theme::Theme::Light;
    float zoom = 1.0f;
    bool left_panel_open = true; // the HUD side panel
    float hud_width = 160;
};

// The console ring, its panel and the status bar's one-line message.
struct ConsoleArea {
    std::deque<protocol::ConsoleLine> lines; // the newest `console_capacity`
    bool open = false;
    float height = 120;
    StatusMessage status;
    std::uint64_t status_changes = 0; // messages set so far (`App::set_status`)
    // The link's feedback last shown in the status bar: a snapshot carries it until the next one
    // replaces it, and it is shown once, when it changes.
    std::optional<protocol::Feedback> link_feedback;
};

// A protocol or baud change of a serial port that carries MAVLink (it may carry the active link),
// awaiting confirmation.
struct PendingSerialProto {
    std::string name;
    float value = 0;
    std::uint8_t param_type = 0;
};

// The confirmation and progress windows drawn over the UI (modals.cpp): a flag or a pending value
// raised where the operator clicked, and the start times of the progress windows.
struct DialogArea {
    bool arm_confirm_open = false;
    bool reboot_confirm_open = false;
    bool disconnect_confirm_open = false;
    bool elrs_fix_confirm_open = false;
    std::optional<PendingSerialProto> pending_serial_proto;
    bool params_backgrounded = false;
    std::optional<timebase::SteadyTime> param_fetch_started;
    std::optional<timebase::SteadyTime> heartbeat_wait_started;
};

// --- Tabs ----------------------------------------------------------------------------------------

// The results of the Map tab's file jobs that ran off the UI thread.
using MapFileChannel = chan::Channel<views::map::FileResult>;

// The Map tab: the map widget, the view's state (saved places and layers, the actions awaiting
// their confirmation window, the marker window), the tab's file chooser and the results of its
// file jobs (both taken when the tab draws), the offline download and the wind forecast.
struct MapArea {
    std::unique_ptr<map::MapWidget> widget; // built by App::create
    views::map::MapUiState ui;
    std::string fly_to_alt = default_fly_to_alt(); // the fly-to window's altitude field
    // The last GPS fix of at least 2D: the map's start view next time.
    double last_fix_lat = 0;
    double last_fix_lon = 0;
    // KML loading and marker import and export: the chooser, then a worker that reads or writes.
    std::unique_ptr<file_dialog::FileDialogs> dialogs;
    std::shared_ptr<MapFileChannel> file_events = std::make_shared<MapFileChannel>();
    // The offline download, running or finished (the tab shows its counters).
    std::optional<tiles::PrefetchJob> prefetch;
    // The forecast (slot, in-flight flag, fetch); absent when no forecast source is set.
    std::optional<wind::Context> wind;
    std::optional<timebase::SteadyTime> wind_checked; // the last periodic check
    std::size_t forecast_hour = 0;                    // the slider's selected hour
    // The assisted launch (feed engine and wizard window, shown while `ui.show_ekf_takeoff`).
    views::ekf_takeoff::EkfTakeoffState takeoff;
};

// Finished parameter file jobs, handed back from their worker.
using ParamFileJobChannel = chan::Channel<views::parameters::FileJobResult>;

// The Parameters tab: the view's state, the offline parameter file, the definitions and their
// job, the tab's file chooser, and its own steps: they wait here in order while a file job is out
// (one at a time, so a save after a load stays after it), which answers through `jobs`.
struct ParametersArea {
    views::parameters::ParametersUiState ui;
    std::optional<views::parameters::FileSession> file_session; // offline parameter file
    param_meta::DefsState defs;                                 // definitions and their job
    std::unique_ptr<file_dialog::FileDialogs> dialogs;
    std::deque<views::parameters::FileStep> file_steps;
    bool file_job_running = false;
    std::shared_ptr<ParamFileJobChannel> jobs;
};

// Finished preset file jobs, handed back from their worker.
using PresetJobChannel = chan::Channel<views::presets::JobResult>;

// The Presets tab: the view's state, the import file chooser and the channel of the file jobs
// that its actions become (one job out at a time; see views/presets/state.hpp).
struct PresetsArea {
    views::presets::PresetsUiState ui;
    std::unique_ptr<file_dialog::FileDialogs> dialog; // "Import .param"
    std::shared_ptr<PresetJobChannel> jobs;
};

// The FTP tab: the view's state and what the application keeps for it: the file dialogs it asked
// for (one shown at a time, the others waiting in order, so every downloaded file gets its own save
// dialog), the receiving ends of the file workers' answers and the file-transfer results it has not
// drawn yet (both kept while another tab is shown), and the redraw request its workers hold, which
// stops working once the application is gone.
struct FtpArea {
    template <class T>
    using Receiver = std::shared_ptr<chan::Channel<T>>;

    // A downloaded file to save: dialog, then the write.
    struct SaveJob {
        std::string file_name;
        views::ftp::Bytes data;
        Receiver<views::ftp::SaveAnswer> answer;
    };
    // A local file to upload into `folder` on the vehicle: dialog, then the read.
    struct UploadJob {
        std::string folder;
        Receiver<views::ftp::UploadAnswer> answer;
    };
    // A parameter file to restore: dialog, then the read.
    struct RestoreJob {
        Receiver<views::ftp::RestoreAnswer> answer;
    };
    // The folder of a log batch.
    struct FolderJob {
        Receiver<views::ftp::FolderAnswer> answer;
    };
    using Job = std::variant<SaveJob, UploadJob, RestoreJob, FolderJob>;

    FtpArea() = default;
    FtpArea(const FtpArea&) = delete;
    FtpArea& operator=(const FtpArea&) = delete;
    ~FtpArea() {
        if (waker) waker->clear();
    }

    views::ftp::FtpUiState ui;
    std::unique_ptr<file_dialog::FileDialogs> dialogs; // absent: every dialog fails
    std::deque<Job> waiting;
    std::optional<Job> shown;
    // Results of the link's FTP client the tab has not drawn yet, in arrival order.
    std::vector<protocol::FtpResultMsg> results;
    // The workers' answers, taken into the tab's inputs when it draws (`App::take_ftp_answers`).
    // A new folder, upload or restore request replaces its receiving end (the abandoned dialog's
    // answer is lost), and one that has answered is dropped; the log writers' and the saves' ends
    // outlive a connection.
    Receiver<views::ftp::LogWriteReport> log_writes =
        std::make_shared<chan::Channel<views::ftp::LogWriteReport>>();
    Receiver<views::ftp::SaveAnswer> save_answers;
    Receiver<views::ftp::FolderAnswer> folder_answers;
    Receiver<views::ftp::UploadAnswer> upload_answers;
    Receiver<views::ftp::RestoreAnswer> restore_answers;
    std::shared_ptr<util::Waker> waker = std::make_shared<util::Waker>();
};

// The Messages tab: the filter and the open rows, kept across disconnections.
struct MessagesArea {
    views::inspector::State ui;
};

// The Calibration tab: the section shown, the calibrations it follows and its queued console lines;
// reset when a connection closes.
struct CalibrationArea {
    views::calibration::CalibrationUi ui;
};

// The Sensors tab: the sections' collapse flags, kept for the run of the program.
struct SensorsArea {
    views::sensors::State ui;
};

// The Servo outputs tab: the test row and the trim reset confirmation.
struct ServosArea {
    views::servos::ServoTabState ui;
};

// The peripheral tabs: the DroneCAN tab's bus (0 = CAN1, 1 = CAN2; not saved) and the VTX tab's
// fields (emptied when the link ends).
struct PeripheralsArea {
    std::uint8_t dronecan_bus = 0;
    views::vtx::State vtx;
};

// The OSD tab: staged layout and settings, the edited screen, the preview's font texture; the
// fonts, loaded while the tab shows them.
struct OsdArea {
    views::osd::OsdUiState ui;
    osd_font::FontStore fonts;
};

// The PID tab: its state (the Map tab's autotune read-out follows its axis) and the sample
// histories, fed by every new vehicle state while not paused.
struct TuningArea {
    views::pid::Histories histories;
    views::pid::PidUiState ui;
};

// The Logs tab's file jobs, run one after another off the UI thread (defined with the logs glue).
struct LogsJobs;

// The Logs tab: the view's state, the recorded session folders it lists, the log picker of
// "Analyze .bin", the analysis of the picked log (the tab is given a copy of its state every
// frame) and the file jobs (scan, delete, nickname writes, replay check).
struct LogsArea {
    views::logs::LogsUiState ui;
    std::vector<views::logs::SessionEntry> log_sessions; // newest first, at most 100
    std::size_t log_sessions_total = 0;                  // session folders the last scan found
    bool log_sessions_scanned = false;
    std::unique_ptr<file_dialog::FileDialogs> dialog;
    std::optional<log_health::AnalysisJob> analysis; // the report on screen, running or finished
    std::shared_ptr<LogsJobs> jobs;
};

// --- Services ------------------------------------------------------------------------------------

// Sharing: the proxy's output rows (edited in place by the Sharing tab), the web sharing that
// runs, and the overlay store shared by the map, the web API and the system layers.
struct SharingArea {
    explicit SharingArea(const timebase::Clock& clock) : overlays(clock) {}

    std::vector<proxy::ProxyOutputConfig> outputs;
    views::sharing::SharingUiState ui; // the tab's field texts and unsaved-changes flag
    bool proxy_running = false;
    bool http_running = false;
    std::optional<web::WebShareConfig> web_running;
    // Why the running configuration does not serve fully: a server that could not bind or that
    // stopped on its own (several joined by "; "); cleared when web sharing stops.
    std::optional<std::string> web_error;
    // The WebSocket server's subscription to the backend's states (empty without either).
    backend::StateSubscription web_tap;
    overlay_api::OverlayStore overlays;
    // The system layers "cat062" and "homegps": shown, and when last refreshed.
    bool cat062_present = false;
    bool homegps_present = false;
    std::optional<timebase::SteadyTime> cat062_refreshed;
    std::optional<timebase::SteadyTime> homegps_refreshed;
};

struct VideoArea {
    std::string ffmpeg_path;  // as typed in the Video tab; saved
    views::video::VideoUi ui; // the frame texture, the tab's settings and the Map tab's inset
    // The newest frame's texture and what makes it (absent in tests without textures).
    std::shared_ptr<map::TextureFactory> textures;
    std::shared_ptr<map::MapTexture> texture;
};

struct GamepadArea {
    input::JoystickSettings joystick; // as restored; the engine's own settings win once it runs
};

// What the desktop's opener refused, sent back by its workers (defined with the opener glue).
struct DesktopRefusals;

// The desktop's opener, which opens files, folders and web addresses off the UI thread.
struct DesktopArea {
    std::shared_ptr<DesktopRefusals> refusals;
};

// Track images being written off the UI thread (defined with the session glue).
struct SnapshotJobs;

// The recording session of the active link: its folder and nickname field, and the track images.
struct SessionArea {
    std::string session_dir;
    std::string session_name_text;  // the connection bar's field
    std::string session_name_saved; // the nickname written last
    // Fused-trail points recorded before the current session (`Track::recorded` at its start):
    // the track image shows only the newer ones.
    std::uint64_t track_mark = 0;
    std::shared_ptr<SnapshotJobs> snapshot_jobs;
};

// The cloud account: settings, the signed-in client, the flight list and the uploads.
struct CloudArea {
    cloud::CloudSettings settings;
    std::optional<CloudClient> client;
    std::shared_ptr<CloudChannel> events;
    std::vector<CloudFlight> flights;
    bool flights_loading = false;
    std::optional<std::string> flights_error;
    std::map<std::string, UploadState> uploads; // by session folder
    cloud::LoginDialog login;                   // the sign-in window
};

// The self-update.
struct UpdateArea {
    std::shared_ptr<update::UpdateChannel> events;
    update::UpdateStatus status;
    std::optional<update::UpdateManifest> offer;
    std::optional<std::filesystem::path> package;
    std::string skip_version;
    bool window_open = false;
    bool relaunch_requested = false; // the installed release starts once the window has closed
};

} // namespace app
