// One judge per parameter write, seen through the Parameters tab: the real session loop (on an
// in-memory link, the test playing the vehicle) judges the echo, the application hands its verdict
// to the tab, and the console and the table say the same thing.
#include "rig_window.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace app_param_write_verdicts_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;

mavlink::msg::ParamValue param_value(std::string_view name, float value) {
    mavlink::msg::ParamValue pv;
    std::memcpy(pv.param_id.data(), name.data(), std::min<std::size_t>(name.size(), 16));
    pv.param_value = value;
    pv.param_type = 9;
    pv.param_index = 0;
    pv.param_count = 1;
    return pv;
}

constexpr std::string_view name = "BATT_ARM_VOLT";

class ParamWriteVerdicts : public app_test::RigWindow {
protected:
    // A vehicle holding one parameter at 10.5, its download over, the Parameters tab shown.
    void SetUp() override {
        connect();
        rig.state.params.edit()[std::string(name)] = protocol::Parameter{10.5f, 9, 0, std::nullopt};
        rig.state.param_count = 1;
        rig.loop->publish();
        a.shell.active_tab = Tab::Parameters;
        frames();
        ASSERT_TRUE(drew(name)) << f.ui.text();
    }

    // A loop pass, then the frames that take its snapshots.
    void pass() {
        rig.pass();
        frames();
    }
    // The vehicle answers each PARAM_SET the station sent since the last call with `echo`.
    void answer_sets_with(float echo) {
        for (const loop_test::Sent& s : rig.sent())
            if (s.msgid == mavlink::msg::ParamSet::msg_id)
                rig.vehicle(1, 1, param_value(name, echo));
    }
    bool console_has(std::string_view text) const {
        return std::any_of(a.console.lines.begin(), a.console.lines.end(),
                           [&](const protocol::ConsoleLine& line) { return line.text == text; });
    }
    bool pending() const { return a.parameters.ui.pending_writes.contains(std::string(name)); }
};

// An echo 5e-5 away from the value: the tab's own rule once confirmed it while the engine resent
// the write and then failed it. Now the tab waits for the engine and shows its failure.
TEST_F(ParamWriteVerdicts, AnEchoTheEngineRefusesFailsInTheTabToo) {
    a.parameters.ui.edits[std::string(name)] = 10.0f;
    frames();
    click("Set");
    pass(); // the PARAM_SET goes out
    for (int second = 0; second < 3; ++second) {
        answer_sets_with(10.00005f);
        pass();
        // The vehicle's list already holds the echo, which the old rule took for a confirmation.
        EXPECT_EQ(a.state.params->at(std::string(name)).value, 10.00005f);
        EXPECT_TRUE(pending()) << "the tab waits for the engine's verdict";
        rig.clock.advance(1s);
        pass();
    }
    EXPECT_TRUE(console_has("MAVLink: failed to set BATT_ARM_VOLT to 10 (FC returned 10.00005)"))
        << f.ui.text();
    EXPECT_FALSE(pending());
    EXPECT_EQ(a.parameters.ui.write_errors.at(std::string(name)),
              "not confirmed — FC reports 10.00005");
    EXPECT_EQ(a.parameters.ui.edits.at(std::string(name)), 10.0f) << "the change stays staged";
    EXPECT_TRUE(drew("Retry"));
    EXPECT_TRUE(drew("1 failed"));

    // Retried, and echoed exactly: both say confirmed.
    click("Retry");
    pass();
    EXPECT_TRUE(pending());
    EXPECT_FALSE(a.parameters.ui.write_errors.contains(std::string(name)));
    answer_sets_with(10.0f);
    pass();
    EXPECT_TRUE(console_has("MAVLink: BATT_ARM_VOLT = 10 confirmed"));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(a.parameters.ui.edits.contains(std::string(name)));
    EXPECT_TRUE(a.parameters.ui.write_errors.empty());
}

// A vehicle that never answers: the engine gives up after its resends, and the tab with it,
// without a clock of its own.
TEST_F(ParamWriteVerdicts, NoAnswerFailsWhenTheEngineGivesUp) {
    a.parameters.ui.edits[std::string(name)] = 11.0f;
    frames();
    click("Set");
    pass();
    for (int second = 0; second < 2; ++second) {
        rig.clock.advance(1s);
        f.clock.advance(10s); // the application's clock decides nothing
        pass();
        EXPECT_TRUE(pending());
    }
    rig.clock.advance(1s);
    pass();
    EXPECT_TRUE(
        console_has("MAVLink: failed to set BATT_ARM_VOLT to 11 (no PARAM_VALUE received)"));
    EXPECT_FALSE(pending());
    EXPECT_EQ(a.parameters.ui.write_errors.at(std::string(name)), "no response from FC");
}

