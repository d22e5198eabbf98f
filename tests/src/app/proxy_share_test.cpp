// The proxy in the running application: a UDP Client row saved in the preferences and started by
// `--share` forwards the frames of a simulated vehicle, connected over a real TCP link, to a
// ground station's socket on loopback.
#include "../proxy/proxy_rig.hpp"
#include "app/prefs.hpp"
#include "app/services/proxy_service.hpp"
#include "app/startup.hpp"
#include "engine/backend_native.hpp"
#include "proxy/start.hpp"
#include "sim_vehicle_server.hpp"
#include "tcp_vehicle.hpp"
#include "whole_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace app_proxy_share_test {

namespace {

using namespace std::chrono_literals;

// The ground station's socket, bound before the application exists so that the saved row can
// name its port.
struct GroundStation {
    GroundStation() {
        // Room for a whole burst: what is tested is the proxy, not this socket's buffer.
        const int big = 4 << 20;
        if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
            ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    proxy_test::Socket socket{SOCK_DGRAM};
    std::uint16_t port = socket.bind_loopback();
};

class ProxyShare : protected GroundStation, public app_test::WholeWindow {
protected:
    ProxyShare() : WholeWindow([this](app_test::AppFixture& f) { prepare(f); }) {}

    // The real proxy service over a router of the test's own, which the link worker offers its
    // frames to; one enabled UDP Client row to the ground station, the proxy saved as stopped.
    void prepare(app_test::AppFixture& f) {
        auto router = proxy::start_proxy();
        f.services.proxy = app::router_proxy_service([router] { return router; });
        f.proxy = nullptr;
        f.services.start_native = [&f, router](protocol::Command::Connect connect,
                                               std::function<void()>) {
            engine::WorkerOptions o;
            o.session_base_dir = [dir = f.tmp.path() / "logs"] { return dir; };
            o.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
            o.proxy = [router] { return router; };
            return app::BackendPtr(
                engine::NativeBackend::start(protocol::Command(std::move(connect)), std::move(o)));
        };
        app::AppPrefs prefs;
        prefs.proxy_outputs = {app::ProxyOutputPref{}};
        prefs.proxy_outputs[0].kind = "udpout";
        prefs.proxy_outputs[0].host = "127.0.0.1";
        prefs.proxy_outputs[0].port = port;
        prefs.proxy_outputs[0].enabled = true;
        prefs.proxy_running = false;
        f.store.set(std::string(app::prefs_key), app::encode_prefs(prefs));
    }
};

TEST_F(ProxyShare, ShareForwardsTheVehiclesFramesToAUdpClientRow) {
    auto vehicle = test_support::SimVehicleServer::start();
    ASSERT_TRUE(vehicle) << vehicle.error();
    const std::vector<std::string> args = {"skarnvelde", "--share"};
    app::apply_options(a, args);
    EXPECT_TRUE(a.sharing.proxy_running);
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", (*vehicle)->port()));

    // Telemetry the vehicle sends arrives, re-framed as MAVLink 2 with the vehicle's header.
    std::set<std::uint32_t> seen;
    std::vector<proxy_test::Bytes> datagrams;
    const std::set<std::uint32_t> want = {mavlink::msg::Heartbeat::msg_id,
                                          mavlink::msg::GlobalPositionInt::msg_id,
                                          mavlink::msg::Attitude::msg_id};
    ASSERT_TRUE(wait_for([&] {
        while (auto datagram = socket.receive(0ms)) {
            for (const auto& frame : proxy_test::frames_in(*datagram))
                if (frame.sysid == 1) seen.insert(frame.msgid);
            datagrams.push_back(std::move(*datagram));
        }
        return std::includes(seen.begin(), seen.end(), want.begin(), want.end());
    })) << seen.size()
        << " kinds of message";
    for (const auto& datagram : datagrams)
        EXPECT_EQ(datagram.at(0), mavlink::magic_v2);

    // The row's status counts what it sent.
    ASSERT_TRUE(wait_for([&] {
        const auto status = a.services.proxy->status();
        for (const auto& row : status.outputs)
            if (row.kind == proxy::ProxyKind::UdpClient && row.connected && row.sent > 0)
                return status.running;
        return false;
    }));
    a.disconnect();
}

// An ATTITUDE numbered in `time_boot_ms`, as the vehicle sends it.
proxy_test::Bytes numbered(std::uint32_t n) {
    mavlink::msg::Attitude att;
    att.time_boot_ms = n;
    return mavlink::encode_v2(1, 1, static_cast<std::uint8_t>(n), att);
}

TEST_F(ProxyShare, ABurstFromTheVehicleReachesTheRowWhole) {
    test_support::TcpVehicle vehicle;
    const std::vector<std::string> args = {"skarnvelde", "--share"};
    app::apply_options(a, args);
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));

