#pragma once
// What the application object needs of the other subsystems, behind narrow interfaces: the link
// backends, the self-update, the cloud account, the proxy router, web sharing, the sources of
// parameter definitions, KML import, video and the gamepad. `Services::standard()` gives the
// program's implementations and the window adds its own; tests hand in fakes. Every subsystem is
// part of the program, so the members `missing()` names are required.
#include "cloud/login_dialog.hpp"
#include "cloud/records.hpp"
#include "cloud/settings.hpp"
#include "geodata/wind.hpp"
#include "input/gamepad.hpp"
#include "input/outcome.hpp"
#include "input/settings.hpp"
#include "link/list_ports.hpp"
#include "model/backend.hpp"
#include "model/command.hpp"
#include "overlay/overlay_api.hpp"
#include "params/param_meta_jobs.hpp"
#include "periph/elrs_job.hpp"
#include "periph/osd_font_store.hpp"
#include "proxy/formats/tracks.hpp"
#include "proxy/output_config.hpp"
#include "tiles/fetch.hpp"
#include "ui/map/map_widget.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "update/records.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/jobs.hpp"
#include "util/result.hpp"
#include "video/engine.hpp"
#include "views/osd/font_cache.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// --- Records exchanged with the services ---------------------------------------------------------

using CloudClient = cloud::CloudClient;
using CloudFlight = cloud::CloudFlight;
using CloudEvent = cloud::CloudEvent;
using CloudChannel = cloud::CloudChannel;

// Where the wind forecast comes from: the service's base address and the blocking GET that the
// fetch worker runs.
struct WindSource {
    std::string base_url = std::string(wind::default_base_url);
    wind::Fetch fetch;
};

// --- Interfaces ----------------------------------------------------------------------------------

class UpdateService {
public:
    virtual ~UpdateService() = default;
    // Removes what an earlier self-update left behind.
    virtual void cleanup() = 0;
    // Starts the update check; its thread reports on `events`.
    virtual void check(std::shared_ptr<update::UpdateChannel> events) = 0;
    // Starts the download of `asset`; its thread reports `Progress`, then `Downloaded` or `Error`.
    virtual void download(update::Asset asset, std::shared_ptr<update::UpdateChannel> events) = 0;
    // Starts the installation of the downloaded `package` of `offer` over the program; its thread
    // reports `Installed` or `Error`.
    virtual void install(std::filesystem::path package, update::UpdateManifest offer,
                         std::shared_ptr<update::UpdateChannel> events) = 0;
    // Readies the start of the installed program once this one has ended; the failure text.
    virtual Result<void> relaunch() = 0;
};

class CloudService {
public:
    virtual ~CloudService() = default;
    virtual cloud::CloudSettings load_settings() = 0;
    virtual void save_settings(const cloud::CloudSettings& settings) = 0;
    // The token stored for `email` in the credential store, if any.
    virtual Result<std::optional<std::string>> load_token(const std::string& email) = 0;
    virtual Result<void> save_token(const std::string& email, const std::string& token) = 0;
    virtual Result<void> clear_token(const std::string& email) = 0;
    // Starts the flight-list fetch; its thread reports on `events`.
    virtual void fetch_flights(const CloudClient& client, std::shared_ptr<CloudChannel> events) = 0;
    // Starts the upload of a recorded session folder; its thread reports `Uploaded` or
    // `UploadFailed` with the folder on `events`.
    virtual void upload_session(const CloudClient& client, const std::filesystem::path& session_dir,
                                std::shared_ptr<CloudChannel> events) = 0;
    // Starts the sign-in thread of the sign-in window: it signs in at `api_url` and sends the
    // result on `reply`.
    virtual void sign_in(std::string api_url, std::string email, std::string password,
                         cloud::SignInReply reply) = 0;
};

