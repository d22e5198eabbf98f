/*
 * Drives a headless App through start-up, logging, exit, saving and command-line options, and
 * compares its state with what the fakes recorded. Fakes and stored preferences have to be
 * prepared before create(), because the App restores its state there and takes over the services;
 * the fixture's plain pointers then still reach the fakes. Evidence comes from three places: the
 * App's own fields, the shared journal of service calls, and the captured log records. Taking the
 * log records empties the capture, so a test reads them once for each stretch it checks. Parsers
 * such as parse_win and start_view are called directly, without an App.
 */
#include "app/app.hpp"
#include "app/prefs.hpp"
#include "app/shell/window.hpp"
#include "app/startup.hpp"
#include "app_fakes.hpp"
#include "demo/backend_mock.hpp"
#include "geodata/kml.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace app_app_test {

namespace {

using namespace std::chrono_literals;

using app::LogLevel;
using app_test::AppFixture;
using protocol::ConsoleLine;

// Gives the stored text form. The fixture puts it in the store under prefs_key, so the App has to
// decode it as it would on a real start.
std::string prefs_text(const app::AppPrefs& p) {
    return app::encode_prefs(p);
}

// Compares whole entries, arguments included; a prefix does not match.
bool journal_has(const AppFixture& f, std::string_view entry) {
    return std::find(f.journal->begin(), f.journal->end(), entry) != f.journal->end();
}

// An entry that is not found gives the journal's length, which is above any real index, so
// presence needs its own check beside a comparison of order.
std::size_t journal_index(const AppFixture& f, std::string_view entry) {
    return static_cast<std::size_t>(std::find(f.journal->begin(), f.journal->end(), entry) -
                                    f.journal->begin());
}

TEST(AppCreate, FirstStartWithoutPreferencesOrPorts) {
    AppFixture f;
    app::App& a = f.create();
    ASSERT_EQ(a.console.lines.size(), 1u);
    EXPECT_EQ(
        a.console.lines[0],
        (ConsoleLine{LogLevel::Warn, "No serial ports found. Plug in FC and click Refresh."}));
    // The hint is for the console alone. The fixture's constructor emptied the capture, so these
    // records all come after it.
    for (const auto& [level, text] : app_test::app_records().take())
        EXPECT_EQ(text.find("No serial ports"), std::string::npos) << text;
    // The built-in start view, the same one that MapStartView expects when there is neither a fix
    // nor a saved view.
    EXPECT_EQ(a.map.widget->center_lat, 50.45);
    EXPECT_EQ(a.map.widget->center_lon, 30.52);
    EXPECT_EQ(a.map.widget->zoom, 14);
    EXPECT_TRUE(a.self_update.status.is<update::UpdateStatus::Checking>());
    EXPECT_TRUE(journal_has(f, "update.cleanup"));
    // Cleanup has to come before the new check is started.
    EXPECT_LT(journal_index(f, "update.cleanup"), journal_index(f, "update.check"));
    EXPECT_FALSE(a.backend);
    EXPECT_EQ(a.link.baud, 57600u);
    EXPECT_EQ(a.shell.theme, theme::Theme::Light);
    // The default rows reach the proxy, which stays off.
    EXPECT_EQ(f.proxy->outputs.size(), 7u);
    EXPECT_FALSE(f.proxy->running);
    EXPECT_TRUE(journal_has(f, "proxy.start_discovery"));
    // Web sharing runs along with the proxy, so a stopped proxy must not open the port.
    // RunningProxyStartsWebSharing expects this same entry when the proxy is on.
    EXPECT_FALSE(journal_has(f, "web.start_ws 127.0.0.1:8581"));
}

TEST(AppCreate, PortScanAndSelection) {
    AppFixture f;
    f.ports = {{"/dev/ttyACM0", "Pixhawk (/dev/ttyACM0)"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    app::AppPrefs p;
    // The port is remembered by its path, not by its position or label. Choosing the second one
    // shows that the path was looked up and the first port was not simply taken.
    p.last_port = "/dev/ttyUSB0";
    app::App& a = f.create(prefs_text(p));
    ASSERT_EQ(a.console.lines.size(), 2u);
    // The console shows the label of a port, which may differ from its path.
    EXPECT_EQ(a.console.lines[0], (ConsoleLine{LogLevel::Info, "Found: Pixhawk (/dev/ttyACM0)"}));
    EXPECT_EQ(a.console.lines[1], (ConsoleLine{LogLevel::Info, "Found: /dev/ttyUSB0"}));
    EXPECT_EQ(a.link.selected_port, 1u);
}

// The text sets baud 115200, the Red theme, a closed left panel and the Map tab. None of these is
// the default, so a record that was applied in part would fail one of the checks.
TEST(AppCreate, UnreadablePreferencesGiveTheDefaultRecord) {
    AppFixture f;
    // No zoom: the whole record is dropped, not just that key.
    app::App& a = f.create(R"((last_port:"",baud:115200,theme:Red,left_panel_open:false,)"
                           R"(console_open:true,active_tab:Map))");
    EXPECT_EQ(a.link.baud, 57600u);
    EXPECT_EQ(a.shell.theme, theme::Theme::Light);
    EXPECT_TRUE(a.shell.left_panel_open);
    EXPECT_EQ(a.shell.active_tab, app::Tab::Status);
}

TEST(AppCreate, MapStartView) {
    struct Case {
        const char* name;
        double fix_lat, fix_lon, map_lat, map_lon;
        std::uint8_t map_zoom;
        app::MapView want;
    };
    // A fix wins if either axis is non-zero, and brings its own zoom of 15 instead of the saved 9.
    // Without a fix the saved view is used, unless its zoom is 0: that marks it as not saved, so
    // the third row ignores the 1, 2 position.
    const Case cases[] = {
        {"last fix", 48.1, 11.5, 1, 2, 9, {48.1, 11.5, 15}},
        {"fix on one axis only", 0, 11.5, 1, 2, 9, {0, 11.5, 15}},
        {"fix 0,0 and no saved view", 0, 0, 1, 2, 0, {50.45, 30.52, 14}},
        {"saved view", 0, 0, 1.5, -2.5, 9, {1.5, -2.5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppPrefs p;
        p.last_fix_lat = c.fix_lat;
        p.last_fix_lon = c.fix_lon;
        p.map_lat = c.map_lat;
        p.map_lon = c.map_lon;
        p.map_zoom = c.map_zoom;
        EXPECT_EQ(app::start_view(p), c.want);
    }
}

TEST(AppCreate, KmlLayers) {
    AppFixture f;
    app::AppPrefs p;
    // Nine files are one more than the palette has colours, so the last one shows the wrap-around.
    for (int i = 1; i <= 9; ++i)
        p.kml_layers.push_back(fmt::format("/maps/area{}.kml", i));
    // FakeKml fails for a path that contains "broken". It notes the colour before it fails, which
    // is why nine colours are seen but eight layers exist.
    p.kml_layers[3] = "/maps/broken.kml";
    app::App& a = f.create(prefs_text(p));
    ASSERT_EQ(f.kml->colours.size(), 9u);
    EXPECT_EQ(f.kml->colours[0], "#00c0ff");
    EXPECT_EQ(f.kml->colours[1], "#ff8c00");
    EXPECT_EQ(f.kml->colours[7], "#ff6ec7");
    // The ninth layer starts the palette again: index 8 gets the colour of index 0. The failed
    // fourth file still uses up its colour.
    EXPECT_EQ(f.kml->colours[8], "#00c0ff");
    const auto records = app_test::app_records().take();
    EXPECT_NE(std::find(records.begin(), records.end(),
                        std::pair{spdlog::level::warn,
                                  std::string("KML reload failed for /maps/broken.kml: not a KML "
                                              "file")}),
              records.end());
    const auto layers = overlay_api::layer_infos(a.sharing.overlays, {});
    EXPECT_EQ(layers.size(), 8u);
    // The layer's name keeps the file extension, while the id, made by the fake from the stem,
    // does not.
    const bool named = std::any_of(layers.begin(), layers.end(), [](const auto& l) {
        return l.id == "kml-area9" && l.name == "area9.kml";
    });
    EXPECT_TRUE(named);
    // The path that failed to load stays in the list with the others.
    EXPECT_EQ(a.map.ui.kml_paths, p.kml_layers);
    // A path without a file name falls back to a fixed layer name.
    EXPECT_EQ(kml::layer_name_for("/"), "KML");
}

TEST(AppCreate, WebRowInsertedWhenMissing) {
    AppFixture f;
    app::AppPrefs p;
    // Neither of these two default rows is the web row, so the App has to add one. The older web
    // sharing keys set below supply its fields.
    p.proxy_outputs = {app::default_proxy_outputs()[2], app::default_proxy_outputs()[4]};
    p.api_lan = true;
    p.http_port = 9000;
    p.api_token = "secret";
    p.api_enabled = false;
    app::App& a = f.create(prefs_text(p));
    ASSERT_EQ(a.sharing.outputs.size(), 3u);
    const auto& web = a.sharing.outputs[0];
    EXPECT_EQ(web.kind, proxy::ProxyKind::SkarnVeldeWeb);
    EXPECT_EQ(web.host, "0.0.0.0");
    EXPECT_EQ(web.port, 9000);
    EXPECT_EQ(web.token, "secret");
    EXPECT_FALSE(web.enabled);
    EXPECT_EQ(web.baud, 115200u);
    EXPECT_EQ(web.rate_hz, 50);
    EXPECT_EQ(a.sharing.outputs[1].port, 19415);
    EXPECT_EQ(a.sharing.outputs[2].kind, proxy::ProxyKind::TcpServer);

    // Rows that have one keep their order.
    AppFixture g;
    app::AppPrefs q;
    // Default row 0 is the web row. Stored in second place, it must stay there, with no further
    // row added.
    q.proxy_outputs = {app::default_proxy_outputs()[2], app::default_proxy_outputs()[0]};
    app::App& b = g.create(prefs_text(q));
    ASSERT_EQ(b.sharing.outputs.size(), 2u);
    EXPECT_EQ(b.sharing.outputs[1].kind, proxy::ProxyKind::SkarnVeldeWeb);
}

TEST(AppCreate, ForwardingLoopKeepsTheProxyOff) {
    AppFixture f;
    // The fake returns this text as the reason from detect_output_loop. It has to be set before
    // create(), where the stored configuration is examined.
    f.proxy->loop = "UDP Client 127.0.0.1:14550 dials the proxy's own UDP Server";
    app::AppPrefs p;
    p.proxy_running = true;
    app::App& a = f.create(prefs_text(p));
    // The stored preference asks for a running proxy, but both the App's flag and the service must
    // stay off, so that the interface does not show a proxy that never started.
    EXPECT_FALSE(a.sharing.proxy_running);
    EXPECT_FALSE(f.proxy->running);
    EXPECT_EQ(f.proxy->outputs.size(), 7u); // the rows are kept
    const auto records = app_test::app_records().take();
    EXPECT_NE(
        std::find(records.begin(), records.end(),
                  std::pair{spdlog::level::err,
                            std::string("MAVLink proxy: saved config not started — UDP Client "
                                        "127.0.0.1:14550 dials the proxy's own UDP Server")}),
        records.end());
}

TEST(AppCreate, RunningProxyStartsWebSharing) {
    AppFixture f;
    app::AppPrefs p;
    p.proxy_running = true;
    app::App& a = f.create(prefs_text(p));
    EXPECT_TRUE(f.proxy->running);
    // Two servers start, the WebSocket one on the port after the HTTP one. FakeWeb lets both bind
    // unless a test says otherwise.
    EXPECT_TRUE(journal_has(f, "web.start_ws 127.0.0.1:8581"));
    EXPECT_TRUE(journal_has(f, "web.start_http 127.0.0.1:8580 "));
    EXPECT_EQ(a.console.lines.back().text,
              "Web sharing started — http://127.0.0.1:8580 (API at /api/v1)");
}

// The restore takes place inside create(), so each outcome needs a fixture of its own with the
// cloud fake prepared first.
TEST(AppCreate, CloudSessionRestore) {
    {
        AppFixture f;
        f.cloud->settings = {"https://cloud.example", "op@example.com", "u7"};
        f.cloud->token = std::optional<std::string>("tok");
        app::App& a = f.create();
        ASSERT_TRUE(a.cloud.client);
        EXPECT_EQ(a.cloud.client->token, "tok");
        // The fake only notes the request and never answers, so the loading flag is still set when
        // the test looks.
        EXPECT_TRUE(a.cloud.flights_loading);
        EXPECT_TRUE(journal_has(f, "cloud.fetch_flights tok"));
    }
    {
        AppFixture f;
        f.cloud->settings = {"https://cloud.example", "op@example.com", "u7"};
        // A failed token lookup is different from having no token: it must leave a warning in the
        // log, and must not stop the App from starting.
        f.cloud->token = Result<std::optional<std::string>>(fail("keyring locked"));
        app::App& a = f.create();
        EXPECT_FALSE(a.cloud.client);
        EXPECT_FALSE(a.cloud.flights_loading);
        const auto records = app_test::app_records().take();
        EXPECT_NE(std::find(records.begin(), records.end(),
                            std::pair{spdlog::level::warn,
                                      std::string("cloud session restore: keyring locked")}),
                  records.end());
    }
    {
        AppFixture f;
        f.cloud->settings = {"https://cloud.example", "", "u7"}; // no e-mail: no lookup
        f.create();
        EXPECT_FALSE(journal_has(f, "cloud.load_token "));
    }
}

TEST(AppLog, KeepsTheNewest200Lines) {
    AppFixture f;
    app::App& a = f.create();
    // Start-up has already written a console line and log records. Both are removed so that the
    // counts below start from zero.
    a.console.lines.clear();
    app_test::app_records().take();
    for (int i = 0; i < 250; ++i)
        a.log(LogLevel::Info, fmt::format("line {}", i));
    ASSERT_EQ(a.console.lines.size(), 200u);
    EXPECT_EQ(a.console.lines.front().text, "line 50");
    EXPECT_EQ(a.console.lines.back().text, "line 249");
    const auto records = app_test::app_records().take();
    // The limit applies to the console alone: the log receives all 250 lines, with "UI: " put
    // before the text.
    ASSERT_EQ(records.size(), 250u);
    EXPECT_EQ(records[0], (std::pair{spdlog::level::info, std::string("UI: line 0")}));
}

TEST(AppExit, OrderAndSnapshot) {
    AppFixture f;
    app::App& a = f.create();
    // The App owns this backend and drops it in on_exit(), so the reference must not be used after
    // that call.
    auto& backend = f.attach_backend();
    // Fly a little so the fused trail holds points 2 s apart.
    for (int i = 0; i < 3; ++i) {
        auto s = app_test::connected_state();
        s.session_dir = (f.tmp.path() / "session").string();
        s.ahrs_lat = 50.45 + i * 0.001;
        s.ahrs_lon = 30.52;
        // The next tick collects the queued snapshot. The clock moves on after the tick, so the
        // next snapshot is seen two seconds later.
        backend.pending.push_back(s);
        f.tick();
        f.clock.advance(2s);
    }
    std::filesystem::create_directories(f.tmp.path() / "session");
    // Start-up entries would spoil the exact comparison below.
    f.journal->clear();
    a.on_exit();
    // The recording is stopped and the proxy's RC channels are released before the backend goes.
    // The last entry is written by FakeBackend's destructor, so it marks the moment the link is
    // really destroyed.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"video.stop_recording", "proxy.set_rc none",
                                                    "backend dropped"}));
    EXPECT_TRUE(std::filesystem::exists(f.tmp.path() / "session" / "map.png"));
    // The line returned by the fake's stop_recording() has to reach the console even though the
    // App is closing.
    EXPECT_EQ(a.console.lines.back().text, "Recording stopped");
}

TEST(AppExit, NotConnectedWritesNoSnapshot) {
    AppFixture f;
    app::App& a = f.create();
    // The folder is set and exists, so a missing folder cannot be the reason why no picture is
    // written; the state is simply not connected. The RC release must happen all the same.
    a.state.session_dir = (f.tmp.path() / "session").string();
    std::filesystem::create_directories(a.state.session_dir);
    a.on_exit();
    EXPECT_FALSE(std::filesystem::exists(f.tmp.path() / "session" / "map.png"));
    EXPECT_TRUE(journal_has(f, "proxy.set_rc none"));
}

TEST(AppSave, WebSharingKeysAndPorts) {
    AppFixture f;
    app::App& a = f.create();
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        bool api_lan;
        std::uint16_t ws_port;
    };
    // Blanks around the host are ignored. The name "localhost" is not taken as loopback and counts
    // as LAN. The WebSocket port is the HTTP port plus one, 8080 giving 8081, but 65535 stays as
    // it is because one more would not fit in 16 bits.
    const Case cases[] = {
        {"loopback with blanks", " 127.0.0.1 ", 8080, false, 8081},
        {"localhost", "localhost", 8080, true, 8081},
        {"top port", "0.0.0.0", 65535, true, 65535},
        {"no host binds loopback", "", 8080, false, 8081},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 0 is the web row among the default outputs, and save() derives the older web sharing
        // keys from it.
        a.sharing.outputs[0].host = c.host;
        a.sharing.outputs[0].port = c.port;
        a.sharing.outputs[0].token = "t";
        a.sharing.outputs[0].enabled = true;
        a.save(f.store);
        const auto p = app::decode_prefs(*f.store.get(app::prefs_key));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->http_port, c.port);
        EXPECT_EQ(p->ws_port, c.ws_port);
        EXPECT_EQ(p->api_lan, c.api_lan);
        EXPECT_EQ(p->api_token, "t");
        EXPECT_FALSE(p->api_enabled); // the server is not running
        EXPECT_EQ(p->last_port, "");  // no ports listed
    }
    // Without a web row there is nothing to derive the keys from, so the default ports and
    // loopback are written.
    a.sharing.outputs.clear();
    a.save(f.store);
    const auto p = app::decode_prefs(*f.store.get(app::prefs_key));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->http_port, 8580);
    EXPECT_EQ(p->ws_port, 8581);
    EXPECT_FALSE(p->api_lan);
}

