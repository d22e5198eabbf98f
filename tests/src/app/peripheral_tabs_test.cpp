// The Relays, DroneCAN, VTX and Serial ports tabs driven through the frame loop: the demo vehicle's
// content reached through the tab strip, and the writes and commands of each tab sent over a fake
// link, with the confirmation window in front of a change to a port carrying MAVLink.
#include "app_fakes.hpp"
#include "mavlink/enums.hpp"
#include "native_link.hpp"
#include "tcp_vehicle.hpp"
#include "text_locator.hpp"
#include "views/toolkit.hpp"
#include "views/vtx/model.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace app_peripheral_tabs_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;
using protocol::Command;

class PeripheralTabs : public app_test::WholeWindow {
protected:
    // Types into the focused field (an open list's filter) and presses Enter, through the loop.
    void type_and_enter(std::string_view text) {
        f.ui.io().AddInputCharactersUTF8(std::string(text).c_str());
        frames(1);
        f.ui.set_key(ImGuiKey_Enter, true);
        frames(1);
        f.ui.set_key(ImGuiKey_Enter, false);
        frames(1);
    }
    static bool shown(std::string_view text) { return test_support::text_centre(text).has_value(); }
    // A fake link holding `fc` as the newest state, with the vehicle adopted.
    app_test::FakeBackend& link_with(protocol::FcState fc) {
        auto& backend = f.attach_backend();
        fc.detected_sysids = {{1, "Quadrotor"}};
        backend.pending = {std::move(fc)};
        frames();
        return backend;
    }
};

