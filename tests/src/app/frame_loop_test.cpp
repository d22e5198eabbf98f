/*
 * Runs the application one frame at a time against fakes, and checks what a frame takes in, what
 * it leaves behind and when it wants the next one. A test queues input on a fake or a channel
 * (link snapshots, proxy tracks, update and cloud events), runs a frame, then reads the
 * application's state, the console, the commands the backend recorded or the text that was drawn.
 * The tests move the fixture clock by hand, so time limits are checked close to their edge. What a
 * fake must offer at start-up, such as a cloud login, has to be set before the fixture creates the
 * application.
 */
#include "app/app.hpp"
#include "app_fakes.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace app_frame_loop_test {

namespace {

using namespace std::chrono_literals;

using app::LogLevel;
using app_test::AppFixture;
using app_test::connected_state;
using protocol::ConsoleLine;

// Runs one frame at the fixture clock's time; what it asked of the next one.
std::optional<std::chrono::milliseconds> frame_asking(AppFixture& f, app::App& a) {
    // Filled from inside the callback, since the Frame object lives only there. Empty means the
    // frame asked for no further one.
    std::optional<std::chrono::milliseconds> asked;
    f.ui.raw_frame([&] {
        app::Frame frame;
        // The application gets its time from here, so advancing the fixture clock between frames
        // is what ages things in the tests.
        frame.now = f.clock.steady();
        a.update(frame);
        asked = frame.repaint_after;
    });
    return asked;
}

// Picks the stream-rate commands out of everything the backend was sent, in sending order. The
// pointers refer to the backend's own records, so read them before another frame can add to that
// list.
std::vector<const protocol::Command::SetStreamRates*>
rate_commands(const app_test::FakeBackend& b) {
    std::vector<const protocol::Command::SetStreamRates*> out;
    for (const auto& c : b.sent)
        if (const auto* r = c.get_if<protocol::Command::SetStreamRates>()) out.push_back(r);
    return out;
}

// The window ages the vehicle's reports on its own clock: with no snapshot after it, a GPS fix
// whose report was 0.5 s old when the snapshot left the link shows for 2.5 s more, then as silent,
// and the frame that shows it is asked for by then.
TEST(FrameLoop, ReportsAgeOnTheWindowClockWithoutNewSnapshots) {
    AppFixture f;
    app::App& a = f.create();
    auto& backend = f.attach_backend();
    backend.wakes = true; // no polling: only what the frame asks for brings the next one
    auto s = connected_state();
    s.link_stats.packets_rx = 10;
    s.gps_raw_seen = true;
    s.gps_fix = 3;
    s.gps_sats = 12;
    // The age the link reports at the moment of the snapshot. The window adds its own clock to it:
    // 0.5 s here, 3.0 s after the 2500 ms below, 3.001 s after one millisecond more.
    s.gps_raw_secs_ago = 0.5f;
    backend.pending.push_back(s);
    std::optional<std::chrono::milliseconds> asked;
    const auto frame = [&] { asked = frame_asking(f, a); };
    frame();
    frame();
    EXPECT_TRUE(f.ui.drew_text("GPS 3D · 12")) << f.ui.text();
    ASSERT_TRUE(asked);
    // The fix has 2500 ms left and the change shows one millisecond later, so the next frame may
    // be asked for no later than that. An earlier request passes too.
    EXPECT_LE(*asked, 2501ms);

    // Exactly 3.0 s old still counts as heard; the limit is passed only by the extra millisecond
    // below. No snapshot is pushed in between, so the clock alone turns the text.
    f.clock.advance(2500ms);
    frame();
    EXPECT_TRUE(f.ui.drew_text("GPS 3D · 12")) << f.ui.text();
    f.clock.advance(1ms);
    frame();
    EXPECT_TRUE(f.ui.drew_text("GPS silent 3s")) << f.ui.text();
    EXPECT_FALSE(f.ui.drew_text("GPS 3D")) << f.ui.text();
}

// Snapshots that wait together are taken in oldest first. Plain values end as the newest one's
// (roll 2), but log lines and FTP results are gathered from both, so nothing that is said only
// once gets lost when frames are slow.
TEST(FrameLoop, TwoSnapshotsInOneFrame) {
    AppFixture f;
    app::App& a = f.create();
    // Drops whatever start-up wrote, so the indexes below count from the first line of this frame.
    a.console.lines.clear();
    auto& backend = f.attach_backend();
    auto first = connected_state();
    first.log_messages = {{LogLevel::Error, "Param fetch failed"}};
    first.ftp_results = std::vector<protocol::FtpResultMsg>{
        protocol::FtpResultMsg{protocol::FtpResultMsg::Deleted{"/a"}}};
    first.roll = 1;
    auto second = connected_state();
    second.log_messages = {{LogLevel::Warn, "Compass variance high"}}; // the line's own level
    second.feedback = protocol::Feedback{"Mode changed", protocol::FeedbackLevel::Warn};
    second.ftp_results = std::vector<protocol::FtpResultMsg>{
        protocol::FtpResultMsg{protocol::FtpResultMsg::Deleted{"/b"}}};
    second.roll = 2;
    backend.pending = {first, second};
    f.tick();
    EXPECT_EQ(a.state.roll, 2);
    EXPECT_EQ(a.console.lines[0], (ConsoleLine{LogLevel::Error, "Param fetch failed"}));
    EXPECT_EQ(a.console.lines[1], (ConsoleLine{LogLevel::Warn, "Compass variance high"}));
    // The greeting stands behind the lines of both snapshots, although the first one already
    // reported the connection.
    EXPECT_EQ(a.console.lines[2].text, "Connected! ArduPilot | Quadrotor");
    // The FTP results of both wait for the FTP tab, in arrival order.
    ASSERT_EQ(a.ftp.results.size(), 2u);
    EXPECT_EQ(a.ftp.results[0], first.ftp_results.get()[0]);
    EXPECT_EQ(a.ftp.results[1], second.ftp_results.get()[0]);
    // Feedback goes to the status line with its own level, apart from the log messages, which go
    // to the console.
    EXPECT_EQ(a.console.status.text, "Mode changed");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
    EXPECT_TRUE(a.status_visible(f.clock.steady()));
    // A status message lasts 8 s and the end is exclusive: it shows at 7.9 s and is gone at 8.0 s.
    f.clock.advance(7900ms);
    EXPECT_TRUE(a.status_visible(f.clock.steady()));
    f.clock.advance(100ms);
    EXPECT_FALSE(a.status_visible(f.clock.steady()));
    // Vehicle lines stay out of the application log; "Connected!" goes there.
    std::vector<std::string> texts;
    for (const auto& [level, text] : app_test::app_records().take())
        texts.push_back(text);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "UI: Param fetch failed"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "UI: Connected! ArduPilot | Quadrotor"), 1);
}

