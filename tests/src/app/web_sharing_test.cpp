// Web sharing in the running application: the Web row started through the Sharing tab's outcome
// serves the overlay API over HTTP and the vehicle state over WebSocket on loopback. The viewers
// get a link's states from the link worker, not from the window: they keep coming while no frame
// is drawn, and a viewer keeps no frame coming.
#include "app/prefs.hpp"
#include "app/services/web_service.hpp"
#include "native_link.hpp"
#include "sim_vehicle_server.hpp"
#include "temp_dir.hpp"
#include "views/sharing/model.hpp"
#include "wake_signal.hpp"
#include "web/routes.hpp"
#include "whole_window.hpp"

#include <arpa/inet.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace app_web_sharing_test {

namespace {

using namespace std::chrono_literals;
using views::sharing::Outcome;

// A safety net for a broken build only: messages and wake-ups come in milliseconds.
constexpr auto safety_deadline = 120s;

// A blocking WebSocket viewer on loopback (a read that waits past the safety net fails).
class Viewer {
public:
    explicit Viewer(std::uint16_t port) : ws_(ioc_) {
        ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        const timeval limit{120, 0};
        setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                   sizeof(limit));
        ws_.handshake("127.0.0.1", "/");
    }
    // The next message; null once the connection ended.
    nlohmann::json next() {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return nullptr;
        return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
    }

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// A port that was free a moment ago, and so was its neighbour, the WebSocket port (other tests
// running beside this one take ports too).
std::uint16_t free_port() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        const std::uint16_t port = ntohs(addr.sin_port);
        const int next = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_port = htons(static_cast<std::uint16_t>(port + 1));
        const bool neighbour_free =
            port < 65535 && bind(next, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(next);
        close(fd);
        if (neighbour_free) return port;
    }
    return 0;
}

// Taken before the application exists, so that the saved row can name it.
struct FreePort {
    std::uint16_t port = free_port();
};

// The real web servers in the application, and a saved, enabled web row on `host` and `port`.
void prepare_web_share(app_test::AppFixture& f, std::uint16_t port, const std::string& host) {
    app::WebServiceOptions o;
    o.tiles.cache_root = f.tmp.path() / "tiles";
    o.find_dist_dir = [] { return std::nullopt; };
    f.services.web = app::web_sharing_service(std::move(o));
    f.web = nullptr;
    app::AppPrefs prefs;
    prefs.proxy_outputs = {app::ProxyOutputPref{}};
    prefs.proxy_outputs[0].kind = "web";
    prefs.proxy_outputs[0].host = host;
    prefs.proxy_outputs[0].port = port;
    prefs.proxy_outputs[0].enabled = true;
    prefs.proxy_running = false;
    f.store.set(std::string(app::prefs_key), app::encode_prefs(prefs));
}

class WebShare : protected FreePort, public app_test::WholeWindow {
protected:
    WebShare()
        : WholeWindow(
              [this](app_test::AppFixture& f) { prepare_web_share(f, port, "127.0.0.1"); }) {}
};

// Shared with the local network ("LAN (0.0.0.0)") and no token.
class LanWebShare : protected FreePort, public app_test::WholeWindow {
protected:
    LanWebShare()
        : WholeWindow([this](app_test::AppFixture& f) { prepare_web_share(f, port, "0.0.0.0"); }) {}
};

