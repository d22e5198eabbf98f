/*
 * Checks the connection bar on two levels. Its helper functions are called directly with tables of
 * inputs and expected results, while drawn behaviour goes through `Bar`, which draws only the bar,
 * feeds it clicks and typed text, and reads back the drawn texts, the frame's repaint request and
 * the app's state. Tests set the app state first, then draw, then look; a draw must also come
 * before a click, because positions are recorded while a frame is drawn. Choices of vehicle or
 * flight mode are handed to the app as outcomes, and the fake backend shows which commands result.
 */
#include "../app_fakes.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/connection_bar.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace app_chrome_connection_bar_test {

namespace {

using namespace std::chrono_literals;
namespace cb = app::connection_bar;
using app::ConnMode;
using app::LogLevel;
using app_test::AppFixture;
using cb::LinkAlarm;
using protocol::ConsoleLine;

// Draws the bar alone in the fixture's host window, the way the header calls it.
struct Bar {
    AppFixture f;
    // Refers into `f`, so it has to stay declared after it: members are initialised in declaration
    // order, and `f.create()` needs a finished fixture.
    app::App& a = f.create();
    // Screen position of the row's start, taken anew in each drawn frame. It is zero until the
    // first draw, so `row_point` gives no usable position before that.
    ImVec2 origin{};
    app::Frame frame;
    float right_limit = 1200;

