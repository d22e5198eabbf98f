/*
 * Checks how the app replaces, refuses and drops links, and how it runs the ELRS link-mode fix, by
 * calling the app's operations on a fixture with fake services. Two records carry the evidence:
 * the fixture's journal, which notes in order when a backend is dropped or started, and the
 * console lines the operator reads. Most tests create the app, attach a backend as the old link,
 * clear both records, run one operation and compare what was added. The clearing has to come last
 * in the setup, since creating and attaching may leave entries of their own. The final test drives
 * the fix through a drawn window with a real thread.
 */
#include "../periph/fake_elrs_module.hpp"
#include "app/app.hpp"
#include "app_fakes.hpp"
#include "demo/backend_mock.hpp"
#include "periph/elrs_job.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace app_connect_test {

namespace {

using app::ConnMode;
using app::LogLevel;
using app_test::AppFixture;
using app_test::connected_state;
using protocol::ConsoleLine;
using namespace std::chrono_literals;

// Keeps just the journal entries for started links, so a test can check which link was opened
// without also listing the drops and releases around it. An empty result means that nothing was
// started.
std::vector<std::string> starts(const AppFixture& f) {
    std::vector<std::string> out;
    for (const auto& e : *f.journal)
        if (e.starts_with("start_native")) out.push_back(e);
    return out;
}

// Copies the console's lines into a vector, so that a whole expected list can be compared at once;
// a missing, extra or reordered line then fails the test.
std::vector<ConsoleLine> lines(const app::App& a) {
    return {a.console.lines.begin(), a.console.lines.end()};
}

// Each port has a name, which is what gets opened, and a label for people. The two differ here on
// purpose: start strings must hold the name, while console lines must hold the label.
const std::vector<transport::PortInfo> two_ports = {{"/dev/ttyACM0", "Pixhawk (/dev/ttyACM0)"},
                                                    {"/dev/ttyUSB0", "CP2102 (/dev/ttyUSB0)"}};

// Each row runs one connect operation over an existing link and checks the exact connection
// string, the console line, the label and the mode. The number ending a start string is the baud
// rate, which is 0 for links that are not serial.
TEST(ConnectOperations, StringsLinesLabelsAndModes) {
    struct Case {
        const char* name;
        std::function<void(app::App&)> setup;
        // A pointer to the App member to run, so that one loop can serve the five connect
        // operations.
        void (app::App::*op)();
        std::string start;
        std::string line;
        // The label expected afterwards. An empty optional is a real expectation: the loop sets
        // the label to "old" beforehand, so replay and CRSF links must clear it and not merely
        // leave it alone.
        std::optional<std::string> label;
        ConnMode mode;
    };
    // Pair codes are trimmed and put in upper case for the link, but masked on the console: a code
    // of four characters is hidden whole (AB12 gives ****), while a longer one shows its first two
    // (XY7K9Q gives XY****). The label still holds the full code. For CRSF, 115200 is the lowest
    // baud rate used: 57600 is raised to it and 921600 passes unchanged.
    const Case cases[] = {
        {"tcp, blanks around the address",
         [](app::App& a) {
             a.link.conn_mode = ConnMode::Tcp;
             // The blanks on both sides must be gone from the start string, the console line and
             // the label, though the field itself keeps them.
             a.link.net_addr = "  10.0.0.2:5760 ";
         },
         &app::App::connect_net, "start_native tcp:10.0.0.2:5760 0",
         "Connecting tcp to 10.0.0.2:5760...", "10.0.0.2:5760", ConnMode::Tcp},
        {"udpin",
         [](app::App& a) {
             a.link.conn_mode = ConnMode::UdpIn;
             a.link.net_addr = "0.0.0.0:14550";
         },
         &app::App::connect_net, "start_native udpin:0.0.0.0:14550 0",
         "Connecting udpin to 0.0.0.0:14550...", "0.0.0.0:14550", ConnMode::UdpIn},
        {"udpout",
         [](app::App& a) {
             a.link.conn_mode = ConnMode::UdpOut;
             a.link.net_addr = "192.168.4.1:14555";
         },
         &app::App::connect_net, "start_native udpout:192.168.4.1:14555 0",
         "Connecting udpout to 192.168.4.1:14555...", "192.168.4.1:14555", ConnMode::UdpOut},
        {"remote, lower case with blanks", [](app::App& a) { a.link.remote_pair_code = " ab12 "; },
         &app::App::connect_remote, "start_native remote:AB12 0", "Connecting P2P remote (****)...",
         "P2P AB12", ConnMode::Remote},
        {"remote, long code masked", [](app::App& a) { a.link.remote_pair_code = "xy7k9q"; },
         &app::App::connect_remote, "start_native remote:XY7K9Q 0",
         "Connecting P2P remote (XY****)...", "P2P XY7K9Q", ConnMode::Remote},
        {"replay at a quarter",
         [](app::App& a) {
             // The replay string is tlog:SPEED:LOOP:FILE, so a speed of 0.25 without looping gives
             // tlog:0.25:0: and then the path, whose space is kept as it is.
             a.link.tlog_path = "/logs/flight 1.tlog";
             a.link.replay_speed = 0.25;
         },
         &app::App::connect_tlog, "start_native tlog:0.25:0:/logs/flight 1.tlog 0",
         "Replaying /logs/flight 1.tlog at 0.25x...", std::nullopt, ConnMode::LogFile},
        {"replay looping, colons in the path",
         [](app::App& a) {
             // The path comes last in the string, so its own colons need no escaping. The speed
             // 2.0 is written as 2, both in the string and on the console.
             a.link.tlog_path = "/logs/a:b:c.tlog";
             a.link.replay_speed = 2.0;
             a.link.replay_loop = true;
         },
         &app::App::connect_tlog, "start_native tlog:2:1:/logs/a:b:c.tlog 0",
         "Replaying /logs/a:b:c.tlog at 2x, looping...", std::nullopt, ConnMode::LogFile},
        {"serial",
         [](app::App& a) {
             // Index 1 is the second port, so /dev/ttyUSB0 is opened and also becomes the link's
             // label, while the console line shows the longer CP2102 label.
             a.link.selected_port = 1;
             a.link.baud = 57600;
         },
         &app::App::connect, "start_native /dev/ttyUSB0 57600",
         "Connecting to CP2102 (/dev/ttyUSB0) at 57600 baud...", "/dev/ttyUSB0", ConnMode::Serial},
        {"crsf raises a slow baud rate", [](app::App& a) { a.link.baud = 57600; },
         &app::App::connect_crsf, "start_native crsf:/dev/ttyACM0 115200",
         "Reading CRSF telemetry from Pixhawk (/dev/ttyACM0) (Telem Mirror)...", std::nullopt,
         ConnMode::Crsf},
        {"crsf keeps a fast baud rate", [](app::App& a) { a.link.baud = 921600; },
         &app::App::connect_crsf, "start_native crsf:/dev/ttyACM0 921600",
         "Reading CRSF telemetry from Pixhawk (/dev/ttyACM0) (Telem Mirror)...", std::nullopt,
         ConnMode::Crsf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        f.ports = two_ports;
        app::App& a = f.create();
        c.setup(a);
        // Taken after the setup and before the operation, to show later that trimming and
        // upper-casing work on a copy and do not rewrite what the operator typed.
        const std::string typed_addr = a.link.net_addr;
        const std::string typed_code = a.link.remote_pair_code;
        f.attach_backend();
        // Leftovers of the old link. Without them, the checks on the label and on was_connected
        // could pass even if the operation never reset either one.
        a.link.link_label = "old";
        a.link.was_connected = true;
        a.console.lines.clear();
        f.journal->clear();

        (a.*c.op)();

        // The old link goes first, then the new one starts.
        ASSERT_EQ(f.journal->size(), 2u);
        // The order matters as much as the content: a serial port, for one, may have to be let go
        // by the old link before the new one can open it.
        EXPECT_EQ((*f.journal)[0], "backend dropped");
        EXPECT_EQ((*f.journal)[1], c.start);
        EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{{LogLevel::Info, "Disconnecting..."},
                                                      {LogLevel::Info, c.line}}));
        EXPECT_TRUE(a.backend);
        EXPECT_EQ(a.link.link_label, c.label);
        EXPECT_EQ(a.link.link_mode, c.mode);
        EXPECT_FALSE(a.link.was_connected);
        // The fields keep what was typed.
        EXPECT_EQ(a.link.net_addr, typed_addr);
        EXPECT_EQ(a.link.remote_pair_code, typed_code);
    }
}

