// The PID tab drawn headless: the top bar's actions, the plots' following and the gestures that
// stop it, and the rate-gain editor's rows, Write and Revert.
#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/pid/model.hpp"
#include "views/pid/pid.hpp"

#include <gtest/gtest.h>

namespace views_pid_view_test {

namespace {

using namespace std::chrono_literals;
using protocol::Command;
using views::pid::PidAxis;
using views::pid::PidView;

// The tests find drawn items by exact vertex colour. These values have to equal the ones the view
// draws with, or the vertex counts drop to zero and rate_plot() finds nothing.
constexpr ImU32 blue = IM_COL32(60, 160, 255, 255);
constexpr ImU32 red = IM_COL32(255, 80, 80, 255);
constexpr ImU32 staged_green = IM_COL32(60, 180, 60, 255);

// Holds all the state the tab works on, so a test can set it up before a frame and inspect it
// afterwards. The usual order is to prepare fc, feed samples, run a frame, then act with the
// mouse, because clicks and plot positions are looked up in what has been drawn. GoogleTest builds
// a new fixture for each test, so nothing carries over.
class PidView_ : public ::testing::Test {
protected:
    PidView_() {
        theme::apply_theme(theme::Theme::Dark);
        fc.connected = true;
        fc.board = "Quadrotor";
        auto& params = fc.params.edit();
        params["ATC_RAT_RLL_P"] = {.value = 0.135f, .param_type = 9};
        params["ATC_RAT_RLL_I"] = {.value = 0.135f, .param_type = 9};
        params["ATC_RAT_RLL_D"] = {.value = 0.0036f, .param_type = 9};
        params["ATC_RAT_PIT_P"] = {.value = 0.135f, .param_type = 9};
    }
    // Appends each frame's commands instead of replacing them. A click takes several frames, and
    // the command may come from any of them.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            const auto now =
                test_support::sent_commands(views::pid::draw(ui_state, histories, fc, parameters));
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    // The extra frame redraws the tab with the state the click changed, so drew() sees the new
    // labels. A failed ASSERT_TRUE leaves this helper only; the test itself goes on.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frame(body());
    }
    // The actual rate is a sawtooth from 0 to 6 times rate against a constant desired rate, so the
    // actual line has some height. Which value comes last depends on the count: after 100 samples,
    // 99 % 7 = 1 gives exactly rate.
    void feed(int samples, float rate = 10) {
        for (int i = 0; i < samples; ++i) {
            fc.roll_rate = rate * static_cast<float>(i % 7);
            fc.des_roll_rate = rate;
            views::pid::push_samples(histories, fc);
        }
    }
    bool drew(std::string_view text) const { return test_support::text_centre(text).has_value(); }
    // The screen rectangle of the rate plot's area, from its blue line's vertices.
    test_support::ItemRect rate_plot() const {
        const auto box = ui.colour_bounds(blue);
        EXPECT_TRUE(box) << "no rate line drawn";
        return box.value_or(test_support::ItemRect{});
    }

