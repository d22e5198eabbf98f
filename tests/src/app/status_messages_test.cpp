// The Status and Messages tabs driven through the frame loop: the demo vehicle's dashboard with
// its sensor details, and the message inspector reached through the tab strip over a fake link.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

namespace app_status_messages_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;

class StatusMessages : public app_test::WholeWindow {};

TEST_F(StatusMessages, DemoDashboardWithSensorDetails) {
    EXPECT_EQ(a.shell.active_tab, Tab::Status); // the start tab
    frames();
    EXPECT_TRUE(drew("Select a serial port and protocol, then click CONNECT"));

    ASSERT_TRUE(start_demo_with_params());
    frames();
    for (const char* text : {"VEHICLE", "POWER", "GPS", "LINK", "SYSTEM  —  CPU"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << f.ui.text();
    }
    click_last("SENSORS");
    click_last("Show details");
    EXPECT_TRUE(drew("Compass 1")) << f.ui.text();
    EXPECT_TRUE(drew("HMC5883 via CAN"));
}

TEST_F(StatusMessages, InspectorThroughTheTabStrip) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state();
    protocol::MavMsgEntry row;
    row.sysid = 1;
    row.compid = 1;
    row.count = 40;
    row.rate_hz = 10;
    row.bps = 390;
    row.fields = std::vector<protocol::MavField>{{"roll", "0.0123", "float", "rad"}};
    fc.msg_table.edit()["001:001:ATTITUDE"] = row;
    fc.bus_systems = {{{1, 1}, "1:1 Quadrotor (ArduPilot)"}};
    fc.detected_sysids = {{1, "Quadrotor"}}; // its heartbeat came: no waiting window
    backend.pending = {fc};
    frames();

    click("COMMS");
    click("MESSAGES");
    ASSERT_EQ(a.shell.active_tab, Tab::Messages);
    EXPECT_TRUE(drew("1 entries"));
    click("Quadrotor (ArduPilot) ATTITUDE");
    // The field list follows from the next frame (blanks between its boxes are not matched).
    EXPECT_TRUE(test_support::text_centre("roll 0.0123 rad")) << f.ui.text();
    EXPECT_EQ(a.messages.ui.expanded, std::set<std::string>{"001:001:ATTITUDE"});

    // The open rows outlive the connection.
    protocol::FcState gone;
    backend.pending = {gone};
    frames();
    EXPECT_TRUE(drew("Connect to a MAVLink vehicle to see messages"));
    EXPECT_EQ(a.messages.ui.expanded.size(), 1u);
}

} // namespace

} // namespace app_status_messages_test