// Input is checked before anything is disconnected. A connect that cannot go ahead must write one
// warning and leave the running link, its state, its label and its mode untouched.
TEST(ConnectOperations, RefusalsKeepTheOldLink) {
    struct Case {
        const char* name;
        std::function<void(app::App&)> setup;
        void (app::App::*op)();
        std::string warning;
    };
    const Case cases[] = {
        {"blank address",
         [](app::App& a) {
             a.link.conn_mode = ConnMode::Tcp;
             // A tab counts as blank too, so this address is empty once trimmed.
             a.link.net_addr = " \t ";
         },
         &app::App::connect_net, "Enter a network address (host:port)"},
        {"blank pair code", [](app::App& a) { a.link.remote_pair_code = "  "; },
         &app::App::connect_remote, "Enter the pair code first"},
        {"no replay file", [](app::App& a) { a.link.tlog_path.reset(); }, &app::App::connect_tlog,
         "Choose a .tlog file first"},
        {"serial without ports", [](app::App&) {}, &app::App::connect, "No serial ports found"},
        {"crsf without ports", [](app::App&) {}, &app::App::connect_crsf, "No serial ports found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        app::App& a = f.create();
        c.setup(a);
        // Kept as a reference so that the address can be compared afterwards: the app must still
        // hold this very object, not a new one of the same kind.
        auto& old = f.attach_backend();
        a.state = app_test::connected_state();
        a.link.link_label = "old link";
        a.link.link_mode = ConnMode::UdpIn;
        a.console.lines.clear();
        f.journal->clear();

        (a.*c.op)();

        // The warning must be the only line; a "Disconnecting..." before it would mean that the
        // old link was given up for a connect that never happened.
        EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{{LogLevel::Warn, c.warning}}));
        EXPECT_TRUE(f.journal->empty()) << fmt::format("{}", fmt::join(*f.journal, ", "));
        EXPECT_EQ(a.backend.get(), &old);
        EXPECT_TRUE(a.state.connected);
        EXPECT_EQ(a.link.link_label, "old link");
        EXPECT_EQ(a.link.link_mode, ConnMode::UdpIn);
    }
}

