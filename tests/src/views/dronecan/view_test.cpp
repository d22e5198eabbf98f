/*
 * Draws the DroneCAN view in a test ImGui frame and checks the text it shows and the commands it
 * returns. Each frame passes the fixture's bus, vehicle state and backend flag to the view and
 * appends the returned commands to one list. A test changes those fields between frames, clicks by
 * label and then looks at the drawn text or at the list. No vehicle answers here, so the effect of
 * a command has to be written into the state by hand.
 */
#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/dronecan/dronecan.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace views_dronecan_view_test {

namespace {

// Drawn in the last frame, blanks ignored (table cells are spaced apart).
bool shown(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

namespace dc = views::dronecan;
using protocol::Command;
using namespace std::chrono_literals;

const protocol::Instant t0 = protocol::Instant{} + 10000s;

// Node 10 was seen 2.9 s ago and is online, node 125 at 3.1 s is just past the limit, and node 7
// has never been seen. Mode 5 has no name and shows as a question mark.
protocol::FcState with_nodes() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    auto& can = fc.dronecan_state.edit();
    can.nodes[10] = {.name = "demo.autopilot",
                     .hw_version = "1.0",
                     .sw_version = "4.5.1",
                     .unique_id = "00112233445566778899AABBCCDDEEFF",
                     .last_seen = t0 - 2900ms,
                     .uptime_s = 3725,
                     .health = 2,
                     .mode = 5};
    can.nodes[125] = {.name = "demo.esc", .last_seen = t0 - 3100ms, .uptime_s = 10, .health = 3};
    can.nodes[7] = {};
    can.add_log_row({.source = "", .text = "armed", .time = t0 - 5s, .node_id = 10, .level = 0});
    can.add_log_row({.source = "esc",
                     .text = "temperature high",
                     .time = t0 - 1500s,
                     .node_id = 125,
                     .level = 3});
    return fc;
}

// The members are built before the constructor body runs, so the ImGui fixture already exists when
// the theme is applied.
class DroneCanView : public ::testing::Test {
protected:
    DroneCanView() { theme::apply_theme(theme::Theme::Light); }
    // The closure holds the fixture's pointer and not copies, so a change to the state takes
    // effect with the next frame.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            // Commands from each frame are kept, so one sent again on a later frame would break
            // the exact comparisons in the tests.
            const auto now = test_support::only_commands(
                dc::draw(bus, fc, theme::Theme::Light, has_backend, t0));
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    ImVec2 at(std::string_view label, int occurrence = 0) {
        return test_support::expect_text_centre(ui, label, occurrence);
    }
    // A failed ASSERT leaves this helper but not the calling test. The two extra frames let the
    // result of the click be drawn.
    void click(std::string_view label) {
        ASSERT_TRUE(test_support::click_text(ui, label, body()));
        ui.frames(2, body());
    }

    test_support::ImGuiFixture ui;
    // Index of the chosen bus, counted from 0 and changed by the view: 0 shows as CAN1.
    std::uint8_t bus = 0;
    protocol::FcState fc = with_nodes();
    bool has_backend = true;
    std::vector<Command> out;
};

TEST_F(DroneCanView, NodesAndLogRows) {
    ui.frames(2, body());
    // Node 125 has an uptime and a health value, yet its row shows dashes because it is offline.
    // The log entry that is 1500 s old shows the capped age.
    for (const char* line :
         {"DRONECAN NODES", "Bus: CAN1 ⏷ Connect", "ID Name Mode Health Uptime HW SW",
          "7 ? (offline) — — — — —", "10 demo.autopilot ? ERROR 01:02:05 1.0 4.5.1",
          "125 demo.esc (offline) — — — — —", "DEBUG MESSAGES",
          "999s node 125 ERROR esc temperature high", "5s node 10 DEBUG armed"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(shown(line)) << ui.text();
    }
    // ERROR, in red as readable on the current style.
    EXPECT_GT(
        ui.vertex_count(ImGui::ColorConvertFloat4ToU32(theme::text_vec4(views::toolkit::red))), 0);
    // The unique id is not part of the row; it appears as a tooltip once the mouse rests on the
    // software version.
    ui.move_mouse(at("4.5.1"), body());
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("UID 00112233445566778899AABBCCDDEEFF")) << ui.text();
}

TEST_F(DroneCanView, EmptyStatesBeforeAndDuringForwarding) {
    fc.dronecan_state = protocol::DroneCanState{};
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Connect to enumerate nodes")) << ui.text();
    EXPECT_FALSE(ui.drew_text("ID Name"));
    EXPECT_TRUE(ui.drew_text(dc::no_log_text)) << ui.text();
    // Forwarding alone is enough for the table header to appear, although no node is known yet.
    fc.dronecan_state.edit().forwarding = true;
    fc.dronecan_state.edit().bus = 1;
    ui.frames(2, body());
    EXPECT_TRUE(shown("ID Name Mode Health Uptime HW SW")) << ui.text();
    EXPECT_TRUE(ui.drew_text(dc::listening_text)) << ui.text();
}

TEST_F(DroneCanView, ConnectOnTheChosenBusThenDisconnect) {
    ui.frames(2, body());
    click("CAN1");
    click("CAN2"); // in the open list
    EXPECT_EQ(bus, 1);
    click("Connect");
    // The command numbers buses from 1, so index 1 is sent as bus 2.
    EXPECT_EQ(out, (std::vector<Command>{Command::DroneCanStart{.bus = 2}}));

    // While forwarding the chooser cannot be changed.
    out.clear();
    auto& can = fc.dronecan_state.edit();
    can.forwarding = true;
    can.bus = 2;
    can.frames_rx = 1234;
    ui.frames(2, body());
    EXPECT_TRUE(shown("Bus: CAN2 ⏷ Disconnect forwarding CAN2 — 1234 frames")) << ui.text();
    // CAN1 would be drawn if the list opened, since the closed chooser shows CAN2; its absence
    // proves that the click did nothing.
    click("CAN2");
    EXPECT_FALSE(ui.drew_text("CAN1")) << "the list did not open\n" << ui.text();
    click("Disconnect");
    EXPECT_EQ(out, (std::vector<Command>{Command::DroneCanStop{}}));
}

} // namespace

} // namespace views_dronecan_view_test