TEST_F(WebShare, WebRowServesTheOverlayApiAndTheVehicleState) {
    ASSERT_TRUE(start_demo_with_params());
    a.process_sharing_outcomes({Outcome::Start});
    frames(2);
    ASSERT_TRUE(a.sharing.http_running);
    EXPECT_TRUE(std::any_of(a.console.lines.begin(), a.console.lines.end(), [&](const auto& l) {
        return l.text ==
               fmt::format("Web sharing started — http://127.0.0.1:{} (API at /api/v1)", port);
    }));

    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(120, 0);
    const auto ping = http.Get("/api/v1/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, R"({"ok":true,"v":1})");
    const auto put = http.Put("/api/v1/layers/web_test",
                              R"({"name":"From the web","items":[{"kind":"circle","id":"c",)"
                              R"("lat":50.1,"lon":30.2,"radius_m":100,"color":"#ff0000"}]})",
                              "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    frames(2);
    EXPECT_NE(overlay_api::layers_summary_json(a.sharing.overlays).find("\"web_test\""),
              std::string::npos)
        << "the layer reached the map's store";
    // The browser client's page when the build made it (with the WebSocket port written in, and
    // its module as WebAssembly), else the text that says it is missing.
    const auto root = http.Get("/");
    ASSERT_TRUE(root);
    if (web::webmap_assets().empty()) {
        EXPECT_EQ(root->status, 404);
        EXPECT_EQ(root->body, web::no_bundle_text);
    } else {
        EXPECT_EQ(root->status, 200);
        EXPECT_NE(root->body.find(fmt::format(":{}'", port + 1)), std::string::npos) << root->body;
        const auto wasm = http.Get("/webmap-c26ff6692ae60930_bg.wasm");
        ASSERT_TRUE(wasm);
        EXPECT_EQ(wasm->status, 200);
        EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");
        EXPECT_EQ(wasm->body.substr(0, 4), std::string("\0asm", 4));
    }

    // A viewer on the next port gets the demo vehicle's full state at once.
    namespace beast = boost::beast;
    boost::asio::io_context ioc;
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
    ws.next_layer().connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port + 1)});
    const timeval limit{120, 0};
    setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ws.handshake("127.0.0.1", "/");
    beast::flat_buffer buffer;
    ws.read(buffer);
    const auto full = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    EXPECT_EQ(full.at("t"), "s");
    EXPECT_EQ(full.at("params").size(), a.state.params->size());

    a.process_sharing_outcomes({Outcome::Stop});
    frames(1);
    EXPECT_FALSE(a.sharing.http_running);
    EXPECT_EQ(a.console.lines.back().text, "MAVLink proxy: stopped");
    beast::error_code ec;
    for (int i = 0; i < 1000 && !ec; ++i) {
        buffer.clear();
        ws.read(buffer, ec);
    }
    EXPECT_TRUE(ec) << "the viewer's connection ends with the sharing";
    httplib::Client after("127.0.0.1", port);
    after.set_connection_timeout(2, 0);
    EXPECT_FALSE(after.Get("/api/v1/ping")) << "nothing listens any more";
}

// The real link worker in place of the fake backend.
class WebShareOverLink : protected FreePort, public app_test::WholeWindow {
protected:
    WebShareOverLink()
        : WholeWindow([this](app_test::AppFixture& f) {
              prepare_web_share(f, port, "127.0.0.1");
              app_test::use_native_link(f);
          }) {}
};

TEST_F(WebShareOverLink, TheViewersGetTheLinksStatesWhileTheWindowStalls) {
    auto sim = test_support::SimVehicleServer::start();
    ASSERT_TRUE(sim) << sim.error();
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", (*sim)->port()));
    ASSERT_TRUE(wait_for([&] { return a.state.connected; }));
    a.process_sharing_outcomes({Outcome::Start});
    frames(1);
    ASSERT_TRUE(a.services.web->ws_running());
    Viewer viewer(static_cast<std::uint16_t>(port + 1));
    const nlohmann::json first = viewer.next();
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first.at("t"), "s");

    // From here on the window draws no frame: its state stands still while the simulated vehicle
    // turns, and the fast messages still follow the vehicle.
    const double window_yaw = a.state.yaw;
    std::set<double> yaws;
    int fast = 0;
    const auto deadline = std::chrono::steady_clock::now() + safety_deadline;
    while ((yaws.size() < 3 || fast < 5) && std::chrono::steady_clock::now() < deadline) {
        const nlohmann::json message = viewer.next();
        ASSERT_FALSE(message.is_null()) << "the viewer's connection ended";
        if (message.at("t") != "f") continue;
        ++fast;
        if (message.at("yaw").get<double>() != window_yaw)
            yaws.insert(message.at("yaw").get<double>());
    }
    EXPECT_GE(fast, 5);
    EXPECT_GE(yaws.size(), 3u) << "new states of the vehicle, none of them the window's";
    EXPECT_EQ(a.state.yaw, window_yaw);

    // Sharing stopped and the link closed: the window's cleared state is handed to no one.
    a.process_sharing_outcomes({Outcome::Stop});
    a.disconnect();
    frames(1);
}