// Covers connect() reading the port list afresh. The selection is an index, so it has to be found
// again by port name when the list changes: /dev/ttyUSB0 at index 1 moves to index 2 when
// /dev/ttyS0 appears in front. If the name is gone, the first port is taken. With no earlier list
// there is no name to follow, so the index is kept if it fits (1 of two ports) and becomes 0 if
// not (5 of two ports).
TEST(ConnectOperations, PortReEnumeration) {
    struct Case {
        const char* name;
        std::vector<transport::PortInfo> before;
        std::size_t selected;
        std::vector<transport::PortInfo> after;
        bool connects;
        std::size_t want_selected;
    };
    const Case cases[] = {
        {"selection follows the name",
         two_ports,
         1,
         {{"/dev/ttyS0", "ttyS0"}, {"/dev/ttyACM0", "A"}, {"/dev/ttyUSB0", "U"}},
         true,
         2},
        {"unplugged port falls back to the first", two_ports, 1, {{"/dev/ttyACM1", "A1"}}, true, 0},
        {"nothing selected before, out of range", {}, 5, two_ports, true, 0},
        {"nothing selected before, in range", {}, 1, two_ports, true, 1},
        {"no ports left", two_ports, 0, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        app::App& a = f.create();
        a.link.ports = c.before;
        a.link.selected_port = c.selected;
        // Changed after the app was created and its own list filled with the earlier ports, so the
        // new list can reach the app only if connect() asks for it.
        f.ports = c.after;
        auto& old = f.attach_backend();
        a.console.lines.clear();
        f.journal->clear();

        a.connect();

        EXPECT_EQ(a.link.ports, c.after);
        if (c.connects) {
            EXPECT_EQ(a.link.selected_port, c.want_selected);
            // The baud rate is not set in this test, so 57600 is what the form holds from the
            // start.
            EXPECT_EQ(starts(f), std::vector<std::string>{fmt::format(
                                     "start_native {} 57600", c.after[c.want_selected].name)});
        } else {
            // An empty list is a refusal like the others: one warning, and the old backend stays
            // in place.
            EXPECT_EQ(lines(a),
                      (std::vector<ConsoleLine>{{LogLevel::Warn, "No serial ports found"}}));
            EXPECT_EQ(a.backend.get(), &old);
            EXPECT_TRUE(f.journal->empty());
        }
    }
}

// Starting the demo replaces the backend directly and does not go through disconnect(), so there
// is no "Disconnecting..." line and the link's label survives. The mode does change to Demo.
TEST(ConnectOperations, DemoStartWritesItsLineOnce) {
    AppFixture f;
    app::App& a = f.create();
    f.attach_backend();
    a.link.link_label = "kept";
    a.console.lines.clear();
    f.journal->clear();
    a.start_demo();
    // The previous object is dropped without the rest of a disconnect.
    EXPECT_EQ(*f.journal, std::vector<std::string>{"backend dropped"});
    EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{{LogLevel::Info, "Demo mode started"}}));
    EXPECT_NE(dynamic_cast<demo::MockBackend*>(a.backend.get()), nullptr);
    EXPECT_EQ(a.link.link_mode, ConnMode::Demo);
    EXPECT_EQ(a.link.link_label, "kept");
}