    // One frame's drawing as a callable, shared by `draw` and both ways of clicking so that the
    // bar is present in every frame they run. It captures `this`, so the `Bar` must stay in place
    // while the callable is used. `frame` is cleared before the bar is shown, so afterwards it
    // holds the requests of the last frame alone. The name "last" marks whatever item ended the
    // row, which is how tests reach a button without knowing its position.
    std::function<void()> body() {
        return [this] {
            origin = ImGui::GetCursorScreenPos();
            frame = {};
            a.show_connection_bar(a.has_backend(), right_limit, frame);
            f.ui.remember("last");
        };
    }
    void draw(int frames = 2) { f.ui.frames(frames, body()); }
    void click(ImVec2 pos) { f.ui.click(pos, body()); }
    // Centre of a point `dx` into the row (the mode selector's face is 100 points wide).
    ImVec2 row_point(float dx) const {
        // Half a frame height down is the vertical middle of a normal ImGui control, so only the
        // horizontal offset has to be chosen by the caller.
        return {origin.x + dx, origin.y + ImGui::GetFrameHeight() * 0.5f};
    }
    bool console_has(std::string_view text) const {
        return std::ranges::any_of(a.console.lines,
                                   [&](const ConsoleLine& l) { return l.text == text; });
    }
    // Counts whole-line matches, for tests where a line written twice would be an error that
    // `console_has` could not show.
    long console_count(std::string_view text) const {
        return std::ranges::count_if(a.console.lines,
                                     [&](const ConsoleLine& l) { return l.text == text; });
    }
};

// --- Link indicator --------------------------------------------------------------------------

TEST(ConnectionBarIndicator, StatesTextsAndColours) {
    // The acknowledgement appears twice because `evaluate_indicator` both reads and changes it:
    // `acked_before` goes in, `acked_after` is what must be left in the variable.
    struct Case {
        std::uint64_t packets;
        float secs;
        bool acked_before;
        double t;
        LinkAlarm alarm;
        std::string_view text;
        theme::Rgba colour;
        bool acked_after;
    };
    // The rows sit around the limits: with packets received, 1.0 s is quiet, 2.0 s is already
    // stale, 3.0 s is still stale and 3.5 s is lost. With no packet ever received there is no
    // stale stage: 2.0 s shows nothing and 4.0 s shows NO LINK. Times of 0.1 and 0.3 fall into the
    // bright and the dim half of the blink. The text rounds ties to the even second, so 2.5 shows
    // 2s, 3.5 shows 4s and 4.5 shows 4s.
    const Case cases[] = {
        {5, 1.0f, false, 0, LinkAlarm::None, "", {}, false},
        {0, 2.0f, false, 0, LinkAlarm::None, "", {}, false},
        {5, 2.0f, false, 0, LinkAlarm::Stale, "! LINK STALE 2s", cb::amber, false},
        {5, 2.4f, false, 0, LinkAlarm::Stale, "! LINK STALE 2s", cb::amber, false},
        {5, 2.5f, false, 0, LinkAlarm::Stale, "! LINK STALE 2s", cb::amber, false},
        {5, 2.6f, false, 0, LinkAlarm::Stale, "! LINK STALE 3s", cb::amber, false},
        {5, 3.0f, false, 0, LinkAlarm::Stale, "! LINK STALE 3s", cb::amber, false},
        {5, 4.0f, false, 0.1, LinkAlarm::Lost, "! LINK LOST 4s", cb::alarm_red, false},
        {5, 4.0f, false, 0.3, LinkAlarm::Lost, "! LINK LOST 4s", cb::alarm_red_dim, false},
        {5, 3.5f, false, 0.1, LinkAlarm::Lost, "! LINK LOST 4s", cb::alarm_red, false},
        // Acknowledged: steady red while lost, cleared once the link is back within 3 s.
        {5, 4.0f, true, 0.3, LinkAlarm::Lost, "! LINK LOST 4s", cb::alarm_red, true},
        {5, 2.0f, true, 0.3, LinkAlarm::Stale, "! LINK STALE 2s", cb::amber, false},
        {0, 4.0f, false, 0.1, LinkAlarm::NoLink, "! NO LINK 4s", cb::alarm_red, false},
        {0, 4.5f, true, 0.3, LinkAlarm::NoLink, "! NO LINK 4s", cb::alarm_red, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            fmt::format("n={} s={} acked={} t={}", c.packets, c.secs, c.acked_before, c.t));
        protocol::LinkStats stats;
        stats.packets_rx = c.packets;
        stats.last_rx_secs_ago = c.secs;
        // A fresh variable for each row, since the call may clear it and the table itself is
        // constant.
        bool acked = c.acked_before;
        const cb::IndicatorView view = cb::evaluate_indicator(stats, acked, c.t);
        EXPECT_EQ(view.alarm, c.alarm);
        EXPECT_EQ(view.text, c.text);
        // Rows without an alarm carry only a default colour, which nothing draws, so it is not
        // compared.
        if (c.alarm != LinkAlarm::None) {
            EXPECT_EQ(view.colour, c.colour);
        }
        // Only the two red alarms can be clicked and ask for repaints. The amber one is steady and
        // has nothing to acknowledge.
        const bool lost = c.alarm == LinkAlarm::Lost || c.alarm == LinkAlarm::NoLink;
        EXPECT_EQ(view.interactive, lost);
        EXPECT_EQ(view.repaint, lost);
        EXPECT_EQ(acked, c.acked_after);
    }
}

TEST(ConnectionBarIndicator, BlinkAndTieRounding) {
    // The blink repeats every 0.5 s, bright for the first quarter second and dim for the second.
    // The limit belongs to the later phase: 0.25 is already dim and 0.5 is bright again. 10.75 is
    // 21 whole periods plus 0.25, hence dim.
    const std::pair<double, theme::Rgba> blink[] = {
        {0.0, cb::alarm_red},      {0.24, cb::alarm_red}, {0.25, cb::alarm_red_dim},
        {0.49, cb::alarm_red_dim}, {0.5, cb::alarm_red},  {10.75, cb::alarm_red_dim}};
    for (const auto& [t, colour] : blink) {
        SCOPED_TRACE(t);
        EXPECT_EQ(cb::blink_colour(t), colour);
    }
    EXPECT_EQ(cb::alarm_red_dim, (theme::Rgba{121, 28, 28, 140}));
    // Ties go to the even neighbour, so 0.5 gives 0 and 1.5 gives 2, while 2.5 also gives 2.
    // Rounding halves upwards would fail on 0.5 and 2.5.
    const std::pair<float, long> rounding[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4},
                                               {4.4f, 4}, {4.6f, 5}, {7.0f, 7}};
    for (const auto& [s, whole] : rounding) {
        SCOPED_TRACE(s);
        EXPECT_EQ(cb::whole_seconds_even(s), whole);
    }
}