// The process-wide proxy router and the repair and checks of the output rows.
class ProxyService {
public:
    virtual ~ProxyService() = default;
    virtual void set_outputs(std::vector<proxy::ProxyOutputConfig> rows) = 0;
    virtual void set_running(bool running) = 0;
    virtual void set_rc(std::optional<std::vector<std::uint16_t>> channels) = 0;
    // The status of every applied row as the router published it last (every 100 ms).
    virtual proxy::ProxyStatus status() = 0;
    // Tracks younger than 10 s, and the phone GPS fix with its age if younger than 10 s.
    virtual std::vector<proxy::Cat062Track> cat062_tracks() = 0;
    virtual std::optional<proxy::AgedFix> nmea_fix() = 0;
    // The phones heard on the GPS-share beacon port in the last 15 s.
    virtual std::vector<proxy::Beacon> phones() = 0;
    // Repairs saved rows in place (repeated web-sharing or peer-to-peer rows ...).
    virtual void normalize_outputs(std::vector<proxy::ProxyOutputConfig>& rows) = 0;
    // The description of a forwarding loop among the rows, if any.
    virtual std::optional<std::string>
    detect_output_loop(const std::vector<proxy::ProxyOutputConfig>& rows) = 0;
    // Starts the GPS-share discovery listener.
    virtual void start_discovery() = 0;
};

// The local web API (HTTP server) and the WebSocket telemetry server.
class WebSharingService {
public:
    virtual ~WebSharingService() = default;
    // Starts the WebSocket server on host:port, or says why it could not (the port is taken);
    // `http_port` is where the station's own page is served (the one page allowed to open it).
    virtual Result<void> start_ws(const std::string& host, std::uint16_t port,
                                  std::uint16_t http_port) = 0;
    virtual void stop_ws() = 0;
    virtual Result<void> start_http(const std::string& bind, const std::string& token,
                                    std::uint16_t ws_port, overlay_api::OverlayStore store) = 0;
    virtual void stop_http() = 0;
    virtual bool ws_running() const = 0;
    // Why a started server stopped serving on its own (its thread failed; its port is free
    // again), nothing while it serves or when none was started. The wake (`set_wake`) is asked
    // for when it happens.
    virtual std::optional<std::string> http_failure() const { return std::nullopt; }
    virtual std::optional<std::string> ws_failure() const { return std::nullopt; }
    // Browser viewers connected to the WebSocket server, and whether the viewer's files exist.
    virtual unsigned viewers() const { return 0; }
    virtual bool viewer_files() const { return false; }
    // Hands one state to the viewers: the state of a station without a vehicle backend, and the
    // cleared state once a link has gone. The backend's states reach them through `state_sink`.
    virtual void update_state(const protocol::FcState& state) = 0;
    // A receiver of the backend's states for the running WebSocket server (see
    // `Backend::subscribe_states`); empty while it does not run.
    virtual backend::StateSink state_sink() const { return {}; }
    // Asked for a frame when the viewers come and go (the Sharing tab counts them) and after a
    // change over the API; may be called from any thread.
    virtual void set_wake(std::function<void()> wake) { (void)wake; }
};

class KmlService {
public:
    virtual ~KmlService() = default;
    virtual Result<std::vector<overlay_api::Item>> load(const std::filesystem::path& path,
                                                        const std::string& colour) = 0;
    virtual std::string layer_id_for(const std::filesystem::path& path) = 0;
};

// The video engine (capture devices, preview, recording through ffmpeg, screenshots) that the
// Video tab drives; `video::Engine` over V4L2 and the ffmpeg program in the program.
class VideoService {
public:
    virtual ~VideoService() = default;
    // Wakes the frame loop from the engine's threads (a frame, a status or an answer waiting).
    virtual void set_wake(std::function<void()> wake) = 0;
    // One step, once per frame: answers taken, the newest frame taken, the signal watched.
    virtual video::Pumped pump(bool tab_shown) = 0;
    // A request of the Video tab, or the start-up's check of the ffmpeg path.
    virtual protocol::ConsoleLines apply(const video::Request& request) = 0;
    // The full stop at exit: a recording is finished before it returns (bounded waits).
    virtual protocol::ConsoleLines stop_recording() = 0;
    virtual const video::Status& status() const = 0;
    // The newest frame as shown, status().frame_width × frame_height RGBA.
    virtual const std::vector<std::uint8_t>& display_pixels() const = 0;
};

// The gamepad engine; its settings are the saved gamepad preferences.
class JoystickService {
public:
    virtual ~JoystickService() = default;
    virtual void configure(const input::JoystickSettings& settings) = 0;
    virtual input::JoystickSettings settings() const = 0;
    virtual std::vector<input::JoystickOutcome> poll(timebase::SteadyTime now,
                                                     std::uint8_t throttle_channel) = 0;
    virtual bool connected() const = 0;
    virtual bool sending() const = 0;
    virtual bool search_pending() const = 0;
    // Stops the output and forgets the last values sent.
    virtual void reset_output() = 0;
    // The engine's state, which the Joystick tab shows and changes.
    virtual input::JoystickState& state() = 0;
};

