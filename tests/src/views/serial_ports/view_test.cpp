#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/serial_ports/serial_ports.hpp"
#include "views/toolkit.hpp"

#include <gtest/gtest.h>

namespace views_serial_ports_view_test {

namespace {

// Drawn in the last frame, blanks ignored (table cells are spaced apart).
bool shown(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

namespace sp = views::serial_ports;
using protocol::Command;

// A write sent at once: the write, then its console line.
sp::Outcomes sent(const char* name, float value, std::uint8_t type, const char* line) {
    return {views::Send{Command::SetParam{name, value, type}},
            protocol::ConsoleLine{protocol::LogLevel::Info, line}};
}
// A write held for the operator's confirmation.
sp::Outcomes held(const char* name, float value, std::uint8_t type) {
    return {sp::ConfirmChange{name, value, type}};
}

protocol::FcState demo_like() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink (mock)";
    auto& p = fc.params.edit();
    p["SERIAL0_PROTOCOL"] = {.value = 2, .param_type = 2};
    p["SERIAL1_PROTOCOL"] = {.value = 2, .param_type = 2};
    p["SERIAL1_BAUD"] = {.value = 57, .param_type = 6};
    p["SERIAL1_OPTIONS"] = {.value = 0, .param_type = 4};
    p["SERIAL3_PROTOCOL"] = {.value = 5, .param_type = 2};
    p["SERIAL3_BAUD"] = {.value = 100, .param_type = 6};
    p["SERIAL12_BAUD"] = {.value = 115, .param_type = 6};
    return fc;
}

param_meta::ParamDefs definitions() {
    param_meta::ParamDefs defs;
    for (const char* name : {"SERIAL1_PROTOCOL", "SERIAL3_PROTOCOL"})
        defs[name].values = {{-1, "None"}, {1, "MAVLink1"}, {2, "MAVLink2"}, {5, "GPS"}};
    defs["SERIAL1_OPTIONS"].bitmask = {{0, "InvertRX"}, {1, "InvertTX"}, {2, "HalfDuplex"}};
    return defs;
}

class SerialPortsView : public ::testing::Test {
protected:
    SerialPortsView() { theme::apply_theme(theme::Theme::Light); }
    test_support::ImGuiFixture::Body body() {
        return [this] {
            auto now = sp::draw(fc, defs, has_backend, {});
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    ImVec2 at(std::string_view label, int occurrence = 0) {
        return test_support::expect_text_centre(ui, label, occurrence);
    }
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frames(2, body());
    }
    // Opens the dropdown showing `face` and clicks `entry` in its list (the list is drawn last).
    void pick(std::string_view face, std::string_view entry) {
        click(face);
        click(entry, -1);
    }
    // Opens the dropdown showing `face` and picks `entry` through the list's filter (long lists).
    void pick_typed(std::string_view face, std::string_view entry) {
        click(face);
        ui.type_text(entry, body());
        ui.press_key(ImGuiKey_Enter, body());
        ui.frames(1, body());
    }

    test_support::ImGuiFixture ui;
    protocol::FcState fc = demo_like();
    param_meta::ParamDefs defs = definitions();
    bool has_backend = true;
    sp::Outcomes out;
};

TEST_F(SerialPortsView, TableOfPortsInOrder) {
    fc.uart_labels = {{0, "OTG1"}};
    ui.frames(2, body());
    for (const char* line :
         {"Port Protocol Baud Options", "SERIAL0", "OTG1", "SERIAL1", "TELEM1", "2: MAVLink2",
          "57600", "None", "SERIAL3", "GPS1", "5: GPS", "SERIAL12", "115200"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(shown(line)) << ui.text();
    }
    // Port 3's code 100 is no listed baud: its rate in the dropdown, the code in the number field.
    EXPECT_FALSE(test_support::text_centre("?")) << ui.text();
    EXPECT_TRUE(test_support::text_centre("100000")) << ui.text();
    EXPECT_TRUE(test_support::text_centre("100", 1)) << ui.text();
    // Port 12 has neither protocol nor options: dashes, and no label.
    EXPECT_TRUE(shown("SERIAL12 — - 115200 ⏷ 115 -")) << ui.text();
    EXPECT_FALSE(ui.drew_text("Parameters still loading"));
    // Green dot on the connected MAVLink port 0, red on the GPS port without satellites.
    EXPECT_GT(ui.vertex_count(theme::to_u32(views::toolkit::green)), 0);
    EXPECT_GT(ui.vertex_count(theme::to_u32(views::toolkit::red)), 0);
    const auto dot = ui.colour_bounds(theme::to_u32(views::toolkit::red));
    ASSERT_TRUE(dot);
    ui.move_mouse(dot->center(), body());
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("No response")) << ui.text();
    EXPECT_TRUE(out.empty());
}

TEST_F(SerialPortsView, NoPortsAndLoadingNotes) {
    fc.params = {};
    fc.params.edit()["SYSID_THISMAV"] = {.value = 1};
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text(sp::no_ports_text)) << ui.text();
    fc.params_loading = true;
    fc.param_count = 812;
    ui.frames(2, body());
    EXPECT_TRUE(shown("Loading parameters… 1/812")) << ui.text();
    fc = demo_like();
    fc.params_loading = true;
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text(sp::loading_note)) << ui.text();
    EXPECT_TRUE(ui.drew_text("SERIAL1")) << ui.text();
}

TEST_F(SerialPortsView, PicksAreWrittenOnceAndMavlinkPortsWaitForConfirmation) {
    ui.frames(2, body());
    // The GPS port's protocol: at once.
    pick("5: GPS", "2: MAVLink2");
    EXPECT_EQ(out, sent("SERIAL3_PROTOCOL", 2, 2, "SERIAL3_PROTOCOL set to 2"));
    // The telemetry port's protocol and baud: held for confirmation.
    out.clear();
    pick("2: MAVLink2", "5: GPS");
    EXPECT_EQ(out, held("SERIAL1_PROTOCOL", 5, 2));
    out.clear();
    pick_typed("57600", "115200");
    EXPECT_EQ(out, held("SERIAL1_BAUD", 115, 6));
    // Picking the current value writes nothing.
    out.clear();
    pick_typed("115200", "115200");
    EXPECT_TRUE(out.empty());
}

TEST_F(SerialPortsView, DragWritesOnceWhenReleased) {
    ui.frames(2, body());
    const ImVec2 from = at("100", 1); // the number field, after the dropdown's "100000"
    ui.set_mouse_pos(from);
    ui.frames(1, body());
    ui.set_mouse_down(true);
    ui.frames(1, body());
    for (float dx = 10; dx <= 40; dx += 10) {
        ui.set_mouse_pos(ImVec2(from.x + dx, from.y));
        ui.frames(1, body());
    }
    EXPECT_TRUE(out.empty()) << "nothing while the drag lasts";
    ui.set_mouse_down(false);
    ui.frames(2, body());
    const std::vector<Command> commands = test_support::sent_commands(out);
    ASSERT_EQ(commands.size(), 1u);
    const auto* write = commands[0].get_if<Command::SetParam>();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->name, "SERIAL3_BAUD");
    EXPECT_GT(write->value, 100);
    ASSERT_EQ(out.size(), 2u) << "the write and its console line";
}

TEST_F(SerialPortsView, OptionTogglesEachWriteTheWholeMask) {
    ui.frames(2, body());
    click("None");
    EXPECT_TRUE(ui.drew_text("SERIAL1_OPTIONS")) << ui.text();
    click("1: InvertTX");
    click("2: HalfDuplex"); // the vehicle has not echoed the first toggle yet
    sp::Outcomes want = sent("SERIAL1_OPTIONS", 2, 4, "SERIAL1_OPTIONS set to 2");
    for (auto& o : sent("SERIAL1_OPTIONS", 6, 4, "SERIAL1_OPTIONS set to 6"))
        want.push_back(std::move(o));
    EXPECT_EQ(out, want);
    // The button toggles the popup closed.
    click("None");
    EXPECT_FALSE(ui.drew_text("HalfDuplex")) << ui.text();
}

} // namespace

} // namespace views_serial_ports_view_test