    test_support::ImGuiFixture ui;
    views::pid::PidUiState ui_state;
    views::pid::Histories histories;
    protocol::FcState fc;
    // The gain editor stages into the Parameters tab's state, so both show the same edits.
    views::parameters::ParametersUiState parameters;
    // Commands from all frames so far, in the order sent.
    std::vector<Command> out;
};

TEST_F(PidView_, RatesViewDrawsLinesLegendsAndTheGainColumn) {
    // The last of 100 samples has an actual rate of 10, equal to the desired one, hence the error
    // of 0.0 in the readout expected below.
    feed(100);
    ui.frame(body());
    for (const char* text :
         {"Rates", "Tuning", "Airspeed", "Axis:", "Roll", "Pitch", "Yaw", "⏸ Pause", "Live",
          "Clear", "Roll Rate (°/s)", "Roll actual", "Roll desired", "Error (desired - actual)",
          "error", "Roll Gains", "actual: 10.0°/s  desired: 10.0°/s  error: 0.0°/s"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    EXPECT_GT(ui.vertex_count(blue), 0);
    EXPECT_GT(ui.vertex_count(red), 0);
    // Only the gains the vehicle reports get a row.
    EXPECT_TRUE(drew("P"));
    EXPECT_TRUE(drew("0.1350"));
    EXPECT_TRUE(drew("0.0036"));
    EXPECT_FALSE(drew("IMAX"));
    // No Write button while nothing is staged, and drawing alone sends no command.
    EXPECT_FALSE(drew("Write"));
    EXPECT_TRUE(out.empty());
}

TEST_F(PidView_, TopBarSwitchesViewsClearsAndPauses) {
    feed(10);
    ui.frame(body());
    click("Tuning");
    EXPECT_EQ(ui_state.view, PidView::Tuning);
    for (const char* text : {"Roll: commanded vs actual", "Pitch: commanded vs actual",
                             "Energy: airspeed + throttle", "nav_roll", "throttle", "m/s | %"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    EXPECT_FALSE(drew("Axis:"));
    click("Airspeed");
    EXPECT_EQ(ui_state.view, PidView::Airspeed);
    EXPECT_TRUE(drew("Speeds: airspeed vs groundspeed vs wind (m/s)"));
    EXPECT_TRUE(drew("press_diff"));
    // Following is switched off first, so that the check after Clear proves Clear turns it back
    // on. The same is done before Resume below.
    ui_state.live = false;
    click("Clear");
    EXPECT_TRUE(histories.speeds.empty());
    // Clear empties the history of the view on screen; the ten rate samples stay.
    EXPECT_EQ(histories.rates.size(), 10u);
    EXPECT_TRUE(ui_state.live);
    click("⏸ Pause");
    EXPECT_TRUE(ui_state.paused);
    EXPECT_TRUE(drew("▶ Resume"));
    ui_state.live = false;
    click("▶ Resume");
    EXPECT_FALSE(ui_state.paused);
    EXPECT_TRUE(ui_state.live);
}

TEST_F(PidView_, DragOrScrollOnAPlotStopsFollowingAndKeepsItsView) {
    feed(600);
    ui.frame(body());
    // Measured before the wheel and the drag, since zooming and panning move the line the
    // rectangle is taken from.
    const test_support::ItemRect plot = rate_plot();
    const ImVec2 inside = plot.center();

    // A wheel turn away from every plot changes nothing.
    ui.wheel({ui.io().DisplaySize.x - 5, ui.io().DisplaySize.y - 5}, 1, body());
    EXPECT_TRUE(ui_state.live);
    // A wheel turn over the plot stops following.
    ui.wheel(inside, 1, body());
    EXPECT_FALSE(ui_state.live);

    // Live again, then a drag: press on the plot and move.
    click("Live");
    // The drag check below means something only if following is on at this point.
    ASSERT_TRUE(ui_state.live);
    ui.set_mouse_pos(inside);
    // A frame with the pointer in place and the button up comes first, because ImGui has to see
    // the plot hovered before the press can land on it.
    ui.frame(body());
    ui.set_mouse_down(true);
    ui.frame(body());
    // 40 pixels is well past ImGui's default drag threshold of 6.
    ui.set_mouse_pos({inside.x + 40, inside.y});
    ui.frame(body());
    EXPECT_FALSE(ui_state.live);
    ui.set_mouse_down(false);
    ui.frame(body());
    // A copy taken after the release, so that later frames cannot change what the comparison uses.
    const views::plot::Bounds moved = ui_state.plot_views.views.at("pid_rate_plot");

    // New samples do not move the view while not live...
    feed(50);
    ui.frames(3, body());
    EXPECT_EQ(ui_state.plot_views.views.at("pid_rate_plot"), moved);
    // ...and Live shows the newest samples again.
    click("Live");
    EXPECT_TRUE(ui_state.live);
    const auto& view = ui_state.plot_views.views.at("pid_rate_plot");
    EXPECT_NEAR(view.x.max, histories.rates.t_last(), 1e-9);
    // The window is 10 wide and its start is held at 0, so the 650 samples fed by now must reach a
    // time of at least 10 for this to hold.
    EXPECT_NEAR(view.x.min, histories.rates.t_last() - 10, 1e-9);
}

TEST_F(PidView_, GainEditorWithoutParameters) {
    // An empty parameter table: the gain column keeps its title and shows a hint in place of the
    // rows.
    fc.params = {};
    ui.frame(body());
    EXPECT_TRUE(drew("Roll Gains"));
    EXPECT_TRUE(drew("Fetch params first"));
}

TEST_F(PidView_, StagedGainsAreGreenAndWrittenInSuffixOrder) {
    // D is listed before P, and name order would also put D first, so the P, D order of the
    // commands below has to come from the editor's own suffix order.
    parameters.edits = {
        {"ATC_RAT_RLL_D", 0.005f}, {"ATC_RAT_RLL_P", 0.15f}, {"ATC_RAT_PIT_P", 0.2f}};
    ui.frame(body());
    EXPECT_TRUE(drew("0.1500")); // the staged value is shown
    EXPECT_GT(ui.vertex_count(staged_green), 0);
    // Three edits are staged, but the count covers the selected axis only.
    EXPECT_TRUE(drew("Write 2"));
    click("Write 2");
    EXPECT_EQ(out, (std::vector<Command>{Command::SetParam{"ATC_RAT_RLL_P", 0.15f, 9},
                                         Command::SetParam{"ATC_RAT_RLL_D", 0.005f, 9}}));
    EXPECT_EQ(parameters.pending_writes.size(), 2u);

    // Pitch: its own count, and Revert removes what the Parameters tab staged for it.
    click("Pitch");
    ASSERT_EQ(ui_state.axis, PidAxis::Pitch);
    EXPECT_TRUE(drew("Pitch Gains"));
    EXPECT_TRUE(drew("Write 1"));
    click("Revert");
    EXPECT_FALSE(parameters.edits.contains("ATC_RAT_PIT_P"));
    // Revert touches the selected axis alone. This also shows that a written roll gain stays among
    // the edits after Write.
    EXPECT_TRUE(parameters.edits.contains("ATC_RAT_RLL_P"));
    EXPECT_FALSE(drew("Write"));
}

TEST_F(PidView_, DraggingAGainStagesIt) {
    ui.frame(body());
    const auto value = test_support::text_centre("0.1350");
    ASSERT_TRUE(value);
    ui.set_mouse_pos(*value);
    ui.frame(body());
    ui.set_mouse_down(true);
    ui.frame(body());
    ui.set_mouse_pos({value->x + 30, value->y});
    ui.frames(2, body());
    ui.set_mouse_down(false);
    ui.frame(body());
    ASSERT_TRUE(parameters.edits.contains("ATC_RAT_RLL_P")) << ui.text();
    // How far 30 pixels move the value depends on the drag speed, so just the direction is
    // checked.
    EXPECT_GT(parameters.edits.at("ATC_RAT_RLL_P"), 0.135f);
    EXPECT_TRUE(drew("Write 1"));
}

} // namespace

} // namespace views_pid_view_test