TEST(ConnectionBarIndicator, DrawnOffTheStatusTabAndAcknowledgedByClick) {
    Bar b;
    b.f.attach_backend();
    b.a.state = app_test::connected_state();
    b.a.state.link_stats.packets_rx = 10;
    b.a.state.link_stats.last_rx_secs_ago = 4;

    // On the Status tab the indicator is not evaluated: no text, the acknowledgement stays.
    b.a.shell.active_tab = app::Tab::Status;
    // A link heard 1 s ago would clear this flag if the indicator were evaluated, so its survival
    // shows that the Status tab skips the evaluation and not just the drawing.
    b.a.link.link_alarm_acked = true;
    b.a.state.link_stats.last_rx_secs_ago = 1;
    b.draw();
    EXPECT_FALSE(b.f.ui.drew_text("LINK"));
    EXPECT_TRUE(b.a.link.link_alarm_acked);

    // Elsewhere a recovered link clears it, and a lost link blinks with repaints.
    b.a.shell.active_tab = app::Tab::Map;
    // Nothing but the tab has changed since the last draw, so the cleared flag comes from the
    // evaluation itself.
    b.draw();
    EXPECT_FALSE(b.a.link.link_alarm_acked);
    b.a.state.link_stats.last_rx_secs_ago = 4;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("! LINK LOST 4s")) << b.f.ui.text();
    // Half of a 250 ms blink phase, so each colour gets drawn even when no input wakes the window.
    EXPECT_EQ(b.frame.repaint_after, std::chrono::milliseconds(125));

    // The indicator area is the last item of the row: a click on its text acknowledges.
    const test_support::ItemRect area = b.f.ui.rect("last");
    b.click({area.min.x - 20, area.min.y + area.height() * 0.5f});
    EXPECT_TRUE(b.a.link.link_alarm_acked);
}

// --- Connect form ----------------------------------------------------------------------------

TEST(ConnectionBarForm, ConnectEnableRules) {
    struct Case {
        ConnMode mode;
        cb::FormFields fields;
        bool enabled;
    };
    // The fields are port count, address, pairing code and whether a log is chosen. Each mode
    // looks at its own field only, and several rows fill in the others to prove they are ignored:
    // LogFile with five ports, an address and a code stays disabled. Text made of blanks counts as
    // missing, but blanks around a real address or code do no harm.
    const Case cases[] = {
        {ConnMode::Serial, {0, "", "", false}, false},
        {ConnMode::Serial, {2, "", "", false}, true},
        {ConnMode::Crsf, {0, "x", "x", true}, false},
        {ConnMode::Crsf, {1, "", "", false}, true},
        {ConnMode::Tcp, {3, "", "", true}, false},
        {ConnMode::Tcp, {0, "  \t ", "", false}, false},
        {ConnMode::UdpIn, {0, " 0.0.0.0:14550 ", "", false}, true},
        {ConnMode::UdpOut, {0, "127.0.0.1:14550", "", false}, true},
        {ConnMode::Remote, {0, "host:1", "   ", false}, false},
        {ConnMode::Remote, {0, "", " ab12 ", false}, true},
        {ConnMode::Demo, {0, "", "", false}, true},
        {ConnMode::LogFile, {5, "a:1", "code", false}, false},
        {ConnMode::LogFile, {0, "", "", true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ports={} addr='{}' code='{}' log={}", app::name(c.mode),
                                 c.fields.port_count, c.fields.net_addr, c.fields.pair_code,
                                 c.fields.log_chosen));
        EXPECT_EQ(cb::connect_enabled(c.mode, c.fields), c.enabled);
    }
}

TEST(ConnectionBarForm, SpeedSelectorValuesAndFace) {
    // The value is the speed times 20 in 16 bits: 1.0 gives 20, and 0.26 gives 5.2, which becomes
    // 5. 3276.75 reaches 65535 exactly, and anything larger, such as 1e9, must stop there instead
    // of wrapping round.
    const std::pair<double, std::uint16_t> values[] = {
        {1.0, 20}, {0.25, 5}, {0.26, 5}, {10.0, 200}, {0.0, 0}, {1e9, 65535}, {3276.75, 65535}};
    for (const auto& [speed, value] : values) {
        SCOPED_TRACE(speed);
        EXPECT_EQ(cb::speed_value(speed), value);
    }
    // Each item's value is turned into a speed and back into a label. If one conversion lost
    // precision, the closed box would show a different text from the item that was picked.
    for (const cb::SpeedItem& item : cb::speed_items) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(cb::speed_face(cb::speed_of(item.value)), item.label);
    }
    EXPECT_EQ(cb::speed_of(5), 0.25);

    Bar b;
    b.a.link.conn_mode = ConnMode::LogFile;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("1x")) << b.f.ui.text();
    EXPECT_TRUE(b.f.ui.drew_text("no file"));
    b.a.link.replay_speed = 0.3; // not an item: the box still shows the speed itself
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("0.3x"));
}

