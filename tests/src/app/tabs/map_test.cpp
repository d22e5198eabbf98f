// The Map tab inside the application: drawn by the frame loop, its requests applied in order, its
// file choosers and file jobs (KML, marker import and export), the offline download, the wind
// forecast check and the EKF takeoff window.
#include "../app_fakes.hpp"
#include "../native_link.hpp"
#include "../whole_window.hpp"
#include "app/app.hpp"
#include "app/tab_outcomes.hpp"
#include "tcp_vehicle.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace app_tabs_map_test {

using app::LogLevel;
using protocol::Command;

namespace {

// Two forecast hours, 36 km/h from 270° at 10 m.
std::string two_hour_forecast() {
    std::string hourly = R"("time":["2024-06-01T13:00","2024-06-01T14:00"])";
    for (const char* name : {"wind_speed_10m", "wind_speed_80m", "wind_speed_120m",
                             "wind_speed_180m", "wind_speed_975hPa", "wind_speed_950hPa"})
        hourly += fmt::format(R"(,"{}":[36,36])", name);
    for (const char* name :
         {"wind_direction_10m", "wind_direction_80m", "wind_direction_120m", "wind_direction_180m",
          "wind_direction_975hPa", "wind_direction_950hPa"})
        hourly += fmt::format(R"(,"{}":[270,270])", name);
    return fmt::format(R"({{"hourly":{{{}}}}})", hourly);
}

// A forecast service stub: records the requested addresses, answers every one alike.
struct WindStub {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::string body = two_hour_forecast();

    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return urls;
    }
};

class MapTab : public app_test::WholeWindow {
protected:
    MapTab()
        : WholeWindow([this](app_test::AppFixture& f) {
              f.services.wind = app::WindSource{
                  "http://127.0.0.1:9", [this](const std::string& url) -> tiles::FetchResult {
                      std::lock_guard lock(wind.mutex);
                      wind.urls.push_back(url);
                      return tiles::HttpResponse{200, wind.body};
                  }};
          }) {
        auto d = std::make_unique<file_dialog::FakeDialogs>();
        dialogs = d.get();
        a.map.dialogs = std::move(d);
        a.shell.active_tab = app::Tab::Map;
    }

    app_test::FakeBackend& connect_quad(bool home) {
        app_test::FakeBackend& backend = f.attach_backend();
        protocol::FcState s = app_test::connected_state();
        s.vehicle_type = 2;
        s.home_valid = home;
        s.home_lat = 47;
        s.home_lon = 30.52;
        backend.pending.push_back(s);
        frames();
        return backend;
    }

    std::vector<std::string> console_texts() const {
        std::vector<std::string> out;
        for (const auto& line : a.console.lines)
            out.push_back(line.text);
        return out;
    }
    bool console_has(std::string_view text) const {
        const auto lines = console_texts();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    WindStub wind;
    file_dialog::FakeDialogs* dialogs = nullptr;
};

} // namespace

// The main road: the tab drawn by the frame loop with a vehicle; RTL goes to the link before its
// console line; the EKF takeoff button opens the shell's window, whose Close ends it.
TEST_F(MapTab, ModeButtonsReachTheLinkThroughTheFrameLoop) {
    app_test::FakeBackend& backend = connect_quad(true);
    ASSERT_TRUE(drew("RTL")) << f.ui.text();
    backend.sent.clear(); // the stream rates of the new link
    bool logged_before_send = true;
    backend.on_send = [&](const Command&) { logged_before_send = console_has("RTL requested"); };
    click("RTL");
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], Command{Command::SetMode{6}});
    EXPECT_FALSE(logged_before_send);
    EXPECT_TRUE(console_has("RTL requested"));

    click("EKF TAKEOFF");
    EXPECT_TRUE(a.map.ui.show_ekf_takeoff);
    frames();
    EXPECT_TRUE(drew("EKF Takeoff"));
    click("Close");
    EXPECT_FALSE(a.map.ui.show_ekf_takeoff);
}

TEST_F(MapTab, OutcomesAppliedInOrderAndVehicleRequestsNeedALink) {
    const views::map::Outcomes outcomes = {
        views::Send{Command::SetMode{9}},
        protocol::ConsoleLine{protocol::LogLevel::Info, "LAND requested"},
        views::Send{Command::SetParam{"GPS_PRIMARY", 1, 1}},
        views::Status{protocol::FeedbackLevel::Warn, "Map jumped"},
    };
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "with a link" : "without a link");
        a.backend.reset();
        a.console.lines.clear();
        app_test::app_records().take();
        app_test::FakeBackend* backend = link ? &f.attach_backend() : nullptr;
        app::Frame frame;
        app::apply_outcomes(a, app::Tab::Map, frame, outcomes,
                            [&](auto& own) { a.process_map_outcome(std::move(own)); });
        if (backend) {
            EXPECT_EQ(backend->sent,
                      (std::vector<Command>{Command{Command::SetMode{9}},
                                            Command{Command::SetParam{"GPS_PRIMARY", 1, 1}}}));
        }
        EXPECT_EQ(console_texts(), std::vector<std::string>{"LAND requested"});
        const auto records = app_test::app_records().take();
        EXPECT_NE(std::find(records.begin(), records.end(),
                            std::pair{spdlog::level::info, std::string("UI: LAND requested")}),
                  records.end());
        EXPECT_EQ(a.console.status.text, "Map jumped");
        EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
    }
}

