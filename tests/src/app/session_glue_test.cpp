/*
 * Drives the app, built on fake services, through the end of a session, the saving of its track
 * image, and the start, failure and stop of web sharing and the MAVLink proxy. A test creates the
 * app through AppFixture, sets app state or the fakes' flags by hand and calls the app method
 * under test. The result is read from the app's own state, the console and status bar, and the
 * journal in which the fakes note their calls in order. Tests that compare whole lists clear the
 * console and the journal just before the step that matters, so what came earlier does not count.
 * Web sharing hangs on the proxy: its servers are wanted only while the proxy runs and a web row
 * is enabled.
 */
#include "app/app.hpp"
#include "app_fakes.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

namespace app_session_glue_test {

namespace {

using namespace std::chrono_literals;

using app::LogLevel;
using app_test::AppFixture;
using protocol::ConsoleLine;
using views::sharing::Outcome;

// Drops the level of the console lines. Tests that care whether a line is a warning or an error
// use lines() below.
std::vector<std::string> texts(const app::App& a) {
    std::vector<std::string> out;
    for (const auto& line : a.console.lines)
        out.push_back(line.text);
    return out;
}

std::vector<ConsoleLine> lines(const app::App& a) {
    return {a.console.lines.begin(), a.console.lines.end()};
}

// The address is that of the HTTP server. The WebSocket server's port, one higher, is not in this
// message.
std::string started_line(std::string_view bind) {
    return fmt::format("Web sharing started — http://{} (API at /api/v1)", bind);
}

// --- Session end ------------------------------------------------------------------------------

TEST(ClearSessionState, ForgetsTheVehicleAndClosesItsConfirmations) {
    // The fields are filled with values that differ from their cleared ones, so the checks after
    // the call can tell a reset from a field nobody touched.
    AppFixture f;
    app::App& a = f.create();
    a.state = app_test::connected_state();
    a.link.selected_sysid = 3;
    a.link.forced_target_sysid = 3;
    a.messages.ui = {.filter = "gps", .expanded = {"001:001:GPS_RAW_INT"}};
    a.link.was_connected = true;
    a.link.stream_rates_sent = true;
    a.parameters.ui.edits = {{"ATC_RAT_RLL_P", 0.2f}};
    a.parameters.ui.pending_writes = {{"BATT_ARM_VOLT", 10.5f}};
    a.parameters.ui.write_errors = {{"BATT_ARM_VOLT", "rejected"}};
    a.parameters.ui.was_loading = true;
    a.parameters.ui.param_target_sysid = 3;
    // The cleared component id is 1 and not 0, so 7 is used here to make the reset visible.
    a.parameters.ui.param_target_compid = 7;
    a.parameters.ui.close_confirm_open = true;
    a.dialogs.params_backgrounded = true;
    a.ftp.ui.ftp_target = {3, 1};
    a.dialogs.arm_confirm_open = true;
    a.dialogs.reboot_confirm_open = true;
    a.dialogs.pending_serial_proto = app::PendingSerialProto{"SERIAL2_PROTOCOL", 23, 2};
    a.map.ui.pending_fly_to = tiles::LatLon{50.1, 30.2};
    a.map.ui.pending_home_origin =
        views::map::HomeOrigin{views::map::HomeOriginKind::SetOrigin, 1, 2};

    a.clear_session_state();

    // Compares the whole vehicle state with a fresh one, so a field that survives the reset fails
    // here without being named.
    EXPECT_EQ(a.state, protocol::FcState{});
    EXPECT_EQ(a.link.selected_sysid, 0);
    EXPECT_EQ(a.link.forced_target_sysid, 0);
    // The message inspector's filter and open rows outlive the session.
    EXPECT_EQ(a.messages.ui.filter, "gps");
    EXPECT_EQ(a.messages.ui.expanded, std::set<std::string>{"001:001:GPS_RAW_INT"});
    EXPECT_FALSE(a.link.was_connected);
    EXPECT_FALSE(a.link.stream_rates_sent);
    EXPECT_TRUE(a.parameters.ui.edits.empty());
    EXPECT_TRUE(a.parameters.ui.pending_writes.empty());
    EXPECT_TRUE(a.parameters.ui.write_errors.empty());
    EXPECT_FALSE(a.parameters.ui.was_loading);
    EXPECT_EQ(a.parameters.ui.param_target_sysid, 0);
    EXPECT_EQ(a.parameters.ui.param_target_compid, 1);
    EXPECT_TRUE(a.parameters.ui.close_confirm_open); // the "Close file" window stays
    EXPECT_FALSE(a.dialogs.params_backgrounded);
    // Only the system id goes to 0; the component id goes back to 1, as for the parameter target
    // above.
    EXPECT_EQ(a.ftp.ui.ftp_target, (std::pair<std::uint8_t, std::uint8_t>{0, 1}));
    EXPECT_FALSE(a.dialogs.arm_confirm_open);
    EXPECT_FALSE(a.dialogs.reboot_confirm_open);
    EXPECT_FALSE(a.dialogs.pending_serial_proto);
    EXPECT_FALSE(a.map.ui.pending_fly_to);
    EXPECT_FALSE(a.map.ui.pending_home_origin);
}

// Connects over TCP and flies `points` snapshots 2 s apart, recorded in `dir`.
void fly_session(AppFixture& f, const std::filesystem::path& dir, int points) {
    // The fixture's app must already exist, so callers run f.create() first.
    app::App& a = *f.app;
    a.link.conn_mode = app::ConnMode::Tcp;
    a.link.net_addr = "127.0.0.1:5760";
    a.connect_net();
    // Fetched after connect_net, because the backend belongs to the current link: it is gone once
    // a link has closed. The cast to a reference throws if the backend is not the fake one.
    auto& backend = dynamic_cast<app_test::FakeBackend&>(*a.backend);
    // The app learns of the folder only from session_dir in the snapshots. The folder itself is
    // made here, so the image has somewhere to go.
    std::filesystem::create_directories(dir);
    for (int i = 0; i < points; ++i) {
        auto s = app_test::connected_state();
        s.session_dir = dir.string();
        // Track 0 counts on across sessions, so a new flight starts where the last one ended and
        // not on top of it. After three recorded points the next latitude is 50.45 + 0.003 =
        // 50.453.
        s.ahrs_lat = 50.45 + 0.001 * static_cast<double>(a.map.widget->tracks[0].recorded);
        s.ahrs_lon = 30.52;
        backend.pending.push_back(s);
        f.tick();
        // Moved after the tick, so the next snapshot is handled at a later time than this one.
        f.clock.advance(2s);
    }
}

TEST(TrackSnapshot, ManualDisconnectSavesOnlyThisSessionsPoints) {
    AppFixture f;
    app::App& a = f.create();
    const auto first = f.tmp.path() / "first";
    const auto second = f.tmp.path() / "second";
    const auto third = f.tmp.path() / "third";

    fly_session(f, first, 3);
    a.disconnect();
    // Checked right after the disconnect: here the image must already be written when disconnect()
    // returns.
    EXPECT_TRUE(std::filesystem::exists(first / "map.png"));
    EXPECT_EQ(a.state.session_dir, "");

    // One point of its own is no track, however long the trail of earlier flights is.
    fly_session(f, second, 1);
    // Three points of the first flight and one of this one: a disconnect does not empty the trail.
    // The choice to save therefore can't rest on the length of the trail, which would allow an
    // image here.
    EXPECT_EQ(a.map.widget->tracks[0].points.size(), 4u);
    a.disconnect();
    EXPECT_FALSE(std::filesystem::exists(second / "map.png"));

    // Two points of its own are enough for a track, so together with the flight before this pins
    // the limit between one and two.
    fly_session(f, third, 2);
    a.disconnect();
    EXPECT_TRUE(std::filesystem::exists(third / "map.png"));
    const auto records = app_test::app_records().take();
    const auto saved = std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.first == spdlog::level::info && r.second.starts_with("Track snapshot saved: ");
    });
    // Three flights but two saves, the first and the third. Counting the log lines also catches an
    // image saved twice, which the checks for the files would miss.
    EXPECT_EQ(saved, 2);
}