TEST(AppSave, RoundTripThroughTheStoreFile) {
    AppFixture f;
    f.ports = {{"/dev/ttyACM0", "Pixhawk"}};
    app::App& a = f.create();
    a.shell.theme = theme::Theme::Red;
    a.shell.active_tab = app::Tab::Rcin;
    a.link.baud = 921600;
    // The favourites are given out of order, and the saved list must come back sorted.
    a.parameters.ui.favourites = {"Z_LAST", "A_FIRST"};
    input::JoystickSettings pad = a.services.joystick->settings();
    // Code 9 is listed before code 2 on purpose, so that the ascending order checked below has to
    // come from saving.
    pad.axis_codes = {{9, {input::AxisDest::Kind::Mx, 0}}, {2, {input::AxisDest::Kind::RcCh, 4}}};
    a.services.joystick->configure(pad); // the running engine's settings are the ones saved
    overlay_api::Item::Marker m;
    m.id = "flag-1";
    m.lat = 1;
    m.lon = 2;
    m.color = "#ff8c00";
    // Markers on the operations layer are saved as text inside the preferences; the check below
    // looks for the quoted id in it.
    overlay_api::layer_add(a.sharing.overlays, overlay_api::ops_layer_id, overlay_api::Item{m});
    a.save(f.store);
    ASSERT_TRUE(f.store.flush());
    // Preferences can hold an API token, so the file may be read and written by its owner alone.
    // The mask keeps just the permission bits for the comparison.
    EXPECT_EQ(std::filesystem::status(f.store.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));

    // Loads a second store from the file, so the checks below rest on what was written to disk and
    // not on what f.store still holds.
    const auto loaded = app::KvStore::load(f.store.file());
    EXPECT_FALSE(loaded.error);
    const auto p = app::decode_prefs(*loaded.store.get(app::prefs_key));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->last_port, "/dev/ttyACM0");
    EXPECT_EQ(p->theme, theme::Theme::Red);
    EXPECT_EQ(p->active_tab, app::Tab::Rcin);
    EXPECT_EQ(p->baud, 921600u);
    EXPECT_EQ(p->param_favourites, (std::vector<std::string>{"A_FIRST", "Z_LAST"}));
    ASSERT_EQ(p->joy_axis_codes.size(), 2u);
    EXPECT_EQ(p->joy_axis_codes[0].first, 2u); // ascending by code
    EXPECT_NE(p->ops_markers.find("\"flag-1\""), std::string::npos);
    EXPECT_EQ(p->range_markers, ""); // no "range" layer
}