// Load KML: the chooser, the read on a worker, then the layer, the saved path and the status
// line; the same file twice keeps one saved path; a failed read only reports; without a chooser
// the status bar says so.
TEST_F(MapTab, LoadKmlThroughTheChooser) {
    frames();
    click("Load KML…");
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->kind, file_dialog::Kind::Open);
    EXPECT_EQ(dialogs->open_request->filter_name, "KML");
    EXPECT_EQ(dialogs->open_request->extensions, (std::vector<std::string>{"kml", "kmz"}));
    dialogs->answer("/maps/route.kml");
    frames();
    EXPECT_EQ(f.kml->colours, std::vector<std::string>{"#00c0ff"});
    EXPECT_EQ(a.console.status.text, "Loaded 1 features from route.kml");
    EXPECT_EQ(a.map.ui.kml_paths, std::vector<std::string>{"/maps/route.kml"});
    const auto layers = overlay_api::layer_infos(a.sharing.overlays, {});
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].id, "kml-route");
    EXPECT_EQ(layers[0].name, "route.kml");

    click("Load KML…");
    dialogs->answer("/maps/route.kml");
    frames();
    EXPECT_EQ(a.map.ui.kml_paths, std::vector<std::string>{"/maps/route.kml"});
    EXPECT_EQ(f.kml->colours.back(), "#ff8c00"); // the palette follows the saved count

    click("Load KML…");
    dialogs->answer("/maps/broken.kml");
    frames();
    EXPECT_EQ(a.console.status.text, "KML load failed: not a KML file");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_EQ(a.map.ui.kml_paths.size(), 1u);

    click("Load KML…");
    dialogs->answer(std::nullopt); // cancelled: nothing happens
    frames();
    EXPECT_EQ(f.kml->colours.size(), 3u);

    // Without a chooser the status bar says so.
    a.map.dialogs.reset();
    click("Load KML…");
    EXPECT_EQ(a.console.status.text, "File dialogs are not available");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
}

// The marker window's Import and Export through the chooser and a worker; answers meant for a
// window that was closed and opened again are dropped.
TEST_F(MapTab, MarkerImportAndExportAsFileJobs) {
    const std::filesystem::path in = f.tmp.path() / "markers.CSV";
    ASSERT_TRUE(files::write_atomic(in, "kind,label,lat,lon,bearing_deg,length_m\n"
                                        "flag,\"Gate, north\",50.1,30.2,,\n"));
    a.map.ui.ops_manager = views::map::OpsManagerUi::from_store(a.sharing.overlays, 1);
    frames();
    click("Import…");
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_TRUE(a.map.ui.ops_manager->file_busy);
    dialogs->answer(in);
    frames();
    ASSERT_TRUE(a.map.ui.ops_manager);
    EXPECT_FALSE(a.map.ui.ops_manager->file_busy);
    ASSERT_EQ(a.map.ui.ops_manager->editor.rows.size(), 1u);
    EXPECT_EQ(a.map.ui.ops_manager->editor.rows[0].label, "Gate, north");

    click("Export CSV…");
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->kind, file_dialog::Kind::Save);
    EXPECT_EQ(dialogs->open_request->suggested_name, "ops-markers.csv");
    const std::filesystem::path out = f.tmp.path() / "out.csv";
    dialogs->answer(out);
    frames();
    EXPECT_FALSE(a.map.ui.ops_manager->file_busy);
    std::ifstream written(out);
    const std::string content((std::istreambuf_iterator<char>(written)),
                              std::istreambuf_iterator<char>());
    EXPECT_TRUE(
        content.starts_with("kind,label,lat,lon,bearing_deg,length_m\nflag,\"Gate, north\","))
        << content;

    // A cancelled export leaves the rows applied and the buttons usable.
    click("Export JSON…");
    dialogs->answer(std::nullopt);
    frames();
    EXPECT_FALSE(a.map.ui.ops_manager->file_busy);
    EXPECT_EQ(overlay_api::layer_infos(a.sharing.overlays, {}).size(), 1u);

    // The window reopened while its chooser was up: the late answer is dropped.
    click("Import…");
    a.map.ui.ops_manager = views::map::OpsManagerUi::from_store(a.sharing.overlays, 2);
    a.map.ui.ops_manager->editor.rows.clear();
    dialogs->answer(in);
    frames();
    EXPECT_TRUE(a.map.ui.ops_manager->editor.rows.empty());
}