TEST(TrackSnapshot, ExitWaitsForBackgroundImages) {
    AppFixture f;
    // Replaced before the app is created, so the app has this way of starting jobs from the
    // outset. It makes the image write run beside the test and not inside the tick.
    f.services.spawn = jobs::start;
    app::App& a = f.create();
    const auto dir = f.tmp.path() / "session";
    fly_session(f, dir, 3);
    // The link closes by itself: the image is written on a worker thread.
    auto down = app_test::connected_state();
    // The snapshot reports a lost link but still names the session folder. This takes the path of
    // a link that drops, not the one through disconnect().
    down.connected = false;
    down.session_dir = dir.string();
    dynamic_cast<app_test::FakeBackend&>(*a.backend).pending.push_back(down);
    f.tick();
    // The link is already gone while the image may still be on its way, so the file is not looked
    // for until after on_exit().
    EXPECT_FALSE(a.backend);
    // Has to wait for the worker. If it returned early, the check below would race with the write,
    // and a real exit could leave no image or half of one.
    a.on_exit();
    EXPECT_TRUE(std::filesystem::exists(dir / "map.png"));
}

// --- Web sharing --------------------------------------------------------------------------------

TEST(WebSharing, WantedConfiguration) {
    // Builds a web sharing row. The port has a default so that a case names only what it is about.
    auto row = [](std::string host, std::string token, bool enabled, std::uint16_t port = 8580) {
        proxy::ProxyOutputConfig r;
        r.kind = proxy::ProxyKind::SkarnVeldeWeb;
        r.host = std::move(host);
        r.token = std::move(token);
        r.enabled = enabled;
        r.port = port;
        return r;
    };
    struct Case {
        const char* name;
        std::vector<proxy::ProxyOutputConfig> rows;
        bool running;
        // Empty when no web sharing should run at all, as opposed to a configuration with empty
        // fields.
        std::optional<web::WebShareConfig> want;
    };
    const Case cases[] = {
        {"empty host shares with this machine only",
         {row("", "", true)},
         true,
         web::WebShareConfig{"127.0.0.1", 8580, ""}},
        {"blank host too",
         {row("  \t", "", true)},
         true,
         web::WebShareConfig{"127.0.0.1", 8580, ""}},
        {"explicit all interfaces",
         {row(" 0.0.0.0 ", " tok ", true, 8080)},
         true,
         web::WebShareConfig{"0.0.0.0", 8080, "tok"}},
        {"first enabled row wins",
         {row("10.0.0.1", "a", false), row("10.0.0.2", "b", true)},
         true,
         web::WebShareConfig{"10.0.0.2", 8580, "b"}},
        {"proxy stopped", {row("", "", true)}, false, std::nullopt},
        {"no enabled row", {row("", "", false)}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::wanted_web_share(c.rows, c.running), c.want);
    }
}