// A link that cannot open says so in a snapshot that is not connected and whose firmware text
// starts with "Error: ". The frame that reads it drops the backend, cuts that prefix off and puts
// the link's label in front of the reason.
TEST(FrameLoop, FailedOpenDropsTheBackendAtOnce) {
    AppFixture f;
    app::App& a = f.create();
    a.console.lines.clear();
    auto& backend = f.attach_backend();
    a.link.link_label = "/dev/ttyACM0";
    protocol::FcState failed;
    failed.firmware = "Error: cannot open /dev/ttyACM0: Permission denied";
    backend.pending = {failed};
    (void)app_test::app_records().take();
    f.tick();
    EXPECT_FALSE(a.backend);
    // The operator asked for the link: the answer names it, in the console and the status bar,
    // and the log has it at error level.
    const std::string answer =
        "Connection to /dev/ttyACM0 failed: cannot open /dev/ttyACM0: Permission denied";
    // Exactly one line: the failure must not be followed by a "Connection closed." as when an open
    // link falls.
    ASSERT_EQ(a.console.lines.size(), 1u);
    EXPECT_EQ(a.console.lines[0], (ConsoleLine{LogLevel::Error, answer}));
    EXPECT_EQ(a.console.status.text, answer);
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_TRUE(a.status_visible(f.clock.steady()));
    const auto records = app_test::app_records().take();
    EXPECT_NE(
        std::find(records.begin(), records.end(), std::pair{spdlog::level::err, "UI: " + answer}),
        records.end());
    // The whole state is back to its defaults, so the error text does not stay behind as the name
    // of a firmware.
    EXPECT_EQ(a.state, protocol::FcState{});
}