// Without a link the viewer is handed the window's state once, and its connection keeps no frame
// coming: an idle window with a viewer rests.
TEST_F(WebShare, AViewerKeepsNoFrameComing) {
    a.process_sharing_outcomes({Outcome::Start});
    frames(2);
    Viewer viewer(static_cast<std::uint16_t>(port + 1));
    const nlohmann::json first = viewer.next();
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first.at("t"), "s");
    EXPECT_EQ(first.at("connected"), false);
    ASSERT_TRUE(wait_for([&] { return a.services.web->viewers() == 1; }));
    // Past the status line's time on screen.
    f.clock.advance(60s);
    frames(2);
    for (int i = 0; i < 2; ++i) {
        app::Frame frame;
        f.ui.raw_frame([&] {
            frame.now = f.clock.steady();
            a.update(frame);
        });
        EXPECT_EQ(frame.repaint_after, std::nullopt) << i;
    }
    a.process_sharing_outcomes({Outcome::Stop});
    frames(1);
}

// The demo vehicle is made by the window: its viewers get each state as a frame makes it.
TEST_F(WebShare, TheDemosViewersGetItsStatesAsTheWindowMakesThem) {
    ASSERT_TRUE(start_demo_with_params());
    a.process_sharing_outcomes({Outcome::Start});
    frames(1);
    Viewer viewer(static_cast<std::uint16_t>(port + 1));
    const nlohmann::json first = viewer.next();
    ASSERT_FALSE(first.is_null());
    const double first_yaw = first.at("yaw").get<double>();
    bool turned = false;
    const auto deadline = std::chrono::steady_clock::now() + safety_deadline;
    while (!turned && std::chrono::steady_clock::now() < deadline) {
        f.clock.advance(100ms);
        frames(1);
        const nlohmann::json message = viewer.next();
        ASSERT_FALSE(message.is_null()) << "the viewer's connection ended";
        turned = message.at("yaw").get<double>() != first_yaw;
    }
    EXPECT_TRUE(turned);
    a.process_sharing_outcomes({Outcome::Stop});
    frames(1);
}