// The link held the vehicle's echoes past the engine's last resend: the write fails, and the
// echoes, delivered together, confirm it after all. The row, the toolbar and the status bar say so.
TEST_F(ParamWriteVerdicts, AnEchoHeldPastTheResendsConfirmsTheFailedWrite) {
    a.parameters.ui.edits[std::string(name)] = 11.0f;
    frames();
    click("Set");
    pass();
    for (int second = 0; second < 3; ++second) {
        rig.clock.advance(1s);
        pass();
    }
    ASSERT_FALSE(pending());
    EXPECT_EQ(a.console.status.text, "Could not write BATT_ARM_VOLT: no response from FC");
    EXPECT_TRUE(drew("Retry"));
    EXPECT_TRUE(drew("1 failed"));

    answer_sets_with(11.0f); // the echoes of the three sends
    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_TRUE(
        console_has("MAVLink: BATT_ARM_VOLT = 11 confirmed (echoed after the write was given up)"));
    EXPECT_EQ(a.state.params->at(std::string(name)).value, 11.0f);
    EXPECT_EQ(a.console.status.text, "BATT_ARM_VOLT = 11 confirmed");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
    EXPECT_TRUE(a.parameters.ui.write_errors.empty());
    EXPECT_FALSE(a.parameters.ui.edits.contains(std::string(name)));
    EXPECT_FALSE(drew("Retry")) << f.ui.text();
    EXPECT_FALSE(drew("1 failed"));
}

// Writing the Changed view's values empties it: the tab says why the list is empty and leads
// back to every parameter, and the status bar answers the write; a refused write answers there
// at error level.
TEST_F(ParamWriteVerdicts, AWriteThatEmptiesTheChangedViewSaysSoAndLeadsBackToAll) {
    a.parameters.ui.edits[std::string(name)] = 10.0f;
    frames();
    click("Changed (1)");
    click("Write (1)");
    ASSERT_TRUE(a.parameters.ui.confirm_write_open);
    frames();            // a new window shows from its second frame on
    click_last("Write"); // the confirmation
    pass();
    answer_sets_with(10.0f);
    pass();
    EXPECT_FALSE(pending());
    EXPECT_EQ(a.console.status.text, "BATT_ARM_VOLT = 10 confirmed");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
    ASSERT_TRUE(drew("1 change written and confirmed — nothing left to review")) << f.ui.text();
    EXPECT_TRUE(drew("BATT_ARM_VOLT = 10 confirmed")) << "the status bar shows the answer";
    click("Show all parameters");
    EXPECT_TRUE(a.parameters.ui.selected_groups.empty());
    EXPECT_TRUE(drew("Showing 1 parameter")) << f.ui.text();
    EXPECT_TRUE(drew(name));

    // Refused: the row keeps its change, so the Changed view is not empty, and the answer is an
    // error.
    a.parameters.ui.edits[std::string(name)] = 12.0f;
    frames();
    click("Set");
    pass();
    answer_sets_with(11.0f);
    for (int second = 0; second < 3; ++second) {
        rig.clock.advance(1s);
        pass();
        answer_sets_with(11.0f);
    }
    pass();
    ASSERT_FALSE(pending());
    EXPECT_EQ(a.console.status.text,
              "Could not write BATT_ARM_VOLT: not confirmed — FC reports 11");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
}

// A preset applied while a search is typed: the Parameters tab shows its change under the Changed
// chip and the search; written and echoed, the view it emptied says so and leads back to every
// parameter, the search cleared as well.
TEST_F(ParamWriteVerdicts, APresetsWriteThatEmptiesASearchedViewSaysSo) {
    const std::filesystem::path presets = f.tmp.path() / "data" / "skarnvelde" / "presets";
    std::filesystem::create_directories(presets);
    std::ofstream(presets / "batt.param") << "BATT_ARM_VOLT,10\n";
    a.parameters.ui.search = "batt";
    a.shell.active_tab = Tab::Presets;
    ASSERT_TRUE(wait_for([&] { return drew("Apply (1)"); })) << f.ui.text();
    click("Apply (1)");
    ASSERT_EQ(a.parameters.ui.edits.at(std::string(name)), 10.0f);

    a.shell.active_tab = Tab::Parameters;
    frames();
    ASSERT_TRUE(drew("Showing 1 parameter")) << f.ui.text();
    click("Write (1)");
    ASSERT_TRUE(a.parameters.ui.confirm_write_open);
    frames();
    click_last("Write");
    pass();
    answer_sets_with(10.0f);
    pass();
    EXPECT_FALSE(pending());
    EXPECT_EQ(a.parameters.ui.search, "batt");
    EXPECT_TRUE(drew("Showing 0 parameters")) << f.ui.text();
    ASSERT_TRUE(drew("1 change written and confirmed — nothing left to review")) << f.ui.text();
    click("Show all parameters");
    EXPECT_EQ(a.parameters.ui.search, "");
    EXPECT_TRUE(a.parameters.ui.selected_groups.empty());
    EXPECT_TRUE(drew("Showing 1 parameter")) << f.ui.text();
    EXPECT_TRUE(drew(name));
}

} // namespace

} // namespace app_param_write_verdicts_test