// The link opens before the vehicle's first heartbeat names it: "Connected!" waits for the name.
TEST(FrameLoop, ConnectedIsSaidOnceTheVehicleIsKnown) {
    AppFixture f;
    app::App& a = f.create();
    a.console.lines.clear();
    auto& backend = f.attach_backend();
    // Connected and with a known protocol, but the firmware is empty: the link is up and nobody
    // has been heard on it.
    protocol::FcState open;
    open.connected = true;
    open.protocol = "MAVLink (TCP)";
    backend.pending = {open};
    f.tick();
    // The message after << is evaluated only when the check fails, so front() is not called on the
    // empty list.
    EXPECT_TRUE(a.console.lines.empty()) << a.console.lines.front().text;
    backend.pending = {connected_state()};
    f.tick();
    // The same connection reported again adds no second greeting.
    backend.pending = {connected_state()};
    f.tick();
    ASSERT_EQ(a.console.lines.size(), 1u);
    EXPECT_EQ(a.console.lines[0].text, "Connected! ArduPilot | Quadrotor");

    struct Case {
        const char* name;
        std::string firmware;
        std::string board;
        bool telemetry_only;
        std::optional<std::string> want;
    };
    // The board is appended after " | " only when there is one, and a firmware text that starts
    // with "Error: " gives no greeting. On a telemetry-only link the protocol takes the place of
    // the vehicle's name.
    const Case cases[] = {
        {"named", "ArduPilot", "Quadrotor", false, "Connected! ArduPilot | Quadrotor"},
        {"no type", "PX4", "", false, "Connected! PX4"},
        {"not yet", "", "", false, std::nullopt},
        {"a failure is no vehicle", "Error: gone", "", false, std::nullopt},
        {"telemetry only", "", "", true, "Connected! CRSF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is connected over CRSF, so "not yet" and "telemetry only" differ in the flag
        // alone: with no firmware, the flag decides between silence and "Connected! CRSF".
        protocol::FcState s;
        s.connected = true;
        s.protocol = "CRSF";
        s.firmware = c.firmware;
        s.board = c.board;
        s.telemetry_only = c.telemetry_only;
        EXPECT_EQ(app::connected_text(s), c.want);
    }
}

// Tells a quiet link from a fallen one. A frame without a snapshot changes nothing; a snapshot
// that says the connection is gone ends the session and resets what belonged to it.
TEST(FrameLoop, LinkFallClosesTheSession) {
    AppFixture f;
    app::App& a = f.create();
    auto& backend = f.attach_backend();
    backend.pending = {connected_state()};
    f.tick();
    EXPECT_TRUE(a.link.was_connected);
    // Any value but 0 will do: it makes the reset to 0 at the end visible.
    a.link.selected_sysid = 3;
    // A silent but open link keeps its backend.
    f.tick();
    EXPECT_TRUE(a.backend);
    // Differs from the earlier snapshot in the flag alone. The firmware still names a vehicle, so
    // this is a normal close at info level and not the failed-open answer.
    auto down = connected_state();
    down.connected = false;
    backend.pending = {down};
    f.tick();
    EXPECT_FALSE(a.backend);
    EXPECT_EQ(a.console.lines.back(), (ConsoleLine{LogLevel::Info, "Connection closed."}));
    EXPECT_FALSE(a.link.was_connected);
    EXPECT_EQ(a.link.selected_sysid, 0);
    EXPECT_FALSE(a.state.connected);
}

// The rates go out when a connected link turns out to speak MAVLink, once for that connection
// however many snapshots follow.
TEST(FrameLoop, StreamRatesOncePerMavlinkConnection) {
    AppFixture f;
    app::App& a = f.create();
    // The first rate differs from the others, so a shift in pairing rates with streams would show:
    // the 2 must arrive with stream 10.
    a.link.stream_rates = {2, 1, 1, 1, 1};
    auto& backend = f.attach_backend();
    // Connected, protocol not known yet: nothing.
    backend.pending = {connected_state("Auto")};
    f.tick();
    EXPECT_TRUE(rate_commands(backend).empty());
    // Two snapshots in this frame and one in the next still make a single command. The link was
    // already connected under "Auto", so the sending cannot hang on the moment of connecting
    // alone.
    backend.pending = {connected_state("MAVLink (TCP)"), connected_state("MAVLink (TCP)")};
    f.tick();
    backend.pending = {connected_state("MAVLink (TCP)")};
    f.tick();
    auto rates = rate_commands(backend);
    ASSERT_EQ(rates.size(), 1u);
    // The order of the pairs counts as well as their content, since the vectors are compared
    // element by element.
    EXPECT_EQ(rates[0]->rates, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{
                                   {10, 2}, {11, 1}, {6, 1}, {2, 1}, {3, 1}}));
    // A new connection (after a re-selection the link reports a rise again) sends them again.
    a.state.connected = false;
    // The bare name, with no transport in brackets, is recognised as MAVLink too. With the
    // connected flag cleared above, this snapshot counts as a new connection.
    backend.pending = {connected_state("MAVLink")};
    f.tick();
    // Counts both connections: one command from the first, one from this.
    EXPECT_EQ(rate_commands(backend).size(), 2u);
}

