/*
 * Draws the message inspector frame by frame on a fixed vehicle state and checks the visible text
 * together with the set of opened rows. The fixture's body hands the same state object to each
 * draw, so clicks and typing in one frame shape the next. When a change becomes visible depends on
 * its source: a row click shows one frame later, "Expand all" in the same frame.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "views/inspector/inspector.hpp"

#include <gtest/gtest.h>

namespace views_inspector_view_test {

namespace {

// Whether the last frame drew `text`, blanks ignored (their widths differ between fonts).
bool drew(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

namespace in = views::inspector;

// Builds three messages of system 1. Only component 1 is named on the bus, so the row of component
// 154 has to get its label from the id. That message also has no fields, which the "(no fields)"
// check relies on.
protocol::FcState with_messages() {
    protocol::FcState fc;
    fc.connected = true;
    auto& table = fc.msg_table.edit();
    auto add = [&](std::uint8_t sys, std::uint8_t comp, const char* name,
                   std::vector<protocol::MavField> fields) {
        protocol::MavMsgEntry e;
        e.sysid = sys;
        e.compid = comp;
        e.count = 12;
        e.rate_hz = 4;
        e.bps = 120;
        e.fields = std::move(fields);
        table[fmt::format("{:03}:{:03}:{}", sys, comp, name)] = std::move(e);
    };
    add(1, 1, "ATTITUDE", {{"roll", "0.012", "float", "rad"}, {"pitch", "-0.003", "float", "rad"}});
    add(1, 1, "GPS_RAW_INT", {{"fix_type", "3", "enum", ""}});
    add(1, 154, "GIMBAL_DEVICE_ATTITUDE_STATUS", {});
    fc.bus_systems = {{{1, 1}, "1:1 Quadrotor (ArduPilot)"}};
    return fc;
}

class InspectorView : public ::testing::Test {
protected:
    test_support::ImGuiFixture::Body body() {
        return [this] { in::draw(state, fc); };
    }

    test_support::ImGuiFixture ui;
    protocol::FcState fc = with_messages();
    in::State state;
};

TEST_F(InspectorView, NotConnectedLeavesTheStateAlone) {
    fc.connected = false;
    // A lost connection hides the table but must not forget which rows were open.
    state.expanded = {"001:001:ATTITUDE"};
    ui.frame(body());
    EXPECT_EQ(ui.text(), std::string(in::not_connected_text) + "\n");
    EXPECT_EQ(state.expanded.size(), 1u);
}

TEST_F(InspectorView, RowsWithComponentLabels) {
    ui.frames(2, body());
    EXPECT_TRUE(drew("3 entries"));
    EXPECT_TRUE(drew("▶ sys1 Quadrotor (ArduPilot) ATTITUDE 4.0 Hz 120 B/s #12")) << ui.text();
    EXPECT_TRUE(drew("sys1 gimbal1 GIMBAL_DEVICE_ATTITUDE_STATUS"));
}

TEST_F(InspectorView, RowClickShowsFieldsFromTheNextFrame) {
    ui.frames(2, body());
    // "ATTITUDE" alone also occurs in the gimbal message's name, so the end of the component label
    // is included to hit the right row.
    ASSERT_TRUE(test_support::click_text(ui, "(ArduPilot) ATTITUDE", body()));
    EXPECT_TRUE(state.expanded.contains("001:001:ATTITUDE"));
    EXPECT_FALSE(drew("roll")); // the frame of the click still shows the row closed
    ui.frame(body());
    EXPECT_TRUE(drew("▼ sys1"));
    EXPECT_TRUE(drew("roll 0.012 rad")) << ui.text();

    ASSERT_TRUE(test_support::click_text(ui, "(ArduPilot) ATTITUDE", body()));
    EXPECT_FALSE(state.expanded.contains("001:001:ATTITUDE"));
    EXPECT_TRUE(drew("roll")); // the closing frame still shows the fields
    ui.frame(body());
    EXPECT_FALSE(drew("roll"));
}

TEST_F(InspectorView, FilterThenExpandAllOpensOnlyVisibleRows) {
    state.filter = "gimbal";
    state.expanded = {"001:001:GPS_RAW_INT"};
    ui.frames(2, body());
    EXPECT_TRUE(drew("3 entries")); // the total, not the filtered count
    // With the rate behind it, this text fits only the ATTITUDE row; in the gimbal row "_STATUS"
    // comes between.
    EXPECT_FALSE(drew("ATTITUDE 4.0"));
    ASSERT_TRUE(test_support::click_text(ui, "Expand all", body()));
    EXPECT_EQ(state.expanded, (std::set<std::string>{"001:001:GPS_RAW_INT",
                                                     "001:154:GIMBAL_DEVICE_ATTITUDE_STATUS"}));
    EXPECT_TRUE(drew("(no fields)")); // the same frame shows the result

    // The filter has to go first, because "Collapse all" closes visible rows only and GPS_RAW_INT
    // would otherwise stay open.
    state.filter.clear();
    ui.frame(body());
    ASSERT_TRUE(test_support::click_text(ui, "Collapse all", body()));
    EXPECT_TRUE(state.expanded.empty());
}

TEST_F(InspectorView, TypedFilterIsKept) {
    ui.frames(2, body());
    // The empty filter box shows this hint, so clicking the hint gives the box the keyboard focus.
    ASSERT_TRUE(test_support::click_text(ui, "e.g. ATTITUDE", body()));
    ui.type_text("sys1 comp154", body());
    ui.frame(body());
    EXPECT_EQ(state.filter, "sys1 comp154");
    EXPECT_FALSE(drew("GPS_RAW_INT"));
    EXPECT_TRUE(drew("GIMBAL_DEVICE_ATTITUDE_STATUS"));
}

} // namespace

} // namespace views_inspector_view_test