// --- Command line ----------------------------------------------------------------------------

std::vector<std::string> argv(std::initializer_list<const char*> items) {
    // The program name comes first, as in a real argument list, so the options start at index 1.
    std::vector<std::string> out{"skarnvelde"};
    out.insert(out.end(), items.begin(), items.end());
    return out;
}

TEST(CommandLine, WindowSize) {
    struct Case {
        std::vector<std::string> args;
        app::WindowSize want;
        bool given;
    };
    // A usable value is two positive, finite numbers joined by a lower-case x, with no blanks;
    // fractions and exponents are allowed, so "1e3x640.5" is 1000 by 640.5. Anything else gives
    // the default size and leaves given false. If the option is repeated, the first one counts.
    const Case cases[] = {
        {argv({"--win", "800x600"}), {800, 600}, true},
        {argv({"--win", "800X600"}), {1140, 4000}, false},
        {argv({"--win", "800x"}), {1140, 4000}, false},
        {argv({"--win"}), {1140, 4000}, false},
        {argv({"--win", "inf x"}), {1140, 4000}, false},
        {argv({"--win", "infx600"}), {1140, 4000}, false},
        {argv({"--win", "-1x5"}), {1140, 4000}, false},
        {argv({"--win", "0x5"}), {1140, 4000}, false},
        {argv({"--win", "nanx5"}), {1140, 4000}, false},
        {argv({"--win", " 800x600"}), {1140, 4000}, false},
        {argv({"--win", "1e3x640.5"}), {1000, 640.5f}, true},
        {argv({"--demo", "--win", "1024x768", "--win", "10x10"}), {1024, 768}, true},
        {argv({}), {1140, 4000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const auto win = app::parse_win(c.args);
        EXPECT_EQ(win.size, c.want);
        EXPECT_EQ(win.given, c.given);
    }
    // The default height is larger than most screens. Each axis is limited by itself: 1140 fits
    // into 1920 and stays, 4000 is cut to 1080.
    EXPECT_EQ(app::clamp_to_display({1140, 4000}, {1920, 1080}), (app::WindowSize{1140, 1080}));
}

TEST(CommandLine, OptionRules) {
    const auto args = argv({"--tab", "map", "--port", "--demo", "--tab", "pid", "--zoom"});
    EXPECT_EQ(app::option_value(args, "--tab"), "map");         // first occurrence only
    EXPECT_EQ(app::option_value(args, "--port"), "--demo");     // taken verbatim
    EXPECT_EQ(app::option_value(args, "--zoom"), std::nullopt); // last argument: ignored
    EXPECT_EQ(app::option_value(args, "--Tab"), std::nullopt);  // case-sensitive
    // The flag search looks at all arguments, so "--demo" counts as a flag here although --port
    // has also taken it as its value.
    EXPECT_TRUE(app::has_flag(args, "--demo"));
    EXPECT_FALSE(app::has_flag(argv({}), "--demo"));
}

TEST(CommandLine, ValueTables) {
    struct ZoomCase {
        const char* text;
        std::optional<std::uint8_t> want;
    };
    // The parser accepts whatever fits in eight bits, with an optional plus sign. 25 and 255 pass
    // although the map stops at 20; that limit is applied later, in apply_options. 300 does not
    // fit and gives nothing.
    for (const ZoomCase& c : std::initializer_list<ZoomCase>{{"25", 25},
                                                             {"+7", 7},
                                                             {"-1", std::nullopt},
                                                             {"300", std::nullopt},
                                                             {"", std::nullopt},
                                                             {"+", std::nullopt},
                                                             {"7a", std::nullopt},
                                                             {"255", 255}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::parse_zoom(c.text), c.want);
    }
    EXPECT_EQ(app::tab_from_option("map"), app::Tab::Map);
    // Names are case-sensitive, and an unknown one selects the Status tab.
    EXPECT_EQ(app::tab_from_option("Map"), app::Tab::Status);
    EXPECT_EQ(app::tab_from_option("sharing"), app::Tab::Sharing);
    EXPECT_EQ(app::tab_from_option("calibration"), app::Tab::Calibration);
    EXPECT_EQ(app::tab_from_option("messages"), app::Tab::Messages);
    EXPECT_EQ(app::tab_from_option("sensors"), app::Tab::Sensors);
    EXPECT_EQ(app::tab_from_option("status"), app::Tab::Status);
    EXPECT_EQ(app::theme_from_option("light"), theme::Theme::Light);
    EXPECT_EQ(app::theme_from_option("red"), theme::Theme::Red);
    // An unknown theme gives Dark, which is not the theme of a first start; that one is Light.
    EXPECT_EQ(app::theme_from_option("Light"), theme::Theme::Dark);
}

TEST(CommandLine, AppliedToTheApp) {
    AppFixture f;
    app::App& a = f.create();
    a.console.lines.clear();
    app::apply_options(a, argv({"--zoom", "25", "--layer", "sat", "--tab", "pid", "--theme", "red",
                                "--ekf-takeoff"}));
    EXPECT_EQ(a.map.widget->zoom, 20); // clamped, and named below
    EXPECT_EQ(a.map.widget->kind, tiles::MapKind::Satellite);
    EXPECT_EQ(a.shell.active_tab, app::Tab::Pid);
    EXPECT_EQ(a.shell.theme, theme::Theme::Red);
    EXPECT_TRUE(a.map.ui.show_ekf_takeoff);

    // Neither value can be used, so zoom and layer keep what the first call set. The theme further
    // down behaves differently: an unknown name switches to Dark.
    app::apply_options(a, argv({"--zoom", "-1", "--layer", "Sat"}));
    EXPECT_EQ(a.map.widget->zoom, 20);
    EXPECT_EQ(a.map.widget->kind, tiles::MapKind::Satellite);
    app::apply_options(a, argv({"--zoom", "+7", "--theme", "other"}));
    EXPECT_EQ(a.map.widget->zoom, 7);
    EXPECT_EQ(a.shell.theme, theme::Theme::Dark);
    // Values an option cannot use fall back as before, and are named.
    std::vector<std::string> lines;
    for (const protocol::ConsoleLine& line : a.console.lines)
        lines.push_back(line.text);
    // Four lines and no more: the valid options of the three calls add nothing. The order also
    // shows that zoom is handled before layer.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Command line: --zoom \"25\": above the largest zoom level; zoom 20 is "
                         "used",
                         "Command line: --zoom \"-1\": not a zoom level from 0 to 20; the zoom "
                         "stays",
                         "Command line: --layer \"Sat\": not a map layer (hyb, sat, map or ter); "
                         "the layer stays",
                         "Command line: --theme \"other\": no such theme (light, red or dark); "
                         "dark is used"}));
}

