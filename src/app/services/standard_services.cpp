#include "app/services/cloud_service.hpp"
#include "app/services/desktop_opener.hpp"
#include "app/services/log.hpp"
#include "app/services/proxy_service.hpp"
#include "app/services/services.hpp"
#include "app/services/tile_clients.hpp"
#include "app/services/update_service.hpp"
#include "app/services/version.hpp"
#include "app/services/video_service.hpp"
#include "app/services/web_service.hpp"
#include "cloud/settings.hpp"
#include "engine/backend_native.hpp"
#include "geodata/kml.hpp"
#include "input/sdl_pads.hpp"
#include "link/p2p/remote_link.hpp"
#include "link/p2p/rendezvous.hpp"
#include "proxy/proxy_handle.hpp"
#include "proxy/start.hpp"
#include "tiles/fetch_curl.hpp"
#include "util/work_queue.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

namespace app {
namespace {

class KmlFiles final : public KmlService {
public:
    Result<std::vector<overlay_api::Item>> load(const std::filesystem::path& path,
                                                const std::string& colour) override {
        return kml::load(path, colour);
    }
    std::string layer_id_for(const std::filesystem::path& path) override {
        return kml::layer_id_for(path);
    }
};

// The forecast service: SKARNVELDE_WIND_BASE when it is set (a local service or a stub), else
// the public one.
std::string wind_base() {
    const char* env = std::getenv("SKARNVELDE_WIND_BASE");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(wind::default_base_url);
}

} // namespace

tiles::TileEndpoints tile_endpoints() {
    const char* env = std::getenv("SKARNVELDE_TILE_BASE");
    if (env == nullptr || *env == '\0') return tiles::TileEndpoints::upstream();
    std::string base(env);
    while (base.ends_with('/'))
        base.pop_back();
    return tiles::TileEndpoints::all_at(base);
}

std::optional<std::string> start_job(const Spawner& spawn, std::string_view name, jobs::Job job) {
    if (!spawn) {
        job();
        return std::nullopt;
    }
    if (auto started = spawn(name, std::move(job)); !started) return std::move(started.error());
    return std::nullopt;
}

std::vector<std::string_view> Services::missing() const {
    const std::pair<bool, std::string_view> members[] = {
        {static_cast<bool>(list_ports), "list_ports"},
        {static_cast<bool>(start_native), "start_native"},
        {update != nullptr, "update"},
        {cloud != nullptr, "cloud"},
        {proxy != nullptr, "proxy"},
        {web != nullptr, "web"},
        {kml != nullptr, "kml"},
        {video != nullptr, "video"},
        {joystick != nullptr, "joystick"},
        {static_cast<bool>(make_dialogs), "make_dialogs"},
        {static_cast<bool>(open_path), "open_path"},
        {static_cast<bool>(open_url), "open_url"},
        {static_cast<bool>(elrs_fix), "elrs_fix"},
    };
    std::vector<std::string_view> out;
    for (const auto& [present, name] : members)
        if (!present) out.push_back(name);
    return out;
}

std::string tile_user_agent() {
    return fmt::format("skarnvelde/{}", version::number);
}

TileClients tile_clients(TileHttp http) {
    tiles::HttpOptions options;
    options.user_agent = tile_user_agent();
    TileClients clients;
    clients.fetcher = http.make_fetcher(options);
    clients.prefetch = [make = http.make_client, options] { return make(options); };
    tiles::HttpOptions route = options;
    route.timeout = web::tile_fetch_timeout;
    clients.web = [make = std::move(http.make_client), route] { return make(route); };
    return clients;
}

std::string rendezvous_base() {
    return p2p::rendezvous_url(cloud::CloudSettings::load().api_url_or_default());
}

Services Services::standard() {
    Services s;
    s.clock = &timebase::system();
    s.list_ports = [] { return transport::list_ports(); };
    // A job holds no reference to the App (it owns what it needs); where the exit must wait for
    // jobs, the caller counts them and waits bounded (track snapshots: SnapshotJobs and
    // `snapshot_exit_wait`), so that a stuck disk cannot hold the exit forever.
    s.spawn = jobs::start;
    s.start_native = [](protocol::Command::Connect connect,
                        std::function<void()> wake) -> BackendPtr {
        engine::WorkerOptions options;
        options.connect_remote = p2p::remote_connector({}, rendezvous_base);
        return engine::NativeBackend::start(protocol::Command(std::move(connect)),
                                            std::move(options), engine::worker_shutdown_wait,
                                            std::move(wake));
    };
    s.make_dialogs = [](std::function<void()> wake) -> std::unique_ptr<file_dialog::FileDialogs> {
        return std::make_unique<file_dialog::ChooserDialogs>("zenity", std::move(wake));
    };
    s.kml = std::make_unique<KmlFiles>();
    s.cloud = standard_cloud();
    s.update = update_service(standard_update_config(), s.spawn);
    // The process-wide router: the link worker finds it through `proxy::existing()`.
    s.proxy = router_proxy_service([] {
        proxy::ProxyOptions options;
        options.bodies =
            std::make_shared<const proxy::BodyTable>(proxy::standard_bodies(rendezvous_base));
        return proxy::handle(std::move(options));
    });
    s.wind = WindSource{wind_base(), wind::default_fetch()};
    // Tiles are downloaded and decoded on the fetcher's threads, and read from the disk cache on
    // a worker of their own; the frame loop turns the pictures into textures. The offline download
    // uses libcurl with the same addresses.
    TileClients tile_http = tile_clients({
        .make_fetcher =
            [](const tiles::HttpOptions& o) { return tiles::curl_http::make_fetcher(o); },
        .make_client = [](const tiles::HttpOptions& o) { return tiles::curl_http::make_client(o); },
    });
    s.map_config.fetcher = std::move(tile_http.fetcher);
    s.prefetch_client = std::move(tile_http.prefetch);
    try {
        s.map_config.read_cache = work::poster(std::make_shared<work::WorkQueue>("map-disk"));
    } catch (const std::system_error& e) {
        app_log()->warn("Map tiles are read from the disk cache while drawing: {}", e.what());
    }
    s.map_config.endpoints = tile_endpoints();
    // Web sharing: its tile route reads the map's disk cache and fetches what is missing from the
    // same servers, one fresh client per tile.
    WebServiceOptions web;
    web.tiles.endpoints = s.map_config.endpoints;
    web.tiles.make_client = std::move(tile_http.web);
    s.web = web_sharing_service(std::move(web));
    s.osd_fonts = {osd_font::FontSources::standard(), s.spawn};
    s.open_path = [](const std::filesystem::path& path) { return desktop_opener::open_path(path); };
    s.open_url = [](const std::string& url) { return desktop_opener::open_url(url); };
    s.elrs_fix = [](elrs::FixRun run) { return elrs::start_fix_thread(std::move(run)); };
    // Game controllers through SDL2, opened on the operator's first Connect.
    s.joystick = gamepad_service(input::open_sdl_pads, *s.clock);
    // V4L2 capture devices and the ffmpeg program; scans, checks, screenshots and finishing
    // recordings run as jobs.
    video::EngineDeps video_deps;
    video_deps.spawn = s.spawn;
    s.video = engine_video_service(std::move(video_deps));
    return s;
}

} // namespace app
