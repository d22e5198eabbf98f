// The launch wizard against scripted planes over a real loopback link.
//  - A plane that ignores the injected GPS: its own receiver keeps its EKF navigating and it never
//    reports the fed fix. The wizard must not call it ready.
//  - A plane that reports the fed fix back as GPS2 and then stops: its last report counts for 3 s,
//    then the wizard, the Map and the Status tab show the receiver silent, not as a fix.
//  - A plane that reports the fix but never the origin START plants: never ready, and the origin's
//    red row never stands beside a ready step.
//  - On a 1280 × 720 display the wizard fits: its close button stays on the screen.
#include "app/app.hpp"
#include "app/startup.hpp"
#include "app_fakes.hpp"
#include "ftp_sim_server.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "native_link.hpp"
#include "tcp_vehicle.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app_ekf_takeoff_over_tcp_test {

namespace {

using namespace std::chrono_literals;
namespace msg = mavlink::msg;

constexpr std::uint8_t mav_type_fixed_wing = 1;
constexpr std::uint8_t mav_autopilot_ardupilotmega = 3;
constexpr std::uint8_t param_type_real32 = 9;
constexpr std::uint32_t sensors_with_airspeed = 0x3F; // gyro, accel, mag, baro, airspeed, GPS
constexpr std::uint16_t ekf_navigating = 0x0037;      // attitude, velocities, positions
constexpr std::int32_t lat_e7 = 470000000;
constexpr std::int32_t lon_e7 = 300000000;
constexpr std::int32_t alt_mm = 120000;

using Params = std::vector<std::pair<std::string, float>>;

// The parameters of a plane whose GPS1 is a real receiver and whose GPS2 is not configured: the
// wizard feeds GPS2, which this vehicle never reports.
const Params& own_gps_params() {
    static const Params params = {
        {"GPS1_TYPE", 1},        {"GPS2_TYPE", 0},      {"GPS_PRIMARY", 0},
        {"GPS_AUTO_SWITCH", 1},  {"GPS2_RATE_MS", 200}, {"AHRS_GPS_USE", 1},
        {"AHRS_GPS_MINSATS", 6}, {"AHRS_OPTIONS", 5},   {"ARSPD_TYPE", 1},
        {"ARSPD_USE", 1},        {"ARSPD_OPTIONS", 0},  {"COMPASS_DEV_ID", 97539},
        {"COMPASS_USE", 1},      {"EK3_SRC1_YAW", 1}};
    return params;
}

// A plane set up for the feed: GPS1 a real receiver, GPS2 the MAVLink instance (type 14), every
// checklist row met.
const Params& fed_gps2_params() {
    static const Params params = {
        {"GPS1_TYPE", 1},        {"GPS2_TYPE", 14},     {"GPS_PRIMARY", 1},
        {"GPS_AUTO_SWITCH", 0},  {"GPS2_RATE_MS", 200}, {"AHRS_GPS_USE", 1},
        {"AHRS_GPS_MINSATS", 6}, {"AHRS_OPTIONS", 5},   {"ARSPD_TYPE", 1},
        {"ARSPD_USE", 1},        {"ARSPD_OPTIONS", 0},  {"COMPASS_DEV_ID", 97539},
        {"COMPASS_USE", 1},      {"EK3_SRC1_YAW", 1}};
    return params;
}

struct PlaneSetup {
    const Params* params = &own_gps_params();
    bool echo_fix = false;    // reports every GPS_INPUT back as GPS2_RAW, as ArduPilot does
    bool echo_origin = false; // answers SET_GPS_GLOBAL_ORIGIN with GPS_GLOBAL_ORIGIN
};

// The scripted plane. Every 50 ms it reports a heartbeat, its sensors (airspeed healthy), its
// home, an EKF navigating on its GPS and its own receiver's fix (GPS1, 14 satellites) at home; it
// serves its parameters (refusing the packed file over FTP, so the station asks for the list). As
// set up, it reports the fed fix back as GPS2 and the planted origin; `stop_echo` ends the GPS2
// reports, `stop_reports` also its own GPS and EKF reports (heartbeats go on).
class ScriptedPlane {
public:
    explicit ScriptedPlane(PlaneSetup setup = {}) : setup_(setup) {
        telemetry_ = std::thread([this] { report(); });
    }
    ~ScriptedPlane() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        telemetry_.join();
    }
    std::uint16_t port() const { return link_.port(); }
    std::size_t gps_inputs_received() {
        const auto frames = link_.received();
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](auto& f) {
            return mavlink::decode_as<msg::GpsInput>(f).has_value();
        }));
    }
    std::size_t echoes_sent() const { return echoes_; }
    void stop_echo() { echoing_ = false; }
    void stop_reports() { reporting_ = false; }