TEST(ConnectionBarForm, NoPortsAndPortListFollowsPlugging) {
    Bar b;
    // `f.ports` is what a new listing finds, and `link.ports` is the list the app already holds.
    // Both have to be emptied, or the bar would go on showing the held one.
    b.f.ports.clear();
    b.a.link.ports.clear();
    b.a.link.selected_port = 0;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("No ports")) << b.f.ui.text();
    // CONNECT is the row's last item and is disabled: a click starts nothing.
    b.f.ui.click("last", b.body());
    EXPECT_FALSE(b.a.has_backend());
    EXPECT_FALSE(b.console_has("No serial ports found"));
    // The journal records start attempts, so this also catches a start that was tried and failed,
    // which the missing backend alone would not reveal.
    EXPECT_TRUE(std::ranges::none_of(
        *b.f.journal, [](const std::string& e) { return e.starts_with("start_native"); }));

    // Opening the port list lists the ports again in every frame while it stays open.
    b.click(b.row_point(106 + 150));
    b.f.ports = {{"/dev/ttyACM0", "Pixhawk (/dev/ttyACM0)"}};
    b.draw();
    ASSERT_EQ(b.a.link.ports.size(), 1u);
    EXPECT_TRUE(b.f.ui.drew_text("Pixhawk (/dev/ttyACM0)")) << b.f.ui.text();
    EXPECT_EQ(b.a.link.selected_port, 0u);
    // A port plugged in before the selected one: the selection follows the name.
    b.f.ports = {{"/dev/ttyUSB0", "FTDI (/dev/ttyUSB0)"},
                 {"/dev/ttyACM0", "Pixhawk (/dev/ttyACM0)"}};
    // The list is still open from the click above, so drawing is enough to fetch the new ports.
    // The selected device moves from index 0 to 1, and keeping the bare index would silently
    // switch to the other adapter.
    b.draw();
    EXPECT_EQ(b.a.link.ports.size(), 2u);
    EXPECT_EQ(b.a.link.selected_port, 1u);
}

TEST(ConnectionBarForm, PortSelectionFollowsName) {
    using P = transport::PortInfo;
    const std::vector<P> a_b = {{"/dev/a", "A"}, {"/dev/b", "B"}};
    const std::vector<P> c_b = {{"/dev/c", "C"}, {"/dev/b", "B"}};
    const std::vector<P> b_only = {{"/dev/b", "B"}};
    const std::vector<P> none = {};
    // Holds references to the lists above, which therefore have to outlive the table.
    struct Case {
        const std::vector<P>& old_ports;
        std::size_t selected;
        const std::vector<P>& fresh;
        std::size_t expected;
    };
    // For example, index 1 of `a_b` is /dev/b, which sits at index 0 in `b_only`, so the result is
    // 0. /dev/a is not in `c_b`, so the selection falls back to 0.
    const Case cases[] = {
        {a_b, 1, c_b, 1},    // same name, same place
        {a_b, 1, b_only, 0}, // moved
        {a_b, 0, c_b, 0},    // gone: first port
        {a_b, 0, none, 0},   // gone, list empty
        {none, 0, c_b, 0},   // nothing was selected: unchanged
        {a_b, 7, b_only, 7}, // out of range stays as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("selected {} of {}", c.selected, c.old_ports.size()));
        EXPECT_EQ(cb::follow_port(c.old_ports, c.selected, c.fresh), c.expected);
    }
}

TEST(ConnectionBarForm, BaudOutsideTheListShownAsItsNumber) {
    Bar b;
    b.f.ports = {{"/dev/ttyACM0", "Pixhawk"}};
    b.a.link.ports = b.f.ports;
    // A rate the selector does not offer. Drawing must neither replace it with a listed one nor
    // leave the box blank, since the stored number is what the summary shows later.
    b.a.link.baud = 38400;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("38400")) << b.f.ui.text();
    EXPECT_EQ(b.a.link.baud, 38400u);
    // With a backend attached the bar shows the link summary in place of the form.
    b.f.attach_backend();
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("Pixhawk  |  MAVLink  |  38400")) << b.f.ui.text();
}

TEST(ConnectionBarForm, DemoConnectStartsTheDemoOnce) {
    Bar b;
    b.a.link.conn_mode = ConnMode::Demo;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("DEMO-1 (synthetic MAVLink)"));
    // In the form CONNECT ends the row, so clicking the last item presses it. The click runs
    // frames of its own, and the count below shows that they do not start the demo a second time.
    b.f.ui.click("last", b.body());
    EXPECT_TRUE(b.a.has_backend());
    EXPECT_EQ(b.a.link.link_mode, ConnMode::Demo);
    EXPECT_EQ(b.console_count("Demo mode started"), 1);
}

