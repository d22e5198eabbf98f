// The PID tab driven through the frame loop: reached through the tab strip with the demo vehicle
// (which never confirms a write), gain writes handed to the link in order and confirmed by a
// vehicle behind a loopback TCP socket, and
// the Map tab's autotune read-out following the tab's axis.
#include "../views/text_locator.hpp"
#include "app_fakes.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "serial/backend_native.hpp"
#include "whole_window.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::Tab;
using protocol::Command;

class PidTab : public app_test::WholeWindow {
protected:
    bool shown(std::string_view text) const { return test_support::text_centre(text).has_value(); }
    // One frame through the loop, returning what the frame asked of the window.
    app::Frame frame_with_result() {
        app::Frame frame;
        f.ui.raw_frame([&] {
            frame.now = f.clock.steady();
            a.update(frame);
        });
        return frame;
    }
};

TEST_F(PidTab, DemoVehicleThroughTheTabStrip) {
    a.start_demo();
    for (int i = 0; i < 200 && a.state.params->empty(); ++i) {
        f.ui.raw_frame(body());
        f.clock.advance(100ms);
    }
    ASSERT_FALSE(a.state.params->empty());
    frames();
    click("SETUP");
    click("PID");
    ASSERT_EQ(a.shell.active_tab, Tab::Pid);
    for (const char* text : {"Roll Rate (°/s)", "Roll actual", "Roll Gains", "0.1350", "0.0036"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    // The histories are fed by the loop, and the tab keeps the window redrawing.
    EXPECT_FALSE(a.tuning.histories.rates.empty());
    EXPECT_EQ(frame_with_result().repaint_after, std::chrono::milliseconds(0));

    // A gain staged (here as the Parameters tab stages it) and written. The demo vehicle does not
    // answer writes: after the time-out the gain stays staged with the failure recorded, and a
    // second Write drops the old failure while it waits again.
    a.parameters.ui.edits["ATC_RAT_RLL_P"] = 0.15f;
    frames();
    click("Write 1");
    EXPECT_TRUE(a.parameters.ui.pending_writes.contains("ATC_RAT_RLL_P"));
    for (int i = 0; i < 8; ++i) {
        f.clock.advance(1s);
        frames(1);
    }
    EXPECT_FALSE(a.parameters.ui.pending_writes.contains("ATC_RAT_RLL_P"));
    EXPECT_EQ(a.parameters.ui.write_errors.at("ATC_RAT_RLL_P"), "not confirmed — FC reports 0.135");
    EXPECT_TRUE(shown("Write 1"));
    click("Write 1");
    EXPECT_TRUE(a.parameters.ui.pending_writes.contains("ATC_RAT_RLL_P"));
    EXPECT_FALSE(a.parameters.ui.write_errors.contains("ATC_RAT_RLL_P"));

    // Paused: no redraw request, no samples.
    click("⏸ Pause");
    ASSERT_TRUE(a.tuning.ui.paused);
    const std::size_t held = a.tuning.histories.rates.size();
    f.clock.advance(500ms);
    EXPECT_FALSE(frame_with_result().repaint_after == std::chrono::milliseconds(0));
    for (int i = 0; i < 5; ++i) {
        f.clock.advance(100ms);
        frames(1);
    }
    EXPECT_EQ(a.tuning.histories.rates.size(), held);
}

TEST_F(PidTab, GainWritesReachTheLinkInSuffixOrder) {
    auto& backend = f.attach_backend();
    protocol::FcState s = app_test::connected_state();
    auto& params = s.params.edit();
    params["ATC_RAT_PIT_D"] = {.value = 0.003f, .param_type = 9};
    params["ATC_RAT_PIT_P"] = {.value = 0.1f, .param_type = 9};
    params["ATC_RAT_PIT_FLTD"] = {.value = 20, .param_type = 9};
    backend.pending = {s};
    a.shell.active_tab = Tab::Pid;
    frames();
    click("Pitch");
    a.parameters.ui.edits = {{"ATC_RAT_PIT_FLTD", 25}, {"ATC_RAT_PIT_P", 0.12f}};
    a.parameters.ui.write_errors["ATC_RAT_PIT_P"] = "no response from FC";
    frames();
    backend.sent.clear(); // the new link's stream rates
    click("Write 2");
    EXPECT_EQ(backend.sent, (std::vector<Command>{Command::SetParam{"ATC_RAT_PIT_P", 0.12f, 9},
                                                  Command::SetParam{"ATC_RAT_PIT_FLTD", 25, 9}}));
    EXPECT_FALSE(a.parameters.ui.write_errors.contains("ATC_RAT_PIT_P"));
    EXPECT_EQ(a.parameters.ui.write_sent_at.at("ATC_RAT_PIT_P"), f.clock.steady());
}

TEST_F(PidTab, MapAutotuneReadOutFollowsTheAxis) {
    auto& backend = f.attach_backend();
    protocol::FcState s = app_test::connected_state();
    s.flight_mode = "AUTOTUNE";
    auto& params = s.params.edit();
    params["ATC_RAT_RLL_P"] = {.value = 0.1f, .param_type = 9};
    params["ATC_RAT_YAW_P"] = {.value = 0.2f, .param_type = 9};
    backend.pending = {s};
    a.shell.active_tab = Tab::Pid;
    frames();
    click("Yaw");
    ASSERT_EQ(a.tuning.ui.axis, views::pid::PidAxis::Yaw);
    a.shell.active_tab = Tab::Map;
    frames();
    EXPECT_TRUE(drew("ATC_RAT_YAW_P")) << f.ui.text();
    EXPECT_FALSE(drew("ATC_RAT_RLL_P"));
}

// A quadrotor behind a loopback TCP socket with a few rate gains: heartbeats, the parameter list
// on request, and every PARAM_SET stored and echoed as PARAM_VALUE.
class GainVehicle {
public:
    GainVehicle() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~GainVehicle() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // The PARAM_SETs received, in order.
    std::vector<std::pair<std::string, float>> sets() {
        std::lock_guard lock(mutex_);
        return sets_;
    }

private:
    void send(int fd, const mavlink::Bytes& frame) {
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    void send_param(int fd, std::size_t index) {
        mavlink::msg::ParamValue pv;
        const auto& [name, value] = params_[index];
        std::memcpy(pv.param_id.data(), name.data(), std::min<std::size_t>(name.size(), 16));
        pv.param_value = value;
        pv.param_type = 9;
        pv.param_index = static_cast<std::uint16_t>(index);
        pv.param_count = static_cast<std::uint16_t>(params_.size());
        send(fd, mavlink::encode_v2(1, 1, seq_++, pv));
    }
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        timeval tv{0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        mavlink::Parser parser;
        auto last_heartbeat = std::chrono::steady_clock::time_point{};
        std::uint8_t buf[512];
        while (!stop_) {
            if (std::chrono::steady_clock::now() - last_heartbeat >
                std::chrono::milliseconds(200)) {
                last_heartbeat = std::chrono::steady_clock::now();
                mavlink::msg::Heartbeat hb;
                hb.type = 2; // quadrotor
                hb.autopilot = 3;
                send(fd, mavlink::encode_v2(1, 1, seq_++, hb));
            }
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) break;
            if (n < 0) continue;
            parser.push(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
            while (auto frame = parser.next()) {
                if (mavlink::decode_as<mavlink::msg::ParamRequestList>(*frame)) {
                    for (std::size_t i = 0; i < params_.size(); ++i)
                        send_param(fd, i);
                } else if (auto set = mavlink::decode_as<mavlink::msg::ParamSet>(*frame)) {
                    const std::string name(set->param_id.data(),
                                           strnlen(set->param_id.data(), set->param_id.size()));
                    for (std::size_t i = 0; i < params_.size(); ++i) {
                        if (params_[i].first != name) continue;
                        params_[i].second = set->param_value;
                        send_param(fd, i);
                    }
                    std::lock_guard lock(mutex_);
                    sets_.emplace_back(name, set->param_value);
                }
            }
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::uint8_t seq_ = 0;
    std::vector<std::pair<std::string, float>> params_ = {
        {"ATC_RAT_RLL_P", 0.135f}, {"ATC_RAT_RLL_I", 0.135f}, {"ATC_RAT_RLL_D", 0.0036f}};
    std::mutex mutex_;
    std::vector<std::pair<std::string, float>> sets_;
};

// Over a real socket: two gains written from the tab reach the vehicle as PARAM_SET in suffix
// order, and its echo confirms them (the staged values go, the Write row disappears).
TEST(PidTabOverTcp, GainWritesConfirmedByTheEcho) {
    GainVehicle vehicle;
    struct Window : app_test::WholeWindow {
        Window()
            : WholeWindow([](app_test::AppFixture& f) {
                  f.services.start_native = [&f](Command::Connect connect) -> app::BackendPtr {
                      serial::WorkerOptions o;
                      o.session_base_dir = [dir = f.tmp.path() / "logs"] { return dir; };
                      o.enumerate_ports = [] { return Result<std::vector<serial::SystemPort>>{}; };
                      o.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };
                      return backend::NativeBackend::start(Command(std::move(connect)),
                                                           std::move(o));
                  };
              }) {}
        void TestBody() override {}
        using WholeWindow::a;
        using WholeWindow::click;
        using WholeWindow::drew;
        using WholeWindow::f;
        using WholeWindow::frames;
    } w;
    w.a.shell.active_tab = Tab::Pid;
    w.a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto wait_for = [&](const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            w.frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    ASSERT_TRUE(wait_for([&] { return w.a.state.params->size() == 3 && w.drew("0.0036"); }))
        << w.f.ui.text();
    EXPECT_EQ(w.a.state.board, "Quadrotor");
    w.a.parameters.ui.edits = {{"ATC_RAT_RLL_D", 0.005f}, {"ATC_RAT_RLL_P", 0.15f}};
    w.frames(1);
    w.click("Write 2");
    using Sets = std::vector<std::pair<std::string, float>>;
    EXPECT_TRUE(wait_for([&] { return vehicle.sets().size() >= 2; }));
    EXPECT_EQ(vehicle.sets(), (Sets{{"ATC_RAT_RLL_P", 0.15f}, {"ATC_RAT_RLL_D", 0.005f}}));
    EXPECT_TRUE(wait_for([&] { return w.a.parameters.ui.edits.empty(); }));
    EXPECT_TRUE(w.a.parameters.ui.pending_writes.empty());
    EXPECT_TRUE(w.a.parameters.ui.write_errors.empty());
    w.frames(1);
    EXPECT_FALSE(w.drew("Write"));
    EXPECT_TRUE(test_support::text_centre("0.1500").has_value());
    w.a.disconnect();
}

} // namespace
