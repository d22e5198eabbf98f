// The header's right side, the tab strip and the telemetry-only banner: their rules, and the
// drawn chrome driven through the frame loop.
#include "../app_fakes.hpp"
#include "../whole_window.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/header.hpp"
#include "app/services/version.hpp"
#include "text_locator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace app_chrome_header_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app::TabGroup;
using app::header::IndicatorKind;

// One step is 0.125 either way, held between 0.5 and 3.0. From 2.9375 a full step up would give
// 3.0625, so 3.0 is expected; from 0.5625 a step down would give 0.4375, so 0.5 is expected. A
// float holds these sixteenths exactly, which is why plain equality is enough.
TEST(HeaderRules, ZoomSteps) {
    struct Case {
        float from;
        bool in;
        float want;
    };
    const Case cases[] = {
        {1.0f, true, 1.125f},  {2.9375f, true, 3.0f},  {3.0f, true, 3.0f},
        {1.0f, false, 0.875f}, {0.5625f, false, 0.5f}, {0.5f, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.from, c.in ? "+" : "-"));
        EXPECT_EQ(c.in ? app::header::zoom_in(c.from) : app::header::zoom_out(c.from), c.want);
    }
}

// 1.125 is 112.5 percent and must read 113, and 0.625 is 62.5 percent and must read 63. Rounding
// halves to even would give 112 and 62, so these two rows tell the two ways of rounding apart;
// 287.5 gives 288 under both.
TEST(HeaderRules, ZoomLabelRoundsHalvesAwayFromZero) {
    struct Case {
        float zoom;
        const char* want;
    };
    const Case cases[] = {
        {1.0f, "100%"}, {1.125f, "113%"}, {0.625f, "63%"}, {2.875f, "288%"}, {0.5f, "50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(app::header::zoom_label(c.zoom), c.want);
    }
}

// The third step leads back to Light, so repeated presses of one button can reach all three
// themes.
TEST(HeaderRules, ThemeCycle) {
    using theme::Theme;
    EXPECT_EQ(app::header::next_theme(Theme::Light), Theme::Dark);
    EXPECT_EQ(app::header::next_theme(Theme::Dark), Theme::Red);
    EXPECT_EQ(app::header::next_theme(Theme::Red), Theme::Light);
}

// The offer button needs both the Available status and a manifest. Available with no manifest
// shows nothing at all, not even the version, while a download in progress goes back to the plain
// version label although its manifest is still there.
TEST(HeaderRules, UpdateIndicator) {
    using S = update::UpdateStatus;
    struct Case {
        const char* name;
        S::Variant status;
        std::optional<std::string> offer;
        IndicatorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"offered", S::Available{}, "0.23.0", IndicatorKind::OfferButton, "v0.22.0 -> 0.23.0"},
        {"offered without version", S::Available{}, std::nullopt, IndicatorKind::None, ""},
        {"installed", S::Installed{}, "0.23.0", IndicatorKind::RestartButton, "Restart to update"},
        {"checking", S::Checking{}, std::nullopt, IndicatorKind::VersionLabel, "v0.22.0"},
        {"downloading", S::Downloading{0.5f}, "0.23.0", IndicatorKind::VersionLabel, "v0.22.0"},
        {"failed", S::Failed{"timeout"}, std::nullopt, IndicatorKind::VersionLabel, "v0.22.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<update::UpdateManifest> offer;
        // The manifest is built from the version string alone, and a case without one passes an
        // empty optional.
        if (c.offer) offer = update::UpdateManifest{*c.offer};
        const auto got = app::header::update_indicator(S{c.status}, offer, "0.22.0");
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.text, c.text);
    }
}