private:
    template <class Msg>
    void send(const Msg& m) {
        link_.send_message(m);
    }

    void report() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            send_telemetry();
            lock.lock();
            wake_.wait_for(lock, 50ms, [this] { return stopping_; });
        }
    }

    static msg::Heartbeat heartbeat() {
        msg::Heartbeat hb;
        hb.type = mav_type_fixed_wing;
        hb.autopilot = mav_autopilot_ardupilotmega;
        hb.base_mode = 1;
        hb.system_status = 3;
        return hb;
    }

    void send_telemetry() {
        send(heartbeat());

        msg::SysStatus status;
        status.onboard_control_sensors_present = sensors_with_airspeed;
        status.onboard_control_sensors_enabled = sensors_with_airspeed;
        status.onboard_control_sensors_health = sensors_with_airspeed;
        status.battery_remaining = -1;
        send(status);

        msg::HomePosition home;
        home.latitude = lat_e7;
        home.longitude = lon_e7;
        home.altitude = alt_mm;
        send(home);

        if (!reporting_) return;
        msg::EkfStatusReport ekf;
        ekf.flags = ekf_navigating;
        ekf.velocity_variance = 0.1f;
        ekf.pos_horiz_variance = 0.1f;
        ekf.pos_vert_variance = 0.1f;
        ekf.compass_variance = 0.1f;
        send(ekf);

        msg::GpsRawInt gps;
        gps.lat = lat_e7;
        gps.lon = lon_e7;
        gps.alt = alt_mm;
        gps.fix_type = 3;
        gps.satellites_visible = 14;
        gps.eph = 80;
        send(gps);
    }

    void on_frame(const mavlink::Frame& frame) {
        const Params& params = *setup_.params;
        if (mavlink::decode_as<msg::ParamRequestList>(frame)) {
            for (std::size_t i = 0; i < params.size(); ++i)
                send(param_value(i));
        } else if (const auto read = mavlink::decode_as<msg::ParamRequestRead>(frame)) {
            if (read->param_index >= 0 &&
                static_cast<std::size_t>(read->param_index) < params.size())
                send(param_value(static_cast<std::size_t>(read->param_index)));
        } else if (const auto input = mavlink::decode_as<msg::GpsInput>(frame)) {
            if (!setup_.echo_fix || !echoing_) return;
            msg::Gps2Raw echo;
            echo.lat = input->lat;
            echo.lon = input->lon;
            echo.alt = static_cast<std::int32_t>(input->alt * 1000);
            echo.fix_type = input->fix_type;
            echo.satellites_visible = input->satellites_visible;
            echo.eph = 100;
            send(echo);
            ++echoes_;
        } else if (const auto origin = mavlink::decode_as<msg::SetGpsGlobalOrigin>(frame)) {
            if (!setup_.echo_origin) return;
            msg::GpsGlobalOrigin planted;
            planted.latitude = origin->latitude;
            planted.longitude = origin->longitude;
            planted.altitude = origin->altitude;
            send(planted);
        } else if (const auto ftp = mavlink::decode_as<msg::FileTransferProtocol>(frame)) {
            std::vector<mavlink_ftp::Message> replies;
            {
                std::lock_guard lock(ftp_mutex_);
                replies = ftp_.handle(*ftp, std::chrono::steady_clock::now(),
                                      {frame.sysid, frame.compid});
            }
            for (auto reply : replies) {
                reply.target_system = frame.sysid;
                reply.target_component = frame.compid;
                send(reply);
            }
        }
    }

    msg::ParamValue param_value(std::size_t index) const {
        const Params& params = *setup_.params;
        const auto& [name, value] = params[index];
        msg::ParamValue pv;
        std::memcpy(pv.param_id.data(), name.data(), std::min(name.size(), pv.param_id.size()));
        pv.param_value = value;
        pv.param_type = param_type_real32;
        pv.param_index = static_cast<std::uint16_t>(index);
        pv.param_count = static_cast<std::uint16_t>(params.size());
        return pv;
    }

    const PlaneSetup setup_;
    std::atomic<bool> echoing_{true};
    std::atomic<bool> reporting_{true};
    std::atomic<std::size_t> echoes_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::mutex ftp_mutex_;
    test_support::FtpSimServer ftp_; // holds no files: the packed parameter file is refused
    // Its thread calls back into the members above until it is destroyed.
    test_support::TcpVehicle link_{[this](const mavlink::Frame& f) { on_frame(f); }, heartbeat()};
    std::thread telemetry_; // last: started once everything else is built
};