// The rates are a MAVLink request, so a CRSF link gets none. Several frames are run so that a
// command sent late would be caught as well.
TEST(FrameLoop, NoStreamRatesOnCrsf) {
    AppFixture f;
    f.create();
    auto& backend = f.attach_backend();
    for (int i = 0; i < 3; ++i) {
        backend.pending = {connected_state("CRSF")};
        f.tick();
    }
    EXPECT_TRUE(rate_commands(backend).empty());
}

// The histories take one sample per frame that brought a state, from the newest snapshot of that
// frame. They start afresh with each connection and stand still while paused.
TEST(FrameLoop, TuningHistories) {
    AppFixture f;
    app::App& a = f.create();
    auto& backend = f.attach_backend();
    auto s = connected_state();
    s.roll_rate = 5;
    s.throttle_pct = 42;
    backend.pending = {s, s};
    f.tick(); // the rise empties the histories after this frame's sample
    EXPECT_TRUE(a.tuning.histories.rates.empty());
    EXPECT_TRUE(a.tuning.histories.tuning.empty());
    EXPECT_TRUE(a.tuning.histories.speeds.empty());
    backend.pending = {s};
    f.tick();
    auto newest = s;
    newest.roll_rate = 7;
    backend.pending = {s, s, newest}; // several in one frame: one sample, from the newest
    f.tick();
    f.tick(); // no state: no sample
    const auto& rates = a.tuning.histories.rates;
    // Of the three frames since the reset, the first two brought states and the last brought none,
    // hence two samples.
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0].t, 0.0);
    // Time starts at 0 with the first sample after the reset; the next one stands 0.02 s on.
    EXPECT_DOUBLE_EQ(rates[1].t, 0.02);
    EXPECT_EQ(rates[0].actual[0], 5.0f);
    // The frame held roll rates 5, 5 and 7; the 7 shows that the last was taken, not the first or
    // a mean.
    EXPECT_EQ(rates[1].actual[0], 7.0f);
    EXPECT_EQ(a.tuning.histories.tuning.back().throttle, 42.0f);
    // While paused a new state is still delivered, but the count below stays at 2.
    a.tuning.ui.paused = true;
    backend.pending = {s};
    f.tick();
    EXPECT_EQ(a.tuning.histories.rates.size(), 2u);
    EXPECT_EQ(a.tuning.histories.speeds.capacity(), 3000u);
}

// The editable name is filled from the snapshot's nickname when the session folder changes.
// Without that condition each new snapshot would overwrite what the operator is typing.
TEST(FrameLoop, SessionFolderAndNickname) {
    AppFixture f;
    app::App& a = f.create();
    auto& backend = f.attach_backend();
    auto s = connected_state();
    s.session_dir = "/data/logs/skarnvelde_2026-01-02_030405z";
    s.session_nickname = "Brave Otter";
    backend.pending = {s};
    f.tick();
    EXPECT_EQ(a.session.session_dir, s.session_dir);
    EXPECT_EQ(a.session.session_name_text, "Brave Otter");
    // Stands for the operator's typing, done between two snapshots of the same session.
    a.session.session_name_text = "edited";
    backend.pending = {s};
    f.tick();
    EXPECT_EQ(a.session.session_name_text, "edited"); // same folder: the field is left alone
}