TEST(ConnectionBarForm, LogChooserReplacesOrKeepsThePath) {
    Bar b;
    auto dialogs = std::make_unique<file_dialog::FakeDialogs>();
    // Taken before the move: the app owns the dialogs from then on, but the object stays where it
    // is, so the test can go on giving answers through this reference.
    file_dialog::FakeDialogs& fake = *dialogs;
    b.a.link.log_dialog = std::move(dialogs);
    b.a.link.conn_mode = ConnMode::LogFile;
    b.draw();
    b.click(b.row_point(106 + 10)); // CHOOSE .TLOG… right after the mode selector
    ASSERT_TRUE(fake.open_request);
    EXPECT_EQ(fake.open_request->kind, file_dialog::Kind::Open);
    EXPECT_EQ(fake.open_request->filter_name, "MAVLink tlog");
    EXPECT_EQ(fake.open_request->extensions, std::vector<std::string>{"tlog"});
    b.draw();
    EXPECT_FALSE(b.a.link.tlog_path); // no answer yet, the frame went on

    fake.answer(std::filesystem::path("/logs/flight one.tlog"));
    b.draw();
    EXPECT_EQ(b.a.link.tlog_path, std::filesystem::path("/logs/flight one.tlog"));
    EXPECT_TRUE(b.f.ui.drew_text("flight one.tlog")) << b.f.ui.text();

    b.click(b.row_point(106 + 10));
    // An empty answer is a cancelled dialog. It must not wipe the path chosen earlier.
    fake.answer(std::nullopt);
    b.draw();
    EXPECT_EQ(b.a.link.tlog_path, std::filesystem::path("/logs/flight one.tlog"));
}

TEST(ConnectionBarForm, LogAnswersTakenInOrder) {
    using file_dialog::Answer;
    const std::filesystem::path old_log = "/logs/old.tlog";
    // An answer holds the chooser's tag, the chosen path and an error text. A missing path with no
    // error means cancelled; with an error it becomes a warning status, and the old path stays in
    // both cases.
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::optional<std::filesystem::path> path;
        cb::Outcomes outcomes;
    };
    const Case cases[] = {
        {"none", {}, old_log, {}},
        {"chosen", {{"tlog", "/logs/new.tlog", std::nullopt}}, "/logs/new.tlog", {}},
        {"cancelled", {{"tlog", std::nullopt, std::nullopt}}, old_log, {}},
        {"another chooser's", {{"kml", "/maps/a.kml", std::nullopt}}, old_log, {}},
        {"failed",
         {{"tlog", std::nullopt, "no portal"}},
         old_log,
         {cb::Status{"File dialog failed: no portal", protocol::FeedbackLevel::Warn}}},
        {"the last choice wins",
         {{"tlog", "/logs/a.tlog", std::nullopt}, {"tlog", "/logs/b.tlog", std::nullopt}},
         "/logs/b.tlog",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new link area for each row, because the call writes the chosen path into it and one
        // row's choice must not reach the next.
        app::LinkArea link;
        link.tlog_path = old_log;
        EXPECT_EQ(cb::take_log_answers(link, c.answers), c.outcomes);
        EXPECT_EQ(link.tlog_path, c.path);
    }
}

// --- Link summary ----------------------------------------------------------------------------