TEST(CommandLine, DemoAddsFavouritesQuietly) {
    AppFixture f;
    app::App& a = f.create();
    // Taken before the options are applied, since start-up has already written to the console.
    const auto lines = a.console.lines.size();
    app::apply_options(a, argv({"--demo"}));
    ASSERT_TRUE(a.backend);
    // The demo link is made by the App itself and does not go through the fixture's start_native,
    // so the type of the backend is what tells it apart.
    EXPECT_NE(dynamic_cast<demo::MockBackend*>(a.backend.get()), nullptr);
    EXPECT_EQ(a.link.link_mode, app::ConnMode::Demo);
    EXPECT_EQ(a.parameters.ui.favourites,
              (std::set<std::string>{"ATC_RAT_RLL_P", "BATT_ARM_VOLT", "FLTMODE1"}));
    EXPECT_EQ(a.console.lines.size(), lines);
}

TEST(CommandLine, ParamsOpensTheFileOffline) {
    AppFixture f;
    app::App& a = f.create();
    const auto path = f.tmp.path() / "quad.param";
    ASSERT_TRUE(files::write_atomic(path, "ATC_RAT_RLL_P,0.135\nBATT_ARM_VOLT,10.5\n"));
    app::apply_options(a, argv({"--params", path.c_str()}));
    // Stops the test here if no file session was opened, because the next line reads through it.
    ASSERT_TRUE(a.parameters.file_session);
    EXPECT_EQ(a.parameters.file_session->params.size(), 2u);
    ASSERT_FALSE(a.console.lines.empty());
    EXPECT_TRUE(
        a.console.lines.back().text.starts_with("Editing " + path.string() + " offline: 2 params"))
        << a.console.lines.back().text;

    // The temporary path lives until the end of this statement, and argv() copies the text into
    // its own strings, so the pointer is valid as long as it is needed.
    app::apply_options(a, argv({"--params", (f.tmp.path() / "missing.param").c_str()}));
    EXPECT_TRUE(a.console.lines.back().text.starts_with("Open failed: "))
        << a.console.lines.back().text;
    EXPECT_EQ(a.console.lines.back().level, LogLevel::Error);
}