// Three colours of each strip palette are sampled, enough to notice swapped palettes. The joystick
// dot is green when both arguments are true, amber when just the second is, and absent when
// neither is.
TEST(HeaderRules, StripPaletteAndJoystickDot) {
    struct Case {
        theme::Theme theme;
        theme::Rgba first;
        theme::Rgba border;
        theme::Rgba last;
    };
    const Case cases[] = {
        {theme::Theme::Light, theme::rgb(0xeb, 0xe9, 0xe2), theme::rgb(0xc7, 0xc3, 0xb6),
         theme::rgb(0x1e, 0x5f, 0xaf)},
        {theme::Theme::Dark, theme::rgb(0x11, 0x12, 0x11), theme::rgb(0x3a, 0x4a, 0x3a),
         theme::rgb(0x00, 0xdc, 0x50)},
        {theme::Theme::Red, theme::rgb(0x0f, 0x05, 0x05), theme::rgb(0x3c, 0x0f, 0x0f),
         theme::rgb(0xeb, 0x5f, 0x50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.theme));
        const theme::Palette& p = app::header::strip_palette(c.theme);
        EXPECT_EQ(p.bg_deep, c.first);
        EXPECT_EQ(p.border, c.border);
        EXPECT_EQ(p.accent, c.last);
    }
    EXPECT_EQ(app::header::joystick_dot(true, true), app::header::green);
    EXPECT_EQ(app::header::joystick_dot(false, true), app::header::amber);
    EXPECT_EQ(app::header::joystick_dot(false, false), std::nullopt);
}

// Walks the groups and checks from both sides: group_of must agree with the group that listed the
// tab, and the tally must end at one for each tab. A tab left out ends at 0 and a tab listed twice
// ends at 2, so both mistakes fail.
TEST(HeaderRules, EveryTabInExactlyOneGroupInItsOwnGroup) {
    // One slot per tab, indexed by the enumerator's value. The size has to grow with the Tab enum,
    // because a tab valued 20 or more would be counted outside the array.
    std::array<int, 20> seen{};
    for (std::size_t g = 0; g < app::tab_group_count; ++g) {
        for (const Tab tab : app::header::group_tabs(static_cast<TabGroup>(g))) {
            SCOPED_TRACE(app::tab_label(tab));
            EXPECT_EQ(app::group_of(tab), static_cast<TabGroup>(g));
            ++seen[static_cast<std::size_t>(tab)];
        }
    }
    for (const int n : seen)
        EXPECT_EQ(n, 1);
}

using Chrome = app_test::WholeWindow;

// Each group remembers the tab it was left on. SETUP first opens at Calibration; after PID is
// picked and CONFIG is visited, clicking SETUP again returns to Pid. CONFIG likewise comes back to
// Logs instead of Parameters.
TEST_F(Chrome, GroupReopensAtItsLastTab) {
    frames();
    EXPECT_EQ(a.shell.active_tab, Tab::Status);
    click("SETUP");
    EXPECT_EQ(a.shell.active_tab, Tab::Calibration);
    // The strip draws the tabs of the open group, so moving to SETUP brings in DRONECAN and takes
    // MAP away.
    EXPECT_TRUE(drew("DRONECAN"));
    EXPECT_FALSE(drew("MAP"));
    click("PID");
    EXPECT_EQ(a.shell.active_tab, Tab::Pid);
    click("CONFIG");
    EXPECT_EQ(a.shell.active_tab, Tab::Parameters);
    click("LOGS");
    EXPECT_EQ(a.shell.active_tab, Tab::Logs);
    click("SETUP");
    EXPECT_EQ(a.shell.active_tab, Tab::Pid);
    click("CONFIG");
    EXPECT_EQ(a.shell.active_tab, Tab::Logs);
    click("FLY");
    EXPECT_EQ(a.shell.active_tab, Tab::Status);
}

TEST_F(Chrome, HudButtonOnlyWhileTheHudIsClosed) {
    a.shell.left_panel_open = true;
    frames();
    EXPECT_FALSE(drew(">> HUD"));
    a.shell.left_panel_open = false;
    frames();
    click(">> HUD");
    EXPECT_TRUE(a.shell.left_panel_open);
    // The frames run by the click already draw the reopened panel, so the button is gone without
    // another call to frames().
    EXPECT_FALSE(drew(">> HUD"));
}