// The summary describes the link by the mode it was opened in, whatever the form shows now.
TEST(ConnectionBarSummary, LinkTextBaudAndTooltipPerLinkMode) {
    AppFixture f;
    app::App& a = f.create();
    a.link.ports = {{"/dev/ttyACM0", "Pixhawk (/dev/ttyACM0)"}};
    a.link.net_addr = " 10.0.0.2:5760";
    a.link.baud = 115200;
    a.link.tlog_path = "/logs/flight 3.tlog";
    // `label` is the name stored with the open link. When it holds a name, that wins over the
    // form's current fields; without one, the text is worked out from the selected port, the
    // address or the log's file name.
    struct Case {
        ConnMode mode;
        std::size_t selected;
        std::optional<std::string> label;
        std::string_view text;
        std::optional<std::uint32_t> baud;
        std::string_view tooltip;
    };
    // A selected index past the end of the port list, such as 3 with one port, gives "?" and no
    // out-of-range access. The address is shown exactly as typed, leading blank included. Serial
    // alone reports a baud rate: CRSF uses a port too but shows none.
    const Case cases[] = {
        {ConnMode::Serial, 0, std::nullopt, "Pixhawk (/dev/ttyACM0)", 115200,
         "Close serial connection"},
        {ConnMode::Serial, 3, std::nullopt, "?", 115200, "Close serial connection"},
        {ConnMode::Serial, 0, std::string("/dev/ttyACM0"), "/dev/ttyACM0", 115200,
         "Close serial connection"},
        {ConnMode::Tcp, 0, std::nullopt, " 10.0.0.2:5760", std::nullopt, "Close TCP connection"},
        {ConnMode::Tcp, 0, std::string("127.0.0.1:5760"), "127.0.0.1:5760", std::nullopt,
         "Close TCP connection"},
        {ConnMode::UdpIn, 0, std::nullopt, " 10.0.0.2:5760", std::nullopt, "Close UDP connection"},
        {ConnMode::Crsf, 0, std::nullopt, "Pixhawk (/dev/ttyACM0)", std::nullopt,
         "Stop reading CRSF telemetry"},
        {ConnMode::Demo, 0, std::nullopt, "Demo vehicle", std::nullopt, "Stop the demo vehicle"},
        {ConnMode::LogFile, 0, std::string(), "flight 3.tlog", std::nullopt, "Stop the replay"},
        {ConnMode::Remote, 0, std::string("P2P AB12"), "P2P AB12", std::nullopt,
         "Close P2P connection"},
    };
    // Every row is checked with two different form modes, so a helper that read `conn_mode`
    // instead of `link_mode` would fail in one of the passes.
    for (const ConnMode form : {ConnMode::Serial, ConnMode::Tcp}) {
        a.link.conn_mode = form;
        for (const Case& c : cases) {
            SCOPED_TRACE(
                fmt::format("{} {} (form {})", app::name(c.mode), c.selected, app::name(form)));
            a.link.link_mode = c.mode;
            a.link.selected_port = c.selected;
            a.link.link_label = c.label;
            EXPECT_EQ(cb::link_text(a.link), c.text);
            EXPECT_EQ(cb::link_baud(a.link), c.baud);
            EXPECT_EQ(cb::disconnect_tooltip(c.mode), c.tooltip);
        }
    }
}

TEST(ConnectionBarSummary, PortTargetOfTheCommandLine) {
    // Only the first known prefix with its colon is removed, and the rest is kept untouched, so
    // "tlog:1:0:/a.tlog" leaves "1:0:/a.tlog". Anything without a known prefix is a serial device
    // under its full name; "tcpx:1" shows that the prefix has to match up to the colon.
    const std::pair<std::string_view, cb::PortTarget> cases[] = {
        {"tcp:127.0.0.1:5760", {ConnMode::Tcp, "127.0.0.1:5760"}},
        {"udpin:0.0.0.0:14550", {ConnMode::UdpIn, "0.0.0.0:14550"}},
        {"udpout:10.0.0.2:14550", {ConnMode::UdpOut, "10.0.0.2:14550"}},
        {"remote:AB12CD", {ConnMode::Remote, "AB12CD"}},
        {"tlog:1:0:/a.tlog", {ConnMode::LogFile, "1:0:/a.tlog"}},
        {"crsf:/dev/ttyACM0", {ConnMode::Crsf, "/dev/ttyACM0"}},
        {"/dev/ttyUSB0", {ConnMode::Serial, "/dev/ttyUSB0"}},
        {"COM3", {ConnMode::Serial, "COM3"}},
        {"tcpx:1", {ConnMode::Serial, "tcpx:1"}},
    };
    for (const auto& [port, target] : cases)
        EXPECT_EQ(cb::port_target(port), target) << port;
}

TEST(ConnectionBarSummary, DetectingProtocolAndDisconnectRaisesItsConfirmation) {
    Bar b;
    b.a.link.conn_mode = ConnMode::Tcp;
    b.a.link.link_mode = ConnMode::Tcp;
    b.a.link.net_addr = "127.0.0.1:5760";
    b.f.attach_backend();
    b.a.state.protocol.clear(); // no heartbeat yet
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("//  127.0.0.1:5760  |  detecting...")) << b.f.ui.text();
    EXPECT_FALSE(b.f.ui.drew_text("57600")) << b.f.ui.text(); // no baud beside a TCP link
    EXPECT_FALSE(b.f.ui.drew_text("ARMED"));
    // With nothing else to show, DISCONNECT ends the row.
    b.f.ui.click("last", b.body());
    // The click only opens the confirmation. The backend has to survive until the user agrees.
    EXPECT_TRUE(b.a.dialogs.disconnect_confirm_open);
    EXPECT_TRUE(b.a.has_backend());

    // "Auto" is not a detected protocol either, so the summary must go on saying that it is
    // detecting.
    b.a.state.protocol = "Auto";
    b.a.state.elrs_detected = true;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("detecting...")) << b.f.ui.text();
    EXPECT_TRUE(b.f.ui.drew_text("DISARMED"));
    b.f.ui.click("last", b.body()); // DISARMED is a label: nothing happens
    EXPECT_FALSE(b.a.dialogs.elrs_fix_confirm_open);

    b.a.state.protocol = "MAVLink2";
    b.a.state.armed = true;
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("MAVLink2")) << b.f.ui.text();
    EXPECT_TRUE(b.f.ui.drew_text("Fix ELRS Link Mode"));
    EXPECT_TRUE(b.f.ui.drew_text("ARMED"));
    // DISARMED contains the word ARMED, so this second check is what tells the two states apart.
    EXPECT_FALSE(b.f.ui.drew_text("DISARMED"));
    EXPECT_EQ(b.frame.repaint_after, std::chrono::milliseconds(125));
}