TEST(WebSharing, StartsOnceAndRestartsOnChange) {
    AppFixture f;
    app::App& a = f.create();
    // Row 0 is the app's web sharing row. It starts out with an empty host and port 8580, hence
    // the addresses expected below.
    a.sharing.outputs[0].enabled = true;
    // Set by hand, so that the reconcile step is tested without starting the proxy and without its
    // journal entries.
    a.sharing.proxy_running = true;
    a.console.lines.clear();
    f.journal->clear();
    a.reconcile_web_sharing();
    a.reconcile_web_sharing(); // same configuration: nothing happens
    // The WebSocket server takes the port after the HTTP one, 8580 + 1 = 8581, and starts first.
    // The HTTP entry ends with the token, which is empty here, so a space is left at the end.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"web.start_ws 127.0.0.1:8581",
                                                    "web.start_http 127.0.0.1:8580 "}));
    EXPECT_EQ(texts(a), std::vector<std::string>{started_line("127.0.0.1:8580")});

    a.sharing.outputs[0].token = "s3cret";
    a.console.lines.clear();
    f.journal->clear();
    a.reconcile_web_sharing();
    // A new token restarts both servers, even though the host and ports are the same. Both stops
    // come before the first start, since the old servers still hold these ports.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"web.stop_ws", "web.stop_http",
                                                    "web.start_ws 127.0.0.1:8581",
                                                    "web.start_http 127.0.0.1:8580 s3cret"}));
    EXPECT_EQ(texts(a),
              (std::vector<std::string>{"Web sharing stopped", started_line("127.0.0.1:8580")}));
}

