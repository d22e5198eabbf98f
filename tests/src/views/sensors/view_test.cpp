/*
 * Draws the sensors tab and checks its guard screens, its sections and their folding, and the
 * parameter request its buttons return. The body passes state, fc and has_backend to sn::draw and
 * collects the outcomes in out. state belongs to the fixture and carries the folded sections from
 * one frame to the next, so a click shows its effect only once another frame is drawn. Widgets are
 * found by their text in the latest frame, which includes the arrow that changes when a section is
 * folded.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/sensors/sensors.hpp"

#include <gtest/gtest.h>

namespace views_sensors_view_test {

namespace {

namespace sn = views::sensors;
using protocol::Command;

bool drew(std::string_view text) {
    return test_support::text_centre(text).has_value();
}

// Holds exactly five parameters, and the loading test expects 5/900, so adding one here changes
// that text. SERIAL1 does not have the GPS protocol, which is why the receiver's row shows dashes
// for port and baud rate.
protocol::FcState demo_like() {
    protocol::FcState fc;
    fc.connected = true;
    auto& p = fc.params.edit();
    p["COMPASS_DEV_ID"].value = 97539; // HMC5883 on CAN 0 at 0x7D
    p["ARSPD_TYPE"].value = 1;
    p["GPS_TYPE"].value = 2;
    p["SERIAL1_PROTOCOL"].value = 2;
    p["CAN_P1_DRIVER"].value = 0;
    fc.i2c_errors = 3;
    return fc;
}

class SensorsView : public ::testing::Test {
protected:
    SensorsView() { theme::apply_theme(theme::Theme::Light); }
    test_support::ImGuiFixture::Body body() {
        return [this] {
            auto now = sn::draw(state, fc, theme::Theme::Light, has_backend, {});
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    void click(std::string_view label) {
        ASSERT_TRUE(test_support::click_text(ui, label, body()));
        ui.frame(body());
    }

    test_support::ImGuiFixture ui;
    sn::State state;
    protocol::FcState fc = demo_like();
    bool has_backend = true;
    sn::Outcomes out;
};

TEST_F(SensorsView, GuardsBeforeTheInventory) {
    fc.params_loading = true;
    fc.param_count = 900;
    ui.frame(body());
    EXPECT_TRUE(ui.drew_text("Loading parameters… 5/900")) << ui.text();

    fc.params_loading = false;
    fc.params = protocol::ParamTable{};
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Parameters required to scan sensors"));
    click("Fetch Parameters");
    EXPECT_EQ(out, (sn::Outcomes{views::Send{Command::FetchParams{}}}));

    out.clear();
    has_backend = false; // the button is drawn but disabled
    ui.frames(2, body());
    // The helper fails if the label is not drawn, so an empty out means that the button was there
    // and did nothing.
    click("Fetch Parameters");
    EXPECT_TRUE(out.empty());
}

TEST_F(SensorsView, SectionsRowsAndDiagnostics) {
    ui.frames(2, body());
    for (const char* text :
         {"▼ I2C SENSORS (1)", "Airspeed MS4525 (not detected) I2C:1 0x00", "I2C errors: 3",
          "▼ SPI SENSORS (0)", "No sensors detected on this bus", "▼ CAN SENSORS (1)",
          "Compass HMC5883 CAN:0 0x7D", "— CAN1: None", "▼ UART SENSORS (1)", "GPS1 uBlox — — 0",
          "DIAGNOSTICS", "Primary IMU: 1 Compass: 1 Baro: 1", "Board Temp —"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    click("Refresh Params");
    EXPECT_EQ(out, (sn::Outcomes{views::Send{Command::FetchParams{}}}));
}

TEST_F(SensorsView, CollapsedSectionHidesItsGridAndLines) {
    ui.frames(2, body());
    // Measured while the section above is still open, for comparison after the fold. The text
    // leaves out the arrow and so matches a header in either state.
    const float spi_open = test_support::text_centre("SPI SENSORS")->y;
    click("▼ I2C SENSORS (1)");
    EXPECT_TRUE(state.collapsed[0]);
    EXPECT_TRUE(drew("▶ I2C SENSORS (1)"));
    EXPECT_FALSE(drew("MS4525"));
    EXPECT_FALSE(drew("I2C errors"));
    // Nothing of the section is left between the header and the next one: no extra gap either.
    const float header = test_support::text_centre("I2C SENSORS")->y;
    const float spi = test_support::text_centre("SPI SENSORS")->y;
    EXPECT_LT(spi, spi_open);
    // Moving up alone would also pass with a leftover gap; less than two text lines between the
    // headers rules that out.
    EXPECT_LT(spi - header, ImGui::GetTextLineHeight() * 2);

    click("▼ CAN SENSORS (1)");
    EXPECT_FALSE(drew("CAN1: None"));
    click("▶ I2C SENSORS (1)");
    EXPECT_TRUE(drew("I2C errors: 3"));
    // Opening the first section again leaves the third one folded: each has its own flag.
    EXPECT_TRUE(state.collapsed[2]);
}

} // namespace

} // namespace views_sensors_view_test
