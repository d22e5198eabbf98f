#include "backend_ws.hpp"
#include "model/command.hpp"
#include "model/protocol_json.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>

namespace webmap_backend_ws_test {

namespace {

using protocol::FcState;
using protocol::WsMessage;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// A state with something in fields of both kinds: fast ones and full-only ones.
FcState station_state() {
    FcState s;
    s.connected = true;
    s.armed = true;
    s.flight_mode = "AUTO";
    s.firmware = "ArduCopter";
    s.board = "CubeOrange";
    s.alt_rel = 42.5f;
    s.ahrs_lat = 50.45;
    s.ahrs_lon = 30.52;
    s.battery_pct = 64;
    s.gps_fix = 3;
    s.log_messages = {{protocol::LogLevel::Info, "EKF3 IMU0 is using GPS"}};
    s.params = std::map<std::string, protocol::Parameter>{{"RATE_P", protocol::Parameter{}}};
    return s;
}

std::string full(const FcState& s) {
    return protocol::to_json(WsMessage(s));
}

std::string fast(const FcState& s) {
    return protocol::to_json(WsMessage(s.to_fast()));
}

} // namespace

// A fast message before any full one lands on a default state: the fast fields take the
// station's values, the full-only fields stay default.
TEST(WebmapWsBackend, FastBeforeFullAppliesToEmptyState) {
    webmap::WsBackend backend;
    ASSERT_TRUE(backend.on_text(fast(station_state())).has_value());
    const auto states = backend.recv_states();
    ASSERT_EQ(states.size(), 1u);
    const FcState& got = states[0];
    EXPECT_TRUE(got.connected);
    EXPECT_EQ(got.flight_mode, "AUTO");
    EXPECT_FLOAT_EQ(got.alt_rel, 42.5f);
    EXPECT_EQ(got.log_messages,
              (protocol::ConsoleLines{{protocol::LogLevel::Info, "EKF3 IMU0 is using GPS"}}));
    EXPECT_EQ(got.firmware, "");
    EXPECT_EQ(got.board, "");
    EXPECT_TRUE(got.params.empty());
}

// A fast message overwrites all 47 fast fields (lists and texts too) and keeps the rest of the
// last full message.
TEST(WebmapWsBackend, FastOverwritesOnlyTheFastFields) {
    webmap::WsBackend backend;
    const FcState first = station_state();
    ASSERT_TRUE(backend.on_text(full(first)).has_value());

    FcState later = first;
    later.flight_mode = "RTL";
    later.alt_rel = 7.0f;
    later.armed = false;
    later.log_messages = {};
    later.firmware = "changed on the station, not in fast messages";
    later.board = "";
    ASSERT_TRUE(backend.on_text(fast(later)).has_value());

    FcState want = first;
    webmap::apply_fast(want, later.to_fast());
    EXPECT_EQ(backend.current(), want);
    EXPECT_EQ(backend.current().to_fast(), later.to_fast());
    EXPECT_EQ(backend.current().firmware, "ArduCopter");
    EXPECT_EQ(backend.current().board, "CubeOrange");
    EXPECT_EQ(backend.current().params.size(), 1u);
    EXPECT_TRUE(backend.current().log_messages.empty());

    const auto states = backend.recv_states();
    ASSERT_EQ(states.size(), 2u); // one per message, oldest first
    EXPECT_EQ(states[0].flight_mode, "AUTO");
    EXPECT_EQ(states[1].flight_mode, "RTL");
    EXPECT_TRUE(backend.recv_states().empty());

    // A later full message replaces everything.
    FcState replaced;
    replaced.connected = true;
    replaced.firmware = "ArduPlane";
    ASSERT_TRUE(backend.on_text(full(replaced)).has_value());
    EXPECT_EQ(backend.current().firmware, "ArduPlane");
    EXPECT_EQ(backend.current().flight_mode, "");
    EXPECT_TRUE(backend.current().params.empty());
}

// The station writes floats it does not replace (nav_roll among them) as null while they are
// not finite; such messages must still be read, the float as NaN.
TEST(WebmapWsBackend, NullFloatsRead) {
    FcState s = station_state();
    s.nav_roll = nan_f;
    s.roll = nan_f;
    s.groundspeed = std::numeric_limits<float>::infinity();
    s.home_lat = std::numeric_limits<double>::quiet_NaN();
    s.link_stats.last_rx_secs_ago = nan_f;
    const std::string text = full(s);
    ASSERT_NE(text.find(R"("nav_roll":null)"), std::string::npos);

    for (const std::string& message : {text, fast(s)}) {
        SCOPED_TRACE(message.substr(0, 8));
        webmap::WsBackend backend;
        ASSERT_TRUE(backend.on_text(message).has_value());
        EXPECT_TRUE(std::isnan(backend.current().roll));
        EXPECT_TRUE(std::isnan(backend.current().groundspeed));
        EXPECT_TRUE(std::isnan(backend.current().home_lat));
        EXPECT_TRUE(std::isnan(backend.current().link_stats.last_rx_secs_ago));
        EXPECT_EQ(backend.current().flight_mode, "AUTO");
    }
    webmap::WsBackend backend;
    ASSERT_TRUE(backend.on_text(text).has_value());
    EXPECT_TRUE(std::isnan(backend.current().nav_roll));
}

// What does not parse as a message changes nothing and queues nothing.
TEST(WebmapWsBackend, BadMessagesChangeNothing) {
    const std::string good_fast = fast(station_state());
    std::string wrong_type = good_fast;
    wrong_type.replace(wrong_type.find(R"("armed":true)"), 12, R"("armed":"yes")");
    std::string missing_member = good_fast;
    missing_member.replace(missing_member.find(R"("armed":true,)"), 13, "");
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        R"({"t":"x"})",
        R"({"t":"f"})",
        good_fast.substr(0, good_fast.size() / 2),
        wrong_type,
        missing_member,
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        webmap::WsBackend backend;
        ASSERT_TRUE(backend.on_text(full(station_state())).has_value());
        (void)backend.recv_states();
        EXPECT_FALSE(backend.on_text(text).has_value());
        backend.on_binary();
        EXPECT_TRUE(backend.recv_states().empty());
        EXPECT_EQ(backend.current().flight_mode, "AUTO");
    }
}

// Active only between the socket's open and close; a close keeps the last state; commands are
// dropped.
TEST(WebmapWsBackend, OpenCloseAndCommands) {
    webmap::WsBackend backend;
    EXPECT_FALSE(backend.is_active());
    backend.on_open();
    EXPECT_TRUE(backend.is_active());
    ASSERT_TRUE(backend.on_text(full(station_state())).has_value());
    backend.send_command(protocol::Command::Arm{});
    backend.on_close(1006, "");
    EXPECT_FALSE(backend.is_active());
    EXPECT_EQ(backend.current().flight_mode, "AUTO");
    EXPECT_EQ(backend.recv_states().size(), 1u);
}

} // namespace webmap_backend_ws_test
