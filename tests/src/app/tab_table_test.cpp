// The lists derived from the one table of tabs hold what the preferences, the command line and
// the tab strip have always used: saved names, labels, groups, strip order, the telemetry-only
// tabs and the command-line words.
#include "app/chrome/chrome.hpp"
#include "app/chrome/header.hpp"
#include "app/startup.hpp"
#include "app/types.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace app_tab_table_test {

namespace {

using app::Tab;
using app::TabGroup;

// Checks a row in both directions: from the enumerator to its name, label and group, and from the
// name back to the enumerator. Name and label are separate strings and may differ by more than
// case: Tab::Video is named "Vistrel" but labelled "VIDEO", and Tab::Calibration is labelled
// "CALIBRATE".
TEST(TabTable, EveryTabKeepsItsNameLabelGroupAndTelemetryUse) {
    struct Case {
        Tab tab;
        // The saved string, which enum_from_name must turn back into the tab. A new wording on
        // screen belongs in the label; a changed name would no longer match preferences already
        // stored.
        const char* name;
        const char* label;
        TabGroup group;
        // The answer expected of tab_usable when its second argument is true; with false, every
        // row is expected to be usable.
        bool on_telemetry_only;
    };
    // In the order of the enumeration (the numbers the preferences never store).
    const Case cases[] = {
        {Tab::Status, "Status", "STATUS", TabGroup::Fly, true},
        {Tab::Map, "Map", "MAP", TabGroup::Fly, true},
        {Tab::Relays, "Relays", "RELAYS", TabGroup::Setup, false},
        {Tab::Servos, "Servos", "SERVOS", TabGroup::Setup, false},
        {Tab::Calibration, "Calibration", "CALIBRATE", TabGroup::Setup, false},
        {Tab::Sensors, "Sensors", "SENSORS", TabGroup::Setup, true},
        {Tab::DroneCan, "DroneCan", "DRONECAN", TabGroup::Setup, false},
        {Tab::Vtx, "Vtx", "VTX", TabGroup::Setup, false},
        {Tab::Osd, "Osd", "OSD", TabGroup::Setup, false},
        {Tab::Rcin, "Rcin", "RCIN", TabGroup::Setup, true},
        {Tab::Joystick, "Joystick", "JOYSTICK", TabGroup::Fly, false},
        {Tab::Parameters, "Parameters", "PARAMETERS", TabGroup::Config, false},
        {Tab::Presets, "Presets", "PRESETS", TabGroup::Config, true},
        {Tab::Pid, "Pid", "PID", TabGroup::Setup, false},
        {Tab::Messages, "Messages", "MESSAGES", TabGroup::Comms, true},
        {Tab::Serial, "Serial", "SERIAL PORTS", TabGroup::Config, true},
        {Tab::Video, "Vistrel", "VIDEO", TabGroup::Fly, true},
        {Tab::Sharing, "Sharing", "SHARING", TabGroup::Comms, true},
        {Tab::Ftp, "Ftp", "FTP", TabGroup::Config, false},
        {Tab::Logs, "Logs", "LOGS", TabGroup::Config, true},
    };
    // The loop indexes tab_names by row number, so both sizes must agree first. A tab added to the
    // enumeration without a row here stops the test at this point.
    ASSERT_EQ(std::size(cases), app::tab_count);
    ASSERT_EQ(app::tab_names.size(), app::tab_count);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Ties the row number to the enumerator's value: Video is row 16, so its value must be 16
        // for tab_names[16] to be its name.
        EXPECT_EQ(static_cast<std::size_t>(c.tab), i);
        EXPECT_EQ(app::tab_names[i], c.name);
        EXPECT_EQ(app::name(c.tab), c.name);
        EXPECT_EQ(app::enum_from_name<Tab>(c.name, app::tab_names), c.tab);
        EXPECT_EQ(app::tab_label(c.tab), c.label);
        EXPECT_EQ(app::group_of(c.tab), c.group);
        EXPECT_EQ(app::tab_usable(c.tab, true), c.on_telemetry_only);
        EXPECT_TRUE(app::tab_usable(c.tab, false));
    }
    // A value past the table has no name nor label, and is not usable on a telemetry-only link.
    const auto past = static_cast<Tab>(app::tab_count);
    // tab_count is one more than the last enumerator's value, 20 with the rows above, so the
    // lookups must answer with an empty string instead of reading beyond the table.
    EXPECT_EQ(app::name(past), "");
    EXPECT_EQ(app::tab_label(past), "");
    EXPECT_FALSE(app::tab_usable(past, true));
}

// The strip order is independent of the enumeration: the first group shows Video, value 16, before
// Joystick, value 10. The rows hold 4, 9, 5 and 2 tabs, so each of the 20 tabs stands in exactly
// one strip.
TEST(TabTable, StripOrderOfEachGroup) {
    const std::vector<std::vector<Tab>> strips = {
        {Tab::Status, Tab::Map, Tab::Video, Tab::Joystick},
        {Tab::Calibration, Tab::Sensors, Tab::Pid, Tab::Servos, Tab::Relays, Tab::Rcin, Tab::Vtx,
         Tab::Osd, Tab::DroneCan},
        {Tab::Parameters, Tab::Presets, Tab::Serial, Tab::Ftp, Tab::Logs},
        {Tab::Sharing, Tab::Messages},
    };
    // The group's number picks the row of strips, so the rows must follow the order of TabGroup,
    // with one for each group.
    for (std::size_t g = 0; g < app::tab_group_count; ++g) {
        SCOPED_TRACE(app::header::group_labels[g]);
        const auto strip = app::header::group_tabs(static_cast<TabGroup>(g));
        EXPECT_EQ(std::vector<Tab>(strip.begin(), strip.end()), strips[g]);
        // The group's first tab is kept in a list of its own, which has to change together with
        // the leftmost tab of the strip.
        EXPECT_EQ(app::first_tab_of_group[g], strips[g].front());
    }
}

// The words are a third set of strings beside names and labels. They match by exact case, so
// "logs" opens Logs while "Logs" falls back to Status, and Video answers to "video" but not to its
// saved name in lower case.
TEST(TabTable, CommandLineWords) {
    struct Case {
        const char* word;
        Tab tab;
    };
    const Case cases[] = {
        {"status", Tab::Status},
        {"map", Tab::Map},
        {"servos", Tab::Servos},
        {"dronecan", Tab::DroneCan},
        {"osd", Tab::Osd},
        {"rcin", Tab::Rcin},
        {"joystick", Tab::Joystick},
        {"parameters", Tab::Parameters},
        {"presets", Tab::Presets},
        {"pid", Tab::Pid},
        {"messages", Tab::Messages},
        {"sharing", Tab::Sharing},
        {"sensors", Tab::Sensors},
        {"calibration", Tab::Calibration},
        {"ftp", Tab::Ftp},
        {"logs", Tab::Logs},
        {"video", Tab::Video},
        // No word of their own: the start tab.
        {"relays", Tab::Status},
        {"vtx", Tab::Status},
        {"serial", Tab::Status},
        {"vistrel", Tab::Status},
        {"Video", Tab::Status},
        {"", Tab::Status},
        {"Logs", Tab::Status},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(app::tab_from_option(c.word), c.tab);
    }
}

} // namespace

} // namespace app_tab_table_test
