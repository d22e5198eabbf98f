// The Calibration tab against a simulated vehicle over a real loopback socket: the 6-point
// accelerometer calibration follows the vehicle's position requests and ends on its result, and a
// compass calibration that the vehicle reports as failed shows as failed.
#include "app/app.hpp"
#include "app_fakes.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "native_link.hpp"
#include "tcp_vehicle.hpp"
#include "views/calibration/model.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace app_calibration_over_tcp_test {

namespace {

using protocol::Command;
namespace msg = mavlink::msg;

constexpr std::uint16_t preflight_calibration = 241;
constexpr std::uint16_t accelcal_vehicle_pos = 42429;
constexpr std::uint16_t do_start_mag_cal = 42424;
constexpr float accelcal_success = 16777215.0f;
constexpr std::uint8_t result_accepted = 0;
constexpr std::uint8_t result_failed = 4;
constexpr std::uint8_t mag_cal_failed = 5;

// A loopback vehicle that calibrates like an autopilot: it accepts every calibration request, asks
// for the six accelerometer positions one after the other, accepts only the position it asked
// for, and reports success after the sixth; a compass calibration runs at 40 % until the test
// ends it with a report.
class CalibratingVehicle {
public:
    std::uint16_t port() const { return link_.port(); }
    int asked() const { return asked_; } // the position asked for, 1 ... 6; 0 before a run
    int refused() const { return refused_; }
    std::vector<int> acknowledged() {
        std::lock_guard lock(mutex_);
        return acknowledged_;
    }
    void finish_mag_cal_failed() {
        msg::MagCalReport r;
        r.compass_id = 0;
        r.cal_status = mag_cal_failed;
        send(r);
    }

private:
    template <class Msg>
    void send(const Msg& m) {
        link_.send_message(m);
    }
    void ack(std::uint16_t command, std::uint8_t result) {
        msg::CommandAck a;
        a.command = command;
        a.result = result;
        send(a);
    }
    void ask(float position) {
        msg::CommandLong c;
        c.command = accelcal_vehicle_pos;
        c.param1 = position;
        send(c);
    }
    void on_frame(const mavlink::Frame& frame) {
        if (const auto c = mavlink::decode_as<msg::CommandLong>(frame)) on_command(*c);
    }
    void on_command(const msg::CommandLong& c) {
        if (c.command == preflight_calibration) {
            ack(c.command, result_accepted);
            if (c.param5 == 1) {
                asked_ = 1;
                ask(1);
            }
        } else if (c.command == accelcal_vehicle_pos) {
            if (static_cast<int>(c.param1) != asked_) {
                ++refused_;
                ack(c.command, result_failed);
                return;
            }
            {
                std::lock_guard lock(mutex_);
                acknowledged_.push_back(asked_);
            }
            ack(c.command, result_accepted);
            if (asked_ == 6) {
                asked_ = 0;
                ask(accelcal_success);
            } else {
                ask(static_cast<float>(++asked_));
            }
        } else if (c.command == do_start_mag_cal) {
            ack(c.command, result_accepted);
            msg::MagCalProgress p;
            p.compass_id = 0;
            p.completion_pct = 40;
            p.completion_mask[0] = 0xFF;
            p.completion_mask[1] = 0x03;
            send(p);
        }
    }