// The link needs the full code, in upper case, but the console may show only its first two
// characters: ten characters become AB and eight asterisks.
TEST(ConnectOperations, PortOptionMasksAPairCode) {
    AppFixture f;
    app::App& a = f.create();
    a.console.lines.clear();
    a.connect_port("remote:ab12cdef34");
    EXPECT_EQ(starts(f), std::vector<std::string>{"start_native remote:AB12CDEF34 0"});
    EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{
                            {LogLevel::Info, "Connecting P2P remote (AB********)..."}}));
    EXPECT_EQ(a.link.conn_mode, ConnMode::Remote);
    // The application log is a second way out for the code, so its captured records are searched
    // as well.
    for (const auto& [level, text] : app_test::app_records().take())
        EXPECT_EQ(text.find("AB12CDEF34"), std::string::npos) << text;
}

// A link given on the command line is described by its own mode, and the form keeps it for the
// next Connect after a Disconnect.
TEST(ConnectOperations, PortOptionSetsTheFormToItsLink) {
    struct Case {
        std::string port;
        std::string start;
        std::string line;
        ConnMode mode;
        std::string net_addr;
    };
    const Case cases[] = {
        {"tcp:127.0.0.1:5760", "start_native tcp:127.0.0.1:5760 0",
         "Connecting tcp to 127.0.0.1:5760...", ConnMode::Tcp, "127.0.0.1:5760"},
        {"udpin:0.0.0.0:14550", "start_native udpin:0.0.0.0:14550 0",
         "Connecting udpin to 0.0.0.0:14550...", ConnMode::UdpIn, "0.0.0.0:14550"},
        {"/dev/ttyUSB0", "start_native /dev/ttyUSB0 57600",
         "Connecting to /dev/ttyUSB0 at 57600 baud...", ConnMode::Serial, "form text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        AppFixture f;
        app::App& a = f.create();
        // Start values that differ from each expected mode, so the form is seen to change. The
        // serial row expects "form text" to remain, because a device path is not a network address
        // and must not overwrite that field.
        a.link.conn_mode = ConnMode::Demo;
        a.link.net_addr = "form text";
        a.console.lines.clear();
        a.connect_port(c.port);
        EXPECT_EQ(starts(f), std::vector<std::string>{c.start});
        // The fixture lists no ports here, so the serial row has no label to show and its console
        // line uses the device path.
        EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{{LogLevel::Info, c.line}}));
        EXPECT_EQ(a.link.link_mode, c.mode);
        // The form is checked after the disconnect, since that is when the operator would press
        // Connect again.
        a.disconnect();
        EXPECT_EQ(a.link.conn_mode, c.mode);
        EXPECT_EQ(a.link.net_addr, c.net_addr);
    }
}

// With no backend there is nothing to announce, but what is left of an earlier link still has to
// go: the vehicle state, the selected system id, the label and was_connected all return to their
// empty values.
TEST(Disconnect, WithoutBackendWritesNothingButClears) {
    AppFixture f;
    app::App& a = f.create();
    a.state = app_test::connected_state();
    a.link.was_connected = true;
    a.link.selected_sysid = 4;
    a.link.link_label = "10.0.0.2:5760";
    a.link.link_mode = ConnMode::Tcp;
    a.console.lines.clear();
    a.disconnect();
    EXPECT_TRUE(a.console.lines.empty());
    EXPECT_EQ(a.state, protocol::FcState{});
    EXPECT_FALSE(a.link.was_connected);
    EXPECT_EQ(a.link.selected_sysid, 0);
    EXPECT_FALSE(a.link.link_label);
    EXPECT_EQ(a.link.link_mode, ConnMode::Tcp); // kept until the next connect
}

