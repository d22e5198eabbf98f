// The confirmation and progress windows: their rules as values, and the windows drawn headless
// over an application with a fake backend.
#include "../app_fakes.hpp"
#include "app/app.hpp"
#include "app/chrome/modals.hpp"
#include "click.hpp"
#include "text_locator.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>

namespace app_chrome_modals_test {

namespace {

using namespace std::chrono_literals;

using app::ConnMode;
using app::LogLevel;
using app::Tab;
using app_test::AppFixture;
using app_test::connected_state;
using protocol::Command;
using protocol::ConsoleLine;
using test_support::text_centre;

// --- Rules ---------------------------------------------------------------------------------------

TEST(ModalRules, FlyToAltitudeFromFieldText) {
    struct Case {
        const char* text;
        // Empty means the text is refused, which in the window blocks the Fly To button.
        std::optional<double> want;
    };
    // The range is 5 to 500 with both ends allowed. Text that is not a finite number is refused,
    // and so is "1e999", which is too large for a double. Exponent notation is accepted, so
    // "1.2e2" gives 120. An empty field is not an error and counts as 100.
    const Case cases[] = {
        {"", 100}, // the hint
        {"abc", std::nullopt},
        {"4", std::nullopt},
        {"5", 5},
        {"500", 500},
        {"500.1", std::nullopt},
        {"120", 120},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {" 120", std::nullopt}, // taken unchanged: no trimming
        {"-100", std::nullopt},
        {"1.2e2", 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::modals::fly_to_altitude(c.text), c.want);
    }
}

// The comparison is between texts, not numbers: "120.0" and "0120" both mean 120 but do not mark
// the 120 choice. An empty field marks nothing, even though it has a default altitude.
TEST(ModalRules, QuickAltitudeSelectedOnlyByItsExactText) {
    EXPECT_TRUE(app::modals::quick_alt_selected("120", 120));
    EXPECT_FALSE(app::modals::quick_alt_selected("120.0", 120));
    EXPECT_FALSE(app::modals::quick_alt_selected("0120", 120));
    EXPECT_FALSE(app::modals::quick_alt_selected("", 10));
}

TEST(ModalRules, NearestWholeNumberTiesToEven) {
    struct Case {
        double value;
        long long want;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and -2.5 gives -2. Values off
    // the tie, such as 2.51, go to the nearest number. NaN has no nearest number and is defined to
    // give 0.
    const Case cases[] = {{2.5, 2},  {3.5, 4},   {0.5, 0}, {1.5, 2},     {2.4999, 2},
                          {2.51, 3}, {-2.5, -2}, {0, 0},   {119.6, 120}, {NAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(app::modals::nearest_even(c.value), c.want);
    }
    const timebase::SteadyTime t0{std::chrono::hours(24)};
    // Elapsed time is rounded the same way and not cut off: 2.5 seconds shows as 2 and 3.5 seconds
    // as 4.
    EXPECT_EQ(app::modals::elapsed_seconds(t0, t0 + 2500ms), 2);
    EXPECT_EQ(app::modals::elapsed_seconds(t0, t0 + 3500ms), 4);
    // The altitude in the line follows the rule too, so 120.5 is written as 120m, and coordinates
    // get six decimals.
    EXPECT_EQ(app::modals::fly_to_line(50.45, 30.52, 120.5),
              "Fly-To: 50.450000, 30.520000 at 120m");
}

// The wait is shown when there is a backend, the mode is one of the vehicle links, the state is
// connected and not telemetry-only, and no system has been detected. Each of the last four rows
// breaks one of these conditions on a serial link, so a failing row points at the condition that
// was lost.
TEST(ModalRules, HeartbeatWaitOnlyForVehicleLinksWithoutSystems) {
    struct Case {
        const char* name;
        bool has_backend;
        ConnMode mode;
        bool connected;
        bool telemetry_only;
        bool has_system;
        bool want;
    };
    const Case cases[] = {
        {"serial", true, ConnMode::Serial, true, false, false, true},
        {"tcp", true, ConnMode::Tcp, true, false, false, true},
        {"udp in", true, ConnMode::UdpIn, true, false, false, true},
        {"udp out", true, ConnMode::UdpOut, true, false, false, true},
        {"remote", true, ConnMode::Remote, true, false, false, true},
        {"crsf", true, ConnMode::Crsf, true, false, false, false},
        {"demo", true, ConnMode::Demo, true, false, false, false},
        {"replay", true, ConnMode::LogFile, true, false, false, false},
        {"no backend", false, ConnMode::Serial, true, false, false, false},
        {"not connected", true, ConnMode::Serial, false, false, false, false},
        {"telemetry only", true, ConnMode::Serial, true, true, false, false},
        {"vehicle answered", true, ConnMode::Serial, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState s;
        s.connected = c.connected;
        s.telemetry_only = c.telemetry_only;
        // A single detected system is enough to end the wait.
        if (c.has_system) s.detected_sysids[1] = "ArduCopter";
        EXPECT_EQ(app::modals::heartbeat_wait_shown(c.has_backend, c.mode, s), c.want);
    }
}

TEST(ModalRules, PeripheralOfferedAfterMoreThanTwoSeconds) {
    const timebase::SteadyTime t0{std::chrono::hours(24)};
    // The keys are system and component ids, listed out of order on purpose. 1:191 sorts before
    // both 1:200 and 5:1, so it is the one to offer although the gimbal is written first.
    protocol::BusMap bus{{{5, 1}, "Gimbal"}, {{1, 191}, "Companion"}, {{1, 200}, "Other"}};
    struct Case {
        const char* name;
        std::chrono::milliseconds waited;
        bool empty_bus;
        std::optional<app::modals::Peripheral> want;
    };
    // The limit is strict: at exactly 2000 ms nothing is offered yet, and at 2001 ms the first
    // peripheral is. An empty bus offers nothing however long the wait has lasted.
    const Case cases[] = {
        {"too early", 1000ms, false, std::nullopt},
        {"exactly two seconds", 2000ms, false, std::nullopt},
        {"first by system then component id", 2001ms, false,
         app::modals::Peripheral{1, 191, "Companion"}},
        {"nothing on the bus", 5000ms, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::modals::offered_peripheral(c.empty_bus ? protocol::BusMap{} : bus, t0,
                                                  t0 + c.waited),
                  c.want);
    }
}

TEST(ModalRules, ParameterProgressShownAndBackgrounding) {
    struct Case {
        const char* name;
        bool has_backend;
        bool connected;
        bool heartbeat_shown;
        bool loading;
        bool backgrounded;
        Tab tab;
        bool want;
    };
    // The first row meets every condition and each later row changes one of them. The heartbeat
    // window takes precedence over this one, and the Parameters tab hides it.
    const Case cases[] = {
        {"download on the status tab", true, true, false, true, false, Tab::Status, true},
        {"no backend", false, true, false, true, false, Tab::Status, false},
        {"not connected", true, false, false, true, false, Tab::Status, false},
        {"heartbeat wait on screen", true, true, true, true, false, Tab::Status, false},
        {"no download", true, true, false, false, false, Tab::Status, false},
        {"backgrounded", true, true, false, true, true, Tab::Status, false},
        {"parameters tab", true, true, false, true, false, Tab::Parameters, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState s;
        s.connected = c.connected;
        s.params_loading = c.loading;
        EXPECT_EQ(app::modals::param_progress_shown(c.has_backend, s, c.heartbeat_shown,
                                                    c.backgrounded, c.tab),
                  c.want);
    }
    // Being in the background holds while both arguments are true, so the flag lapses once the
    // download stops and cannot hide the next one.
    EXPECT_TRUE(app::modals::still_backgrounded(true, true));
    EXPECT_FALSE(app::modals::still_backgrounded(true, false));
    EXPECT_FALSE(app::modals::still_backgrounded(false, true));
}

TEST(ModalRules, Texts) {
    EXPECT_EQ(app::modals::disconnect_text(3),
              "You have 3 unsaved param change(s). Disconnect anyway?");
    EXPECT_EQ(app::modals::disconnect_text(0), "Disconnect from flight controller?");
    // With a total of 0 the count is left out, so the text never reads "0/0" before the total is
    // known.
    EXPECT_EQ(app::modals::fetching_text(0, 0), "Fetching parameters…");
    EXPECT_EQ(app::modals::fetching_text(12, 800), "Fetching parameters… 12/800");
    struct Case {
        float value;
        const char* want;
    };
    // The value is cut towards zero here, unlike the altitude: 23.9 gives 23 and -1.7 gives -1.
    // NaN gives 0, as converting it directly to an integer is undefined in C++.
    const Case cases[] = {{2.0f, "SERIAL1_PROTOCOL changed to 2 (active link)"},
                          {23.9f, "SERIAL1_PROTOCOL changed to 23 (active link)"},
                          {-1.7f, "SERIAL1_PROTOCOL changed to -1 (active link)"},
                          {NAN, "SERIAL1_PROTOCOL changed to 0 (active link)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(app::modals::protocol_change_line("SERIAL1_PROTOCOL", c.value), c.want);
    }
}

// --- Windows -------------------------------------------------------------------------------------

// --- The windows alone: plain areas on a headless frame, what each returns -----------------------

namespace modals = app::modals;

// Public: the cases of the table below reach in through a reference.
class ModalOutcomes : public ::testing::Test {
public:
    // Runs in the constructor body, after the members exist, so the ui fixture is ready before the
    // theme is applied.
    ModalOutcomes() { theme::apply_theme(theme::Theme::Dark); }

    // Runs `draw` each frame with its outcomes gathered over all of them.
    test_support::ImGuiFixture::Body body(const std::function<void(app::Frame&)>& draw) {
        // The drawing function is captured by copy, so the returned body stays usable after the
        // argument is gone. Each call starts with a fresh Frame stamped with the fixture's time,
        // while out is left alone and keeps growing.
        return [this, draw] {
            app::Frame frame;
            frame.now = now;
            draw(frame);
        };
    }

    test_support::ImGuiFixture ui;
    app::DialogArea dialogs;
    app::MapArea map;
    protocol::FcState state = connected_state();
    // By default a TCP link with a backend and no staged edits; a case changes just what it needs.
    modals::Inputs inputs = {.has_backend = true,
                             .link_mode = ConnMode::Tcp,
                             .link_label = "",
                             .active_tab = Tab::Status,
                             .unsaved_edits = 0};
    // Kept an hour past the clock's zero so that a case can put a start time in the past. Nothing
    // advances it, so elapsed times are fixed.
    timebase::SteadyTime now = timebase::SteadyTime{} + 1h;
    modals::Outcomes out;
};

TEST_F(ModalOutcomes, EachWindowReturnsWhatItsButtonAsksForAndClosesItself) {
    using Outcomes = modals::Outcomes;
    struct Case {
        const char* name;
        // Puts the shared fixture into the state in which the window shows.
        std::function<void(ModalOutcomes&)> open;
        std::function<void(ModalOutcomes&, app::Frame&)> draw;
        const char* button;
        // Everything the click should return. The windows report what they want as values, and
        // carrying it out is left to the application, which the ModalWindows tests below exercise.
        Outcomes expected;
        // The window's own flag or pending value (none: the progress windows close as the
        // vehicle state changes, which the application applies).
        std::function<bool(const ModalOutcomes&)> still_open;
    };
    // Adapts the windows that need nothing but the dialog flags and the outcome list. The others
    // take inputs, vehicle state or the map as well and are called through their own lambdas.
    const auto dialog_window = [](auto window) {
        return [window](ModalOutcomes& t, app::Frame&) { window(t.dialogs, t.out); };
    };
    const auto heartbeat = [](ModalOutcomes& t, app::Frame& frame) {
        modals::waiting_heartbeat(t.dialogs, t.inputs, t.state, frame, t.out);
    };
    // No system has answered, one companion is on the bus and the wait began three seconds ago.
    // That is past the two-second limit, so the offer is there without moving any clock.
    const auto silent = [](ModalOutcomes& t) {
        t.state.detected_sysids.clear();
        t.state.bus_systems = {{{1, 191}, "Companion computer"}};
        t.dialogs.heartbeat_wait_started = t.now - 3s;
    };
    const Case cases[] = {
        {"adopt", silent, heartbeat, "Connect to 1:191 anyway", {modals::Adopt{1, 191}}, nullptr},
        {"cancel connect", silent, heartbeat, "Cancel", {modals::CancelConnect{}}, nullptr},
        {"cancel download",
         [](ModalOutcomes& t) { t.state.params_loading = true; },
         [](ModalOutcomes& t, app::Frame& frame) {
             modals::fetching_params(t.dialogs, t.inputs, t.state, frame, false, t.out);
         },
         "Cancel",
         {Command(Command::CancelFetchParams{})},
         nullptr},
        {"protocol change",
         [](ModalOutcomes& t) {
             // The fractional value shows that the command and the line differ: the command
             // carries 2.5 unchanged while the text says 2.
             t.dialogs.pending_serial_proto = app::PendingSerialProto{"SERIAL2_PROTOCOL", 2.5f, 9};
         },
         [](ModalOutcomes& t, app::Frame&) {
             modals::confirm_serial_proto(t.dialogs, t.inputs, t.out);
         },
         "Change",
         {Command(Command::SetParam{"SERIAL2_PROTOCOL", 2.5f, 9}),
          protocol::ConsoleLine{LogLevel::Warn, "SERIAL2_PROTOCOL changed to 2 (active link)"}},
         [](const ModalOutcomes& t) { return t.dialogs.pending_serial_proto.has_value(); }},
        {"protocol change without a link",
         [](ModalOutcomes& t) {
             // Without a backend no command is returned, just the line reporting the failure, and
             // the window still closes.
             t.inputs.has_backend = false;
             t.dialogs.pending_serial_proto = app::PendingSerialProto{"SERIAL2_PROTOCOL", 2.0f, 9};
         },
         [](ModalOutcomes& t, app::Frame&) {
             modals::confirm_serial_proto(t.dialogs, t.inputs, t.out);
         },
         "Change",
         {protocol::ConsoleLine{LogLevel::Warn, "SERIAL2_PROTOCOL send failed"}},
         [](const ModalOutcomes& t) { return t.dialogs.pending_serial_proto.has_value(); }},
        {"disconnect",
         [](ModalOutcomes& t) { t.dialogs.disconnect_confirm_open = true; },
         [](ModalOutcomes& t, app::Frame&) {
             modals::confirm_disconnect(t.dialogs, t.inputs, t.out);
         },
         "Disconnect",
         {modals::ClearEditsAndDisconnect{}},
         [](const ModalOutcomes& t) { return t.dialogs.disconnect_confirm_open; }},
        {"elrs fix",
         [](ModalOutcomes& t) { t.dialogs.elrs_fix_confirm_open = true; },
         dialog_window(modals::confirm_elrs_fix),
         "Fix Link Mode",
         {modals::StartElrsFix{}},
         [](const ModalOutcomes& t) { return t.dialogs.elrs_fix_confirm_open; }},
        {"arm",
         [](ModalOutcomes& t) { t.dialogs.arm_confirm_open = true; },
         dialog_window(modals::confirm_arm),
         "ARM",
         {Command(Command::Arm{})},
         [](const ModalOutcomes& t) { return t.dialogs.arm_confirm_open; }},
        {"reboot",
         [](ModalOutcomes& t) { t.dialogs.reboot_confirm_open = true; },
         dialog_window(modals::confirm_reboot),
         "Reboot",
         {Command(Command::Reboot{}),
          protocol::ConsoleLine{LogLevel::Info,
                                "Sent reboot command — reconnect once the FC is back up"}},
         [](const ModalOutcomes& t) { return t.dialogs.reboot_confirm_open; }},
        {"fly to",
         [](ModalOutcomes& t) {
             t.map.ui.pending_fly_to = tiles::LatLon{50.45, 30.52};
             // The typed text is turned into the number in the outcome, so "80" comes back as an
             // altitude of 80.
             t.map.fly_to_alt = "80";
         },
         [](ModalOutcomes& t, app::Frame&) { modals::fly_to(t.map, t.out); },
         "Fly To",
         {modals::FlyTo{{50.45, 30.52}, 80}},
         [](const ModalOutcomes& t) { return t.map.ui.pending_fly_to.has_value(); }},
        {"set home",
         [](ModalOutcomes& t) {
             // The home altitude comes from the vehicle state and not from the map click, so 12.5
             // must turn up in the SetHome command.
             t.state.home_alt = 12.5f;
             t.map.ui.pending_home_origin =
                 views::map::HomeOrigin{views::map::HomeOriginKind::SetHome, 48.5, 11.5};
         },
         [](ModalOutcomes& t, app::Frame&) { modals::set_home_origin(t.map, t.state, t.out); },
         "Confirm",
         {Command(Command::SetHome{48.5, 11.5, 12.5f}),
          protocol::ConsoleLine{LogLevel::Info, "Set Home: 48.500000, 11.500000"}},
         [](const ModalOutcomes& t) { return t.map.ui.pending_home_origin.has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all cases, so dialogs, map, state, backend flag and outcomes are put
        // back before each case opens its own window.
        dialogs = {};
        map.ui = {};
        state = connected_state();
        inputs.has_backend = true;
        out.clear();
        c.open(*this);
        const auto draw = body([&](app::Frame& frame) { c.draw(*this, frame); });
        // The second frame is needed because an auto-sized window stays hidden in its first.
        // Nothing may be returned before a button is pressed.
        ui.frames(2, draw);
        EXPECT_TRUE(out.empty());
        // The last occurrence is taken because a title or message drawn earlier may contain the
        // button's word, as with "ARM".
        ASSERT_TRUE(test_support::click_text(ui, c.button, draw, -1));
        EXPECT_EQ(out, c.expected);
        // One more frame without input. The outcomes pile up across frames, so a window that
        // answered again would leave an additional entry.
        ui.frames(1, draw);
        EXPECT_EQ(out, c.expected) << "a window answers once";
        // An empty function counts as false, which skips the progress windows.
        if (c.still_open) {
            EXPECT_FALSE(c.still_open(*this));
        }
    }
}

// Runs the windows through a real App over fakes, so these tests see the effects of an outcome:
// commands at the backend, console lines and changed state.
class ModalWindows : public ::testing::Test {
protected:
    ModalWindows() {
        // The App has to exist before app() is first used, because that accessor dereferences the
        // fixture's pointer.
        fx.create();
        theme::apply_theme(theme::Theme::Dark);
    }

    app::App& app() { return *fx.app; }

    test_support::ImGuiFixture::Body body() {
        return [this] {
            app::Frame frame;
            frame.now = fx.clock.steady();
            // Both groups of dialogs run in each frame, the late ones second. The frame is then
            // copied so that a test can read the repaint delay it asked for.
            app().run_dialogs(frame);
            app().run_late_dialogs(frame);
            last_frame = frame;
        };
    }
    // Auto-sized windows stay hidden in their first frame.
    void frames(int n = 2) { fx.ui.frames(n, body()); }
    // Clicks the last place the label was drawn: buttons come after titles and texts, and the
    // window in front is drawn last.
    void click(std::string_view label) {
        ASSERT_TRUE(test_support::click_text(fx.ui, label, body(), -1));
    }
    bool drew(std::string_view s) const { return fx.ui.drew_text(s); }
    // Searches the whole console for the same level and text, so the line may be followed by
    // others.
    bool logged(const ConsoleLine& line) const {
        const auto& c = fx.app->console.lines;
        return std::find(c.begin(), c.end(), line) != c.end();
    }

    // A serial link that is open while no vehicle has answered.
    app_test::FakeBackend& open_silent_serial() {
        auto& backend = fx.attach_backend();
        app().link.link_mode = ConnMode::Serial;
        app().link.link_label = "/dev/ttyACM0";
        // The state is replaced as a whole, so bus systems or a running download have to be set
        // after this helper.
        app().state = connected_state();
        return backend;
    }

    AppFixture fx;
    app::Frame last_frame;
};

TEST_F(ModalWindows, FlyToRejectsBadAltitudeText) {
    auto& backend = fx.attach_backend();
    app().map.ui.pending_fly_to = tiles::LatLon{50.45, 30.52};
    // "abc" is not a number, while "4" is one but lies under the minimum of 5. Both take the same
    // path: a hint, nothing sent, and the window kept open.
    for (const char* text : {"abc", "4"}) {
        SCOPED_TRACE(text);
        app().map.fly_to_alt = text;
        frames();
        EXPECT_TRUE(drew("Valid range: 5–500 m"));
        // The label is still drawn and can be clicked, but the press must have no effect while the
        // text is refused.
        click("Fly To");
        EXPECT_TRUE(backend.sent.empty());
        EXPECT_TRUE(app().map.ui.pending_fly_to);
    }
    // Clearing the field makes it valid again, since an empty one counts as 100, so the hint
    // disappears.
    app().map.fly_to_alt = "";
    frames();
    EXPECT_FALSE(drew("Valid range"));
}

TEST_F(ModalWindows, FlyToQuickAltitudeSelectsAndFlies) {
    auto& backend = fx.attach_backend();
    app().map.ui.pending_fly_to = tiles::LatLon{50.45, 30.52};
    app().map.fly_to_alt = "100";
    frames();
    EXPECT_TRUE(drew("Lat: 50.450000  Lon: 30.520000"));
    // A selected label adds one filled rectangle in the header colour (which the theme also uses
    // elsewhere, so count what it adds).
    const ImU32 selected_fill = ImGui::GetColorU32(ImGuiCol_Header);
    // Counted before any quick altitude is picked, as the baseline for the comparison below.
    const int unselected = fx.ui.vertex_count(selected_fill);

    click("120m");
    EXPECT_EQ(app().map.fly_to_alt, "120");
    fx.ui.move_mouse(ImVec2(1, 1), body()); // off the label: its hover fill goes
    // Four more vertices are the corners of one filled rectangle, so exactly one label has become
    // selected.
    EXPECT_EQ(fx.ui.vertex_count(selected_fill), unselected + 4);

    click("Fly To");
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], Command(Command::FlyTo{50.45, 30.52, 120.0f}));
    // One press does more than send the command: it also gives the map widget its target, writes
    // the console line and clears the pending point, which closes the window.
    EXPECT_EQ(app().map.widget->fly_target, (tiles::LatLon{50.45, 30.52}));
    EXPECT_TRUE(logged({LogLevel::Info, "Fly-To: 50.450000, 30.520000 at 120m"}));
    EXPECT_FALSE(app().map.ui.pending_fly_to);
    // The chosen altitude is kept after flying, so the next Fly To starts from it.
    EXPECT_EQ(app().map.fly_to_alt, "120");
}

TEST_F(ModalWindows, PositionActionsSendTheirCommandAndWriteTheirLine) {
    using Kind = views::map::HomeOriginKind;
    struct Case {
        Kind kind;
        const char* title;
        const char* line;
    };
    const Case cases[] = {
        {Kind::SetHome, "Confirm Set Home", "Set Home: 48.123457, 11.500000"},
        {Kind::SetOrigin, "Confirm Set AHRS Origin", "Set AHRS Origin: 48.123457, 11.500000"},
        {Kind::PositionEstimate, "Confirm Position Estimate",
         "Position estimate: 48.123457, 11.500000"},
    };
    for (const bool with_backend : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} backend={}", c.title, with_backend));
            // Dropped first, so the rounds meant to run without a backend really have none.
            app().backend.reset();
            app_test::FakeBackend* backend = with_backend ? &fx.attach_backend() : nullptr;
            app().state.home_alt = 312.5f;
            // Seven decimals show the difference between display and command: the window and the
            // line round to 48.123457, while the command must carry 48.1234567.
            app().map.ui.pending_home_origin = views::map::HomeOrigin{c.kind, 48.1234567, 11.5};
            frames();
            EXPECT_TRUE(drew(c.title));
            EXPECT_TRUE(drew("Lat: 48.123457  Lon: 11.500000"));
            click("Confirm");
            EXPECT_FALSE(app().map.ui.pending_home_origin);
            EXPECT_TRUE(logged({LogLevel::Info, c.line}));
            // With no backend there are no commands to inspect, so the rest applies to the first
            // round only.
            if (!backend) continue;
            ASSERT_EQ(backend->sent.size(), 1u);
            const Command& sent = backend->sent[0];
            switch (c.kind) {
            case Kind::SetHome:
                EXPECT_EQ(sent, Command(Command::SetHome{48.1234567, 11.5, 312.5f}));
                break;
            case Kind::SetOrigin:
                // The origin is sent with altitude 0 even though the state holds a home altitude
                // of 312.5; SetHome is the one that uses it.
                EXPECT_EQ(sent, Command(Command::SetOrigin{48.1234567, 11.5, 0.0f}));
                break;
            case Kind::PositionEstimate: {
                // The accuracy is NaN, which never equals itself, so comparing whole commands
                // would fail. The fields are checked one at a time instead.
                const auto* e = sent.get_if<Command::ExternalPositionEstimate>();
                ASSERT_TRUE(e);
                EXPECT_EQ(e->lat, 48.1234567);
                EXPECT_EQ(e->lon, 11.5);
                EXPECT_TRUE(std::isnan(e->acc_m));
                break;
            }
            }
        }
    }
}

TEST_F(ModalWindows, DisconnectWithStagedEditsWarnsThenDropsThem) {
    fx.attach_backend();
    // Three staged edits make the window choose the warning with a count over the plain question.
    app().parameters.ui.edits = {{"A", 1.0f}, {"B", 2.0f}, {"C", 3.0f}};
    app().dialogs.disconnect_confirm_open = true;
    frames();
    EXPECT_TRUE(drew("You have 3 unsaved param change(s). Disconnect anyway?"));

    // The message can contain this word too; click takes the last one drawn, which is the button.
    click("Disconnect");
    EXPECT_FALSE(app().dialogs.disconnect_confirm_open);
    // Confirming drops the edits together with the link, so nothing staged for this vehicle
    // carries over to the next connection.
    EXPECT_TRUE(app().parameters.ui.edits.empty());
    EXPECT_FALSE(app().has_backend());
    // The journal entry proves that the backend object was let go, beyond has_backend() saying so.
    EXPECT_NE(std::find(fx.journal->begin(), fx.journal->end(), "backend dropped"),
              fx.journal->end());
}

TEST_F(ModalWindows, ProtocolChangeReportsWhatHappened) {
    struct Case {
        bool with_backend;
        const char* line;
    };
    const Case cases[] = {{true, "SERIAL2_PROTOCOL changed to 2 (active link)"},
                          {false, "SERIAL2_PROTOCOL send failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        app().backend.reset();
        // Emptied for each case, because the check below expects exactly one line from this
        // change.
        app().console.lines.clear();
        app_test::FakeBackend* backend = c.with_backend ? &fx.attach_backend() : nullptr;
        app().dialogs.pending_serial_proto = app::PendingSerialProto{"SERIAL2_PROTOCOL", 2.0f, 9};
        frames();
        EXPECT_TRUE(drew("Changing SERIAL2_PROTOCOL may disconnect this session."));
        click("Change");
        EXPECT_FALSE(app().dialogs.pending_serial_proto);
        ASSERT_EQ(app().console.lines.size(), 1u);
        // Both results are logged as warnings, so the text alone tells success from failure.
        EXPECT_EQ(app().console.lines.back(), (ConsoleLine{LogLevel::Warn, c.line}));
        if (backend) {
            ASSERT_EQ(backend->sent.size(), 1u);
            EXPECT_EQ(backend->sent[0], Command(Command::SetParam{"SERIAL2_PROTOCOL", 2.0f, 9}));
        }
    }
}

TEST_F(ModalWindows, HeartbeatWaitOffersAndAdoptsAPeripheral) {
    auto& backend = open_silent_serial();
    // Two peripherals are on the bus, and the offer must name 1:191 because it sorts before 7:1.
    app().state.bus_systems = {{{1, 191}, "Companion computer"}, {{7, 1}, "Gimbal"}};
    frames();
    EXPECT_TRUE(drew("Waiting for heartbeat from /dev/ttyACM0..."));
    EXPECT_TRUE(drew("0s — link is open, no vehicle heartbeat yet"));
    EXPECT_FALSE(drew("Peripheral on bus"));
    // The window asks for a repaint every quarter second. Without that the seconds would stand
    // still while there is no input.
    EXPECT_EQ(last_frame.repaint_after, std::chrono::milliseconds(250));

    // One millisecond past the limit is enough for the offer, and 2001 ms is shown as 2s.
    fx.clock.advance(2001ms);
    frames();
    EXPECT_TRUE(drew("2s — link is open"));
    EXPECT_TRUE(drew("Peripheral on bus: Companion computer"));
    click("Connect to 1:191 anyway");
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], Command(Command::ForceTargetComponent{1, 191}));
    // Adopting has to move the selected system, the forced target, the parameter target and the
    // FTP target together. If one were left behind, that part would go on addressing a different
    // component.
    EXPECT_EQ(app().link.selected_sysid, 1);
    EXPECT_EQ(app().link.forced_target_sysid, 1);
    EXPECT_EQ(app().parameters.ui.param_target_sysid, 1);
    EXPECT_EQ(app().parameters.ui.param_target_compid, 191);
    EXPECT_EQ(app().ftp.ui.ftp_target, (std::pair<std::uint8_t, std::uint8_t>{1, 191}));
    EXPECT_TRUE(logged({LogLevel::Info, "Adopting companion 1:191 as target."}));
}

TEST_F(ModalWindows, HeartbeatWaitCancelDisconnectsAndRestartsItsClock) {
    open_silent_serial();
    // With no label for the link, the text names "vehicle" instead of a port.
    app().link.link_label.reset();
    frames();
    EXPECT_TRUE(drew("Waiting for heartbeat from vehicle..."));
    // The start time is stored by the window itself while it is shown.
    ASSERT_TRUE(app().dialogs.heartbeat_wait_started);

    click("Cancel");
    EXPECT_TRUE(logged({LogLevel::Info, "Connect cancelled."}));
    EXPECT_FALSE(app().has_backend());
    // The frame after the cancel finds no backend, so the wait no longer applies and its start
    // time is cleared. A later connection then counts from zero again.
    frames(1);
    EXPECT_FALSE(app().dialogs.heartbeat_wait_started);
    EXPECT_FALSE(drew("Waiting for heartbeat"));
}

TEST_F(ModalWindows, ParameterProgressHiddenOnParametersTabAndDuringHeartbeatWait) {
    open_silent_serial();
    // A download is running as well, yet the heartbeat window must be the only one on screen.
    app().state.params_loading = true;
    app().state.param_count = 0;
    frames();
    EXPECT_TRUE(drew("Waiting for heartbeat"));
    EXPECT_FALSE(drew("Fetching parameters"));

    // A detected system ends the heartbeat wait, which leaves the Parameters tab as the sole
    // reason for hiding the progress window.
    app().state.detected_sysids[1] = "ArduCopter";
    app().shell.active_tab = Tab::Parameters;
    frames();
    EXPECT_FALSE(drew("Fetching parameters"));
    // No start time is kept while the window is hidden, so time spent on the tab is not counted.
    EXPECT_FALSE(app().dialogs.param_fetch_started);

    // Leaving the tab shows it, timed from this showing.
    app().shell.active_tab = Tab::Status;
    frames();
    EXPECT_TRUE(drew("Fetching parameters…"));
    // The total is still 0, so no count may follow the text.
    EXPECT_FALSE(drew("Fetching parameters… 0/"));
    fx.clock.advance(3s);
    app().state.param_count = 800;
    // One stored parameter against a total of 800 gives the "1/800" expected below.
    app().state.params.edit()["A"] = protocol::Parameter{};
    // A single frame will do, because the window is already visible and has its size.
    frames(1);
    EXPECT_TRUE(drew("Fetching parameters… 1/800"));
    EXPECT_TRUE(drew("3s — some tabs stay empty until parameters finish loading"));
    EXPECT_EQ(last_frame.repaint_after, std::chrono::milliseconds(250));
}

TEST_F(ModalWindows, BackgroundLastsUntilTheDownloadEnds) {
    auto& backend = fx.attach_backend();
    // A demo link never waits for a heartbeat, so that window cannot hide the progress window
    // here.
    app().link.link_mode = ConnMode::Demo;
    app().state = connected_state();
    app().state.params_loading = true;
    frames();
    click("Background");
    EXPECT_TRUE(app().dialogs.params_backgrounded);
    frames();
    EXPECT_FALSE(drew("Loading Parameters"));

    // The end of the download clears the flag on the next frame. The second download further down
    // therefore shows its window again without any action by the user.
    app().state.params_loading = false;
    frames(1);
    EXPECT_FALSE(app().dialogs.params_backgrounded);

    app().state.params_loading = true;
    frames();
    EXPECT_TRUE(drew("Fetching parameters"));
    click("Cancel");
    // One command in total: Cancel sent it, which also shows that Background sent nothing and let
    // the download go on.
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], Command(Command::CancelFetchParams{}));
}

TEST_F(ModalWindows, ArmSendsArmAndRebootWritesItsLineWithoutBackend) {
    auto& backend = fx.attach_backend();
    app().dialogs.arm_confirm_open = true;
    frames();
    EXPECT_TRUE(drew("ARM motors? Propellers will spin!"));
    click("ARM");
    EXPECT_FALSE(app().dialogs.arm_confirm_open);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], Command(Command::Arm{}));

