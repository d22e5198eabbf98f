// The proxy as the program runs it: a router thread behind its handle, real workers, loopback
// sockets and an independent MAVLink implementation (node-mavlink) as the other ground station.
#include "proxy/start.hpp"
#include "proxy_rig.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace proxy_proxy_handle_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

ProxyOutputConfig mav_row(ProxyKind kind, std::uint16_t port, bool bidirectional) {
    ProxyOutputConfig r;
    r.kind = kind;
    r.host = "127.0.0.1";
    r.port = port;
    r.enabled = true;
    r.bidirectional = bidirectional;
    return r;
}

// Injected frames taken so far, until `want` of them have the message id.
std::vector<proxy::MavFrame> injected_until(proxy::ProxyHandle& handle, std::uint32_t msgid,
                                            const std::function<void()>& meanwhile = {}) {
    // The result of eventually() is not used: on a time-out the frames seen so far come back and
    // the caller's own checks fail. Each pass empties the inject queue, so frames ahead of the
    // wanted one are kept in order, and so are those that follow it in the same pass.
    std::vector<proxy::MavFrame> out;
    eventually([&] {
        if (meanwhile) meanwhile();
        while (auto bytes = handle.poll_inject())
            for (auto& f : frames_in(**bytes))
                out.push_back(std::move(f));
        return std::any_of(out.begin(), out.end(),
                           [&](const proxy::MavFrame& f) { return f.msgid == msgid; });
    });
    return out;
}

// A default-built handle has no router behind it: what goes in is dropped and each query gives its
// empty value. Even set_running(true) leaves the status at its default.
TEST(ProxyHandle, WithoutARouterEveryOperationIsEmpty) {
    proxy::ProxyHandle handle;
    handle.broadcast_from_fc(received(heartbeat(1)));
    handle.set_outputs({mav_row(ProxyKind::UdpClient, 14550, true)});
    handle.set_running(true);
    EXPECT_EQ(handle.poll_inject(), std::nullopt);
    EXPECT_EQ(handle.status(), proxy::ProxyStatus{});
    EXPECT_TRUE(handle.cat062_tracks().empty());
    EXPECT_EQ(handle.nmea_fix(), std::nullopt);
}

TEST(ProxyHandle, StatusIsEmptyUntilTheRouterFirstPublishes) {
    // Time moves only when the test moves it, so no publication can fall due before the checks on
    // the empty status. The clock is declared ahead of the handle because the options carry a
    // pointer to it and locals are destroyed in reverse order.
    timebase::ManualClock clock;
    proxy::ProxyOptions options;
    options.clock = &clock;
    // Idle bodies open no socket, so nothing has to listen on port 14550.
    options.bodies = bodies_of(idle_until_stopped);
    const auto handle = proxy::start_proxy(options);
    handle->set_outputs({mav_row(ProxyKind::UdpClient, 14550, true)});
    handle->set_running(true);
    EXPECT_EQ(handle->poll_inject(), std::nullopt);
    EXPECT_EQ(handle->status(), proxy::ProxyStatus{}) << "no outputs, not running";
    // Each publication is 100 ms after the last; the router may publish before it has taken the
    // rows, so time goes on until the rows show.
    ASSERT_TRUE(eventually([&] {
        clock.advance(100ms);
        return handle->status().running;
    }));
    const auto status = handle->status();
    ASSERT_EQ(status.outputs.size(), 1u);
    EXPECT_EQ(status.outputs[0].label, "127.0.0.1:14550");
    EXPECT_TRUE(status.outputs[0].enabled);
}

TEST(ProxyHandle, UdpClientRowDeliversVehicleFramesAsMavlink2) {
    Socket gcs(SOCK_DGRAM);
    const std::uint16_t port = gcs.bind_loopback();
    const auto handle = proxy::start_proxy();
    handle->set_outputs({mav_row(ProxyKind::UdpClient, port, false)});
    handle->set_running(true);

    // Frames offered before the row's socket is up go nowhere; keep offering until one arrives.
    std::uint8_t seq = 0;
    std::optional<Bytes> datagram;
    ASSERT_TRUE(eventually([&] {
        // A new sequence number makes each heartbeat's bytes differ. Equal bytes within 100 ms
        // would be dropped as duplicates, and the tries are only about 5 ms apart.
        handle->broadcast_from_fc(received(heartbeat(1, ++seq)));
        datagram = gcs.receive(5ms);
        return datagram.has_value();
    }));
    const auto frames = frames_in(*datagram);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ((*datagram)[0], mavlink::magic_v2);
    EXPECT_EQ(frames[0].sysid, 1);
    EXPECT_EQ(frames[0].compid, 1);
    // The datagram read may be one offered some tries ago, so a check for equality would be too
    // strict.
    EXPECT_LE(frames[0].seq, seq) << "the sequence number the vehicle sent";
    // The status is a periodic copy, so the count can show a little after the datagram has
    // arrived.
    ASSERT_TRUE(eventually([&] {
        const auto status = handle->status();
        return !status.outputs.empty() && status.outputs[0].connected && status.outputs[0].sent > 0;
    }));
}