// Every 30 s while the tab is shown the forecast is checked at home (else AHRS, else the map
// centre); a fetch fills the slot and the slider appears.
TEST_F(MapTab, WindForecastCheckedEvery30Seconds) {
    connect_quad(true);
    ASSERT_EQ(wind.seen().size(), 1u);
    EXPECT_TRUE(wind.seen()[0].starts_with("http://127.0.0.1:9/v1/forecast?latitude=47&"
                                           "longitude=30.52&"))
        << wind.seen()[0];
    frames();
    EXPECT_TRUE(drew("Wind now")) << f.ui.text();

    // Home moves 20 km: nothing until 30 s have passed since the last check.
    protocol::FcState s = a.state;
    s.home_lat = 47.2;
    static_cast<app_test::FakeBackend&>(*a.backend).pending.push_back(s);
    f.clock.advance(std::chrono::seconds(29));
    frames();
    EXPECT_EQ(wind.seen().size(), 1u);
    f.clock.advance(std::chrono::seconds(1));
    frames();
    ASSERT_EQ(wind.seen().size(), 2u);
    EXPECT_NE(wind.seen()[1].find("latitude=47.2&"), std::string::npos);

    // Another tab: no checks.
    a.shell.active_tab = app::Tab::Status;
    s.home_lat = 48;
    static_cast<app_test::FakeBackend&>(*a.backend).pending.push_back(s);
    f.clock.advance(std::chrono::seconds(60));
    frames();
    EXPECT_EQ(wind.seen().size(), 2u);
}

// The offline download starts with the map's tile addresses and cache, through the injected
// clients, and counts every tile.
TEST_F(MapTab, OfflineDownloadStartsThroughTheInjectedClients) {
    struct Refusing final : tiles::HttpClient {
        using tiles::HttpClient::get;
        tiles::FetchResult get(const std::string&, const std::atomic<bool>*) override {
            return tiles::HttpResponse{404, ""};
        }
    };
    // Shared with the workers: one may ask for its client only after the tiles are all counted
    // by the others, when this test body has ended.
    const auto clients = std::make_shared<std::atomic<int>>(0);
    a.services.prefetch_client = [clients]() -> Result<std::unique_ptr<tiles::HttpClient>> {
        ++*clients;
        return std::unique_ptr<tiles::HttpClient>(std::make_unique<Refusing>());
    };
    a.process_map_outcome(views::map::StartPrefetch{tiles::Bounds{50.40, 50.41, 30.50, 30.51}, 3,
                                                    tiles::MapKind::Terrain});
    ASSERT_TRUE(a.map.prefetch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!a.map.prefetch->is_finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(a.map.prefetch->is_finished());
    EXPECT_GT(clients->load(), 0);
    EXPECT_EQ(a.map.prefetch->progress().failed, a.map.prefetch->total());
}

// Over a real socket: the landing button held on the Map tab reaches a loopback vehicle as the
// mode command (DO_SET_MODE with LAND, custom mode 9).
TEST(MapTabOverTcp, HeldLandReachesTheVehicle) {
    test_support::TcpVehicle vehicle;
    struct Window : app_test::WholeWindow {
        Window() : WholeWindow(app_test::use_native_link) {}
        void TestBody() override {}
        using WholeWindow::a;
        using WholeWindow::drew;
        using WholeWindow::f;
        using WholeWindow::frames;
        using WholeWindow::wait_for;
    } w;
    w.a.shell.active_tab = app::Tab::Map;
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));

    const auto wait_for = [&](const std::function<bool()>& done) { return w.wait_for(done); };
    // The vehicle's heartbeat is in (until then a command has no target), and the button shows.
    ASSERT_TRUE(wait_for([&] {
        return w.a.state.connected && !w.a.state.detected_sysids.empty() && w.drew("LAND");
    })) << w.f.ui.text();
    const auto at = test_support::text_centre("LAND");
    ASSERT_TRUE(at);
    w.f.ui.set_mouse_pos(*at);
    w.f.ui.set_mouse_down(true);
    w.frames(31); // the first frame presses; 30 frames of 1/60 s held
    w.f.ui.set_mouse_down(false);
    w.frames(1);

    auto land_sent = [&] {
        for (const auto& frame : vehicle.received()) {
            const auto cmd = mavlink::decode_as<mavlink::msg::CommandLong>(frame);
            if (cmd && cmd->command == 176 && cmd->param2 == 9.0f) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_for(land_sent));
    w.a.disconnect();
}

} // namespace app_tabs_map_test