    // The backend is gone before the reboot is confirmed, so there is nothing to send to; the
    // window must still close and write its line.
    app().backend.reset();
    app().dialogs.reboot_confirm_open = true;
    frames();
    click("Reboot");
    EXPECT_FALSE(app().dialogs.reboot_confirm_open);
    EXPECT_TRUE(logged({LogLevel::Info, "Sent reboot command — reconnect once the FC is back up"}));
}

TEST_F(ModalWindows, ConfirmationsStayUntilAButtonAndCancelSendsNothing) {
    auto& backend = fx.attach_backend();
    app().dialogs.arm_confirm_open = true;
    app().dialogs.elrs_fix_confirm_open = true;
    // Four frames with no input show that the windows do not close or answer by themselves.
    frames(4);
    EXPECT_TRUE(app().dialogs.arm_confirm_open);
    EXPECT_TRUE(drew("Fix ELRS Link Mode"));
    // The two windows sit on top of each other; the ARM window is in front.
    click("Cancel");
    EXPECT_FALSE(app().dialogs.arm_confirm_open);
    EXPECT_TRUE(app().dialogs.elrs_fix_confirm_open);
    // Drawn again so that the last "Cancel" on screen belongs to the window that is still open.
    frames();
    click("Cancel");
    EXPECT_FALSE(app().dialogs.elrs_fix_confirm_open);
    // Two cancelled confirmations must leave the backend without a single command.
    EXPECT_TRUE(backend.sent.empty());
}

} // namespace

} // namespace app_chrome_modals_test