TEST(CommandLine, LastConnectionOptionWins) {
    AppFixture f;
    app::App& a = f.create();
    a.console.lines.clear();
    // The options are deliberately not in the order of their application: --remote comes first
    // here but is applied last, and so it is the link that remains.
    app::apply_options(a, argv({"--remote", " ab12cd ", "--port", "tcp:10.0.0.2:5760", "--demo",
                                "--tlog", "/logs/a b:c.tlog"}));
    // Applied in the fixed order: port, demo, tlog, remote; the remote link stays.
    const std::vector<std::string> starts = [&] {
        std::vector<std::string> out;
        for (const auto& e : *f.journal)
            if (e.starts_with("start_native")) out.push_back(e);
        return out;
    }();
    // The demo step leaves no entry, as it does not use start_native. The log path passes through
    // unchanged with its blank and colon, and the pair code arrives trimmed and in upper case.
    EXPECT_EQ(starts, (std::vector<std::string>{"start_native tcp:10.0.0.2:5760 0",
                                                "start_native tlog:1:0:/logs/a b:c.tlog 0",
                                                "start_native remote:AB12CD 0"}));
    EXPECT_EQ(a.link.link_mode, app::ConnMode::Remote);
    EXPECT_EQ(a.link.conn_mode, app::ConnMode::Remote);
    EXPECT_EQ(a.link.remote_pair_code, "AB12CD");
    EXPECT_EQ(a.link.link_label, "P2P AB12CD");
    ASSERT_TRUE(a.backend);
    // The demo backend was active for a while and must have been replaced.
    EXPECT_EQ(dynamic_cast<demo::MockBackend*>(a.backend.get()), nullptr);
    std::vector<std::string> texts;
    for (const auto& line : a.console.lines)
        texts.push_back(line.text);
    // The console masks the pair code after its first two characters, while the link label above
    // shows it in full.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Connecting tcp to 10.0.0.2:5760...",
                         "Disconnecting...",
                         "Replaying /logs/a b:c.tlog at 1x...",
                         "Disconnecting...",
                         "Connecting P2P remote (AB****)...",
                     }));
}