TEST_F(PeripheralTabs, DemoVehicleThroughTheTabStrip) {
    ASSERT_TRUE(start_demo_with_params());
    frames();
    click("SETUP");
    click("DRONECAN");
    ASSERT_EQ(a.shell.active_tab, Tab::DroneCan);
    for (const char* text : {"demo.autopilot", "demo.gnss", "demo.esc", "temperature high",
                             "RTK float, 18 sats", "Connect"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    click("RELAYS");
    EXPECT_TRUE(shown("Relay 6")) << f.ui.text();
    click("VTX");
    ASSERT_EQ(a.shell.active_tab, Tab::Vtx);
    // The demo has no VTX parameters: the tab says so.
    EXPECT_TRUE(f.ui.drew_text(views::vtx::no_vtx_text)) << f.ui.text();
    click("CONFIG");
    click("SERIAL PORTS");
    ASSERT_EQ(a.shell.active_tab, Tab::Serial);
    for (const char* text : {"SERIAL1", "TELEM1", "57600"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
}

TEST_F(PeripheralTabs, RelayAndDroneCanCommandsAreSent) {
    auto& backend = link_with(connected_state());
    a.shell.active_tab = Tab::Relays;
    frames();
    ASSERT_TRUE(
        test_support::click_text_in_row(f.ui, "ON", "Relay 6", body(), test_support::Frames::raw));
    EXPECT_EQ(backend.sent_of<Command::SetRelay>(),
              (std::vector<Command>{Command::SetRelay{.relay = 5, .state = true}}));

    a.shell.active_tab = Tab::DroneCan;
    a.peripherals.dronecan_bus = 1;
    frames();
    ASSERT_TRUE(test_support::click_text_in_row(f.ui, "Connect", "Bus:", body(),
                                                test_support::Frames::raw));
    EXPECT_EQ(backend.sent_of<Command::DroneCanStart>(),
              (std::vector<Command>{Command::DroneCanStart{.bus = 2}}));
}

TEST_F(PeripheralTabs, VtxWaitsForParametersThenWritesAGridPick) {
    protocol::FcState fc = connected_state();
    auto& backend = link_with(fc);
    a.shell.active_tab = Tab::Vtx;
    frames();
    EXPECT_TRUE(drew("Parameters required for this tab")) << f.ui.text();
    click("Fetch Parameters");
    EXPECT_EQ(backend.sent_of<Command::FetchParams>(),
              (std::vector<Command>{Command::FetchParams{}}));

    auto& p = fc.params.edit();
    p["VTX_ENABLE"] = {.value = 1, .param_type = 2};
    p["VTX_BAND"] = {.value = 0, .param_type = 2};
    p["VTX_CHANNEL"] = {.value = 0, .param_type = 2};
    p["VTX_FREQ"] = {.value = 5865, .param_type = 4};
    backend.pending = {fc};
    frames();
    click("5917"); // R 8
    EXPECT_EQ(backend.sent_of<Command::SetParam>(),
              (std::vector<Command>{Command::SetParam{"VTX_BAND", 4, 2},
                                    Command::SetParam{"VTX_CHANNEL", 7, 2},
                                    Command::SetParam{"VTX_FREQ", 5917, 4}}));
    ASSERT_FALSE(a.console.lines.empty());
    EXPECT_EQ(a.console.lines.back().text, "VTX Band R Ch 8 (5917 MHz)");
    EXPECT_EQ(a.peripherals.vtx.freq_input, "5917");
    // The fields start again from the vehicle's values on the next link.
    a.disconnect();
    frames();
    EXPECT_EQ(a.peripherals.vtx.freq_input, "");
}

TEST_F(PeripheralTabs, SerialChangeOfAMavlinkPortIsConfirmedOthersAreSentAtOnce) {
    protocol::FcState fc = connected_state();
    auto& p = fc.params.edit();
    p["SERIAL1_PROTOCOL"] = {.value = 2, .param_type = 2};
    p["SERIAL1_BAUD"] = {.value = 57, .param_type = 6};
    p["SERIAL3_PROTOCOL"] = {.value = 5, .param_type = 2};
    p["SERIAL3_BAUD"] = {.value = 38, .param_type = 6};
    auto& backend = link_with(fc);
    a.shell.active_tab = Tab::Serial;
    frames();

    // The GPS port's baud: sent and logged at once.
    click("38400");
    type_and_enter("115200");
    EXPECT_EQ(backend.sent_of<Command::SetParam>(),
              (std::vector<Command>{Command::SetParam{"SERIAL3_BAUD", 115, 6}}));
    EXPECT_EQ(a.console.lines.back().text, "SERIAL3_BAUD set to 115");

    // The telemetry port's baud: held for the confirmation window.
    backend.sent.clear();
    click("57600");
    type_and_enter("921600");
    EXPECT_TRUE(backend.sent_of<Command::SetParam>().empty());
    ASSERT_TRUE(a.dialogs.pending_serial_proto);
    EXPECT_EQ(a.dialogs.pending_serial_proto->name, "SERIAL1_BAUD");
    frames();
    EXPECT_TRUE(drew("Confirm Protocol Change")) << f.ui.text();
    EXPECT_TRUE(drew("Changing SERIAL1_BAUD may disconnect this session.")) << f.ui.text();
    click_last("Change"); // the button, after the window's title
    EXPECT_EQ(backend.sent_of<Command::SetParam>(),
              (std::vector<Command>{Command::SetParam{"SERIAL1_BAUD", 921, 6}}));
    EXPECT_FALSE(a.dialogs.pending_serial_proto);
}

// A GPS port's dot follows its receiver's report on the window's clock: green while the report is
// live, red ("No response") once it is more than 3 s old, though no snapshot came since and the
// last count is still in the state.
TEST_F(PeripheralTabs, SerialGpsPortStopsRespondingWhenItsReceiverGoesSilent) {
    protocol::FcState fc = connected_state();
    fc.params.edit()["SERIAL3_PROTOCOL"] = {.value = 5, .param_type = 2};
    fc.gps_raw_seen = true;
    fc.gps_fix = 3;
    fc.gps_sats = 12;
    fc.gps_raw_secs_ago = 0.0f;
    link_with(fc);
    a.shell.active_tab = Tab::Serial;
    frames();
    const auto dot = f.ui.colour_bounds(theme::to_u32(views::toolkit::green));
    ASSERT_TRUE(dot) << f.ui.text();
    f.ui.set_mouse_pos(dot->center());
    frames();
    EXPECT_TRUE(drew("Device responding")) << f.ui.text();

    // The pointer stays on the dot.
    f.clock.advance(3001ms);
    frames();
    EXPECT_EQ(a.state.gps_sats, 12);
    EXPECT_EQ(f.ui.vertex_count(theme::to_u32(views::toolkit::green)), 0);
    EXPECT_TRUE(drew("No response")) << f.ui.text();
    EXPECT_FALSE(drew("Device responding")) << f.ui.text();
}

TEST_F(PeripheralTabs, SerialGateWithoutConnection) {
    a.shell.active_tab = Tab::Serial;
    frames();
    EXPECT_TRUE(drew("Connect to a MAVLink vehicle to see serial port configuration"))
        << f.ui.text();
}

// Over a real socket: a vehicle with serial, relay and VTX parameters gets the tabs' writes as
// PARAM_SET, the relay switch as DO_SET_RELAY and the DroneCAN forwarding start as CAN_FORWARD.
class PeripheralTabsOverTcp : public app_test::WholeWindow {
protected:
    PeripheralTabsOverTcp() : WholeWindow(app_test::use_native_link) {}
};

TEST_F(PeripheralTabsOverTcp, WritesAndCommandsReachTheVehicle) {
    const std::vector<std::pair<const char*, float>> params = {
        {"SERIAL3_PROTOCOL", 5}, {"SERIAL3_BAUD", 38}, {"VTX_ENABLE", 1},
        {"VTX_BAND", 0},         {"VTX_CHANNEL", 0},   {"VTX_FREQ", 5865}};
    std::vector<std::uint8_t> values;
    for (std::size_t i = 0; i < params.size(); ++i) {
        mavlink::msg::ParamValue v;
        std::memcpy(v.param_id.data(), params[i].first, std::strlen(params[i].first));
        v.param_value = params[i].second;
        v.param_type = 2;
        v.param_count = static_cast<std::uint16_t>(params.size());
        v.param_index = static_cast<std::uint16_t>(i);
        const auto frame = mavlink::encode_v2(1, 1, static_cast<std::uint8_t>(i + 1), v);
        values.insert(values.end(), frame.begin(), frame.end());
    }
    // The vehicle reports its parameters once, when the station first speaks.
    std::atomic<bool> reported{false};
    test_support::TcpVehicle vehicle([&](const mavlink::Frame&) {
        if (!reported.exchange(true)) vehicle.send(values);
    });
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle.port()));

    auto received = [&](const std::function<bool(const mavlink::Frame&)>& match) {
        const auto frames = vehicle.received();
        return std::ranges::any_of(frames, match);
    };
    auto param_set = [](const char* name, float value) {
        return [=](const mavlink::Frame& frame) {
            const auto set = mavlink::decode_as<mavlink::msg::ParamSet>(frame);
            return set &&
                   std::string(set->param_id.data(), strnlen(set->param_id.data(), 16)) == name &&
                   set->param_value == value;
        };
    };
    auto command = [](std::uint16_t id, float param1) {
        return [=](const mavlink::Frame& frame) {
            const auto cmd = mavlink::decode_as<mavlink::msg::CommandLong>(frame);
            return cmd && cmd->command == id && cmd->param1 == param1;
        };
    };
    // The vehicle has no FTP: the download ends when the packed-file request gives up, and until
    // then the loading window covers the tabs.
    ASSERT_TRUE(wait_for([&] {
        return a.state.connected && a.state.params->size() == 6 && !a.state.params_loading;
    })) << f.ui.text();

    a.shell.active_tab = Tab::Serial;
    ASSERT_TRUE(wait_for([&] { return drew("38400"); })) << f.ui.text();
    click("38400");
    f.ui.io().AddInputCharactersUTF8("115200");
    frames(1);
    f.ui.set_key(ImGuiKey_Enter, true);
    frames(1);
    f.ui.set_key(ImGuiKey_Enter, false);
    EXPECT_TRUE(wait_for([&] { return received(param_set("SERIAL3_BAUD", 115)); }));

    a.shell.active_tab = Tab::Vtx;
    ASSERT_TRUE(wait_for([&] { return drew("5658"); })) << f.ui.text();
    click("5658"); // R 1
    EXPECT_TRUE(wait_for([&] {
        return received(param_set("VTX_BAND", 4)) && received(param_set("VTX_CHANNEL", 0)) &&
               received(param_set("VTX_FREQ", 5658));
    })) << f.ui.text();

    a.shell.active_tab = Tab::Relays;
    ASSERT_TRUE(wait_for([&] { return drew("Relay 1"); })) << f.ui.text();
    frames(2); // the grid's columns fit their content from the second frame on
    ASSERT_TRUE(
        test_support::click_text_in_row(f.ui, "ON", "Relay 6", body(), test_support::Frames::raw));
    EXPECT_TRUE(wait_for([&] { return received(command(181, 5)); })); // DO_SET_RELAY, index 5

    a.shell.active_tab = Tab::DroneCan;
    ASSERT_TRUE(wait_for([&] { return drew("Connect"); })) << f.ui.text();
    frames(2);
    ASSERT_TRUE(test_support::click_text_in_row(f.ui, "Connect", "Bus:", body(),
                                                test_support::Frames::raw));
    EXPECT_TRUE(
        wait_for([&] { return received(command(mavlink::enums::MAV_CMD_CAN_FORWARD, 1)); }));
    EXPECT_TRUE(wait_for([&] { return drew("forwarding CAN1"); })) << f.ui.text();
    a.disconnect();
}

} // namespace

} // namespace app_peripheral_tabs_test
