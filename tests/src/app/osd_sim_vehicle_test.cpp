// The OSD tab against the simulated vehicle on a loopback TCP port, through the real link worker:
// edits staged in the tab are written by WRITE, stored by the vehicle and un-staged by its echo.
#include "app/app.hpp"
#include "native_link.hpp"
#include "sim_vehicle_server.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace app_osd_sim_vehicle_test {

namespace {

using namespace std::chrono_literals;

class OsdOverTcp : public app_test::WholeWindow {
protected:
    OsdOverTcp() : WholeWindow(app_test::use_native_link) {}
};

TEST_F(OsdOverTcp, StagedEditsAreWrittenAndConfirmedByTheVehicle) {
    auto vehicle = test_support::SimVehicleServer::start();
    ASSERT_TRUE(vehicle) << vehicle.error();
    a.shell.active_tab = app::Tab::Osd;
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", (*vehicle)->port()));
    ASSERT_TRUE(wait_for([&] {
        return a.state.connected && !a.state.params_loading && a.state.param_count != 0 &&
               a.state.params->size() == a.state.param_count;
    })) << f.ui.text();
    frames();

    click("SCREEN 2 (off)");
    click("Screen enabled");
    // The "On" box of an item that is off: in the On column, on the item's row.
    const auto on = test_support::text_centre("On");
    const auto item = test_support::text_centre("Airspeed sensor 1");
    ASSERT_TRUE(on && item) << f.ui.text();
    click_at(ImVec2(on->x, item->y));
    frames(1); // the top row drew before the box was released
    ASSERT_EQ(a.osd.ui.staged, (views::osd::Staged{{"OSD2_ASPD1_EN", 1}, {"OSD2_ENABLE", 1}}));
    click("WRITE 2 CHANGES");

    // Stored by the vehicle, echoed, and so no longer staged.
    ASSERT_TRUE(wait_for([&] {
        const auto screen = (*vehicle)->param("OSD2_ENABLE");
        const auto item = (*vehicle)->param("OSD2_ASPD1_EN");
        return screen && screen->value == 1 && item && item->value == 1 && a.osd.ui.staged.empty();
    })) << f.ui.text();
    frames();
    EXPECT_TRUE(drew("SCREEN 2 ")) << f.ui.text();
    EXPECT_FALSE(drew("SCREEN 2 (off)"));
    EXPECT_FALSE(drew("WRITE 1 CHANGE"));
    std::size_t sets = 0;
    for (const auto& r : (*vehicle)->received())
        if (r.name == "PARAM_SET") ++sets;
    EXPECT_EQ(sets, 2u); // one each: the echo arrived before any retry
    a.disconnect();
}

} // namespace

} // namespace app_osd_sim_vehicle_test