TEST(ConnectionBarSummary, SystemAutoPickAndChoice) {
    Bar b;
    app_test::FakeBackend& backend = b.f.attach_backend();
    b.a.state = app_test::connected_state();
    // Sysid 2 comes first on purpose: the automatic pick is expected to be 1, so it is not simply
    // the first entry.
    b.a.state.detected_sysids = {{2, "Plane (sysid 2)"}, {1, "Copter (sysid 1)"}};
    // A pending edit made for the old vehicle, there for the explicit choice below to discard.
    b.a.parameters.ui.edits["ATC_RAT_RLL_P"] = 0.2f;
    b.a.link.was_connected = true;
    b.draw();
    EXPECT_EQ(b.a.link.selected_sysid, 1);
    EXPECT_TRUE(b.f.ui.drew_text("Copter (sysid 1)")) << b.f.ui.text();
    // The automatic pick only fills in the selection. It sends no command and leaves the
    // connection state alone, unlike a choice made by the user.
    EXPECT_TRUE(backend.sent.empty());
    EXPECT_TRUE(b.a.link.was_connected);

    // An explicit choice retargets everything tied to one vehicle: the backend is told,
    // `was_connected` is reset, and parameters and FTP point at system 2, component 1. Unsent
    // parameter edits are dropped, as they would otherwise be written to the wrong vehicle.
    b.a.process_connection_bar_outcomes({cb::SelectSystem{2}});
    EXPECT_EQ(b.a.link.selected_sysid, 2);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], protocol::Command{protocol::Command::SelectSysid{2}});
    EXPECT_FALSE(b.a.link.was_connected);
    EXPECT_TRUE(b.a.parameters.ui.edits.empty());
    EXPECT_EQ(b.a.parameters.ui.param_target_sysid, 2);
    EXPECT_EQ(b.a.parameters.ui.param_target_compid, 1);
    EXPECT_EQ(b.a.ftp.ui.ftp_target, (std::pair<std::uint8_t, std::uint8_t>{2, 1}));

    // A sysid that is not in the list still gets a readable text.
    EXPECT_EQ(cb::system_text(b.a.state.detected_sysids, 9), "sysid 9");
    // No pick is made while the selected system is still among the detected ones, so the user's
    // choice is not overridden.
    EXPECT_EQ(cb::auto_pick(2, b.a.state.detected_sysids), std::nullopt);
}