struct Window : app_test::WholeWindow {
    Window() : WholeWindow(app_test::use_native_link) {}
    void TestBody() override {}
    using WholeWindow::a;
    using WholeWindow::click;
    using WholeWindow::drew;
    using WholeWindow::f;
    using WholeWindow::frames;
    using WholeWindow::wait_for;

    // Draws frames until `done` holds (as `wait_for`), with the window's clock keeping pace with
    // the real one: the link stamps the vehicle's reports on its real clock, the wizard times its
    // own waits on the window's. `each` looks at every frame drawn, once.
    bool run_until(const std::function<bool()>& done, const std::function<void()>& each = {}) {
        auto last = std::chrono::steady_clock::now();
        int seen = ImGui::GetFrameCount();
        return wait_for([&] {
            const auto real = std::chrono::steady_clock::now();
            f.clock.advance(real - last);
            last = real;
            if (const int drawn = ImGui::GetFrameCount(); drawn != seen) {
                seen = drawn;
                if (each) each();
            }
            return done();
        });
    }

    // Clicks `label` until `done` holds. The plane's snapshots come on the link's own thread, so
    // one that lands between the frame that found the label and the click's frames can move it
    // (a step's panel opening, a checklist row appearing), and a panel that just opened shows whole
    // only once the window has taken its new height, a frame later: each click gets a few frames
    // to show what it did before the label is looked for again.
    bool click_until(std::string_view label, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!wait_for([&] { return done() || drew(label); })) return false;
            if (done()) return true;
            click(label);
            for (int i = 0; i < 5 && !done(); ++i)
                frames(1);
            if (done()) return true;
        }
        return false;
    }

    // Connects to the plane with the wizard open on the Map tab and waits until its parameters,
    // home, EKF and sensors are in and the wizard shows them.
    void connect(const ScriptedPlane& plane, const Params& params) {
        app::apply_options(a,
                           std::vector<std::string>{"skarnvelde", "--tab", "map", "--ekf-takeoff"});
        a.connect_port(fmt::format("tcp:127.0.0.1:{}", plane.port()));
        ASSERT_TRUE(run_until([&] {
            return a.state.connected && a.state.params->size() == params.size() &&
                   a.state.home_valid && a.state.ekf_flags == ekf_navigating &&
                   a.state.sensor_airspeed && drew("2 Takeoff location");
        })) << f.ui.text();
    }

    // Lines of the last frame's text that begin with `prefix`.
    std::vector<std::string> lines_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        const std::string text = f.ui.text();
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            if (line.starts_with(prefix)) out.push_back(line);
            at = end + 1;
        }
        return out;
    }
    bool console_has(std::string_view line) const {
        return std::any_of(a.console.lines.begin(), a.console.lines.end(),
                           [&](const protocol::ConsoleLine& l) { return l.text == line; });
    }
};

bool feeding(const Window& w) {
    return w.a.map.takeoff.feed_state == views::ekf_takeoff::FeedState::Feeding;
}

TEST(EkfTakeoffOverTcp, NavigatingOnItsOwnGpsWithoutEchoIsNotReady) {
    ScriptedPlane plane;
    Window w;
    app::apply_options(w.a, std::vector<std::string>{"skarnvelde", "--ekf-takeoff"});
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", plane.port()));
    ASSERT_TRUE(w.wait_for([&] {
        return w.a.state.connected && w.a.state.params->size() == own_gps_params().size() &&
               w.a.state.home_valid && w.a.state.ekf_flags == ekf_navigating &&
               w.a.state.sensor_airspeed && w.drew("2 Takeoff location");
    })) << w.f.ui.text();
    // GPS1 drives a receiver and GPS2 is not configured: the wizard proposes to feed GPS2.
    EXPECT_TRUE(w.drew("no MAVLink GPS configured — proposing GPS2")) << w.f.ui.text();

    // The feed's panel, then START.
    ASSERT_TRUE(w.click_until("3 GPS feed", [&] { return w.drew("START GPS FEED"); }))
        << w.f.ui.text();
    ASSERT_TRUE(w.click_until("START GPS FEED", [&] { return feeding(w); })) << w.f.ui.text();
    ASSERT_TRUE(w.wait_for([&] { return plane.gps_inputs_received() >= 1; }));

    // Within the echo's grace both steps wait.
    w.f.clock.advance(1s);
    w.frames();
    EXPECT_TRUE(w.drew("starting GPS2 feed")) << w.f.ui.text();
    EXPECT_TRUE(w.drew("waiting for the FC to report the injected fix"));

    // Long past the grace and the warm-up, with the EKF still navigating on the vehicle's own GPS
    // and its own fix reported, the fed GPS2 has never been reported.
    for (int i = 0; i < 75; ++i) {
        w.f.clock.advance(200ms);
        w.frames(1);
    }
    ASSERT_TRUE(w.wait_for([&] { return plane.gps_inputs_received() >= 10; }));
    // The window's clock ran ahead of the link's, whose reports then look old; the next snapshot
    // brings their ages again.
    ASSERT_TRUE(w.wait_for([&] {
        return w.drew("NOT READY — the FC does not report the injected fix");
    })) << w.f.ui.text();
    EXPECT_EQ(w.a.state.ekf_flags, ekf_navigating);
    EXPECT_TRUE(w.a.state.gps_raw_seen);
    EXPECT_FALSE(w.a.state.gps2_raw_seen);
    EXPECT_TRUE(w.drew("NO GPS2 REPORT FROM FC")) << w.f.ui.text();
    EXPECT_TRUE(w.drew("NOT READY — the FC does not report the injected fix")) << w.f.ui.text();
    EXPECT_FALSE(w.drew("READY TO FLY"));
    EXPECT_FALSE(w.drew("READY FOR LAUNCH"));
    EXPECT_TRUE(w.drew("after the EKF is ready"));
    EXPECT_TRUE(w.drew("NOT READY: step 1 — GPS2_TYPE, GPS_PRIMARY, GPS_AUTO_SWITCH"))
        << w.f.ui.text();
}

