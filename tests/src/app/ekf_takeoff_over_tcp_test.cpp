// The launch wizard against a vehicle over a real loopback link that ignores the injected GPS: its
// own receiver keeps its EKF navigating, and it never reports the fed fix. The wizard must not call
// the vehicle ready: step 3 names the missing report, step 4 says what is missing, and the banner
// and step 6 agree.
#include "app/app.hpp"
#include "app/startup.hpp"
#include "app_fakes.hpp"
#include "ftp_sim_server.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "native_link.hpp"
#include "tcp_vehicle.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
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

// The parameters of a plane whose GPS1 is a real receiver and whose GPS2 is not configured: the
// wizard feeds GPS2, which this vehicle never reports.
const std::vector<std::pair<std::string, float>>& vehicle_params() {
    static const std::vector<std::pair<std::string, float>> params = {
        {"GPS1_TYPE", 1},        {"GPS2_TYPE", 0},      {"GPS_PRIMARY", 0},
        {"GPS_AUTO_SWITCH", 1},  {"GPS2_RATE_MS", 200}, {"AHRS_GPS_USE", 1},
        {"AHRS_GPS_MINSATS", 6}, {"AHRS_OPTIONS", 5},   {"ARSPD_TYPE", 1},
        {"ARSPD_USE", 1},        {"ARSPD_OPTIONS", 0},  {"COMPASS_DEV_ID", 97539},
        {"COMPASS_USE", 1},      {"EK3_SRC1_YAW", 1}};
    return params;
}

// The scripted plane. Every 50 ms it reports a heartbeat, its sensors (airspeed healthy), its
// home, an EKF navigating on its own GPS and that GPS's fix at home; it serves its parameters
// (refusing the packed file over FTP, so the station asks for the list) and receives GPS_INPUT,
// origin and home without acting on them. It never sends GPS2_RAW.
class OwnGpsPlane {
public:
    OwnGpsPlane() {
        telemetry_ = std::thread([this] { report(); });
    }
    ~OwnGpsPlane() {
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

private:
    template <class Msg>
    void send(const Msg& m) {
        std::lock_guard lock(send_mutex_);
        link_.send(mavlink::encode_v2(1, 1, seq_++, m));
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

    void send_telemetry() {
        msg::Heartbeat hb;
        hb.type = mav_type_fixed_wing;
        hb.autopilot = mav_autopilot_ardupilotmega;
        hb.base_mode = 1;
        hb.system_status = 3;
        send(hb);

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
        if (mavlink::decode_as<msg::ParamRequestList>(frame)) {
            const auto& params = vehicle_params();
            for (std::size_t i = 0; i < params.size(); ++i)
                send(param_value(i));
        } else if (const auto read = mavlink::decode_as<msg::ParamRequestRead>(frame)) {
            if (read->param_index >= 0 &&
                static_cast<std::size_t>(read->param_index) < vehicle_params().size())
                send(param_value(static_cast<std::size_t>(read->param_index)));
        } else if (const auto ftp = mavlink::decode_as<msg::FileTransferProtocol>(frame)) {
            std::vector<mavlink_ftp::Message> replies;
            {
                std::lock_guard lock(ftp_mutex_);
                replies = ftp_.handle(*ftp);
            }
            for (auto reply : replies) {
                reply.target_system = frame.sysid;
                reply.target_component = frame.compid;
                send(reply);
            }
        }
    }

    static msg::ParamValue param_value(std::size_t index) {
        const auto& [name, value] = vehicle_params()[index];
        msg::ParamValue pv;
        std::memcpy(pv.param_id.data(), name.data(), std::min(name.size(), pv.param_id.size()));
        pv.param_value = value;
        pv.param_type = param_type_real32;
        pv.param_index = static_cast<std::uint16_t>(index);
        pv.param_count = static_cast<std::uint16_t>(vehicle_params().size());
        return pv;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::mutex send_mutex_;
    std::uint8_t seq_ = 0;
    std::mutex ftp_mutex_;
    test_support::FtpSimServer ftp_; // holds no files: the packed parameter file is refused
    // Its thread calls back into the members above until it is destroyed.
    test_support::TcpVehicle link_{[this](const mavlink::Frame& f) { on_frame(f); }};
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
};

TEST(EkfTakeoffOverTcp, NavigatingOnItsOwnGpsWithoutEchoIsNotReady) {
    OwnGpsPlane plane;
    Window w;
    app::apply_options(w.a, std::vector<std::string>{"skarnvelde", "--ekf-takeoff"});
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", plane.port()));
    ASSERT_TRUE(w.wait_for([&] {
        return w.a.state.connected && w.a.state.params->size() == vehicle_params().size() &&
               w.a.state.home_valid && w.a.state.ekf_flags == ekf_navigating &&
               w.a.state.sensor_airspeed && w.drew("2 Takeoff location");
    })) << w.f.ui.text();
    // GPS1 drives a receiver and GPS2 is not configured: the wizard proposes to feed GPS2.
    EXPECT_TRUE(w.drew("no MAVLink GPS configured — proposing GPS2")) << w.f.ui.text();

    // The feed's panel, then START.
    w.click("3 GPS feed");
    ASSERT_TRUE(w.drew("START GPS FEED")) << w.f.ui.text();
    w.click("START GPS FEED");
    ASSERT_EQ(w.a.map.takeoff.feed_state, views::ekf_takeoff::FeedState::Feeding);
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
    w.frames();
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

} // namespace

} // namespace app_ekf_takeoff_over_tcp_test