// A gamepad that is sending must let go of the vehicle while the link still exists, because
// nothing can be sent once the backend is dropped. How it lets go depends on the mode: manual
// control sends one last centred command, RC override is released, and CRSF output has its
// channels cleared at the proxy. The joystick's own output is reset after that, and the backend
// goes last.
TEST(Disconnect, ReleasesTheGamepadOutputFirst) {
    struct Case {
        input::JoystickMode mode;
        std::vector<std::string> journal;
        // Commands that pass through the backend's send. They are recorded apart from the journal,
        // so the manual control row shows its last command here and not there.
        std::vector<protocol::Command> commands;
    };
    const protocol::Command centred(
        protocol::Command::ManualControl{32767, 32767, 32767, 32767, 0});
    const Case cases[] = {
        {input::JoystickMode::ManualControl,
         {"joystick.reset_output", "backend dropped"},
         {centred}},
        {input::JoystickMode::RcOverride,
         {"rc override released", "joystick.reset_output", "backend dropped"},
         {}},
        {input::JoystickMode::CrsfOut,
         {"proxy.set_rc none", "joystick.reset_output", "backend dropped"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        AppFixture f;
        auto joystick = std::make_unique<app_test::FakeJoystick>(f.journal);
        // Taken before the pointer is moved into the services. The move hands over ownership but
        // leaves the object where it is, so the reference stays valid while the app owns the
        // joystick.
        app_test::FakeJoystick& pad = *joystick;
        f.services.joystick = std::move(joystick);
        app::App& a = f.create();
        pad.current.mode = c.mode;
        pad.is_sending = true;
        auto& backend = f.attach_backend();
        std::vector<protocol::Command> sent;
        backend.on_send = [&](const protocol::Command& command) {
            // Checked at the moment of sending, as the console and the journal are separate
            // records and neither can show which came first. The release has to be out before
            // "Disconnecting..." is written.
            EXPECT_TRUE(a.console.lines.empty()) << "sent after the console line";
            sent.push_back(command);
        };
        a.console.lines.clear();
        f.journal->clear();
        a.disconnect();
        EXPECT_EQ(*f.journal, c.journal);
        EXPECT_EQ(sent, c.commands);
        EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{{LogLevel::Info, "Disconnecting..."}}));
        EXPECT_FALSE(pad.is_sending);
    }

    // A gamepad that is not sending is left alone.
    AppFixture f;
    auto joystick = std::make_unique<app_test::FakeJoystick>(f.journal);
    f.services.joystick = std::move(joystick);
    app::App& a = f.create();
    f.attach_backend();
    f.journal->clear();
    a.disconnect();
    EXPECT_EQ(*f.journal, std::vector<std::string>{"backend dropped"});
}

// --- ELRS link-mode fix
// ---------------------------------------------------------------------------

TEST(ElrsFixGlue, StartsOneRunOnTheSelectedPort) {
    // The service is replaced by one that only records the run it is given. It never finishes the
    // job, so to the app the run stays in progress and the second start below can be refused.
    AppFixture f;
    std::vector<elrs::FixRun> runs;
    f.services.elrs_fix = [&runs](elrs::FixRun run) -> Result<void> {
        runs.push_back(std::move(run));
        return {};
    };
    app::App& a = f.create();
    f.attach_backend();
    a.console.lines.clear();
    a.start_elrs_fix();
    // Without a selected port nothing is disconnected and no run starts.
    EXPECT_EQ(lines(a),
              (std::vector<ConsoleLine>{{LogLevel::Error, "ELRS fix: no serial port selected"}}));
    EXPECT_TRUE(a.backend);
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(a.link.elrs_job);

    a.link.ports = two_ports;
    a.link.selected_port = 1;
    a.link.baud = 420000;
    a.console.lines.clear();
    a.start_elrs_fix();
    EXPECT_FALSE(a.backend); // the port is freed for the run
    EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{
                            {LogLevel::Info, "Disconnecting..."},
                            {LogLevel::Info, "ELRS fix: opening /dev/ttyUSB0 at 420000 baud..."}}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].port_name, "/dev/ttyUSB0");
    EXPECT_EQ(runs[0].baud, 420000u);
    ASSERT_TRUE(a.link.elrs_job);
    // The run and the app must hold the same job object, because the job is how lines and the
    // result travel back from the run to the frame loop.
    EXPECT_EQ(runs[0].job, a.link.elrs_job);

    // A second start while the run goes on would share the port with it: refused.
    a.console.lines.clear();
    a.start_elrs_fix();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{
                            {LogLevel::Warn, "ELRS fix: a run is already in progress"}}));
}