// The plane reports the fed fix back as GPS2 and the origin: ready for launch. Then it stops
// reporting GPS2 (the EKF goes on): 3 s after its last report the echo counts as none, the wizard
// says so and is not ready, and after STOP FEED the Map shows GPS2 silent, not as a 3D fix. When
// its own GPS and EKF reports stop as well, the Status tab and the Map show them silent.
TEST(EkfTakeoffOverTcp, AnEchoThatStopsIsSilentNotAFix) {
    ScriptedPlane plane({.params = &fed_gps2_params(), .echo_fix = true, .echo_origin = true});
    Window w;
    w.connect(plane, fed_gps2_params());
    ASSERT_TRUE(w.run_until([&] { return w.drew("START GPS FEED"); })) << w.f.ui.text();
    ASSERT_TRUE(w.click_until("START GPS FEED", [&] { return feeding(w); })) << w.f.ui.text();
    ASSERT_TRUE(w.run_until([&] {
        return w.drew("READY FOR LAUNCH — arm and launch manually") && w.drew("READY TO FLY") &&
               w.drew("feeding GPS2 · FC echoes fix");
    })) << w.f.ui.text();
    EXPECT_TRUE(w.console_has("EKF takeoff: FC echoes injected fix"));

    plane.stop_echo();
    const std::size_t echoes = plane.echoes_sent();
    ASSERT_TRUE(w.run_until([&] { return w.drew("NO GPS2 REPORT FROM FC"); })) << w.f.ui.text();
    ASSERT_TRUE(w.run_until([&] { return w.drew("GPS2 SILENT FOR"); })) << w.f.ui.text();
    EXPECT_FALSE(w.drew("READY FOR LAUNCH"));
    EXPECT_FALSE(w.drew("READY TO FLY"));
    EXPECT_FALSE(w.drew("echoes feed"));
    EXPECT_TRUE(w.drew("NOT READY — the FC does not report the injected fix")) << w.f.ui.text();
    EXPECT_TRUE(w.drew("NOT READY: step 3 — NO GPS2 REPORT FROM FC")) << w.f.ui.text();
    EXPECT_TRUE(w.console_has("EKF takeoff: FC stopped echoing injected fix"));
    EXPECT_EQ(w.a.state.gps2_fix, 3); // its last report, which no longer counts
    EXPECT_GE(echoes, 1u);

    // With the feed stopped and the wizard closed, the Map's telemetry panel: GPS1 with its fix,
    // GPS2 silent.
    ASSERT_TRUE(w.click_until("STOP FEED & CLOSE", [&] {
        return w.a.map.takeoff.feed_state == views::ekf_takeoff::FeedState::Idle;
    })) << w.f.ui.text();
    ASSERT_TRUE(w.run_until([&] { return !w.lines_starting("SILENT ").empty(); })) << w.f.ui.text();
    EXPECT_EQ(w.lines_starting("FIX").size(), 1u) << w.f.ui.text(); // GPS1's only
    EXPECT_TRUE(w.lines_starting("SAT   99").empty()) << w.f.ui.text();

    // Its own GPS and EKF stop too: silent on the Map and in the Status tab.
    plane.stop_reports();
    ASSERT_TRUE(w.run_until([&] {
        return w.lines_starting("SILENT ").size() == 2 && !w.lines_starting("EKF   SILENT").empty();
    })) << w.f.ui.text();
    EXPECT_TRUE(w.lines_starting("FIX").empty()) << w.f.ui.text();
    ASSERT_TRUE(w.click_until("STATUS", [&] { return w.a.shell.active_tab == app::Tab::Status; }))
        << w.f.ui.text();
    ASSERT_TRUE(w.run_until([&] { return w.drew("GPS silent"); })) << w.f.ui.text();
    EXPECT_FALSE(w.drew("GPS 3D")) << w.f.ui.text();
}

