// The gates the tabs show in their place: the text alone when there is no link, the link does not
// carry MAVLink or no vehicle answers, and the shared parameter gate where a tab needs the
// parameters. One table over the tabs; each tab's own screens stay in its view test.
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "outcome_lists.hpp"
#include "ui/theme.hpp"
#include "views/calibration/calibration.hpp"
#include "views/dronecan/dronecan.hpp"
#include "views/osd/osd.hpp"
#include "views/rcin/rcin.hpp"
#include "views/relays/relays.hpp"
#include "views/sensors/sensors.hpp"
#include "views/serial_ports/serial_ports.hpp"
#include "views/servos/servos.hpp"
#include "views/status/status.hpp"
#include "views/toolkit.hpp"
#include "views/vtx/vtx.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views_tab_gates_test {

namespace {

using protocol::Command;
using Commands = std::vector<Command>;
using namespace std::chrono_literals;

const protocol::Instant t0 = protocol::Instant{} + 10000s;

// A vehicle every tab draws its body for: connected over MAVLink, with the parameters each tab
// reads and DroneCAN nodes. The gates are checked on this snapshot made stale (a link gone, a
// vehicle that stopped answering), so they have to hide what it still holds.
protocol::FcState full_vehicle() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    auto& p = fc.params.edit();
    for (const char* name :
         {"AHRS_ORIENTATION", "COMPASS_DEV_ID", "GPS_TYPE", "OSD_TYPE", "OSD1_ENABLE", "RC6_OPTION",
          "RELAY1_PIN", "SERIAL1_PROTOCOL", "SERVO1_FUNCTION", "VTX_ENABLE", "VTX_FREQ"})
        p[name] = {.value = 1, .param_type = 2};
    fc.dronecan_state.edit().nodes[10] = {.name = "demo.autopilot", .last_seen = t0 - 1s};
    return fc;
}

// One tab: how to draw it, the title its body shows, and which gates it has (none: the tab
// draws something else in that case, checked in its own view test).
struct Tab {
    const char* name;
    std::function<Commands(const protocol::FcState&, bool has_backend)> draw;
    std::string_view title;
    std::optional<std::string_view> no_backend;
    std::optional<std::string_view> not_mavlink; // on a radio link that sent no parameters
    std::optional<std::string_view> not_connected;
    bool params_gate = false; // the shared gate while the vehicle's parameters are not held
};

TEST(TabGates, EachGateShowsItsTextAloneAndSendsNothing) {
    const auto light = theme::Theme::Light;
    views::servos::ServoTabState servos;
    views::vtx::State vtx;
    views::sensors::State sensors;
    views::osd::OsdUiState osd;
    views::calibration::CalibrationUi calibration;
    std::uint8_t bus = 0;
    const param_meta::ParamDefs defs;
    const auto calibration_now = timebase::SteadyTime(std::chrono::hours(24));
    using test_support::sent_commands;

    const Tab tabs[] = {
        {"servos",
         [&](const auto& fc, bool link) {
             return sent_commands(views::servos::draw(servos, fc, light, link));
         },
         "SERVO OUTPUTS", views::servos::no_backend_text, views::servos::not_mavlink_text},
        {"rc inputs",
         [&](const auto& fc, bool link) {
             return sent_commands(views::rcin::draw(fc, light, link));
         },
         "RC_CHANNELS", views::rcin::no_backend_text, views::rcin::not_mavlink_text},
        {"relays",
         [&](const auto& fc, bool link) {
             return sent_commands(views::relays::draw(fc, light, link));
         },
         "RELAY CONTROL", views::relays::no_backend_text, views::relays::not_mavlink_text},
        {"dronecan",
         [&](const auto& fc, bool link) {
             return sent_commands(views::dronecan::draw(bus, fc, light, link, t0));
         },
         "DRONECAN NODES", views::dronecan::no_backend_text, views::dronecan::not_mavlink_text},
        {"vtx",
         [&](const auto& fc, bool link) {
             return sent_commands(views::vtx::draw(vtx, fc, defs, light, link));
         },
         "VIDEO TRANSMITTER", views::vtx::no_backend_text, views::vtx::not_mavlink_text,
         std::nullopt, true},
        {"serial ports",
         [&](const auto& fc, bool link) {
             return sent_commands(views::serial_ports::draw(fc, defs, link, t0));
         },
         "SERIAL1", std::nullopt, std::nullopt, views::serial_ports::not_connected_text, true},
        {"osd",
         [&](const auto& fc, bool link) {
             return sent_commands(views::osd::draw(
                 osd, {.fc = fc, .definitions = defs, .theme = light, .has_backend = link}));
         },
         "SCREEN 1", views::osd::no_backend_text},
        {"calibration",
         [&](const auto& fc, bool) {
             return sent_commands(
                 views::calibration::draw(calibration, fc, light, calibration_now));
         },
         "BOARD ORIENTATION", std::nullopt, views::calibration::not_mavlink_text,
         views::calibration::not_connected_text},
        {"sensors",
         [&](const auto& fc, bool link) {
             return sent_commands(views::sensors::draw(sensors, fc, light, link, t0));
         },
         "COMPASS", std::nullopt, std::nullopt, views::sensors::not_connected_text},
        {"status",
         [&](const auto& fc, bool) { return sent_commands(views::status::draw(fc, 0, {})); },
         "VEHICLE", std::nullopt, std::nullopt, views::status::not_connected_text},
    };

    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.name);
        test_support::ImGuiFixture ui;
        theme::apply_theme(light);
        protocol::FcState fc = full_vehicle();
        bool has_backend = true;
        Commands sent;
        const test_support::ImGuiFixture::Body body = [&] {
            const Commands now = tab.draw(fc, has_backend);
            sent.insert(sent.end(), now.begin(), now.end());
        };
        // Draws the case and checks that the gate's text is all the tab drew.
        const auto expect_alone = [&](std::string_view situation, std::string_view text) {
            SCOPED_TRACE(situation);
            ui.frames(2, body);
            EXPECT_EQ(ui.text(), std::string(text) + "\n");
            EXPECT_TRUE(sent.empty());
        };

        ui.frames(2, body);
        EXPECT_TRUE(ui.drew_text(tab.title)) << "the body, no gate:\n" << ui.text();
        sent.clear();

        if (tab.no_backend) {
            has_backend = false;
            expect_alone("no link", *tab.no_backend);
            has_backend = true;
        }
        if (tab.not_mavlink) {
            fc.protocol = "CRSF (RC Radio)";
            fc.params = protocol::ParamTable{};
            expect_alone("not MAVLink", *tab.not_mavlink);
            fc = full_vehicle();
        }
        if (tab.not_connected) {
            fc.connected = false;
            expect_alone("no vehicle", *tab.not_connected);
            fc = full_vehicle();
        }
        if (tab.params_gate) {
            SCOPED_TRACE("no parameters");
            fc.params = protocol::ParamTable{};
            ui.frames(2, body);
            EXPECT_TRUE(ui.drew_text(views::toolkit::params_gate_prompt)) << ui.text();
            EXPECT_FALSE(ui.drew_text(tab.title)) << ui.text();
            EXPECT_TRUE(sent.empty());
            ASSERT_TRUE(test_support::click_text(ui, "Fetch Parameters", body));
            EXPECT_EQ(sent, Commands{Command::FetchParams{}});
        }
    }
}

} // namespace

} // namespace views_tab_gates_test