TEST(WebSharing, PortsAndHosts) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string ws;
        std::string http;
        bool bound;
    };
    // The WebSocket port is the HTTP port plus one, held at 65535. Port 65534 still leaves room
    // for it; for 65535 the sum would not fit in 16 bits, so both servers end up on the same port.
    const Case cases[] = {
        {"0.0.0.0", 8080, "web.start_ws 0.0.0.0:8081", "web.start_http 0.0.0.0:8080 ", true},
        {"", 8080, "web.start_ws 127.0.0.1:8081", "web.start_http 127.0.0.1:8080 ", true},
        {"127.0.0.1", 65534, "web.start_ws 127.0.0.1:65535", "web.start_http 127.0.0.1:65534 ",
         true},
        // Both servers want the top port: the HTTP bind fails.
        {"127.0.0.1", 65535, "web.start_ws 127.0.0.1:65535", "web.start_http 127.0.0.1:65535 ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}:{}", c.host, c.port));
        AppFixture f;
        app::App& a = f.create();
        a.sharing.outputs[0].host = c.host;
        a.sharing.outputs[0].port = c.port;
        a.sharing.outputs[0].enabled = true;
        a.sharing.proxy_running = true;
        // The fake does not compare ports itself, so the clash in the last case has to be
        // announced to it.
        f.web->bind_ok = c.bound;
        f.journal->clear();
        a.reconcile_web_sharing();
        // Both starts are attempted in every case; a bind that fails shows only in http_running.
        EXPECT_EQ(*f.journal, (std::vector<std::string>{c.ws, c.http}));
        EXPECT_EQ(a.sharing.http_running, c.bound);
    }
}

TEST(WebSharing, BindFailureRetriesOnTheNextCall) {
    AppFixture f;
    app::App& a = f.create();
    a.sharing.outputs[0].enabled = true;
    a.sharing.proxy_running = true;
    f.web->bind_ok = false;
    a.console.lines.clear();
    a.reconcile_web_sharing();
    EXPECT_EQ(
        a.console.lines.back(),
        (ConsoleLine{LogLevel::Warn, "Web sharing HTTP failed to bind 127.0.0.1:8580 (port in "
                                     "use?)"}));
    EXPECT_TRUE(f.web->ws); // the WebSocket server keeps running
    EXPECT_FALSE(a.sharing.http_running);
    // The row holds the reason the server gave, while the console line only asks whether the port
    // is in use and the status bar points to the console.
    EXPECT_EQ(a.sharing.web_error, "HTTP failed to bind 127.0.0.1:8580: address in use");
    EXPECT_EQ(a.console.status.text,
              "Web sharing HTTP failed to bind 127.0.0.1:8580 (see console)");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);

    // Nothing in the rows changes from here on. A failed start must not count as the configuration
    // in force, or the next call would find nothing to do and sharing would stay down.
    f.web->bind_ok = true;
    a.console.lines.clear();
    a.reconcile_web_sharing();
    // The stop is announced first because the WebSocket server was still running from the failed
    // attempt and is taken down before both start again.
    EXPECT_EQ(texts(a),
              (std::vector<std::string>{"Web sharing stopped", started_line("127.0.0.1:8580")}));
    EXPECT_TRUE(a.sharing.http_running);
    EXPECT_EQ(a.sharing.web_error, std::nullopt);
}

// A WebSocket port that cannot be bound is reported like the HTTP port's: the console, the status
// bar and the row's reason; the API still starts, and the next call with the same rows tries the
// WebSocket server again.
TEST(WebSharing, AWebSocketPortThatCannotBeBoundIsReported) {
    AppFixture f;
    app::App& a = f.create();
    a.sharing.outputs[0].enabled = true;
    a.sharing.proxy_running = true;
    f.web->ws_bind_ok = false;
    a.console.lines.clear();
    a.reconcile_web_sharing();
    // What started is said as it is: the HTTP server only, not web sharing as a whole.
    EXPECT_EQ(lines(a),
              (std::vector<ConsoleLine>{
                  {LogLevel::Warn, "Web sharing WebSocket failed to bind 127.0.0.1:8581 (Address "
                                   "already in use)"},
                  {LogLevel::Warn,
                   "Web sharing started the HTTP server only — http://127.0.0.1:8580 (API at "
                   "/api/v1); the WebSocket server failed to bind 127.0.0.1:8581 (Address already "
                   "in use): viewers get no vehicle"}}));
    EXPECT_EQ(a.console.status.text,
              "Web sharing WebSocket failed to bind 127.0.0.1:8581 (see console)");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_EQ(a.sharing.web_error,
              "WebSocket failed to bind 127.0.0.1:8581: Address already in use");
    EXPECT_TRUE(a.sharing.http_running);

    f.web->ws_bind_ok = true;
    a.console.lines.clear();
    f.journal->clear();
    a.reconcile_web_sharing();
    // The HTTP server was running well, but the retry does not start the missing half alone: both
    // are stopped and started as a pair.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"web.stop_ws", "web.stop_http",
                                                    "web.start_ws 127.0.0.1:8581",
                                                    "web.start_http 127.0.0.1:8580 "}));
    EXPECT_EQ(texts(a),
              (std::vector<std::string>{"Web sharing stopped", started_line("127.0.0.1:8580")}));
    EXPECT_EQ(a.sharing.web_error, std::nullopt);
}