// A running CAT-062 server output turns the proxy's tracks into a map layer. If its row asks for
// EKF aid, the track with the row's number also goes to the vehicle as an external position. Both
// happen on a refresh that runs at most once a second.
TEST(FrameLoop, Cat062LayerAndEkfAid) {
    AppFixture f;
    app::App& a = f.create();
    a.sharing.proxy_running = true;
    proxy::ProxyOutputConfig server;
    server.kind = proxy::ProxyKind::Cat062Server;
    server.enabled = true;
    server.ekf_aid = true;
    server.track_id = 0x1234;
    auto later = server;
    later.track_id = 7;
    // The row for track 7 comes first, so track 7 must be the one sent to the vehicle, though both
    // rows ask for aid.
    a.sharing.outputs = {later, server}; // only the first matching row counts
    auto& backend = f.attach_backend();
    backend.pending = {connected_state("CRSF")}; // connected, no stream rates
    f.tick(); // the layers run before the snapshots: connected from the next refresh on
    EXPECT_EQ(f.proxy->track_calls, 1);
    // Track 0x1234 has no accuracy and track 7 has 12.5. The row's track 7 is listed second, so
    // taking simply the first track would give the wrong position.
    f.proxy->tracks = {{0x1234, 0x0a, 0x0b, 50.1, 30.2, std::nullopt}, {7, 1, 2, 51.0, 31.0, 12.5}};
    f.clock.advance(1s);
    f.tick();

    // The layer is drawn from all tracks received, not just the one used as aid.
    const auto layer = overlay_api::layer_content_json(a.sharing.overlays, "cat062");
    ASSERT_TRUE(layer);
    EXPECT_NE(layer->find(R"("name":"CAT-062")"), std::string::npos) << *layer;
    // The marker's id joins the two bytes in hex with the track number in decimal (0x1234 is
    // 4660), while its label shows the number in hex.
    EXPECT_NE(layer->find(R"({"kind":"marker","id":"trk-0a0b-4660","lat":50.1,"lon":30.2,)"
                          R"("color":"#e040fb","shape":"diamond","label":"1234",)"
                          R"("label_pos":"above","ring":"none")"),
              std::string::npos)
        << *layer;
    std::vector<protocol::Command::ExternalPositionEstimate> aid;
    for (const auto& c : backend.sent)
        if (const auto* e = c.get_if<protocol::Command::ExternalPositionEstimate>())
            aid.push_back(*e);
    // One command from two frames: when the first one refreshed, the vehicle was not connected yet
    // and there were no tracks.
    ASSERT_EQ(aid.size(), 1u);
    EXPECT_EQ(aid[0].lat, 51.0);
    EXPECT_EQ(aid[0].acc_m, 12.5f);

    // At most once per second.
    f.clock.advance(900ms);
    // Only 900 ms after the last refresh, so the proxy is not asked again and the count stays at
    // 2.
    f.tick();
    EXPECT_EQ(f.proxy->track_calls, 2);
    // Tracks stop: the layer goes, once.
    f.proxy->tracks.clear();
    // Completes the second since the last refresh, so this frame sees that the tracks are gone.
    f.clock.advance(100ms);
    f.tick();
    EXPECT_FALSE(overlay_api::layer_content_json(a.sharing.overlays, "cat062"));
    // Something else now fills a layer of the same name. The application removes only a layer it
    // has put up itself, and it took its own away in the frame before.
    overlay_api::Item::Marker other;
    other.id = "other";
    other.lat = 1;
    other.lon = 1;
    other.color = "#ffffff";
    overlay_api::layer_add(a.sharing.overlays, "cat062", overlay_api::Item{other});
    f.clock.advance(1s);
    f.tick();
    EXPECT_TRUE(
        overlay_api::layer_content_json(a.sharing.overlays, "cat062")); // not ours to remove
    // Back with the next track; the accuracy-less track of the aid row gives NaN.
    a.sharing.outputs = {server};
    f.proxy->tracks = {{0x1234, 0x0a, 0x0b, 50.1, 30.2, std::nullopt}};
    f.clock.advance(1s);
    f.tick();
    EXPECT_NE(overlay_api::layer_content_json(a.sharing.overlays, "cat062")->find("trk-0a0b-4660"),
              std::string::npos);
    const auto* last = backend.sent.back().get_if<protocol::Command::ExternalPositionEstimate>();
    ASSERT_NE(last, nullptr);
    // NaN stands for an unknown accuracy. It compares unequal even to itself, so it has to be
    // tested with isnan.
    EXPECT_TRUE(std::isnan(last->acc_m));
}