TEST(CommandLine, P2pShare) {
    // The flag for both directions must work the same whether it stands before or after the share
    // option.
    for (const bool bidir_first : {true, false}) {
        SCOPED_TRACE(bidir_first);
        AppFixture f;
        app::App& a = f.create();
        a.console.lines.clear();
        const auto args = bidir_first ? argv({"--p2p-bidir", "--p2p-share", " ab12cdef34 "})
                                      : argv({"--p2p-share", " ab12cdef34 ", "--p2p-bidir"});
        app::apply_options(a, args);
        const auto& row = a.sharing.outputs[1]; // the default peer-to-peer row
        EXPECT_EQ(row.kind, proxy::ProxyKind::P2pRemote);
        EXPECT_EQ(row.pair_code, "AB12CDEF34");
        EXPECT_TRUE(row.enabled);
        EXPECT_TRUE(row.bidirectional);
        EXPECT_TRUE(a.sharing.proxy_running);
        EXPECT_TRUE(f.proxy->running);
        // The changed rows must also have reached the proxy service, not just the App's own list.
        EXPECT_EQ(f.proxy->outputs, a.sharing.outputs);
        ASSERT_FALSE(a.console.lines.empty());
        // Two characters of the ten stay readable and the other eight become stars.
        EXPECT_EQ(a.console.lines.back().text,
                  "P2P share started, pair code AB******** (bi-dir GCS)");
        // The full code must not appear in any log record either.
        for (const auto& [level, text] : app_test::app_records().take())
            EXPECT_EQ(text.find("AB12CDEF34"), std::string::npos) << text;
    }
}