// A server whose thread failed after it started: dropped and reported once, with its reason, in
// the console, the status bar and the row; the next reconcile starts it again.
TEST(WebSharing, AServerThatStopsOnItsOwnIsReportedAndStartsAgain) {
    struct Case {
        bool http; // else the WebSocket server
        std::string stop;
        std::string line;
        std::string status;
        std::string reason;
    };
    const Case cases[] = {
        {true, "web.stop_http", "Web sharing HTTP server failed: handler broke",
         "Web sharing HTTP server failed (see console)", "HTTP server failed: handler broke"},
        {false, "web.stop_ws", "Web sharing WebSocket server failed: handler broke",
         "Web sharing WebSocket server failed (see console)",
         "WebSocket server failed: handler broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AppFixture f;
        app::App& a = f.create();
        a.sharing.outputs[0].enabled = true;
        // Starts through the Sharing tab's outcome, so that the proxy and both servers are really
        // up in the fakes and not just flagged in the app.
        a.process_sharing_outcomes({Outcome::Start});
        // A first look while both servers are healthy, so the failure below turns up at a later
        // one, as with a thread that dies in the middle of its work.
        a.watch_web_sharing();
        (c.http ? f.web->http_failed : f.web->ws_failed) = "handler broke";
        a.console.lines.clear();
        f.journal->clear();
        a.watch_web_sharing();
        a.watch_web_sharing(); // once only
        // Only the failed server is stopped, and only once over the two calls. Watching does not
        // start it again either; that is left to the next reconcile.
        EXPECT_EQ(*f.journal, std::vector<std::string>{c.stop});
        EXPECT_EQ(lines(a), std::vector<ConsoleLine>({{LogLevel::Error, c.line}}));
        EXPECT_EQ(a.console.status.text, c.status);
        EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
        EXPECT_EQ(a.sharing.web_error, c.reason);
        // In the HTTP case http_running turns false and the WebSocket server stays up; in the
        // other case it is the reverse.
        EXPECT_EQ(a.sharing.http_running, !c.http);
        EXPECT_EQ(f.web->ws, c.http);

        // Apply with the same rows starts both again.
        a.console.lines.clear();
        f.journal->clear();
        // The rows are the same as at the start, yet this must not pass as "no change". The
        // surviving server is stopped first, which gives the "Web sharing stopped" line.
        a.process_sharing_outcomes({Outcome::Apply});
        EXPECT_EQ(texts(a),
                  (std::vector<std::string>{"Web sharing stopped", started_line("127.0.0.1:8580"),
                                            "MAVLink proxy: configuration applied"}));
        EXPECT_TRUE(a.sharing.http_running);
        EXPECT_TRUE(f.web->ws);
        EXPECT_EQ(a.sharing.web_error, std::nullopt);
    }
}

// --- Sharing tab outcomes -----------------------------------------------------------------------

TEST(SharingOutcomes, CopyFeedback) {
    AppFixture f;
    app::App& a = f.create();
    for (const auto& [outcome, text] : {std::pair{Outcome::UrlCopied, "URL copied"},
                                        std::pair{Outcome::PairCodeCopied, "Pair code copied"}}) {
        SCOPED_TRACE(text);
        // Moves the clock before each outcome, so the time check below can't pass on a time left
        // over from the previous round.
        f.clock.advance(1s);
        a.process_sharing_outcomes({outcome});
        EXPECT_EQ(a.console.status.text, text);
        EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
        EXPECT_EQ(a.console.status.set_at, f.clock.steady());
    }
}

TEST(SharingOutcomes, ApplyTwiceKeepsWebSharingRunning) {
    AppFixture f;
    app::App& a = f.create();
    a.sharing.outputs[0].enabled = true;
    a.process_sharing_outcomes({Outcome::Start});
    // A row other than the web one: the proxy needs the new outputs, but the web configuration
    // stays equal, so the servers and their viewers must not be disturbed.
    a.sharing.outputs[2].port = 5761;
    a.console.lines.clear();
    f.journal->clear();
    a.process_sharing_outcomes({Outcome::Apply, Outcome::Apply});
    EXPECT_EQ(texts(a), (std::vector<std::string>{"MAVLink proxy: configuration applied",
                                                  "MAVLink proxy: configuration applied"}));
    // No web entries at all, while each of the two Apply outcomes hands the outputs to the proxy,
    // changed or not.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"proxy.set_outputs", "proxy.set_outputs"}));
    EXPECT_EQ(f.proxy->outputs, a.sharing.outputs);
}

TEST(SharingOutcomes, StartThenStop) {
    AppFixture f;
    app::App& a = f.create();
    a.sharing.outputs[0].enabled = true;
    a.console.lines.clear();
    f.journal->clear();
    a.process_sharing_outcomes({Outcome::Start});
    EXPECT_TRUE(a.sharing.proxy_running);
    // The proxy gets its outputs before it is switched on, so it does not run with old ones. The
    // web servers follow, because they are wanted only once the proxy runs.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"proxy.set_outputs", "proxy.set_running true",
                                                    "web.start_ws 127.0.0.1:8581",
                                                    "web.start_http 127.0.0.1:8580 "}));
    // The web line comes before the proxy's own, since the servers are reconciled before the start
    // of the proxy is reported.
    EXPECT_EQ(texts(a),
              (std::vector<std::string>{started_line("127.0.0.1:8580"), "MAVLink proxy: started"}));

    a.console.lines.clear();
    f.journal->clear();
    a.process_sharing_outcomes({Outcome::Stop});
    EXPECT_FALSE(a.sharing.proxy_running);
    EXPECT_FALSE(a.sharing.http_running);
    // The proxy goes down first. With it stopped no web configuration is wanted, and that is what
    // takes both servers down although their row is still enabled.
    EXPECT_EQ(*f.journal, (std::vector<std::string>{"proxy.set_running false", "web.stop_ws",
                                                    "web.stop_http"}));
    EXPECT_EQ(texts(a),
              (std::vector<std::string>{"Web sharing stopped", "MAVLink proxy: stopped"}));
}