TEST(ProxyHandle, BidirectionalTcpServerRowCarriesAClientsFramesToTheVehicle) {
    // free_port() has closed its own socket again when it returns, which leaves the port for the
    // row to bind.
    const std::uint16_t port = free_port(SOCK_STREAM);
    const auto handle = proxy::start_proxy();
    handle->set_outputs({mav_row(ProxyKind::TcpServer, port, true)});
    handle->set_running(true);
    Socket gcs(SOCK_STREAM);
    ASSERT_TRUE(eventually([&] {
        // The row starts listening on its own thread, so early connects may be refused. A socket
        // whose connect failed is not portably reusable, hence a fresh one for each try; the move
        // assignment swaps descriptors and the temporary closes the old one.
        gcs = Socket(SOCK_STREAM);
        return gcs.connect_loopback(port);
    }));
    handle->broadcast_from_fc(received(heartbeat(1, 1))); // a route to the vehicle
    mavlink::msg::ParamRequestList list;
    list.target_system = 1;
    list.target_component = 1;
    gcs.send(wire(heartbeat(255, 1, 190)));
    gcs.send(wire(frame_of(list, 255, 190, 2)));
    const auto injected = injected_until(*handle, mavlink::msg::ParamRequestList::msg_id);
    // Exactly two: the vehicle's own heartbeat does not come back to it. Whole frames are
    // compared, so ids, sequence number and payload must all survive the trip.
    ASSERT_EQ(injected.size(), 2u);
    EXPECT_EQ(injected[0], heartbeat(255, 1, 190));
    EXPECT_EQ(injected[1], frame_of(list, 255, 190, 2));
}

// --- node-mavlink as the other ground station ----------------------------------------------------

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset.
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Within single quotes the shell takes each character literally except the quote itself, which has
// to close the string, add an escaped quote and open it again: a'b becomes 'a'\''b'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(ProxyHandle, AnIndependentGroundStationReadsOurFramesAndIsHeard) {
    namespace fs = std::filesystem;
    // The root is three levels above tests/src/proxy, unless SV_SOURCE_DIR names another.
    const fs::path here = fs::path(__FILE__).parent_path();
    const fs::path root = env_or("SV_SOURCE_DIR", (here / "../../..").lexically_normal().string());
    const std::string node = env_or("SV_NODE", "node");
    const std::string modules = env_or("SV_NODE_MODULES", (root / "tools/node_modules").string());
    if (std::system((shell_quoted(node) + " --version >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "Node.js not found (" << node << ")";
    const std::string command =
        "NODE_PATH=" + shell_quoted(modules) + " " + shell_quoted(node) + " " +
        shell_quoted((root / "tests/src/proxy/gcs_peer.js").string()) + " 3";
    FILE* peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = {};
    // The peer first prints one JSON line with its port, such as {"port":40000}. The read blocks
    // until that line is there, so the row is given a port that is already known.
    ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
    const auto port = nlohmann::json::parse(line).at("port").get<std::uint16_t>();

    const auto handle = proxy::start_proxy();
    handle->set_outputs({mav_row(ProxyKind::UdpClient, port, true)});
    handle->set_running(true);
    std::uint8_t seq = 0;
    const auto injected = injected_until(*handle, mavlink::msg::ParamRequestList::msg_id, [&] {
        handle->broadcast_from_fc(received(heartbeat(1, ++seq)));
        std::this_thread::sleep_for(10ms);
    });

    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    // Reads to the end of the pipe before pclose(), which waits for the peer to exit. Staying with
    // the same FILE keeps bytes that fgets() had buffered beyond the first line.
    while ((n = std::fread(buffer, 1, sizeof buffer, peer)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(pclose(peer), 0) << output;
    // With exceptions off, bad JSON gives a discarded value, which is not an array, so the next
    // check fails and shows the raw output.
    const auto frames = nlohmann::json::parse(output, nullptr, false);
    ASSERT_TRUE(frames.is_array()) << output;
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.at("version"), 2);
        EXPECT_EQ(f.at("name"), "HEARTBEAT");
        EXPECT_EQ(f.at("sysid"), 1);
        // The type and autopilot that heartbeat() sets.
        EXPECT_EQ(f.at("fields").at("type"), 2);
        EXPECT_EQ(f.at("fields").at("autopilot"), 3);
    }

    // Its heartbeat and its parameter request reach the vehicle with the header it sent.
    ASSERT_GE(injected.size(), 2u);
    EXPECT_EQ(injected[0].sysid, 255);
    EXPECT_EQ(injected[0].compid, 190);
    EXPECT_EQ(injected[0].msgid, 0u);
    EXPECT_EQ(injected.back().msgid, mavlink::msg::ParamRequestList::msg_id);
    EXPECT_EQ(injected.back().seq, 1);
}

} // namespace

} // namespace proxy_proxy_handle_test
