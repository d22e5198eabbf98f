// Buttons that cannot act, through the whole frame loop: faded rather than at their full colour,
// and saying why on hover.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "whole_window.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace app_disabled_buttons_test {

namespace {

using app::Tab;
using app_test::connected_state;

class DisabledButtons : public app_test::WholeWindow {
protected:
    // The colour of a button kind's fill, at full strength or faded as a disabled button's.
    ImU32 fill(widgets::ButtonKind kind, bool faded) const {
        ImVec4 v = theme::to_vec4(*widgets::button_colours(kind).fill);
        if (faded) v.w *= ImGui::GetStyle().DisabledAlpha;
        return ImGui::ColorConvertFloat4ToU32(v);
    }
    // Rests the pointer on `label` and tells whether `reason` is then on screen.
    bool hover_says(std::string_view label, std::string_view reason) {
        const auto at = test_support::text_centre(label);
        EXPECT_TRUE(at) << "not drawn: " << label << "\n" << f.ui.text();
        if (!at) return false;
        f.ui.set_mouse_pos(*at);
        frames(2);
        const bool said = drew(reason);
        f.ui.set_mouse_pos(ImVec2(-100, -100));
        frames(2);
        return said;
    }
    protocol::FcState vehicle() const {
        protocol::FcState fc = connected_state();
        fc.detected_sysids = {{1, "Quadrotor"}}; // its heartbeat came: no waiting window
        protocol::ParamTable params;
        params["BATT_CAPACITY"] = protocol::Parameter{.value = 10000, .param_type = 9};
        params["AHRS_ORIENTATION"] = protocol::Parameter{.value = 0, .param_type = 1};
        fc.params = params;
        return fc;
    }
};

TEST_F(DisabledButtons, PresetsCreateAndApply) {
    const auto dir = f.tmp.path() / "data" / "skarnvelde" / "presets";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "quad.param") << "BATT_CAPACITY,10000\n"; // what the vehicle has
    a.shell.active_tab = Tab::Presets;
    auto& backend = f.attach_backend();
    backend.pending = {vehicle()};
    ASSERT_TRUE(wait_for([&] { return drew("FC matches this preset"); })) << f.ui.text();

    // Nothing to create from an empty name, nothing to stage from a preset the FC matches: both
    // faded (the window's other buttons are at full strength).
    const int green_before = f.ui.vertex_count(fill(widgets::ButtonKind::Green, false));
    EXPECT_GT(f.ui.vertex_count(fill(widgets::ButtonKind::Green, true)), 0);
    EXPECT_GT(f.ui.vertex_count(fill(widgets::ButtonKind::Amber, true)), 0);
    EXPECT_TRUE(hover_says("Create", "Type a name for the new preset first"));
    EXPECT_TRUE(hover_says("Apply (0)", "No value of this preset differs from the FC"));
    click("Create");
    EXPECT_EQ(a.presets.ui.presets.size(), 1u);

    // A name that is taken: still faded, with that reason.
    a.presets.ui.new_preset_name = "quad";
    frames();
    EXPECT_TRUE(hover_says("Create", "A preset named \"quad\" exists already"));

    // A free name: Create is green and clickable, and says what it does.
    a.presets.ui.new_preset_name = "hover";
    frames();
    EXPECT_GT(f.ui.vertex_count(fill(widgets::ButtonKind::Green, false)), green_before);
    EXPECT_TRUE(hover_says("Create", "Create an empty preset"));
    EXPECT_FALSE(hover_says("Create", "Type a name"));
}

TEST_F(DisabledButtons, CalibrationApplyAndRadioCommit) {
    a.shell.active_tab = Tab::Calibration;
    auto& backend = f.attach_backend();
    backend.pending = {vehicle()};
    frames();
    ASSERT_TRUE(drew("AHRS_ORIENTATION:")) << f.ui.text();
    EXPECT_TRUE(hover_says("Apply", "Choose an orientation first"));
    EXPECT_TRUE(hover_says("Reboot FC", "Reboot the flight controller"));
    click("Apply");
    EXPECT_TRUE(backend.sent_of<protocol::Command::SetParam>().empty());

    a.calibration.ui.orientation_choice = 2;
    frames();
    EXPECT_TRUE(hover_says("Apply", "Write AHRS_ORIENTATION"));

    protocol::FcState armed = vehicle();
    armed.armed = true;
    backend.pending = {armed};
    frames();
    EXPECT_TRUE(hover_says("Reboot FC", "Disarm the vehicle first"));

    backend.pending = {vehicle()};
    a.calibration.ui.section = views::calibration::CalSection::Radio;
    frames();
    ASSERT_TRUE(drew("Commit 0 channels")) << f.ui.text();
    EXPECT_TRUE(hover_says("Commit 0 channels", "Capture the sticks' full travel first"));
}

} // namespace

} // namespace app_disabled_buttons_test