    std::atomic<int> asked_{0};
    std::atomic<int> refused_{0};
    std::mutex mutex_;
    std::vector<int> acknowledged_;
    // Last: its thread calls back into the members above until it is destroyed.
    test_support::TcpVehicle link_{[this](const mavlink::Frame& f) { on_frame(f); }};
};

struct Window : app_test::WholeWindow {
    Window() : WholeWindow(app_test::use_native_link) {}
    void TestBody() override {}
    // Connected and the vehicle's heartbeat is in: until then its commands have no target (a
    // loaded machine may draw the tab before the link has read the heartbeat).
    bool heard() const { return a.state.connected && !a.state.detected_sysids.empty(); }
    bool logged(std::string_view text) const {
        return std::ranges::any_of(a.console.lines,
                                   [&](const protocol::ConsoleLine& l) { return l.text == text; });
    }
    using WholeWindow::a;
    using WholeWindow::click;
    using WholeWindow::drew;
    using WholeWindow::f;
    using WholeWindow::frames;
    using WholeWindow::wait_for;
};

TEST(CalibrationOverTcp, SixPointFollowsTheVehicleAndEndsOnItsResult) {
    CalibratingVehicle vehicle;
    Window w;
    w.a.shell.active_tab = app::Tab::Calibration;
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));
    ASSERT_TRUE(w.wait_for([&] { return w.heard() && w.drew("Start 6-point"); })) << w.f.ui.text();

    w.click("Start 6-point");
    for (int position = 1; position <= 6; ++position) {
        const auto name =
            views::calibration::position_name(static_cast<std::uint8_t>(position - 1));
        SCOPED_TRACE(name);
        ASSERT_TRUE(w.wait_for([&] {
            return vehicle.asked() == position &&
                   w.a.calibration.ui.accel_requested == position - 1;
        }));
        EXPECT_FALSE(w.logged(views::calibration::accel_complete_text));
        w.click(name);
    }
    ASSERT_TRUE(w.wait_for([&] { return w.logged(views::calibration::accel_complete_text); }))
        << w.f.ui.text();
    EXPECT_EQ(vehicle.acknowledged(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(vehicle.refused(), 0);
    EXPECT_FALSE(views::calibration::accel_running(w.a.calibration.ui));
    EXPECT_TRUE(w.drew("ON BACK ✓"));
}

TEST(CalibrationOverTcp, CompassFailureReportShowsAsFailed) {
    CalibratingVehicle vehicle;
    Window w;
    w.a.shell.active_tab = app::Tab::Calibration;
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));
    ASSERT_TRUE(w.wait_for([&] { return w.heard() && w.drew("COMPASS"); }));
    w.click("COMPASS");
    w.click("Calibrate");
    ASSERT_TRUE(w.wait_for([&] { return w.drew("coverage: 10/80 directions"); })) << w.f.ui.text();
    EXPECT_TRUE(test_support::text_centre("Compass 1: 40%")) << w.f.ui.text(); // blanks ignored

    vehicle.finish_mag_cal_failed();
    ASSERT_TRUE(w.wait_for([&] {
        return w.logged("[FC] Compass 1 calibration failed (MAG_CAL_FAILED)");
    })) << w.f.ui.text();
    w.frames(1);
    EXPECT_FALSE(test_support::text_centre("Compass 1: 100%"));
    EXPECT_FALSE(w.drew("Rotate vehicle slowly"));
}

// Every calibration request is acknowledged in the same words ("PREFLIGHT_CALIBRATION — accepted"):
// the gyro wait still ends on its own acknowledgement, not on the 35 s time-out.
TEST(CalibrationOverTcp, GyroWaitEndsOnAnAcknowledgementInTheSameWords) {
    CalibratingVehicle vehicle;
    Window w;
    w.a.shell.active_tab = app::Tab::Calibration;
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));
    ASSERT_TRUE(w.wait_for([&] { return w.heard() && w.drew("Level horizon"); }));
    w.click("Level horizon");
    ASSERT_TRUE(
        w.wait_for([&] { return w.a.calibration.ui.last_feedback.starts_with("PREFLIGHT"); }));
    w.click("GYRO");
    w.click("Calibrate gyro");
    ASSERT_TRUE(w.a.calibration.ui.gyro_started);
    EXPECT_TRUE(w.wait_for([&] { return !w.a.calibration.ui.gyro_started; })) << w.f.ui.text();
    EXPECT_FALSE(w.logged(views::calibration::gyro_timeout_text));
}

} // namespace

} // namespace app_calibration_over_tcp_test