// The gamepad engine over a gamepad library (`open`, called on the first Connect).
std::unique_ptr<JoystickService> gamepad_service(input::PadLibraryFactory open,
                                                 const timebase::Clock& clock);

using BackendPtr = std::unique_ptr<backend::Backend>;
// Starts the link of a Connect; `wake` (the shell's) runs when a snapshot arrives.
using NativeStarter =
    std::function<BackendPtr(protocol::Command::Connect, std::function<void()> wake)>;
// Runs a short named job off the UI thread (a job thread in the program, in place in tests). A
// job owns what it touches; the caller counts its jobs when the exit must wait for them.
using Spawner = jobs::Starter;
// Runs `job` on a worker (in place without a spawner); the reason when no thread could start.
std::optional<std::string> start_job(const Spawner& spawn, std::string_view name, jobs::Job job);

struct Services {
    timebase::Clock* clock = &timebase::system();
    std::function<std::vector<transport::PortInfo>()> list_ports;
    NativeStarter start_native;
    Spawner spawn;
    std::unique_ptr<UpdateService> update;
    std::unique_ptr<CloudService> cloud;
    std::unique_ptr<ProxyService> proxy;
    std::unique_ptr<WebSharingService> web;
    std::shared_ptr<KmlService> kml; // shared with the start-up reload worker
    std::unique_ptr<VideoService> video;
    std::unique_ptr<JoystickService> joystick;
    // Where parameter definitions come from and how their jobs run.
    param_meta::JobLauncher param_jobs;
    // Builds a file chooser whose answers wake the shell.
    std::function<std::unique_ptr<file_dialog::FileDialogs>(std::function<void()> wake)>
        make_dialogs;
    // Tile downloads and textures of the map widget; the clock and the redraw request are filled
    // in by the application.
    map::MapWidgetConfig map_config;
    // The offline download's HTTP clients (one per worker); absent: libcurl. The tile addresses
    // and the cache folder are those of `map_config`.
    tiles::HttpClientFactory prefetch_client;
    // The OSD preview's font textures; absent: the preview draws no glyphs.
    std::shared_ptr<views::osd::TextureManager> osd_textures;
    // Where the OSD fonts come from and how their jobs run; without a spawner only the built-in
    // fonts (none by default).
    osd_font::FontLauncher osd_fonts;
    // The wind forecast; absent: none is fetched.
    std::optional<WindSource> wind;
    // The desktop's opener: opens a web address in the desktop's browser, and a file or folder
    // with the desktop's handler; each runs on a worker (it may wait for the browser or the
    // handler) and answers why it failed.
    std::function<Result<void>(const std::string&)> open_url;
    std::function<Result<void>(const std::filesystem::path&)> open_path;
    // Starts a run of the ELRS link-mode fixer on a thread of its own.
    std::function<Result<void>(elrs::FixRun)> elrs_fix;

    // The names of the required members left empty: the serial port listing, the link starter,
    // the self-update, cloud, proxy, web sharing, KML, video, gamepad, file chooser, desktop
    // opener, browser and ELRS fixer. The application takes none of them empty.
    std::vector<std::string_view> missing() const;

    // The program's services: the system clock, the real port listing, named jobs on threads,
    // the native link backend (with peer-to-peer links through `rendezvous_base`), the
    // process-wide proxy router (started when the rows are first applied), KML import,
    // the wind forecast and the map's tile downloads (libcurl, from `tile_endpoints`), the OSD
    // fonts (built in, cached, or fetched from SKARNVELDE_OSD_FONT_BASE or the firmware project),
    // the desktop's opener (`xdg-open`) for files, folders and web addresses. The window adds what
    // lives in it (the OpenGL textures): `add_window_services` in app/shell/window.hpp.
    static Services standard();
};

// Where map tiles come from: every kind from SKARNVELDE_TILE_BASE (scheme, host and port, e.g. a
// local tile server or a stub) when it is set, else the upstream servers. Read anew on every call.
tiles::TileEndpoints tile_endpoints();

// The rendezvous base address of peer-to-peer links: SKARNVELDE_P2P_RENDEZVOUS when it is set,
// else the cloud settings' server URL (or the cloud service's default). Read anew on every call.
std::string rendezvous_base();

// Wakes the window shell's event wait from any thread; set by the shell.
using WakeFn = std::function<void()>;

} // namespace app