// The servers ask the window for a frame when a viewer comes or goes (the Sharing tab counts
// them) and when a layer changes over the API (the map draws it).
TEST(WebSharingService, ViewersAndApiChangesWakeTheWindow) {
    test_support::TempDir tmp;
    app::WebServiceOptions o;
    o.tiles.cache_root = tmp.path() / "tiles";
    o.find_dist_dir = [] { return std::nullopt; };
    const auto web = app::web_sharing_service(std::move(o));
    test_support::WakeSignal woken;
    web->set_wake(woken.callback());
    const std::uint16_t port = free_port();
    const auto ws_port = static_cast<std::uint16_t>(port + 1);
    ASSERT_TRUE(web->start_ws("127.0.0.1", ws_port, port));
    timebase::ManualClock clock;
    const overlay_api::OverlayStore store(clock);
    ASSERT_TRUE(web->start_http(fmt::format("127.0.0.1:{}", port), "", ws_port, store));
    const auto deadline = std::chrono::steady_clock::now() + safety_deadline;

    auto viewer = std::make_unique<Viewer>(ws_port);
    ASSERT_TRUE(woken.wait_until(deadline)) << "a viewer came";
    EXPECT_EQ(web->viewers(), 1u);
    viewer.reset();
    ASSERT_TRUE(woken.wait_until(deadline)) << "the viewer went";
    EXPECT_EQ(web->viewers(), 0u);

    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(120, 0);
    const auto put = http.Put("/api/v1/layers/woken",
                              R"({"name":"Woken","items":[{"kind":"circle","id":"c",)"
                              R"("lat":50.1,"lon":30.2,"radius_m":100,"color":"#ff0000"}]})",
                              "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    EXPECT_TRUE(woken.wait_until(deadline)) << "a layer changed";
    web->stop_http();
    web->stop_ws();
}

TEST_F(LanWebShare, WithoutATokenOnlyReadsAndTheRowSaysWhy) {
    ASSERT_TRUE(start_demo_with_params());
    a.process_sharing_outcomes({Outcome::Start});
    frames(2);
    ASSERT_TRUE(a.sharing.http_running);
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(30, 0);
    const auto put = http.Put("/api/v1/layers/planted",
                              R"({"name":"PLANTED","items":[{"kind":"circle","id":"c",)"
                              R"("lat":50.1,"lon":30.2,"radius_m":100,"color":"#ff0000"}]})",
                              "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 401);
    EXPECT_EQ(put->body, fmt::format(R"({{"error":"{}"}})", web::writes_need_token_error));
    const auto layers = http.Get("/api/v1/layers");
    ASSERT_TRUE(layers);
    EXPECT_EQ(layers->status, 200) << "reads answer";
    frames(2);
    EXPECT_EQ(overlay_api::layers_summary_json(a.sharing.overlays).find("planted"),
              std::string::npos)
        << "nothing reached the map";

    f.proxy->proxy_status.running = true; // as the proxy reports itself once started
    a.shell.active_tab = app::Tab::Sharing;
    frames(2);
    EXPECT_TRUE(drew(fmt::format("ready · {}", views::sharing::web_read_only_word))) << f.ui.text();
    a.process_sharing_outcomes({Outcome::Stop});
    frames(1);
}

// The WebSocket port is taken by another program: the API starts, but the row, the console and
// the status bar say that the viewers get no vehicle; once the port is free, Stop Proxy and Start
// Proxy bring the viewers back.
TEST_F(WebShare, AWebSocketPortTakenShowsTheRowInError) {
    const auto ws_port = static_cast<std::uint16_t>(port + 1);
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(ws_port);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(taken, 1), 0);

    a.shell.active_tab = app::Tab::Sharing;
    frames(1);
    click("Start Proxy");
    f.proxy->proxy_status.running = true; // as the proxy reports itself once started
    frames(1);
    EXPECT_TRUE(a.sharing.http_running) << "the API serves";
    const std::string address = fmt::format("127.0.0.1:{}", ws_port);
    EXPECT_TRUE(drew(fmt::format("Web sharing WebSocket failed to bind {} (see console)", address)))
        << f.ui.text();
    EXPECT_TRUE(drew("error: WebSocket failed to bind 127.0.0.1:")) << f.ui.text();
    EXPECT_TRUE(std::any_of(a.console.lines.begin(), a.console.lines.end(), [&](const auto& l) {
        return l.level == app::LogLevel::Warn &&
               l.text == fmt::format("Web sharing WebSocket failed to bind {} (Address already "
                                     "in use)",
                                     address);
    }));
    // The console says what started, and nothing says that web sharing as a whole did.
    EXPECT_TRUE(std::any_of(a.console.lines.begin(), a.console.lines.end(), [&](const auto& l) {
        return l.level == app::LogLevel::Warn &&
               l.text == fmt::format("Web sharing started the HTTP server only — http://127.0.0.1:"
                                     "{} (API at /api/v1); the WebSocket server failed to bind {} "
                                     "(Address already in use): viewers get no vehicle",
                                     port, address);
    }));
    EXPECT_FALSE(std::any_of(a.console.lines.begin(), a.console.lines.end(), [](const auto& l) {
        return l.text.starts_with("Web sharing started —");
    }));
    f.ui.set_mouse_pos(test_support::expect_text_centre(f.ui, "error: "));
    frames(2);
    EXPECT_TRUE(drew(
        fmt::format("WebSocket failed to bind {}: Address already in use — see console", address)))
        << f.ui.text();
    f.ui.set_mouse_pos(ImVec2(0, 0));

    close(taken);
    click("Stop Proxy");
    f.proxy->proxy_status.running = false;
    frames(1);
    click("Start Proxy");
    f.proxy->proxy_status.running = true;
    frames(2);
    EXPECT_EQ(a.sharing.web_error, std::nullopt);
    EXPECT_TRUE(drew("ready")) << f.ui.text();
    Viewer viewer(ws_port);
    EXPECT_FALSE(viewer.next().is_null()) << "viewers get the vehicle again";
    a.process_sharing_outcomes({Outcome::Stop});
    frames(1);
}

TEST(WebSharingWarning, SharedBeyondThisComputerWithoutAToken) {
    struct Case {
        std::string host;
        std::string token;
        bool warned;
    };
    const Case cases[] = {
        {"127.0.0.1", "", false},     {"localhost", "", false},
        {"0.0.0.0", "", true},        {"192.168.1.20", " ", true}, // a token of blanks is no token
        {"0.0.0.0", "s3cret", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + "/" + c.token);
        app_test::AppFixture f;
        app::App& a = f.create();
        a.sharing.outputs[0].host = c.host;
        a.sharing.outputs[0].token = c.token;
        a.sharing.outputs[0].enabled = true;
        a.sharing.proxy_running = true;
        a.console.lines.clear();
        a.reconcile_web_sharing();
        const bool warned =
            std::any_of(a.console.lines.begin(), a.console.lines.end(), [](const auto& l) {
                return l.level == app::LogLevel::Warn &&
                       l.text.find("has no token") != std::string::npos;
            });
        EXPECT_EQ(warned, c.warned);
    }
}

} // namespace

} // namespace app_web_sharing_test