// With nothing else waking the loop (no vehicle), the frames that take in the tracks of a CAT-062
// server row and take away the layer of a source gone quiet come by themselves; with no such row
// running and no layer, none is asked for.
TEST(FrameLoop, SystemLayersRefreshWithoutInput) {
    AppFixture f;
    app::App& a = f.create();
    proxy::ProxyOutputConfig server;
    server.kind = proxy::ProxyKind::Cat062Server;
    server.enabled = true;
    a.sharing.outputs = {server};
    std::optional<std::chrono::milliseconds> asked;
    const auto frame = [&] { asked = frame_asking(f, a); };
    // The next frame, when the last one asked for it; false when it asked for none.
    const auto until_asked = [&] {
        if (!asked) return false;
        // Jumps straight to the moment the last frame asked for, as a sleeping loop would, with no
        // input in between.
        f.clock.advance(*asked);
        frame();
        return true;
    };
    for (int i = 0; i < 4; ++i) // what the first frames lay out settles
        frame();
    // The row is enabled, but the proxy is not running: the row alone must not keep the window
    // awake.
    EXPECT_FALSE(asked);

    a.sharing.proxy_running = true;
    frame();
    ASSERT_TRUE(asked);
    // The refresh runs once a second, with a millisecond of slack for the request.
    EXPECT_LE(*asked, 1001ms);
    f.proxy->tracks = {{0x1234, 0x0a, 0x0b, 50.1, 30.2, std::nullopt}};
    const auto tracks_at = f.clock.steady();
    // The order of the conditions matters: until_asked() moves the clock and runs a frame, so it
    // comes last and is skipped once the layer is there or the time is up. If no frame was asked
    // for, the loop ends without the layer and the check below fails.
    while (!overlay_api::layer_content_json(a.sharing.overlays, "cat062") &&
           f.clock.steady() - tracks_at <= 1001ms && until_asked()) {
    }
    EXPECT_TRUE(overlay_api::layer_content_json(a.sharing.overlays, "cat062"));

    // The proxy stops with the layer standing: its source is quiet from then on.
    a.sharing.proxy_running = false;
    f.proxy->tracks.clear();
    // This frame stands for the one that stops the proxy. The layer may outlive it, but then the
    // frame has to ask for the one that takes it away.
    frame();
    const auto quiet_at = f.clock.steady();
    // The same limit for removal: the layer must go within 1001 ms, through requested frames
    // alone.
    while (overlay_api::layer_content_json(a.sharing.overlays, "cat062") &&
           f.clock.steady() - quiet_at <= 1001ms && until_asked()) {
    }
    EXPECT_FALSE(overlay_api::layer_content_json(a.sharing.overlays, "cat062"));
    // With the layer gone and the proxy stopped there is nothing left to refresh, so the loop may
    // sleep again.
    frame();
    EXPECT_FALSE(asked);
}

// The proxy's own position fix becomes a layer with a single marker labelled "OP". It needs
// neither a vehicle nor an output row.
TEST(FrameLoop, HomeGpsLayer) {
    AppFixture f;
    app::App& a = f.create();
    proxy::NmeaFix fix;
    fix.lat = 50.5;
    fix.lon = 30.6;
    f.proxy->fix = fix;
    f.tick();
    const auto layer = overlay_api::layer_content_json(a.sharing.overlays, "homegps");
    ASSERT_TRUE(layer);
    EXPECT_NE(layer->find(R"("id":"homegps","lat":50.5,"lon":30.6,"color":"#ffffff",)"
                          R"("shape":"circle","label":"OP","label_pos":"above","ring":"bright")"),
              std::string::npos)
        << *layer;
    f.proxy->fix.reset();
    // A full second, so that the next refresh is due and notices that the fix is gone.
    f.clock.advance(1s);
    f.tick();
    EXPECT_FALSE(overlay_api::layer_content_json(a.sharing.overlays, "homegps"));
}

// Follows one update from offer to download to failure. A version the user chose to skip is logged
// but changes neither the status nor the window.
TEST(FrameLoop, UpdateEvents) {
    AppFixture f;
    app::AppPrefs p;
    p.skip_version = "0.23.0";
    // The skipped version reaches the application through its encoded preferences at start, so
    // reading them back is covered too.
    app::App& a = f.create(app::encode_prefs(p));
    ASSERT_TRUE(f.update->channel);
    f.update->channel->push({update::UpdateEvent::Available{{"0.23.0"}}});
    f.tick();
    EXPECT_TRUE(a.self_update.status.is<update::UpdateStatus::Idle>());
    EXPECT_FALSE(a.self_update.window_open);
    f.update->channel->push({update::UpdateEvent::Available{{"0.24.0"}}});
    f.tick();
    EXPECT_TRUE(a.self_update.status.is<update::UpdateStatus::Available>());
    EXPECT_TRUE(a.self_update.window_open);
    EXPECT_EQ(a.self_update.offer->version, "0.24.0");
    // Both events wait for the same frame and are handled in order, so the status ends at the
    // later one.
    f.update->channel->push({update::UpdateEvent::Progress{0.5f}});
    f.update->channel->push({update::UpdateEvent::Downloaded{"/tmp/pkg.zip"}});
    f.tick();
    EXPECT_TRUE(a.self_update.status.is<update::UpdateStatus::Downloaded>());
    EXPECT_EQ(a.self_update.package, std::filesystem::path("/tmp/pkg.zip"));
    f.update->channel->push({update::UpdateEvent::Error{"disk full"}});
    f.tick();
    ASSERT_TRUE(a.self_update.status.is<update::UpdateStatus::Failed>());
    // Taken once into a local list, which all the checks below search.
    const auto records = app_test::app_records().take();
    auto has = [&](spdlog::level::level_enum level, std::string_view text) {
        return std::find(records.begin(), records.end(), std::pair{level, std::string(text)}) !=
               records.end();
    };
    EXPECT_TRUE(has(spdlog::level::info, "update 0.23.0 available but skipped by user"));
    EXPECT_TRUE(has(spdlog::level::info, "update available: 0.24.0"));
    EXPECT_TRUE(has(spdlog::level::info, "update downloaded to \"/tmp/pkg.zip\""));
    // The worker that failed logged why; the application does not say it again.
    for (const auto& [level, text] : records)
        EXPECT_EQ(text.find("disk full"), std::string::npos) << text;
    EXPECT_TRUE(a.console.lines.size() == 1); // none of these reach the console
}

