// The Presets tab through the whole frame loop: against the demo vehicle, a link that records its
// commands, and a parameter file opened from the command line; the import picker and the file
// jobs the application runs for the tab.
#include "../app_fakes.hpp"
#include "../whole_window.hpp"
#include "app/startup.hpp"
#include "text_locator.hpp"
#include "util/files.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace app_tabs_presets_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;

// Plants preset files straight into the data folder the tab loads from, and reads back what the
// tab saves there. A test has to call write() before the frame that first needs the preset.
class PresetsTab : public app_test::WholeWindow {
protected:
    std::filesystem::path dir() const { return f.tmp.path() / "data" / "skarnvelde" / "presets"; }
    void write(const std::string& name, std::string_view text) const {
        std::filesystem::create_directories(dir());
        std::ofstream(dir() / (name + ".param"), std::ios::binary) << text;
    }
    // A missing file reads as "", so a later find or comparison fails with a normal message; it
    // cannot be told from an empty file.
    std::string file(const std::string& name) const {
        const auto text = files::read_all(dir() / (name + ".param"));
        return text ? *text : "";
    }
};

TEST_F(PresetsTab, DemoVehicleStagesAndSnapshots) {
    // AHRS_OPTIONS is 1 on the demo vehicle: the preset owns bit 1 only.
    write("quad", "BATT_CAPACITY,10000\nAHRS_OPTIONS,2  # @mask=0x2 fast\n");
    const std::string args[] = {"skarnvelde", "--demo", "--tab", "presets"};
    app::apply_options(a, args);
    ASSERT_EQ(a.shell.active_tab, Tab::Presets);
    // The demo's parameters arrive over several frames. The loop gives them at most 200 frames of
    // 100 ms, 20 s on the fake clock, and stops once 672 are in; running out of frames fails
    // nothing here, only the checks below.
    for (int i = 0; i < 200 && a.state.params.get().size() < 672; ++i) {
        f.ui.raw_frame(body());
        f.clock.advance(100ms);
    }
    frames();
    ASSERT_TRUE(drew("quad")) << f.ui.text();
    EXPECT_TRUE(drew("FC"));
    EXPECT_TRUE(drew("fast"));

    const auto& library = a.presets.ui.presets;
    ASSERT_EQ(library.size(), 1u);
    click("Apply (2)");
    // An edit holds the whole value, not just the masked bits: with 1 on the vehicle, mask 0x2 and
    // preset value 2, bit 0 is kept and bit 1 set, (1 & ~2) | 2 = 3.
    EXPECT_EQ(a.parameters.ui.edits,
              (param_file::ValueMap{{"BATT_CAPACITY", 10000}, {"AHRS_OPTIONS", 3}}));
    EXPECT_EQ(a.console.status.text, "Preset \"quad\": 2 change(s) staged (0 not on FC) — review "
                                     "and Write on the Parameters tab");
    EXPECT_TRUE(a.parameters.ui.selected_groups.contains("_CHANGED"));

    // A new preset from the starred parameters of the demo.
    a.presets.ui.new_preset_name = "Starred";
    frames();
    click("From ★ (3)");
    EXPECT_EQ(a.presets.ui.selected, "Starred");
    EXPECT_NE(file("Starred").find("BATT_ARM_VOLT,"), std::string::npos) << file("Starred");
    EXPECT_EQ(a.console.status.text, "Preset \"Starred\" saved (3 params)");
    frames();
    EXPECT_TRUE(drew("FC matches this preset"));
}

TEST_F(PresetsTab, SetWritesTheRowThroughTheLink) {
    write("tune", "ATC_RAT_RLL_P,0.2 # softer\n");
    a.shell.active_tab = Tab::Presets;
    auto& backend = f.attach_backend();
    auto state = connected_state();
    protocol::ParamTable params;
    params["ATC_RAT_RLL_P"] = protocol::Parameter{.value = 0.135f, .param_type = 9};
    state.params = params;
    // The tab compares the preset with the link's state, so 0.135 has to arrive through the
    // backend before the row can differ from 0.2 and offer its button.
    backend.pending = {state};
    frames();
    ASSERT_TRUE(drew("Write ATC_RAT_RLL_P") || drew("Set")) << f.ui.text();
    click("Set");
    ASSERT_FALSE(backend.sent.empty());
    const auto* set = backend.sent.back().get_if<protocol::Command::SetParam>();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->name, "ATC_RAT_RLL_P");
    // EXPECT_EQ allows no tolerance: the text "0.2" must reach the command as exactly the float
    // 0.2f.
    EXPECT_EQ(set->value, 0.2f);
}

TEST_F(PresetsTab, FileSessionFromTheCommandLine) {
    const auto path = f.tmp.path() / "quad.param";
    std::ofstream(path) << "RTL_ALT,1500\nLOG_BITMASK,2\n";
    // Each entry meets the file differently: RTL_ALT differs (1234 against 1500), LOG_BITMASK
    // differs only in the masked bit 0 (the file's 2 has it clear), and NEW_ONE is absent, which
    // gives the "1 not in file" below.
    write("quad", "RTL_ALT,1234\nLOG_BITMASK,1  # @mask=0x1\nNEW_ONE,5\n");
    const std::string args[] = {"skarnvelde", "--params", path.string(), "--tab", "presets"};
    app::apply_options(a, args);
    ASSERT_TRUE(a.parameters.file_session);
    frames();
    EXPECT_TRUE(drew("FILE")) << f.ui.text();
    EXPECT_TRUE(drew("1 not in file"));
    EXPECT_TRUE(drew("not in file"));
    // Stages a single row: LOG_BITMASK differs too, yet the Parameters tab counts one value to
    // save.
    click("Stage");
    EXPECT_EQ(a.parameters.ui.edits.at("RTL_ALT"), 1234);
    EXPECT_TRUE(a.backend == nullptr) << "offline: nothing is sent anywhere";

    // The Parameters tab now offers to save the staged value into the file.
    a.shell.active_tab = Tab::Parameters;
    frames();
    EXPECT_TRUE(drew("Save to file (1)")) << f.ui.text();
}

TEST_F(PresetsTab, ImportThroughThePicker) {
    auto dialogs = std::make_unique<file_dialog::FakeDialogs>();
    // Taken before the move, which leaves `dialogs` empty; the tab then owns the fake, and this
    // pointer lasts as long as that ownership.
    auto* picker = dialogs.get();
    a.presets.dialog = std::move(dialogs);
    a.shell.active_tab = Tab::Presets;
    frames();
    EXPECT_TRUE(drew("No presets yet"));
    click("Import .param");
    ASSERT_TRUE(picker->open_request);
    EXPECT_EQ(picker->open_request->extensions, (std::vector<std::string>{"param", "parm", "txt"}));
    const auto source = f.tmp.path() / "Old quad (v2).parm";
    std::ofstream(source) << "RTL_ALT,1500\n";
    // The answer is picked up by the frames that follow, so the results can be checked only after
    // them.
    picker->answer(source);
    frames();
    EXPECT_EQ(a.presets.ui.selected, "Old quad (v2)");
    // The import parses and rewrites rather than copying bytes: 1500 comes back with six decimals,
    // and the .parm source is stored as .param under its own stem, spaces and brackets included.
    EXPECT_EQ(file("Old quad (v2)"), "RTL_ALT,1500.000000\n");
    EXPECT_EQ(a.console.status.text, "Preset \"Old quad (v2)\" imported (1 params)");
    EXPECT_TRUE(drew("Old quad (v2)"));
}

} // namespace

} // namespace app_tabs_presets_test
