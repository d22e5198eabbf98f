// The central panel's tab dispatcher driven through the frame loop: the Parameters tab over the
// demo and a fake link, its outcomes, the disabled tab of a telemetry-only link and the Map
// tab's last GPS fix.
#include "app/chrome/chrome.hpp"
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "views/parameters/parameters.hpp"
#include "whole_window.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>

namespace app_dispatch_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;

class Dispatch : public app_test::WholeWindow {
protected:
    std::size_t fetches(const app_test::FakeBackend& backend) const {
        return static_cast<std::size_t>(
            std::count_if(backend.sent.begin(), backend.sent.end(), [](const auto& c) {
                return c.template get_if<protocol::Command::FetchParams>() != nullptr;
            }));
    }
};

TEST_F(Dispatch, DemoParametersArriveInTheTab) {
    a.shell.active_tab = Tab::Parameters;
    a.start_demo();
    for (int i = 0; i < 200 && !drew("ALL (672)"); ++i) {
        f.ui.raw_frame(body());
        f.clock.advance(100ms);
    }
    EXPECT_TRUE(drew("ALL (672)")) << f.ui.text();
    EXPECT_EQ(a.state.params.size(), 672u);
}

TEST_F(Dispatch, ParameterOutcomesGoThroughTheLink) {
    a.shell.active_tab = Tab::Parameters;
    auto& backend = f.attach_backend();
    backend.pending = {connected_state()};
    frames();
    click("Fetch Params");
    EXPECT_EQ(fetches(backend), 1u);

    // The same tab on a telemetry-only link is drawn, but nothing in it reacts.
    auto crsf = connected_state("CRSF");
    crsf.telemetry_only = true;
    backend.pending = {crsf};
    frames();
    ASSERT_TRUE(drew("Fetch Params"));
    click("Fetch Params");
    EXPECT_EQ(fetches(backend), 1u);
}

TEST_F(Dispatch, CommandsWithoutALinkAreDroppedSilently) {
    a.shell.active_tab = Tab::Parameters;
    frames();
    EXPECT_TRUE(drew("Connect to a flight controller to view parameters"));
    const auto console = a.console.lines;
    app::Frame frame{.now = f.clock.steady(), .repaint_after = std::nullopt};
    a.process_param_outcomes(
        views::parameters::Outcomes{views::Send{protocol::Command::FetchParams{}}}, frame);
    frames(1);
    EXPECT_EQ(a.console.lines, console);
    EXPECT_FALSE(a.console.status.set_at);
}

// A file chooser asked for by the tab is opened by the application; its answer comes back to the
// tab on a later frame (taken only while the tab is drawn) and the file opens for editing.
TEST_F(Dispatch, ParameterFileChooserAnswersComeBackToTheTab) {
    auto chooser = std::make_unique<file_dialog::FakeDialogs>();
    file_dialog::FakeDialogs& fake = *chooser;
    a.parameters.dialogs = std::move(chooser);
    a.shell.active_tab = Tab::Parameters;
    frames();
    click("Open .param file...");
    ASSERT_TRUE(fake.open_request);
    EXPECT_EQ(fake.open_request->purpose, views::parameters::dialog_open_session);

    const auto path = f.tmp.path() / "quad.param";
    std::ofstream(path) << "MOT_THST_HOVER,0.3\nRTL_ALT,1500\n";
    fake.answer(path);
    a.shell.active_tab = Tab::Status;
    frames();
    EXPECT_FALSE(a.parameters.file_session) << "the answer waits for the tab";
    a.shell.active_tab = Tab::Parameters;
    frames();
    ASSERT_TRUE(a.parameters.file_session);
    EXPECT_EQ(a.parameters.file_session->path, path);
    EXPECT_TRUE(drew("RTL_ALT"));
}

// The chosen file is read by a job, not by the frame that took the answer; the tab shows the
// file on the frame after the job finished.
TEST_F(Dispatch, AChosenParameterFileIsReadOffTheFrameAndShowsAFrameLater) {
    app_test::HeldJobs held{.name = "param-file"};
    a.services.spawn = held.starter();
    auto chooser = std::make_unique<file_dialog::FakeDialogs>();
    file_dialog::FakeDialogs& fake = *chooser;
    a.parameters.dialogs = std::move(chooser);
    a.shell.active_tab = Tab::Parameters;
    frames();
    click("Open .param file...");
    const auto path = f.tmp.path() / "quad.param";
    fake.answer(path);
    frames();
    ASSERT_EQ(held.held.size(), 1u);
    EXPECT_FALSE(a.parameters.file_session);
    EXPECT_TRUE(drew("Connect to a flight controller to view parameters"));

    std::ofstream(path) << "MOT_THST_HOVER,0.3\nRTL_ALT,1500\n"; // written after the answer
    held.run_next();
    frames(1);
    ASSERT_TRUE(a.parameters.file_session);
    frames(1);
    EXPECT_TRUE(drew("RTL_ALT")) << f.ui.text();
}

TEST_F(Dispatch, MapTabKeepsTheLastGpsFix) {
    struct Case {
        const char* name;
        Tab tab;
        std::uint8_t fix;
        bool kept;
    };
    const Case cases[] = {
        {"3D fix on the map", Tab::Map, 3, true},
        {"2D fix on the map", Tab::Map, 2, true},
        {"no fix on the map", Tab::Map, 1, false},
        {"3D fix on another tab", Tab::Status, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.map.last_fix_lat = 1;
        a.map.last_fix_lon = 2;
        a.shell.active_tab = c.tab;
        a.state.gps_fix = c.fix;
        a.state.gps_lat = 50.5;
        a.state.gps_lon = 30.25;
        frames(1);
        EXPECT_EQ(a.map.last_fix_lat, c.kept ? 50.5 : 1.0);
        EXPECT_EQ(a.map.last_fix_lon, c.kept ? 30.25 : 2.0);
    }
}

} // namespace

} // namespace app_dispatch_test