TEST(FrameLoop, CloudSessionExpired) {
    AppFixture f;
    // A saved account and token, set before the application is created, so that it starts logged
    // in.
    f.cloud->settings = {"https://cloud.example", "op@example.com", "u7"};
    f.cloud->token = std::optional<std::string>("tok");
    app::App& a = f.create();
    a.cloud.flights = {{.id = "f1", .uploaded_at = "first"}};
    // A server fault whose text mentions 401 is no expiry: the session and the list stay.
    a.cloud.events->push(
        {app::CloudEvent::FlightsFailed{"HTTP 500 Internal Server Error: upstream said 401", 500}});
    f.tick();
    EXPECT_TRUE(a.cloud.client);
    EXPECT_EQ(a.cloud.flights.size(), 1u);
    EXPECT_EQ(a.cloud.flights_error, "HTTP 500 Internal Server Error: upstream said 401");

    // The status code beside the text decides: 401 here ends the session, while the 500 above,
    // with "401" in its text, did not.
    a.cloud.events->push(
        {app::CloudEvent::FlightsFailed{"server returned HTTP 401 Unauthorized", 401}});
    f.tick();
    EXPECT_FALSE(a.cloud.client);
    EXPECT_FALSE(a.cloud.flights_loading);
    EXPECT_TRUE(a.cloud.flights.empty());
    EXPECT_FALSE(a.cloud.flights_error);
    EXPECT_EQ(a.console.status.text, "Cloud session expired — please log in again");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
    ASSERT_TRUE(f.cloud->saved);
    // The user id is wiped from the saved settings but the email is kept; the stored token is
    // cleared under that same email.
    EXPECT_EQ(f.cloud->saved->last_user_id, "");
    EXPECT_EQ(f.cloud->saved->last_email, "op@example.com");
    EXPECT_NE(std::find(f.journal->begin(), f.journal->end(), "cloud.clear_token op@example.com"),
              f.journal->end());

    // Without a status code this is an ordinary failure: it is kept as the list's error and does
    // not touch the status line, which shows the upload's failure instead.
    a.cloud.events->push({app::CloudEvent::FlightsFailed{"timeout"}});
    a.cloud.events->push({app::CloudEvent::UploadFailed{"/logs/s1", "HTTP 500"}});
    f.tick();
    EXPECT_EQ(a.cloud.flights_error, "timeout");
    EXPECT_EQ(a.console.status.text, "Upload failed: HTTP 500");
    // Upload states are kept by session folder, so a failure marks only the folder it belongs to.
    EXPECT_TRUE(
        std::holds_alternative<app::UploadState::Failed>(a.cloud.uploads["/logs/s1"].value));
}

TEST(FrameLoop, ParameterDefinitionsForTheVehicle) {
    AppFixture f;
    app::App& a = f.create();
    auto& backend = f.attach_backend();
    auto s = connected_state();
    s.board = "Quadrotor";
    // The definitions go by vehicle type and release without the patch number: a Quadrotor on
    // 4.5.7 is looked up as "ArduCopter 4.5".
    s.fw_version = "4.5.7";
    backend.pending = {s};
    f.tick();
    f.tick(); // the job still runs: asked once
    const auto loading =
        std::count(a.console.lines.begin(), a.console.lines.end(),
                   ConsoleLine{LogLevel::Info, "Loading param descriptions for ArduCopter 4.5..."});
    // The second frame finds the same key already asked for. Without that check each frame would
    // start the job and log the line again.
    EXPECT_EQ(loading, 1);
    EXPECT_EQ(a.parameters.defs.key, "ArduCopter 4.5");
}