TEST(SharingOutcomes, ForwardingLoopIsRejected) {
    // Apply and Start are each tried with the proxy stopped and running, four rounds in all, since
    // a refusal must leave either state as it was.
    for (const bool running : {false, true}) {
        for (const Outcome outcome : {Outcome::Apply, Outcome::Start}) {
            SCOPED_TRACE(fmt::format("running {} outcome {}", running, static_cast<int>(outcome)));
            AppFixture f;
            app::App& a = f.create();
            a.sharing.proxy_running = running;
            // The app's flag and the fake's own are set together, so both sides agree before the
            // outcome is handled.
            f.proxy->running = running;
            // The proxy is the one that finds the loop: the fake answers with this text whatever
            // the rows hold, and the app adds it to its error line.
            f.proxy->loop = "UDP Client 127.0.0.1:14550 dials the proxy's own UDP Server";
            a.console.lines.clear();
            f.journal->clear();
            a.process_sharing_outcomes({outcome});
            EXPECT_EQ(a.sharing.proxy_running, running);
            EXPECT_EQ(f.proxy->running, running);
            // An empty journal means the check came before set_outputs: a proxy that was running
            // keeps its old outputs, and the web servers are not touched.
            EXPECT_TRUE(f.journal->empty()) << fmt::format("{}", fmt::join(*f.journal, ", "));
            EXPECT_EQ(
                a.console.lines.back(),
                (ConsoleLine{LogLevel::Error,
                             "MAVLink proxy: config rejected — UDP Client 127.0.0.1:14550 dials "
                             "the proxy's own UDP Server"}));
            // The error is the only line, so no "started" or "configuration applied" follows a
            // refusal.
            EXPECT_EQ(a.console.lines.size(), 1u);
            EXPECT_EQ(a.console.status.text, "Proxy config rejected: output loop (see console)");
            EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
        }
    }
}

} // namespace

} // namespace app_session_glue_test