TEST(CommandLine, P2pShareAppendsARow) {
    AppFixture f;
    app::AppPrefs p;
    // Only the web row is stored, so there is no peer-to-peer row to reuse and one has to be
    // appended.
    p.proxy_outputs = {app::default_proxy_outputs()[0]};
    app::App& a = f.create(prefs_text(p));
    app::apply_options(a, argv({"--p2p-share", "xy"}));
    ASSERT_EQ(a.sharing.outputs.size(), 2u);
    // Built from the defaults and compared as a whole, so a change to any other field of the new
    // row would be noticed.
    proxy::ProxyOutputConfig want;
    want.kind = proxy::ProxyKind::P2pRemote;
    want.pair_code = "XY";
    want.enabled = true;
    EXPECT_EQ(a.sharing.outputs[1], want);
    // A code of two characters is masked completely; keeping the first two would reveal all of it.
    EXPECT_EQ(a.console.lines.back().text, "P2P share started, pair code **");
}

TEST(CommandLine, ShareEnablesWebSharing) {
    AppFixture f;
    app::AppPrefs p;
    // The web row starts out disabled, so the option has to enable it as well as start the proxy.
    p.proxy_outputs[0].enabled = false;
    app::App& a = f.create(prefs_text(p));
    app::apply_options(a, argv({"--share"}));
    EXPECT_TRUE(a.sharing.outputs[0].enabled);
    EXPECT_TRUE(a.sharing.proxy_running);
    EXPECT_TRUE(f.proxy->running);
    // Set because FakeWeb reports a successful start; the journal entry below shows that the
    // server was really asked for.
    EXPECT_TRUE(a.sharing.http_running);
    EXPECT_TRUE(journal_has(f, "web.start_http 127.0.0.1:8580 "));
}

} // namespace

} // namespace app_app_test