TEST(FrameLoop, PositionTrails) {
    AppFixture f;
    app::App& a = f.create();
    auto& backend = f.attach_backend();
    auto s = connected_state();
    s.ahrs_lat = 50.4;
    s.ahrs_lon = 30.5;
    s.gps_lat = 50.41;
    s.gps_lon = 30.51;
    // The first receiver has coordinates and a fresh report, so only the fix value keeps it off
    // the map. Track 0 is the fused position, tracks 1 and 2 are the two receivers.
    s.gps_fix = 1;
    s.gps_raw_secs_ago = 0.0f;
    s.gps2_lat = 50.42;
    s.gps2_lon = 30.52;
    s.gps2_fix = 3;
    s.gps2_raw_secs_ago = 0.0f;
    backend.pending = {s};
    f.tick();
    EXPECT_EQ(a.map.widget->tracks[0].points.size(), 1u);
    EXPECT_TRUE(a.map.widget->tracks[1].points.empty()); // no fix
    EXPECT_EQ(a.map.widget->tracks[2].points.size(), 1u);

    // No report since: past the track's interval the fused position gains a point, the silent
    // receiver's last fix none.
    f.clock.advance(3001ms);
    // The second receiver's report is now 3.001 s old, just past the 3 s after which a GPS counts
    // as silent.
    f.tick();
    EXPECT_EQ(a.map.widget->tracks[0].points.size(), 2u);
    EXPECT_EQ(a.map.widget->tracks[2].points.size(), 1u);
}

TEST(FrameLoopKeys, CTogglesTheConsoleUnlessTyping) {
    AppFixture f;
    app::App& a = f.create();
    const bool before = a.console.open;
    auto body = [&] {
        app::Frame frame;
        frame.now = f.clock.steady();
        a.update(frame);
    };
    f.ui.raw_frame(body);
    f.ui.press_key(ImGuiKey_C, body);
    EXPECT_EQ(a.console.open, !before);

    // With a text field focused, C types into it.
    std::string field;
    char buf[32] = "";
    // Focus is requested in one frame only; asking each time would keep moving it while the key is
    // pressed.
    bool focus = true;
    auto typing = [&] {
        // The application updates before the field is submitted, so it can know of the focus only
        // from the frames before.
        body();
        ImGui::Begin("typing");
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", buf, sizeof buf);
        ImGui::End();
    };
    // ImGui acts on a focus request a frame later: the first frame asks, and by the second the
    // field can hold the focus before the key arrives.
    f.ui.raw_frame(typing);
    f.ui.raw_frame(typing);
    const bool open = a.console.open;
    f.ui.press_key(ImGuiKey_C, typing);
    EXPECT_EQ(a.console.open, open);
}

TEST(FrameLoopPanels, DemoFrameDrawsHudConsoleAndStatusBar) {
    AppFixture f;
    app::App& a = f.create();
    a.console.open = true;
    a.start_demo();
    a.log(LogLevel::Info, "Demo mode started");
    std::optional<std::chrono::milliseconds> repaint;
    auto body = [&] {
        app::Frame frame;
        frame.now = f.clock.steady();
        a.update(frame);
        // Overwritten by each frame, so the check at the end is about the last one.
        repaint = frame.repaint_after;
        // Moves time on between frames, so the demo does not run on a standing clock.
        f.clock.advance(50ms);
    };
    for (int i = 0; i < 3; ++i)
        f.ui.raw_frame(body);
    EXPECT_TRUE(a.state.connected);
    EXPECT_TRUE(f.ui.drew_text("STATUS"));
    // The expected title is built from the current number of lines, so what start-up has logged
    // does not matter.
    EXPECT_TRUE(f.ui.drew_text(fmt::format("Console ({} lines)", a.console.lines.size())))
        << f.ui.text();
    EXPECT_TRUE(f.ui.drew_text("Demo mode started"));
    EXPECT_TRUE(f.ui.drew_text("<< Hide"));
    EXPECT_TRUE(f.ui.drew_text("CAL")) << "the HUD panel shows the connected vehicle";
    // The demo asks for a new frame every 33 ms, about 30 a second, without any input.
    EXPECT_EQ(repaint, std::chrono::milliseconds(33));
}

} // namespace

} // namespace app_frame_loop_test