// The opening line is written before the start is tried, so it stays on the console above the
// error. The error also goes to the status bar, and the job is dropped, as no run exists that
// could ever finish it.
TEST(ElrsFixGlue, ARunThatCannotStartIsAFailureAndLeavesNoJob) {
    AppFixture f;
    f.services.elrs_fix = [](elrs::FixRun) -> Result<void> {
        return fail_text("cannot start the ELRS fix thread: Resource temporarily unavailable");
    };
    app::App& a = f.create();
    a.link.ports = two_ports;
    a.console.lines.clear();
    a.start_elrs_fix();
    const std::string failed = "ELRS fix failed: cannot start the ELRS fix thread: Resource "
                               "temporarily unavailable";
    EXPECT_EQ(lines(a), (std::vector<ConsoleLine>{
                            {LogLevel::Info, "ELRS fix: opening /dev/ttyACM0 at 57600 baud..."},
                            {LogLevel::Error, failed}}));
    EXPECT_EQ(a.console.status.text, failed);
    EXPECT_FALSE(a.link.elrs_job);
}

// Feeds a job by hand, without a thread, and lets one tick collect from it. While there is no
// result the job is kept and the status bar stays unset. A result of either kind ends the job and
// puts the last line in the status bar, but only success changes the form's baud rate, from 420000
// to the 460800 that its text tells the operator to use.
TEST(ElrsFixGlue, FrameLoopTakesLinesAndResult) {
    using protocol::FeedbackLevel;
    struct Case {
        const char* name;
        // Two layers: an empty outer optional means that the run has not ended, while a value
        // holds either the success text or the error.
        std::optional<Result<std::string>> result;
        std::vector<ConsoleLine> lines;
        std::optional<FeedbackLevel> status; // with the last line's text
        std::uint32_t baud;
        bool job_kept;
    };
    const std::string silent =
        "port went silent — module switched to MAVLink link mode. Reconnect with baud 460800.";
    const Case cases[] = {
        {"still running",
         std::nullopt,
         {{LogLevel::Info, "ELRS: found \"ELRS TX\" with 3 config fields"}},
         std::nullopt,
         420000,
         true},
        {"success",
         Result<std::string>(silent),
         {{LogLevel::Info, "ELRS: found \"ELRS TX\" with 3 config fields"},
          {LogLevel::Info, "ELRS: " + silent}},
         FeedbackLevel::Ok,
         460800,
         false},
        {"failure",
         Result<std::string>(fail_text("could not open /dev/ttyUSB0 (port busy?)")),
         {{LogLevel::Info, "ELRS: found \"ELRS TX\" with 3 config fields"},
          {LogLevel::Error, "ELRS fix failed: could not open /dev/ttyUSB0 (port busy?)"}},
         FeedbackLevel::Error,
         420000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        app::App& a = f.create();
        a.link.baud = 420000;
        a.console.lines.clear();
        auto job = std::make_shared<elrs::ElrsFixJob>();
        a.link.elrs_job = job;
        job->add_line("ELRS: found \"ELRS TX\" with 3 config fields");
        if (c.result) job->finish(*c.result);
        // Moves the clock away from the time at which the app was created, so that set_at can
        // match only if the status was stamped during this tick.
        f.clock.advance(5s);
        f.tick();
        EXPECT_EQ(lines(a), c.lines);
        if (c.status) {
            EXPECT_EQ(a.console.status.text, c.lines.back().text);
            EXPECT_EQ(a.console.status.level, *c.status);
            EXPECT_EQ(a.console.status.set_at, f.clock.steady());
        } else {
            EXPECT_FALSE(a.console.status.set_at);
        }
        EXPECT_EQ(a.link.baud, c.baud);
        EXPECT_EQ(a.link.elrs_job != nullptr, c.job_kept);
        // Lines are taken once.
        a.console.lines.clear();
        // In the running case the job is still attached, so this second tick reads it again and
        // must not repeat the line already shown.
        f.tick();
        EXPECT_TRUE(lines(a).empty());
    }
}

// The whole path as the operator takes it: the link doctor's finding shows the button in the
// connection bar, its confirmation starts the run on a thread against the port, and the frame
// loop brings the run's lines and result into the console and the status bar.
class ElrsFixWindow : public app_test::WholeWindow {
protected:
    // One manual clock serves both the port and the run's timing, so the run's waits and the
    // module's answers follow the same time and not the machine's.
    timebase::ManualClock module_clock;
    elrs_test::FakeModule module{elrs_test::FakeModuleScript{}};
};

TEST_F(ElrsFixWindow, FixFromTheConnectionBarSwitchesTheModule) {
    // Only the port and the timing are swapped; start_fix_thread still runs the job on a thread of
    // its own. Every port made here works on the same module, so a change written through one port
    // is still there for the next and for the check at the end.
    a.services.elrs_fix = [this](elrs::FixRun run) {
        run.make_port = [this]() -> std::unique_ptr<elrs::BytePort> {
            return std::make_unique<elrs_test::FakePort>(module, module_clock);
        };
        run.timing = elrs_test::manual_timing(module_clock);
        return elrs::start_fix_thread(std::move(run));
    };
    a.link.ports = {{"/dev/ttyUSB0", "ELRS TX (/dev/ttyUSB0)"}};
    a.link.baud = 420000;
    auto& backend = f.attach_backend();
    auto doctor = connected_state("Auto");
    doctor.elrs_detected = true;
    // The finding arrives as a state from the backend, as it would from a live link, and the
    // button can be clicked only after the frames below have taken and drawn it.
    backend.pending = {doctor};
    frames();
    click("Fix ELRS Link Mode");
    ASSERT_TRUE(a.dialogs.elrs_fix_confirm_open);
    // The dialog was only marked open by the click; it has to be drawn before its own button can
    // be found and clicked.
    frames();
    click("Fix Link Mode");
    EXPECT_FALSE(a.dialogs.elrs_fix_confirm_open);
    EXPECT_FALSE(a.has_backend());

    const std::string success =
        "ELRS: port went silent — module switched to MAVLink link mode. Reconnect with baud "
        "460800.";
    const auto has_success = [&] {
        return std::any_of(a.console.lines.begin(), a.console.lines.end(),
                           [&](const ConsoleLine& l) { return l.text == success; });
    };
    // The run has a real thread, so this limit is in real time. The loop must keep drawing frames
    // while it waits, because lines reach the console only when the frame loop takes them from the
    // job. The limit turns a stuck run into a failed test and not an endless one.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!has_success() && std::chrono::steady_clock::now() < deadline) {
        frames(1);
        std::this_thread::yield();
    }
    ASSERT_TRUE(has_success()) << f.ui.text();
    // Gives the status bar a frame to draw the text that the previous one may only just have set.
    frames(1);
    EXPECT_TRUE(drew("port went silent")) << f.ui.text(); // the status bar
    EXPECT_EQ(a.link.baud, 460800u);
    EXPECT_FALSE(a.link.elrs_job);
    EXPECT_TRUE(module.switched());

    std::vector<std::string> texts;
    // The prefix matches both the app's "ELRS fix:" line and the run's "ELRS:" lines and leaves
    // out others such as "Disconnecting...". The list below must then match in full and in order.
    for (const ConsoleLine& l : a.console.lines)
        if (l.text.starts_with("ELRS")) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "ELRS fix: opening /dev/ttyUSB0 at 420000 baud...",
                         "ELRS: found \"ELRS TX\" with 3 config fields",
                         "ELRS: Link Mode options: Normal; MAVLink (current: Normal)",
                         "ELRS: writing Link Mode = \"MAVLink\"",
                         "ELRS: module went silent — checking for MAVLink at 460800 baud",
                         "ELRS: MAVLink arrives at 460800 baud", success}));
}

} // namespace

} // namespace app_connect_test