    // The numbers that reached the ground station.
    std::set<std::uint32_t> got;
    auto take = [&] {
        while (auto datagram = socket.receive(0ms))
            for (const auto& frame : proxy_test::frames_in(*datagram))
                if (frame.msgid == mavlink::msg::Attitude::msg_id) {
                    mavlink::msg::Attitude att;
                    att.unpack(frame.payload);
                    got.insert(att.time_boot_ms);
                }
    };
    // Link and row up: a probe offered until one comes through.
    constexpr std::uint32_t probe = 1'000'000;
    ASSERT_TRUE(wait_for([&] {
        vehicle.send(numbered(probe));
        take();
        return got.contains(probe);
    }));

    // A radio that buffered hands over 1,000 frames at once, in one write.
    constexpr std::uint32_t burst = 1000;
    proxy_test::Bytes bytes;
    for (std::uint32_t i = 0; i < burst; ++i) {
        const auto frame = numbered(i);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    vehicle.send(bytes);
    EXPECT_TRUE(wait_for([&] {
        take();
        return got.size() == burst + 1;
    })) << got.size() - 1
        << " of " << burst << " frames of the burst arrived";

    // The row's published status (every 100 ms) counts the burst as sent and nothing dropped.
    proxy::ProxyOutputState row;
    EXPECT_TRUE(wait_for([&] {
        for (const auto& output : a.services.proxy->status().outputs)
            if (output.kind == proxy::ProxyKind::UdpClient) row = output;
        return row.sent >= burst + 1;
    })) << row.sent
        << " frames counted as sent";
    EXPECT_EQ(row.dropped, 0u);
}

// The saved row's peer closes its port: UDP has no connection, so the row keeps its socket and
// goes on sending, and the Sharing tab says that nothing listens there instead of an error.
TEST_F(ProxyShare, ARowWhosePeerDoesNotListenSaysSoAndKeepsSending) {
    auto vehicle = test_support::SimVehicleServer::start();
    ASSERT_TRUE(vehicle) << vehicle.error();
    socket.close();
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--share"});
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", (*vehicle)->port()));
    a.shell.active_tab = app::Tab::Sharing;

    auto udp_row = [&] {
        for (const auto& row : a.services.proxy->status().outputs)
            if (row.kind == proxy::ProxyKind::UdpClient) return row;
        return proxy::ProxyOutputState{};
    };
    ASSERT_TRUE(wait_for([&] { return udp_row().no_listener && drew("no listener"); }))
        << f.ui.text();
    const auto row = udp_row();
    EXPECT_TRUE(row.connected);
    EXPECT_GT(row.refused, 0u);
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_FALSE(drew("error: send"));
    // Still sending: the router keeps queueing the vehicle's frames for the row.
    const auto sent = row.sent;
    EXPECT_TRUE(wait_for([&] { return udp_row().sent > sent; }));
    a.disconnect();
}

} // namespace

} // namespace app_proxy_share_test