TEST(ConnectionBarSummary, SessionNameWrittenOnceWhenFocusLeaves) {
    Bar b;
    b.f.attach_backend();
    b.a.state = app_test::connected_state();
    const std::string dir = (b.f.tmp.path() / "sessions" / "s1").string();
    std::filesystem::create_directories(dir);
    b.a.state.session_dir = dir;
    // Text and saved name start equal, so nothing is waiting to be written when the bar is first
    // drawn.
    b.a.session.session_name_text = b.a.session.session_name_saved = "old";
    // The second path has an extra "." in it, so comparing the raw path with `session_dir` would
    // not find the session that has to be renamed.
    b.a.logs.log_sessions = {
        {.dir_name = "s0", .path = b.f.tmp.path() / "sessions" / "s0", .nickname = "keep"},
        {.dir_name = "s1", .path = b.f.tmp.path() / "sessions" / "." / "s1", .nickname = "old"}};
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("old")) << b.f.ui.text();

    // The field is the only framed text box of the row.
    const auto field = b.f.ui.colour_bounds(ImGui::GetColorU32(ImGuiCol_FrameBg));
    ASSERT_TRUE(field);
    b.click(field->center());
    b.f.ui.type_text(" new ", b.body());
    b.draw();
    EXPECT_EQ(b.a.session.session_name_text, "old new ");
    EXPECT_EQ(b.a.session.session_name_saved, "old"); // still typing
    EXPECT_FALSE(b.a.console.status.set_at);

    // A click 300 points below the row takes the focus from the field, and that is what triggers
    // the save.
    b.click({b.origin.x + 5, b.origin.y + 300}); // elsewhere
    // The saved copy keeps the trailing blank, while the status and the nickname are trimmed. It
    // has to equal the field's text: a trimmed copy would differ from it in every frame and the
    // name would be written again and again.
    EXPECT_EQ(b.a.session.session_name_saved, "old new ");
    EXPECT_EQ(b.a.console.status.text, "Session name saved: old new");
    EXPECT_EQ(b.a.console.status.level, protocol::FeedbackLevel::Ok);
    EXPECT_EQ(b.a.logs.log_sessions[0].nickname, "keep");
    EXPECT_EQ(b.a.logs.log_sessions[1].nickname, "old new");
    const auto set_at = b.a.console.status.set_at;
    // Moving the clock gives any second write a different time stamp, so an unchanged `set_at`
    // proves that there was none.
    b.f.clock.advance(1s);
    b.draw();
    EXPECT_EQ(b.a.console.status.set_at, set_at); // written once

    // The field has no focus now, so a text that differs from the saved one is written at the next
    // draw. A name of blanks only counts as clearing it.
    b.a.session.session_name_text = "   ";
    b.draw();
    EXPECT_EQ(b.a.console.status.text, "Session name cleared");
    EXPECT_EQ(b.a.session.session_name_saved, "   ");
    EXPECT_EQ(b.a.logs.log_sessions[1].nickname, "");
}

TEST(ConnectionBarSummary, FlightModes) {
    // Names sort by character code, so upper case comes first: ACRO, AUTO, then Acro. The two
    // LOITER entries keep their input order, 9 before 5, and the lookup below takes the first of
    // them.
    const std::vector<vehicle::ModeEntry> sorted =
        cb::sort_modes({{9, "LOITER"}, {3, "AUTO"}, {5, "LOITER"}, {0, "Acro"}, {1, "ACRO"}});
    const std::vector<vehicle::ModeEntry> expected = {
        {1, "ACRO"}, {3, "AUTO"}, {0, "Acro"}, {9, "LOITER"}, {5, "LOITER"}};
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(cb::mode_number(sorted, "LOITER"), 9u);
    EXPECT_EQ(cb::mode_number(sorted, "RTL"), std::nullopt);

    const auto copter = cb::sorted_modes(2);
    ASSERT_FALSE(copter.empty());
    EXPECT_TRUE(std::ranges::is_sorted(copter, {}, &vehicle::ModeEntry::name));

    // The request carries the number for this vehicle type as well as the name: the number goes
    // into the command, the name into the console line. An unknown name gives no request at all.
    const auto loiter = cb::mode_request(2, "LOITER");
    ASSERT_TRUE(loiter);
    EXPECT_EQ(*loiter, (cb::SetMode{5, "LOITER"}));
    EXPECT_EQ(cb::mode_request(2, "NOT A MODE"), std::nullopt);

    AppFixture f;
    app::App& a = f.create();
    a.process_connection_bar_outcomes({*loiter}); // no backend: dropped, the line is still written
    ASSERT_FALSE(a.console.lines.empty());
    EXPECT_EQ(a.console.lines.back(),
              (ConsoleLine{LogLevel::Info, "Mode change requested: LOITER"}));
    app_test::FakeBackend& backend = f.attach_backend();
    a.process_connection_bar_outcomes({*cb::mode_request(2, "RTL")});
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0], protocol::Command{protocol::Command::SetMode{6}});
    EXPECT_EQ(a.console.lines.back().text, "Mode change requested: RTL");
}

TEST(ConnectionBarSummary, FlightModeSelectorShowsModeOrPlaceholder) {
    Bar b;
    b.f.attach_backend();
    b.a.state = app_test::connected_state();
    // The vehicle type decides which list of modes the selector offers.
    b.a.state.vehicle_type = 2;
    b.draw();
    // The placeholder stands in until the vehicle's mode is known; afterwards the box shows the
    // reported mode.
    EXPECT_TRUE(b.f.ui.drew_text("Mode")) << b.f.ui.text();
    b.a.state.flight_mode = "GUIDED";
    b.draw();
    EXPECT_TRUE(b.f.ui.drew_text("GUIDED"));
}

} // namespace

} // namespace app_chrome_connection_bar_test