TEST_F(Chrome, TelemetryOnlyDisablesTabsButStillDrawsThem) {
    // The expected tabs are written out here and not taken from tab_usable, so a change to that
    // rule has to be repeated here on purpose.
    const std::array<Tab, 10> usable = {Tab::Status,  Tab::Map,      Tab::Sensors, Tab::Rcin,
                                        Tab::Presets, Tab::Messages, Tab::Serial,  Tab::Video,
                                        Tab::Sharing, Tab::Logs};
    a.state.telemetry_only = true;
    for (std::size_t i = 0; i < app::tab_names.size(); ++i) {
        const Tab tab = static_cast<Tab>(i);
        SCOPED_TRACE(app::tab_label(tab));
        const bool want = std::find(usable.begin(), usable.end(), tab) != usable.end();
        EXPECT_EQ(app::tab_usable(tab, true), want);
        EXPECT_TRUE(app::tab_usable(tab, false));
        // Start on another tab of the same group, then click this one.
        const auto group = app::header::group_tabs(app::group_of(tab));
        // If the tab were already active, the check after the click would prove nothing. The
        // second entry is used when the tab under test comes first, so each group needs at least
        // two tabs.
        a.shell.active_tab = group[0] == tab ? group[1] : group[0];
        frames();
        ASSERT_TRUE(drew(app::tab_label(tab)));
        click(app::tab_label(tab));
        // A usable tab becomes active; a disabled one is drawn and clicked just the same but
        // leaves the active tab alone.
        EXPECT_EQ(a.shell.active_tab == tab, want);
    }
    EXPECT_TRUE(drew("CRSF telemetry (read-only)"));
    EXPECT_TRUE(drew("— monitoring the RC link; control, parameters and FTP are unavailable."));
    a.state.telemetry_only = false;
    frames();
    EXPECT_FALSE(drew("CRSF telemetry (read-only)"));
}

TEST_F(Chrome, ZoomButtonsAndLabel) {
    // Half a step below the ceiling: the label rounds 293.75 to 294%, and one press has to stop at
    // 3.0.
    a.shell.zoom = 2.9375f;
    frames();
    EXPECT_TRUE(drew("294%"));
    click("+");
    EXPECT_EQ(a.shell.zoom, 3.0f);
    // The press must reach ImGui's font scale in the same click, not just the stored zoom.
    EXPECT_EQ(ImGui::GetIO().FontGlobalScale, 3.0f);
    click("+");
    EXPECT_EQ(a.shell.zoom, 3.0f);
    EXPECT_TRUE(drew("300%"));
    a.shell.zoom = 1.0f;
    // The zoom was written straight into the shell, bypassing the button, so the look is applied
    // by hand here.
    a.apply_look();
    frames();
    click("-");
    EXPECT_EQ(a.shell.zoom, 0.875f);
    EXPECT_TRUE(drew("88%"));
}

TEST_F(Chrome, ThemeButtonCyclesAndAppliesAtOnce) {
    const theme::Theme order[] = {theme::Theme::Dark, theme::Theme::Red, theme::Theme::Light};
    a.shell.theme = theme::Theme::Light;
    a.apply_look();
    frames();
    for (const theme::Theme next : order) {
        SCOPED_TRACE(theme::name(next));
        // The button is labelled with the current theme, so the label to click changes on each
        // pass.
        click(theme::name(a.shell.theme));
        EXPECT_EQ(a.shell.theme, next);
        // The text colour stands for the whole palette: it shows that the new theme reached
        // ImGui's style and not just the shell.
        const ImVec4 want = theme::to_vec4(theme::palette(next).text);
        const ImVec4 got = ImGui::GetStyle().Colors[ImGuiCol_Text];
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.z, want.z);
    }
}

TEST_F(Chrome, UpdateIndicatorOpensTheUpdateWindow) {
    a.self_update.status = update::UpdateStatus{update::UpdateStatus::Idle{}};
    frames();
    // Built from the version constant, so raising the version does not break the test.
    EXPECT_TRUE(drew(fmt::format("v{}", version::number)));
    a.self_update.status = update::UpdateStatus{update::UpdateStatus::Available{}};
    // Status and manifest are set together, because Available without a manifest draws no button
    // to click.
    a.self_update.offer = update::UpdateManifest{"9.9.9"};
    frames();
    const std::string offer = fmt::format("v{} -> 9.9.9", version::number);
    ASSERT_TRUE(drew(offer));
    EXPECT_FALSE(a.self_update.window_open);
    click(offer);
    EXPECT_TRUE(a.self_update.window_open);
}

} // namespace

} // namespace app_chrome_header_test