// The plane reports the fed fix but never the origin START planted. The feed step waits 5 s for
// it, then fails, and the EKF step, step 6 and the banner agree: in no frame does a ready step
// stand beside the origin's red row.
TEST(EkfTakeoffOverTcp, NoOriginEchoIsNeverReady) {
    ScriptedPlane plane({.params = &fed_gps2_params(), .echo_fix = true, .echo_origin = false});
    Window w;
    w.connect(plane, fed_gps2_params());
    ASSERT_TRUE(w.run_until([&] { return w.drew("START GPS FEED"); })) << w.f.ui.text();
    ASSERT_TRUE(w.click_until("START GPS FEED", [&] { return feeding(w); })) << w.f.ui.text();
    int contradictions = 0;
    ASSERT_TRUE(w.run_until([&] { return w.drew("NO ORIGIN ECHO FROM FC — RETRY START FEED"); },
                            [&] {
                                const bool ready =
                                    w.drew("READY TO FLY") || w.drew("READY FOR LAUNCH");
                                if (ready && w.drew("no echo from FC")) ++contradictions;
                            }))
        << w.f.ui.text();
    EXPECT_EQ(contradictions, 0);
    EXPECT_TRUE(w.drew("no echo from FC — check link, retry START FEED")) << w.f.ui.text();
    EXPECT_TRUE(w.drew("GPS2 echoes feed — FIX 3 / SAT 99")) << w.f.ui.text();
    EXPECT_TRUE(w.drew("NOT READY — the FC did not echo the origin")) << w.f.ui.text();
    EXPECT_TRUE(w.drew("NOT READY: step 3 — NO ORIGIN ECHO FROM FC")) << w.f.ui.text();
    EXPECT_FALSE(w.drew("READY TO FLY"));
    EXPECT_FALSE(w.drew("READY FOR LAUNCH"));
}

// On a 1280 × 720 display the wizard, opened at start and grown by the parameters' checklist of
// step 1, stays on the screen: the steps scroll inside it and the close button stays in view.
TEST(EkfTakeoffOverTcp, TheWizardFitsA720PixelScreen) {
    constexpr float display_h = 720;
    ScriptedPlane plane;
    Window w;
    w.f.ui.io().DisplaySize = ImVec2(1280, display_h);
    w.connect(plane, own_gps_params());
    ASSERT_TRUE(w.run_until([&] { return w.drew("ARSPD_OPTIONS") && w.drew("Close"); }))
        << w.f.ui.text();
    w.frames(3); // settled

    ImGui::SetCurrentContext(w.f.ui.context());
    const ImGuiWindow* wizard = ImGui::FindWindowByName("EKF Takeoff");
    ASSERT_NE(wizard, nullptr);
    EXPECT_GE(wizard->Pos.y, 0);
    EXPECT_LE(wizard->Pos.y + wizard->Size.y, display_h);
    const auto close = test_support::text_centre("Close", -1);
    ASSERT_TRUE(close);
    EXPECT_LT(close->y, display_h);
    EXPECT_GT(close->y, wizard->Pos.y);
    EXPECT_TRUE(w.drew("NOT READY: step 1")) << w.f.ui.text();

    // The last step is within reach: scrolled to, it shows above the banner and the button.
    for (int i = 0; i < 20; ++i) {
        w.f.ui.io().MousePos = ImVec2(wizard->Pos.x + 40, wizard->Pos.y + 60);
        w.f.ui.io().MouseWheel = -5;
        w.frames(1);
    }
    w.frames(2);
    const auto last_step = test_support::text_centre("6 Arm & launch");
    ASSERT_TRUE(last_step) << w.f.ui.text();
    const auto close_after = test_support::text_centre("Close", -1);
    ASSERT_TRUE(close_after);
    EXPECT_LT(last_step->y, close_after->y);
    EXPECT_LT(close_after->y, display_h);
}

} // namespace

} // namespace app_ekf_takeoff_over_tcp_test
